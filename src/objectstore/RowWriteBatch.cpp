// One transaction for several row writes without objects.
#include "objectstore/RowWriteBatch.h"

#include "objectstore/ContextImpl.h"
#include "objectstore/Schema.h"

#include <QSet>

namespace objectstore {

namespace {
// Lets several row writes on one context share a single transaction and a single notice. begin()
// hangs a RowBatch on the context, and from then on beginRowWrite() hands its transaction to each
// row writer, while endRowWrite() merges the writer's notice into the batch's and commits nothing.
// failRowWrite() marks the batch failed, after which only commit() or rollback() clears it. A
// successful commit() passes the merged notice to rowsWritten(), which brings the objects in
// memory up to date and then tells observers; without a batch, endRowWrite() does both at once.
Error batchError(const QString& message) { return Error(PersistentStoreSaveError, QStringLiteral("RowWriteBatch: ") + message); }

// `n` added to the batch's notice: each ID once, rows inserted in the batch named as inserted only.
void gather(ManagedObjectContext::Impl::RowBatch& b, const SaveNotification& n)
{
    for (const ObjectID& id : n.insertedIDs) {
        b.notice.insertedIDs.push_back(id);
        b.inserted.insert(id);
    }
    for (const ObjectID& id : n.updatedIDs) {
        // Example: one step inserts row 7 and a later one changes its title, so 7 is reported as
        // inserted only. Row 9, changed in two steps, appears once in updatedIDs with the keys of
        // both.
        if (b.inserted.contains(id))
            continue;
        if (auto keys = n.changedKeys.constFind(id); keys != n.changedKeys.cend())
            noteChangedKeys(b.notice, id, *keys);
    }
    for (const ObjectID& id : n.deletedIDs)
        b.notice.deletedIDs.push_back(id);
}
} // namespace

RowWriteBatch::RowWriteBatch(ManagedObjectContext& context) : m_context(context) {}

RowWriteBatch::~RowWriteBatch() { rollback(); }

bool RowWriteBatch::isOpen() const
{
    // The state lives in the context, so this also answers true while a save step's batch is set.
    const auto* b = m_context.impl()->rowBatch;
    return b && !b->failed;
}

bool RowWriteBatch::begin(Error* error)
{
    ManagedObjectContext::Impl* d = m_context.impl();
    d->checkThread();
    if (d->rowBatch)
        return fail(error, batchError(QStringLiteral("a batch is already open on the context")));
    if (!d->rowWriteSchema(QStringLiteral("RowWriteBatch"), error))
        return false;
    auto b = std::make_unique<ManagedObjectContext::Impl::RowBatch>(*d->store);
    if (!b->transaction.begin(error))
        return false;
    b->notice.context = &m_context;
    b->notice.storeUUID = d->store->storeUUID();
    // The context now holds the batch through a raw pointer; commit() or rollback() takes
    // ownership back.
    d->rowBatch = b.release();
    return true;
}

bool RowWriteBatch::commit(Error* error)
{
    ManagedObjectContext::Impl* d = m_context.impl();
    d->checkThread();
    // A save step's batch is a local variable of runStep(), so it must not reach the unique_ptr
    // below, which would delete it.
    if (d->rowBatch && d->rowBatch->inSave)
        return fail(error, batchError(QStringLiteral("no batch is open")));
    std::unique_ptr<ManagedObjectContext::Impl::RowBatch> b(d->rowBatch);
    // Cleared before anything can fail or observers run: whatever the outcome, the context is free
    // for another batch or a save.
    d->rowBatch = nullptr;
    if (!b)
        return fail(error, batchError(QStringLiteral("no batch is open")));
    if (b->failed)
        return fail(error, batchError(QStringLiteral("a step failed; nothing was written")));
    Error e;
    if (!b->transaction.commit(&e))
        return b->transaction.fail(e, error);
    d->rowsWritten(b->notice);
    return true;
}

void RowWriteBatch::rollback()
{
    ManagedObjectContext::Impl* d = m_context.impl();
    if (d->rowBatch && d->rowBatch->inSave)
        return; // a save step's, not this batch's
    std::unique_ptr<ManagedObjectContext::Impl::RowBatch> b(d->rowBatch);
    d->rowBatch = nullptr;
    // The transaction rolls back as it goes.
}

std::vector<ObjectID> RowWriteBatch::reserveIDs(const QString& entityName, int count, Error* error)
{
    ManagedObjectContext::Impl* d = m_context.impl();
    d->checkThread();
    auto s = d->rowWriteSchema(QStringLiteral("RowWriteBatch"), error);
    if (!s)
        return {};
    const EntityDescription* entity = d->psc->model()->entity(entityName);
    if (!d->rowBatch || !entity || entity->isAbstract() || count < 0) {
        fail(error, batchError(QStringLiteral("no open batch, or no concrete entity %1").arg(entityName)));
        return {};
    }
    if (count == 0)
        return {};
    Error e;
    // Keys are counted per root entity, whose number is passed here, while the IDs below carry the
    // concrete entity's name. A result of 0 means failure; with first = 41 and count = 3 the IDs
    // get keys 41, 42 and 43.
    const qint64 first = d->store->allocateKeys(d->rowBatch->transaction.connection(), s->entity(entity->rootEntity())->ent, count, &e);
    if (!first) {
        d->failRowWrite(d->rowBatch->transaction, e, error);
        return {};
    }
    std::vector<ObjectID> ids;
    ids.reserve(size_t(count));
    for (int k = 0; k < count; ++k)
        ids.push_back(ObjectID::permanent(d->store->storeUUID(), entityName, first + k));
    return ids;
}

bool RowWriteBatch::insertRows(const QString& entityName, const QStringList& keys, const std::vector<ObjectID>& ids,
                               const std::vector<QVariantList>& rows, Error* error)
{
    ManagedObjectContext::Impl* d = m_context.impl();
    d->checkThread();
    ManagedObjectContext::Impl::RowsRef ref{&entityName, &keys, &rows, nullptr, nullptr, &ids};
    return d->insertRows({ref}, nullptr, error);
}

// ---- The row writers' side

void noteChangedKey(SaveNotification& n, const ObjectID& id, const QString& key)
{
    // An ID enters updatedIDs exactly when its changedKeys entry is made, which keeps it there
    // once however many keys follow.
    auto keys = n.changedKeys.find(id);
    if (keys == n.changedKeys.end()) {
        keys = n.changedKeys.insert(id, {});
        n.updatedIDs.push_back(id);
    }
    if (!keys->contains(key))
        keys->append(key);
}

void noteChangedKeys(SaveNotification& n, const ObjectID& id, const QStringList& keys)
{
    auto known = n.changedKeys.find(id);
    if (known == n.changedKeys.end()) {
        n.changedKeys.insert(id, keys);
        n.updatedIDs.push_back(id);
        return;
    }
    for (const QString& key : keys)
        if (!known->contains(key))
            known->append(key);
}

// Returns the batch's transaction, leaving `own` unstarted, or `own` once begun; null means it
// couldn't begin. The caller passes the same pointer's target to endRowWrite() or failRowWrite().
RowWriteTransaction* ManagedObjectContext::Impl::beginRowWrite(RowWriteTransaction& own, Error* error)
{
    if (rowBatch)
        return &rowBatch->transaction; // rowWriteSchema refused a failed batch
    return own.begin(error) ? &own : nullptr;
}

bool ManagedObjectContext::Impl::endRowWrite(RowWriteTransaction& w, const SaveNotification& n, Error* error)
{
    // Comparing addresses tells a joined transaction from the writer's own.
    if (rowBatch && &w == &rowBatch->transaction) {
        gather(*rowBatch, n);
        return true;
    }
    Error e;
    if (!w.commit(&e))
        return w.fail(e, error);
    rowsWritten(n);
    return true;
}

bool ManagedObjectContext::Impl::failRowWrite(RowWriteTransaction& w, Error e, Error* error)
{
    // Set so that later steps and commit() refuse, since the earlier steps' rows are lost too.
    if (rowBatch && &w == &rowBatch->transaction)
        rowBatch->failed = true;
    return w.fail(std::move(e), error);
}

void ManagedObjectContext::Impl::rowsWritten(const SaveNotification& n)
{
    std::vector<ManagedObject*> gone;
    // Only registered objects need care; IDs without an object in memory are skipped here and
    // below.
    for (const ObjectID& id : n.deletedIDs)
        if (auto it = registry.find(id); it != registry.end())
            gone.push_back(it->second.get());
    forgetDeletedElsewhere(gone);
    for (const ObjectID& id : n.updatedIDs)
        if (auto it = registry.find(id); it != registry.end())
            refresh(it->second.get(), false, nullptr);
    // New rows may belong to lists already loaded, so those are forgotten; updates and deletions
    // alone skip this.
    if (!n.insertedIDs.empty()) {
        forgetListsGaining(n.insertedIDs);
        ++linkEpoch;
    }
    countOwnRowWrite();
    // Announced last, so observers find the objects already refreshed; an empty notice is counted
    // above but not announced.
    if (!n.isEmpty())
        announceRowWrites(n);
}

} // namespace objectstore
