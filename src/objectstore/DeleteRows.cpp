// Rows deleted without objects, the model's delete rules applied in the file.
#include "objectstore/DeleteRows.h"

#include "objectstore/ContextImpl.h"
#include "objectstore/Schema.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <tuple>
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

    // The caller's lists, by entity and property; false with the error for one naming no to-many.
    bool takeKnown(const std::vector<KnownList>& known, Error* error);

    // Follows the delete rules from every doomed row, then deletes them; the rows that stay and
    // lost a link go to `derived`. False with the error.
    bool run(const std::vector<ObjectID>& ids, SaveNotification& n, DerivedRefresh& derived, Error* error);

private:
    struct Row {
        const EntityMap* em;
        qint64 pk;
    };
    // A row reached from another: the source's key, then the target's entity number and key.
    struct Link {
        qint64 source;
        int ent;
        qint64 pk;
    };
    // The rows reached from a set of rows, one flat list sorted by source (each source's rows in
    // the order the file gives them): no container per source to build and free.
    using Reached = std::vector<Link>;
    using Range = std::pair<Reached::const_iterator, Reached::const_iterator>;
    static void sortBySource(Reached* r)
    {
        std::stable_sort(r->begin(), r->end(), [](const Link& a, const Link& b) { return a.source < b.source; });
    }
    static Range reachedFrom(const Reached& r, qint64 source)
    {
        const auto first = std::lower_bound(r.begin(), r.end(), source, [](const Link& l, qint64 k) { return l.source < k; });
        const auto last = std::upper_bound(first, r.end(), source, [](qint64 k, const Link& l) { return k < l.source; });
        return {first, last};
    }
    // The named rows that are still there, doomed in the order named.
    bool doomNamed(const std::vector<ObjectID>& ids);
    void doom(const EntityMap* em, qint64 pk);
    bool isDoomed(const EntityMap* em, qint64 pk) const { return m_doomed.count(key(em, pk)) > 0; }
    // A row by its table and key: entities sharing a table share their keys.
    using RowKey = std::pair<const void*, qint64>;
    struct RowKeyHash {
        size_t operator()(const RowKey& k) const { return std::hash<const void*>()(k.first) ^ (size_t(k.second) * 0x9E3779B97F4A7C15ull); }
    };
    static RowKey key(const EntityMap* em, qint64 pk) { return {em->table, pk}; }
    // A list's members share their table with other entities whose same-named key may hold the
    // same number: only rows of the list's destination entity (and its sub-entities) belong to it.
    QString destinationFilter(const PropMap& list) const
    {
        const QString ent = m_s.entity(list.relationship->destinationEntity())->entFilter(QString(), true);
        return ent.isEmpty() ? QString() : QStringLiteral(" AND +") + ent;
    }
    // A list the caller read, for every key of `pks` (rows of `em`), else null.
    const Reached* knownTargets(const EntityMap* em, size_t property, const std::vector<qint64>& pks) const;
    // Whether a delete rule makes the relationship worth following.
    static bool followed(const PropMap& pm);
    // The rows the list pm reaches from the rows `pks` of one entity (entity number and key each).
    bool targets(const PropMap& pm, const std::vector<qint64>& pks, Reached* out);
    // The targets of every followed to-one of the entity, in one read of its rows: a query per
    // to-one read the same rows again for each. out[p] is filled for each such property p.
    bool toOneTargets(const EntityMap* em, const std::vector<qint64>& pks, std::vector<Reached>* out);
    // The delete rules of one wave of doomed rows (all rows queued so far): one query per entity
    // and relationship, then the rules applied row by row in the order the rows were reached.
    bool followWave(const std::vector<Row>& wave);
    bool apply(const Row& row, const PropMap& pm, Range reached);
    bool nullifyToOne(const PropMap& inverse, qint64 targetPk, qint64 pk);
    bool deleteDoomed(SaveNotification& n);
    // A cached statement whose text is built once per run.
    sql::Statement* statement(const void* owner, int kind, const std::function<QString()>& text);

    const schema::Schema& m_s;
    sql::Connection& m_c;
    QString m_uuid;
    Error m_e;
    std::deque<Row> m_queue;
    std::vector<std::pair<ObjectID, Row>> m_order; // doomed rows in the order reached
    std::unordered_set<RowKey, RowKeyHash> m_doomed;
    // Rows that lost a link, in order: those that stay are named as updated with the key (their
    // IDs made only then, most of them go too).
    struct Lost {
        const EntityMap* target;
        qint64 pk;
        const PropMap* back; // the target's side of the link
    };
    std::vector<Lost> m_lost;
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
    std::map<std::pair<const void*, int>, sql::Statement*> m_statements;
    struct Known {
        std::vector<qint64> owners; // sorted
        Reached members;            // each owner's in key order, as the file gives them
    };
    std::map<std::pair<const EntityMap*, size_t>, Known> m_known;
    // To-ones pointing at doomed rows, cleared once every doomed row is known: a row that goes
    // itself needs no update.
    struct Nullify {
        const PropMap* inverse;
        const EntityMap* target;
        qint64 targetPk;
        qint64 pk;
    };
    std::vector<Nullify> m_nullify;
};

