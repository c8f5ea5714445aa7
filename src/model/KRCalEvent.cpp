/*
 * Keeps an event's dates, its place in a series and its alarms, and does the upkeep that saving
 * and deleting call for. Local dates are transient and derived from stored internal copies, which
 * for all-day events are shifted to GMT; the setters write both. An event whose rootItem is itself
 * is the root of its series, while other rows carry an occurrence date of their own. Before a save
 * calendarStoreWillSave looks at the changed keys and updates the meeting sequence, alarm rows,
 * cached series end and sync records. Changes to relationships reach didChangeValueForKey, which
 * refreshes the cached counts.
 */
#include "model/KRCalEvent.h"
#include "platform/StaticInit.h"
#include "model/KRDerivedColumns.h"

#include "common/date/DateFunctions.h"
#include "common/date/DisplayDayRange.h"
#include "common/date/NSDateExtensions.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalAlarm.h"
#include "model/KRAttributeTable.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KREventSupport.h"
#include "model/KRLocation.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"
#include "model/KRTag.h"
#include "model/NotesContainer.h"
#include "objectstore/EntityHints.h"
#include "platform/dispatch/Dispatch.h"

#include <QtDebug>

#include <algorithm>

using namespace objectstore;
using platform::TimeValue;
using platform::isNoDate;
using platform::noDateTime;

namespace {

const QString kStartDate = QStringLiteral("startDate");
const QString kEndDate = QStringLiteral("endDate");
const QString kOccurrenceDate = QStringLiteral("occurrenceDate");
const QString kStartInternal = QStringLiteral("startDateInternal");
const QString kEndInternal = QStringLiteral("endDateInternal");
const QString kOccurrenceInternal = QStringLiteral("occurrenceDateInternal");
const QString kIsAllDay = QStringLiteral("isAllDay");
const QString kAlarms = QStringLiteral("alarms");
const QString kLocations = QStringLiteral("locations");
const QString kAttendees = QStringLiteral("attendees");
const QString kNotesInfo = QStringLiteral("notesInfo");
const QString kRecurrenceRule = QStringLiteral("recurrenceRule");

// "No date" is a special time value inside the program but an invalid variant in the store, so the
// marker itself does not reach a date column through this path.
QVariant dateVariant(TimeValue t) { return isNoDate(t) ? QVariant() : QVariant(t); }

// An all-day event is tied to a calendar day, not a moment. Storing it shifted to GMT lets the
// same day come back after the display zone has changed. "No date" passes through both shifts
// unaltered.
TimeValue toGMT(TimeValue t) { return isNoDate(t) ? t : NSDateExtensions::adjustedToGMT(t); }
TimeValue fromGMT(TimeValue t) { return isNoDate(t) ? t : NSDateExtensions::adjustedFromGMT(t); }

// Absence comes in three forms: an invalid variant, a null one and the store's null marker.
// Testing just one of them would let the others be read as the number 0.
bool isNullValue(const QVariant& v) { return !v.isValid() || v.isNull() || isNullMarker(v); }

} // namespace

KRCalEvent::KRCalEvent() = default;
KRCalEvent::~KRCalEvent() = default;

// ---- Stored fields ----

void KRCalEvent::setSensitivity(qint64 sensitivity)
{
    // A code outside 0 to 3 is stored as 0, so 7 or -1 becomes 0 and is not kept for later.
    KRCalCalendarItemProtocol::setSensitivity(sensitivity >= 0 && sensitivity <= 3 ? sensitivity : 0);
}

void KRCalEvent::setStartDateTimeZone(const QString& zoneId)
{
    // An empty identifier is stored as no value, so an unset zone has a single form in the column.
    setValue(zoneId.isEmpty() ? QVariant() : QVariant(zoneId), QStringLiteral("startDateTimeZone"));
}

void KRCalEvent::setEndDateTimeZone(const QString& zoneId)
{
    setValue(zoneId.isEmpty() ? QVariant() : QVariant(zoneId), QStringLiteral("endDateTimeZone"));
}

void KRCalEvent::setOccurrenceCacheWindow(TimeValue start, TimeValue end)
{
    // Both ends are written together, as they bound one window; dumpOccurrenceCache passes "no
    // date" twice to say that nothing is cached.
    setDate(start, QStringLiteral("occurrenceCacheStartDate"));
    setDate(end, QStringLiteral("occurrenceCacheEndDate"));
}

void KRCalEvent::setTags(const std::vector<std::shared_ptr<KRTag>>& tags)
{
    setObjects(ObjectList(tags.begin(), tags.end()), QStringLiteral("tags"));
}

// ---- Dates ----

namespace {

// The local dates and what derives them, and the cached attendee count, looked up once per
// entity (krmodel::attributeTableFor).
struct EventDateAttributes {
    // The flag named complete is true only if each description was found. The reads below use the
    // table when attributeTableFor gives one and otherwise look the attributes up by name.
    explicit EventDateAttributes(const EntityDescription& e)
        : start(e.attribute(kStartDate)), startInternal(e.attribute(kStartInternal)), end(e.attribute(kEndDate)),
          endInternal(e.attribute(kEndInternal)), occurrence(e.attribute(kOccurrenceDate)),
          occurrenceInternal(e.attribute(kOccurrenceInternal)), isAllDay(e.attribute(kIsAllDay)),
          attendeeCount(e.attribute(krmodel::derivedColumnName(krmodel::Derived::AttendeeCount))),
          complete(start && startInternal && end && endInternal && occurrence && occurrenceInternal && isAllDay && attendeeCount)
    {
    }
    const AttributeDescription *start, *startInternal, *end, *endInternal, *occurrence, *occurrenceInternal, *isAllDay, *attendeeCount;
    bool complete;
};

// A local date from its cached value, else from its stored copy (`storedDate`, shifted from GMT
// for all-day events): the one rule for reads by name and by description.
template <class StoredDate, class IsAllDay>
TimeValue localDateFrom(const QVariant& cached, StoredDate storedDate, IsAllDay isAllDay)
{
    // A value already present wins, and the stored copy and the all-day flag are not touched. Both
    // are passed as functions so that they are read only when needed.
    if (!isNullValue(cached))
        return cached.toDouble();
    // No value at all is what the read just derived from the stored copy (derivedTransientValue):
    // there is none, and reading it again would only repeat that.
    if (!cached.isValid() && !KRModelStore::MigrationIsInProgress())
        return noDateTime;
    // Reached when the cached value is an explicit null, or during a migration, when
    // derivedTransientValue leaves these keys to its base class.
    const TimeValue stored = storedDate();
    if (isNoDate(stored))
        return noDateTime;
    return isAllDay() ? fromGMT(stored) : stored;
}

// The fast form of localDate: the same rule, with values fetched by attribute description in place
// of key names. A change to the rule belongs in localDateFrom so that both follow it.
TimeValue localDateByDescription(const KRCalEvent& event, const EventDateAttributes& a, const AttributeDescription* local,
                                 const AttributeDescription* internal)
{
    return localDateFrom(
        event.valueForAttribute(local),
        [&] {
            const QVariant& v = event.valueForAttribute(internal);
            return v.isValid() ? v.toDouble() : noDateTime;
        },
        [&] { return event.valueForAttribute(a.isAllDay).toBool(); });
}

} // namespace

