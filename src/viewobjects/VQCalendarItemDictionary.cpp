// The item dictionary side of VQCalendarItem: the builders, the items for the views, identity and
// copies, the archive, the accessors and the setters of the mutable item.
#include "objectstore/ManagedObjectContext.h"
#include "viewobjects/VQCalendarItem.h"

#include "viewobjects/VQBatchReads.h"
#include "viewobjects/VQContainers.h"
#include "viewobjects/VQEventReads.h"
#include "viewobjects/VQTaskDictionaryBatch.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/date/VQCalendarDateRange.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRItemText.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRTaskRowSupport.h"
#include "platform/icu/IcuSupport.h"
#include "store/KRViewFetchOperations.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <map>
#include <typeinfo>

using objectstore::ObjectPtr;
using platform::TimeValue;

namespace {

// The system colours the views use for these cases.
const QColor kSystemWhite(255, 255, 255);
const QColor kSystemOrange(255, 149, 0);
const QColor kSystemBlue(0, 122, 255);

// Builders call this in key order, because append neither searches nor sorts. Skipping an entry
// keeps the order, but moving a call past one with another key trips append's assert in debug
// builds, and in release builds leaves an array that find's binary search can miss keys in.
void putIf(VQItemDictionary& d, const QString& key, const QVariant& value, bool present)
{
    if (present)
        d.append(key, value);
}
void putDate(VQItemDictionary& d, const QString& key, TimeValue t) { putIf(d, key, t, !platform::isNoDate(t)); }
void putColor(VQItemDictionary& d, const QString& key, const QColor& c) { putIf(d, key, c, c.isValid()); }
// Only a null string drops the key; an empty string that is not null is stored. Callers that want
// an empty value dropped too turn it into QString() first, as the time zone entries of events do.
void putString(VQItemDictionary& d, const QString& key, const QString& s) { putIf(d, key, s, !s.isNull()); }
// For entries that must be present whatever the source holds: a null string becomes one that is
// not null, so the key is stored with text of length zero.
QString orEmpty(const QString& s) { return s.isNull() ? QString(QLatin1String("")) : s; }
QVariant idValue(const CorvaneIDPtr& id) { return QVariant::fromValue(id); }

// A deleted object counts as having no context even while it still points to one, so the builders
// give nothing for it and the item factories fall back to a bare item or none. The null test comes
// first, so a null pointer may be passed.
bool hasContext(const ObjectPtr& object) { return object && object->managedObjectContext() && !object->isDeleted(); }
// Moving the dictionary out selects the rvalue toMap, which hands keys and values to the map
// instead of copying them. An empty optional stays empty.
std::optional<QVariantMap> asMap(std::optional<VQItemDictionary>&& d) { return d ? std::optional<QVariantMap>(std::move(*d).toMap()) : std::nullopt; }

} // namespace

// ---- builders ----

namespace {

// The event's dictionary. The view items replace the calendar's identifier and effective zone with
// the calendar's own zone and the event's start zone, so they skip the first two.
enum class EventDictionaryUse { Transfer, ViewItem };

// What an event's item reads of its calendar: from the batch's shared copy when a
// VQSharedCalendarCopies scope is open (once per calendar), else from the stored calendar.
struct CalendarValues {
    QString title;
    QString timeZone; // the calendar's own; empty for none
    QColor color;
    bool readOnly = false;
    CorvaneIDPtr id; // only when `withID` was asked for
};

// The copy's identity is the one CorvaneIDFromObject gives the stored calendar, made once per
// calendar in a batch; the dictionaries share it (nothing changes an identity once made).
CalendarValues calendarValuesOf(const std::shared_ptr<KRCalCalendar>& calendar, bool withID)
{
    // A null copy falls through to the stored calendar below. `calendar` must not be null on
    // either road; itemDictionaryForEvent returns before this call when the event has none.
    if (auto* shared = VQSharedCalendarCopies::current())
        if (const auto copy = shared->copyOf(calendar))
            return {copy->title(), copy->timeZone(), copy->color(), copy->readOnly(), withID ? copy->corvaneID() : nullptr};
    return {calendar->title(), calendar->timeZone(), calendar->color(), calendar->readOnly(),
            withID ? CorvaneID::CorvaneIDFromObject(std::static_pointer_cast<objectstore::ManagedObject>(calendar)) : nullptr};
}

// KRCalCalendar::effectiveTimeZone from the zone already read.
QString effectiveTimeZone(const QString& own) { return own.isEmpty() ? platform::icu_support::defaultTimeZoneId() : own; }

// `identity`, when given, receives the identity put under "corvaneID".
// The identity CorvaneIDFromObject gives an item named by its object ID alone (a plain store event
// or task): the ID and the entity's class. The builders already know the item's exact kind (and a
// task's reminder flag), so they make it without the checks; every other item goes through it.
CorvaneIDPtr identityByObjectID(const objectstore::ManagedObject& item)
{
    auto id = std::make_shared<CorvaneID>();
    id->setManagedObjectID(item.objectID());
    id->setObjectType(item.entity().className());
    return id;
}

// Both forms of an event's dictionary are built here, so a change to a shared entry reaches the
// view items and the transfer dictionaries alike. Nothing is returned for an object that is no
// event, has no context or has no calendar. `identity` is written only when an identity was made;
// it then points to the same object as the dictionary's entry, which lets the caller adopt it
// without a lookup.
std::optional<VQItemDictionary> itemDictionaryForEvent(const ObjectPtr& object, EventDictionaryUse use, CorvaneIDPtr* identity = nullptr)
{
    auto* event = vqobjects::asEvent(object.get());
    if (!event || !hasContext(object))
        return std::nullopt;
    auto calendar = event->calendar();
    if (!calendar)
        return std::nullopt;
    using namespace vqkeys;
    // Only the transfer form stores the calendar's identity, so calendarValuesOf is asked for it
    // only then and a view item does not pay for making one.
    const bool transfer = use == EventDictionaryUse::Transfer;
    const CalendarValues calendarValues = calendarValuesOf(calendar, transfer);
    // The event's values each read once, the plain ones by description.
    const vqobjects::EventReader reads(*event);
    const bool allDay = reads.isAllDay();
    // The occurrence date serves as the start, both in the stored entry and in the
    // all-day-or-multi-day test below, so the flag agrees with the dates a reader finds next to
    // it.
    const TimeValue start = event->occurrenceDate(), end = event->endDate();
    // Values the event lacks are left out rather than filled with a guess. Entries in key order.
    VQItemDictionary d = VQRecycledItemDictionaries::take();
    // Both uses write at most 17 entries: each adds two keys the other lacks to the 15 they share.
    // With a recycled array that is already large enough this allocates nothing.
    d.reserve(17);
    d.append(propertyObjectIsEK, typeid(*event) == typeid(KRCalEventEK)); // a final class
    if (transfer) {
        putString(d, calendarEffectiveTimeZone, effectiveTimeZone(calendarValues.timeZone));
        if (calendarValues.id)
            d.append(calendarObjectID, idValue(calendarValues.id));
    } else {
        // An empty zone is made null so that putString leaves the key out. calendarTimeZone()
        // treats a missing zone as empty and answers with the display zone.
        putString(d, calendarTimeZone, calendarValues.timeZone.isEmpty() ? QString() : calendarValues.timeZone);
    }
    d.append(calendarTitle, orEmpty(calendarValues.title));
    // The exact type is compared, not the family: a subclass of KRCalEvent may need a different
    // identity, so it goes through CorvaneIDFromObject. The dictionary receives its reference
    // before `id` is moved to the caller; the other order would store a null identity.
    if (auto id = typeid(*event) == typeid(KRCalEvent) ? identityByObjectID(*event) : CorvaneID::CorvaneIDFromObject(object)) {
        d.append(corvaneID, idValue(id));
        if (identity)
            *identity = std::move(id);
    }
    putDate(d, endDateInternal, end);
    d.append(hasRecurrenceInternal, event->hasRecurrence());
    d.append(isAllDay, allDay);
    d.append(isAllDayOrMultiDay, KRCalEvent::isAllDayOrMultiDay(allDay, start, end, calendarValues.timeZone));
    d.append(isReadOnly, !event->isEditableInCalendar(calendarValues.readOnly));
    d.append(isRootEvent, event->isRootEvent());
    // The swap to orange below is made for view items only, and a transfer dictionary keeps the
    // resolved colour. QColor's comparison includes alpha, so a half-transparent white is not
    // swapped.
    const QColor colour = KRCalEvent::colorFromCalendarColor(vqobjects::ownOrTagColor(*event, reads.itemColor()), calendarValues.color);
    // The views draw white items orange.
    putColor(d, itemColor, !transfer && colour == kSystemWhite ? kSystemOrange : colour);
    // The cached count says whether there is a place to read: no query for events without one.
    d.append(location, orEmpty(event->hasLocation() ? event->locationAbbreviation() : QString()));
    d.append(objectType, kKRCalEventClass);
    putDate(d, startDateInternal, start);
    if (!transfer) {
        const QString startZone = reads.startDateTimeZone();
        putString(d, startDateTimeZone, startZone.isEmpty() ? QString() : startZone);
    }
    const QString eventTitle = reads.title();
    // An event has both title entries even when its title is null. The task and note builders use
    // putString instead, so their keys can be missing and the accessors then return a null string.
    d.append(title, orEmpty(eventTitle));
    d.append(titleAndIconString, orEmpty(krmodel::titleWithIcons(eventTitle, reads.iconString(), true)));
    return d;
}

} // namespace