sql::Statement* DeleteRun::statement(const void* owner, int kind, const std::function<QString()>& text)
{
    sql::Statement*& st = m_statements[{owner, kind}];
    if (!st)
        st = m_c.cached(text(), &m_e);
    return st;
}

// Keys bound as one JSON array, so that one statement serves any number of rows.
QByteArray keysOf(const std::vector<qint64>& pks) { return sql::keysAsJsonArray(pks.data(), pks.size()); }

const QString kInKeys = QStringLiteral("IN (SELECT value FROM json_each(?))");
// Reads walk the bound keys and look each up by the table's key or index: an IN list would first
// copy the keys into a temporary index. The keys of one read are distinct.
const QString kFromKeys = QStringLiteral("json_each(?) AS k CROSS JOIN ");

bool DeleteRun::doomNamed(const std::vector<ObjectID>& ids)
{
    std::unordered_map<const EntityMap*, std::vector<qint64>> byTable; // keyed by the named entity's map
    for (const ObjectID& id : ids)
        byTable[m_s.entity(id.entityName())].push_back(id.primaryKey());
    std::unordered_map<RowKey, const EntityMap*, RowKeyHash> stored; // named row -> its stored entity
    for (const auto& [named, pks] : byTable) {
        // Captured by an initializer: older compilers can't capture a structured binding.
        sql::Statement* st = statement(named->table, 0, [table = named->table] {
            return QStringLiteral("SELECT Z_PK, Z_ENT FROM %1%2 WHERE Z_PK = k.value").arg(kFromKeys, sql::quoteIdentifier(table->name));
        });
        if (!st)
            return false;
        const QByteArray keys = keysOf(pks);
        st->bindText(1, keys);
        while (st->step(&m_e))
            stored[key(named, st->int64(0))] = m_s.entityForNumber(int(st->int64(1)));
        st->reset();
        if (m_e.isError())
            return false;
    }
    for (const ObjectID& id : ids) {
        const auto found = stored.find(key(m_s.entity(id.entityName()), id.primaryKey()));
        if (found != stored.end() && found->second)
            doom(found->second, id.primaryKey());
    }
    return true;
}

void DeleteRun::doom(const EntityMap* em, qint64 pk)
{
    if (!m_doomed.insert(key(em, pk)).second)
        return;
    m_queue.push_back({em, pk});
    m_order.push_back({ObjectID::permanent(m_uuid, em->entity->name(), pk), {em, pk}});
}

bool DeleteRun::followed(const PropMap& pm)
{
    const RelationshipDescription* r = pm.relationship;
    if (!r || (pm.kind != PropKind::ToOne && pm.kind != PropKind::ToManyByInverse && pm.kind != PropKind::ToManyByJoin))
        return false;
    const DeleteRule rule = r->deleteRule();
    return rule != DeleteRule::NoAction && (rule != DeleteRule::Nullify || r->inverseRelationship());
}

bool DeleteRun::takeKnown(const std::vector<KnownList>& known, Error* error)
{
    for (const KnownList& list : known) {
        const EntityMap* em = m_s.entity(list.entity);
        const PropertyDescription* property = em ? em->entity->property(list.key) : nullptr;
        const size_t p = property ? size_t(property->index()) : 0;
        if (!property || (em->props[p].kind != PropKind::ToManyByInverse && em->props[p].kind != PropKind::ToManyByJoin && em->props[p].kind != PropKind::ToOne))
            return fail(error, deleteError(QStringLiteral("%1.%2 is no relationship").arg(list.entity, list.key)));
        Known& k = m_known[{em, p}];
        for (const ObjectID& owner : list.owners)
            k.owners.push_back(owner.primaryKey());
        // A list's members are mostly of one entity: its map is looked up again only when the name changes.
        QString lastName;
        const EntityMap* target = nullptr;
        for (const auto& [owner, member] : list.members) {
            if (QString name = member.entityName(); !target || name != lastName) {
                target = m_s.entity(name);
                lastName = std::move(name);
            }
            if (!target)
                return fail(error, deleteError(QStringLiteral("%1 names no saved row").arg(member.uriString())));
            k.members.push_back({owner.primaryKey(), target->ent, member.primaryKey()});
        }
    }
    for (auto& [list, k] : m_known) {
        std::sort(k.owners.begin(), k.owners.end());
        k.owners.erase(std::unique(k.owners.begin(), k.owners.end()), k.owners.end());
        std::sort(k.members.begin(), k.members.end(), [](const Link& a, const Link& b) { return a.source != b.source ? a.source < b.source : a.pk < b.pk; });
    }
    return true;
}

