// New events: with the user's defaults, from a sentence, from a system event, and as copies of
// another event's data.
#include "model/KRCalEvent.h"
#include "model/KRDerivedColumns.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KREventSupport.h"
#include "model/KRLocation.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRTag.h"
#include "model/KRTravelAssistHelper.h"
#include "model/NLEventParser.h"

#include <QtDebug>

using namespace objectstore;
using platform::TimeValue;
using platform::isNoDate;
using platform::noDateTime;

namespace {

// A default length of exactly this many seconds (24 * 3600) stands for an all-day event.
constexpr qint64 kAllDayDuration = 86400;

// In seconds, with one hour passed as the fallback for the setting.
qint64 newEventDuration()
{
    return krevent::setting(KRDefaultKeys::KRDefaultNewEventDuration, qint64(3600)).toLongLong();
}

// Decided from the model by class name, before any object is inserted. Sub-entities of the
// template count as templates. A missing model or an unknown class gives false.
bool isTemplateClass(KRModelStore* store, const QString& className)
{
    const ManagedObjectModel* model = store->managedObjectContext()->persistentStoreCoordinator()->model().get();
    const EntityDescription* entity = model ? model->entity(className) : nullptr;
    const EntityDescription* templ = model ? model->entity(QStringLiteral("KRCalEventTemplate")) : nullptr;
    return entity && templ && entity->isKindOfEntity(templ);
}

// The item identifier string of a system calendar ("C" form).
QString calendarIdentifierString(const KRCalCalendarEK& calendar)
{
    // The two empty fields leave six colons in a row: class X, identifier 12 and title Work give
    // "C:::X::::::12::::::Work".
    return QStringList{QStringLiteral("C"), calendar.className(), QString(), calendar.externalIdentifier(), QString(), calendar.title()}
        .join(QStringLiteral(":::"));
}

// The count-cache attributes: recomputed from the relationships after a copy, never copied.
const QSet<QString>& countCacheKeys()
{
    // These are the columns that storeDerived rewrites at the end of copyEventDataFromEvent. The
    // two lists must stay in step: a key added here without a storeDerived call there would leave
    // the receiver's old value in place after a copy.
    static const QSet<QString> keys{QStringLiteral("alarmCountInternal"), QStringLiteral("attendeeCountInternal"),
                                    QStringLiteral("locationCountInternal"), QStringLiteral("notesInfoCountInternal"),
                                    QStringLiteral("hasRecurrenceInternal")};
    return keys;
}

} // namespace

// ---- Travel assist ----

void TravelAssistHelper::applyTravelAssist(const QString& calendarTimeZone, TimeValue startTime, TimeValue endTime, KRModelStore* store,
                                           const Completion& completion)
{
    (void)endTime;
    // From here on the completion runs exactly once on every path, before this function returns.
    // The callers rely on that: their lambdas capture local variables by reference, and they go on
    // working with the event straight after the call.
    if (!completion)
        return;
    // A calendar with a time zone of its own takes precedence over travel. The answer is then
    // false, and the callers leave the event's zones alone.
    if (!calendarTimeZone.isEmpty() || !store) {
        completion(false, QString(), QString());
        return;
    }
    auto travel = KRCalCalendar::KRBuiltInTravelCalendarUsingStore(store);
    if (!travel) {
        completion(false, QString(), QString());
        return;
    }
    const TimeValue now = platform::currentTime();
    bool coversNow = false;
    for (auto& object : travel->objectsForKey(QStringLiteral("events"))) {
        auto trip = std::dynamic_pointer_cast<KRCalEvent>(object);
        if (!trip || trip->isDeleted())
            continue;
        // Both ends of a trip count: one from 100 to 200 covers a start of 100 and a start of 200.
        // The first trip that covers the event's start ends the search, and the zone of that
        // trip's end is used for both the start and the end of the event.
        if (!(trip->startTime() > startTime) && !(trip->endTime() < startTime)) {
            const QString zone = trip->endDateTimeZone();
            completion(true, zone, zone);
            return;
        }
        // Remembered instead of answered at once, because a later trip in the list may still cover
        // the event's start, and that takes precedence.
        if (!(trip->startTime() > now) && !(trip->endTime() < now))
            coversNow = true;
    }
    // No trip covers the event's start, but one is under way now: the zone comes from the travel
    // calendar itself, not from the trip.
    if (coversNow) {
        const QString zone = travel->timeZone();
        completion(true, zone, zone);
        return;
    }
    completion(false, QString(), QString());
}