// The map and the flat form hold the same Transfer entries: the calendar's identity and effective
// zone are there, while the calendar's own zone and the event's start zone are not. Items for the
// views come from calendarEventForCoreDataEvent, which asks for the other set.
std::optional<QVariantMap> VQItemDictionaryForEvent(const ObjectPtr& object)
{
    return asMap(itemDictionaryForEvent(object, EventDictionaryUse::Transfer));
}

std::optional<VQItemDictionary> VQFlatItemDictionaryForEvent(const ObjectPtr& object)
{
    return itemDictionaryForEvent(object, EventDictionaryUse::Transfer);
}

// ---- task batches ----

// What a batch reads once for all of its tasks. Main-context objects on the batch's thread.
struct VQTaskDictionaryBatch::Reads {
    // The task attributes a dictionary reads, by description: an inherited attribute has one
    // description for every inheriting entity, so one set serves tasks, projects and templates.
    struct Attributes {
        using Description = const objectstore::AttributeDescription*;
        const objectstore::EntityDescription* entity = nullptr;
        Description isEKReminder = nullptr, completedDate = nullptr, endDate = nullptr, isAllDay = nullptr, hasRecurrenceInternal = nullptr,
                    readOnly = nullptr, itemColor = nullptr, locationCountInternal = nullptr, startDateIncludesTimeInteger = nullptr,
                    startDate = nullptr, title = nullptr, iconString = nullptr;
        // The owners' to-ones: a task names its owners by ID, so an owner met before is not filled.
        const objectstore::RelationshipDescription *calendar = nullptr, *project = nullptr;
        bool complete = false; // every one found
    };
    // A calendar's or project's values as a task's dictionary reads them.
    struct OwnerValues {
        bool readOnly = false;
        QColor color; // a calendar's color(), a project's itemColor()
    };
    struct Owner {
        objectstore::ObjectPtr object; // held for the batch, as the tasks hold it
        OwnerValues values;
    };

    // Read at the first task that needs it and then kept, so each task of a batch is judged
    // overdue against the same moment, even if midnight passes while the batch runs.
    std::optional<std::pair<TimeValue, TimeValue>> clock; // now and the start of its display day
    std::vector<Attributes> entities;
    // Calendars and projects share this table. Their values are kept as first read, so a change to
    // an owner while the batch is open is not seen by the tasks that follow.
    QHash<objectstore::ObjectID, Owner> owners; // by the owner's ID
    const objectstore::ManagedObjectContext* tagsContext = nullptr;
    bool mayHoldTags = true;

    // The task entity's attribute descriptions; null when the entity lacks one of them.
    const Attributes* attributesOf(const objectstore::EntityDescription& entity)
    {
        // An entity that lacked a description is remembered as well. Its later tasks get null at
        // once, with no second round of name lookups, and are read by ownTaskValues.
        for (const Attributes& known : entities)
            if (known.entity == &entity)
                return known.complete ? &known : nullptr;
        using A = Attributes;
        static const std::pair<QString, A::Description A::*> kNames[]{
            {QStringLiteral("isEKReminder"), &A::isEKReminder},
            {QStringLiteral("completedDate"), &A::completedDate},
            {QStringLiteral("endDate"), &A::endDate},
            {QStringLiteral("isAllDay"), &A::isAllDay},
            {QStringLiteral("hasRecurrenceInternal"), &A::hasRecurrenceInternal},
            {QStringLiteral("readOnly"), &A::readOnly},
            {QStringLiteral("itemColor"), &A::itemColor},
            {QStringLiteral("locationCountInternal"), &A::locationCountInternal},
            {QStringLiteral("startDateIncludesTimeInteger"), &A::startDateIncludesTimeInteger},
            {QStringLiteral("startDate"), &A::startDate},
            {QStringLiteral("title"), &A::title},
            {QStringLiteral("iconString"), &A::iconString},
        };
        A a;
        a.entity = &entity;
        a.complete = true;
        // The assignment stands left of && so that it runs for every name, even after one was
        // missing. `complete` can only go from true to false: one missing attribute out of twelve
        // is enough to send the entity's tasks down the slower road.
        for (const auto& [name, member] : kNames)
            a.complete = (a.*member = entity.attribute(name)) && a.complete;
        // A to-many relationship of the same name is refused, because ownerOf asks for a single
        // owner ID.
        const auto toOne = [&entity](const QString& name) {
            const objectstore::RelationshipDescription* r = entity.relationship(name);
            return r && !r->isToMany() ? r : nullptr;
        };
        a.calendar = toOne(QStringLiteral("calendar"));
        a.project = toOne(QStringLiteral("project"));
        a.complete = a.complete && a.calendar && a.project;
        entities.push_back(a);
        // The pointer leads into the vector, so it holds only until the next new entity is added.
        // itemDictionaryForTask uses it for one task and asks again for the next.
        return a.complete ? &entities.back() : nullptr;
    }

