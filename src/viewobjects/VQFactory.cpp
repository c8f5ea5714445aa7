/*
 * Builds view copies of stored objects by walking a table in which each entry pairs a type test
 * with a builder. The batch calls run the single-object call over a list, and the builder
 * installed in the store uses the aligned batch to attach a copy to each value it hands out.
 * Installing sets two hooks, one for stored objects and one for system events, and uninstalling
 * clears both.
 */
#include "viewobjects/VQFactory.h"

#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/VQContainers.h"
#include "viewobjects/VQDetails.h"
#include "viewobjects/VQEvent.h"
#include "viewobjects/VQRecurrenceRule.h"
#include "viewobjects/VQTask.h"

#include "common/logging/KRLog.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRSmartGroup.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "store/KRViewFetchOperations.h"
#include "systemcalendar/SystemViewFetching.h"

namespace {

using Builder = std::shared_ptr<VQIntermediaryObject> (*)(const objectstore::ObjectPtr&, bool);

// Ties a model class to its view class. The dynamic_cast makes subclasses of Entity match as well,
// and both functions are static so that their addresses fit a plain table.
template <class Entity, class View> struct Kind {
    static bool matches(const objectstore::ManagedObject* object) { return dynamic_cast<const Entity*>(object); }
    static std::shared_ptr<VQIntermediaryObject> build(const objectstore::ObjectPtr& object, bool preFetch)
    {
        return VQIntermediaryObject::initWithManagedObject<View>(object, preFetch);
    }
};

// An entry placed after one for its own base class would never be reached, since the base's test
// matches first.
struct KindEntry {
    bool (*matches)(const objectstore::ManagedObject*);
    Builder build;
};

// In this order: a project is a task, an occurrence, exception or mirror an event.
const KindEntry kKinds[] = {
    {Kind<KRCalEvent, VQEvent>::matches, Kind<KRCalEvent, VQEvent>::build},
    {Kind<KRCalTask, VQTask>::matches, Kind<KRCalTask, VQTask>::build},
    {Kind<KRCalCalendar, VQCalendar>::matches, Kind<KRCalCalendar, VQCalendar>::build},
    {Kind<KRTag, VQTag>::matches, Kind<KRTag, VQTag>::build},
    {Kind<KRContext, VQContext>::matches, Kind<KRContext, VQContext>::build},
    {Kind<KRSyncAccount, VQSyncAccount>::matches, Kind<KRSyncAccount, VQSyncAccount>::build},
    {Kind<KRCalRecurrenceRule, VQRecurrenceRule>::matches, Kind<KRCalRecurrenceRule, VQRecurrenceRule>::build},
    {Kind<KRCalAlarm, VQAlarm>::matches, Kind<KRCalAlarm, VQAlarm>::build},
    {Kind<KRLocation, VQLocation>::matches, Kind<KRLocation, VQLocation>::build},
    {Kind<KRSmartGroup, VQSmartFilter>::matches, Kind<KRSmartGroup, VQSmartFilter>::build},
    {Kind<KRCalAttendee, VQAttendee>::matches, Kind<KRCalAttendee, VQAttendee>::build},
};

} // namespace

std::shared_ptr<VQIntermediaryObject> VQFactory::VQObjectForManagedObject(const objectstore::ObjectPtr& object, bool preFetchRelationships)
{
    // Null gives null quietly; only a real object of no kind reaches the log line.
    if (!object)
        return nullptr;
    // The first match ends the search: a KRCalTask fails the event test, passes the second and
    // becomes a VQTask.
    for (const KindEntry& kind : kKinds)
        if (kind.matches(object.get()))
            return kind.build(object, preFetchRelationships);
    KR_LOG_ERROR(QStringLiteral("Invalid Managed Object type (%1) passed to %2")
                     .arg(object->entityName(), QStringLiteral("VQObjectForManagedObject:preFetchRelationships:")));
    return nullptr;
}

std::vector<std::shared_ptr<VQIntermediaryObject>> VQFactory::VQObjectsAlignedWithManagedObjects(const objectstore::ObjectList& objects,
                                                                                               bool preFetchRelationships)
{
    std::vector<std::shared_ptr<VQIntermediaryObject>> out;
    out.reserve(objects.size());
    // Named so that it lives until the function returns; an unnamed temporary would be gone before
    // the loop built its first copy.
    const VQSharedCalendarCopies shared;
    // Nulls are pushed too, which keeps the positions: an event, a note and a task give copy,
    // null, copy.
    for (const auto& object : objects)
        out.push_back(VQObjectForManagedObject(object, preFetchRelationships));
    return out;
}

std::vector<std::shared_ptr<VQIntermediaryObject>> VQFactory::VQObjectsForManagedObjects(const objectstore::ObjectList& objects,
                                                                                        bool preFetchRelationships)
{
    auto out = VQObjectsAlignedWithManagedObjects(objects, preFetchRelationships);
    // After this, positions no longer match the input: an event, a note and a task leave two
    // entries.
    std::erase(out, nullptr);
    return out;
}

void VQFactory::installStoreBuilder()
{
    KRViewObjectFactory::setBuilder([](const objectstore::ObjectList& objects, bool preFetchRelationships) {
        // The aligned batch is needed here, as copies[i] and objects[i] are paired by index below.
        const auto copies = VQObjectsAlignedWithManagedObjects(objects, preFetchRelationships);
        VQObjectList out;
        out.reserve(objects.size());
        // Objects of no kind are skipped, so the result can be shorter than the input.
        for (size_t i = 0; i < objects.size(); ++i) {
            if (!copies[i])
                continue;
            // Events keep what the expansion and the placing read; other kinds only their identity.
            auto view = KRViewObjectFactory::leastViewEvent(objects[i]);
            // Null here means the object has no least event value, so a bare one is made. Without
            // an identity its corvaneID stays as constructed.
            if (!view) {
                view = std::make_shared<KRViewEvent>();
                if (const auto id = copies[i]->corvaneID())
                    view->corvaneID = id->stringValue();
            }
            view->viewObject = copies[i];
            out.push_back(std::move(view));
        }
        return out;
    });
    // The system events of the store's combined fetch carry their copies too.
    systemcalendar::setSystemViewCopyBuilder([](const KRSystemEvent& event) -> std::shared_ptr<const VQIntermediaryObject> {
        // The view class is named outright, as a system event does not go through the table of
        // kinds.
        return VQIntermediaryObject::initWithEKObject<VQEvent>(&event);
    });
}

void VQFactory::uninstallStoreBuilder()
{
    // Both hooks are cleared with empty functions, matching the two that installing sets.
    KRViewObjectFactory::setBuilder({});
    systemcalendar::setSystemViewCopyBuilder({});
}
