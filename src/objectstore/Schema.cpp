/*
 * Turns an object model into a SQLite layout and the lookup maps that go with it. build works in
 * passes that each lean on the ones before: entity numbers, one table per root entity, columns,
 * order columns, join tables, then a map per property saying where it is stored, and last the
 * index statements. The small methods at the top hand out SQL fragments and look-ups over that
 * result. The finished Schema keeps raw pointers into the model and between its own heap-allocated
 * maps, so the model has to outlive it.
 */
#include "objectstore/Schema.h"

#include "objectstore/EntityHints.h"
#include "objectstore/Sqlite.h"

#include <map>
#include <set>

namespace objectstore::schema {

using sql::quoteIdentifier;

// The result also decides column sharing in build, where addColumn compares these strings: an
// Integer16 and a Boolean of the same name fit one INTEGER column, a String and a Double do not.
QString columnType(AttributeType type)
{
    switch (type) {
    case AttributeType::String:
        return QStringLiteral("TEXT");
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
    case AttributeType::Boolean:
        return QStringLiteral("INTEGER");
    case AttributeType::Double:
    case AttributeType::Float:
    case AttributeType::Date:
        return QStringLiteral("REAL");
    case AttributeType::Binary:
    case AttributeType::Transformable:
        return QStringLiteral("BLOB");
    }
    // Reached only by a value that no case lists; with no default label, a compiler can warn when
    // an enumerator is added.
    return QStringLiteral("BLOB");
}

// The order is a contract: three fixed columns, then the table's own in the order of columns. The
// select indexes that build stores count on it, so a fixed column added here must also change the
// 3 in selectIndexOf. The alias goes in unquoted.
QString TableMap::selectList(const QString& alias) const
{
    const QString p = alias.isEmpty() ? QString() : alias + QLatin1Char('.');
    QStringList cols{p + QStringLiteral("Z_PK"), p + QStringLiteral("Z_ENT"), p + QStringLiteral("Z_OPT")};
    for (const QString& c : columns)
        cols << p + quoteIdentifier(c);
    return cols.join(QStringLiteral(", "));
}

// An empty result means that no condition is needed, since the table holds one entity's rows;
// callers must then leave the clause out. In a shared table, an entity numbered 2 with one
// subentity numbered 3 gives "Z_ENT IN (2,3)", or "Z_ENT = 2" without subentities.
QString EntityMap::entFilter(const QString& alias, bool includeSubentities) const
{
    const QString col = (alias.isEmpty() ? QString() : alias + QLatin1Char('.')) + QStringLiteral("Z_ENT");
    if (includeSubentities) {
        if (!sharesTable)
            return {};
        // kindEnts includes the entity itself, so a single entry means a leaf and plain equality
        // will do.
        if (kindEnts.size() == 1)
            return QStringLiteral("%1 = %2").arg(col).arg(ent);
        QStringList n;
        for (int e : kindEnts)
            n << QString::number(e);
        return QStringLiteral("%1 IN (%2)").arg(col, n.join(QLatin1Char(',')));
    }
    if (!sharesTable)
        return {};
    return QStringLiteral("%1 = %2").arg(col).arg(ent);
}

// Found by pointer, not by name: a description from another model instance gives null even if its
// name matches. The two look-ups below also give null for an unknown key.
const EntityMap* Schema::entity(const EntityDescription* e) const { return m_byEntity.value(e, nullptr); }
const EntityMap* Schema::entity(const QString& name) const { return m_byName.value(name, nullptr); }
const EntityMap* Schema::entityForNumber(int ent) const { return m_byNumber.value(ent, nullptr); }

namespace {

// Upper-casing folds names that differ only in case, as SQLite does for column names: title and
// Title both give ZTITLE, and addColumn settles the clash.
QString columnName(const QString& property)
{
    return QLatin1Char('Z') + property.toUpper();
}

} // namespace

// The numbers passed in are kept as they are, because rows already written carry them in Z_ENT;
// entities missing from the map are given new ones.
std::unique_ptr<Schema> Schema::build(const ManagedObjectModel& model, QHash<QString, int> numbers)
{
    auto s = std::make_unique<Schema>();
    s->m_model = &model;
    // New numbers start above the highest known one and gaps are not filled: with 1 and 4 taken,
    // the next entity gets 5. Names the model no longer has stay in the map and keep their numbers
    // reserved.
    int next = 1;
    for (int n : numbers)
        next = std::max(next, n + 1);
    for (auto* e : model.entities())
        if (!numbers.contains(e->name()))
            numbers.insert(e->name(), next++);
    s->m_numbers = numbers;

    // Tables per root, columns as the union of the hierarchy's stored properties. A name used by
    // two sibling entities with different kinds gets its own column.
    std::map<const EntityDescription*, TableMap*> tableOf;
    for (auto* e : model.entities()) {
        if (e->superentity())
            continue;
        auto t = std::make_unique<TableMap>();
        t->root = e;
        t->name = QLatin1Char('Z') + e->name().toUpper();
        // The raw pointer is taken before the move below and stays good afterwards, because the
        // vector owns the table through a unique_ptr and its growth does not move the table
        // itself.
        tableOf[e] = t.get();
        s->m_tables.push_back(std::move(t));
    }
    for (auto* e : model.entities()) {
        auto m = std::make_unique<EntityMap>();
        m->entity = e;
        m->ent = numbers.value(e->name());
        m->table = tableOf[e->rootEntity()];
        // Asked of the root, not of this entity: a leaf shares its table too when the root has
        // subentities.
        m->sharesTable = !e->rootEntity()->subentities().empty();
        for (auto* sub : e->selfAndAllSubentities())
            m->kindEnts << numbers.value(sub->name());
        // Sized up front because the maps are filled in by property index, not appended.
        m->props.resize(e->properties().size());
        s->m_byEntity.insert(e, m.get());
        s->m_byName.insert(e->name(), m.get());
        s->m_byNumber.insert(m->ent, m.get());
        s->m_entities.push_back(std::move(m));
    }

    // Columns: walk every entity's own properties; inherited ones reuse the parent's column.
    struct ColumnInfo {
        QString type;
        int index;
    };
    std::map<TableMap*, std::map<QString, ColumnInfo>> columnsByTable;
    // Returns the column to use for a name, adding it if needed. The same name and type reuse a
    // column; another type tries the next suffix. If siblings declare value as String, Double and
    // Date, the first gets ZVALUE, the second ZVALUE2, and the third skips ZVALUE but shares
    // ZVALUE2, as both are REAL.
    auto addColumn = [&](TableMap* t, QString name, const QString& type) -> QString {
        auto& cols = columnsByTable[t];
        QString candidate = name;
        int n = 2;
        while (true) {
            auto it = cols.find(candidate.toUpper());
            if (it == cols.end()) {
                // The index is the column count before the append below, so it is the new column's
                // position.
                cols[candidate.toUpper()] = {type, static_cast<int>(t->columns.size())};
                t->columns << candidate;
                t->types << type;
                return candidate;
            }
            // Sharing between siblings is sound because a row belongs to one entity and so uses
            // the column for one of them.
            if (it->second.type == type)
                return t->columns[it->second.index];
            candidate = name + QString::number(n++);
        }
    };
    // Skips Z_PK, Z_ENT and Z_OPT, which selectList puts first. The column must already be in the
    // table: a missing one would yield 2, the place of Z_OPT.
    auto selectIndexOf = [](const TableMap* t, const QString& col) { return 3 + static_cast<int>(t->columns.indexOf(col)); };

    // Parents first so that their columns come first and children inherit them.
    std::vector<const EntityDescription*> ordered;
    std::set<const EntityDescription*> seen;
    std::function<void(const EntityDescription*)> visit = [&](const EntityDescription* e) {
        if (!seen.insert(e).second)
            return;
        // The parent is appended before the entity itself, whatever order the model lists them in.
        if (e->superentity())
            visit(e->superentity());
        ordered.push_back(e);
    };
    for (auto* e : model.entities())
        visit(e);

    // Keyed by the declaring entity, so that a subentity's inherited property finds the column its
    // ancestor was given.
    std::map<std::pair<const EntityDescription*, QString>, QString> ownColumn; // declaring entity+prop -> column
    std::map<std::pair<const EntityDescription*, QString>, QString> ownEntColumn;
    for (auto* e : ordered) {
        EntityMap* m = s->m_byEntity.value(e);
        // The map holds a const pointer, but the table was created non-const above, so adding
        // columns through the cast is well defined.
        auto* t = const_cast<TableMap*>(m->table);
        for (auto* p : e->properties()) {
            // Inherited properties are left out here; the ancestor that declares them has already
            // had its turn.
            if (p->entity() != e || p->isTransient())
                continue;
            if (p->isAttribute()) {
                auto* a = static_cast<const AttributeDescription*>(p);
                ownColumn[{e, p->name()}] = addColumn(t, columnName(p->name()), columnType(a->type()));
            } else {
                auto* r = static_cast<const RelationshipDescription*>(p);
                // A to-one takes two columns, for example ZOWNER and ZOWNER_ENT. A to-many takes
                // none here: it is read through the other side's key or a join table.
                if (!r->isToMany()) {
                    ownColumn[{e, p->name()}] = addColumn(t, columnName(p->name()), QStringLiteral("INTEGER"));
                    ownEntColumn[{e, p->name()}] = addColumn(t, columnName(p->name()) + QStringLiteral("_ENT"), QStringLiteral("INTEGER"));
                }
            }
        }
    }
    // Order columns for ordered to-many whose inverse is to-one (they live in the destination).
    std::map<const RelationshipDescription*, QString> orderColumns;
    for (auto* e : ordered)
        for (auto* p : e->properties()) {
            if (p->entity() != e || !p->isRelationship() || p->isTransient())
                continue;
            auto* r = static_cast<const RelationshipDescription*>(p);
            // A destination row has one owner through the to-one inverse, so one position per row
            // is enough. An ordered Album.tracks with inverse Track.album puts Z_FOK_ALBUM in
            // Track's table.
            if (r->isToMany() && r->isOrdered() && r->inverseRelationship() && !r->inverseRelationship()->isToMany()) {
                const EntityDescription* dest = r->inverseRelationship()->entity();
                auto* dt = const_cast<TableMap*>(s->m_byEntity.value(dest)->table);
                orderColumns[r] = addColumn(dt, QStringLiteral("Z_FOK_") + r->inverseRelationship()->name().toUpper(),
                                            QStringLiteral("INTEGER"));
            }
        }
    // Join tables: one per many-to-many pair (or lone to-many), named from the forward side.
    std::map<const RelationshipDescription*, JoinTable*> joinOf;
    for (auto* e : ordered)
        for (auto* p : e->properties()) {
            if (p->entity() != e || !p->isRelationship() || p->isTransient())
                continue;
            auto* r = static_cast<const RelationshipDescription*>(p);
            // Both sides are entered in joinOf when the first is met, so the second is skipped
            // here and the pair gets one table.
            if (!r->isManyToMany() || joinOf.count(r))
                continue;
            const RelationshipDescription* inv = r->inverseRelationship();
            const RelationshipDescription* fwd = r;
            if (inv) {
                const QString a = r->entity()->name() + QLatin1Char('.') + r->name();
                const QString b = inv->entity()->name() + QLatin1Char('.') + inv->name();
                // The smaller "Entity.name" becomes the forward side, which keeps the table name
                // independent of the order of entities: Tag.notes and Note.tags give Z_NOTE_TAGS
                // from either side.
                if (b < a)
                    fwd = inv;
            }
            auto j = std::make_unique<JoinTable>();
            j->forward = fwd;
            // Null for a relationship without an inverse; one that is its own inverse stands on
            // both sides.
            j->reverse = fwd == r ? inv : r;
            j->name = QStringLiteral("Z_") + fwd->entity()->name().toUpper() + QLatin1Char('_') + fwd->name().toUpper();
            joinOf[r] = j.get();
            if (inv)
                joinOf[inv] = j.get();
            s->m_joins.push_back(std::move(j));
        }

    // Property maps.
    for (auto& mp : s->m_entities) {
        EntityMap* m = mp.get();
        for (auto* p : m->entity->properties()) {
            PropMap pm;
            pm.property = p;
            // Transient properties get a kind and a description but no column, which later passes
            // use to leave them out.
            if (p->isTransient()) {
                pm.kind = PropKind::Transient;
                if (p->isAttribute())
                    pm.attribute = static_cast<const AttributeDescription*>(p);
                else
                    pm.relationship = static_cast<const RelationshipDescription*>(p);
                m->props[p->index()] = pm;
                continue;
            }
            if (p->isAttribute()) {
                pm.kind = PropKind::Attribute;
                pm.attribute = static_cast<const AttributeDescription*>(p);
                // p->entity() is the declaring entity, so an inherited property resolves to the
                // ancestor's column.
                pm.column = ownColumn[{p->entity(), p->name()}];
                pm.selectIndex = selectIndexOf(m->table, pm.column);
            } else {
                auto* r = static_cast<const RelationshipDescription*>(p);
                pm.relationship = r;
                if (!r->isToMany()) {
                    pm.kind = PropKind::ToOne;
                    pm.column = ownColumn[{p->entity(), p->name()}];
                    pm.entColumn = ownEntColumn[{p->entity(), p->name()}];
                    pm.selectIndex = selectIndexOf(m->table, pm.column);
                    pm.entSelectIndex = selectIndexOf(m->table, pm.entColumn);
                } else if (r->isManyToMany()) {
                    pm.kind = PropKind::ToManyByJoin;
                    pm.join = joinOf[r];
                    pm.forward = pm.join->forward == r;
                } else {
                    pm.kind = PropKind::ToManyByInverse;
                    // Must exist, as it is dereferenced unchecked: a to-many without an inverse
                    // has to be caught by the join branch above.
                    const RelationshipDescription* inv = r->inverseRelationship();
                    pm.destTable = s->m_byEntity.value(inv->entity())->table;
                    // The inverse's own key column, which lives in destTable and not in this
                    // entity's table.
                    pm.fkColumn = ownColumn[{inv->entity(), inv->name()}];
                    auto oc = orderColumns.find(r);
                    if (oc != orderColumns.end())
                        pm.orderColumn = oc->second;
                }
            }
            m->props[p->index()] = pm;
        }
    }

    // Derived columns, resolved once: the row writers then test a pointer per relationship.
    if (const DerivedColumnHook& hook = model.derivedColumnHook())
        for (auto& mp : s->m_entities) {
            EntityMap* m = mp.get();
            for (PropMap& pm : m->props) {
                if (!pm.relationship || pm.kind == PropKind::Transient)
                    continue;
                // Of the returned cell, only the column is used here, as the name of a property of
                // this same entity.
                const std::optional<DerivedCell> cell = hook(*m->entity, pm.property->name(), 0);
                const PropertyDescription* column = cell ? m->entity->property(cell->column) : nullptr;
                // Only a stored attribute qualifies; otherwise derived stays unset. The pointer
                // leads into this entity's own props, so that container must not be resized from
                // here on.
                if (column && m->props[size_t(column->index())].kind == PropKind::Attribute)
                    pm.derived = &m->props[size_t(column->index())];
            }
        }

    // Indexes: declared ones, every to-one key column, and the entity column of shared tables. A
    // to-one key column that begins a declared index gets none of its own: the declared one
    // serves its look-ups, and each index costs every insert. A key's own index holds only rows
    // that link (named ..._SET_INDEX, so a file's earlier full one is dropped on open): most rows
    // of a wide table link to nothing through most of its to-ones, and each such entry cost every
    // insert and a page of the NULL run at a first link. Look-ups by key compare with "=", which
    // the planner knows to imply IS NOT NULL.
    for (auto& tp : s->m_tables) {
        TableMap* t = tp.get();
        // Built once all columns are known, so its result columns line up with the stored select
        // indexes.
        t->rowByKeySql = QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?").arg(t->selectList(), quoteIdentifier(t->name));
        std::vector<QStringList> declared;
        std::set<QString> leading; // first columns of declared indexes, upper-cased
        for (auto* e : t->root->selfAndAllSubentities()) {
            const EntityMap* m = s->m_byEntity.value(e);
            for (const QStringList& idx : e->indexes()) {
                QStringList cols;
                for (const QString& name : idx) {
                    const PropMap& pm = m->props[e->property(name)->index()];
                    // To-many and transient properties have no column and drop out of the index;
                    // one left with no columns is not created at all.
                    if (!pm.column.isEmpty())
                        cols << pm.column;
                }
                if (!cols.isEmpty()) {
                    leading.insert(cols.front().toUpper());
                    declared.push_back(cols);
                }
            }
        }
        // The name is made from the table and column names, so entities that share a column do not
        // index it twice. ZOWNER in ZNOTE gives ZNOTE_ZOWNER_INDEX, or ZNOTE_ZOWNER_SET_INDEX with
        // setOnly. With IF NOT EXISTS, an index already in the file under that name stays as it
        // is, so a changed definition needs a new name to take effect.
        auto addIndex = [&](const QStringList& cols, bool setOnly = false) {
            const QString name = t->name + QStringLiteral("_") + cols.join(QLatin1Char('_')) + (setOnly ? QStringLiteral("_SET_INDEX") : QStringLiteral("_INDEX"));
            if (t->indexNames.contains(name.toUpper()))
                return;
            t->indexNames.insert(name.toUpper());
            QStringList quoted;
            for (const QString& c : cols)
                quoted << quoteIdentifier(c);
            t->indexSql << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)%4")
                               .arg(quoteIdentifier(name), quoteIdentifier(t->name), quoted.join(QStringLiteral(", ")),
                                    setOnly ? QStringLiteral(" WHERE %1 IS NOT NULL").arg(quoted.front()) : QString());
        };
        // A fetch with a predicate keeps the planner off the entity column (`+Z_ENT`), so this
        // index serves only fetches of one sub-entity without a predicate; a root whose kinds are
        // never fetched so leaves it out (entityhints::kNoEntityIndex) and spares every insert its upkeep.
        if (!t->root->subentities().empty() && !t->root->userInfo().value(entityhints::kNoEntityIndex).toBool())
            addIndex({QStringLiteral("Z_ENT")});
        for (auto* e : t->root->selfAndAllSubentities()) {
            const EntityMap* m = s->m_byEntity.value(e);
            for (auto* p : e->properties()) {
                // The declaring entity handles the property; subentities use the same column.
                if (p->entity() != e)
                    continue;
                const PropMap& pm = m->props[p->index()];
                if (pm.kind == PropKind::ToOne && !leading.count(pm.column.toUpper()))
                    addIndex({pm.column}, true);
                else if (pm.kind == PropKind::Attribute && pm.attribute->isIndexed())
                    addIndex({pm.column});
            }
        }
        // A declared index on a single attribute that is also marked as indexed has the same name
        // as the one added above, and addIndex skips it.
        for (const QStringList& cols : declared)
            addIndex(cols);
        for (auto* e : t->root->selfAndAllSubentities()) {
            const EntityMap* m = s->m_byEntity.value(e);
            // Indexes a computed difference: from start to end gives (Z_ENT, ZEND - ZSTART).
            // SQLite matches such an index against the expression as written, so queries must
            // subtract in the same order. Both names must be properties with a column.
            for (const auto& [from, to] : e->spanIndexes()) {
                const QString fromColumn = m->props[e->property(from)->index()].column;
                const QString toColumn = m->props[e->property(to)->index()].column;
                const QString name = t->name + QStringLiteral("_") + toColumn + QStringLiteral("_") + fromColumn + QStringLiteral("_SPAN_INDEX");
                if (t->indexNames.contains(name.toUpper()))
                    continue;
                t->indexNames.insert(name.toUpper());
                t->indexSql << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (Z_ENT, %3 - %4)")
                                       .arg(quoteIdentifier(name), quoteIdentifier(t->name), quoteIdentifier(toColumn), quoteIdentifier(fromColumn));
            }
        }
    }
    return s;
}

} // namespace objectstore::schema