// ---- New events with defaults ----

QString KRCalEvent::DefaultTitle() { return krmodel::localized(QStringLiteral("New Event")); }

// Inserts the event first, then fills it in an order that matters: the calendar, the start, the
// end, and then the travel zones, which are looked up by the finished start. Returns null when
// there is no store or the insert gives no event of the expected kind. A null calendar means the
// store's default one.
KRCalEvent::Ptr KRCalEvent::eventWithDefaultsOfClass(const QString& className, const std::shared_ptr<KRCalCalendar>& givenCalendar,
                                                     TimeValue referenceTime, bool useExactTime, KRModelStore* store)
{
    store = krevent::storeOrDefault(store);
    if (!store)
        return nullptr;
    std::shared_ptr<KRCalCalendar> calendar = givenCalendar ? givenCalendar : store->defaultEventCalendar();
    const icu::TimeZone& zone = krevent::zoneNamed(calendar ? calendar->effectiveTimeZone() : QString());

    Ptr event;
    // A system calendar changes what is inserted. A template class keeps its class and records the
    // calendar as a string in its external identifier; any other class name gives way to
    // KRCalEventEK. With an ordinary calendar, or none, the cast gives null and className decides.
    const auto systemCalendar = std::dynamic_pointer_cast<KRCalCalendarEK>(calendar);
    if (systemCalendar && isTemplateClass(store, className)) {
        event = std::dynamic_pointer_cast<KRCalEvent>(store->insertNewObjectOfType(className));
        if (event)
            event->setExternalIdentifier(calendarIdentifierString(*systemCalendar));
    } else if (systemCalendar) {
        event = store->insertNewObjectOfType<KRCalEventEK>();
    } else {
        event = std::dynamic_pointer_cast<KRCalEvent>(store->insertNewObjectOfType(className));
    }
    if (!event)
        return nullptr;
    event->setCalendar(calendar);

    // The reference time is taken as it stands only when it is a real date and the caller asked
    // for the exact time. Otherwise it merely picks the day, and defaultStartTimeForDay picks the
    // time.
    TimeValue start = !isNoDate(referenceTime) && useExactTime ? referenceTime : defaultStartTimeForDay(zone, referenceTime);
    event->setStartTime(start);

    const qint64 length = newEventDuration();
    // Equality, not a threshold: 86400 makes an all-day event, while 90000 makes a timed one of 25
    // hours.
    if (length == kAllDayDuration) {
        event->setIsAllDay(true);
        // The start moves to the beginning of its day before the end is derived from it, so both
        // fall on the same day of the default time zone.
        start = startOfDayForTime(defaultTimeZone(), start);
        event->setStartTime(start);
        event->setEndTime(endOfDayForTime(defaultTimeZone(), start));
    } else {
        event->setEndTime(start + double(length));
    }

    TravelAssistHelper::applyTravelAssist(calendar ? calendar->timeZone() : QString(), event->startTime(), event->endTime(), store,
                                          [&](bool applied, const QString& startZone, const QString& endZone) {
                                              if (!applied)
                                                  return;
                                              event->setStartDateTimeZone(startZone);
                                              event->setEndDateTimeZone(endZone);
                                          });

    std::vector<std::shared_ptr<KRTag>> tags;
    // The setting holds object URIs. One that does not resolve to a KRTag is skipped, so a deleted
    // tag does not stop the event from being made.
    for (const QVariant& uri : krevent::setting(KRDefaultKeys::KRDefaultTagsEvent).toList())
        if (auto tag = std::dynamic_pointer_cast<KRTag>(store->objectWithURI(uri.toString())))
            tags.push_back(tag);
    event->setTags(tags);

    const qint64 alarmSeconds = krevent::setting(KRDefaultKeys::KRDefaultAlarm, qint64(-1)).toLongLong();
    // Zero is a valid setting and makes an alarm at the start itself; the negative fallback means
    // no alarm.
    if (alarmSeconds >= 0) {
        if (auto alarm = store->insertNewObjectOfType<KRCalAlarm>()) {
            alarm->setRelativeTrigger(alarmSeconds);
            alarm->setAction(3);
            event->setAlarms({alarm});
        }
    }
    event->setBusyStatus(BusyStatusBusy);
    event->setSensitivity(0);
    return event;
}

