#pragma once
// Saved rows deleted straight in the file, without objects: the delete path beside insertRows,
// updateRows and replaceJoinRows, for bulk writers that make no objects (a sync page's replaced
// alarms and deleted tasks).
//
// Same thread rules as the context it is given.
#include "objectstore/ManagedObjectContext.h"

#include <vector>

namespace objectstore {

// Deletes the rows and applies the model's delete rules as a save of their deleted objects
// would: Cascade deletes the related rows (and theirs, transitively), Nullify and Cascade clear
// the to-one of a related row that stays (its version raised, as a save writes it), join rows of
// deleted rows go, and Deny refuses (nothing written) while a related row stays. No object hook
// runs (prepareForDeletion's bookkeeping is the caller's). Rows gone from the file are skipped.
// The context must have no unsaved changes; every ID must be saved in this store. *deleted (when
// given) gets every row deleted, cascaded ones included, in the order they were reached. Objects
// of deleted rows registered here leave the context as when another context deletes them; rows
// that stay and lost a member or a to-one are named as updated with that key. One transaction,
// or the open RowWriteBatch's.
bool deleteRows(ManagedObjectContext& context, const std::vector<ObjectID>& ids, std::vector<ObjectID>* deleted = nullptr,
                Error* error = nullptr);

// A relationship of rows about to go, as the caller already read it in the same transaction (an
// open RowWriteBatch holds the writer, so nothing changes in between): the members of the to-many
// `key` of `entity` (or the target of the to-one) for each of `owners`, an owner without members
// (a null to-one) having none. deleteRows takes it instead of reading the relationship again, for
// the doomed rows of exactly that entity when every one of them is among the owners; other rows'
// it reads. An entity's to-ones are read together: handed over, every followed one must be.
struct KnownList {
    QString entity;
    QString key;
    std::vector<ObjectID> owners;
    std::vector<std::pair<ObjectID, ObjectID>> members; // owner, member
};

// deleteRows with lists the caller read (see KnownList).
bool deleteRows(ManagedObjectContext& context, const std::vector<ObjectID>& ids, const std::vector<KnownList>& known,
                std::vector<ObjectID>* deleted = nullptr, Error* error = nullptr);

} // namespace objectstore