    std::pair<TimeValue, TimeValue> now()
    {
        if (!clock) {
            const TimeValue t = platform::currentTime();
            clock.emplace(t, KRCalTask::startOfDisplayDay(t));
        }
        return *clock;
    }

    // The values of the task's owner along `r` (none for no owner, or the task itself): by the
    // owner's ID, so only the first task of an owner fills it (`get`) and `read` gives its values.
    template <class Get, class Read>
    std::optional<OwnerValues> ownerOf(const KRCalTask& task, const objectstore::RelationshipDescription* r, const Get& get, const Read& read)
    {
        // The owner's ID is read from the task without loading the owner. With 200 tasks in 3
        // calendars, `get` and `read` run for 3 tasks and the other 197 are answered from the
        // table.
        const objectstore::ObjectID id = task.objectIDForRelationship(r);
        if (id.isNull() || id == task.objectID())
            return std::nullopt;
        auto it = owners.find(id);
        if (it == owners.end()) {
            // A failed `get` is not remembered, so the next task that names this ID tries again.
            // The caller sees the same result as for a task without an owner.
            const auto object = get(task);
            if (!object)
                return std::nullopt; // not of the owner's class
            it = owners.insert(id, Owner{object, {object->readOnly(), read(*object)}});
        }
        return it->values;
    }

    // False only when the task's context (asked on its own thread, once a batch) holds no tag.
    bool tagsMayColor(const KRCalTask& task)
    {
        // True is the cautious answer: it costs a tag read per task but cannot lose a colour. It
        // is given whenever the context is missing or may not be asked on this thread.
        objectstore::ManagedObjectContext* context = task.managedObjectContext();
        if (!context || !context->isOnOwningThread())
            return true;
        // Only the last context is remembered. Tasks from two contexts in turn still get the right
        // answer, but the question is asked again at each switch.
        if (tagsContext != context) {
            tagsContext = context;
            mayHoldTags = KRCoreDataFetchOperation::contextMayHoldTags(*context);
        }
        return mayHoldTags;
    }
};

namespace {
// Each thread has its own pointer, so a batch opened on one thread does not lend its main-context
// objects to builders running on another.
thread_local VQTaskDictionaryBatch::Reads* t_taskBatch = nullptr;
} // namespace

VQTaskDictionaryBatch::VQTaskDictionaryBatch()
{
    // A batch opened inside another on the same thread makes no Reads of its own; its tasks go on
    // using the outer one's owners, clock and descriptions.
    if (!t_taskBatch) {
        m_reads = std::make_unique<Reads>();
        t_taskBatch = m_reads.get();
    }
}

VQTaskDictionaryBatch::~VQTaskDictionaryBatch()
{
    // Only the batch that installed its Reads removes them, so the end of an inner batch leaves
    // the outer one working. The pointer is cleared before m_reads is freed, as members are
    // destroyed after this body. The outer batch must therefore end last, and on the thread that
    // opened it.
    if (m_reads)
        t_taskBatch = nullptr;
}

