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
};
