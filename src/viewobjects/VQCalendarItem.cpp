/*
 * Fills the view copy of a calendar item from a stored event or task, or from a system event or
 * reminder. Plain values are taken at once, while alarms, recurrence rule, places, tags and notes
 * wait until a getter fires the relationship fault. The calendar copy can be shared by the items
 * of a batch: an open VQSharedCalendarCopies scope on the thread hands out one copy per calendar,
 * and calendar() gives an item its own duplicate when asked. The same scope remembers whether a
 * context holds tags.
 */
#include "viewobjects/VQCalendarItem.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/StaticInit.h"

#include "viewobjects/VQBatchReads.h"
#include "viewobjects/VQContainers.h"
#include "viewobjects/VQDetails.h"
#include "viewobjects/VQEventReads.h"
#include "viewobjects/VQRecurrenceRule.h"

#include "model/KRCalAlarm.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRLocation.h"
#include "model/KRTag.h"
#include "store/KRViewFetchOperations.h"

#include <cstddef>
#include <typeinfo>

using objectstore::ObjectPtr;

namespace {

// The stored item's location texts: events and tasks each answer them.
QString locationAbbreviationOf(const KRCalCalendarItemProtocol& item)
{
    // An item that is neither event nor task falls through both casts and gives an empty text.
    if (auto* ev = dynamic_cast<const KRCalEvent*>(&item))
        return ev->locationAbbreviation();
    if (auto* task = dynamic_cast<const KRCalTask*>(&item))
        return task->locationAbbreviation();
    return {};
}

QString locationsFullDescriptionOf(const KRCalCalendarItemProtocol& item)
{
    if (auto* ev = dynamic_cast<const KRCalEvent*>(&item))
        return ev->locationsFullDescription();
    if (auto* task = dynamic_cast<const KRCalTask*>(&item))
        return task->locationsFullDescription();
    return {};
}

// Events take theirs from the occurrence (VQEvent).
double durationOf(const KRCalCalendarItemProtocol& item)
{
    if (auto* task = dynamic_cast<const KRCalTask*>(&item))
        return task->duration();
    return 0;
}

} // namespace

// ---- relationship getters ----

std::optional<QSet<VQPtr<VQAlarm>>> VQCalendarItem::alarms() const
{
    // Loads the relationships on demand. The result stays unset when the copy's alarm flag was
    // false, so callers must test the optional before they use the set.
    _fireRelationshipFaultIfNecessary();
    return m_alarms;
}

VQPtr<VQRecurrenceRule> VQCalendarItem::recurrenceRule() const
{
    _fireRelationshipFaultIfNecessary();
    return m_recurrenceRule;
}

std::optional<QSet<VQPtr<VQLocation>>> VQCalendarItem::locations() const
{
    _fireRelationshipFaultIfNecessary();
    return m_locations;
}

std::optional<QList<VQPtr<VQTag>>> VQCalendarItem::tags() const
{
    _fireRelationshipFaultIfNecessary();
    return m_tags;
}

QString VQCalendarItem::notes() const
{
    // Notes load together with the relationships, so a copy that is never asked for them doesn't
    // carry the text.
    _fireRelationshipFaultIfNecessary();
    return m_notes;
}

// ---- copies ----