// ---- New events from a sentence ----

KRCalEvent::Ptr KRCalEvent::eventFromNLPString(const QString& text, KRModelStore* store)
{
    // No preferred day goes to the parser here; the current time serves just as the reference for
    // a start the sentence leaves open.
    return eventFromNLPText(text, platform::currentTime(), std::nullopt, store);
}

KRCalEvent::Ptr KRCalEvent::eventFromNLPString(const QString& text, TimeValue referenceTime, KRModelStore* store)
{
    // The sentence is read on the reference day, so the event lands where a preview of it showed.
    return eventFromNLPText(text, referenceTime, referenceTime, store);
}

// Starts from an event with the user's defaults and overrides what the sentence names, so alarms
// and anything else left unsaid keep their default. Without a parser the result map stays empty,
// and the event gets the whole text as its title and a default start on the reference day.
KRCalEvent::Ptr KRCalEvent::eventFromNLPText(const QString& text, TimeValue referenceTime, std::optional<TimeValue> preferredDate,
                                             KRModelStore* store)
{
    store = krevent::storeOrDefault(store);
    if (!store)
        return nullptr;
    const auto parser = NLEventParser::currentLanguageParser();
    QVariantMap parsed;
    if (parser) {
        parser->setPreferredDate(preferredDate);
        parsed = parser->parseText(text);
        // Cleared again so that this sentence's day does not stay on the parser for the next one.
        parser->setPreferredDate(std::nullopt);
    }

    // The start and end set by this call are provisional; both are set again below from the
    // sentence or the reference time. Its all-day state does carry over when the sentence says
    // nothing about a time.
    Ptr event = eventWithDefaultsOfClass(QStringLiteral("KRCalEvent"), nullptr, platform::currentTime(), false, store);
    if (!event)
        return nullptr;

    const QString description = parsed.value(QStringLiteral("description")).toString();
    event->setTitle(description.isEmpty() ? text : description);
    if (parsed.contains(QStringLiteral("startDateHasTime")))
        event->setIsAllDay(!parsed.value(QStringLiteral("startDateHasTime")).toBool());

    int mealHour = -1;
    // When several meals are named, the earliest in this chain wins: breakfast before lunch before
    // dinner.
    if (parsed.contains(QStringLiteral("breakfast")))
        mealHour = 8;
    else if (parsed.contains(QStringLiteral("lunch")))
        mealHour = 12;
    else if (parsed.contains(QStringLiteral("dinner")))
        mealHour = 18;

    TimeValue start;
    if (parsed.contains(QStringLiteral("startDate")))
        start = parsed.value(QStringLiteral("startDate")).toDouble();
    else if (mealHour >= 0)
        start = referenceTime;
    else
        start = defaultStartTimeForDay(defaultTimeZone(), referenceTime);
    // A meal supplies the hour only where the event would otherwise be all-day: "lunch" on such a
    // day turns it into a timed event starting at 12:00. A start that already has a time keeps it.
    if (event->isAllDay() && mealHour >= 0) {
        start = NSDateExtensions::dateUsingHour(start, mealHour, 0, 0);
        event->setIsAllDay(false);
    }
    event->setStartTime(start);

    TimeValue end;
    if (parsed.contains(QStringLiteral("endDate"))) {
        end = parsed.value(QStringLiteral("endDate")).toDouble();
    } else {
        qint64 length = newEventDuration();
        // The limit is 23 hours. A default of 86400, which means all-day elsewhere, therefore
        // gives a sentence's event one hour, while 82800 is still used in full.
        if (length > 82800)
            length = 3600;
        end = event->startTime() + double(length);
    }
    event->setEndTime(end);

    auto calendar = event->calendar();
    // Asked a second time because the start may have moved since the defaults were applied, and
    // another trip may cover the new one.
    TravelAssistHelper::applyTravelAssist(calendar ? calendar->timeZone() : QString(), event->startTime(), event->endTime(), store,
                                          [&](bool applied, const QString& startZone, const QString& endZone) {
                                              if (!applied)
                                                  return;
                                              event->setStartDateTimeZone(startZone);
                                              event->setEndDateTimeZone(endZone);
                                          });

    // Any rule already on the event goes first, so the sentence alone decides whether it repeats.
    if (auto old = event->recurrenceRule())
        store->deleteObject(old);
    if (parsed.contains(QStringLiteral("repeatFrequency"))) {
        if (auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>()) {
            const int frequency = parsed.value(QStringLiteral("repeatFrequency")).toInt();
            // A frequency without an interval means every single period, so the interval falls
            // back to 1.
            const int interval = parsed.contains(QStringLiteral("repeatInterval")) ? parsed.value(QStringLiteral("repeatInterval")).toInt() : 1;
            rule->setFromParsedFrequency(frequency, interval);
            event->setRecurrenceRule(rule, true);
        }
    }

    const QString locationTitle = parsed.value(QStringLiteral("location")).toString();
    if (!locationTitle.isEmpty()) {
        if (auto location = store->insertNewObjectOfType<KRLocation>()) {
            location->setTitle(locationTitle);
            event->setLocations({location});
        }
    }

    const QString calendarTitle = parsed.value(QStringLiteral("calendar")).toString();
    if (!calendarTitle.isEmpty()) {
        // The comparison ignores case. A title that matches no calendar leaves the event in the
        // one it has; no calendar is created for it.
        const auto found = store->fetchObjects<KRCalCalendar>(QStringLiteral("title ==[c] %@"), {calendarTitle}, true, 1);
        if (!found.empty())
            event->setCalendar(found.front());
    }

    const QString tagText = parsed.value(QStringLiteral("tags")).toString();
    if (!tagText.isEmpty()) {
        QStringList clauses;
        QVariantList args;
        // Each name adds one clause and one argument, which keeps placeholders and values paired:
        // "work, Home" becomes two clauses joined by OR, with the arguments "work" and "Home".
        for (const QString& part : tagText.split(QLatin1Char(','))) {
            clauses << QStringLiteral("title ==[c] %@");
            args << part.trimmed();
        }
        const auto found = store->fetchObjects<KRTag>(clauses.join(QStringLiteral(" OR ")), args, true);
        // Tags that were found replace the default ones. When none matches, the defaults stay, and
        // unknown names create no tag.
        if (!found.empty())
            event->setTags(found);
    }
    return event;
}

