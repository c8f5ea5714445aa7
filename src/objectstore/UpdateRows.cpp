// Saved rows' attributes written without objects: the bulk update path beside insertRows. Besides
// attributes, a to-one may be set. When its other side is an unordered list, that list is this
// column: the old and the new owner are named in the notice with the list's key, as a save names
// them, and keep their row versions, as a save's list-only change does. An ordered list keeps an
// order column as well, which stays the save's.
#include "objectstore/ContextImpl.h"
#include "objectstore/FetchRows.h"

#include <algorithm>
#include <optional>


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
    // The to-ones whose other side is a list (by their place in `columns`), and the query of
    // their stored targets, read before each row's update to name the owners it leaves.
    std::vector<size_t> listSides;
    QString ownersSql;
    // A to-one a column of the row may derive from. When the batch writes that column of the
    // batch's own entity too, a row whose value is the rule's for its link needs no refresh (as
    // insertRows checks a new row's): `given` is the column's place, `unset`/`set` the rule's values.
    struct ToOne {
        QString key;
        size_t link = 0;
        std::optional<size_t> given;
        QVariant unset, set;
    };
    std::vector<ToOne> toOnes;
    std::vector<bool> listDerives; // by listSides: a column of the list's owner derives from it
};

// A to-one whose other side is a list: that list lives in this column.
const RelationshipDescription* listInverse(const PropMap& pm)
{
    const RelationshipDescription* inverse = pm.kind == PropKind::ToOne ? pm.relationship->inverseRelationship() : nullptr;
    return inverse && inverse->isToMany() ? inverse : nullptr;
}

// A list owner by its key and entity number; none for a null key.
ObjectID ownerID(const schema::Schema& s, const QString& uuid, qint64 key, int ent)
{
    const EntityMap* em = key ? s.entityForNumber(ent) : nullptr;
    return em ? ObjectID::permanent(uuid, em->entity->name(), key) : ObjectID();
}

// The stored owners of the row's list-side to-ones (none for a row gone), in listSides' order.
bool readOwners(sql::Connection& c, const PreparedBatch& p, const schema::Schema& s, const QString& uuid, const ObjectID& row,
                std::vector<ObjectID>* owners, Error* e)
{
    owners->clear();
    sql::Statement* st = c.cached(p.ownersSql, e);
    if (!st)
        return false;
    st->bindInt(1, row.primaryKey());
    if (st->step(e))
        for (size_t j = 0; j < p.listSides.size(); ++j)
            owners->push_back(ownerID(s, uuid, st->int64(int(2 * j)), int(st->int64(int(2 * j + 1)))));
    st->reset();
    return !e->isError();
}