namespace {

// ManagedObject::dateForKey on a value already read.
TimeValue dateValue(const QVariant& v) { return v.isValid() ? v.toDouble() : platform::noDateTime; }
// KRCalStoreObject::colorForKey on a value already read.
QColor colorValue(const QVariant& v) { return v.canConvert<QVariantList>() ? krmodel::colorWithArray(v.toList()) : QColor(); }
// A cached flag or count ("...Internal") as hasRecurrence and hasLocation read it, or nothing
// when the store has none yet.
bool isCached(const QVariant& v) { return v.isValid() && !v.isNull(); }

// The values of a task its dictionary holds, each read once.
struct TaskValues {
    bool isEKReminder = false, dueIncludesTime = true, hasRecurrence = false, editable = true, hasLocation = false, startIncludesTime = false;
    TimeValue completed = platform::noDateTime, due = platform::noDateTime, start = platform::noDateTime;
    QString title, iconString;
    std::optional<bool> overdue; // asked only with an overdue colour
    // Stays invalid when `overdue` is true: both readers return before they work out a colour that
    // would not be shown.
    QColor color;
};

// The values read in the batch: attributes by description, owners and the clock once a batch.
// The rules are the model's (KRCalTask::isEditable, hasRecurrence, hasLocation, color).
TaskValues batchTaskValues(const KRCalTask& task, const VQTaskDictionaryBatch::Reads::Attributes& a, VQTaskDictionaryBatch::Reads& batch,
                           bool askOverdue)
{
    // The results must match those of ownTaskValues. A rule changed in one has to change in the
    // other, or a task would look different depending on whether a batch is open.
    TaskValues v;
    v.isEKReminder = task.valueForAttribute(a.isEKReminder).toBool();
    v.completed = dateValue(task.valueForAttribute(a.completedDate));
    v.due = dateValue(task.valueForAttribute(a.endDate));
    // The attribute is the reverse of the value kept. An unset one reads as false, so such a
    // task's due date counts as having a time.
    v.dueIncludesTime = !task.valueForAttribute(a.isAllDay).toBool();
    const QVariant& recurs = task.valueForAttribute(a.hasRecurrenceInternal);
    // Only a missing cached flag sends the question to the task itself; a stored false is an
    // answer and is taken as it is. The location count below follows the same pattern, with 0 as a
    // valid answer.
    v.hasRecurrence = isCached(recurs) ? recurs.toBool() : task.hasRecurrence();
    // A project that is the task itself neither locks it nor lends it a colour (its own is unset here).
    const auto calendarValues = batch.ownerOf(
        task, a.calendar, [](const KRCalTask& t) { return t.calendar(); }, [](const KRCalCalendar& c) { return c.color(); });
    const auto projectValues = batch.ownerOf(
        task, a.project, [](const KRCalTask& t) { return t.project(); }, [](const KRProject& p) { return p.itemColor(); });
    // Any one of the task, its project and its calendar can lock it. A missing owner locks
    // nothing.
    v.editable = !task.valueForAttribute(a.readOnly).toBool() && !(projectValues && projectValues->readOnly) &&
                 !(calendarValues && calendarValues->readOnly);
    const QVariant& locations = task.valueForAttribute(a.locationCountInternal);
    v.hasLocation = isCached(locations) ? locations.toLongLong() > 0 : task.hasLocation();
    v.startIncludesTime = task.valueForAttribute(a.startDateIncludesTimeInteger).toBool();
    v.start = dateValue(task.valueForAttribute(a.startDate));
    v.title = task.valueForAttribute(a.title).toString();
    v.iconString = task.valueForAttribute(a.iconString).toString();
    if (askOverdue) {
        const auto [now, dayStart] = batch.now();
        // The due date, its time flag and the completion date must be read before this. `now` and
        // `dayStart` come as a pair from the batch's clock, so they belong to the same day.
        v.overdue = krmodel::isOverdueTask(v.due, v.dueIncludesTime, v.completed, now, dayStart);
        if (*v.overdue)
            return v; // the overdue colour replaces the task's
    }
    // krmodel::itemDisplayColor on the values read once.
    QColor own = colorValue(task.valueForAttribute(a.itemColor));
    // The task's own colour wins, so tags are looked at only without one. When the context holds
    // no tags at all, the tag read is skipped for every task of the batch.
    if (!own.isValid() && batch.tagsMayColor(task))
        own = krmodel::firstTagColor(task);
    if (own.isValid()) {
        v.color = own;
    } else {
        // These two small types give the kept colours the accessors that inheritedDisplayColor
        // calls on a project and a calendar. The model's rule thus decides between them while
        // neither owner has to be loaded for this task; a missing owner is passed as null.
        struct Project { QColor c; QColor itemColor() const { return c; } };
        struct Calendar { QColor c; QColor color() const { return c; } };
        const std::optional<Project> p = projectValues ? std::optional<Project>(Project{projectValues->color}) : std::nullopt;
        const std::optional<Calendar> c = calendarValues ? std::optional<Calendar>(Calendar{calendarValues->color}) : std::nullopt;
        v.color = krmodel::inheritedDisplayColor(p ? &*p : nullptr, c ? &*c : nullptr);
    }
    return v;
}

// The same, each task reading everything itself (no batch open, or an entity without the attributes).
TaskValues ownTaskValues(const KRCalTask& task, bool askOverdue)
{
    TaskValues v;
    v.isEKReminder = task.isEKReminder();
    v.completed = task.completedTime();
    v.due = task.dueTime();
    v.dueIncludesTime = task.dueDateIncludesTime();
    v.hasRecurrence = task.hasRecurrence();
    v.editable = task.isEditable();
    v.hasLocation = task.hasLocation();
    v.startIncludesTime = task.startDateIncludesTime();
    v.start = task.startTime();
    v.title = task.title();
    v.iconString = task.iconString();
    if (askOverdue) {
        // Without a batch the clock is read for each task, so two tasks built around the same
        // moment can be measured against slightly different times.
        const TimeValue now = platform::currentTime();
        v.overdue = krmodel::isOverdueTask(v.due, v.dueIncludesTime, v.completed, now, KRCalTask::startOfDisplayDay(now));
        if (*v.overdue)
            return v;
    }
    v.color = task.color();
    return v;
}

// The values are collected first, by batch or by the task itself, and written afterwards by one
// piece of code, so both roads give the same keys. Subclasses of the task are accepted here;
// calendarItemsFromCoreDataItems is the one that narrows by entity.
std::optional<VQItemDictionary> itemDictionaryForTask(const ObjectPtr& object, const std::optional<QColor>& overdueColor)
{
    auto* task = dynamic_cast<const KRCalTask*>(object.get());
    if (!task || !hasContext(object))
        return std::nullopt;
    using namespace vqkeys;
    // Null means there is no batch on this thread, or that the task's entity lacks a needed
    // description. Either way the task reads its own values.
    const auto* attributes = t_taskBatch ? t_taskBatch->attributesOf(task->entity()) : nullptr;
    const TaskValues v = attributes ? batchTaskValues(*task, *attributes, *t_taskBatch, overdueColor.has_value())
                                    : ownTaskValues(*task, overdueColor.has_value());
    VQItemDictionary d = VQRecycledItemDictionaries::take(); // entries in key order
    d.reserve(16);
    d.append(propertyObjectIsEK, v.isEKReminder);
    putDate(d, completedDate, v.completed);
    if (auto id = typeid(*task) == typeid(KRCalTask) && !v.isEKReminder ? identityByObjectID(*task) : CorvaneID::CorvaneIDFromObject(object))
        d.append(corvaneID, idValue(id));
    d.append(dueDateIncludesTime, v.dueIncludesTime);
    putDate(d, endDateInternal, v.due);
    d.append(hasRecurrenceInternal, v.hasRecurrence);
    d.append(isReadOnly, !v.editable);
    // `overdue` is only set when an overdue colour was given, so *overdueColor holds a value
    // whenever it is used here. An invalid colour on either side leaves the key out.
    putColor(d, itemColor, v.overdue.value_or(false) ? *overdueColor : v.color);
    d.append(location, orEmpty(v.hasLocation ? task->locationAbbreviation() : QString()));
    d.append(objectType, kKRCalTaskClass);
    d.append(startDateIncludesTimeInteger, v.startIncludesTime);
    putDate(d, startDateInternal, v.start);
    putString(d, title, v.title);
    putString(d, titleAndIconString, krmodel::titleWithIcons(v.title, v.iconString, true));
    return d;
}

} // namespace

std::optional<QVariantMap> VQItemDictionaryForTask(const ObjectPtr& object, const std::optional<QColor>& overdueColor)
{
    return asMap(itemDictionaryForTask(object, overdueColor));
}

std::optional<VQItemDictionary> VQFlatItemDictionaryForTask(const ObjectPtr& object, const std::optional<QColor>& overdueColor)
{
    return itemDictionaryForTask(object, overdueColor);
}

std::optional<QVariantMap> VQItemDictionaryForNote(const ObjectPtr& object)
{
    return asMap(VQFlatItemDictionaryForNote(object));
}