void VQCalendarItem::_initializeWithPropertiesFromManagedObject(const ObjectPtr& object)
{
    auto* event = vqobjects::asEvent(object.get());
    auto* item = event ? event : dynamic_cast<const KRCalCalendarItemProtocol*>(object.get());
    // Null, or an object that is no calendar item, leaves the members as they were.
    if (!item)
        return;
    // An event's plain values by description (VQEventReads.h).
    std::optional<vqobjects::EventReader> reads;
    // The reader exists for events only. The choices on `reads` below rely on that: an event goes
    // through the reader, another item through its own getters.
    if (event)
        reads.emplace(*event);
    m_createdDate = reads ? reads->createdTime() : item->createdTime();
    m_title = reads ? reads->title() : item->title();
    std::shared_ptr<VQCalendar> calendar;
    {
        // Held until pointer and flag are both set, because calendar() acts on the two together.
        std::lock_guard lock(m_calendarMutex);
        if (auto* shared = VQSharedCalendarCopies::current()) {
            m_calendar = shared->copyOf(item->calendar());
            // The flag must stay false for an item without a calendar: calendar() dereferences the
            // pointer whenever the flag is set.
            m_calendarShared = m_calendar != nullptr;
        } else {
            m_calendar = VQCalendar::initWithKRCalCalendar(item->calendar());
            m_calendarShared = false;
        }
        // A local reference for the colour and read-only tests below, which then run without the
        // lock.
        calendar = m_calendar;
    }
    m_itemColor = reads ? reads->itemColor() : item->itemColor();
    if (event) {
        // The calendar's colour and flag from its copy: read once per calendar in a batch.
        m_color = KRCalEvent::colorFromCalendarColor(vqobjects::ownOrTagColor(*event, m_itemColor), calendar ? calendar->color() : QColor());
        // The calendar's read-only flag is passed in, so the event need not look it up. An event
        // without a calendar passes false.
        m_readOnly = !event->isEditableInCalendar(calendar && calendar->readOnly());
    } else {
        m_color = item->color();
        m_readOnly = !item->isEditable();
    }
    m_icon = reads ? reads->icon() : item->icon();
    m_iconString = reads ? reads->iconString() : item->iconString();
    m_sequence = reads ? reads->sequence() : item->sequence();
    m_isAllDay = reads ? reads->isAllDay() : item->isAllDay();
    // An event's copy takes its occurrence's dates (VQEvent): not read twice here.
    if (!event) {
        m_startDate = item->startTime();
        m_endDate = item->endTime();
        m_duration = durationOf(*item);
    }
    m_sensitivity = reads ? reads->sensitivity() : item->sensitivity();
    m_url = reads ? reads->url() : item->url();
    setExternalIdentifier(reads ? reads->externalIdentifier() : item->externalIdentifier());
    // Items other than events have no reader for the count, so it is read by its key.
    m_alarmCount = reads ? reads->alarmCount() : item->integerForKey(QStringLiteral("alarmCountInternal"));
    m_hasAlarm = item->hasAlarm();
    m_hasRecurrence = item->hasRecurrence();
    m_hasNotes = item->hasNotes();
    m_hasHTMLNotes = m_hasNotes && item->hasHTMLNotes(); // no container to read without notes
    m_hasLocation = item->hasLocation();
    // The cached count says whether there is a place to read: no query for items without one.
    if (m_hasLocation) {
        m_locationAbbreviation = locationAbbreviationOf(*item);
        m_locationsFullDescription = locationsFullDescriptionOf(*item);
    }
}

VQPtr<VQCalendar> VQCalendarItem::calendar() const
{
    std::lock_guard lock(m_calendarMutex);
    // Copy on first access: a caller may change the calendar it gets, and that must not show in
    // the other items of the batch. With three items on one shared copy, asking the first gives it
    // a duplicate while the other two still share. Later calls return the same duplicate, since
    // the flag is now cleared.
    if (m_calendarShared) {
        m_calendar = m_calendar->duplicate();
        m_calendarShared = false;
    }
    return m_calendar;
}

bool VQCalendarItem::sharesCalendarCopyWith(const VQCalendarItem& other) const
{
    // Needed before the lock as well: locking the same mutex twice through scoped_lock is
    // undefined behaviour.
    if (&other == this)
        return true;
    // Takes both mutexes without deadlock, even when another thread compares the same two items
    // the other way round.
    std::scoped_lock lock(m_calendarMutex, other.m_calendarMutex);
    // Turns false once calendar() or setCalendar() was called on either item, even if both
    // calendars hold equal values.
    return m_calendarShared && other.m_calendarShared && m_calendar.get() == other.m_calendar.get();
}