TimeValue KRCalEvent::localDate(const QString& key, const QString& internalKey) const
{
    return localDateFrom(
        primitiveValueForKey(key), [&] { return dateForKey(internalKey); }, [&] { return boolForKey(kIsAllDay); });
}

TimeValue KRCalEvent::startTime() const
{
    if (const auto* a = krmodel::attributeTableFor<EventDateAttributes>(*this))
        return localDateByDescription(*this, *a, a->start, a->startInternal);
    return localDate(kStartDate, kStartInternal);
}

TimeValue KRCalEvent::endTime() const
{
    if (const auto* a = krmodel::attributeTableFor<EventDateAttributes>(*this))
        return localDateByDescription(*this, *a, a->end, a->endInternal);
    return localDate(kEndDate, kEndInternal);
}

TimeValue KRCalEvent::occurrenceTime() const
{
    const auto* a = krmodel::attributeTableFor<EventDateAttributes>(*this);
    const TimeValue t = a ? localDateByDescription(*this, *a, a->occurrence, a->occurrenceInternal)
                          : localDate(kOccurrenceDate, kOccurrenceInternal);
    // A row without an occurrence date uses its start, so callers such as duration and the alarm
    // code can work from this one time for roots and rows alike.
    return isNoDate(t) ? startTime() : t;
}

// The local value (announced to observers of the local date; not stored) and its stored copy.
void KRCalEvent::storeDatePair(const QString& key, const QString& internalKey, TimeValue local, bool allDay)
{
    // Writes both forms in one place so that they can't drift apart. The local value is given as
    // it should read, and the GMT shift is applied to the stored copy alone.
    setValue(dateVariant(local), key);
    setValue(dateVariant(allDay ? toGMT(local) : local), internalKey);
}

void KRCalEvent::setStartTime(TimeValue t)
{
    // The all-day flag is read here, not set, so it has to be right before the dates are assigned.
    // With it on, a time of 14:30 is cut back to the start of that day in the default zone.
    const bool allDay = boolForKey(kIsAllDay);
    if (!isNoDate(t) && allDay) {
        const icu::TimeZone& zone = defaultTimeZone();
        // An all-day event that has no end yet also gets the end of the same day, so it covers one
        // full day. An end already set is left as it is, even if it now lies before the start.
        storeDatePair(kStartDate, kStartInternal, startOfDayForTime(zone, t), true);
        if (isNoDate(endTime()))
            setEndTime(endOfDayForTime(zone, t));
    } else {
        // Also the path that clears the start: "no date" is stored in both forms, without
        // rounding, whatever the all-day flag says.
        storeDatePair(kStartDate, kStartInternal, t, false);
    }
    // A row of a series keeps its occurrence once it has one.
    if (!isRootEvent() && !isNoDate(occurrenceDateInternal())) {
        _clearCachedRecurrenceEndDate();
        return;
    }
    // Reached by the root, whose occurrence is its start, and by a row that has no occurrence yet.
    // Both forms are copied as they were written above, so no second rounding or zone shift takes
    // place.
    setValue(valueForKey(kStartDate), kOccurrenceDate);
    setValue(valueForKey(kStartInternal), kOccurrenceInternal);
    _clearCachedRecurrenceEndDate();
}

void KRCalEvent::setEndTime(TimeValue t)
{
    // The end of an all-day event is pushed to the end of its day, the counterpart of the rounding
    // in setStartTime. An end at 09:00 on the 5th thus covers the whole of the 5th.
    if (!isNoDate(t) && boolForKey(kIsAllDay))
        storeDatePair(kEndDate, kEndInternal, endOfDayForTime(defaultTimeZone(), t), true);
    else
        storeDatePair(kEndDate, kEndInternal, t, false);
    // A cached series end was worked out from the old dates, so it is dropped here and found again
    // by cacheEndDateIfNecessary on the next save.
    _clearCachedRecurrenceEndDate();
}

void KRCalEvent::setOccurrenceTime(TimeValue t)
{
    // A nil occurrence clears it on all-day events as on timed ones.
    const bool allDay = !isNoDate(t) && boolForKey(kIsAllDay);
    const TimeValue local = allDay ? startOfDayForTime(defaultTimeZone(), t) : t;
    // For the root, start and occurrence are one and the same date, so the start is written too.
    // In other rows the start stays where it is and only the occurrence moves.
    storeDatePair(kOccurrenceDate, kOccurrenceInternal, local, allDay);
    if (isRootEvent())
        storeDatePair(kStartDate, kStartInternal, local, allDay);
}

double KRCalEvent::duration() const
{
    // Measured from the occurrence, not the start, because a row of a series may carry the start
    // of another day. An event lacking either date has a duration of 0.
    const TimeValue start = occurrenceTime();
    const TimeValue end = endTime();
    if (isNoDate(start) || isNoDate(end))
        return 0;
    return end - start;
}

void KRCalEvent::setDuration(double seconds)
{
    // An equal duration returns early, which avoids marking the event changed and dropping the
    // cached series end for nothing.
    if (seconds == duration())
        return;
    const TimeValue start = occurrenceTime();
    if (isNoDate(start))
        return;
    // The occurrence stays and the end moves: 10:00 with 5400 seconds ends at 11:30. On an all-day
    // event setEndTime rounds the result up to the end of its day, so duration() may then answer
    // more than was asked for.
    setEndTime(start + seconds);
}

TimeValue KRCalEvent::rootStartDate() const
{
    // Without a root the event answers with its own start.
    auto root = rootItem();
    return root ? root->startTime() : startTime();
}

void KRCalEvent::_setupTransientDateFields()
{
    // During a migration the local dates are left alone, as derivedTransientValue and
    // localDateFrom also make an exception for it.
    if (KRModelStore::MigrationIsInProgress())
        return;
    const bool allDay = boolForKey(kIsAllDay);
    // Primitive writes, unlike the setValue calls in storeDatePair: the stored copies haven't
    // changed, so this refresh is not meant to count as an edit of the event.
    auto derive = [&](const QString& internalKey, const QString& key) {
        const TimeValue stored = dateForKey(internalKey);
        setPrimitiveValue(dateVariant(allDay ? fromGMT(stored) : stored), key);
    };
    derive(kEndInternal, kEndDate);
    derive(kStartInternal, kStartDate);
    derive(kOccurrenceInternal, kOccurrenceDate);
}