std::optional<VQItemDictionary> VQFlatItemDictionaryForNote(const ObjectPtr& object)
{
    auto* note = dynamic_cast<const KRCalNote*>(object.get());
    if (!note || !hasContext(object))
        return std::nullopt;
    using namespace vqkeys;
    VQItemDictionary d = VQRecycledItemDictionaries::take(); // entries in key order
    d.reserve(7);
    if (auto id = CorvaneID::CorvaneIDFromObject(object))
        d.append(corvaneID, idValue(id));
    d.append(isReadOnly, !note->isEditable());
    putColor(d, itemColor, note->color());
    d.append(objectType, kKRCalNoteClass);
    // A note has only this one date and no end entry. An item made from the dictionary therefore
    // reports noDateTime as its end and a duration of 0.
    putDate(d, startDateInternal, note->dateToPinOnCalendar());
    const QString noteTitle = note->title();
    putString(d, title, noteTitle);
    putString(d, titleAndIconString, krmodel::titleWithIcons(noteTitle, note->iconString(), true));
    return d;
}

// ---- items ----

VQItemDictionary::VQItemDictionary(const QVariantMap& map)
{
    // A QVariantMap is walked in key order and holds each key once, which is just what the array
    // requires, so nothing is sorted or checked.
    m_entries.reserve(size_t(map.size()));
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        m_entries.emplace_back(it.key(), it.value());
}

namespace {
bool entryBefore(const std::pair<QString, QVariant>& entry, const QString& key) { return entry.first < key; }
} // namespace

const QVariant* VQItemDictionary::find(const QString& key) const
{
    // lower_bound gives the first entry that is not before the key, which may be a later key:
    // looking for "b" among "a" and "c" lands on "c", and the comparison below turns that into
    // null. The returned pointer holds until the dictionary is next changed.
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key, entryBefore);
    return it != m_entries.end() && it->first == key ? &it->second : nullptr;
}

void VQItemDictionary::insert(const QString& key, QVariant value)
{
    // A key past the last one is simply added. After this test the key is at or before the last
    // entry, so the search below cannot reach the end and `it` may be dereferenced.
    if (m_entries.empty() || m_entries.back().first < key) {
        m_entries.emplace_back(key, std::move(value));
        return;
    }
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key, entryBefore);
    // An existing key keeps its place and only its value changes, which keeps the keys unique. A
    // new one goes in front of the first larger key: "b" added to "a", "c" gives "a", "b", "c" and
    // shifts "c" by one.
    if (it->first == key)
        it->second = std::move(value);
    else
        m_entries.emplace(it, key, std::move(value));
}

QVariantMap VQItemDictionary::toMap() const&
{
    // The entries arrive sorted, so the hint at the end puts each in place without a search. The
    // finished std::map is then moved into the QVariantMap.
    std::map<QString, QVariant> map;
    for (const auto& [key, value] : m_entries)
        map.emplace_hint(map.end(), key, value);
    return QVariantMap(std::move(map));
}

QVariantMap VQItemDictionary::toMap() &&
{
    std::map<QString, QVariant> map;
    for (auto& [key, value] : m_entries)
        map.emplace_hint(map.end(), std::move(key), std::move(value));
    // The keys have been moved from and are no longer in order, so the entries are dropped to
    // leave an empty dictionary that can be used again.
    m_entries.clear();
    return QVariantMap(std::move(map));
}

namespace {
thread_local VQRecycledItemDictionaries* t_recycledDictionaries = nullptr;
} // namespace

VQRecycledItemDictionaries::VQRecycledItemDictionaries(std::vector<VQItemDictionary> dictionaries)
    : m_outer(t_recycledDictionaries), m_dictionaries(std::move(dictionaries))
{
    // The outer scope is remembered in m_outer and put back by the destructor, so scopes must
    // close in reverse order on the thread that opened them.
    t_recycledDictionaries = this;
}

VQRecycledItemDictionaries::~VQRecycledItemDictionaries() { t_recycledDictionaries = m_outer; }

VQItemDictionary VQRecycledItemDictionaries::take()
{
    VQRecycledItemDictionaries* scope = t_recycledDictionaries;
    // Only the innermost scope is asked. Once it has run out, a new dictionary is made even if an
    // outer scope still has some.
    if (!scope || scope->m_dictionaries.empty())
        return {};
    VQItemDictionary d = std::move(scope->m_dictionaries.back());
    scope->m_dictionaries.pop_back();
    // The old values are released here, while the array keeps its capacity for the caller's
    // reserve and appends. Without this the builder would append behind old entries and break the
    // key order.
    d.clear();
    return d;
}

void VQCalendarItem::adoptDictionary(VQItemDictionary dictionary)
{
    // The identity has to be read before the dictionary is moved away on the next line. A missing
    // or differently typed entry gives a null identity.
    const CorvaneIDPtr id = dictionary.value(vqkeys::corvaneID).value<CorvaneIDPtr>();
    adoptDictionary(std::move(dictionary), id);
}

void VQCalendarItem::adoptDictionary(VQItemDictionary dictionary, const CorvaneIDPtr& id)
{
    m_eventDictionary = std::move(dictionary);
    setCorvaneID(id);
}

std::shared_ptr<VQCalendarItem> VQCalendarItem::init()
{
    auto item = std::make_shared<VQCalendarItem>();
    const CorvaneIDPtr id = CorvaneID::initWithUUID(QUuid::createUuid());
    item->m_eventDictionary.insert(vqkeys::objectType, kKRCalEventClass);
    item->m_eventDictionary.insert(vqkeys::corvaneID, idValue(id));
    item->setCorvaneID(id);
    return item;
}

namespace {
std::shared_ptr<VQCalendarItem> bareItem(const ObjectPtr& object, const QString& kind)
{
    // These two entries are all such an item has: its dates read as noDateTime, its title as null
    // and its flags as false. The identity is still the object's, so the item can be compared with
    // a full one.
    return VQCalendarItem::initWithItemDictionary(
        QVariantMap{{vqkeys::objectType, kind}, {vqkeys::corvaneID, idValue(CorvaneID::CorvaneIDFromObject(object))}});
}
} // namespace

std::shared_ptr<VQCalendarItem> VQCalendarItem::calendarEventForCoreDataEvent(const ObjectPtr& object, bool safe)
{
    if (!vqobjects::asEvent(object.get()))
        return nullptr;
    // A deleted event takes this road too. `safe` therefore decides whether a view gets a
    // placeholder for it or nothing.
    if (!hasContext(object))
        return safe ? bareItem(object, kKRCalEventClass) : nullptr;
    // None for an event without a calendar.
    CorvaneIDPtr id;
    std::optional<VQItemDictionary> d = itemDictionaryForEvent(object, EventDictionaryUse::ViewItem, &id);
    if (!d)
        return nullptr;
    auto item = std::make_shared<VQCalendarItem>();
    item->adoptDictionary(std::move(*d), id);
    return item;
}

