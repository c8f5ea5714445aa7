// Rows deleted without objects, the model's delete rules applied in the file.
#include "objectstore/DeleteRows.h"

#include "objectstore/ContextImpl.h"
#include "objectstore/Schema.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace objectstore {

namespace {

using schema::EntityMap;
using schema::PropKind;
using schema::PropMap;

Error deleteError(const QString& message) { return Error(PersistentStoreSaveError, QStringLiteral("deleteRows: ") + message); }

// One run's state: the rows reached so far and what the stayers lost.
class DeleteRun {
public:
    DeleteRun(const schema::Schema& s, sql::Connection& c, const QString& uuid) : m_s(s), m_c(c), m_uuid(uuid) {}

    // Follows the delete rules from every doomed row, then deletes them. False with the error.
    bool run(const std::vector<ObjectID>& ids, SaveNotification& n, Error* error);

private:
    struct Row {
        const EntityMap* em;
        qint64 pk;
    };
    // The row's stored entity, or null when the row is gone.
    bool readEntity(const ObjectID& id, const EntityMap** em);
    void doom(const EntityMap* em, qint64 pk);
    bool isDoomed(const EntityMap* em, qint64 pk) const { return m_doomed.count(key(em, pk)) > 0; }
    static QString key(const EntityMap* em, qint64 pk) { return em->table->name + QLatin1Char('/') + QString::number(pk); }
    ObjectID idOf(int ent, qint64 pk) const { return ObjectID::permanent(m_uuid, m_s.entityForNumber(ent)->entity->name(), pk); }
    // The rows r reaches from `row` (entity number and key each).
    bool targets(const Row& row, const PropMap& pm, std::vector<std::pair<int, qint64>>* out);
    // "FROM <table> WHERE <key> = ?" for the members of a to-many by inverse.
    QString membersWhere(const PropMap& pm) const;
    bool follow(const Row& row);
    bool nullifyToOne(const PropMap& inverse, qint64 targetPk, qint64 pk);
    void lost(const ObjectID& id, const QString& key);

