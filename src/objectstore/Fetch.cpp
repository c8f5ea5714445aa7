// Fetching: compile the request, run it on a reader connection, turn rows into registered objects
// and correct the result by the context's unsaved changes.
#include "objectstore/ContextImpl.h"
#include "objectstore/FetchCompiler.h"
#include "objectstore/predicate/PredicateSql.h"
#include "objectstore/predicate/PredicateValues.h"
#include "platform/time/TimeValue.h"

#include <QDebug>

#include <algorithm>
#include <unordered_set>

#include <unicode/coll.h>
#include <unicode/locid.h>

namespace objectstore {

namespace {

// A context holding more objects than this forgets the unreferenced ones before fetching more.
constexpr size_t kPruneThreshold = 50000;

QString limitClause(int limit, int offset)
{
    if (limit <= 0 && offset <= 0)
        return {};
    return QStringLiteral(" LIMIT %1 OFFSET %2").arg(limit > 0 ? limit : -1).arg(std::max(0, offset));
}

QString selectText(const QString& columns, const CompiledQuery& q, bool withOrder)
{
    QString text = QStringLiteral("SELECT %1 FROM %2").arg(columns, q.from);
    if (!q.where.isEmpty())
        text += QStringLiteral(" WHERE ") + q.where;
    if (withOrder && !q.orderBy.isEmpty())
        text += QStringLiteral(" ORDER BY ") + q.orderBy;
    return text;
}

// Text by code point, as the store's BINARY collation orders its UTF-8 text (UTF-16 code units
// would put characters above U+FFFF before U+E000..U+FFFF).
int compareCodePoints(const QString& x, const QString& y)
{
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t a = x[i].unicode(), b = y[i].unicode();
        if (a == b)
            continue;
        // Surrogates (D800..DFFF) stand for code points above every other BMP unit.
        const bool sa = a >= 0xD800 && a <= 0xDFFF, sb = b >= 0xD800 && b <= 0xDFFF;
        if (sa != sb)
            return sa ? 1 : -1;
        return a < b ? -1 : 1;
    }
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

// Orders values the way SQL does for sorting: nil first, numbers before text, text by the
// descriptor's comparison.
int compareForSort(const QVariant& a, const QVariant& b, SortComparison how)
{
    const bool an = predicate_values::isNil(a), bn = predicate_values::isNil(b);
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    const bool as = predicate_values::isString(a), bs = predicate_values::isString(b);
    if (!as && !bs) {
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (as != bs)
        return as ? 1 : -1;
    const QString x = a.toString(), y = b.toString();
    switch (how) {
    case SortComparison::Default:
        return compareCodePoints(x, y);
    case SortComparison::CaseInsensitive:
        return compareCodePoints(foldString(x, CaseInsensitive), foldString(y, CaseInsensitive));
    case SortComparison::Localized:
    case SortComparison::LocalizedCaseInsensitive: {
        thread_local std::unique_ptr<icu::Collator> full, noCase;
        std::unique_ptr<icu::Collator>& c = how == SortComparison::Localized ? full : noCase;
        if (!c) {
            UErrorCode status = U_ZERO_ERROR;
            c.reset(icu::Collator::createInstance(icu::Locale::getDefault(), status));
            if (c && how == SortComparison::LocalizedCaseInsensitive)
                c->setStrength(icu::Collator::SECONDARY);
        }
        if (!c)
            return x < y ? -1 : (x > y ? 1 : 0);
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult r = c->compare(reinterpret_cast<const char16_t*>(x.utf16()), static_cast<int32_t>(x.size()),
                                              reinterpret_cast<const char16_t*>(y.utf16()), static_cast<int32_t>(y.size()), status);
        return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
    }
    }
    return 0;
}

QVariant sortValue(const ObjectPtr& o, const QString& keyPath)
{
    try {
        QVariant v = o->valueForKeyPath(keyPath);
        if (const KeyValueCoding* k = objectFromVariant(v))
            if (auto* mo = dynamic_cast<const ManagedObject*>(k))
                return QVariant::fromValue<qint64>(mo->objectID().primaryKey());
        return v;
    } catch (const ObjectInaccessibleException&) {
        return {};
    }
}

} // namespace

bool ManagedObjectContext::Impl::hasPendingChangeOfKind(const std::vector<const EntityDescription*>& entities) const
{
    if (entities.empty())
        return false;
    auto any = [&](const std::vector<ObjectPtr>& list, unsigned flag) {
        for (const auto& o : list)
            if ((o->m_flags & flag) && o->m_context)
                for (const EntityDescription* e : entities)
                    if (o->m_entity->isKindOfEntity(e))
                        return true;
        return false;
    };
    return any(inserted, FlagInserted) || any(updated, FlagUpdated) || any(deleted, FlagDeleted);
}

bool ManagedObjectContext::Impl::fetch(const FetchRequest& request, ObjectList* objects, std::vector<ObjectID>* ids,
                                       int* count, QList<QVariantMap>* dictionaries, Error* error)
{
    const EntityDescription* entity = psc->model()->entity(request.entityName());
    if (!entity)
        return fail(error, Error(FetchError, QStringLiteral("unknown entity '%1'").arg(request.entityName())));
    auto s = schema(error);
    if (!s)
        return false;
    const schema::EntityMap* em = s->entity(entity);
    const QString uuid = store->storeUUID();
    FetchCompiler compiler(*s, uuid);
    CompiledQuery cq;
    if (!compiler.compile(*em, request, &cq, error))
        return false;

    auto reader = store->acquireReader(error);
    if (!reader)
        return false;
    Error e;
    if (registry.size() > kPruneThreshold)
        pruneUnreferenced();

    // ---- Dictionaries ----
    if (dictionaries) {
        if (cq.predicateInMemory)
            return fail(error, Error(FetchError, QStringLiteral("the predicate can't be run in the store for dictionary results")));
        struct Column {
            QString name;
            const AttributeDescription* attribute = nullptr;
            bool toOne = false;
            QString function;
        };
        std::vector<Column> columns;
        QStringList select;
        auto props = request.propertiesToFetch();
        if (props.empty())
            for (auto* a : entity->attributes())
                if (!a->isTransient())
                    props.push_back(PropertyToFetch(a->name()));
        for (const PropertyToFetch& p : props) {
            Column c;
            c.name = p.name.isEmpty() ? p.keyPath : p.name;
            c.function = p.function.toLower();
            QString expr;
            if (c.function == QLatin1String("count") && (p.keyPath.isEmpty() || p.keyPath == QLatin1String("self"))) {
                expr = QStringLiteral("COUNT(*)");
            } else {
                expr = compiler.columnFor(p.keyPath, &c.attribute, &c.toOne, error);
                if (expr.isEmpty())
                    return false;
            }
            static const QHash<QString, QString> functions{{QStringLiteral("count"), QStringLiteral("COUNT")},
                                                           {QStringLiteral("sum"), QStringLiteral("SUM")},
                                                           {QStringLiteral("min"), QStringLiteral("MIN")},
                                                           {QStringLiteral("max"), QStringLiteral("MAX")},
                                                           {QStringLiteral("average"), QStringLiteral("AVG")}};
            if (!c.function.isEmpty() && expr != QLatin1String("COUNT(*)")) {
                if (!functions.contains(c.function) || c.toOne)
                    return fail(error, Error(FetchError, QStringLiteral("unsupported function '%1' for %2").arg(p.function, p.keyPath)));
                expr = functions.value(c.function) + QLatin1Char('(') + expr + QLatin1Char(')');
            }
            select << expr;
            columns.push_back(c);
        }
        QStringList groupBy;
        for (const QString& g : request.propertiesToGroupBy()) {
            const AttributeDescription* a = nullptr;
            bool toOne = false;
            const QString expr = compiler.columnFor(g, &a, &toOne, error);
            if (expr.isEmpty())
                return false;
            groupBy << expr;
        }
        cq.from = compiler.fromClause();
        QString text = selectText((request.returnsDistinctResults() ? QStringLiteral("DISTINCT ") : QString()) + select.join(QStringLiteral(", ")),
                                  cq, false);
        if (!groupBy.isEmpty())
            text += QStringLiteral(" GROUP BY ") + groupBy.join(QStringLiteral(", "));
        if (!cq.orderBy.isEmpty() && groupBy.isEmpty() && !std::any_of(columns.begin(), columns.end(), [](const Column& c) { return !c.function.isEmpty(); }))
            text += QStringLiteral(" ORDER BY ") + cq.orderBy;
        text += limitClause(request.fetchLimit(), request.fetchOffset());
        sql::Statement* st = reader->cached(text, &e);
        if (!st)
            return fail(error, e);
        st->bindAll(cq.params);
        while (st->step(&e)) {
            QVariantMap row;
            int col = 0;
            for (const Column& c : columns) {
                if (c.toOne) {
                    if (!st->isNull(col)) {
                        const auto* target = s->entityForNumber(static_cast<int>(st->int64(col + 1)));
                        if (target)
                            row.insert(c.name, QVariant::fromValue(ObjectID::permanent(uuid, target->entity->name(), st->int64(col))));
                    }
                    col += 2;
                    continue;
                }
                QVariant v = st->value(col++);
                if (v.isValid() && c.attribute && (c.function.isEmpty() || c.function == QLatin1String("min") || c.function == QLatin1String("max"))) {
                    if (c.attribute->type() == AttributeType::Transformable)
                        v = ValueTransformer::transformer(c.attribute->transformerName())->decode(v.toByteArray());
                    else
                        v = c.attribute->coerce(v);
                }
                row.insert(c.name, v.isValid() ? v : QVariant());
            }
            dictionaries->append(row);
        }
        st->reset();
        if (e.isError())
            return fail(error, e);
        return true;
    }

    // ---- Objects, IDs and counts ----
    auto kindMatches = [&](const ManagedObject* o) {
        return request.includesSubentities() ? o->m_entity->isKindOfEntity(entity) : o->m_entity == entity;
    };
    auto matches = [&](const ObjectPtr& o) {
        if (!request.predicate())
            return true;
        try {
            return request.predicate()->evaluate(*o);
        } catch (const ObjectInaccessibleException&) {
            return false;
        }
    };
    ObjectList pendingInserted, pendingUpdated;
    bool pendingDeleted = false;
    if (request.includesPendingChanges()) {
        for (auto& o : compact(inserted, FlagInserted))
            if (kindMatches(o.get()))
                pendingInserted.push_back(o);
        for (auto& o : compact(updated, FlagUpdated))
            if (kindMatches(o.get()))
                pendingUpdated.push_back(o);
        for (auto& o : compact(deleted, FlagDeleted))
            pendingDeleted |= kindMatches(o.get());
    }
    bool pending = !pendingInserted.empty() || !pendingUpdated.empty() || pendingDeleted;
    if (request.includesPendingChanges() && hasPendingChangeOfKind(cq.relatedEntities)) {
        // A related object changed in memory: the stored rows may answer wrongly both ways, so
        // read every row of the entity and let memory judge.
        pending = true;
        if (request.predicate() && !cq.predicateInMemory) {
            FetchRequest unfiltered(request);
            unfiltered.setPredicate(nullptr);
            FetchCompiler all(*s, uuid);
            if (!all.compile(*em, unfiltered, &cq, error))
                return false;
            cq.predicateInMemory = true;
        }
    }
    const bool inMemory = cq.predicateInMemory || cq.sortInMemory || pending;

    if (!inMemory && count) {
        sql::Statement* st = reader->cached(selectText(QStringLiteral("COUNT(*)"), cq, false), &e);
        if (!st)
            return fail(error, e);
        st->bindAll(cq.params);
        const bool ok = st->step(&e);
        qint64 n = ok ? st->int64(0) : 0;
        st->reset();
        if (e.isError())
            return fail(error, e);
        n = std::max<qint64>(0, n - std::max(0, request.fetchOffset()));
        if (request.fetchLimit() > 0)
            n = std::min<qint64>(n, request.fetchLimit());
        *count = static_cast<int>(n);
        return true;
    }
    if (!inMemory && ids) {
        sql::Statement* st = reader->cached(selectText(QStringLiteral("t0.Z_PK, t0.Z_ENT"), cq, true)
                                                + limitClause(request.fetchLimit(), request.fetchOffset()),
                                            &e);
        if (!st)
            return fail(error, e);
        st->bindAll(cq.params);
        while (st->step(&e))
            if (const auto* rowEm = s->entityForNumber(static_cast<int>(st->int64(1))))
                ids->push_back(ObjectID::permanent(uuid, rowEm->entity->name(), st->int64(0)));
        st->reset();
        if (e.isError())
            return fail(error, e);
        return true;
    }

    // Rows as objects.
    ObjectList rows;
    {
        QString text = selectText(em->table->selectList(QStringLiteral("t0")), cq, true);
        if (!inMemory)
            text += limitClause(request.fetchLimit(), request.fetchOffset());
        sql::Statement* st = reader->cached(text, &e);
        if (!st)
            return fail(error, e);
        st->bindAll(cq.params);
        const double now = platform::currentTime();
        const QString* lastName = nullptr;
        while (st->step(&e)) {
            const auto* rowEm = s->entityForNumber(static_cast<int>(st->int64(1)));
            if (!rowEm)
                continue;
            lastName = &rowEm->entity->name();
            const ObjectID id = ObjectID::permanent(uuid, *lastName, st->int64(0));
            auto it = registry.find(id);
            ObjectPtr o;
            if (it != registry.end()) {
                o = it->second;
                if (o->m_fault && !o->m_gone) {
                    fillFromRow(o.get(), *s, uuid, *rowEm, *st);
                    o->awakeFromFetch();
                } else if (staleness >= 0 && !o->hasChanges() && !o->m_gone && now - o->m_readTime > staleness) {
                    fillFromRow(o.get(), *s, uuid, *rowEm, *st);
                    o->awakeFromSnapshotEvents(SnapshotEventRefresh);
                }
            } else {
                o = makeObject(rowEm->entity, id);
                fillFromRow(o.get(), *s, uuid, *rowEm, *st);
                o->awakeFromFetch();
            }
            rows.push_back(std::move(o));
        }
        st->reset();
        if (e.isError())
            return fail(error, e);
    }

    if (inMemory) {
        ObjectList result;
        std::unordered_set<ManagedObject*> seen;
        for (auto& o : rows) {
            if (!o->m_context || (request.includesPendingChanges() && (o->m_flags & FlagDeleted)))
                continue;
            const bool recheck = cq.predicateInMemory || (pending && (o->m_flags & FlagUpdated));
            if (recheck && !matches(o))
                continue;
            if (seen.insert(o.get()).second)
                result.push_back(o);
        }
        for (auto& o : pendingUpdated)
            if (!seen.count(o.get()) && !(o->m_flags & FlagDeleted) && matches(o) && seen.insert(o.get()).second)
                result.push_back(o);
        for (auto& o : pendingInserted)
            if (!(o->m_flags & FlagDeleted) && matches(o) && seen.insert(o.get()).second)
                result.push_back(o);
        const auto& sorts = request.sortDescriptors();
        if (!sorts.empty() && (cq.sortInMemory || pending)) {
            std::vector<std::pair<std::vector<QVariant>, ObjectPtr>> keyed;
            keyed.reserve(result.size());
            for (auto& o : result) {
                std::vector<QVariant> keys;
                for (const auto& sd : sorts)
                    keys.push_back(sortValue(o, sd.keyPath));
                keyed.emplace_back(std::move(keys), o);
            }
            std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
                for (size_t i = 0; i < sorts.size(); ++i) {
                    const int c = compareForSort(a.first[i], b.first[i], sorts[i].comparison);
                    if (c != 0)
                        return sorts[i].ascending ? c < 0 : c > 0;
                }
                return false;
            });
            result.clear();
            for (auto& k : keyed)
                result.push_back(std::move(k.second));
        }
        const size_t offset = static_cast<size_t>(std::max(0, request.fetchOffset()));
        if (offset > 0)
            result.erase(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(std::min(offset, result.size())));
        if (request.fetchLimit() > 0 && result.size() > static_cast<size_t>(request.fetchLimit()))
            result.resize(static_cast<size_t>(request.fetchLimit()));
        rows = std::move(result);
    }

