/*
 * Builds event copies from stored events or system events, loads their related objects on demand,
 * and supplies the ordering and the identity and rule used for expansion. A fill lets
 * VQCalendarItem go first and then adds the event's own values, while root item, organizer and
 * attendees wait until a getter fires the relationship fault. That fault has one path for stored
 * events and one for system events, and both end in the base class. System events also need values
 * derived: an identity, an end date, a status and a colour.
 */
#include "viewobjects/VQEvent.h"

#include "viewobjects/VQContainers.h"
#include "viewobjects/VQDetails.h"
#include "viewobjects/VQEventReads.h"
#include "viewobjects/VQRecurrenceRule.h"
#include "viewobjects/VQSystemLookup.h"

#include "common/date/DateFunctions.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRModelSupport.h"
#include "platform/time/TimeValue.h"

#include <cmath>
#include <type_traits>
#include <typeinfo>

using objectstore::ManagedObject;
using objectstore::ObjectPtr;

namespace {

// Value a system event carries when its calendar has no availability setting; the copy then reads
// as busy.
constexpr int kAvailabilityNotSupported = -1;

// The copies tell these kinds by an exact type test.
static_assert(std::is_final_v<KRCalEventEK> && std::is_final_v<KRCalEventException> && std::is_final_v<KRCalEventOccurrence>);

// Null when the value is not a system event; the callers below rely on that as their kind test.
const KRSystemEvent* systemEventOf(const VQSystemObject& object) { return vqobjects::systemValue<KRSystemEvent>(object); }

// Whole seconds, as the model's event orderings compare: an equivalence that stays transitive.
qint64 wholeSecond(platform::TimeValue t) { return qint64(std::floor(t)); }

// The identity of a system event: its system identifier, source and calendar, and for an
// occurrence of a series the occurrence's start.
CorvaneIDPtr corvaneIDForSystemEvent(const KRSystemEvent& event)
{
    auto id = std::make_shared<CorvaneID>();
    id->setObjectType(QStringLiteral("KRCalEventEK"));
    // The safe identifier is preferred, with the event identifier as substitute when it is empty.
    id->setSafeIdentifier(event.safeIdentifier.isEmpty() ? event.eventIdentifier : event.safeIdentifier);
    id->setCalendarSource(event.calendar.sourceType);
    id->setSecondaryEKIdentifier(event.calendar.calendarIdentifier);
    // Occurrences of a series share the identifiers above, so the date tells them apart. The
    // original occurrence time is preferred because the start of a moved occurrence may differ
    // from it. A single event that is not detached gets no date.
    if (!event.recurrenceRules.empty() || event.isDetached)
        id->setOccurrenceDate(platform::isNoDate(event.occurrenceTime) ? event.startTime : event.occurrenceTime);
    return id;
}

} // namespace

VQEvent::VQEvent() = default;
VQEvent::~VQEvent() = default;

KRCalEventBusinessLogic& VQEvent::businessLogic() const
{
    // Made on first use, since many copies may never need it. call_once lets several threads ask
    // at the same time: one builds it, and the others wait until setRepresentedCopy has also run,
    // so none sees it half prepared.
    std::call_once(m_businessLogicMade, [this] {
        m_businessLogic = std::make_unique<KRCalEventBusinessLogic>();
        m_businessLogic->setRepresentedCopy(externalIdentifierSource());
    });
    return *m_businessLogic;
}

bool VQEvent::acceptsManagedObject(const ManagedObject& object) const { return vqobjects::asEvent(&object); }

bool VQEvent::acceptsSystemObject(const VQSystemObject& object) const { return systemEventOf(object); }

// ---- copies ----