QVariant KRCalEvent::derivedTransientValue(const QString& key) const
{
    // A local date from its stored copy: none without one, shifted from GMT for all-day events.
    auto derive = [](TimeValue stored, auto isAllDay) {
        return isNoDate(stored) ? QVariant() : dateVariant(isAllDay() ? fromGMT(stored) : stored);
    };
    // The base class answers during a migration; localDateFrom then reads the stored copy itself.
    if (KRModelStore::MigrationIsInProgress())
        return KRCalCalendarItemProtocol::derivedTransientValue(key);
    // The store asks with the description's own name: matched by address, read by description.
    if (const auto* a = krmodel::attributeTableFor<EventDateAttributes>(*this)) {
        // Comparing addresses spares a text comparison on a path taken for each date read. A key
        // that is equal in text but another object finds nothing here and falls through to the
        // comparison by text below.
        const AttributeDescription* internal = &key == &a->start->name() ? a->startInternal
            : &key == &a->end->name()                                    ? a->endInternal
            : &key == &a->occurrence->name()                             ? a->occurrenceInternal
                                                                         : nullptr;
        if (internal) {
            const QVariant& stored = valueForAttribute(internal);
            return derive(stored.isValid() ? stored.toDouble() : noDateTime, [&] { return valueForAttribute(a->isAllDay).toBool(); });
        }
    }
    const QString* internalKey = key == kStartDate ? &kStartInternal
        : key == kEndDate                         ? &kEndInternal
        : key == kOccurrenceDate                  ? &kOccurrenceInternal
                                                  : nullptr;
    // Keys other than the three local dates are left to the base class.
    if (!internalKey)
        return KRCalCalendarItemProtocol::derivedTransientValue(key);
    return derive(dateForKey(*internalKey), [&] { return boolForKey(kIsAllDay); });
}

void KRCalEvent::updateTransientDateFields()
{
    // For a timed event the local date equals the stored one, so nothing needs renewing. Only an
    // all-day event's dates depend on the zone they are shifted into.
    if (isAllDay())
        _setupTransientDateFields();
}

// Discarding edits restores the stored copies, and the transient dates have to be derived again to
// match them.
void KRCalEvent::didDiscardChanges() { _setupTransientDateFields(); }

// ---- Recurrence ----

std::shared_ptr<KRCalRecurrenceRule> KRCalEvent::recurrenceRule() const
{
    return objectForKey<KRCalRecurrenceRule>(kRecurrenceRule);
}

void KRCalEvent::setRecurrenceRule(const std::shared_ptr<KRCalRecurrenceRule>& rule, bool fixRule)
{
    // The cached occurrences were worked out from the old rule, so they go before the new one is
    // set. A null rule takes the same way and ends the repetition.
    dumpOccurrenceCache();
    if (rule && fixRule)
        _fixRecurrenceRule(rule);
    // The option holds rules that were imported but not set as the event's rule. Once a real rule
    // is set it is cleared; setting null leaves it in place.
    if (rule && optionValueForKey(kUnheldRecurrenceRulesOption).isValid())
        setOptionValue(QVariant(), kUnheldRecurrenceRulesOption);
    setObject(rule, kRecurrenceRule);
    // Must follow setObject, as the derived flag is computed from the relationship;
    // safeRecurrenceRule relies on hasRecurrence to decide whether to load the rule at all.
    krmodel::storeDerived(*this, krmodel::Derived::HasRecurrence);
}

// An all-day series passes an empty zone identifier, a timed one the zone its rule was made in.
// The rule must not be null; setRecurrenceRule checks that first.
void KRCalEvent::_fixRecurrenceRule(const std::shared_ptr<KRCalRecurrenceRule>& rule)
{
    // The weekday, day and month a series keeps are those of its start where it steps.
    rule->makeRuleExplicitForTime(startTime(), isAllDay() ? QString() : rule->creationTimeZone());
}

void KRCalEvent::dumpOccurrenceCache()
{
    KRModelStore* s = store();
    // Deletes only rows of the cached-occurrence class and never this event itself. They are
    // leftovers of a calculation, not something the user removed, so they go through the call that
    // bypasses the automatic handling.
    if (s) {
        for (auto& row : objectsForKey(QStringLiteral("occurrences")))
            if (row.get() != this && dynamic_cast<KRCalEventOccurrence*>(row.get()))
                s->deleteEventObjectBypassingAutomaticHandling(row);
    }
    // Runs even without a store, so that the window does not go on claiming dates for which the
    // rows are gone.
    setOccurrenceCacheWindow(noDateTime, noDateTime);
}

std::shared_ptr<KRCalRecurrenceRule> KRCalEvent::safeRecurrenceRule() const
{
    try {
        // The flag is asked first, so an event that doesn't repeat never loads a rule. The rule's
        // row can be missing from the store, and that throws.
        return hasRecurrence() ? recurrenceRule() : nullptr;
    } catch (const ObjectInaccessibleException& e) {
        qCritical().noquote() << QStringLiteral("safeRecurrenceRule: the rule of %1 is gone (%2); checking the store")
                                     .arg(uriRepresentation().toString(), QString::fromUtf8(e.what()));
        // A missing row points to damage in the store, so a check of the default store is started.
        // The caller gets null and treats the event as one that doesn't repeat.
        if (KRModelStore* s = KRModelStore::defaultCalendarStore())
            s->fsckWithUpgradeHandler({}, false);
    } catch (const std::exception& e) {
        qCritical().noquote() << QStringLiteral("safeRecurrenceRule: %1").arg(QString::fromUtf8(e.what()));
    }
    return nullptr;
}

bool KRCalEvent::isRootEvent() const
{
    // Compares identifiers, so the root object itself need not be loaded. An event with no root
    // set at all is not a root, which is why awakeFromInsert gives a new event itself as root.
    const ObjectID rootID = objectIDForKey(QStringLiteral("rootItem"));
    return !rootID.isNull() && rootID == objectID();
}

bool KRCalEvent::isRowOfSeries() const { return !isRootEvent(); }

std::vector<std::shared_ptr<KRCalEvent>> KRCalEvent::exceptions() const
{
    return objectsForKey<KRCalEvent>(QStringLiteral("exceptions"));
}

std::vector<std::shared_ptr<KRCalEvent>> KRCalEvent::occurrences() const
{
    return objectsForKey<KRCalEvent>(QStringLiteral("occurrences"));
}

bool KRCalEvent::occursBetweenDates(TimeValue start, TimeValue end, bool includingRepeatingEvents) const
{
    // The store knows the occurrences of a series. An event without a store falls through to the
    // plain test of its own dates.
    if (includingRepeatingEvents) {
        if (KRModelStore* s = store())
            return s->eventHasOccurrenceBetween(this, start, end);
    }
    // Touching ends count as an overlap: an event from 10 to 11 occurs in a range from 11 to 12,
    // since 11 is not less than 11. A range wholly inside the event counts as well.
    return !(endTime() < start) && !(occurrenceTime() > end);
}

void KRCalEvent::_clearCachedRecurrenceEndDate()
{
    auto rule = recurrenceRule();
    // The cached end lives on the rule and belongs to the whole series, so a single occurrence or
    // exception must not clear it when its own dates change.
    if (!rule || !isRootEvent())
        return;
    const KRRecurrenceEndOpt end = rule->recurrenceEnd();
    // Writing only when there is something to clear keeps the rule from being changed by each date
    // edit.
    if (!end || !end->hasCachedEndDate())
        return;
    rule->setCachedRecurrenceEndTime(platform::noDateTime);
}

void KRCalEvent::cacheEndDateIfNecessary()
{
    auto rule = recurrenceRule();
    if (!rule || !isRootEvent())
        return;
    const KRRecurrenceEndOpt end = rule->recurrenceEnd();
    // An end given as a date needs no calculation, and an end already cached is kept. That leaves
    // a series ending after a count, such as 10 times, whose last day has to be worked out.
    if (!end || end->usesEndDate() || end->hasCachedEndDate())
        return;
    if (KRModelStore* s = store())
        s->setCachedEndDateForRecurringEvent(this);
}

