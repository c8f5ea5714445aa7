// Saved rows' attributes written without objects: the bulk update path beside insertRows. Besides
// attributes, a to-one whose inverse is no to-many (a one-to-one, or one without inverse) may be
// set: no list elsewhere counts on it; its other side is the caller's, as with insertRows.
#include "objectstore/ContextImpl.h"
#include "objectstore/FetchRows.h"


namespace objectstore {

namespace {

using schema::EntityMap;
using schema::PropKind;
using schema::PropMap;

Error updateError(const QString& message) { return Error(PersistentStoreSaveError, QStringLiteral("updateRows: ") + message); }

// One batch made ready: its columns and statement text.
struct PreparedBatch {
    const ManagedObjectContext::RowUpdates* batch = nullptr;
    std::vector<const PropMap*> columns; // by key
    QString sql;
};

} // namespace

bool ManagedObjectContext::updateRows(const std::vector<RowUpdates>& batches, Error* error)
{
    d->checkThread();
    return d->updateRows(batches, error);
}

bool ManagedObjectContext::Impl::updateRows(const std::vector<RowUpdates>& batches, Error* error)
{
    // ---- what to write: each batch's columns, each row checked against its batch
    auto s = rowWriteSchema(QStringLiteral("updateRows"), error);
    if (!s)
        return false;
    const QString uuid = store->storeUUID();
    std::vector<PreparedBatch> prepared;
    prepared.reserve(batches.size());
    for (const RowUpdates& batch : batches) {
        const EntityDescription* entity = psc->model()->entity(batch.entityName);
        const EntityMap* em = entity ? s->entity(entity) : nullptr;
        if (!em)
            return fail(error, updateError(QStringLiteral("no entity %1").arg(batch.entityName)));
        PreparedBatch p;
        p.batch = &batch;
        QStringList sets;
        for (const QString& key : batch.keys) {
            const PropertyDescription* prop = entity->property(key);
            const PropMap* pm = prop ? &em->props[static_cast<size_t>(prop->index())] : nullptr;
            // A to-one whose other side is a to-one too (or none): no list elsewhere counts on it.
            const bool oneToOne = pm && pm->kind == PropKind::ToOne
                                  && (!pm->relationship->inverseRelationship() || !pm->relationship->inverseRelationship()->isToMany());
            if (!pm || (pm->kind != PropKind::Attribute && !oneToOne))
                return fail(error, updateError(QStringLiteral("%1 is no stored attribute or one-to-one of %2").arg(key, batch.entityName)));
            p.columns.push_back(pm);
            sets << sql::quoteIdentifier(pm->column) + QStringLiteral(" = ?");
            if (oneToOne)
                sets << sql::quoteIdentifier(pm->entColumn) + QStringLiteral(" = ?");
        }
        if (batch.keys.isEmpty())
            return fail(error, updateError(QStringLiteral("no keys for %1").arg(batch.entityName)));
        sets << QStringLiteral("Z_OPT = Z_OPT + 1");
        p.sql = QStringLiteral("UPDATE %1 SET %2 WHERE Z_PK = ?").arg(sql::quoteIdentifier(em->table->name), sets.join(QStringLiteral(", ")));
        for (const auto& [id, values] : batch.rows) {
            if (values.size() != batch.keys.size())
                return fail(error, updateError(QStringLiteral("a row without a value per key")));
            const EntityDescription* rowEntity = id.isNull() || id.isTemporaryID() ? nullptr : psc->model()->entity(id.entityName());
            if (!rowEntity || !rowEntity->isKindOfEntity(entity) || (!id.storeUUID().isEmpty() && id.storeUUID() != uuid))
                return fail(error, updateError(QStringLiteral("%1 names no saved %2").arg(id.uriString(), batch.entityName)));
            for (size_t k = 0; k < p.columns.size(); ++k) {
                if (p.columns[k]->kind != PropKind::ToOne)
                    continue;
                const QVariant& v = values[static_cast<qsizetype>(k)];
                if (v.isNull())
                    continue;
                const ObjectID target = v.value<ObjectID>();
                const EntityDescription* destination = p.columns[k]->relationship->destinationEntity(); // none: any entity
                if (target.isNull() || target.isTemporaryID() || !s->entity(target.entityName())
                    || (destination && !psc->model()->entity(target.entityName())->isKindOfEntity(destination)))
                    return fail(error, updateError(QStringLiteral("%1 names no saved object").arg(batch.keys[static_cast<qsizetype>(k)])));
            }
        }
        prepared.push_back(std::move(p));
    }

    // ---- the writes, in one transaction (the open batch's, if any)
    RowWrite write(*this, uuid, error);
    if (!write.w)
        return false;
    Error e;
    for (const PreparedBatch& p : prepared) {
        sql::Statement* st = write.w->connection().cached(p.sql, &e);
        if (!st)
            return write.fail(e, error);
        for (const auto& [id, values] : p.batch->rows) {
            int b = 1;
            for (size_t k = 0; k < p.columns.size(); ++k) {
                const QVariant& value = values[static_cast<qsizetype>(k)];
                const PropMap& column = *p.columns[k];
                if (column.kind == PropKind::ToOne) {
                    if (value.isNull()) {
                        st->bindNull(b++);
                        st->bindNull(b++);
                    } else {
                        const ObjectID target = value.value<ObjectID>();
                        st->bindInt(b++, target.primaryKey());
                        st->bindInt(b++, s->entity(target.entityName())->ent);
                    }
                    continue;
                }
                // Archive bytes made by the caller go in as they are.
                if (value.metaType() == QMetaType::fromType<EncodedValue>() && column.attribute->type() == AttributeType::Transformable)
                    st->bind(b++, static_cast<const EncodedValue*>(value.constData())->bytes);
                else
                    bindAttribute(*st, b++, column, column.attribute->coerce(value));
            }
            st->bindInt(b, id.primaryKey());
            if (!st->run(&e))
                return write.fail(e, error);
            if (st->changes() == 0)
                continue; // the row is gone
            noteChangedKeys(write.n, id, p.batch->keys);
        }
    }
    return write.end(error);
}

std::shared_ptr<const schema::Schema> ManagedObjectContext::Impl::rowWriteSchema(const QString& writer, Error* error)
{
    auto refuse = [&](const QString& why) {
        fail(error, Error(PersistentStoreSaveError, writer + QStringLiteral(": ") + why));
        return nullptr;
    };
    const bool inSaveStep = rowBatch && rowBatch->inSave;
    if (saving && !inSaveStep)
        return refuse(QStringLiteral("called while the context is saving"));
    if (rowBatch && rowBatch->failed)
        return refuse(QStringLiteral("an earlier step of the batch failed"));
    auto s = schema(error);
    if (!s)
        return nullptr;
    if (store->options.readOnly)
        return refuse(QStringLiteral("the store is read-only"));
    if (!inSaveStep && q->hasChanges())
        return refuse(QStringLiteral("the context has unsaved changes"));
    return s;
}

bool RowWriteTransaction::begin(Error* error)
{
    m_lock = std::unique_lock(m_store.writerMutex);
    m_connection = m_store.writer.get();
    if (!m_connection)
        return objectstore::fail(error, Error(CoordinatorNotOpenError, QStringLiteral("no store is open")));
    m_transaction.emplace(*m_connection);
    return m_transaction->begin(sql::Transaction::Mode::Immediate, error);
}

bool RowWriteTransaction::commit(Error* error)
{
    PersistentStoreCoordinator::Impl::MetadataWrite metadataWritten;
    if (!m_store.writeMetadataIfDirty(*m_connection, &metadataWritten, error) || !m_transaction->commit(error))
        return false;
    m_transaction.reset();
    m_lock.unlock();
    m_store.metadataCommitted(metadataWritten);
    return true;
}

bool RowWriteTransaction::fail(Error e, Error* error)
{
    if (m_transaction) {
        m_transaction->rollback();
        m_transaction.reset();
    }
    if (m_lock.owns_lock())
        m_lock.unlock();
    if (e.code == SQLiteError)
        e.code = PersistentStoreSaveError;
    return objectstore::fail(error, e);
}

void ManagedObjectContext::Impl::announceRowWrites(const SaveNotification& n)
{
    const auto obs = observers;
    for (const auto& o : obs)
        if (o.didSave)
            o.didSave(n);
    store->notifyDidSave(n);
}

} // namespace objectstore