void VQEvent::_initializeWithPropertiesFromManagedObject(const ObjectPtr& object)
{
    VQCalendarItem::_initializeWithPropertiesFromManagedObject(object);
    auto* event = vqobjects::asEvent(object.get());
    if (!event)
        return;
    // The kinds are final classes: a type test spares the failing casts.
    const std::type_info& kind = typeid(*event);
    // typeid matches the exact class only, which equals a cast test here just because these kinds
    // are final. The static_assert above stops the build if one of them gains the possibility of
    // subclasses.
    setIsEventKitObject(kind == typeid(KRCalEventEK));
    m_isDetached = event->isDetached();
    // The static_cast is valid because the exact type was compared first; for other kinds the
    // pointer is null and the exception values below are skipped.
    auto* exception = kind == typeid(KRCalEventException) ? static_cast<const KRCalEventException*>(event) : nullptr;
    // Only the identity of the root is taken here. The full copy of it is left to the relationship
    // load, so filling one occurrence does not build a second event.
    if (exception || kind == typeid(KRCalEventOccurrence))
        m_corvaneIDOfRootItem = CorvaneID::CorvaneIDFromObject(event->rootItem());
    if (exception) {
        m_isDeletedException = exception->isDeletedException();
        m_origionalOccurrenceDate = exception->originalOccurrenceDate();
    }
    // The dates and the span between them as KRCalEvent::duration gives it, each read once.
    const platform::TimeValue start = event->occurrenceDate(), end = event->endTime();
    setStartDate(start);
    setEndDate(end);
    // A missing start or end gives 0, because a difference with the no-date value would be
    // meaningless. From 10:00 to 11:30 the result is 5400 seconds.
    setDuration(platform::isNoDate(start) || platform::isNoDate(end) ? 0 : end - start);
    const vqobjects::EventReader reads(*event);
    m_occurrenceCacheStartDate = reads.occurrenceCacheStartTime();
    m_occurrenceCacheEndDate = reads.occurrenceCacheEndTime();
    m_hideETA = reads.hideETA();
    m_startDateTimeZone = reads.startDateTimeZone();
    m_endDateTimeZone = reads.endDateTimeZone();
    m_meetingSequence = reads.meetingSequence();
    m_meetingUID = reads.meetingUID();
    m_hasAttendee = event->hasAttendee();
    m_busyStatus = reads.busyStatus();
    m_eventStatus = reads.eventStatus();
}

void VQEvent::_initializeWithPropertiesFromEKObject(const VQSystemObject& object)
{
    VQCalendarItem::_initializeWithPropertiesFromEKObject(object);
    const KRSystemEvent* event = systemEventOf(object);
    if (!event)
        return;
    setCorvaneID(corvaneIDForSystemEvent(*event));
    setExternalIdentifier(event->safeIdentifier);
    // The system event carries its calendar inside, so the copy is made from that value. It must
    // be set before the colour at the end of this method, which falls back on it.
    setCalendar(VQIntermediaryObject::initWithEKObject<VQCalendar>(&event->calendar));
    setIsAllDay(event->allDay);
    setStartDate(event->startTime);
    // The end comes from the business logic, not straight from the event, and the duration below
    // is worked out from the stored result. If either date is missing, the duration is not set.
    setEndDate(KRCalEventBusinessLogic::EndDateFromEKEvent(*event));
    if (!platform::isNoDate(startDate()) && !platform::isNoDate(endDate()))
        setDuration(endDate() - startDate());
    m_isDetached = event->isDetached;
    // A system event has a single time zone, which serves for both ends.
    m_startDateTimeZone = event->timeZone;
    m_endDateTimeZone = event->timeZone;
    // Availability outside the known values (a synced calendar's own) reads as busy.
    m_busyStatus = event->availability >= 0 && event->availability <= 3 ? event->availability : 0;
    if (event->availability == kAvailabilityNotSupported)
        m_busyStatus = 0;
    m_eventStatus = KRCalEventBusinessLogic::KRCalEventStatusForEKStatus(event->status);
    // The first use of businessLogic() in this fill. Unlike for calendars, an empty answer is
    // stored too and clears the icon.
    setIcon(businessLogic().extraDictionaryValueForKey(QStringLiteral("iconString"), event).toString());
    const QVariant colour = businessLogic().extraDictionaryValueForKey(QStringLiteral("itemColor"), event);
    QColor c;
    // The recorded colour may be a colour value or a list of components. The list is tried only
    // when the first form gave no valid colour; after that the calendar's colour applies, and
    // without a calendar the colour is invalid, meaning none.
    if (colour.canConvert<QColor>())
        c = colour.value<QColor>();
    if (!c.isValid() && colour.typeId() == QMetaType::QVariantList)
        c = krmodel::colorWithArray(colour.toList());
    auto calendar = this->calendar();
    setColor(c.isValid() ? c : (calendar ? calendar->color() : QColor()));
}

// ---- relationships ----

VQPtr<VQEvent> VQEvent::rootItem() const
{
    _fireRelationshipFaultIfNecessary();
    return m_rootItem;
}

VQPtr<VQAttendee> VQEvent::organizer() const
{
    _fireRelationshipFaultIfNecessary();
    return m_organizer;
}

std::optional<QSet<VQPtr<VQAttendee>>> VQEvent::attendees() const
{
    // An absent value means that no attendees were loaded for the event, which differs from a set
    // that is present but empty.
    _fireRelationshipFaultIfNecessary();
    return m_attendees;
}