// ---- Derived values ----

bool KRCalEvent::isAllDayOrMultiDay() const
{
    if (isAllDay())
        return true;
    const TimeValue start = occurrenceTime();
    const TimeValue end = endTime();
    if (isNoDate(start) || isNoDate(end))
        return false;
    auto c = calendar();
    // The flag is passed as false because the all-day case has already returned above. A missing
    // calendar gives an empty zone, which means the display zone.
    return isAllDayOrMultiDay(false, start, end, c ? c->timeZone() : QString());
}

bool KRCalEvent::isAllDayOrMultiDay(bool allDay, TimeValue start, TimeValue end, const QString& calendarZone)
{
    if (allDay)
        return true;
    if (isNoDate(start) || isNoDate(end))
        return false;
    // A calendar without a zone of its own shows in the display zone: taken as is, not by name,
    // through the per-thread day range (no zone look-up for a run of events on one day).
    if (calendarZone.isEmpty()) {
        // The end is tested one second early, since an event from 20:00 to midnight belongs to one
        // day although its end is the first moment of the next. An event ending at 00:30 does
        // count as multi-day.
        const DisplayDayRange day = displayDayRangeForTime(start);
        if (day.contains(start))
            return !day.contains(end - 1);
        // Used when the day range does not hold the start it was asked for; the same question is
        // then put to the zone directly.
        return !isSameDayInTimeZone(defaultTimeZone(), start, end - 1);
    }
    return !isSameDayInTimeZone(krevent::zoneNamed(calendarZone), start, end - 1);
}

bool KRCalEvent::hasAttendee() const
{
    // A deleted event answers at once, without reading its relationships.
    if (isDeleted())
        return false;
    const auto* a = krmodel::attributeTableFor<EventDateAttributes>(*this);
    const QVariant cached = a ? valueForAttribute(a->attendeeCount) : valueForKey(krmodel::derivedColumnName(krmodel::Derived::AttendeeCount));
    // The cached count is trusted when present, 0 included. Only an absent one, as in rows older
    // than the column, leads to counting the attendees.
    if (!isNullValue(cached))
        return cached.toLongLong() != 0;
    return countForKey(kAttendees) > 0;
}

bool KRCalEvent::isEditable() const
{
    auto c = calendar();
    // An event without a calendar is judged as if its calendar were writable; the remaining
    // conditions are in isEditableInCalendar.
    return isEditableInCalendar(c && c->readOnly());
}

bool KRCalEvent::isTravelEvent() const
{
    auto c = calendar();
    return c && c->isTravelCalendar();
}

bool KRCalEvent::isFaceBookEvent() const
{
    return externalIdentifier().endsWith(QStringLiteral("facebook.com"));
}

// ---- Relationships ----

std::vector<std::shared_ptr<KRCalAlarm>> KRCalEvent::alarms() const { return objectsForKey<KRCalAlarm>(kAlarms); }

void KRCalEvent::setAlarms(const std::vector<std::shared_ptr<KRCalAlarm>>& list)
{
    setObjects(ObjectList(list.begin(), list.end()), kAlarms);
}

void KRCalEvent::addAlarm(const std::shared_ptr<KRCalAlarm>& alarm) { addObject(alarm, kAlarms); }
void KRCalEvent::removeAlarm(const std::shared_ptr<KRCalAlarm>& alarm) { removeObject(alarm, kAlarms); }

std::vector<std::shared_ptr<KRAlarmNotification>> KRCalEvent::notifications() const
{
    return objectsForKey<KRAlarmNotification>(QStringLiteral("notifications"));
}

std::vector<std::shared_ptr<KRLocation>> KRCalEvent::locations() const { return objectsForKey<KRLocation>(kLocations); }

void KRCalEvent::setLocations(const std::vector<std::shared_ptr<KRLocation>>& list)
{
    setObjects(ObjectList(list.begin(), list.end()), kLocations);
}

std::vector<std::shared_ptr<KRCalAttendee>> KRCalEvent::attendees() const { return objectsForKey<KRCalAttendee>(kAttendees); }

void KRCalEvent::setAttendees(const std::vector<std::shared_ptr<KRCalAttendee>>& list)
{
    setObjects(ObjectList(list.begin(), list.end()), kAttendees);
}

std::shared_ptr<KRCalOrganizer> KRCalEvent::organizer() const { return objectForKey<KRCalOrganizer>(QStringLiteral("organizer")); }

void KRCalEvent::setOrganizer(const std::shared_ptr<KRCalOrganizer>& o) { setObject(o, QStringLiteral("organizer")); }

// ---- Business logic ----

KRCalEventBusinessLogic& KRCalEvent::businessLogic()
{
    // Fetched events have no logic object until this first call makes one, so code must come
    // through here and not read m_businessLogic directly.
    _attachBusinessLogicProperty();
    return *m_businessLogic;
}

void KRCalEvent::setBusinessLogic(std::unique_ptr<KRCalEventBusinessLogic> logic) { m_businessLogic = std::move(logic); }

void KRCalEvent::_attachBusinessLogicProperty()
{
    if (m_businessLogic)
        return;
    m_businessLogic = std::make_unique<KRCalEventBusinessLogic>();
    // shared_from_this needs the event to be held by a shared_ptr already, so this can't run from
    // the constructor.
    m_businessLogic->setRepresentedEvent(std::static_pointer_cast<KRCalEvent>(shared_from_this()));
}

// ---- Object-store notifications ----

void KRCalEvent::awakeFromInsert()
{
    // The base class goes first, then the derived columns get a starting value, so that a new
    // event has its counts filled in and not absent.
    KRCalCalendarItemProtocol::awakeFromInsert();
    krmodel::storeDerived(*this, krmodel::Derived::AlarmCount, krmodel::DerivedWrite::Primitive);
    krmodel::storeDerived(*this, krmodel::Derived::AttendeeCount, krmodel::DerivedWrite::Primitive);
    krmodel::storeDerived(*this, krmodel::Derived::LocationCount, krmodel::DerivedWrite::Primitive);
    krmodel::storeDerived(*this, krmodel::Derived::HasNotes, krmodel::DerivedWrite::Primitive);
    krmodel::storeDerived(*this, krmodel::Derived::HasRecurrence, krmodel::DerivedWrite::Primitive);
    // Taken from the clock at insertion and written as a primitive, like the derived columns
    // above.
    setPrimitiveValue(platform::currentTime(), QStringLiteral("createdDate"));
    _setInitialRootItem();
    _attachBusinessLogicProperty();
    _addKeyPathObservers();
}

void KRCalEvent::_setInitialRootItem()
{
    // A new event is its own root. A root that is already set is kept, because replacing it would
    // tear the row out of its series.
    if (objectIDForKey(QStringLiteral("rootItem")).isNull())
        setObject(self(), QStringLiteral("rootItem"));
}

void KRCalEvent::awakeFromFetch()
{
    KRCalCalendarItemProtocol::awakeFromFetch();
    // The local dates are derived when first read (derivedTransientValue) and the business
    // logic made on first use (businessLogic()): most fetched rows only pass through a window.
    _addKeyPathObservers();
}