void VQCalendarItem::setCalendar(const VQPtr<VQCalendar>& c)
{
    std::lock_guard lock(m_calendarMutex);
    m_calendar = c;
    // The given object belongs to this item from now on, so calendar() returns it as it is and
    // makes no duplicate.
    m_calendarShared = false;
}

// ---- shared calendar copies ----

namespace {
// Null outside a batch. One pointer per thread means that scopes on different threads don't see
// each other and copies need no lock here.
thread_local VQSharedCalendarCopies* t_sharedCalendarCopies = nullptr;

// The outermost scope's answer for the last context asked (a context's address may be reused
// once the scope closes, so each scope asks afresh).
struct TagsAnswer {
    const objectstore::ManagedObjectContext* context = nullptr;
    bool mayHoldTags = true;
};
thread_local TagsAnswer t_tagsAnswer;
} // namespace

VQSharedCalendarCopies::VQSharedCalendarCopies() : m_outer(t_sharedCalendarCopies)
{
    // Only the outermost scope registers. A nested one leaves the pointer alone, so its items
    // still draw on the outer scope's copies and tags answer.
    if (!m_outer) {
        t_sharedCalendarCopies = this;
        t_tagsAnswer = {};
    }
}

VQSharedCalendarCopies::~VQSharedCalendarCopies()
{
    // A nested scope ends without effect. The outermost must end on the thread it began on, since
    // both variables are per thread, and after the scopes nested in it.
    if (!m_outer) {
        t_sharedCalendarCopies = nullptr;
        t_tagsAnswer = {};
    }
}

QColor vqobjects::ownOrTagColor(const KRCalEvent& event, const QColor& own)
{
    // A colour of the event's own wins, and then neither context nor tags are read.
    if (own.isValid())
        return own;
    // The context is asked on its own thread only; elsewhere the item reads its list as before.
    objectstore::ManagedObjectContext* context = event.managedObjectContext();
    if (t_sharedCalendarCopies && context && context->isOnOwningThread()) {
        // Just the last context is remembered. Events from one context ask once however many there
        // are; events alternating between contexts A, B, A ask three times.
        if (t_tagsAnswer.context != context)
            t_tagsAnswer = {context, KRCoreDataFetchOperation::contextMayHoldTags(*context)};
        // The invalid colour means that neither the event nor a tag gives one. The answer holds
        // until another context is asked about or the scope ends, so a first tag added meanwhile
        // is not noticed.
        if (!t_tagsAnswer.mayHoldTags)
            return {};
    }
    return event.ownOrTagColor();
}

VQSharedCalendarCopies* VQSharedCalendarCopies::current() { return t_sharedCalendarCopies; }

std::shared_ptr<VQCalendar> VQSharedCalendarCopies::copyOf(const ObjectPtr& calendar)
{
    if (!calendar)
        return nullptr;
    // Compared by address, not by content. The list keeps each calendar beside its copy, so an
    // entry can be checked against the object it was made from.
    for (const auto& [held, copy] : m_copies)
        if (held.get() == calendar.get())
            return copy;
    auto copy = VQCalendar::initWithKRCalCalendar(calendar);
    m_copies.emplace_back(calendar, copy);
    return copy;
}

void VQCalendarItem::_initializeWithPropertiesFromEKObject(const VQSystemObject& object)
{
    // Replaces the base hook on purpose: copies of system items load their relationships through
    // the store, which resolves system identifiers itself.
    auto fill = [this](const QString& title, const KRSystemCalendar& calendar, bool hasLocation, bool hasAlarm, bool hasRecurrence,
                       bool hasNotes) {
        m_title = title;
        // Read-only follows from the calendar alone; the item itself is not asked.
        m_readOnly = !calendar.allowsContentModifications;
        m_hasLocation = hasLocation;
        m_hasAlarm = hasAlarm;
        m_hasRecurrence = hasRecurrence;
        m_hasNotes = hasNotes;
        m_hasHTMLNotes = false;
    };
    // Both the variant's type and the pointer inside it are tested. A null pointer or another kind
    // of object sets nothing.
    if (auto* const* ev = std::get_if<const KRSystemEvent*>(&object); ev && *ev) {
        const KRSystemEvent& e = **ev;
        fill(e.title, e.calendar, !e.location.isEmpty(), !e.alarms.empty(), !e.recurrenceRules.empty(), !e.notes.isEmpty());
    } else if (auto* const* rem = std::get_if<const KRSystemReminder*>(&object); rem && *rem) {
        const KRSystemReminder& r = **rem;
        fill(r.title, r.calendar, !r.location.isEmpty(), !r.alarms.empty(), !r.recurrenceRules.empty(), !r.notes.isEmpty());
    }
}