const DeleteRun::Reached* DeleteRun::knownTargets(const EntityMap* em, size_t property, const std::vector<qint64>& pks) const
{
    const auto found = m_known.find({em, property});
    if (found == m_known.end())
        return nullptr;
    const auto& owners = found->second.owners;
    return std::all_of(pks.begin(), pks.end(), [&](qint64 pk) { return std::binary_search(owners.begin(), owners.end(), pk); })
        ? &found->second.members
        : nullptr;
}

bool DeleteRun::targets(const PropMap& pm, const std::vector<qint64>& pks, Reached* out)
{
    out->clear();
    // Each query gives the source row's key, then the target's entity number and key.
    sql::Statement* st = statement(&pm, 1, [&] {
        switch (pm.kind) {
        case PropKind::ToManyByInverse:
            return QStringLiteral("SELECT %3, Z_ENT, Z_PK FROM %1%2 WHERE %3 = k.value")
                       .arg(kFromKeys, sql::quoteIdentifier(pm.destTable->name), sql::quoteIdentifier(pm.fkColumn))
                + destinationFilter(pm);
        default: // by join rows
            return (pm.forward ? QStringLiteral("SELECT Z_1, Z_2_ENT, Z_2 FROM %1%2 WHERE Z_1 = k.value")
                               : QStringLiteral("SELECT Z_2, Z_1_ENT, Z_1 FROM %1%2 WHERE Z_2 = k.value"))
                .arg(kFromKeys, sql::quoteIdentifier(pm.join->name));
        }
    });
    if (!st)
        return false;
    const QByteArray keys = keysOf(pks);
    st->bindText(1, keys);
    while (st->step(&m_e))
        out->push_back({st->int64(0), int(st->int64(1)), st->int64(2)});
    st->reset();
    sortBySource(out);
    return !m_e.isError();
}

bool DeleteRun::toOneTargets(const EntityMap* em, const std::vector<qint64>& pks, std::vector<Reached>* out)
{
    std::vector<size_t> props; // the followed to-ones, in the select list's order
    for (size_t p = 0; p < em->props.size(); ++p)
        if (em->props[p].kind == PropKind::ToOne && followed(em->props[p]))
            props.push_back(p);
    if (props.empty())
        return true;
    // Each to-one gives its entity number and key, after the row's own key.
    sql::Statement* st = statement(em, 6, [&] {
        QString columns;
        for (size_t p : props)
            columns += QStringLiteral(", %1, %2").arg(sql::quoteIdentifier(em->props[p].entColumn), sql::quoteIdentifier(em->props[p].column));
        return QStringLiteral("SELECT Z_PK%3 FROM %1%2 WHERE Z_PK = k.value").arg(kFromKeys, sql::quoteIdentifier(em->table->name), columns);
    });
    if (!st)
        return false;
    const QByteArray keys = keysOf(pks);
    st->bindText(1, keys);
    while (st->step(&m_e)) {
        const qint64 pk = st->int64(0);
        for (size_t i = 0; i < props.size(); ++i) {
            const int column = 1 + 2 * int(i);
            if (!st->isNull(column + 1))
                (*out)[props[i]].push_back({pk, int(st->int64(column)), st->int64(column + 1)});
        }
    }
    st->reset();
    for (size_t p : props)
        sortBySource(&(*out)[p]);
    return !m_e.isError();
}

bool DeleteRun::nullifyToOne(const PropMap& inverse, qint64 targetPk, qint64 pk)
{
    sql::Statement* st = statement(&inverse, 2, [&] {
        const EntityMap* owner = m_s.entity(inverse.property->entity());
        return QStringLiteral("UPDATE %1 SET %2 = NULL, %3 = NULL, Z_OPT = Z_OPT + 1 WHERE Z_PK = ? AND %2 = ?")
            .arg(sql::quoteIdentifier(owner->table->name), sql::quoteIdentifier(inverse.column), sql::quoteIdentifier(inverse.entColumn));
    });
    if (!st)
        return false;
    st->bindInt(1, targetPk);
    st->bindInt(2, pk);
    return st->run(&m_e);
}

