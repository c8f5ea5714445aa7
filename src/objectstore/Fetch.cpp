// Fetching: compile the request, run it on a reader connection, turn rows into registered objects
// and correct the result by the context's unsaved changes.
#include "objectstore/ContextImpl.h"
#include "objectstore/FetchCompiler.h"
#include "objectstore/FetchRows.h"
#include "objectstore/predicate/PredicateSql.h"
#include "objectstore/predicate/PredicateValues.h"
#include "platform/time/TimeValue.h"

#include <QDebug>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <unicode/coll.h>
#include <unicode/locid.h>

namespace objectstore {

namespace {

// A context holding more objects than this forgets the unreferenced ones before fetching more.
constexpr size_t kPruneThreshold = 50000;
// Keys read by one prefetching query at most.
constexpr size_t kMaxPrefetchBatch = 30000;
// The condition on a key column matching a bound JSON array of keys.
const QString kKeysCondition = QStringLiteral("IN (SELECT value FROM json_each(?))");

// SQLite takes an OFFSET only after a LIMIT, so an offset without a limit is written with -1,
// which SQLite reads as unlimited: limit 0 and offset 20 give " LIMIT -1 OFFSET 20". A limit of
// zero or less means no limit, and a negative offset counts as 0. The text starts with a space so
// that it can be appended directly.
QString limitClause(int limit, int offset)
{
    if (limit <= 0 && offset <= 0)
        return {};
    return QStringLiteral(" LIMIT %1 OFFSET %2").arg(limit > 0 ? limit : -1).arg(std::max(0, offset));
}

// The WHERE text keeps its "?" placeholders, so the caller must bind the query's params before
// stepping. withOrder is false for COUNT(*), where order has no effect, and for property fetches,
// which must put GROUP BY before any ORDER BY and so append both themselves.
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
        // One side is a surrogate and the other is not. U+1F600 starts with the unit D83D and
        // compares below FF5E by unit, although its code point is higher, so the surrogate side
        // wins here. When both or neither are surrogates, plain unit order already agrees with
        // code point order.
        if (sa != sb)
            return sa ? 1 : -1;
        return a < b ? -1 : 1;
    }
    // One text is a prefix of the other, or they are equal: the shorter sorts first.
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

// Orders values the way SQL does for sorting: nil first, numbers before text, text by the
// descriptor's comparison.
int compareForSort(const QVariant& a, const QVariant& b, SortComparison how)
{
    const bool an = predicate_values::isNil(a), bn = predicate_values::isNil(b);
    // Two nils tie, so that the next sort descriptor decides between them.
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    const bool as = predicate_values::isString(a), bs = predicate_values::isString(b);
    // Anything that is neither nil nor a string is compared as a double, which puts booleans,
    // integers and reals on one scale.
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
        // One collator per thread and comparison kind, since creating one is costly and a sort
        // calls this many times. Each is made on first use, with the default locale of that
        // moment.
        thread_local std::unique_ptr<icu::Collator> full, noCase;
        std::unique_ptr<icu::Collator>& c = how == SortComparison::Localized ? full : noCase;
        if (!c) {
            UErrorCode status = U_ZERO_ERROR;
            c.reset(icu::Collator::createInstance(icu::Locale::getDefault(), status));
            // Secondary strength ignores case, a tertiary difference, but still tells accented
            // letters apart.
            if (c && how == SortComparison::LocalizedCaseInsensitive)
                c->setStrength(icu::Collator::SECONDARY);
        }
        // Without collation data the order falls back to QString's own comparison, so the sort
        // still has a consistent order.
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

// The value of one sort key, read from memory so that unsaved changes count. A key path ending at
// an object yields its primary key as a number, which compareForSort can order. An object that
// can't be read any more yields nil and so sorts with the nil values.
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

// Tells whether an unsaved insert, update or delete touches one of the entities or a sub-entity of
// one. planPendingChanges asks this for the entities a query depends on besides the fetched one.
bool ManagedObjectContext::Impl::hasPendingChangeOfKind(const std::vector<const EntityDescription*>& entities) const
{
    if (entities.empty())
        return false;
    auto any = [&](const PendingList& list, unsigned flag) {
        for (const auto& [e, places] : list.byEntity) {
            if (std::none_of(entities.begin(), entities.end(), [e = e](const EntityDescription* kind) { return e->isKindOfEntity(kind); }))
                continue;
            // The places index into list.all. An entry may outlast the state it was noted for, so
            // the object's own flag and context decide whether it still counts.
            for (uint32_t p : places)
                if ((list.all[p]->m_flags & flag) && list.all[p]->m_context)
                    return true;
        }
        return false;
    };
    return any(inserted, FlagInserted) || any(updated, FlagUpdated) || any(deleted, FlagDeleted);
}

// What the four fetch modes share: the compiled request, a reader, and the unsaved changes that
// decide whether the store's answer must be corrected in memory.
struct ManagedObjectContext::Impl::FetchRun {
    FetchRun(Impl& context, const FetchRequest& r, Error* err) : ctx(context), request(r), error(err) {}

    Impl& ctx;
    // Held by reference, so the request must outlive the run. Callers that only read rows by key
    // pass an empty local request.
    const FetchRequest& request;
    // The caller's error, set when the whole operation fails. Errors met while stepping rows go to
    // e first, and each method decides whether they are passed on.
    Error* error;

    const EntityDescription* entity = nullptr;
    // Shared ownership keeps the schema alive for the run, and with it em and the table and
    // property maps taken from it.
    std::shared_ptr<const schema::Schema> s;
    // Set by prepare() alone, like entity and cq. After openReader() they are still empty, so
    // planPendingChanges() and readObjects() must not be called then.
    const schema::EntityMap* em = nullptr;
    QString uuid;
    std::optional<FetchCompiler> compiler;
    // May be replaced by planPendingChanges(), so read its flags and text only after begin() has
    // returned true.
    CompiledQuery cq;
    // Statements are cached on this reader and borrowed as raw pointers, so none may be used after
    // the run is destroyed.
    std::optional<PersistentStoreCoordinator::Impl::Reader> reader;
    // The error of the last statement work. prefetch() logs and clears it, while readObjects()
    // copies it to the caller's error.
    Error e;

    ObjectList pendingInserted, pendingUpdated;
    bool pending = false;  // the context's unsaved changes can change the answer
    bool inMemory = false; // rows are read whole and filtered, sorted and cut in memory

    // prepare() and planPendingChanges(), what every mode but dictionaries starts with.
    bool begin() { return prepare() && planPendingChanges(); }
    // Compiles the request and takes a reader.
    bool prepare();
    // Only the schema and a reader, for reading rows by key without a request.
    bool openReader();
    // Collects the unsaved changes of the entity and decides inMemory (recompiling without the
    // predicate when a related object changed).
    bool planPendingChanges();
    // The matching objects, corrected by the unsaved changes when inMemory.
    bool readObjects(ObjectList* out);
    void applyPendingChanges(ObjectList& rows) const;
    // Loads the lists and targets of the request's prefetched relationships for the rows in a
    // few batched queries.
    void prefetch(const ObjectList& rows);
    using RowsToFill = std::map<const schema::TableMap*, std::vector<qint64>>;
    // Notes the row of `id` for fillRows unless its object is in memory already.
    void wantRow(const ObjectID& id, RowsToFill& wanted) const;
    // Reads the members of one to-many for all owners and makes them the owners' loaded lists.
    bool prefetchToMany(const RelationshipDescription* r, const std::vector<ManagedObject*>& owners, RowsToFill& wanted);
    // Reads the rows into their objects (new or faults).
    void fillRows(RowsToFill& wanted);
    // The reader's cached statement of `text` (its one parameter a JSON array of keys, see
    // kKeysCondition) with the n keys bound. The keys go in as one value, so each text is
    // prepared once per reader whatever the number of keys; the caller resets it.
    sql::Statement* statementWithKeys(const QString& text, const qint64* keys, size_t n);
    void makePeers(const ObjectList& objects) const { ctx.makePeers(objects, false); }

    // The entity and ID of a row read with the table's select list; null for an unknown entity.
    const schema::EntityMap* rowIdentity(const sql::Statement& st, ObjectID* id) const
    {
        // The table's select list starts with the key in column 0, the entity number in column 1
        // and the row version in column 2. Rows of several entities can come from one table, so
        // the entity is taken from the row and not from the request.
        const auto* rowEm = s->entityForNumber(static_cast<int>(st.int64(1)));
        if (rowEm)
            *id = ObjectID::permanent(uuid, rowEm->entity->name(), st.int64(0));
        return rowEm;
    }
    // The registered object of a row read with the table's select list, made (unfilled) when
    // there is none; null for an unknown entity.
    ObjectPtr rowObject(const sql::Statement& st, const schema::EntityMap** rowEm, bool* made) const
    {
        ObjectID id;
        *rowEm = rowIdentity(st, &id);
        if (!*rowEm)
            return nullptr;
        // try_emplace finds or reserves the place in one lookup. A new entry holds a null pointer
        // until newObject() returns, which is why a throw must erase it: the code that looks
        // objects up in the registry dereferences them without a null check.
        auto [it, inserted] = ctx.registry.try_emplace(id);
        *made = inserted;
        if (inserted) {
            try {
                it->second = ctx.newObject((*rowEm)->entity, id, true);
            } catch (...) {
                ctx.registry.erase(it);
                throw;
            }
        }
        return it->second;
    }
    bool matches(const ObjectPtr& o) const
    {
        if (!request.predicate())
            return true;
        try {
            // Evaluation may follow relationships to objects whose row has vanished. Such an
            // object counts as not matching instead of ending the fetch.
            return request.predicate()->evaluate(*o);
        } catch (const ObjectInaccessibleException&) {
            return false;
        }
    }
};

// One object alone needs no peers.
void ManagedObjectContext::Impl::makePeers(const ObjectList& objects, bool faults)
{
    if (objects.size() < 2)
        return;
    // All members share this one list, so a to-many needed by one of them can later be read for
    // all by loadToManyWithPeers(). The members are weak references: being in a group keeps no
    // object alive. A new fetch replaces the group an object had before.
    auto peers = std::make_shared<FetchPeers>();
    peers->faults = faults;
    peers->members.reserve(objects.size());
    for (const auto& o : objects) {
        peers->members.emplace_back(o);
        o->m_peers = peers;
    }
}

// Control leaves at the first failure with the error set. Compilation comes before the reader, so
// a bad request never takes one.
bool ManagedObjectContext::Impl::FetchRun::prepare()
{
    entity = ctx.psc->model()->entity(request.entityName());
    if (!entity)
        return fail(error, Error(FetchError, QStringLiteral("unknown entity '%1'").arg(request.entityName())));
    s = ctx.schema(error);
    if (!s)
        return false;
    em = s->entity(entity);
    uuid = ctx.store->storeUUID();
    compiler.emplace(*s, uuid);
    if (!compiler->compile(*em, request, &cq, error))
        return false;
    reader.emplace(ctx.store->acquireReader(error));
    if (!*reader)
        return false;
    // Pruning happens before any row is read, so it can't drop objects this fetch is collecting.
    // Afterwards the mark is twice what survived, to keep a context with many referenced objects
    // from pruning on every fetch: if 60000 objects shrink to 40000, the next pruning waits for
    // more than 80000.
    if (ctx.registry.size() > std::max(kPruneThreshold, ctx.fetchPruneMark)) {
        ctx.pruneUnreferenced();
        ctx.fetchPruneMark = 2 * ctx.registry.size();
    }
    return true;
}

bool ManagedObjectContext::Impl::FetchRun::openReader()
{
    s = ctx.schema(error);
    if (!s)
        return false;
    uuid = ctx.store->storeUUID();
    reader.emplace(ctx.store->acquireReader(error));
    return static_cast<bool>(*reader);
}

// Needs prepare() first, for entity, em and cq. It must also run before readObjects(), which takes
// from inMemory whether SQL or memory applies offset and limit.
bool ManagedObjectContext::Impl::FetchRun::planPendingChanges()
{
    bool pendingDeleted = false;
    if (request.includesPendingChanges()) {
        const bool subs = request.includesSubentities();
        pendingInserted = ofKind(ctx.inserted, FlagInserted, entity, subs);
        pendingUpdated = ofKind(ctx.updated, FlagUpdated, entity, subs);
        // Only the existence of a deletion matters here: the deleted objects are recognised by
        // their flag when the rows are filtered.
        pendingDeleted = !ofKind(ctx.deleted, FlagDeleted, entity, subs).empty();
    }
    // Even one unsaved deletion forces the work into memory. With a limit of 10 and one of the
    // first ten rows deleted, the store would fill the limit with a row that must be dropped and
    // the answer would hold only 9.
    pending = !pendingInserted.empty() || !pendingUpdated.empty() || pendingDeleted;
    if (request.includesPendingChanges() && ctx.hasPendingChangeOfKind(cq.relatedEntities)) {
        // A related object changed in memory: the stored rows may answer wrongly both ways, so
        // read every row of the entity and let memory judge.
        pending = true;
        // If the predicate is already judged in memory there is nothing to widen. Otherwise the
        // WHERE text from the predicate has to go, since a row it excludes in the store may match
        // through the changed related object.
        if (request.predicate() && !cq.predicateInMemory) {
            FetchRequest unfiltered(request);
            unfiltered.setPredicate(nullptr);
            FetchCompiler all(*s, uuid);
            if (!all.compile(*em, unfiltered, &cq, error))
                return false;
            // Set after compiling, because the new query has no predicate and would not ask for
            // filtering. With the flag set, applyPendingChanges() tests every row against the
            // request's original predicate.
            cq.predicateInMemory = true;
        }
    }
    inMemory = cq.predicateInMemory || cq.sortInMemory || pending;
    return true;
}

// Steps the rows into registered objects, so that an object already in memory is reused and not
// made twice. The caller's list is written only on success, but objects filled on the way stay
// registered and filled even if a later row fails.
bool ManagedObjectContext::Impl::FetchRun::readObjects(ObjectList* out)
{
    ObjectList rows;
    QString text = selectText(em->table->selectList(QStringLiteral("t0")), cq, true);
    // A cut in SQL would count rows that memory may still drop, add or reorder, so offset and
    // limit are left to applyPendingChanges() in that case.
    if (!inMemory)
        text += limitClause(request.fetchLimit(), request.fetchOffset());
    sql::Statement* st = (*reader)->cached(text, &e);
    if (!st)
        return fail(error, e);
    st->bindAll(cq.params);
    // One time for the whole fetch, so that its rows are judged by the same age. A negative
    // staleness turns the refreshing of filled objects off.
    const double now = platform::currentTime();
    if (ctx.staleness >= 0)
        ctx.forgetListsAfterOtherWrites();
    while (st->step(&e)) {
        const schema::EntityMap* rowEm = nullptr;
        bool made = false;
        ObjectPtr o = rowObject(*st, &rowEm, &made);
        if (!o)
            continue;
        // An object already registered is filled if it is a fault and refreshed if its values are
        // older than the staleness. One with unsaved changes is never overwritten, and one marked
        // gone is left as it is; both are still added to the rows.
        if (!made) {
            if (o->m_fault && !o->m_gone) {
                ctx.fillFromRow(o.get(), *s, uuid, *rowEm, *st);
                o->awakeFromFetch();
            } else if (ctx.staleness >= 0 && !o->hasChanges() && !o->m_gone && now - o->m_readTime > ctx.staleness) {
                // Same version and same entity mean that the stored values can't differ from those
                // held, so the row needn't be decoded again and only its read time moves on.
                if (st->int64(2) == o->m_opt && rowEm->entity == o->m_entity) {
                    // The row version we hold: its values are ours already, and its lists
                    // kept elsewhere were unloaded before the fetch if another write came.
                    o->m_readTime = now;
                } else {
                    ctx.fillFromRow(o.get(), *s, uuid, *rowEm, *st);
                    o->awakeFromSnapshotEvents(SnapshotEventRefresh);
                }
            }
        } else {
            ctx.fillFromRow(o.get(), *s, uuid, *rowEm, *st);
            o->awakeFromFetch();
        }
        rows.push_back(std::move(o));
    }
    // The statement is cached on the reader, so it is reset before the error check to be ready for
    // its next use on either path.
    st->reset();
    if (e.isError())
        return fail(error, e);
    // Grouped before filtering, so the group covers all rows read, including those the predicate
    // or the limit then drops.
    makePeers(rows);
    if (inMemory)
        applyPendingChanges(rows);
    *out = std::move(rows);
    return true;
}

// Filters, adds the unsaved matches, sorts and cuts to the offset and limit.
void ManagedObjectContext::Impl::FetchRun::applyPendingChanges(ObjectList& rows) const
{
    ObjectList result;
    std::unordered_set<ManagedObject*> seen;
    for (auto& o : rows) {
        // An object may have lost its context while still being in the list. Deleted ones are
        // hidden only if the request wants pending changes; otherwise the stored state counts.
        if (!o->m_context || (request.includesPendingChanges() && (o->m_flags & FlagDeleted)))
            continue;
        // The store has already applied the predicate unless it is judged in memory, so only
        // objects with unsaved updates need a second look: their stored row matched, but their
        // current values may not.
        const bool recheck = cq.predicateInMemory || (pending && (o->m_flags & FlagUpdated));
        if (recheck && !matches(o))
            continue;
        if (seen.insert(o.get()).second)
            result.push_back(o);
    }
    // The opposite case: objects whose stored row did not match but whose current values do. With
    // "age >= 18", a row stored with 17 and changed to 18 is added here. Those already taken from
    // the rows are skipped through seen.
    for (auto& o : pendingUpdated)
        if (!seen.count(o.get()) && !(o->m_flags & FlagDeleted) && matches(o) && seen.insert(o.get()).second)
            result.push_back(o);
    // Unsaved inserts have no row for the query to find, so they can enter the result only here.
    for (auto& o : pendingInserted)
        if (!(o->m_flags & FlagDeleted) && matches(o) && seen.insert(o.get()).second)
            result.push_back(o);
    const auto& sorts = request.sortDescriptors();
    // Without pending changes and with a sort the store can do, the rows arrived in order and
    // filtering has kept it.
    if (!sorts.empty() && (cq.sortInMemory || pending)) {
        // The keys are read once per object and not in the comparison, where each key path would
        // be followed many times over.
        std::vector<std::pair<std::vector<QVariant>, ObjectPtr>> keyed;
        keyed.reserve(result.size());
        for (auto& o : result) {
            std::vector<QVariant> keys;
            for (const auto& sd : sorts)
                keys.push_back(sortValue(o, sd.keyPath));
            keyed.emplace_back(std::move(keys), o);
        }
        // Stable, so objects equal in all keys keep their order: store rows first, then updated
        // objects, then inserted ones.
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
    // The offset is cut before the limit, as SQL does: 12 results with offset 5 and limit 4 leave
    // positions 5 to 8. An offset past the end is capped at the size, so 20 on those 12 empties
    // the list without erasing beyond it.
    const size_t offset = static_cast<size_t>(std::max(0, request.fetchOffset()));
    if (offset > 0)
        result.erase(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(std::min(offset, result.size())));
    if (request.fetchLimit() > 0 && result.size() > static_cast<size_t>(request.fetchLimit()))
        result.resize(static_cast<size_t>(request.fetchLimit()));
    rows = std::move(result);
}

// Prefetching reads the related rows of a whole fetch at once: per key, one query for the members
// of a to-many (per batch of owners) and one for the rows of the targets not in memory yet.
void ManagedObjectContext::Impl::FetchRun::prefetch(const ObjectList& rows)
{
    for (const QString& key : request.relationshipKeyPathsForPrefetching()) {
        // Only the first step of a key path is read ahead: for "a.b" that is the relationship "a".
        const QString first = key.section(QLatin1Char('.'), 0, 0);
        RowsToFill wanted;
        std::map<const RelationshipDescription*, std::vector<ManagedObject*>> owners;
        for (auto& o : rows) {
            // Looked up on each row's own entity, since the rows may be of different sub-entities
            // and a key may exist on only some of them.
            const RelationshipDescription* r = o->m_entity->relationship(first);
            if (!r)
                continue;
            if (r->isToMany()) {
                // Lists already loaded are left alone. An object with a temporary ID has no stored
                // key to query by, and a gone or detached one has no list worth reading.
                if (!r->isTransient() && !o->m_id.isTemporaryID() && !o->m_gone && o->m_context
                    && !o->toManyLoaded(r->index()))
                    owners[r].push_back(o.get());
                continue;
            }
            const auto& slot = o->toOneSlot(r->index());
            // A resolved slot names its target through the object, or has none; an unresolved one
            // still holds only the ID. wantRow() ignores null IDs, so an empty to-one needs no
            // test here.
            wantRow(slot.resolved() ? (slot.object ? slot.object->m_id : ObjectID()) : slot.id, wanted);
        }
        // Members found for these lists are added to wanted as well, so that fillRows() below
        // reads them together with the to-one targets. After a failure e is set and fillRows()
        // reads nothing.
        for (auto& [r, list] : owners)
            if (!prefetchToMany(r, list, wanted))
                break;
        fillRows(wanted);
        if (e.isError()) {
            // Prefetching only saves queries: what it couldn't read is read when first used.
            qWarning().noquote() << "objectstore: prefetching" << key << "of" << request.entityName() << "failed:" << e.description();
            // Cleared so that the next key starts without an error; otherwise fillRows() would
            // skip its work.
            e = Error();
        }
    }
}

void ManagedObjectContext::Impl::FetchRun::wantRow(const ObjectID& id, RowsToFill& wanted) const
{
    if (id.isNull() || id.isTemporaryID())
        return;
    // Registered faults are still wanted, since only their values are missing. Duplicates are
    // allowed here, as fillRows() removes them.
    auto it = ctx.registry.find(id);
    if (it != ctx.registry.end() && !it->second->m_fault)
        return;
    // Grouped by table and not by entity, so entities sharing a table are read by the same query.
    if (const auto* tem = s->entity(id.entityName()))
        wanted[tem->table].push_back(id.primaryKey());
}

sql::Statement* ManagedObjectContext::Impl::FetchRun::statementWithKeys(const QString& text, const qint64* keys, size_t n)
{
    sql::Statement* st = (*reader)->cached(text, &e);
    if (!st)
        return nullptr;
    st->bindText(1, sql::keysAsJsonArray(keys, n));
    return st;
}

bool ManagedObjectContext::Impl::FetchRun::prefetchToMany(const RelationshipDescription* r, const std::vector<ManagedObject*>& owners,
                                                          RowsToFill& wanted)
{
    // The owners all have this same relationship, so the first owner's mapping gives the query for
    // all of them. The list must not be empty.
    const schema::PropMap& pm = s->entity(owners.front()->m_entity)->props[r->index()];
    const QString text = ManagedObjectContext::Impl::toManyMembersSql(*s, pm, kKeysCondition);
    // No query exists for this mapping. That is not an error: the lists stay unloaded and
    // prefetching goes on.
    if (text.isEmpty())
        return true;
    std::vector<qint64> keys;
    keys.reserve(owners.size());
    for (ManagedObject* o : owners)
        keys.push_back(o->m_id.primaryKey());
    // Keyed by the owner's primary key, which the query returns in column 2 after the member's key
    // and entity number. The members of one owner keep the order in which the query returned them.
    std::unordered_map<qint64, std::vector<ObjectID>> members;
    // 70000 owners take three rounds, of 30000, 30000 and 10000 keys, with the same statement text
    // each time.
    for (size_t i = 0; i < keys.size(); i += kMaxPrefetchBatch) {
        sql::Statement* st = statementWithKeys(text, keys.data() + i, std::min(kMaxPrefetchBatch, keys.size() - i));
        if (!st)
            return false;
        // Resets the cached statement on every way out of this round, including the return on an
        // error.
        const sql::Statement::ResetGuard done(st);
        while (st->step(&e)) {
            const auto* target = s->entityForNumber(static_cast<int>(st->int64(1)));
            if (target)
                members[st->int64(2)].push_back(ObjectID::permanent(uuid, target->entity->name(), st->int64(0)));
        }
        if (e.isError())
            return false;
    }
    static const std::vector<ObjectID> none;
    // Reached only when all batches were read, so no owner gets a partial list. An owner without
    // members is given an empty list, which marks the relationship as loaded and spares a later
    // query.
    for (ManagedObject* o : owners) {
        auto it = members.find(o->m_id.primaryKey());
        const std::vector<ObjectID>& ids = it == members.end() ? none : it->second;
        ctx.adoptToMany(o, r, ids);
        for (const ObjectID& id : ids)
            wantRow(id, wanted);
    }
    return true;
}

void ManagedObjectContext::Impl::FetchRun::fillRows(RowsToFill& wanted)
{
    for (auto& [table, pks] : wanted) {
        // Many rows can point at the same target, and unique() removes only neighbours, so the
        // keys are sorted first: 7, 3, 7 becomes 3, 7.
        std::sort(pks.begin(), pks.end());
        pks.erase(std::unique(pks.begin(), pks.end()), pks.end());
        const QString text = QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK %3").arg(table->selectList(), sql::quoteIdentifier(table->name), kKeysCondition);
        // Stops at the first error, whether it came from an earlier batch or table or from before
        // the call. The caller must check e, since nothing is returned.
        for (size_t i = 0; i < pks.size() && !e.isError(); i += kMaxPrefetchBatch) {
            sql::Statement* st = statementWithKeys(text, pks.data() + i, std::min(kMaxPrefetchBatch, pks.size() - i));
            if (!st)
                return;
            const sql::Statement::ResetGuard done(st);
            ObjectList filled;
            while (st->step(&e)) {
                const schema::EntityMap* rowEm = nullptr;
                bool made = false;
                ObjectPtr o = rowObject(*st, &rowEm, &made);
                // An object filled in the meantime keeps its values. Overwriting it with the row
                // could lose unsaved changes.
                if (o && (made || o->m_fault)) {
                    ctx.fillFromRow(o.get(), *s, uuid, *rowEm, *st);
                    o->awakeFromFetch();
                    filled.push_back(std::move(o));
                }
            }
            // The objects of one batch become peers, so their own to-many lists can later be read
            // together too.
            makePeers(filled);
        }
    }
}

// Reads a to-many of one object for its whole fetch group with one query per batch, so walking
// over a fetch's results doesn't cost a query per object. Errors are not reported: the result is
// then false and no list has been changed.
bool ManagedObjectContext::Impl::loadToManyWithPeers(ManagedObject* o, int index)
{
    const std::shared_ptr<FetchPeers> peers = o->m_peers;
    if (!peers)
        return false;
    // The index is a position among all properties, so the name is taken from there and looked up
    // as a relationship. For an attribute this finds none.
    const RelationshipDescription* r = o->m_entity->relationship(o->m_entity->properties()[index]->name());
    if (!r || !r->isToMany() || r->isTransient())
        return false;
    // Peers with the same relationship (sub-entities inherit it), as prefetching groups them.
    std::vector<ManagedObject*> owners;
    ObjectList held; // keeps the owners alive while their lists are read
    for (const auto& w : peers->members) {
        ObjectPtr p = w.lock();
        // Skips peers that have since been released, moved out of the context, turned into faults
        // or lost their row, and those whose list is loaded. A peer of another entity counts only
        // if the name leads to the very same relationship object, since the query is built for
        // that one.
        if (!p || p->m_context != o->m_context || p->m_fault || p->m_gone || p->m_id.isTemporaryID()
            || (p->m_entity != o->m_entity && p->m_entity->relationship(r->name()) != r) || p->toManyLoaded(index))
            continue;
        owners.push_back(p.get());
        held.push_back(std::move(p));
    }
    // A group of one saves nothing. The object itself must be among the owners, or the query would
    // load its peers' lists but not its own.
    if (owners.size() < 2 || std::find(owners.begin(), owners.end(), o) == owners.end())
        return false;
    const FetchRequest none;
    Error error;
    FetchRun run(*this, none, &error);
    if (!run.openReader())
        return false;
    // The members' rows are noted here but not read: only the lists are loaded.
    FetchRun::RowsToFill unused;
    return run.prefetchToMany(r, owners, unused) && !run.e.isError();
}

// Returns the objects in the order of the IDs and leaves out those without a row, so the result
// can be shorter than the input. The missing rows are read in batches first, and the second loop
// only looks into the registry.
ObjectList ManagedObjectContext::existingObjectsWithIDs(const std::vector<ObjectID>& ids, Error* error)
{
    d->checkThread();
    const FetchRequest none;
    Impl::FetchRun run(*d, none, error);
    if (!run.openReader())
        return {};
    Impl::FetchRun::RowsToFill wanted;
    for (const ObjectID& id : ids)
        if (id.storeUUID() == run.uuid && d->psc->model()->entity(id.entityName()))
            run.wantRow(id, wanted);
    run.fillRows(wanted);
    // This check must come before the loop below, which takes every object that is still a fault
    // as deleted. After a failed read that would detach objects whose rows still exist.
    if (run.e.isError()) {
        fail(error, run.e);
        return {};
    }
    ObjectList out;
    out.reserve(ids.size());
    for (const ObjectID& id : ids) {
        auto it = d->registry.find(id);
        if (it == d->registry.end())
            continue; // an unsaved object of another context, or a row that was never there
        // A counted reference of its own: unregister() drops the registry's, and the object is
        // still needed by detach() after that.
        ObjectPtr o = it->second;
        if (!o->m_fault && !o->m_gone) {
            out.push_back(std::move(o));
            continue;
        }
        // Its row was not among those read: gone.
        o->m_gone = true;
        d->unregister(o.get());
        d->detach(o.get(), true);
    }
    return out;
}

void ManagedObjectContext::prefetchRelationships(const ObjectList& objects, const QStringList& keyPaths)
{
    d->checkThread();
    ObjectList filled;
    // Null entries, objects of other contexts and faults are skipped, so prefetching doesn't fill
    // the given objects themselves.
    for (const auto& o : objects)
        if (o && o->m_context == this && !o->m_fault)
            filled.push_back(o);
    if (filled.empty() || keyPaths.isEmpty())
        return;
    // The entity name only serves the warning text in prefetch(), which looks relationships up per
    // object. The objects may therefore be of different entities.
    FetchRequest request(filled.front()->m_entity->name());
    request.setRelationshipKeyPathsForPrefetching(keyPaths);
    Error error;
    Impl::FetchRun run(*d, request, &error);
    if (!run.openReader()) {
        qWarning().noquote() << "objectstore: prefetching" << keyPaths.join(QLatin1Char(',')) << "failed:" << error.description();
        return;
    }
    run.prefetch(filled);
}

// The prefetch runs after the offset and limit were applied, so it reads related rows only for the
// objects returned. Its failure doesn't fail the fetch.
bool ManagedObjectContext::Impl::fetchObjects(const FetchRequest& request, ObjectList* objects, Error* error)
{
    FetchRun run(*this, request, error);
    ObjectList rows;
    if (!run.begin() || !run.readObjects(&rows))
        return false;
    run.prefetch(rows);
    *objects = std::move(rows);
    return true;
}

// Without unsaved changes or work left to memory, the IDs come straight from the key and entity
// columns and no object is created. Otherwise the objects are read as in fetchObjects(), and
// unsaved inserts contribute the ID they have now. IDs are appended to the list, which is not
// cleared.
bool ManagedObjectContext::Impl::fetchObjectIDs(const FetchRequest& request, std::vector<ObjectID>* ids, Error* error)
{
    FetchRun run(*this, request, error);
    if (!run.begin())
        return false;
    ObjectList rows;
    if (run.inMemory && !run.readObjects(&rows))
        return false;
    for (auto& o : rows)
        ids->push_back(o->m_id);
    if (run.inMemory)
        return true;
    Error e;
    sql::Statement* st = (*run.reader)->cached(selectText(QStringLiteral("t0.Z_PK, t0.Z_ENT"), run.cq, true)
                                                   + limitClause(request.fetchLimit(), request.fetchOffset()),
                                               &e);
    if (!st)
        return fail(error, e);
    st->bindAll(run.cq.params);
    while (st->step(&e))
        if (const auto* rowEm = run.s->entityForNumber(static_cast<int>(st->int64(1))))
            ids->push_back(ObjectID::permanent(run.uuid, rowEm->entity->name(), st->int64(0)));
    st->reset();
    if (e.isError())
        return fail(error, e);
    return true;
}

bool ManagedObjectContext::Impl::fetchCount(const FetchRequest& request, int* count, Error* error)
{
    FetchRun run(*this, request, error);
    if (!run.begin())
        return false;
    ObjectList rows;
    // The count is taken after readObjects() has corrected the rows and applied the offset and
    // limit, so neither may be subtracted again.
    if (run.inMemory) {
        if (!run.readObjects(&rows))
            return false;
        *count = static_cast<int>(rows.size());
        return true;
    }
    Error e;
    // COUNT(*) gives a single row, so a LIMIT or OFFSET in the text would act on that row and not
    // on the rows counted. Both are worked into the number below.
    sql::Statement* st = (*run.reader)->cached(selectText(QStringLiteral("COUNT(*)"), run.cq, false), &e);
    if (!st)
        return fail(error, e);
    st->bindAll(run.cq.params);
    const bool ok = st->step(&e);
    qint64 n = ok ? st->int64(0) : 0;
    st->reset();
    if (e.isError())
        return fail(error, e);
    // With 10 matching rows, an offset of 4 leaves 6 and a limit of 5 then gives 5. An offset
    // beyond the count gives 0, not a negative number.
    n = std::max<qint64>(0, n - std::max(0, request.fetchOffset()));
    if (request.fetchLimit() > 0)
        n = std::min<qint64>(n, request.fetchLimit());
    *count = static_cast<int>(n);
    return true;
}

// The columns of a fetch of properties and the statement reading them: what dictionaries and
// rows read in place share.
struct FetchedRowSource {
    struct Column {
        QString name;
        const AttributeDescription* attribute = nullptr;
        bool toOne = false;
        QString function;
        // Differs from the index in columns once a to-one has come before: an attribute, a to-one
        // and another attribute start at 0, 1 and 3.
        int at = 0; // the statement's column (a to-one takes two: key and entity)
        std::shared_ptr<const ValueTransformer> transformer; // of a transformable attribute
        mutable int lastEnt = -1;                             // rowRef's last entity number
        mutable const schema::EntityMap* lastTarget = nullptr; // and its entity
    };
    std::vector<Column> columns;
    // Borrowed from the run's reader, so the run must outlive this source. The value methods read
    // the row the statement currently stands on.
    sql::Statement* st = nullptr;
    std::shared_ptr<const schema::Schema> s;
    QString uuid;

    // Made for every row of a bulk read: no key (0, as NULL reads) tells "none" without asking the
    // column's type, and the entity of the row before is reused (most rows share one).
    RowRef rowRef(const Column& c) const
    {
        const qint64 key = st->int64(c.at);
        if (key == 0)
            return {};
        const int ent = static_cast<int>(st->int64(c.at + 1));
        // An unknown entity number is remembered as well, with a null entity, and gives an empty
        // reference without another lookup.
        if (ent != c.lastEnt) {
            c.lastEnt = ent;
            c.lastTarget = s->entityForNumber(ent);
        }
        return c.lastTarget ? RowRef(uuid, c.lastTarget->entity, key) : RowRef();
    }
    ObjectID objectID(const Column& c) const
    {
        if (st->isNull(c.at))
            return {};
        const auto* target = s->entityForNumber(static_cast<int>(st->int64(c.at + 1)));
        return target ? ObjectID::permanent(uuid, target->entity->name(), st->int64(c.at)) : ObjectID();
    }
    QVariant value(const Column& c) const
    {
        if (c.toOne) {
            const ObjectID id = objectID(c);
            return id.isNull() ? QVariant() : QVariant::fromValue(id);
        }
        QVariant v = st->value(c.at);
        // min and max return one of the attribute's own values, so they are decoded or coerced
        // like the plain attribute. Counts, sums and averages are numbers of their own and stay as
        // SQLite returns them. NULL is passed over, so no transformer sees it.
        if (v.isValid() && c.attribute && (c.function.isEmpty() || c.function == QLatin1String("min") || c.function == QLatin1String("max")))
            v = c.transformer ? c.transformer->decode(v.toByteArray()) : c.attribute->coerce(v);
        return v.isValid() ? v : QVariant();
    }

    // Compiles the request's properties (and grouping) into `st`, bound and ready to step.
    bool prepare(ManagedObjectContext::Impl::FetchRun& run, const FetchRequest& request, Error* error);
};

// The property is an index into the request's properties, or into the entity's stored attributes
// if the request named none. It is not range checked. For a property that isn't a to-one the
// result is a null ID.
ObjectID FetchedRow::objectID(int property) const
{
    const auto& c = m_source.columns[static_cast<size_t>(property)];
    return c.toOne ? m_source.objectID(c) : ObjectID();
}

RowRef FetchedRow::rowRef(int property) const
{
    const auto& c = m_source.columns[static_cast<size_t>(property)];
    return c.toOne ? m_source.rowRef(c) : RowRef();
}

ObjectID RowRef::objectID() const { return m_entity ? ObjectID::permanent(m_store, m_entity->name(), m_key) : ObjectID(); }

// The raw column without coercion: NULL reads as 0, and a to-one gives the target's key.
qint64 FetchedRow::int64(int property) const { return m_source.st->int64(m_source.columns[static_cast<size_t>(property)].at); }

QVariant FetchedRow::value(int property) const { return m_source.value(m_source.columns[static_cast<size_t>(property)]); }

// Takes single entries out of a stored map. The out array must have room for one value per key. If
// stored is given, it receives the undecoded bytes, which are empty for NULL or for an attribute
// without a transformer.
void FetchedRow::mapValues(int property, const QStringList& keys, QVariant* out, QByteArray* stored) const
{
    const auto& c = m_source.columns[static_cast<size_t>(property)];
    QByteArray bytes = c.transformer && !m_source.st->isNull(c.at) ? m_source.st->blob(c.at) : QByteArray();
    static const auto archive = ValueTransformer::transformer(kArchiveTransformerName);
    // For the archive transformer the keys are picked directly from the bytes. If that isn't
    // possible, the whole value is decoded and looked up, and each out entry is then overwritten,
    // so nothing from a failed attempt remains. Keys not in the map become invalid values.
    if (c.transformer != archive || bytes.isEmpty() || !archivedMapValues(QByteArrayView(bytes), keys, out)) {
        const QVariantMap map = m_source.value(c).toMap();
        for (qsizetype k = 0; k < keys.size(); ++k)
            out[k] = map.value(keys[k]);
    }
    if (stored)
        *stored = std::move(bytes);
}

// Hands out a transformable attribute as its encoded bytes, so the cost of decoding can be put
// off; transformer() gives what decodes them. Other properties come as value() returns them.
QVariant FetchedRow::storedValue(int property) const
{
    const auto& c = m_source.columns[static_cast<size_t>(property)];
    if (!c.transformer || !c.function.isEmpty())
        return m_source.value(c);
    return m_source.st->isNull(c.at) ? QVariant() : QVariant::fromValue(EncodedValue{m_source.st->blob(c.at)});
}

std::shared_ptr<const ValueTransformer> FetchedRow::transformer(int property) const
{
    return m_source.columns[static_cast<size_t>(property)].transformer;
}

// Runs FetchRun::prepare() but not planPendingChanges(), which is why unsaved changes play no
// part. Each property becomes one entry in columns, in request order, and that order is what the
// property indexes of FetchedRow rely on.
bool FetchedRowSource::prepare(ManagedObjectContext::Impl::FetchRun& run, const FetchRequest& request, Error* error)
{
    if (!run.prepare())
        return false;
    CompiledQuery& cq = run.cq;
    FetchCompiler& compiler = *run.compiler;
    // No objects are made here, so there is nothing to evaluate the predicate on, and running the
    // query without it would return rows that don't match.
    if (cq.predicateInMemory)
        return fail(error, Error(FetchError, QStringLiteral("the predicate can't be run in the store for dictionary results")));
    s = run.s;
    uuid = run.uuid;
    QStringList select;
    auto props = request.propertiesToFetch();
    // An empty list means all attributes that are stored. Transient ones have no column to read.
    if (props.empty())
        for (auto* a : run.entity->attributes())
            if (!a->isTransient())
                props.push_back(PropertyToFetch(a->name()));
    int at = 0;
    for (const PropertyToFetch& p : props) {
        Column c;
        c.name = p.name.isEmpty() ? p.keyPath : p.name;
        c.function = p.function.toLower();
        QString expr;
        // A count of nothing in particular, or of "self", counts rows. With a key path, SQL's
        // COUNT of the column leaves out NULLs.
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
            // A to-one is read as two columns, key and entity, which a function taking one
            // argument can't enclose.
            if (!functions.contains(c.function) || c.toOne)
                return fail(error, Error(FetchError, QStringLiteral("unsupported function '%1' for %2").arg(p.function, p.keyPath)));
            expr = functions.value(c.function) + QLatin1Char('(') + expr + QLatin1Char(')');
        }
        if (c.attribute && c.attribute->type() == AttributeType::Transformable)
            c.transformer = ValueTransformer::transformer(c.attribute->transformerName());
        c.at = at;
        at += c.toOne ? 2 : 1;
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
    // Taken again only after the last columnFor() call, so that it covers what the fetched and
    // grouping columns refer to as well as the predicate and sort.
    cq.from = compiler.fromClause();
    QString text = selectText((request.returnsDistinctResults() ? QStringLiteral("DISTINCT ") : QString()) + select.join(QStringLiteral(", ")),
                              cq, false);
    if (!groupBy.isEmpty())
        text += QStringLiteral(" GROUP BY ") + groupBy.join(QStringLiteral(", "));
    // Left out for grouped or aggregated results, where one result row stands for many stored rows
    // and a sort column has no single value.
    if (!cq.orderBy.isEmpty() && groupBy.isEmpty() && !std::any_of(columns.begin(), columns.end(), [](const Column& c) { return !c.function.isEmpty(); }))
        text += QStringLiteral(" ORDER BY ") + cq.orderBy;
    // There is no correction in memory on this path, so SQL can always cut the result itself.
    text += limitClause(request.fetchLimit(), request.fetchOffset());
    Error e;
    st = (*run.reader)->cached(text, &e);
    if (!st)
        return fail(error, e);
    st->bindAll(cq.params);
    return true;
}

// Dictionaries come from the store alone: unsaved changes are not seen.
bool ManagedObjectContext::Impl::fetchDictionaries(const FetchRequest& request, QList<QVariantMap>* dictionaries, Error* error)
{
    FetchRun run(*this, request, error);
    FetchedRowSource source;
    if (!source.prepare(run, request, error))
        return false;
    Error e;
    while (source.st->step(&e)) {
        QVariantMap row;
        for (const auto& c : source.columns) {
            QVariant v = source.value(c);
            // A to-one without a target is left out; a null attribute is there, invalid.
            if (!c.toOne || v.isValid())
                row.insert(c.name, v);
        }
        // Rows are appended as they are read, so after an error the list still holds those that
        // came before it.
        dictionaries->append(row);
    }
    source.st->reset();
    if (e.isError())
        return fail(error, e);
    return true;
}

bool fetchRows(ManagedObjectContext& context, const FetchRequest& request, const std::function<void(const FetchedRow&)>& visit, Error* error)
{
    ManagedObjectContext::Impl& d = *context.impl();
    d.checkThread();
    ManagedObjectContext::Impl::FetchRun run(d, request, error);
    FetchedRowSource source;
    if (!source.prepare(run, request, error))
        return false;
    // A grouped or computed row doesn't stand for one stored object, so it is refused before the
    // first visit. The statement is already bound by then and is reset because the reader keeps
    // it.
    if (!request.propertiesToGroupBy().isEmpty() || std::any_of(source.columns.begin(), source.columns.end(), [](const auto& c) { return !c.function.isEmpty(); })) {
        source.st->reset();
        return fail(error, Error(FetchError, QStringLiteral("fetchRows reads plain properties only")));
    }
    // One object serves all visits and reads from the statement's current row, so the callback
    // must take what it needs before it returns and must not keep the reference.
    const FetchedRow row(source);
    Error e;
    while (source.st->step(&e))
        visit(row);
    source.st->reset();
    if (e.isError())
        return fail(error, e);
    return true;
}

} // namespace objectstore