    if (count) {
        *count = static_cast<int>(rows.size());
        return true;
    }
    if (ids) {
        for (auto& o : rows)
            ids->push_back(o->m_id);
        return true;
    }

    // Prefetching: fill the to-one targets of the rows in a few batched queries.
    for (const QString& key : request.relationshipKeyPathsForPrefetching()) {
        const QString first = key.section(QLatin1Char('.'), 0, 0);
        std::map<const schema::TableMap*, std::vector<qint64>> wanted;
        for (auto& o : rows) {
            const RelationshipDescription* r = o->m_entity->relationship(first);
            if (!r || r->isToMany() || o->m_toOne.empty())
                continue;
            const auto& slot = o->m_toOne[r->index()];
            const ObjectID id = slot.resolved ? (slot.object ? slot.object->m_id : ObjectID()) : slot.id;
            if (id.isNull() || id.isTemporaryID())
                continue;
            auto it = registry.find(id);
            if (it != registry.end() && !it->second->m_fault)
                continue;
            if (const auto* tem = s->entity(id.entityName()))
                wanted[tem->table].push_back(id.primaryKey());
        }
        for (auto& [table, pks] : wanted) {
            std::sort(pks.begin(), pks.end());
            pks.erase(std::unique(pks.begin(), pks.end()), pks.end());
            for (size_t i = 0; i < pks.size(); i += 500) {
                const size_t n = std::min<size_t>(500, pks.size() - i);
                QStringList marks;
                for (size_t k = 0; k < n; ++k)
                    marks << QStringLiteral("?");
                auto st = reader->prepare(QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK IN (%3)")
                                              .arg(table->selectList(), sql::quoteIdentifier(table->name), marks.join(QLatin1Char(','))),
                                          &e);
                if (!st)
                    break;
                for (size_t k = 0; k < n; ++k)
                    st->bindInt(static_cast<int>(k + 1), pks[i + k]);
                while (st->step(&e)) {
                    const auto* rowEm = s->entityForNumber(static_cast<int>(st->int64(1)));
                    if (!rowEm)
                        continue;
                    const ObjectID id = ObjectID::permanent(uuid, rowEm->entity->name(), st->int64(0));
                    auto it = registry.find(id);
                    ObjectPtr o = it != registry.end() ? it->second : makeObject(rowEm->entity, id);
                    if (it == registry.end() || o->m_fault) {
                        fillFromRow(o.get(), *s, uuid, *rowEm, *st);
                        o->awakeFromFetch();
                    }
                }
            }
        }
    }
    *objects = std::move(rows);
    return true;
}

} // namespace objectstore
