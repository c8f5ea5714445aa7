// Derived columns of rows written without objects, from the model's hook.
#include "objectstore/DerivedRows.h"

#include "objectstore/ContextImpl.h"

#include <algorithm>
#include <map>
#include <set>

namespace objectstore {

using schema::PropKind;
using schema::PropMap;

// Finds the property by name and hands over to the other note, which drops the row unless a column
// derives from it. An unknown entity or key is skipped without an error.
void DerivedRefresh::note(const schema::Schema& s, const ObjectID& id, const QString& key)
{
    const schema::EntityMap* em = s.entity(id.entityName());
    const PropertyDescription* p = em ? em->entity->property(key) : nullptr;
    if (p)
        note(em, id.primaryKey(), em->props[size_t(p->index())]);
}

// The subentities are searched too, since the key or its derived column may exist only below
// `entity`; one match is enough.
bool DerivedRefresh::derives(const schema::Schema& s, const EntityDescription& entity, const QString& key)
{
    for (const EntityDescription* e : entity.selfAndAllSubentities()) {
        const schema::EntityMap* em = s.entity(e);
        const PropertyDescription* p = em ? e->property(key) : nullptr;
        if (p && em->props[size_t(p->index())].derived)
            return true;
    }
    return false;
}

namespace {

// The query giving each bound key (a JSON array) and its relationship's number of members; a
// to-one's row that is gone gives nothing.
QString memberCountSql(const schema::Schema& s, const schema::EntityMap* em, const PropMap& pm)
{
    const QString from = QStringLiteral("SELECT k.value, %1 FROM json_each(?) AS k");
    switch (pm.kind) {
    case PropKind::ToOne:
        // Gives 1 for a set to-one and 0 for a null one. In SQLite, CROSS JOIN keeps json_each as
        // the outer loop, so each key is looked up by primary key.
        return from.arg(sql::quoteIdentifier(pm.column) + QStringLiteral(" IS NOT NULL"))
            + QStringLiteral(" CROSS JOIN %1 WHERE Z_PK = k.value").arg(sql::quoteIdentifier(em->table->name));
    case PropKind::ToManyByInverse: {
        // Only rows of the list's kind: other kinds of a shared table may hold the same number.
        const QString ent = s.entity(pm.relationship->destinationEntity())->entFilter(QString(), true);
        // The unary plus keeps SQLite from choosing an index for the entity term, leaving the
        // foreign key's free to drive the count. An owner without members still gives a row, with
        // 0.
        return from.arg(QStringLiteral("(SELECT COUNT(*) FROM %1 WHERE %2 = k.value%3)")
                            .arg(sql::quoteIdentifier(pm.destTable->name), sql::quoteIdentifier(pm.fkColumn),
                                 ent.isEmpty() ? QString() : QStringLiteral(" AND +") + ent));
    }
    default: // join rows
        // `forward` tells which join column holds the owner's key.
        return from.arg(QStringLiteral("(SELECT COUNT(*) FROM %1 WHERE %2 = k.value)")
                            .arg(sql::quoteIdentifier(pm.join->name), pm.forward ? QStringLiteral("Z_1") : QStringLiteral("Z_2")));
    }
}

} // namespace

// Groups the noted rows by relationship, counts their members, asks the hook for each value and
// updates the rows that differ. `e` must be non-null and clear on entry, because it is tested
// after the stepping loop.
bool DerivedRefresh::write(const schema::Schema& s, const ManagedObjectModel& model, sql::Connection& c, const QString& uuid, SaveNotification& n,
                           Error* e)
{
    const DerivedColumnHook& hook = model.derivedColumnHook();
    // Each relationship's rows once, in key order: one count and one statement per relationship.
    std::map<const PropMap*, std::pair<const schema::EntityMap*, std::vector<qint64>>> byRelationship;
    // Kept apart from the key lists so that a row noted several times raises its version if any of
    // the notes asked for it.
    std::set<std::pair<const PropMap*, qint64>> raised;
    for (const Row& row : m_rows) {
        auto& [em, pks] = byRelationship[row.pm];
        em = row.em;
        pks.push_back(row.pk);
        if (row.raiseVersion)
            raised.insert({row.pm, row.pk});
    }
    // The notes are used up here, even if a later statement fails.
    m_rows.clear();
    for (auto& [pm, rows] : byRelationship) {
        auto& [em, pks] = rows;
        // Keys noted as 7, 3, 7 become 3, 7, so each row is counted and updated once.
        std::sort(pks.begin(), pks.end());
        pks.erase(std::unique(pks.begin(), pks.end()), pks.end());
        sql::Statement* count = c.cached(memberCountSql(s, em, *pm), e);
        if (!count)
            return false;
        // All counts are read and the statement reset before the first update, so no read is open
        // on a table being written.
        std::vector<std::pair<qint64, qint64>> members; // key, members
        const QByteArray keys = sql::keysAsJsonArray(pks.data(), pks.size());
        count->bindText(1, keys);
        while (count->step(e))
            members.push_back({count->int64(0), count->int64(1)});
        count->reset();
        // step() ends the loop on the last row and on failure alike; only the error tells them
        // apart.
        if (e->isError())
            return false;

        const PropMap& column = *pm->derived;
        // Only a changed value is written.
        const QString updateSql = QStringLiteral("UPDATE %1 SET %2 = ?1%3 WHERE Z_PK = ?2 AND %2 IS NOT ?1");
        const QString table = sql::quoteIdentifier(em->table->name), columnName = sql::quoteIdentifier(column.column);
        // IS NOT treats null as a comparable value, so null to 0 is written while null to null
        // changes nothing.
        sql::Statement* keep = c.cached(updateSql.arg(table, columnName, QString()), e);
        if (!keep)
            return false;
        sql::Statement* raise = nullptr;
        const QString& key = pm->property->name();
        for (const auto& [pk, number] : members) {
            const std::optional<DerivedCell> cell = hook(*em->entity, key, number);
            // Without a cell from the hook, the column keeps its stored value.
            if (!cell)
                continue;
            sql::Statement* update = keep;
            if (raised.count({pm, pk})) {
                // Prepared at the first row that needs it.
                if (!raise && !(raise = c.cached(updateSql.arg(table, columnName, QStringLiteral(", Z_OPT = Z_OPT + 1")), e)))
                    return false;
                update = raise;
            }
            bindAttribute(*update, 1, column, column.attribute->coerce(cell->value));
            update->bindInt(2, pk);
            if (!update->run(e))
                return false;
            // No change means the value was already equal or the row is gone, so the notice
            // doesn't name it.
            if (update->changes() > 0)
                noteChangedKey(n, ObjectID::permanent(uuid, em->entity->name(), pk), column.property->name());
        }
    }
    return true;
}

// Derived columns go first, so that the rows they change are in the notice `n` before end(error)
// finishes the write. If they fail, end(error) isn't reached.
bool ManagedObjectContext::Impl::RowWrite::end(const schema::Schema& s, Error* error)
{
    // write needs a real Error, while the caller's pointer may be null.
    Error e;
    if (!derived.empty() && !derived.write(s, *d.psc->model(), w->connection(), n.storeUUID, n, &e))
        return fail(e, error);
    return end(error);
}

} // namespace objectstore
