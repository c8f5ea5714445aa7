#pragma once
// Chooses the view class for a stored object by its kind (the first kind that matches wins;
// subclasses count as their kind): events, tasks (projects included), calendars, tags, contexts,
// sync accounts, recurrence rules, alarms, locations, smart groups, attendees. Any other kind
// (notes among them) gives none and the log line. Stateless; any thread, with the object's
// context's thread.
#include "viewobjects/VQIntermediaryObject.h"

class VQFactory {
public:
    static std::shared_ptr<VQIntermediaryObject> VQObjectForManagedObject(const objectstore::ObjectPtr& object,
                                                                          bool preFetchRelationships = false);
    // Copies of a batch of stored objects, in order (objects of no kind are passed by); the items
    // among them share their calendar copies while they are built (VQSharedCalendarCopies).
    static std::vector<std::shared_ptr<VQIntermediaryObject>> VQObjectsForManagedObjects(const objectstore::ObjectList& objects,
                                                                                         bool preFetchRelationships = false);
    // The same, position for position: null where an object has no kind.
    static std::vector<std::shared_ptr<VQIntermediaryObject>> VQObjectsAlignedWithManagedObjects(const objectstore::ObjectList& objects,
                                                                                                bool preFetchRelationships = false);

    // The store's view-object fetches build their copies here, one batch a fetch: each value the
    // store hands out carries its copy (KRViewEvent::viewObject), the system events of its
    // combined fetch included (VQEvent copies of the system values). Install before the first fetch;
    // uninstalling restores the store's least builder.
    static void installStoreBuilder();
    static void uninstallStoreBuilder();
};