QList<std::shared_ptr<VQCalendarItem>> VQCalendarItem::calendarEventsForCoreDataEvents(const objectstore::ObjectList& events)
{
    QList<std::shared_ptr<VQCalendarItem>> items;
    // Events that give no item are skipped, so the result can be shorter than the input and
    // positions in the two lists need not match.
    items.reserve(events.size());
    const VQSharedCalendarCopies calendars; // each calendar read once
    for (const auto& event : events)
        if (auto item = calendarEventForCoreDataEvent(event, false))
            items << item;
    return items;
}

std::shared_ptr<VQCalendarItem> VQCalendarItem::calendarTaskForCoreDataTask(const ObjectPtr& object, bool safe)
{
    if (!dynamic_cast<const KRCalTask*>(object.get()))
        return nullptr;
    if (!hasContext(object))
        return safe ? bareItem(object, kKRCalTaskClass) : nullptr;
    // No overdue colour is passed, so the item carries the task's own colour even when
    // calendarItemIsOverdue() is true for it.
    std::optional<VQItemDictionary> d = itemDictionaryForTask(object, std::nullopt);
    return d ? initWithItemDictionary(std::move(*d)) : nullptr;
}

QList<std::shared_ptr<VQCalendarItem>> VQCalendarItem::calendarTasksForCoreDataTasks(const objectstore::ObjectList& tasks)
{
    QList<std::shared_ptr<VQCalendarItem>> items;
    // No VQTaskDictionaryBatch is opened here. Owners and descriptions are read once for the list
    // only if the caller has one open on this thread.
    for (const auto& task : tasks)
        if (auto item = calendarTaskForCoreDataTask(task, false))
            items << item;
    return items;
}

QList<std::shared_ptr<VQCalendarItem>> VQCalendarItem::calendarItemsFromCoreDataItems(const objectstore::ObjectList& objects, bool safe)
{
    QList<std::shared_ptr<VQCalendarItem>> items;
    const VQSharedCalendarCopies calendars; // each calendar read once
    for (const auto& object : objects) {
        std::shared_ptr<VQCalendarItem> item;
        if (auto* event = dynamic_cast<const KRCalEvent*>(object.get())) {
            // Both tests look at subclasses, so they have to come before the event is built:
            // calendarEventForCoreDataEvent would accept a deleted exception or a template like
            // any other event.
            auto* exception = dynamic_cast<const KRCalEventException*>(event);
            if ((exception && exception->isDeletedException()) || dynamic_cast<const KRCalEventTemplate*>(event))
                continue;
            item = calendarEventForCoreDataEvent(object, safe);
        } else if (object && object->entityName() == kKRCalTaskClass) {
            // The branch compares the entity's name instead of casting, because entities that
            // inherit from the task, such as projects, would pass a cast.
            item = calendarTaskForCoreDataTask(object, safe);
        }
        if (item)
            items << item;
    }
    return items;
}

QList<std::shared_ptr<VQCalendarItem>> VQCalendarItem::calendarItemWrappersFromManagedObjectIDs(const QList<objectstore::ObjectID>& ids)
{
    QList<std::shared_ptr<VQCalendarItem>> items;
    for (const auto& objectID : ids) {
        const CorvaneIDPtr wrapper = CorvaneID::CorvaneIDWrapperForManagedObjectID(objectID);
        auto item = init();
        item->m_eventDictionary.insert(vqkeys::objectType, wrapper->objectType());
        // This replaces the random identity from init() in the property that equality and hashing
        // use. The entry under "corvaneID" in the dictionary keeps the random one.
        item->setCorvaneID(wrapper);
        items << item;
    }
    return items;
}

void VQCalendarItem::makeCorvaneIDUUIDBased() { setCorvaneID(CorvaneID::initWithUUID(QUuid::createUuid())); }

std::shared_ptr<VQCalendarItem> VQCalendarItem::copy() const
{
    // Only the dictionary goes into the new item; the copied properties and loaded relationships,
    // such as title() and alarms(), start out empty. The class is chosen at run time because a
    // mutable item may be copied through a pointer to its base.
    std::shared_ptr<VQCalendarItem> item =
        dynamic_cast<const VQMutableCalendarItem*>(this) ? initWithItemDictionary<VQMutableCalendarItem>(m_eventDictionary)
                                                          : initWithItemDictionary<VQCalendarItem>(m_eventDictionary);
    // The new item has just taken its identity from the dictionary, which no longer matches the
    // property after makeCorvaneIDUUIDBased(). Setting it again keeps the copy equal to this item.
    item->setCorvaneID(corvaneID());
    item->m_evenView = m_evenView;
    return item;
}

std::shared_ptr<VQMutableCalendarItem> VQCalendarItem::mutableCopy() const
{
    auto item = initWithItemDictionary<VQMutableCalendarItem>(m_eventDictionary);
    item->setEvenView(m_evenView);
    return item;
}

// ---- archive ----

namespace {
// Marks a map in the archive as an encoded identity. Without it, unarchivedValue could not tell
// one from an ordinary map stored as a value.
const QString kArchivedCorvaneID = QStringLiteral("$CorvaneID");

QVariant archivedValue(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<CorvaneIDPtr>()) {
        const auto id = value.value<CorvaneIDPtr>();
        // A null identity becomes a map that holds only the marker, so its key still appears in
        // the archive.
        QVariantMap archive = id ? id->encode() : QVariantMap();
        archive.insert(kArchivedCorvaneID, true);
        return archive;
    }
    return value;
}

QVariant unarchivedValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantMap && value.toMap().value(kArchivedCorvaneID).toBool())
        return QVariant::fromValue(CorvaneID::decode(value.toMap()));
    return value;
}
} // namespace

QVariantMap VQCalendarItem::encodeWithCoder() const
{
    // toMap() copies here, so encoding the values in place leaves the item's own dictionary as it
    // was.
    QVariantMap dictionary = m_eventDictionary.toMap();
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
        it.value() = archivedValue(it.value());
    return {{vqkeys::eventDictionary, dictionary}};
}

std::shared_ptr<VQCalendarItem> VQCalendarItem::initWithCoder(const QVariantMap& archive)
{
    const QVariant stored = archive.value(vqkeys::eventDictionary);
    if (stored.typeId() != QMetaType::QVariantMap)
        return nullptr;
    QVariantMap dictionary;
    const QVariantMap map = stored.toMap();
    // Identities must be decoded before the item is made, as adoptDictionary looks for a
    // CorvaneIDPtr under "corvaneID" and would find none in a value that was still a map.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        dictionary.insert(it.key(), unarchivedValue(it.value()));
    return initWithItemDictionary(dictionary);
}