// The owners a written row left and joined, named with their list's key (their rows unchanged
// but for a column derived from the list).
void noteOwners(SaveNotification& n, DerivedRefresh& derived, const PreparedBatch& p, const schema::Schema& s, const QString& uuid,
                const QVariantList& values, const std::vector<ObjectID>& owners)
{
    for (size_t j = 0; j < p.listSides.size() && j < owners.size(); ++j) {
        const size_t k = p.listSides[j];
        const QVariant& value = values[static_cast<qsizetype>(k)];
        const ObjectID target = value.isNull() ? ObjectID() : value.value<ObjectID>();
        const ObjectID joined = target.isNull() ? ObjectID() : ownerID(s, uuid, target.primaryKey(), s.entity(target.entityName())->ent);
        const ObjectID& left = owners[j];
        if (joined == left)
            continue;
        const QString& key = listInverse(*p.columns[k])->name();
        for (const ObjectID* owner : {&left, &joined}) {
            if (owner->isNull())
                continue;
            noteChangedKey(n, *owner, key);
            if (p.listDerives[j])
                derived.note(s, *owner, key);
        }
    }
}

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
            if (!pm || (pm->kind != PropKind::Attribute && pm->kind != PropKind::ToOne))
                return fail(error, updateError(QStringLiteral("%1 is no stored attribute or to-one of %2").arg(key, batch.entityName)));
            if (const RelationshipDescription* inverse = listInverse(*pm)) {
                if (inverse->isOrdered())
                    return fail(error, updateError(QStringLiteral("%1 of %2 is kept in an ordered list").arg(key, batch.entityName)));
                p.listSides.push_back(p.columns.size());
                p.listDerives.push_back(DerivedRefresh::derives(*s, *inverse->entity(), inverse->name()));
            }
            p.columns.push_back(pm);
            if (pm->kind == PropKind::ToOne && DerivedRefresh::derives(*s, *entity, key))
                p.toOnes.push_back({key, p.columns.size() - 1, std::nullopt, {}, {}});
            sets << sql::quoteIdentifier(pm->column) + QStringLiteral(" = ?");
            if (pm->kind == PropKind::ToOne)
                sets << sql::quoteIdentifier(pm->entColumn) + QStringLiteral(" = ?");
        }
        if (batch.keys.isEmpty())
            return fail(error, updateError(QStringLiteral("no keys for %1").arg(batch.entityName)));
        for (PreparedBatch::ToOne& link : p.toOnes) {
            const PropMap* derived = p.columns[link.link]->derived;
            const auto place = std::find(p.columns.begin(), p.columns.end(), derived);
            if (!derived || place == p.columns.end())
                continue;
            const DerivedColumnHook& hook = psc->model()->derivedColumnHook();
            const std::optional<DerivedCell> none = hook(*entity, link.key, 0), one = hook(*entity, link.key, 1);
            if (!none || !one)
                continue;
            link.given = size_t(place - p.columns.begin());
            link.unset = derived->attribute->coerce(none->value);
            link.set = derived->attribute->coerce(one->value);
        }
        sets << QStringLiteral("Z_OPT = Z_OPT + 1");
        p.sql = QStringLiteral("UPDATE %1 SET %2 WHERE Z_PK = ?").arg(sql::quoteIdentifier(em->table->name), sets.join(QStringLiteral(", ")));
        if (!p.listSides.empty()) {
            QStringList owners;
            for (size_t k : p.listSides)
                owners << sql::quoteIdentifier(p.columns[k]->column) << sql::quoteIdentifier(p.columns[k]->entColumn);
            p.ownersSql = QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?").arg(owners.join(QStringLiteral(", ")), sql::quoteIdentifier(em->table->name));
        }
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
        std::vector<ObjectID> owners;
        for (const auto& [id, values] : p.batch->rows) {
            if (!p.listSides.empty() && !readOwners(write.w->connection(), p, *s, uuid, id, &owners, &e))
                return write.fail(e, error);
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
            for (const PreparedBatch::ToOne& link : p.toOnes) {
                if (link.given && id.entityName() == p.batch->entityName) {
                    const QVariant& target = values[static_cast<qsizetype>(link.link)];
                    const bool linked = !target.isNull() && !target.value<ObjectID>().isNull();
                    const QVariant& given = values[static_cast<qsizetype>(*link.given)];
                    if (sameValue(p.columns[*link.given]->attribute->coerce(given), linked ? link.set : link.unset))
                        continue;
                }
                write.derived.note(*s, id, link.key);
            }
            if (!p.listSides.empty())
                noteOwners(write.n, write.derived, p, *s, uuid, values, owners);
        }
    }
    return write.end(*s, error);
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
    if (store->readOnly())
        return refuse(QStringLiteral("the store is read-only"));
    if (!inSaveStep && q->hasChanges())
        return refuse(QStringLiteral("the context has unsaved changes"));
    return s;
}

bool RowWriteTransaction::begin(Error* error)
{
    m_lock = std::unique_lock(m_store.writerMutex);
    m_store.writerMutex.assertHeld();
    m_connection = m_store.writer.get();
    if (!m_connection)
        return objectstore::fail(error, Error(CoordinatorNotOpenError, QStringLiteral("no store is open")));
    if (Error kept = m_store.checkpointer.failure())
        return objectstore::fail(error, kept);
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