// ---- New events from a system event ----

namespace {

// The same conversion as every other copy of a system rule (frequencies, days with their week
// numbers and set positions, days of the month, months, first weekday, end).
std::shared_ptr<KRCalRecurrenceRule> ruleFromSystemRule(const KRSystemRecurrenceRule& systemRule, KRModelStore* store)
{
    return KRCalRecurrenceRule::recurrenceRuleFromEKRecurrenceRule(&systemRule, store);
}

} // namespace

// Makes an ordinary KRCalEvent in the default event calendar, not a KRCalEventEK. Unlike the other
// ways to make an event here, a null store is not replaced by the default store but gives null.
KRCalEvent::Ptr KRCalEvent::eventFromEKEvent(const KRSystemEvent& systemEvent, KRModelStore* store)
{
    if (!store)
        return nullptr;
    auto event = store->insertNewObjectOfType<KRCalEvent>();
    if (!event)
        return nullptr;
    event->setCalendar(store->defaultEventCalendar());
    event->setTitle(systemEvent.title);
    event->setCreatedTime(systemEvent.lastModifiedTime);
    event->setReadOnly(false);
    // An event that stands alone is its own root; occurrence rows and exceptions point to their
    // series through the same relationship.
    event->setRootItem(event);
    event->setIsAllDay(systemEvent.allDay);
    event->setStartTime(systemEvent.startTime);
    event->setEndTime(systemEvent.endTime);
    event->setNotes(systemEvent.notes);
    event->setStartDateTimeZone(systemEvent.timeZone);
    event->setEventStatus(KRCalEventBusinessLogic::KRCalEventStatusForEKStatus(systemEvent.status));
    // EventKit reports a negative availability where a calendar does not support it; that is
    // stored as 0.
    event->setBusyStatus(systemEvent.availability < 0 ? 0 : systemEvent.availability);
    if (auto location = KRLocation::locationForEKLocation(systemEvent.location, store))
        event->setLocations({location});
    else
        event->setLocations({});
    event->setAttendees(KRCalAttendee::attendeesForEKAttendees(systemEvent.attendees, nullptr, store));
    std::vector<std::shared_ptr<KRCalAlarm>> alarms;
    for (const auto& systemAlarm : systemEvent.alarms) {
        auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
        if (!alarm)
            continue;
        // An absolute time takes precedence over an offset. The offset changes sign, because the
        // system counts from the start and the trigger counts back from it: -900, a quarter of an
        // hour before, becomes 900.
        if (!isNoDate(systemAlarm.absoluteTime))
            alarm->setAbsoluteTriggerTime(systemAlarm.absoluteTime);
        else
            alarm->setRelativeTrigger(qint64(-systemAlarm.relativeOffset));
        alarms.push_back(alarm);
    }
    event->setAlarms(alarms);
    if (systemEvent.recurrenceRules.size() > 1)
        qWarning().noquote() << QStringLiteral(
            "[KRCalEvent eventFromEKEvent:]  Converting an EK Event that has multiple recurrences rules.  We only support one.");
    if (!systemEvent.recurrenceRules.empty())
        event->setRecurrenceRule(ruleFromSystemRule(systemEvent.recurrenceRules.front(), store), true);
    else
        event->setRecurrenceRule(nullptr, false);
    return event;
}