void KRCalEvent::awakeFromSnapshotEvents(unsigned flags)
{
    KRCalCalendarItemProtocol::awakeFromSnapshotEvents(flags);
    // Merged or rolled-back stored copies: the local dates follow them.
    _setupTransientDateFields();
    _attachBusinessLogicProperty();
    _addKeyPathObservers();
}

void KRCalEvent::willTurnIntoFault()
{
    _removeAlarmObserver();
    KRCalCalendarItemProtocol::willTurnIntoFault();
}

// ---- Save, deletion and sync hooks ----

const QSet<QString>& KRCalEvent::setOfFieldsToIgnoreSync() const
{
    // A change to just these fields does not mark the sync records for an update. They are local
    // to this device, worked out from other fields, or rows of their own. A new field that servers
    // should not hear about belongs in this list.
    static const QSet<QString> fields{QStringLiteral("notifications"), QStringLiteral("syncInfo"), QStringLiteral("occurrences"),
                                      QStringLiteral("extraDictionary"), QStringLiteral("contactActions"),
                                      QStringLiteral("occurrenceCacheStartDate"), QStringLiteral("occurrenceCacheEndDate"),
                                      QStringLiteral("exceptions"), QStringLiteral("alarmCountInternal"), QStringLiteral("iconString"),
                                      // Local dates are not stored; their stored copies carry the change.
                                      kStartDate, kEndDate, kOccurrenceDate};
    return fields;
}

std::vector<std::shared_ptr<KRSyncAccount>> KRCalEvent::syncAccountsToCreateRecordsForOnInsert() const
{
    auto c = calendar();
    return c ? c->syncAccounts() : std::vector<std::shared_ptr<KRSyncAccount>>{};
}

bool KRCalEvent::shouldUpdateSyncInfoRecordsOnSave() const
{
    // The first test sees the event's own fields. The rule is a separate object, so a new end of
    // the series shows up only by asking the rule.
    if (krmodel::changedOutsideIgnoreSet(this, setOfFieldsToIgnoreSync()))
        return true;
    auto rule = recurrenceRule();
    return rule && rule->recurrenceEndChanged();
}

void KRCalEvent::willSave()
{
    KRCalCalendarItemProtocol::willSave();
    // Neither a deleted event nor one in a migration may be edited by the hooks below, which would
    // fill in titles and icons.
    if (isDeleted() || KRModelStore::MigrationIsInProgress())
        return;
    _myWillSave();
}

void KRCalEvent::_myWillSave()
{
    // An event is not stored without a title; the default is put in at the last moment, so the
    // field may stay empty while the user edits.
    if (title().isEmpty())
        setValue(DefaultTitle(), QStringLiteral("title"));
    // The icon text is built from the event's own icon, its tags' and its calendar's, so a change
    // to one of the three calls for a new text.
    if (keyChanged(QStringLiteral("icon")) || keyChanged(QStringLiteral("tags")) || keyChanged(QStringLiteral("calendar")))
        updateIconString();
}

void KRCalEvent::calendarStoreWillInsert(KRModelStore* store)
{
    if (KRModelStore::MigrationIsInProgress())
        return;
    // Sequences are settled before rows are made for the alarms, the same order as in
    // calendarStoreWillSave.
    _rewriteAlarmSortfields();
    _createLocalNotificationsInStore(store);
}

void KRCalEvent::_createLocalNotificationsInStore(KRModelStore* store)
{
    KRCalCalendarItemProtocol::_createLocalNotificationsInStore(store);
}

void KRCalEvent::calendarStoreWillSave(KRModelStore* store)
{
    if (isDeleted() || KRModelStore::MigrationIsInProgress() || !store)
        return;
    // A copy taken before the steps below, so what they change themselves, such as the meeting
    // sequence, does not set off another step.
    const QStringList changed = changedKeys();
    // The records are read only for the changes that need them: an event that only gained a
    // record (an account attached) reads none.
    auto records = [this] { return krmodel::syncInfoOf(this); };

    // 1. Meeting revision: times, the all-day flag, places or the rule of a root changed.
    if (!dynamic_cast<KRCalEventEK*>(this)) {
        // Just these changes call for telling attendees of a new revision; a new title or icon
        // does not. Mirrored events are left out altogether.
        static const QStringList meetingKeys{kStartInternal, kEndInternal, kOccurrenceInternal, kIsAllDay, kLocations};
        bool meetingChanged = std::any_of(meetingKeys.begin(), meetingKeys.end(), [&](const QString& k) { return changed.contains(k); });
        // The rule describes the series, so a change of it counts on the root and not on a single
        // row.
        if (!meetingChanged && isRootEvent() && changed.contains(kRecurrenceRule))
            meetingChanged = true;
        if (meetingChanged) {
            // A change that came in from the account now being synced must not raise the sequence
            // again. Only the first record's account is asked; an event without records is local
            // and does count.
            const auto all = records();
            const std::shared_ptr<KRSyncAccount> recordAccount = all.empty() ? nullptr : all.front()->account();
            meetingChanged = all.empty() || !store->ignoresAccount(recordAccount.get());
        }
        if (meetingChanged) {
            // Counts from the committed value, not the current one, so several passes before one
            // save raise it once: committed 3 gives 4 each time. A new event has no committed
            // value and gets 1.
            const QVariant committed = committedValueForKey(QStringLiteral("meetingSequence"));
            const qint64 last = isNullValue(committed) ? 0 : committed.toLongLong();
            setMeetingSequence(last + 1);
        }
    }

    // 2. Alarm rows.
    if (changed.contains(kAlarms)) {
        // The sequences come first, so that the alarms are numbered before their rows are brought
        // in line.
        _rewriteAlarmSortfields();
        _processLocalNotifications();
    } else {
        // Times and the all-day flag move the firing times. A new title is listed as well:
        // processing drops the scheduled notification of each kept row, even if its time stays the
        // same.
        static const QStringList rowKeys{kOccurrenceInternal, kStartInternal, kEndInternal, QStringLiteral("title"), kIsAllDay};
        if (std::any_of(rowKeys.begin(), rowKeys.end(), [&](const QString& k) { return changed.contains(k); }))
            _processLocalNotifications();
    }

    // 3. The cached end of a series that ends after a count.
    cacheEndDateIfNecessary();

    // 4. A move to another calendar moves the sync records.
    if (!changed.contains(QStringLiteral("calendar")))
        return;
    const QVariant previousValue = committedValueForKey(QStringLiteral("calendar"));
    // No committed calendar means a new event or one that had none, so there is nothing to move
    // away from.
    if (isNullValue(previousValue))
        return;
    ObjectPtr previous = managedObjectFromVariant(previousValue);
    // The committed value may hold the calendar object or merely its identifier, and both are
    // accepted. An empty identifier ends the step.
    ObjectID previousID = previous ? previous->objectID() : previousValue.value<ObjectID>();
    if (previousID.isNull())
        return;
    auto current = calendar();
    // A calendar changed and then changed back before the save is no move, though its key is still
    // among the changed ones.
    if (current && current->objectID() == previousID)
        return;
    // The old calendar is needed for its UID, which is put on the records before they are moved.
    // The order matters because the move removes records and writes their tombstones; a UID added
    // later would miss them.
    if (!previous)
        previous = store->objectWithID(previousID);

    // Google records name the calendar they leave, so that their tombstones name it too.
    if (previous)
        for (auto& r : records())
            if (auto account = r->account(); account && KRSyncCapabilities::has(*account, KRSyncCapabilities::SendsMoves))
                if (const QString previousUID = store->UIDForItem(previous, account); !previousUID.isEmpty())
                    r->addModifiedValue(previousUID, QStringLiteral("previousCalendarUID"));
    // The cloud account keeps an event's records across its calendars; other accounts start afresh.
    KRCalCalendarItemCommonMethods::moveSyncRecordsAfterCalendarChange(
        store, this, [](const KRSyncAccount& account) { return !KRSyncCapabilities::has(account, KRSyncCapabilities::RecordsFollowMovedEvents); });
}