// ---- relationships ----

void VQCalendarItem::_doFireRelationshipFaultWithStore(KRCalCalendarStore* store, const ObjectPtr& object)
{
    auto* item = dynamic_cast<const KRCalCalendarItemProtocol*>(object.get());
    if (item) {
        // The recurrence and notes tests ask the stored item as it is now, whereas alarms and
        // locations below go by the flags taken when the copy was filled. An alarm added in
        // between is therefore not loaded if the flag was false.
        if (item->hasRecurrence()) {
            std::shared_ptr<KRCalRecurrenceRule> rule;
            if (auto* ev = dynamic_cast<const KRCalEvent*>(item))
                rule = ev->recurrenceRule();
            else if (auto* task = dynamic_cast<const KRCalTask*>(item))
                rule = task->recurrenceRule();
            m_recurrenceRule = VQRecurrenceRule::initWithKRCalRecurrenceRule(rule);
        }
        if (item->hasNotes())
            m_notes = item->notes();
        if (m_hasAlarm) {
            QSet<VQPtr<VQAlarm>> set;
            for (const auto& alarm : item->objectsForKey<KRCalAlarm>(QStringLiteral("alarms")))
                if (auto copy = VQAlarm::initWithKRCalAlarm(alarm))
                    set.insert(copy);
            // Set even when no alarm could be copied, so an empty set is possible here, unlike the
            // unset value of an item without the flag.
            m_alarms = set;
        }
        if (m_hasLocation) {
            QSet<VQPtr<VQLocation>> set;
            for (const auto& location : item->objectsForKey<KRLocation>(QStringLiteral("locations")))
                if (auto copy = VQLocation::initWithKRLocation(location))
                    set.insert(copy);
            m_locations = set;
        }
        // A list and not a set, so the tags keep the order in which the item gives them. A stored
        // item without tags ends with an empty list, not an unset one.
        QList<VQPtr<VQTag>> tags;
        for (const auto& tag : item->tags())
            if (auto copy = VQTag::initWithKRTag(tag))
                tags << copy;
        m_tags = tags;
    }
    // Called for objects that are no calendar item too, so the base class sees each load.
    VQIntermediaryObject::_doFireRelationshipFaultWithStore(store, object);
}

void VQCalendarItem::_doFireRelationshipFaultWithEKObject(const VQSystemObject& object)
{
    // These point into the system object and are used within this call only; what the copy keeps
    // is copied below.
    const std::vector<KRSystemRecurrenceRule>* rules = nullptr;
    const std::vector<KRSystemAlarm>* alarms = nullptr;
    const QString* notes = nullptr;
    if (auto* const* ev = std::get_if<const KRSystemEvent*>(&object); ev && *ev) {
        rules = &(*ev)->recurrenceRules;
        alarms = &(*ev)->alarms;
        notes = &(*ev)->notes;
    } else if (auto* const* rem = std::get_if<const KRSystemReminder*>(&object); rem && *rem) {
        rules = &(*rem)->recurrenceRules;
        alarms = &(*rem)->alarms;
        notes = &(*rem)->notes;
    }
    // The copy has room for one rule, so the first is taken; a second rule in the list is not
    // carried over.
    if (rules && !rules->empty())
        m_recurrenceRule = VQIntermediaryObject::initWithEKObject<VQRecurrenceRule>(&rules->front());
    if (notes && !notes->isEmpty())
        m_notes = *notes;
    // Without alarms the member stays unset, as it does for a stored item without the alarm flag.
    // Places and tags are not filled from a system object here.
    if (alarms && !alarms->empty()) {
        QSet<VQPtr<VQAlarm>> set;
        for (const auto& alarm : *alarms)
            set.insert(VQIntermediaryObject::initWithEKObject<VQAlarm>(&alarm));
        m_alarms = set;
    }
    VQIntermediaryObject::_doFireRelationshipFaultWithEKObject(object);
}