// ---- accessors ----

TimeValue VQCalendarItem::date(const QString& key) const
{
    const QVariant v = m_eventDictionary.value(key);
    if (!v.isValid() || v.isNull())
        return platform::noDateTime;
    bool ok = false;
    const double t = v.toDouble(&ok);
    // The dictionary may come from an archive or a caller, so the entry need not be a usable
    // number. Text that is no number, an infinity or a NaN all count as a missing date, which
    // spares the date arithmetic further on.
    return ok && std::isfinite(t) ? t : platform::noDateTime;
}

QString VQCalendarItem::calendarItemClass() const
{
    const QString kind = m_eventDictionary.value(vqkeys::objectType).toString();
    return objectstore::ClassRegistry::factory(kind) ? kind : QString();
}

// This is the identity of the item's calendar; the item's own is corvaneID(). It is null for view
// items of events, whose dictionary leaves that key out.
CorvaneIDPtr VQCalendarItem::calendarItemIdentifier() const { return m_eventDictionary.value(vqkeys::calendarObjectID).value<CorvaneIDPtr>(); }
QString VQCalendarItem::calendarItemTitle() const { return m_eventDictionary.value(vqkeys::title).toString(); }
QString VQCalendarItem::calendarItemLocation() const { return m_eventDictionary.value(vqkeys::location).toString(); }
QString VQCalendarItem::calendarItemIconAndTitle() const { return m_eventDictionary.value(vqkeys::titleAndIconString).toString(); }
QColor VQCalendarItem::calendarItemColor() const { return m_eventDictionary.value(vqkeys::itemColor).value<QColor>(); }
TimeValue VQCalendarItem::calendarItemStartTime() const { return date(vqkeys::startDateInternal); }
TimeValue VQCalendarItem::calendarItemEndTime() const { return date(vqkeys::endDateInternal); }
TimeValue VQCalendarItem::calendarItemCompletedTime() const { return date(vqkeys::completedDate); }
bool VQCalendarItem::calendarItemIsReadOnly() const { return flag(vqkeys::isReadOnly); }
bool VQCalendarItem::calendarItemIsAllDayOrMultiDay() const { return flag(vqkeys::isAllDayOrMultiDay); }
// The task builder writes this key and the next one's, the event builder neither, so both
// accessors are false for an event whether or not it has times.
bool VQCalendarItem::calendarItemEndDateIncludesTime() const { return flag(vqkeys::dueDateIncludesTime); }
bool VQCalendarItem::calendarItemStartDateIncludesTime() const { return flag(vqkeys::startDateIncludesTimeInteger); }

bool VQCalendarItem::calendarItemIsRecuring() const
{
    const QVariant explicitFlag = m_eventDictionary.value(vqkeys::isRecuring);
    // Either entry is enough. An explicit false does not hide a recurrence recorded under
    // hasRecurrenceInternal.
    return explicitFlag.isValid() ? explicitFlag.toBool() || flag(vqkeys::hasRecurrenceInternal) : flag(vqkeys::hasRecurrenceInternal);
}

QString VQCalendarItem::calendarTimeZone() const
{
    return effectiveTimeZone(m_eventDictionary.value(vqkeys::calendarTimeZone).toString());
}

bool VQCalendarItem::calendarItemIsTask() const { return m_eventDictionary.value(vqkeys::objectType).toString() == kKRCalTaskClass; }
bool VQCalendarItem::calendarItemIsEvent() const { return m_eventDictionary.value(vqkeys::objectType).toString() == kKRCalEventClass; }

bool VQCalendarItem::calendarItemIsAllDay() const
{
    if (calendarItemIsEvent())
        return flag(vqkeys::isAllDay);
    if (!calendarItemIsTask())
        return false;
    const bool hasStart = !platform::isNoDate(calendarItemStartTime()), hasDue = !platform::isNoDate(calendarItemEndTime());
    if (!hasStart && !hasDue)
        return false;
    // For a task the answer comes from its dates, not from the isAllDay entry: at least one date
    // must be there, and none that is there may include a time. A task with only an untimed due
    // date is all-day; one with an untimed start and a due time is not.
    return (!hasStart || !calendarItemStartDateIncludesTime()) && (!hasDue || !calendarItemEndDateIncludesTime());
}

VQCalendarDateRange VQCalendarItem::calendarItemDateRange() const
{
    return VQCalendarDateRange::calendarDateRangeFromAbsoluteTime(calendarItemStartTime(), calendarItemEndTime());
}

qint64 VQCalendarItem::calendarItemDuration() const
{
    const TimeValue s = calendarItemStartTime(), e = calendarItemEndTime();
    if (platform::isNoDate(s) || platform::isNoDate(e))
        return 0;
    // The fraction is cut off towards zero, so 3600.9 seconds give 3600. An end before the start
    // gives a negative result, and a missing date gives 0 above.
    return qint64(e - s);
}

bool VQCalendarItem::isCompleted() const { return !platform::isNoDate(calendarItemCompletedTime()); }

bool VQCalendarItem::calendarItemIsOverdue() const
{
    const TimeValue due = calendarItemEndTime();
    if (!calendarItemIsTask() || isCompleted() || platform::isNoDate(due))
        return false;
    TimeValue now = platform::currentTime();
    // An untimed due date is measured against the start of today, so a task due today is not
    // overdue at any hour, and one due yesterday is from midnight on. A timed due date is measured
    // against the present moment.
    if (!calendarItemEndDateIncludesTime())
        now = startOfDayForTime(defaultTimeZone(), now);
    return due < now;
}

bool VQCalendarItem::canMoveTask() const
{
    if (!calendarItemIsTask())
        return false;
    const bool startTimed = calendarItemStartDateIncludesTime(), dueTimed = calendarItemEndDateIncludesTime();
    if (startTimed == dueTimed)
        return true;
    // Reached only when one date has a time and the other does not. The single movable case is a
    // timed due date without a start; a timed start with an untimed due date, or an untimed start
    // before a timed due date, stays where it is.
    return dueTimed && !platform::isNoDate(calendarItemEndTime()) && platform::isNoDate(calendarItemStartTime());
}

bool VQCalendarItem::isEqualByComparingEventDateInfoWithEvent(const VQCalendarItem& other) const
{
    return calendarItemStartTime() == other.calendarItemStartTime() && calendarItemEndTime() == other.calendarItemEndTime() &&
           calendarItemIsAllDayOrMultiDay() == other.calendarItemIsAllDayOrMultiDay();
}