void KRCalEvent::setDirtyForSync()
{
    // Writes the sequence up by one and back again, for example 4, 5, 4. The event is touched
    // through a field that sync does not ignore, while the value stays as it was.
    const qint64 old = sequence();
    setSequence(old + 1);
    setSequence(old);
}

void KRCalEvent::prepareForDeletion()
{
    KRCalCalendarItemProtocol::prepareForDeletion();
    // While bookkeeping is suspended the event goes without tombstones, and its alarms, rule and
    // files are left to whoever suspended it.
    if (deletionBookkeepingSuspended())
        return;
    _myPrepareForDeletion(store());
}

void KRCalEvent::_myPrepareForDeletion(KRModelStore* store)
{
    if (!store)
        return;
    // Tombstones come first because they are made from the sync records, which the deletion of the
    // event takes along. Accounts the store ignores, such as one whose own deletion is being
    // applied, get none.
    createDeletedItemRecordsIgnoringSyncAccounts(store->syncAccountsToIgnoreObjectIds());
    cancelAndRemoveAlarms();
    cascadeDeleteRecurrenceRule(store);
    setPrimitiveValue(QVariant(), QStringLiteral("occurrenceCacheStartDate"));
    setPrimitiveValue(QVariant(), QStringLiteral("occurrenceCacheEndDate"));
    // Attachment files go with the root alone; deleting one occurrence or exception must not
    // remove files of the series.
    if (isRootEvent())
        deleteAllAttachmentFiles();
}

void KRCalEvent::cascadeDeleteRecurrenceRule(KRModelStore* store)
{
    auto rule = recurrenceRule();
    if (!rule || rule->isDeleted() || !store)
        return;
    // One rule can be used by several events and tasks, and a single live user of either kind
    // keeps it. The event being deleted has to count as deleted by now, or it would keep its own
    // rule alive.
    for (auto& user : rule->objectsForKey(QStringLiteral("events")))
        if (!user->isDeleted())
            return;
    for (auto& user : rule->objectsForKey(QStringLiteral("tasks")))
        if (!user->isDeleted())
            return;
    store->deleteObject(rule);
}

void KRCalEvent::setCountFieldsAddedInVersion3()
{
    // Fills in derived columns for an existing event with ordinary writes, not the primitive ones
    // used at insertion, so the new values are saved.
    krmodel::storeDerived(*this, krmodel::Derived::AttendeeCount);
    krmodel::storeDerived(*this, krmodel::Derived::LocationCount);
    krmodel::storeDerived(*this, krmodel::Derived::HasNotes);
}

// ---- Own observers ----

bool KRCalEvent::observerGuardsPass() const
{
    if (!m_observing || KRModelStore::MigrationIsInProgress())
        return false;
    // The default store's action is its (main) thread's state; another thread's objects take no
    // part in its merges, and reading it from there raced with the main thread's saves.
    KRModelStore* main = platform::dispatch::isMainThread() ? KRModelStore::defaultCalendarStore() : nullptr;
    if (main && main->currentAction() == KRModelStore::MergingBackgroundSave)
        return false;
    // Values merged from a background save already come with their counts; reacting to them here
    // would write the counts again and delete alarms on the strength of someone else's change.
    KRModelStore* own = store();
    return !(own && own->currentAction() == KRModelStore::MergingBackgroundSave);
}

void KRCalEvent::didChangeValueForKey(const QString& key, const QVariant& oldValue, const QVariant& newValue)
{
    KRCalCalendarItemProtocol::didChangeValueForKey(key, oldValue, newValue);
    // Four relationships have something derived from them; other keys leave here at once, which
    // matters because this runs for each change of a value.
    if (key != kAlarms && key != kLocations && key != kAttendees && key != kNotesInfo)
        return;
    if (!observerGuardsPass())
        return;
    // The counts are updated for an event that is inserted or updated and not deleted. For
    // locations that is enough, while the other counts also ask _allowKVOCountUpdates.
    const bool live = !isDeleted() && isInsertedOrUpdated();
    if (key == kLocations) {
        if (live)
            krmodel::storeDerived(*this, krmodel::Derived::LocationCount);
    } else if (key == kAttendees) {
        if (live && _allowKVOCountUpdates())
            krmodel::storeDerived(*this, krmodel::Derived::AttendeeCount);
    } else if (key == kNotesInfo) {
        if (live && _allowKVOCountUpdates())
            krmodel::storeDerived(*this, krmodel::Derived::HasNotes);
    } else {
        observeAlarmsChange(oldValue, newValue);
    }
}

void KRCalEvent::observeAlarmsChange(const QVariant& oldValue, const QVariant& newValue)
{
    KRModelStore* s = store();
    const ObjectList oldSet = managedObjectsFromVariant(oldValue);
    const ObjectList newSet = managedObjectsFromVariant(newValue);
    // A deleted event takes its alarms along if it is their sole user. Shared alarms are left to
    // cancelAndRemoveAlarms, which looks at the other events first.
    if (isDeleted() && !_alarmsAreReusedOnMultipleEvents()) {
        if (s)
            for (auto& alarm : oldSet)
                if (!alarm->isDeleted())
                    s->deleteObject(alarm);
        return;
    }
    if (!(isInserted() || isUpdated() || isDeleted()))
        return;
    if (!isDeleted() && _allowKVOCountUpdates())
        krmodel::storeDerived(*this, krmodel::Derived::AlarmCount);
    // An insertion into the relationship removes nothing.
    if (isNullValue(oldValue) || oldSet.empty())
        return;
    // What was in the old set and is not in the new one: from A, B, C to A, C leaves B. These
    // alarms have lost this event and may have no user left.
    ObjectList removed;
    for (auto& alarm : oldSet)
        if (std::find(newSet.begin(), newSet.end(), alarm) == newSet.end())
            removed.push_back(alarm);
    if (!s)
        return;
    const bool shared = _alarmsAreReusedOnMultipleEvents();
    for (auto& alarm : removed) {
        if (alarm->isDeleted())
            continue;
        // An alarm that other events still use has only been unlinked here and stays. Otherwise
        // nothing refers to it any more and it is deleted.
        if (!shared || alarm->countForKey(QStringLiteral("events")) < 1)
            s->deleteObject(alarm);
    }
}

// ---- Alarms and alarm rows ----