void VQEvent::_doFireRelationshipFaultWithStore(KRCalCalendarStore* store, const ObjectPtr& object)
{
    if (auto* event = dynamic_cast<const KRCalEvent*>(object.get())) {
        // An event without recurrence keeps a null root item. The members are assigned directly in
        // this method because the getters would fire the fault again.
        if (event->hasRecurrence())
            m_rootItem = initWithKRCalEvent(event->rootItem());
        // Organizer and attendees are loaded together or not at all. Attendees that give no copy
        // are left out, so the stored set has no null entries.
        if (event->hasAttendee()) {
            m_organizer = VQAttendee::initWithKRCalAttendee(std::static_pointer_cast<ManagedObject>(event->organizer()));
            QSet<VQPtr<VQAttendee>> set;
            for (const auto& attendee : event->attendees())
                if (auto copy = VQAttendee::initWithKRCalAttendee(attendee))
                    set.insert(copy);
            m_attendees = set;
        }
    }
    // Runs for objects that are not events too, so the base part of the load takes place in each
    // case.
    VQCalendarItem::_doFireRelationshipFaultWithStore(store, object);
}

void VQEvent::_doFireRelationshipFaultWithEKObject(const VQSystemObject& object)
{
    if (const KRSystemEvent* event = systemEventOf(object)) {
        // The list of attendees decides: an event without any gets no organizer copy either, even
        // if the system names one.
        if (!event->attendees.empty()) {
            // No organizer gives an empty attendee copy (logged as a wrong object by the base).
            const KRSystemParticipant* organizer = event->organizer ? &*event->organizer : nullptr;
            m_organizer = initWithEKObject<VQAttendee>(organizer);
            QSet<VQPtr<VQAttendee>> set;
            for (const auto& participant : event->attendees)
                set.insert(initWithEKObject<VQAttendee>(&participant));
            // Assigned once the set is complete, so m_attendees does not pass through partly
            // filled states.
            m_attendees = set;
        }
        // The system gives one location text, so the set holds a single location, parsed by
        // initWithEKLocationString.
        if (hasLocation())
            setLocations(QSet<VQPtr<VQLocation>>{VQLocation::initWithEKLocationString(event->location)});
    }
    VQCalendarItem::_doFireRelationshipFaultWithEKObject(object);
}

// ---- order and expansion ----

int VQEvent::compareStartTimeWithVQEvent(const VQEvent& other) const
{
    // Gives -1 when this event goes first, 1 when the other does. All-day events lead their day,
    // but only against events starting on the same day in the default time zone; otherwise the
    // start times decide.
    const bool sameDay = isSameDayInDefaultTimeZone(startTime(), other.startTime());
    if (isAllDay() && !other.isAllDay() && sameDay)
        return -1;
    if (!isAllDay() && other.isAllDay() && sameDay)
        return 1;
    // Fractions are dropped, so 9:00:00.2 and 9:00:00.9 count as the same start and the next
    // criterion decides.
    const qint64 start = wholeSecond(startTime()), otherStart = wholeSecond(other.startTime());
    if (start != otherStart)
        return start < otherStart ? -1 : 1;
    const qint64 end = wholeSecond(endTime()), otherEnd = wholeSecond(other.endTime());
    // The order is reversed for ends: of two events starting at 9:00, the one ending at 11:00 goes
    // before the one ending at 10:00, so the longer comes first.
    if (end != otherEnd)
        return end < otherEnd ? 1 : -1;
    const int byTitle = QString::compare(title(), other.title());
    if (byTitle != 0)
        return byTitle < 0 ? -1 : 1;
    // The last criterion gives different events a fixed order when times and titles agree. A
    // missing identity compares as an empty string and so goes before any other; 0 remains for
    // equal identities.
    const auto id = corvaneID(), otherId = other.corvaneID();
    const int byIdentity = QString::compare(id ? id->stringValue() : QString(), otherId ? otherId->stringValue() : QString());
    return byIdentity < 0 ? -1 : (byIdentity > 0 ? 1 : 0);
}

QString VQEvent::expansionIdentity() const
{
    const auto id = corvaneID();
    // Copies without an identity all return the same text, so it cannot tell them apart.
    return id ? id->stringValue() : QStringLiteral("(null)");
}

// The raw pointer owns nothing and is null without a rule. Use it only while this copy lives and
// keeps the same rule.
const RecurrenceRuleReadOnlyPropertiesProcotol* VQEvent::expansionRule() const { return recurrenceRule().get(); }
