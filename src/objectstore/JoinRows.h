#pragma once
// Many-to-many lists of saved rows written straight in the file, without objects: the join-row
// path beside ManagedObjectContext::insertRows and updateRows, for bulk writers that make no
// objects (a sync page's tags).
//
// Same thread rules as the context it is given.
#include "objectstore/ManagedObjectContext.h"

#include <vector>

namespace objectstore {

// One owner's whole new list.
struct JoinList {
    ObjectID owner;
    std::vector<ObjectID> members; // in order, each once
};

// Each owner's list of `key` (a many-to-many of `entityName`, named from its forward side: the
// side whose rows own the join table's first column) becomes `members`, written as a save
// writes it: rows of members that left are deleted, rows of members that joined are inserted at
// their places, and an ordered list has every place written. Row versions stay (a save keeps them
// for list-only changes). Every list in one transaction; the context must have no unsaved
// changes, and every ID must be saved and of the relationship's kinds. Objects of the owners and
// of the members that joined or left, when registered here, turn into faults; observers hear a
// SaveNotification naming them as updated with the list's key (owners) or its inverse (members),
// so other contexts merge them as they merge a save.
bool replaceJoinRows(ManagedObjectContext& context, const QString& entityName, const QString& key, const std::vector<JoinList>& lists,
                     Error* error = nullptr);

} // namespace objectstore