void KRCalEvent::_rewriteAlarmSortfields()
{
    qint64 position = 0;
    // Numbers the alarms 0, 1, 2 in list order and writes only where the number differs, so alarms
    // already in order aren't marked changed. The null test is needed for the first one, where a
    // missing number would read as 0 and look right.
    for (auto& alarm : alarms())
        if (alarm->integerForKey(QStringLiteral("sequence")) != position || alarm->valueForKey(QStringLiteral("sequence")).isNull())
            alarm->setValue(position++, QStringLiteral("sequence"));
        else
            ++position;
}

std::vector<std::shared_ptr<KRCalAlarm>> KRCalEvent::orderedAlarms() const
{
    auto list = alarms();
    // Stable, so alarms with equal or missing numbers keep the order in which the relationship
    // gave them.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a->integerForKey(QStringLiteral("sequence")) < b->integerForKey(QStringLiteral("sequence"));
    });
    return list;
}

void KRCalEvent::_processLocalNotifications()
{
    KRModelStore* s = store();
    if (!s)
        return;
    // Brings the alarm rows in line with the alarms: orphans go first, then the cases that need no
    // rows leave, and the rest are moved or made. Alarms are matched by object identifier, so two
    // objects for one stored alarm count as the same.
    const auto eventAlarms = alarms();
    auto isOwnAlarm = [&](const std::shared_ptr<KRCalAlarm>& alarm) {
        return alarm && std::any_of(eventAlarms.begin(), eventAlarms.end(), [&](const auto& a) { return a->isObjectIDEqualTo(alarm.get()); });
    };
    // 1. Rows of alarms the event no longer has.
    for (auto& row : notifications())
        if (!row->isDeleted() && !isOwnAlarm(row->parentAlarm()))
            s->deleteObject(row);
    // 2. A deleted occurrence fires nothing.
    if (auto* exception = dynamic_cast<KRCalEventException*>(this); exception && exception->isDeletedException()) {
        for (auto& row : notifications())
            if (!row->isDeleted())
                s->deleteObject(row);
        return;
    }
    // 3. Calendars that don't generate alarms on this device.
    auto c = calendar();
    if (!c || !c->generateAlarmsForThisDevice()) {
        if (krmodel::loggingAreas() != 0)
            qWarning().noquote() << QStringLiteral("%1's calendar is set not to generate alarms, so we skipped generating an alarm").arg(title());
        return;
    }
    // 4. One row per alarm, moved to the alarm's firing time; new rows within 30 days (the system
    // delivers a mirrored event's alarms unless the program is to).
    const bool makeRows = !dynamic_cast<KRCalEventEK*>(this) || krmodel::boolSetting(KRDefaultKeys::KREventKitUseKRAlarms);
    // One reading of the clock serves all the alarms, so they are judged against the same 30-day
    // window. Firing times count from the occurrence, so a row of a series rings for its own day.
    const TimeValue now = platform::currentTime();
    const TimeValue itemTime = occurrenceTime();
    for (auto& alarm : eventAlarms) {
        if (alarm->isDeleted())
            continue;
        // With a relative alarm 15 minutes ahead and an occurrence at 10:00 the firing time is
        // 09:45.
        const TimeValue fire = alarm->triggerTimeRelativeTo(itemTime);
        std::vector<std::shared_ptr<KRAlarmNotification>> rows;
        for (auto& row : notifications())
            if (!row->isDeleted() && row->parentAlarm() && row->parentAlarm()->isObjectIDEqualTo(alarm.get()))
                rows.push_back(row);
        if (!rows.empty()) {
            // The existing row is reused, and its time is set even outside the 30 days. What was
            // scheduled with the system for the old time is withdrawn, or it would still go off
            // then.
            auto& kept = rows.front();
            kept->setTimeToFire(fire);
            kept->removeScheduledNotification();
            if (rows.size() > 1) {
                qWarning().noquote() << QStringLiteral("ALARM LOGGING: Found duplicate notifications for %1!").arg(title());
                // Starts at 1 to spare the kept row. Each extra is unlinked before it is deleted,
                // so that notifications(), read anew for the next alarm, no longer lists it.
                for (size_t i = 1; i < rows.size(); ++i) {
                    removeObject(rows[i], QStringLiteral("notifications"));
                    s->deleteObject(rows[i]);
                }
            }
            continue;
        }
        // Only new rows depend on makeRows and the window; rows that exist were already handled
        // above, also for mirrored events.
        if (!makeRows || !KRCalCalendarItemCommonMethods::firesWithinRowHorizon(fire, now))
            continue;
        auto row = s->insertNewObjectOfType<KRAlarmNotification>();
        if (!row)
            continue;
        row->setParentAlarm(alarm);
        row->setObject(self(), QStringLiteral("event"));
        row->setTimeToFire(fire);
        if (krmodel::logArea(krmodel::LogAlarms))
            qDebug().noquote() << QStringLiteral("ALARM LOGGING (KRCalEvent:_processLocalNotifications): Created notification for %1 at %2")
                                      .arg(title(), platform::toQDateTime(row->timeToFire()).toString(Qt::ISODate));
    }
}

void KRCalEvent::cancelAndRemoveAlarms()
{
    KRModelStore* s = store();
    if (!s)
        return;
    // Alarms are collected first and deleted together after the loop, so the relationships being
    // walked don't change underneath it.
    ObjectList unused;
    for (auto& alarm : alarms()) {
        if (alarm->isDeleted())
            continue;
        // An alarm stays while a live event uses it. Deleted events don't count, and neither do
        // deleted exceptions, which are kept as rows but never ring. If the root goes and a live
        // exception shares the alarm, the alarm remains.
        bool inUse = false;
        for (auto& user : alarm->objectsForKey(QStringLiteral("events"))) {
            if (user->isDeleted())
                continue;
            auto* exception = dynamic_cast<KRCalEventException*>(user.get());
            if (!exception || !exception->isDeletedException()) {
                inUse = true;
                break;
            }
        }
        if (!inUse)
            unused.push_back(alarm);
    }
    if (!unused.empty())
        s->deleteObjects(unused);
}

TimeValue KRCalEvent::nextAlarmDate() const
{
    TimeValue next = noDateTime;
    const TimeValue now = platform::currentTime();
    for (auto& row : notifications()) {
        const TimeValue t = row->timeToFire();
        // Takes the earliest row that has not fired yet. Past rows and rows without a time are
        // passed over, and if none is left the answer is "no date".
        if (!isNoDate(t) && t >= now && (isNoDate(next) || t < next))
            next = t;
    }
    return next;
}

// ---- Subclasses ----

namespace {
std::mutex g_relatedDataMutex;
std::function<bool(KRCalEventEK&)> g_relatedDataHandler; // guarded by g_relatedDataMutex
} // namespace

void KRCalEventEK::setRelatedDataHandler(std::function<bool(KRCalEventEK&)> handler)
{
    std::lock_guard lock(g_relatedDataMutex);
    g_relatedDataHandler = std::move(handler);
}

bool KRCalEventEK::cacheRelatedData()
{
    std::function<bool(KRCalEventEK&)> handler;
    {
        // The handler is copied under the lock and called after it is released. A handler that
        // takes long, or that sets another handler, then neither blocks other threads nor locks
        // itself out.
        std::lock_guard lock(g_relatedDataMutex);
        handler = g_relatedDataHandler;
    }
    // Without a handler the answer is false, meaning that nothing was cached.
    return handler ? handler(*this) : false;
}