void VQCalendarItem::setTaskAsAllDay(bool allDay)
{
    m_eventDictionary.insert(vqkeys::isAllDay, allDay);
    // An item that is not all-day still counts here when its start and end fall on different days.
    // The times must already be in the dictionary, since this method does not change them.
    m_eventDictionary.insert(vqkeys::isAllDayOrMultiDay,
                             allDay || !NSDateExtensions::isSameDayAs(calendarItemStartTime(), calendarItemEndTime()));
}

QString VQCalendarItem::stringFromDate(TimeValue t)
{
    if (platform::isNoDate(t))
        return QStringLiteral("(null)");
    // Formatting reads the display zone each time; nothing shared is written.
    const QTimeZone zone(platform::icu_support::defaultTimeZoneId().toUtf8());
    // The added constant turns a TimeValue into Unix seconds, so a TimeValue of 0 is 2001-01-01
    // 00:00 UTC. floor keeps earlier times in the right second: -0.5 becomes -1, where a plain
    // cast would give 0. An unknown zone identifier falls back to the system's zone.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(qint64(std::floor(t)) + 978307200, zone.isValid() ? zone : QTimeZone::systemTimeZone());
    return when.toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

QString VQCalendarItem::description() const
{
    // A title among the copied properties shows that the item was filled on that road, so its
    // dates are taken from there too. Otherwise the text below is made from the dictionary.
    if (!title().isEmpty())
        return QStringLiteral("%1:  %2  (%3 to %4)").arg(className(), title(), stringFromDate(startDate()), stringFromDate(endDate()));
    const TimeValue s = calendarItemStartTime(), e = calendarItemEndTime();
    auto day = [](TimeValue t) { return platform::isNoDate(t) ? qint64(0) : qint64(NSDateExtensions::dayInterval(t)); };
    const auto id = corvaneID();
    // The strings go in with the last call and are replaced in one pass, so a title that contains
    // something like "%7" is not taken for a placeholder. The day numbers have calls of their own
    // because they are padded to three characters.
    return QStringLiteral("<%1-%2> { %3-%4, %5, %6 to %7 - %8 }")
        .arg(calendarItemIsTask() ? QStringLiteral("TASK") : QStringLiteral("EVENT"),
             calendarItemIsAllDay() ? QStringLiteral("ALLDAY") : QStringLiteral(" TIMED"))
        .arg(day(s), 3)
        .arg(day(e), 3)
        .arg(calendarItemTitle(), stringFromDate(s), stringFromDate(e), id ? id->stringValue() : QStringLiteral("(null)"));
}

// ---- the mutable item ----

void VQMutableCalendarItem::recomputeAllDayOrMultiDay()
{
    // Reads the all-day flag and both dates back from the dictionary, so a setter must store its
    // own value before calling this.
    mutableDictionary().insert(vqkeys::isAllDayOrMultiDay,
                               calendarItemIsAllDay() || !NSDateExtensions::isSameDayAs(calendarItemStartTime(), calendarItemEndTime()));
}

void VQMutableCalendarItem::setCalendarItemColor(const std::optional<QColor>& color)
{
    // An invalid colour is treated like none, so the entry holds a valid colour after each call.
    mutableDictionary().insert(vqkeys::itemColor, color && color->isValid() ? *color : kSystemBlue);
}

void VQMutableCalendarItem::setCalendarItemTitle(const QString& title)
{
    mutableDictionary().insert(vqkeys::title, title.isNull() ? QString(QLatin1String("")) : title);
}

void VQMutableCalendarItem::setCalendarItemLocation(const QString& location)
{
    mutableDictionary().insert(vqkeys::locationCountInternal, !location.isNull());
    mutableDictionary().insert(vqkeys::location, location.isNull() ? QString(QLatin1String("")) : location);
}

void VQMutableCalendarItem::setCalendarItemStartTime(TimeValue t)
{
    mutableDictionary().insert(vqkeys::startDateInternal, platform::isNoDate(t) ? platform::currentTime() : t);
    recomputeAllDayOrMultiDay();
}

void VQMutableCalendarItem::setCalendarItemEndTime(TimeValue t)
{
    mutableDictionary().insert(vqkeys::endDateInternal, platform::isNoDate(t) ? platform::currentTime() : t);
    recomputeAllDayOrMultiDay();
}

void VQMutableCalendarItem::setCalendarItemIsAllDay(bool allDay)
{
    mutableDictionary().insert(vqkeys::isAllDay, allDay);
    // Needed for the case of switching all-day off, where no date setter runs afterwards. When
    // switching it on, the two setters below compute the flag again from the widened dates.
    recomputeAllDayOrMultiDay();
    // Switching all-day off leaves the dates as they are: the times of day lost when they were
    // widened are not brought back.
    if (allDay) {
        setCalendarItemStartTime(NSDateExtensions::beginningOfDay(calendarItemStartTime()));
        setCalendarItemEndTime(NSDateExtensions::endOfDay(calendarItemEndTime()));
    }
}

void VQMutableCalendarItem::setCalendarItemStartTime(TimeValue t, bool keepDuration)
{
    // The span has to be taken before the start changes. An item from 9:00 to 10:30 has a span of
    // 5400 seconds, so moving its start to 14:00 puts its end at 15:30. Without keepDuration the
    // end stays put and may come before the new start.
    const double span = calendarItemEndTime() - calendarItemStartTime();
    setCalendarItemStartTime(t);
    if (keepDuration)
        setCalendarItemEndTime(calendarItemStartTime() + span);
}

void VQMutableCalendarItem::setCalendarItemEndTime(TimeValue t, bool keepDuration)
{
    // The mirror of the start setter: with the same 5400 seconds, an end set to 16:00 moves the
    // start to 14:30.
    const double span = calendarItemEndTime() - calendarItemStartTime();
    setCalendarItemEndTime(t);
    if (keepDuration)
        setCalendarItemStartTime(calendarItemEndTime() - span);
}

void VQMutableCalendarItem::setAllDayForDate(TimeValue date)
{
    // Taken before the start is overwritten, since calendarItemDuration() reads the dictionary. An
    // item that lacks a date gives 0 and so fills just the one day.
    const qint64 duration = calendarItemDuration();
    const TimeValue start = NSDateExtensions::beginningOfDay(date);
    setCalendarItemStartTime(start);
    // A one-hour item reaches 01:00 on the chosen day and ends with that day. A 26-hour item
    // reaches 02:00 on the next day, so it covers two days.
    setCalendarItemEndTime(NSDateExtensions::endOfDay(start + double(duration)));
    // Comes last because it widens whatever dates are stored: called first, it would stretch the
    // old dates to whole days, and the all-day flag would then be worked out for the wrong ones.
    setCalendarItemIsAllDay(true);
}
