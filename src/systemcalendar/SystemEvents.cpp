/*
 * Keeps event rows of the store and the events of the system calendar in step, in both directions.
 * On the way in, the row holds a copy of the system event and takes over its plain values;
 * attendees, alarms, rule and notes are at first only noted as present or absent, and become rows
 * when they are cached. Caching also records a text description of what it loaded, and the write
 * back compares against it to find what was edited. On the way out, a refreshed copy of the held
 * event is filled from the row and saved, and the row takes back the identifier and change stamp.
 * The held event is the shared state: the copy, the change test and the lookups start from it.
 */
#include "systemcalendar/SystemEvents.h"
#include "platform/StaticInit.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRDerivedColumns.h"
#include "model/KRLocation.h"
#include "platform/icu/IcuSupport.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "systemcalendar/EventKitController.h"
#include "systemcalendar/SystemCalendarItems.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

using namespace objectstore;
using platform::TimeValue;

namespace systemcalendar {

namespace {

// A derived column holds what the data server reports (a flag where it gives no list), in the
// column's own form.
void storeReported(KRCalEventEK& object, krmodel::Derived id, qint64 members)
{
    object.setValue(krmodel::derivedValue(id, members), krmodel::derivedColumnName(id));
}

#define EK_LOG(message) KR_LOG_AREA(KRLoggingEK, KRLogLevel::Info, message)

// Name of the flag's own property. When it shows up among a row's changed values, the caching
// happened in the same unsaved change set, which propertyChangedSinceBeingCached has to treat
// differently.
const QString kRelatedCachedKey = QStringLiteral("relatedPropertiesAreCached");
// Stored times of around 1e9 s carry about this much rounding.
constexpr double kTimeResolution = 1e-6;

// Null when the row has no store or its store is of another class, so callers must test the
// result.
KRCalCalendarStore* storeOf(const KRCalEventEK& object)
{
    return dynamic_cast<KRCalCalendarStore*>(object.store());
}

EventStore& systemStore() { return EventKitController::defaultController().eventKitStore(); }

// Empty when the row has no calendar or one that isn't a system calendar. Callers read empty as
// "no calendar": the occurrence lookup gives up on it, and the write back falls back to the
// event's own calendar.
QString calendarIdentifierOf(const KRCalEventEK& object)
{
    auto calendar = std::dynamic_pointer_cast<KRCalCalendarEK>(object.calendar());
    return calendar ? calendar->externalIdentifier() : QString();
}

// Compares dates on the local calendar, not the distance in time: 23:59:59 and the midnight one
// second later are different days, while 00:00 and 23:59 of one date are the same.
bool sameDay(TimeValue a, TimeValue b)
{
    return platform::toQDateTime(a).toLocalTime().date() == platform::toQDateTime(b).toLocalTime().date();
}

KRSystemParticipant modelParticipant(const EKParticipant& p) { return KRSystemParticipant{p.type, p.url, p.name}; }

bool hasChangeOf(const KRCalEventEK& object, const QString& key) { return object.changedValues().contains(key); }

// "When changed": the property changed since caching, or the event was never written.
bool whenChanged(KRCalEventEK& object, const QString& property)
{
    // A row without an identifier counts as never written, so its related values go out whatever
    // the change tracking says. For a row with one, related data that was never cached gives
    // false, which keeps the system's own values.
    return object.externalIdentifier().isEmpty() || propertyChangedSinceBeingCached(object, property);
}

} // namespace

QString safeIdentifierForEvent(const EKEvent& event, const EventStore& store)
{
    if (event.externalIdentifier == event.eventIdentifier)
        return event.externalIdentifier; // the same whichever the calendar's kind picks
    // Only the source type is wanted from the calendar. If the store doesn't find the calendar,
    // type 0 stands in for it, so an identifier is still picked.
    const auto calendar = store.calendarWithIdentifier(event.calendarIdentifier);
    return safeExternalCalendarIdentifier(calendar ? calendar->sourceType : 0, event.externalIdentifier, event.eventIdentifier);
}

// Finds one occurrence of a series by searching the series' calendar around the given time and
// taking the matching event whose original date lies nearest. Gives none when the query fails or
// no event in the window carries the identifier.
std::optional<EKEvent> occurrenceOfSeries(const EKEvent& item, const QString& safeIdentifier, TimeValue occurrence, const EventStore& store)
{
    const TimeValue from = occurrence - kOccurrenceLookupSlack;
    // The window spans the event's own length plus the slack at both ends. For a one-hour event at
    // time T it runs from T minus the slack to T + 3600 s plus the slack.
    const TimeValue to = occurrence + (item.endDate - item.startDate) + kOccurrenceLookupSlack;
    const auto events = store.eventsMatching(from, to, QStringList{item.calendarIdentifier});
    if (!events)
        return std::nullopt;
    // An occurrence that was moved keeps the date it had in the series as its occurrence date, so
    // that date is compared and not the new start. Events without one are judged by their start.
    const auto originalDate = [](const EKEvent& e) { return platform::isNoDate(e.occurrenceDate) ? e.startDate : e.occurrenceDate; };
    const EKEvent* nearest = nullptr;
    for (const EKEvent& ev : *events) {
        if (safeIdentifierForEvent(ev, store) != safeIdentifier)
            continue;
        // The strict comparison keeps the first of two equally near events. The pointer refers
        // into the query result, which is why the event is copied on return.
        if (!nearest || std::abs(originalDate(ev) - occurrence) < std::abs(originalDate(*nearest) - occurrence))
            nearest = &ev;
    }
    return nearest ? std::optional<EKEvent>(*nearest) : std::nullopt;
}

// ---- copy ----

void copyDataFromEkEvent(KRCalEventEK& object, const EKEvent& event)
{
    // The held event must be in place before the update below, which reads its values from there
    // and does nothing without it. The held copy is the row's own, so the caller's event may go
    // away afterwards.
    object.setExternalIdentifier(safeIdentifierForEvent(event, systemStore()));
    object.setHeldEKEvent(std::make_shared<EKEvent>(event));
    updateCoreDataPropertiesFromEK(object);
}

void updateCoreDataPropertiesFromEK(KRCalEventEK& object)
{
    // Overwrites the row without asking whether anything differs; updateDataIfNecessaryFromEkEvent
    // is the way in that tests first. The local pointer keeps the event alive through the whole
    // copy.
    const auto ev = object.heldEKEvent();
    if (!ev)
        return;
    KRModelStore* store = object.store();
    // Phase 1: zones, title and the one location.
    object.setStartDateTimeZone(ev->timeZone);
    object.setEndDateTimeZone(ev->timeZone);
    object.setTitle(ev->title);
    // The system has a single location text, so the row's old locations are deleted and at most
    // one new row takes their place. Without this, the rows replaced by setLocations below would
    // stay in the store.
    for (auto& location : object.locations())
        if (store)
            store->deleteObject(location);
    std::vector<std::shared_ptr<KRLocation>> locations;
    if (auto location = KRLocation::locationForEKLocation(ev->location, store))
        locations.push_back(location);
    object.setLocations(locations);

    // Phase 2: times and the simple values. The all-day flag first: the dates are kept by it.
    object.setIsAllDay(ev->isAllDay);
    // Despite its name, this column holds the system's last modified date. It is the stamp the
    // change test compares first, and the write back renews it after a save.
    object.setDate(ev->lastModifiedDate, QStringLiteral("createdDate"));
    object.setStartTime(ev->startDate);
    // An all-day end is kept one second earlier, so 86400 becomes 86399; a missing end stays
    // missing. The change test takes off the same second, and the two places must stay in step.
    object.setEndTime(ev->isAllDay && !platform::isNoDate(ev->endDate) ? ev->endDate - 1.0 : ev->endDate);
    object.setReadOnly(false);
    object.setRootItem(object.self<KRCalEvent>());
    object.setEventStatus(KRCalEventBusinessLogic::KRCalEventStatusForEKStatus(ev->status));
    if (!ev->url.isEmpty())
        object.setUrl(ev->url);
    else if (!object.url().isEmpty())
        object.setUrl(QString());

    // Phase 3: the values the system can't hold.
    bool iconTouched = false;
    // The icon in the extra data decides: a value there replaces the row's icon, and none there
    // clears it. The touched flag puts off the icon string until the calendar is known, at the
    // end.
    const QString icon = object.businessLogic().extraDictionaryValueForKey(kExtraIconKey).toString();
    if (!icon.isEmpty()) {
        object.setIcon(icon);
        iconTouched = true;
    } else if (!object.icon().isEmpty()) {
        object.setIcon(QString());
        iconTouched = true;
    }
    const QVariant color = object.businessLogic().extraDictionaryValueForKey(kExtraColorKey);
    if (color.isValid())
        object.setItemColor(color.value<QColor>());

    // Phase 4: related values as flags until they are cached.
    flushRelatedDataCache(object);
    // These must follow the flush, which deletes the rows of the previous caching. Only presence
    // is known here, so an event with five attendees is reported as 1 until cacheRelatedData
    // stores the real count.
    storeReported(object, krmodel::Derived::AttendeeCount, ev->hasAttendees());
    storeReported(object, krmodel::Derived::AlarmCount, ev->hasAlarms());
    storeReported(object, krmodel::Derived::HasNotes, ev->hasNotes());
    // A detached occurrence counts as repeating even without rules of its own. The flag matters
    // later: it makes ekEvent search for the occurrence by its times instead of by identifier
    // alone.
    const bool repeats = ev->hasRecurrenceRules() || ev->isDetached;
    storeReported(object, krmodel::Derived::HasRecurrence, repeats);
    // The meeting sequence doubles as the detached mark: 1 for an occurrence split off from its
    // series, 0 for a regular one. The change test checks it against the event's detached flag.
    if (repeats)
        object.setMeetingSequence(ev->isDetached ? 1 : 0);
    object.setBusyStatus(ev->availability == EKEventAvailabilityNotSupported ? 0 : ev->availability);

    // Phase 5: the calendar row of this store.
    std::shared_ptr<KRCalCalendarEK> calendar;
    // The calendar row has to come from the same store as the event row, so the dictionary is
    // asked for with that store. A row in another kind of store ends up without a calendar.
    if (auto* calStore = storeOf(object))
        calendar = EventKitController::defaultController().calendarDictionaryUsingStore(calStore).value(ev->calendarIdentifier);
    // A missing calendar doesn't stop the copy; the row is left with none. The second log line
    // tells a calendar the user filtered out from one that really can't be found.
    if (!calendar) {
        EK_LOG(QStringLiteral("_updateCoreDataPropertiesFromEK: nil calendar!"));
        if (EventKitController::defaultController().ignoredCalendarIdentifiers().contains(ev->calendarIdentifier))
            EK_LOG(QStringLiteral("_updateCoreDataPropertiesFromEK: The EK Calendar is nil because it's currently being filtered out"));
    }
    object.setCalendar(calendar);
    // Runs last because the icon string can depend on the calendar's icon as well as the event's
    // own, and the calendar is set only just above.
    if (iconTouched || (calendar && !calendar->icon().isEmpty()))
        object.updateIconString();
}

// Tests twice before copying. The first test uses the held event and is enough to leave when
// nothing differs; only then is the event refreshed and tested again, since the difference may
// come from a stale copy. A null event means the one already held is tested.
bool updateDataIfNecessaryFromEkEvent(KRCalEventEK& object, const EKEvent* event)
{
    if (event)
        object.setHeldEKEvent(std::make_shared<EKEvent>(*event));
    if (!coreDataPropertiesNeedUpdating(object))
        return false;
    auto held = object.heldEKEvent();
    // The refresh works on a copy, so when it fails the held event is unchanged and the row is not
    // updated. The held pointer can't be null here: the test above answers false without one.
    EKEvent fresh = *held;
    if (!systemStore().refreshEvent(fresh))
        return false;
    object.setHeldEKEvent(std::make_shared<EKEvent>(fresh));
    if (!coreDataPropertiesNeedUpdating(object))
        return false;
    updateCoreDataPropertiesFromEK(object);
    return true;
}

// Goes through the values in turn and stops at the first difference, logging its kind. Without a
// held event there is nothing to compare, and the answer is false.
bool coreDataPropertiesNeedUpdating(KRCalEventEK& object)
{
    const auto ev = object.heldEKEvent();
    if (!ev)
        return false;
    auto dirty = [](const char* reason) {
        EK_LOG(QStringLiteral("KRCalEventEK: Dirty (%1)").arg(QLatin1String(reason)));
        return true;
    };
    // Stamp first: a different stamp is a different event.
    const TimeValue stamp = object.dateForKey(QStringLiteral("createdDate"));
    // The stamps are compared only when both exist; otherwise the values below decide. The small
    // allowance catches rounding: with a tolerance of 1 s, a true difference of 1 s that comes out
    // as 0.9999995 still counts as changed.
    if (!platform::isNoDate(ev->lastModifiedDate) && !platform::isNoDate(stamp) &&
        std::abs(ev->lastModifiedDate - stamp) >= kChangeStampTolerance - kTimeResolution)
        return dirty("stamp");

    const TimeValue end = ev->isAllDay && !platform::isNoDate(ev->endDate) ? ev->endDate - 1.0 : ev->endDate;
    // Ends must be equal to the bit, except for all-day events, where the same local day is
    // enough.
    const bool endsMatch = object.endTime() == end || (ev->isAllDay && sameDay(object.endTime(), end));
    const bool titlesMatch = object.title() == ev->title || (object.title().isEmpty() && ev->title.isEmpty());
    // An availability the system doesn't support is left out of the comparison, because the copy
    // stores 0 for it and the two would differ after each update.
    if (object.startTime() != ev->startDate || object.isAllDay() != ev->isAllDay || !endsMatch || !titlesMatch ||
        (ev->availability != EKEventAvailabilityNotSupported && ev->availability != object.busyStatus()))
        return dirty("core property");
    if (!(ev->url.isEmpty() && object.url().isEmpty()) && ev->url != object.url())
        return dirty("URL");
    // The location is compared as the composed text, coordinates included, so this relies on
    // locationWithProperties giving the same text that was written.
    if (!(ev->location.isEmpty() && object.locations().empty()) && ev->location != locationWithProperties(object))
        return dirty("location");

    // Related values are compared in two steps. Until they are cached only presence is checked, as
    // the row has just a flag; once cached, the contents are compared too.
    const bool cached = object.relatedPropertiesAreCached();
    const bool hasAlarms = object.integerForKey(QStringLiteral("alarmCountInternal")) > 0;
    if (hasAlarms != ev->hasAlarms() || (cached && hasAlarms && !krAlarmsAreSameAsEkAlarms(object, ev->alarms)))
        return dirty("alarm");
    const bool hasNotes = object.integerForKey(QStringLiteral("notesInfoCountInternal")) > 0;
    if (hasNotes != ev->hasNotes() || (cached && hasNotes && object.notes() != ev->notes))
        return dirty("note");
    // A detached occurrence needs no rule comparison, as it may come without the rules of its
    // series. The meeting sequence test further down covers it.
    if (!ev->isDetached) {
        const bool recurring = object.boolForKey(QStringLiteral("hasRecurrenceInternal"));
        if (recurring != (ev->hasRecurrenceRules() || ev->isDetached))
            return dirty("recurrence");
        if (cached && recurring) {
            auto rule = object.recurrenceRule();
            // Only the first rule takes part, matching the caching, which keeps just that one. A
            // row without a rule equals only an event without rules.
            const EKRecurrenceRule* first = ev->recurrenceRules.isEmpty() ? nullptr : &ev->recurrenceRules.first();
            if (rule ? !rule->isEqualToEkRecurrenceRule(first) : first != nullptr)
                return dirty("recurrence");
        }
    }
    if ((object.meetingSequence() != 0) != ev->isDetached)
        return dirty("recurrence");
    const bool hasAttendees = object.integerForKey(QStringLiteral("attendeeCountInternal")) > 0;
    if (hasAttendees != ev->hasAttendees() || (cached && hasAttendees && !krAttendeesAreSameAsEkAttendees(object, ev->attendees)))
        return dirty("attendee");
    if (calendarIdentifierOf(object) != ev->calendarIdentifier)
        return dirty("calendar");
    return false;
}

// ---- related rows ----

void flushRelatedDataCache(KRCalEventEK& object)
{
    // Does nothing unless the related data was cached, so it can be called before any copy.
    // Afterwards the rows and descriptions are gone, and propertyChangedSinceBeingCached answers
    // false until the next caching.
    if (!object.relatedPropertiesAreCached() || object.isDeleted())
        return;
    object.setRelatedPropertiesAreCached(false);
    if (KRModelStore* store = object.store()) {
        for (auto& a : object.attendees())
            store->deleteObject(a);
        if (auto o = object.organizer())
            store->deleteObject(o);
        if (auto r = object.recurrenceRule())
            store->deleteObject(r);
        for (auto& a : object.alarms())
            store->deleteObject(a);
    }
    object.cachedDescriptionsOfRelatedProperties().clear();
}

// Turns the reported flags into real rows read from the system event. True means that rows were
// loaded; false covers both a row that is not to be cached and one with nothing to load.
bool cacheRelatedData(KRCalEventEK& object)
{
    KRCalCalendarStore* store = storeOf(object);
    // An unsaved event the app made keeps its own rows.
    if (!store || (store->isDefaultStore() && object.isInserted()))
        return false;
    // The system event is looked up only if a flag says there is something to fetch, which spares
    // plain events the query.
    const bool hasRelated = object.boolForKey(QStringLiteral("hasRecurrenceInternal")) ||
                            object.integerForKey(QStringLiteral("alarmCountInternal")) > 0 ||
                            object.integerForKey(QStringLiteral("attendeeCountInternal")) > 0 ||
                            object.integerForKey(QStringLiteral("notesInfoCountInternal")) > 0;
    const auto ev = hasRelated ? ekEvent(object) : nullptr;
    if (!ev) {
        // The row counts as cached even when nothing was loaded. Otherwise a note or alarm added
        // to a plain event later would not be seen as a change and would not be written.
        object.setRelatedPropertiesAreCached(true);
        return false;
    }
    auto& descriptions = object.cachedDescriptionsOfRelatedProperties();
    descriptions.clear();
    // Organizer and attendees.
    if (auto old = object.organizer())
        store->deleteObject(old);
    // The organizer comes before the attendees, because building the attendee rows takes it as an
    // argument.
    auto organizer = krOrganizerForEKOrganizer(object, ev->organizer);
    object.setOrganizer(organizer);
    if (organizer)
        descriptions.insert(kRelatedOrganizer, cacheDescriptionForProperty(object, kRelatedOrganizer));
    if (object.integerForKey(QStringLiteral("attendeeCountInternal")) > 0) {
        for (auto& a : object.attendees())
            store->deleteObject(a);
        std::vector<std::shared_ptr<KRCalAttendee>> rows;
        if (KRAddressBook::currentAddressBook()) {
            std::vector<KRSystemParticipant> participants;
            for (const auto& p : ev->attendees)
                participants.push_back(modelParticipant(p));
            rows = KRCalAttendee::attendeesForEKAttendees(participants, organizer.get(), store);
        }
        object.setAttendees(rows);
        // The real number of rows replaces the flag stored by the copy.
        object.setValue(qint64(rows.size()), QStringLiteral("attendeeCountInternal"));
        // A description is built from the row's current values, so it has to be recorded after
        // they are set. It is the baseline for finding later edits.
        descriptions.insert(kRelatedAttendees, cacheDescriptionForProperty(object, kRelatedAttendees));
    }
    // Rule.
    if (auto old = object.recurrenceRule())
        store->deleteObject(old);
    if (object.boolForKey(QStringLiteral("hasRecurrenceInternal"))) {
        if (ev->recurrenceRules.size() > 1)
            EK_LOG(QStringLiteral("KRCalEventEK: Caching an EK Event that has multiple recurrences rules.  We currently only support 1 rule."));
        std::shared_ptr<KRCalRecurrenceRule> rule;
        if (!ev->recurrenceRules.isEmpty())
            rule = KRCalRecurrenceRule::recurrenceRuleFromEKRecurrenceRule(&ev->recurrenceRules.first(), store);
        object.setRecurrenceRule(rule, false);
        // Stored again after the rule is set: a detached occurrence may have no rule, and must
        // still count as recurring.
        if (ev->isDetached)
            storeReported(object, krmodel::Derived::HasRecurrence, 1);
        // Filling the rule from the system is not an edit. If the mark stayed on, the next write
        // back would take the recurrence end as changed.
        if (rule)
            rule->setRecurrenceEndChanged(false);
        descriptions.insert(kRelatedRule, cacheDescriptionForProperty(object, kRelatedRule));
    }
    // Alarms and notes.
    for (auto& a : object.alarms())
        store->deleteObject(a);
    if (object.integerForKey(QStringLiteral("alarmCountInternal")) > 0) {
        const std::vector<std::shared_ptr<KRCalAlarm>> alarms = KRCalAlarm::alarmsFromEKAlarms(ev->alarms, store);
        object.setAlarms(alarms);
        object.setValue(qint64(alarms.size()), QStringLiteral("alarmCountInternal"));
        descriptions.insert(kRelatedAlarms, cacheDescriptionForProperty(object, kRelatedAlarms));
    }
    if (object.integerForKey(QStringLiteral("notesInfoCountInternal")) > 0) {
        object.setNotes(ev->notes);
        descriptions.insert(kRelatedNotes, cacheDescriptionForProperty(object, kRelatedNotes));
    }
    // Set last, when rows and descriptions are complete, since the change test and the write back
    // rely on both once it is on.
    object.setRelatedPropertiesAreCached(true);
    return true;
}

// Boils a related value down to a text, so that two states can be compared after the rows
// themselves have been replaced. An unknown property gives an empty text.
QString cacheDescriptionForProperty(KRCalEventEK& object, const QString& property)
{
    if (property == kRelatedOrganizer) {
        auto o = object.organizer();
        return o ? QStringLiteral("%1 | %2").arg(o->commonName(), o->email()) : QString();
    }
    if (property == kRelatedRule) {
        auto rule = object.recurrenceRule();
        return rule ? rule->humanReadableDescription() : QString();
    }
    if (property == kRelatedAttendees) {
        auto attendees = object.attendees();
        // Sorted by name, then email, so the order of the rows doesn't look like a change. Only
        // the local copy is sorted. Two attendees give "|2|" followed by each "name | email, ".
        std::sort(attendees.begin(), attendees.end(), [](const auto& a, const auto& b) {
            return a->commonName() != b->commonName() ? a->commonName() < b->commonName() : a->email() < b->email();
        });
        QString text = QStringLiteral("|%1|").arg(attendees.size());
        for (const auto& a : attendees)
            text += QStringLiteral("%1 | %2, ").arg(a->commonName(), a->email());
        return text;
    }
    if (property == kRelatedAlarms) {
        auto alarms = object.alarms();
        // Sorted for the same reason as the attendees. A single alarm with a relative trigger of
        // 900 gives "|1|relative 900"; absolute times are written without decimals.
        std::sort(alarms.begin(), alarms.end(), [](const auto& a, const auto& b) {
            return a->relativeTrigger() != b->relativeTrigger() ? a->relativeTrigger() < b->relativeTrigger()
                                                                : a->absoluteTriggerTime() < b->absoluteTriggerTime();
        });
        QString text = QStringLiteral("|%1|").arg(alarms.size());
        for (const auto& a : alarms)
            text += a->usesRelativeTrigger() ? QStringLiteral("relative %1").arg(a->relativeTrigger())
                                             : QStringLiteral("absolute %1").arg(a->absoluteTriggerTime(), 0, 'f', 0);
        return text;
    }
    if (property == kRelatedNotes)
        return object.notes();
    return QString();
}

// Tells real edits from the noise of caching. Uncached data answers false; data cached in the
// current change set is judged by its descriptions; data cached earlier is judged by the store's
// own list of changes.
bool propertyChangedSinceBeingCached(KRCalEventEK& object, const QString& property)
{
    if (!object.relatedPropertiesAreCached())
        return false;
    if (hasChangeOf(object, kRelatedCachedKey)) {
        // Cached in this same change set: every related key counts as changed by the store.
        const auto& descriptions = object.cachedDescriptionsOfRelatedProperties();
        // Notes cached as "a", changed to "b" and back to "a" count as unchanged, since only the
        // texts are compared. A property with no recorded description whose text is still empty,
        // such as absent notes, is unchanged too.
        const QString recorded = descriptions.value(property);
        const QString fresh = cacheDescriptionForProperty(object, property);
        if (!descriptions.contains(property) && fresh.isEmpty())
            return false;
        return recorded != fresh;
    }
    return hasChangeOf(object, property);
}

// ---- the system event ----

std::shared_ptr<EKEvent> ekEvent(KRCalEventEK& object)
{
    // The held event is returned without asking the store. Anything found below is held as well,
    // so the search runs once per row until another event is set.
    if (auto held = object.heldEKEvent())
        return held;
    const QString identifier = object.externalIdentifier();
    if (identifier.isEmpty())
        return nullptr;
    EventStore& store = systemStore();
    // For a single event the identifier is enough. The occurrences of a series share theirs, so
    // they have to be told apart by time.
    if (!object.boolForKey(QStringLiteral("hasRecurrenceInternal"))) {
        auto found = store.calendarItemWithIdentifier(identifier);
        if (!found)
            return nullptr;
        object.setHeldEKEvent(std::make_shared<EKEvent>(*found));
        return object.heldEKEvent();
    }
    // An occurrence: the window of its saved times, in its calendar.
    TimeValue start = object.startTime(), end = object.endTime();
    // The system still has the event at its last saved times, so a row with unsaved changes is
    // searched there: one saved at 10:00 and moved to 14:00 is looked for at 10:00. All-day events
    // use the row's current times.
    if (object.hasChanges()) {
        const QVariantMap committed = object.committedValuesForKeys({QStringLiteral("startDateInternal"), QStringLiteral("endDateInternal")});
        const QVariant s = committed.value(QStringLiteral("startDateInternal")), e = committed.value(QStringLiteral("endDateInternal"));
        // The type is checked as well because canConvert alone would also accept a number held as
        // text.
        if (s.canConvert<double>() && s.typeId() == QMetaType::Double)
            start = object.isAllDay() ? start : s.toDouble();
        if (e.canConvert<double>() && e.typeId() == QMetaType::Double)
            end = object.isAllDay() ? end : e.toDouble();
    }
    // An event without length would give an empty window, so it is widened by a second on both
    // sides: 1000 to 1000 becomes 999 to 1001.
    if (start == end) {
        start -= 1;
        end += 1;
    }
    const QString calendar = calendarIdentifierOf(object);
    if (calendar.isEmpty()) {
        EK_LOG(QStringLiteral("Tried to get ekEvent %1 but the calendar was nil").arg(identifier));
        return nullptr;
    }
    const auto events = store.eventsMatching(start, end, QStringList{calendar});
    if (events) {
        for (const EKEvent& ev : *events) {
            // The first event in the window with the right identifier is taken, as the window is
            // just the occurrence's own time span.
            if (safeIdentifierForEvent(ev, store) == identifier) {
                object.setHeldEKEvent(std::make_shared<EKEvent>(ev));
                return object.heldEKEvent();
            }
        }
    }
    EK_LOG(QStringLiteral("Tried to get an instance of a recurring ekEvent, but I couldn't find this instance: %1").arg(identifier));
    return nullptr;
}

// ---- writing back ----

bool saveChangesToEKStore(KRCalEventEK& object, EventStore& store, int span, bool commit, QString* errorOut)
{
    // Phase 1: the system event, or a new one.
    std::shared_ptr<EKEvent> held = ekEvent(object);
    // All changes go into this copy, not into the held event, so a failed save leaves the held
    // event as it was. For a row without a system event it starts out blank.
    EKEvent ev;
    bool isNew = false;
    if (held) {
        ev = *held;
        store.refreshEvent(ev);
        if (!object.relatedPropertiesAreCached() && (hasChangeOf(object, kRelatedRule) || hasChangeOf(object, kRelatedAlarms)))
            KR_LOG_WARN(QStringLiteral("KRCalEventEK about to save.  Either recurrenceRule or alarms were changed BUT we didn't first cache "
                                       "related data.  This isn't expected."));
    } else {
        EK_LOG(QStringLiteral("saveChangesToEKStore couldn't find an existing ekEvent for '%1' <ID: %2>.  Creating new EK Event")
                   .arg(object.title(), object.externalIdentifier()));
        isNew = true;
    }
    const QString rowCalendar = calendarIdentifierOf(object);
    // Phase 2: calendar. An existing event with attendees stays in its calendar.
    if (isNew || ev.calendarIdentifier.isEmpty() || !ev.hasAttendees())
        ev.calendarIdentifier = rowCalendar.isEmpty() ? ev.calendarIdentifier : rowCalendar;
    // Reached when neither the row nor the event names a calendar. It stops here, before anything
    // is written, and the reason goes to both the log and the caller.
    if (ev.calendarIdentifier.isEmpty()) {
        if (errorOut)
            *errorOut = QStringLiteral("the event \"%1\" has no system calendar").arg(object.title());
        KR_LOG_ERROR(QStringLiteral("(KRCalEventEK): %1 save failed: no system calendar").arg(object.title()));
        return false;
    }
    ev.timeZone = object.startDateTimeZone();
    // A new event takes the ID of the program's default time zone instead of the row's zone.
    if (isNew) {
        icu::UnicodeString display;
        defaultTimeZone().getID(display);
        ev.timeZone = platform::icu_support::fromUnicode(display);
    }
    // Phase 3: the values.
    if (object.title().isEmpty())
        object.setPrimitiveValue(QCoreApplication::translate("CorvaneCommon", "New Event"), QStringLiteral("title"));
    ev.title = object.title();
    const QString location = locationWithProperties(object);
    // Left alone when both sides have no location, and set only when the composed text differs.
    if ((!ev.location.isEmpty() || !object.locations().empty()) && location != ev.location)
        ev.location = location;
    ev.isAllDay = object.isAllDay();
    ev.startDate = object.startTime();
    ev.endDate = object.endTime();
    // Has to be read before the rules are replaced: the choice of span below needs to know whether
    // the event was a series until now.
    const bool hadRules = ev.hasRecurrenceRules();
    bool rulesSet = false;
    auto rule = object.recurrenceRule();
    // A changed rule replaces all the system's rules, and a row whose rule was removed leaves the
    // list empty, which ends the recurrence.
    if (whenChanged(object, kRelatedRule)) {
        ev.recurrenceRules.clear();
        if (rule)
            if (auto ekRule = rule->ekRule())
                ev.recurrenceRules << *ekRule;
        rulesSet = true;
    } else if (rule && rule->recurrenceEndChanged()) {
        if (ev.recurrenceRules.isEmpty()) {
            EK_LOG(QStringLiteral("Unexpected Condition: The recurrence end has changed on the KRCalEventEK, but there are no recurrence rules on "
                                  "the corresponding EK Event"));
        } else {
            const auto end = rule->recurrenceEnd();
            // With only the end changed, the rest of the system's rule is kept and just its end
            // replaced. It stays empty when the row's rule gives no end, which clears the one in
            // the system.
            std::optional<EKRecurrenceEnd> systemEnd;
            if (auto ruleEnd = rule->ekRule(); ruleEnd)
                systemEnd = ruleEnd->recurrenceEnd;
            (void)end;
            ev.recurrenceRules.first().recurrenceEnd = systemEnd;
        }
    }
    // Alarms and notes are written only when changed. A row whose related data was never cached
    // has none loaded, and writing that would wipe what the system has.
    if (whenChanged(object, kRelatedAlarms))
        ev.alarms = ekAlarms(object);
    if (whenChanged(object, kRelatedNotes))
        ev.notes = object.notes();
    ev.availability = ekAvailability(object);
    ev.url = object.url();

    // Phase 4: the write. A single event is written as itself; a detached occurrence, read
    // without its series' rules, still belongs to its series.
    const bool repeats = ev.hasRecurrenceRules() || ev.isDetached;
    // The caller's span counts only where a series is involved. A plain event is saved as "this
    // event" even if the caller asked for a wider span, but a series whose rules were just removed
    // keeps the caller's span, as hadRules and rulesSet are both true.
    const int usedSpan = (!repeats && !(rulesSet && hadRules)) ? platform::eventstore::EKSpanThisEvent : span;
    QString error;
    // Identifier, held event, stamp and extra data are touched only after this succeeds, so a
    // failure leaves them as they were.
    if (!store.saveEvent(ev, usedSpan, commit, &error)) {
        KR_LOG_ERROR(QStringLiteral("(KRCalEventEK): %1 save failed: %2").arg(object.title(), error));
        if (errorOut)
            *errorOut = error;
        return false;
    }
    // Phase 5: what the saved event gives back.
    const bool recurring = object.boolForKey(QStringLiteral("hasRecurrenceInternal"));
    // Saving a single occurrence of a series splits it off. The row and the event copy are both
    // marked as detached here, so that the next change test finds them in agreement.
    if (usedSpan == platform::eventstore::EKSpanThisEvent && recurring && !ev.recurrenceId.isEmpty()) {
        object.setMeetingSequence(1);
        ev.isDetached = true;
    }
    object.setHeldEKEvent(std::make_shared<EKEvent>(ev));
    QString identifier = safeIdentifierForEvent(ev, store);
    // The system may not have an identifier ready right after saving, so the event is refreshed
    // and asked once more. If it is still empty it is stored that way, and whenChanged then treats
    // the row as never written.
    if (identifier.isEmpty()) {
        EK_LOG(QStringLiteral("saveChangesToEKStore: newEventID is nil.  Refreshing and trying again."));
        store.refreshEvent(ev);
        identifier = safeIdentifierForEvent(ev, store);
        EK_LOG(QStringLiteral("newEventID is now %1").arg(identifier));
    }
    object.setExternalIdentifier(identifier);
    // The row takes over the stamp of its own save; with the old one, the next change test would
    // take this write for a change made elsewhere.
    object.setDate(ev.lastModifiedDate, QStringLiteral("createdDate"));
    const bool inserted = object.isInserted();
    if (hasChangeOf(object, QStringLiteral("iconString")) || hasChangeOf(object, QStringLiteral("icon")) || (!inserted && !object.icon().isEmpty()))
        object.businessLogic().setExtraDictionaryValue(object.icon(), kExtraIconKey);
    const QColor stored = object.businessLogic().extraDictionaryValueForKey(kExtraColorKey).value<QColor>();
    const QColor color = object.itemColor();
    const bool bothEmpty = !stored.isValid() && !color.isValid();
    // For a newly inserted row this comes down to writing when the stored and current colours
    // differ; for an existing row, to writing unless both are missing. So a new row with red in
    // both places is skipped, while an existing one writes red again. A removed colour is written
    // as an empty value.
    if (!bothEmpty && (hasChangeOf(object, kExtraColorKey) || stored != color || (!inserted && color.isValid())) && !(stored == color && inserted))
        object.businessLogic().setExtraDictionaryValue(color.isValid() ? QVariant(color) : QVariant(), kExtraColorKey);
    return true;
}

// The row counts a relative trigger forward as time before the start, the system as a negative
// offset, so 900 becomes -900. krAlarmsAreSameAsEkAlarms relies on the same sign change.
std::vector<EKAlarm> ekAlarms(const KRCalEventEK& object)
{
    std::vector<EKAlarm> out;
    for (const auto& alarm : object.alarms()) {
        EKAlarm a;
        if (alarm->usesRelativeTrigger())
            a.relativeOffset = -double(alarm->relativeTrigger());
        else
            a.absoluteDate = alarm->absoluteTriggerTime();
        out.push_back(a);
    }
    return out;
}

int ekAvailability(const KRCalEventEK& object)
{
    const int status = object.busyStatus();
    // The values 0 to 3 are the same on both sides and pass through; others, such as -1 or 4,
    // become "not supported".
    return status >= 0 && status <= 3 ? status : EKEventAvailabilityNotSupported;
}

// Packs the first location into the single text the system offers: title, description and
// coordinates, each on its own line, with missing parts left out. The change test compares this
// text literally, so a new format would make events already stored look changed.
QString locationWithProperties(const KRCalEventEK& object)
{
    const auto locations = object.locations();
    if (locations.empty())
        return QString();
    const auto& row = locations.front();
    const QString title = row->title();
    const QString description = row->locationDescription();
    const KRCoordinate c = row->locationCoordinates();
    // The coordinates are narrowed to float and printed with six decimals, so the same place gives
    // the same text each time: 1.5 and 2.25 become "[1.500000,2.250000]".
    const float latitude = float(c.latitude), longitude = float(c.longitude);
    const QString pair = QStringLiteral("[%1,%2]").arg(double(latitude), 0, 'f', 6).arg(double(longitude), 0, 'f', 6);
    if (!description.isEmpty() && longitude != 0)
        return QStringLiteral("%1\n%2\n%3").arg(title, description, pair);
    if (!description.isEmpty())
        return QStringLiteral("%1\n%2").arg(title, description);
    if (longitude != 0)
        return QStringLiteral("%1\n%2").arg(title, pair);
    return title;
}

// Inserts a new organizer row and leaves it to the caller to attach it. Null without a
// participant, an address book or a store.
std::shared_ptr<KRCalOrganizer> krOrganizerForEKOrganizer(KRCalEventEK& object, const std::optional<EKParticipant>& participant)
{
    auto book = KRAddressBook::currentAddressBook();
    KRModelStore* store = object.store();
    if (!participant || !book || !store)
        return nullptr;
    auto organizer = store->insertNewObjectOfType<KRCalOrganizer>();
    if (!organizer)
        return nullptr;
    // A match in the address book is preferred, as it brings the person's own data. Otherwise
    // name, address and email come from the participant itself.
    if (auto person = book->personForParticipantAddress(participant->url)) {
        organizer->copyDataFromABPersonRecord(*person, QString());
    } else {
        organizer->setCommonName(participant->name);
        organizer->setAddress(participant->url);
        organizer->setEmail(participant->resourceSpecifier());
    }
    return organizer;
}

bool krAttendeesAreSameAsEkAttendees(const KRCalEventEK& object, const std::vector<EKParticipant>& participants)
{
    std::vector<EKParticipant> list = participants;
    // The system may list the organizer among the attendees, while the row keeps it apart, so one
    // matching entry is taken out before counting. An organizer and two guests make three entries
    // there but two attendee rows here.
    if (auto organizer = object.organizer()) {
        auto it = std::find_if(list.begin(), list.end(), [&](const EKParticipant& p) {
            return p.type == EKParticipantTypePerson && (p.name == organizer->commonName() || p.resourceSpecifier() == organizer->email());
        });
        if (it != list.end())
            list.erase(it);
    }
    const auto attendees = object.attendees();
    if (attendees.size() != list.size())
        return false;
    // The order doesn't matter: each row needs a person with the same email somewhere in the list.
    for (const auto& a : attendees) {
        const bool found = std::any_of(list.begin(), list.end(), [&](const EKParticipant& p) {
            return p.type == EKParticipantTypePerson && p.resourceSpecifier() == a->email();
        });
        if (!found)
            return false;
    }
    return true;
}

bool krAlarmsAreSameAsEkAlarms(const KRCalEventEK& object, const std::vector<EKAlarm>& alarms)
{
    const auto rows = object.alarms();
    if (rows.size() != alarms.size())
        return false;
    // Matched alarms are removed from this copy, so each can serve only one row. Rows of 900 and
    // 900 against offsets of -900 and -600 fail at the second row, although the counts agree.
    std::vector<EKAlarm> candidates = alarms;
    for (const auto& row : rows) {
        auto it = std::find_if(candidates.begin(), candidates.end(), [&](const EKAlarm& a) {
            const TimeValue rowDate = row->absoluteTriggerTime();
            // Two missing dates count as equal by an explicit test, so relative alarms don't
            // depend on how a missing date compares with itself.
            const bool datesMatch = (platform::isNoDate(rowDate) && platform::isNoDate(a.absoluteDate)) || rowDate == a.absoluteDate;
            return a.relativeOffset == -double(row->relativeTrigger()) && datesMatch;
        });
        if (it == candidates.end())
            return false;
        candidates.erase(it);
    }
    return true;
}

// Builds a temporary row for the event that an occurrence belongs to, found through the item
// identifier. Null when the occurrence, its identifier, the store or the main event is missing.
std::shared_ptr<KRCalEventEK> rootEKEventUsingTempStore(KRCalEventEK& object, KRModelStore* store)
{
    const auto held = ekEvent(object);
    if (!held || held->calendarItemIdentifier.isEmpty() || !store)
        return nullptr;
    auto master = systemStore().calendarItemWithIdentifier(held->calendarItemIdentifier);
    if (!master)
        return nullptr;
    auto root = store->insertTemporaryObjectOfType<KRCalEventEK>();
    if (root)
        copyDataFromEkEvent(*root, *master);
    return root;
}

} // namespace systemcalendar

namespace systemcalendar {
// The two extra keys are also names of row properties: the write back looks them up among the
// changed values as well as in the extra data, so the texts can't be changed on one side alone.
const QString kExtraIconKey KR_CONSTANT_LEVEL(0) = QStringLiteral("iconString");
const QString kExtraColorKey KR_CONSTANT_LEVEL(0) = QStringLiteral("itemColor");
// The related names serve both as keys of the cached descriptions and as property names in the
// row's changed values. One that doesn't match its property would make later edits go unnoticed.
const QString kRelatedOrganizer KR_CONSTANT_LEVEL(0) = QStringLiteral("organizer");
const QString kRelatedAttendees KR_CONSTANT_LEVEL(0) = QStringLiteral("attendees");
const QString kRelatedRule KR_CONSTANT_LEVEL(0) = QStringLiteral("recurrenceRule");
const QString kRelatedAlarms KR_CONSTANT_LEVEL(0) = QStringLiteral("alarms");
const QString kRelatedNotes KR_CONSTANT_LEVEL(0) = QStringLiteral("notesInfo");
} // namespace systemcalendar