void KRCalEventEK::awakeFromInsert()
{
    KRCalEvent::awakeFromInsert();
    // An event the app makes owns its related rows.
    setPrimitiveValue(true, QStringLiteral("relatedPropertiesAreCached"));
}

void KRCalEventEK::willTurnIntoFault()
{
    // The system's event object and the cached descriptions belong to the loaded state; dropping
    // them makes the next use start from fresh data.
    m_ekEvent.reset();
    m_cachedDescriptions.clear();
    KRCalEvent::willTurnIntoFault();
}

// ---- Model ----

void KRCalEvent::defineEntities(ModelBuilder& b)
{
    auto& e = b.entity(QStringLiteral("KRCalEvent")).factory<KRCalEvent>();
    // Adds the fields that events share with other dated items; what follows is particular to
    // events.
    defineDatedItemFields(e, QStringLiteral("event"), QStringLiteral("events"));
    // Bounds the date window's start side (see KRCalCalendarStore::eventFetchRequestWithStartDate).
    e.spanIndex(QStringLiteral("startDateInternal"), QStringLiteral("endDateInternal"));
    // The occurrence's stored copy is indexed, while the three local dates are transient and take
    // no column. Queries therefore have to use the internal names, with all-day dates in their GMT
    // form.
    e.attribute(kOccurrenceInternal, AttributeType::Date, {.indexed = true})
        .attribute(kStartDate, AttributeType::Date, {.transient = true})
        .attribute(kEndDate, AttributeType::Date, {.transient = true})
        .attribute(kOccurrenceDate, AttributeType::Date, {.transient = true})
        // Zone identifiers.
        .attribute(QStringLiteral("startDateTimeZone"), AttributeType::String)
        .attribute(QStringLiteral("endDateTimeZone"), AttributeType::String)
        .attribute(QStringLiteral("occurrenceCacheStartDate"), AttributeType::Date)
        .attribute(QStringLiteral("occurrenceCacheEndDate"), AttributeType::Date)
        .attribute(QStringLiteral("meetingUID"), AttributeType::String)
        .attribute(QStringLiteral("meetingSequence"), AttributeType::Integer64, {.defaultValue = 0})
        // A digest of the feed text an event of a subscribed calendar was read from: a refresh
        // leaves the event alone while its text is the same.
        .attribute(QStringLiteral("feedDigest"), AttributeType::String)
        .attribute(QStringLiteral("busyStatusInteger"), AttributeType::Integer64, {.defaultValue = 0})
        .attribute(QStringLiteral("eventStatusInteger"), AttributeType::Integer64, {.defaultValue = 0})
        .attribute(QStringLiteral("shouldSendEventNotificationsInteger"), AttributeType::Boolean, {.defaultValue = false})
        .attribute(QStringLiteral("hideETA"), AttributeType::Boolean, {.defaultValue = false})
        .attribute(krmodel::derivedColumnName(krmodel::Derived::AttendeeCount), AttributeType::Integer64)
        // Alarms may be shared by the events of a series: the link goes; the event's hooks delete
        // alarms no live event uses.
        .toMany(kAlarms, QStringLiteral("KRCalAlarm"), QStringLiteral("events"), DeleteRule::Nullify)
        .toMany(kAttendees, QStringLiteral("KRCalAttendee"), QStringLiteral("event"), DeleteRule::Cascade)
        .toOne(QStringLiteral("organizer"), QStringLiteral("KRCalOrganizer"), QStringLiteral("organizerEvent"), DeleteRule::Cascade)
        // The root of a series; the other side lists every event rooted here.
        .toOne(QStringLiteral("rootItem"), QStringLiteral("KRCalEvent"), QStringLiteral("rootedItems"), DeleteRule::Nullify)
        .toMany(QStringLiteral("rootedItems"), QStringLiteral("KRCalEvent"), QStringLiteral("rootItem"), DeleteRule::Nullify)
        // Exceptions and cached occurrences belong to their series.
        .toMany(QStringLiteral("exceptions"), QStringLiteral("KRCalEventException"), QStringLiteral("exceptionRoot"), DeleteRule::Cascade)
        .toMany(QStringLiteral("occurrences"), QStringLiteral("KRCalEventOccurrence"), QStringLiteral("occurrenceRoot"), DeleteRule::Cascade)
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRCalEventSyncInfo"), QStringLiteral("sourceObject"), DeleteRule::Cascade);

    // The delete rules differ by side: deleting a root takes its occurrences along, while deleting
    // one occurrence merely unlinks it and leaves the series. Exceptions follow the same pattern.
    b.entity(QStringLiteral("KRCalEventOccurrence"), QStringLiteral("KRCalEvent"))
        .factory<KRCalEventOccurrence>()
        .toOne(QStringLiteral("occurrenceRoot"), QStringLiteral("KRCalEvent"), QStringLiteral("occurrences"), DeleteRule::Nullify);
    // Few beside the cached occurrences in their table: window fetches read them by entity.
    b.entity(QStringLiteral("KRCalEventException"), QStringLiteral("KRCalEvent"))
        .factory<KRCalEventException>()
        .userInfo({{objectstore::entityhints::kFewRowsInSharedTable, true}})
        .attribute(QStringLiteral("isDeletedException"), AttributeType::Boolean, {.defaultValue = false})
        .attribute(QStringLiteral("originalOccurrenceDate"), AttributeType::Date)
        // Indexed: the window fetches of exceptions would otherwise scan every event ending later.
        .attribute(QStringLiteral("originalOccurrenceDateInternal"), AttributeType::Date, {.indexed = true})
        .toOne(QStringLiteral("exceptionRoot"), QStringLiteral("KRCalEvent"), QStringLiteral("exceptions"), DeleteRule::Nullify);
    b.entity(QStringLiteral("KRCalEventTemplate"), QStringLiteral("KRCalEvent"))
        .factory<KRCalEventTemplate>()
        .attribute(QStringLiteral("templateTitle"), AttributeType::String)
        .attribute(QStringLiteral("showInMenu"), AttributeType::Boolean, {.defaultValue = false});
    // The default is false, and awakeFromInsert sets it to true for an event made in the program.
    b.entity(QStringLiteral("KRCalEventEK"), QStringLiteral("KRCalEvent"))
        .factory<KRCalEventEK>()
        .attribute(QStringLiteral("relatedPropertiesAreCached"), AttributeType::Boolean, {.defaultValue = false});
}

const QString kStartTimeKey KR_CONSTANT_LEVEL(0) = QStringLiteral("kStartTimeKey");
const QString kEndTimeKey KR_CONSTANT_LEVEL(0) = QStringLiteral("kEndTimeKey");
const QString kContinuesBeforeKey KR_CONSTANT_LEVEL(0) = QStringLiteral("kContinuesBeforeKey");
const QString kContinuesAfterKey KR_CONSTANT_LEVEL(0) = QStringLiteral("kContinuesAfterKey");
// The option's text differs from the constant's name. Code must use the constant, since
// setRecurrenceRule clears the value held under this very text.
const QString KRCalEvent::kUnheldRecurrenceRulesOption KR_CONSTANT_LEVEL(0) = QStringLiteral("importedRecurrenceRules");