bool DeleteRun::renumber(const OrderedList& l)
{
    const QString table = sql::quoteIdentifier(l.list->destTable->name), fk = sql::quoteIdentifier(l.list->fkColumn),
                  order = sql::quoteIdentifier(l.list->orderColumn);
    sql::Statement* read =
        m_c.cached(QStringLiteral("SELECT Z_PK, %3 FROM %1 WHERE %2 = ?%4 ORDER BY %3, Z_PK").arg(table, fk, order, destinationFilter(*l.list)), &m_e);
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

bool DeleteRun::followWave(const std::vector<Row>& wave)
{
    // The wave's keys by entity, in the order the entities first appear.
    std::vector<const EntityMap*> entities;
    std::unordered_map<const EntityMap*, std::vector<qint64>> keys;
    for (const Row& row : wave) {
        std::vector<qint64>& list = keys[row.em];
        if (list.empty())
            entities.push_back(row.em);
        list.push_back(row.pk);
    }
    // Per entity, one list per property: read here, or the caller's.
    struct EntityReach {
        std::vector<Reached> read;
        std::vector<const Reached*> byProperty;
    };
    std::unordered_map<const EntityMap*, EntityReach> reached;
    for (const EntityMap* em : entities) {
        EntityReach& r = reached[em];
        r.read.resize(em->props.size());
        r.byProperty.resize(em->props.size());
        // The to-ones are read together, unless the caller gave every followed one.
        bool toOnesKnown = true;
        for (size_t p = 0; p < em->props.size(); ++p) {
            r.byProperty[p] = &r.read[p];
            if (em->props[p].kind == PropKind::ToOne && followed(em->props[p])) {
                const Reached* known = knownTargets(em, p, keys[em]);
                toOnesKnown = toOnesKnown && known;
                if (known)
                    r.byProperty[p] = known;
            }
        }
        if (!toOnesKnown) {
            for (size_t p = 0; p < em->props.size(); ++p)
                r.byProperty[p] = &r.read[p];
            if (!toOneTargets(em, keys[em], &r.read))
                return false;
        }
        for (size_t p = 0; p < em->props.size(); ++p) {
            if (em->props[p].kind == PropKind::ToOne || !followed(em->props[p]))
                continue;
            if (const Reached* known = knownTargets(em, p, keys[em]))
                r.byProperty[p] = known;
            else if (!targets(em->props[p], keys[em], &r.read[p]))
                return false;
        }
    }
    for (const Row& row : wave) {
        const EntityReach& r = reached[row.em];
        for (size_t p = 0; p < row.em->props.size(); ++p) {
            if (followed(row.em->props[p]) && !apply(row, row.em->props[p], reachedFrom(*r.byProperty[p], row.pk)))
                return false;
        }
    }
    return true;
}

// The delete rule of one relationship of a doomed row: cascades doom more rows; to-ones of rows
// that may stay pointing here are cleared; denials are noted.
bool DeleteRun::apply(const Row& row, const PropMap& pm, Range reached)
{
    const RelationshipDescription* r = pm.relationship;
    const DeleteRule rule = r->deleteRule();
    const RelationshipDescription* inverse = r->inverseRelationship();
    for (auto link = reached.first; link != reached.second; ++link) {
        const qint64 pk = link->pk;
        const EntityMap* target = m_s.entityForNumber(link->ent);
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
        // The target's side of the link: a to-one pointing here is cleared (unless the target goes
        // too); a list loses this row, kept in this row or in join rows that go with it.
        const PropMap& back = target->props[size_t(target->entity->property(inverse->name())->index())];
        if (!inverse->isToMany())
            m_nullify.push_back({&back, target, pk, row.pk});
        m_lost.push_back({target, pk, &back});
        if (back.kind == PropKind::ToManyByInverse && !back.orderColumn.isEmpty())
            m_renumber.push_back({target, pk, &back});
    }
    return true;
}

// Each table's doomed rows go in one statement, and their join rows in one per join table side.
bool DeleteRun::deleteDoomed(SaveNotification& n)
{
    std::vector<const EntityMap*> entities;
    std::unordered_map<const EntityMap*, std::vector<qint64>> keys;
    for (const auto& [id, row] : m_order) {
        std::vector<qint64>& list = keys[row.em];
        if (list.empty())
            entities.push_back(row.em);
        list.push_back(row.pk);
    }
    auto run = [&](sql::Statement* st, const std::vector<qint64>& pks) {
        if (!st)
            return false;
        const QByteArray bound = keysOf(pks);
        st->bindText(1, bound);
        return st->run(&m_e);
    };
    std::unordered_map<const schema::TableMap*, std::vector<qint64>> byTable;
    std::map<std::pair<const void*, int>, std::vector<qint64>> byJoinSide;
    for (const EntityMap* em : entities) {
        const std::vector<qint64>& pks = keys[em];
        auto& tableKeys = byTable[em->table];
        tableKeys.insert(tableKeys.end(), pks.begin(), pks.end());
        for (const auto& j : m_s.joins()) {
            const EntityDescription* e = em->entity;
            const bool owner = e->isKindOfEntity(j->forward->entity());
            const bool member = j->forward->destinationEntity() && e->isKindOfEntity(j->forward->destinationEntity());
            for (int side = 0; side < 2; ++side) {
                if ((side == 0 && owner) || (side == 1 && member)) {
                    auto& sideKeys = byJoinSide[{j.get(), side}];
                    sideKeys.insert(sideKeys.end(), pks.begin(), pks.end());
                }
            }
        }
    }
    for (const auto& [table, pks] : byTable) {
        sql::Statement* st = statement(table, 3, [doomed = table] { return QStringLiteral("DELETE FROM %1 WHERE Z_PK ").arg(sql::quoteIdentifier(doomed->name)) + kInKeys; });
        if (!run(st, pks))
            return false;
    }
    for (const auto& [joinSide, pks] : byJoinSide) {
        const auto* join = static_cast<const schema::JoinTable*>(joinSide.first);
        const int side = joinSide.second;
        sql::Statement* st = statement(join, 4 + side, [&] {
            return QStringLiteral("DELETE FROM %1 WHERE %2 ").arg(sql::quoteIdentifier(join->name), side == 0 ? QStringLiteral("Z_1") : QStringLiteral("Z_2"))
                + kInKeys;
        });
        if (!run(st, pks))
            return false;
    }
    for (const auto& entry : m_order)
        n.deletedIDs.push_back(entry.first);
    return true;
}

bool DeleteRun::run(const std::vector<ObjectID>& ids, SaveNotification& n, DerivedRefresh& derived, Error* error)
{
    auto failed = [&] { return fail(error, m_e); };
    if (!doomNamed(ids))
        return failed();
    // Rows are followed in the order they were reached, a wave (all queued so far) at a time.
    while (!m_queue.empty()) {
        const std::vector<Row> wave(m_queue.begin(), m_queue.end());
        m_queue.clear();
        if (!followWave(wave))
            return failed();
    }
    // A denial counts unless what it protects goes too.
    for (const Denial& d : m_denials)
        if (!isDoomed(d.target, d.pk))
            return fail(error, Error(ValidationRelationshipDeniedDeleteError, d.why));

    // ---- the rows and their join rows go
    if (!deleteDoomed(n))
        return failed();
    // ---- to-ones of rows that stay are cleared
    for (const Nullify& c : m_nullify)
        if (!isDoomed(c.target, c.targetPk) && !nullifyToOne(*c.inverse, c.targetPk, c.pk))
            return failed();
    // ---- ordered lists that stay close up
    for (const OrderedList& l : m_renumber)
        if (!isDoomed(l.owner, l.pk) && !renumber(l))
            return failed();
    // ---- the rows that stay and lost a link
    // Many doomed rows link to the same stayer (their calendar, a tag): each row and key named once.
    std::set<std::tuple<const void*, qint64, const PropMap*>> named;
    for (const Lost& l : m_lost) {
        if (isDoomed(l.target, l.pk) || !named.insert({l.target->table, l.pk, l.back}).second)
            continue;
        noteChangedKey(n, ObjectID::permanent(m_uuid, l.target->entity->name(), l.pk), l.back->property->name());
        derived.note(l.target, l.pk, *l.back, /*raiseVersion=*/true);
    }
    return true;
}

} // namespace

bool deleteRows(ManagedObjectContext& context, const std::vector<ObjectID>& ids, std::vector<ObjectID>* deleted, Error* error)
{
    return deleteRows(context, ids, {}, deleted, error);
}

bool deleteRows(ManagedObjectContext& context, const std::vector<ObjectID>& ids, const std::vector<KnownList>& known, std::vector<ObjectID>* deleted,
                Error* error)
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
    if (!run.takeKnown(known, &e) || !run.run(ids, write.n, write.derived, &e))
        return write.fail(e, error);
    if (deleted)
        *deleted = write.n.deletedIDs;
    return write.end(*s, error);
}

} // namespace objectstore