namespace vqkeys {
// Compare against these constants rather than retyped text, since some values differ from what
// their neighbours suggest: "PropertyObjectIsEK" starts with a capital and "isRecuring" has a
// single r.
const QString corvaneID KR_CONSTANT_LEVEL(0) = QStringLiteral("corvaneID");
const QString objectType KR_CONSTANT_LEVEL(0) = QStringLiteral("objectType");
const QString propertyObjectIsEK KR_CONSTANT_LEVEL(0) = QStringLiteral("PropertyObjectIsEK");
const QString title KR_CONSTANT_LEVEL(0) = QStringLiteral("title");
const QString titleAndIconString KR_CONSTANT_LEVEL(0) = QStringLiteral("titleAndIconString");
const QString location KR_CONSTANT_LEVEL(0) = QStringLiteral("location");
const QString locationCountInternal KR_CONSTANT_LEVEL(0) = QStringLiteral("locationCountInternal");
const QString itemColor KR_CONSTANT_LEVEL(0) = QStringLiteral("itemColor");
const QString isAllDay KR_CONSTANT_LEVEL(0) = QStringLiteral("isAllDay");
const QString isAllDayOrMultiDay KR_CONSTANT_LEVEL(0) = QStringLiteral("isAllDayOrMultiDay");
const QString isRootEvent KR_CONSTANT_LEVEL(0) = QStringLiteral("isRootEvent");
const QString startDateInternal KR_CONSTANT_LEVEL(0) = QStringLiteral("startDateInternal");
const QString endDateInternal KR_CONSTANT_LEVEL(0) = QStringLiteral("endDateInternal");
const QString hasRecurrenceInternal KR_CONSTANT_LEVEL(0) = QStringLiteral("hasRecurrenceInternal");
const QString isRecuring KR_CONSTANT_LEVEL(0) = QStringLiteral("isRecuring");
const QString isReadOnly KR_CONSTANT_LEVEL(0) = QStringLiteral("isReadOnly");
// In the four calendar keys from here the value has a dot where the constant's name has a capital
// letter.
const QString calendarObjectID KR_CONSTANT_LEVEL(0) = QStringLiteral("calendar.objectID");
const QString calendarTitle KR_CONSTANT_LEVEL(0) = QStringLiteral("calendar.title");
const QString calendarEffectiveTimeZone KR_CONSTANT_LEVEL(0) = QStringLiteral("calendar.effectiveTimeZone");
const QString calendarTimeZone KR_CONSTANT_LEVEL(0) = QStringLiteral("calendar.timeZone");
const QString startDateTimeZone KR_CONSTANT_LEVEL(0) = QStringLiteral("startDateTimeZone");
const QString dueDateIncludesTime KR_CONSTANT_LEVEL(0) = QStringLiteral("dueDateIncludesTime");
const QString startDateIncludesTimeInteger KR_CONSTANT_LEVEL(0) = QStringLiteral("startDateIncludesTimeInteger");
const QString completedDate KR_CONSTANT_LEVEL(0) = QStringLiteral("completedDate");
const QString eventDictionary KR_CONSTANT_LEVEL(0) = QStringLiteral("eventDictionary");
} // namespace vqkeys
// System events get the object type "KRCalEventEK" from systemcalendar::corvaneIDForEvent, so an
// equality test with this constant doesn't match them.
const QString kKRCalEventClass KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalEvent");
const QString kKRCalTaskClass KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalTask");
const QString kKRCalNoteClass KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalNote");
