#pragma once
// Several row writes without objects (insertRows, updateRows, replaceJoinRows, deleteRows) in one
// transaction: a sync page's new rows, changed rows and lists land together or not at all.
//
// Threads: the context's. While a batch is open, the context's row writers join its transaction:
// each sees the rows the earlier ones wrote (new rows' IDs are usable at once, their keys taken
// from the file's counters inside the transaction), nothing reaches the file or other contexts
// before commit(), and observers hear one SaveNotification for the whole batch after it. A step
// that fails while writing rolls the whole batch back: the batch turns failed, later steps and
// commit() refuse. A call refused before it writes (bad arguments) leaves the batch as it was.
// Destroyed uncommitted, it rolls back. The store's writer is held from begin() to the end: keep
// batches short, and save no context of the coordinator on this thread meanwhile.
#include "objectstore/Error.h"
#include "objectstore/ObjectID.h"

#include <QStringList>
#include <QVariantList>

#include <vector>

namespace objectstore {

class ManagedObjectContext;

class RowWriteBatch {
public:
    explicit RowWriteBatch(ManagedObjectContext& context);
    ~RowWriteBatch();
    RowWriteBatch(const RowWriteBatch&) = delete;
    RowWriteBatch& operator=(const RowWriteBatch&) = delete;

    // Opens the transaction. False with the error when the context can't write rows now (unsaved
    // changes, a save running, another batch open, a read-only store) or the store refuses.
    bool begin(Error* error = nullptr);
    // Writes everything. False with the error when a step failed or the commit fails; nothing is
    // written then.
    bool commit(Error* error = nullptr);
    // Drops everything written since begin().
    void rollback();
    bool isOpen() const;

    // Keys for `count` new rows of a concrete entity, taken in the batch's transaction, so that
    // rows written later in the batch can point at each other (a subtask at its parent of the same
    // page) before either is inserted. Empty with the error when no batch is open.
    std::vector<ObjectID> reserveIDs(const QString& entityName, int count, Error* error = nullptr);
    // insertRows with the reserved IDs, one per row, each used once.
    bool insertRows(const QString& entityName, const QStringList& keys, const std::vector<ObjectID>& ids,
                    const std::vector<QVariantList>& rows, Error* error = nullptr);

private:
    ManagedObjectContext& m_context;
};

} // namespace objectstore