    const schema::Schema& m_s;
    sql::Connection& m_c;
    QString m_uuid;
    Error m_e;
    std::deque<Row> m_queue;
    std::vector<std::pair<ObjectID, Row>> m_order; // doomed rows in the order reached
    std::unordered_set<QString> m_doomed;
    std::vector<std::pair<ObjectID, QString>> m_lost; // stayers' keys that changed, in order
    struct Denial {
        QString why;
        const EntityMap* target;
        qint64 pk;
    };
    std::vector<Denial> m_denials;
    struct OrderedList {
        const EntityMap* owner;
        qint64 pk;
        const PropMap* list;
    };
    std::vector<OrderedList> m_renumber; // lists that lost members, whose places close up as a save writes them
    bool renumber(const OrderedList& l);
};

bool DeleteRun::readEntity(const ObjectID& id, const EntityMap** em)
{
    const EntityMap* named = m_s.entity(id.entityName());
    sql::Statement* st = m_c.cached(QStringLiteral("SELECT Z_ENT FROM %1 WHERE Z_PK = ?").arg(sql::quoteIdentifier(named->table->name)), &m_e);
    if (!st)
        return false;
    st->bindInt(1, id.primaryKey());
    *em = st->step(&m_e) ? m_s.entityForNumber(int(st->int64(0))) : nullptr;
    st->reset();
    return !m_e.isError();
}

void DeleteRun::doom(const EntityMap* em, qint64 pk)
{
    if (!m_doomed.insert(key(em, pk)).second)
        return;
    m_queue.push_back({em, pk});
    m_order.push_back({ObjectID::permanent(m_uuid, em->entity->name(), pk), {em, pk}});
}

QString DeleteRun::membersWhere(const PropMap& pm) const
{
    // A shared table holds rows of other kinds whose key column (a to-one to any entity) may hold
    // the same number: only the list's kind counts, as when the list is read.
    QString where = QStringLiteral("FROM %1 WHERE %2 = ?").arg(sql::quoteIdentifier(pm.destTable->name), sql::quoteIdentifier(pm.fkColumn));
    if (const QString ent = m_s.entity(pm.relationship->destinationEntity())->entFilter(QString(), true); !ent.isEmpty())
        where += QStringLiteral(" AND +") + ent;
    return where;
}

bool DeleteRun::targets(const Row& row, const PropMap& pm, std::vector<std::pair<int, qint64>>* out)
{
    out->clear();
    // Each query gives the target's entity number, then its key.
    QString sql;
    switch (pm.kind) {
    case PropKind::ToOne:
        sql = QStringLiteral("SELECT %3, %2 FROM %1 WHERE Z_PK = ? AND %2 IS NOT NULL")
                  .arg(sql::quoteIdentifier(row.em->table->name), sql::quoteIdentifier(pm.column), sql::quoteIdentifier(pm.entColumn));
        break;
    case PropKind::ToManyByInverse:
        sql = QStringLiteral("SELECT Z_ENT, Z_PK ") + membersWhere(pm);
        break;
    case PropKind::ToManyByJoin:
        sql = (pm.forward ? QStringLiteral("SELECT Z_2_ENT, Z_2 FROM %1 WHERE Z_1 = ?") : QStringLiteral("SELECT Z_1_ENT, Z_1 FROM %1 WHERE Z_2 = ?"))
                  .arg(sql::quoteIdentifier(pm.join->name));
        break;
    default:
        return true;
    }
    sql::Statement* st = m_c.cached(sql, &m_e);
    if (!st)
        return false;
    st->bindInt(1, row.pk);
    while (st->step(&m_e))
        out->push_back({int(st->int64(0)), st->int64(1)});
    st->reset();
    return !m_e.isError();
}

bool DeleteRun::nullifyToOne(const PropMap& inverse, qint64 targetPk, qint64 pk)
{
    const EntityMap* owner = m_s.entity(inverse.property->entity());
    sql::Statement* st = m_c.cached(QStringLiteral("UPDATE %1 SET %2 = NULL, %3 = NULL, Z_OPT = Z_OPT + 1 WHERE Z_PK = ? AND %2 = ?")
                                        .arg(sql::quoteIdentifier(owner->table->name), sql::quoteIdentifier(inverse.column),
                                             sql::quoteIdentifier(inverse.entColumn)),
                                    &m_e);
    if (!st)
        return false;
    st->bindInt(1, targetPk);
    st->bindInt(2, pk);
    return st->run(&m_e);
}

bool DeleteRun::renumber(const OrderedList& l)
{
    const QString table = sql::quoteIdentifier(l.list->destTable->name), order = sql::quoteIdentifier(l.list->orderColumn);
    sql::Statement* read = m_c.cached(QStringLiteral("SELECT Z_PK, %1 %2 ORDER BY %1, Z_PK").arg(order, membersWhere(*l.list)), &m_e);
    if (!read)
        return false;
    std::vector<std::pair<qint64, qint64>> places; // key, stored place
    read->bindInt(1, l.pk);
    while (read->step(&m_e))
        places.push_back({read->int64(0), read->int64(1)});
    read->reset();
    if (m_e.isError())
        return false;
    sql::Statement* write = m_c.cached(QStringLiteral("UPDATE %1 SET %2 = ? WHERE Z_PK = ?").arg(table, order), &m_e);
    if (!write)
        return false;
    for (size_t k = 0; k < places.size(); ++k) {
        if (places[k].second == qint64(k))
            continue;
        write->bindInt(1, qint64(k));
        write->bindInt(2, places[k].first);
        if (!write->run(&m_e))
            return false;
    }
    return true;
}

void DeleteRun::lost(const ObjectID& id, const QString& key) { m_lost.push_back({id, key}); }

// The delete rules of one doomed row: cascades doom more rows; to-ones of rows that may stay
// pointing here are cleared; denials are noted.
bool DeleteRun::follow(const Row& row)
{
    std::vector<std::pair<int, qint64>> reached;
    for (const PropMap& pm : row.em->props) {
        const RelationshipDescription* r = pm.relationship;
        if (!r || (pm.kind != PropKind::ToOne && pm.kind != PropKind::ToManyByInverse && pm.kind != PropKind::ToManyByJoin))
            continue;
        const DeleteRule rule = r->deleteRule();
        const RelationshipDescription* inverse = r->inverseRelationship();
        if (rule == DeleteRule::NoAction || (rule == DeleteRule::Nullify && !inverse))
            continue;
        if (!targets(row, pm, &reached))
            return false;
        for (const auto& [ent, pk] : reached) {
            const EntityMap* target = m_s.entityForNumber(ent);
            if (!target)
                continue;
            if (rule == DeleteRule::Deny) {
                m_denials.push_back({QStringLiteral("%1 can't be deleted while %2 isn't empty").arg(row.em->entity->name(), r->name()), target, pk});
                continue;
            }
            if (rule == DeleteRule::Cascade)
                doom(target, pk);
            if (!inverse)
                continue;
            // The target's side of the link: a to-one pointing here is cleared (a cascaded row's
            // too: it goes anyway); a list loses this row, kept in this row or in join rows that
            // go with it.
            if (!inverse->isToMany() && !nullifyToOne(target->props[size_t(target->entity->property(inverse->name())->index())], pk, row.pk))
                return false;
            lost(idOf(ent, pk), inverse->name());
            const PropMap& list = target->props[size_t(target->entity->property(inverse->name())->index())];
            if (list.kind == PropKind::ToManyByInverse && !list.orderColumn.isEmpty())
                m_renumber.push_back({target, pk, &list});
        }
    }
    return true;
}

bool DeleteRun::run(const std::vector<ObjectID>& ids, SaveNotification& n, Error* error)
{
    auto failed = [&] { return fail(error, m_e); };
    for (const ObjectID& id : ids) {
        const EntityMap* em = nullptr;
        if (!readEntity(id, &em))
            return failed();
        if (em)
            doom(em, id.primaryKey());
    }
    while (!m_queue.empty()) {
        const Row row = m_queue.front();
        m_queue.pop_front();
        if (!follow(row))
            return failed();
    }
    // A denial counts unless what it protects goes too.
    for (const Denial& d : m_denials)
        if (!isDoomed(d.target, d.pk))
            return fail(error, Error(ValidationRelationshipDeniedDeleteError, d.why));

    // ---- the rows and their join rows go
    for (const auto& [id, row] : m_order) {
        sql::Statement* st = m_c.cached(QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(sql::quoteIdentifier(row.em->table->name)), &m_e);
        if (!st)
            return failed();
        st->bindInt(1, row.pk);
        if (!st->run(&m_e))
            return failed();
        for (const auto& j : m_s.joins()) {
            const EntityDescription* e = row.em->entity;
            const bool owner = e->isKindOfEntity(j->forward->entity());
            const bool member = j->forward->destinationEntity() && e->isKindOfEntity(j->forward->destinationEntity());
            for (int side = 0; side < 2; ++side) {
                if ((side == 0 && !owner) || (side == 1 && !member))
                    continue;
                sql::Statement* js = m_c.cached(
                    QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(sql::quoteIdentifier(j->name), side == 0 ? QStringLiteral("Z_1") : QStringLiteral("Z_2")),
                    &m_e);
                if (!js)
                    return failed();
                js->bindInt(1, row.pk);
                if (!js->run(&m_e))
                    return failed();
            }
        }
        n.deletedIDs.push_back(id);
    }
    // ---- ordered lists that stay close up
    for (const OrderedList& l : m_renumber)
        if (!isDoomed(l.owner, l.pk) && !renumber(l))
            return failed();
    // ---- the rows that stay and lost a link
    for (const auto& [id, key] : m_lost)
        if (!isDoomed(m_s.entity(id.entityName()), id.primaryKey()))
            noteChangedKey(n, id, key);
    return true;
}

} // namespace

bool deleteRows(ManagedObjectContext& context, const std::vector<ObjectID>& ids, std::vector<ObjectID>* deleted, Error* error)
{
    ManagedObjectContext::Impl* d = context.impl();
    d->checkThread();
    auto s = d->rowWriteSchema(QStringLiteral("deleteRows"), error);
    if (!s)
        return false;
    const QString uuid = d->store->storeUUID();
    for (const ObjectID& id : ids) {
        const EntityDescription* e = id.isNull() || id.isTemporaryID() ? nullptr : d->psc->model()->entity(id.entityName());
        if (!e || (!id.storeUUID().isEmpty() && id.storeUUID() != uuid))
            return fail(error, deleteError(QStringLiteral("%1 names no saved row").arg(id.uriString())));
    }
    if (deleted)
        deleted->clear();
    if (ids.empty())
        return true;

    ManagedObjectContext::Impl::RowWrite write(*d, uuid, error);
    if (!write.w)
        return false;
    DeleteRun run(*s, write.w->connection(), uuid);
    Error e;
    if (!run.run(ids, write.n, &e))
        return write.fail(e, error);
    if (deleted)
        *deleted = write.n.deletedIDs;
    return write.end(error);
}

} // namespace objectstore