// ---- Copying ----

void KRCalEvent::copyEventDataFromEvent(const KRCalEvent& sourceEvent, bool skipCalendar)
{
    // Copying onto itself would lose data, since the receiver's alarms are emptied before the
    // source's are read. Comparing object IDs also catches a second instance of the same object.
    if (&sourceEvent == this || sourceEvent.objectID() == objectID())
        return;
    KRModelStore* s = store();
    auto& source = const_cast<KRCalEvent&>(sourceEvent);
    if (auto* systemSource = dynamic_cast<KRCalEventEK*>(&source))
        systemSource->cacheRelatedData();
    auto* systemTarget = dynamic_cast<KRCalEventEK*>(this);
    if (systemTarget)
        systemTarget->setRelatedPropertiesAreCached(true);

    // Attributes. A receiver that is not of the source's kind (an event made from a template)
    // takes the attributes both kinds have.
    const bool force = dynamic_cast<const KRCalEventOccurrence*>(&source) || dynamic_cast<const KRCalEventEK*>(&source) ||
                       !entity().isKindOfEntity(&source.entity());
    QSet<QString> skip = countCacheKeys();
    // The identifier belongs to the source. The one receiver that gets a new one below is a
    // template made from a system event.
    skip.insert(QStringLiteral("externalIdentifier"));
    copyPropertiesFromObject(source, force, skip);
    // The stored date copies came over as they are; the local dates follow them, and a root's
    // occurrence is its start.
    _setupTransientDateFields();
    if (isRootEvent()) {
        // The local date is written as a primitive value and the stored one as a tracked change.
        // Both need the start dates to be final, so this comes after the attributes and the
        // transient dates.
        setPrimitiveValue(primitiveValueForKey(QStringLiteral("startDate")), QStringLiteral("occurrenceDate"));
        setValue(valueForKey(QStringLiteral("startDateInternal")), QStringLiteral("occurrenceDateInternal"));
    }

    // The window came over with the attributes, but no occurrence rows are copied, so the receiver
    // starts without one.
    setOccurrenceCacheWindow(noDateTime, noDateTime);

    // A system receiver gets sequence 1 from an exception and 0 from any other source that is not
    // a system event; from a system event it keeps the copied number. Any other receiver starts at
    // 0.
    if (systemTarget) {
        if (dynamic_cast<const KRCalEventException*>(&source))
            setMeetingSequence(1);
        else if (!dynamic_cast<const KRCalEventEK*>(&source))
            setMeetingSequence(0);
    } else {
        setMeetingSequence(0);
    }
    // The copy does not take over the source's meeting identity. makeExceptionFromEvent, which
    // needs it, reads the UID and sequence beforehand and sets them again after this call.
    setMeetingUID(QString());
    setCreatedTime(platform::currentTime());

    if (!skipCalendar) {
        // A template made from a system event has no calendar relationship; it keeps the
        // calendar's URI in its external identifier instead, empty when the source has no
        // calendar.
        if (dynamic_cast<const KRCalEventEK*>(&source) && dynamic_cast<KRCalEventTemplate*>(this)) {
            setCalendar(nullptr);
            auto sourceCalendar = source.calendar();
            setExternalIdentifier(sourceCalendar ? sourceCalendar->uriRepresentation().toString() : QString());
        } else {
            setCalendar(source.calendar());
        }
    }

    setTags(source.tags());

    if (source.hasNotes())
        setNotes(source.notes());

    if (auto sourceRule = source.recurrenceRule()) {
        auto ownRule = recurrenceRule();
        if (!ownRule || !ownRule->isObjectIDEqualTo(sourceRule.get())) {
            const ObjectID ownRoot = objectIDForKey(QStringLiteral("rootItem"));
            const ObjectID sourceRoot = source.objectIDForKey(QStringLiteral("rootItem"));
            // Events of the same series share one rule object, so the root must be set before this
            // method is called, as makeExceptionFromEvent does. Otherwise the receiver gets a rule
            // of its own. The second argument follows that choice: false for a shared rule, true
            // for a new one. The null check keeps two events without roots from passing as one
            // series.
            if (!ownRoot.isNull() && ownRoot == sourceRoot) {
                setRecurrenceRule(sourceRule, false);
            } else if (s) {
                if (auto rule = s->insertNewObjectOfType<KRCalRecurrenceRule>()) {
                    rule->copyDataFromRecurrenceRule(*sourceRule);
                    setRecurrenceRule(rule, true);
                }
            }
        }
    } else {
        setRecurrenceRule(nullptr, false);
    }

    // Everything below inserts or deletes objects and needs the store. Attributes, calendar and
    // tags have been copied by now.
    if (!s)
        return;

    setAlarms({});
    for (auto& alarm : source.alarms()) {
        // Each alarm becomes a new object with the same values, so a later change to the
        // receiver's alarm leaves the source's alone.
        if (auto copy = s->insertNewObjectOfType<KRCalAlarm>()) {
            copy->copyPropertiesFromObject(*alarm, true);
            addAlarm(copy);
        }
    }

    // Attachments, attendees and places: the receiver's own go, copies of the source's come.
    ObjectList attachmentsCopy;
    for (auto& attachment : source.attachments())
        if (auto copy = attachment->copyIntoStore(s))
            attachmentsCopy.push_back(copy);
    // The old list is read before it is replaced and deleted after. Read any later, it would hold
    // the new copies, and the delete would remove those. Attendees and locations below follow the
    // same order.
    const ObjectList oldAttachments = objectsForKey(QStringLiteral("attachments"));
    setObjects(attachmentsCopy, QStringLiteral("attachments"));
    s->deleteObjects(oldAttachments);

    std::vector<std::shared_ptr<KRCalAttendee>> attendeesCopy;
    for (auto& attendee : source.attendees()) {
        // Inserted by the attendee's own class name, so that a subclass is copied as itself.
        if (auto copy = std::dynamic_pointer_cast<KRCalAttendee>(s->insertNewObjectOfType(attendee->className()))) {
            copy->copyPropertiesFromObject(*attendee, true);
            attendeesCopy.push_back(copy);
        }
    }
    const ObjectList oldAttendees = objectsForKey(QStringLiteral("attendees"));
    setAttendees(attendeesCopy);
    s->deleteObjects(oldAttendees);

    std::vector<std::shared_ptr<KRLocation>> locationsCopy;
    for (auto& location : source.locations()) {
        if (auto copy = s->insertNewObjectOfType<KRLocation>()) {
            copy->copyPropertiesFromObject(*location, true);
            locationsCopy.push_back(copy);
        }
    }
    const ObjectList oldLocations = objectsForKey(QStringLiteral("locations"));
    setLocations(locationsCopy);
    s->deleteObjects(oldLocations);

    // The caches follow the relationships as they now are.
    krmodel::storeDerived(*this, krmodel::Derived::AlarmCount);
    // Must come after the relationships are final, since each call reads its source as it stands:
    // two copied attendees store 2. The writes are tracked by default, so they reach the file with
    // the save.
    krmodel::storeDerived(*this, krmodel::Derived::AttendeeCount);
    krmodel::storeDerived(*this, krmodel::Derived::LocationCount);
    krmodel::storeDerived(*this, krmodel::Derived::HasNotes);
    // True after either a shared or a copied rule was set above, false when the source had none
    // and the receiver's was removed.
    krmodel::storeDerived(*this, krmodel::Derived::HasRecurrence);
}
