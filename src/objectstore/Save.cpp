// Saving a context: willSave passes, validation, then every write in one transaction.
#include "objectstore/ContextImpl.h"
#include "objectstore/FetchRows.h"
#include "objectstore/InsertRows.h"
#include "objectstore/SaveStep.h"

#include "platform/time/TimeValue.h"

#include <QDebug>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace objectstore {

namespace {

using schema::EntityMap;
using schema::PropKind;
using schema::PropMap;
using sql::quoteIdentifier;

constexpr int kMaxWillSavePasses = 100;
constexpr size_t kMinPruneMark = 4096; // below this, pruning after every save costs nothing much

} // namespace

void bindAttribute(sql::Statement& st, int index, const schema::PropMap& pm, const QVariant& value)
{
    if (!value.isValid()) {
        st.bindNull(index);
        return;
    }
    if (pm.attribute->type() == AttributeType::Transformable) {
        const QByteArray b = ValueTransformer::transformer(pm.attribute->transformerName())->encode(value);
        if (b.isNull())
            st.bindNull(index);
        else
            st.bind(index, b);
        return;
    }
    st.bind(index, value);
}

namespace detail {
struct ObjectAccess {
    // A stored value set without tracking (primitive access) still reaches the file when the
    // object is saved for another change.
    static bool differsFromCommitted(ManagedObject& o, const schema::PropMap& pm);
};
} // namespace detail

bool detail::ObjectAccess::differsFromCommitted(ManagedObject& o, const schema::PropMap& pm)
{
    using schema::PropKind;
    const int i = pm.property->index();
    if (pm.kind == PropKind::Attribute)
        return !sameValue(o.valueAt(i), o.committedValue(i));
    if (pm.kind == PropKind::ToOne) {
        const auto& slot = o.toOneSlot(i);
        const ObjectID now = slot.resolved() ? (slot.object ? slot.object->objectID() : ObjectID()) : slot.id;
        return now != o.committedID(i);
    }
    return false;
}

namespace {

using detail::ObjectAccess;

Error validationError(int code, const ManagedObject& o, const QString& key, const QString& message)
{
    Error e(code, message);
    e.userInfo.insert(kAffectedObjectKey, o.objectID().uriString());
    if (!key.isEmpty())
        e.userInfo.insert(kValidationKeyKey, key);
    return e;
}

} // namespace

// One save's state, cut into the phases it runs in. The write phases run with the writer lock held
// and inside `tx`; each returns false after abort() has rolled back and reported the error.
struct ManagedObjectContext::Impl::SaveRun {
    SaveRun(Impl& context, std::shared_ptr<const schema::Schema> schema, Error* err)
        : ctx(context), s(std::move(schema)), error(err), uuid(context.store->storeUUID())
    {
    }

    Impl& ctx;
    std::shared_ptr<const schema::Schema> s;
    Error* error;
    QString uuid;

    ObjectList ins, upd, del;
    sql::Connection* c = nullptr;
    std::optional<sql::Transaction> tx;
    Error e;
    std::vector<ManagedObject*> assigned; // objects given a key by this save
    // Objects whose in-memory state the conflict handling changed before the commit, as they were.
    struct Before {
        ManagedObject* object;
        std::vector<QVariant> values; // by slot
        detail::RareVector<std::pair<int, QVariant>> committedValues;
        std::vector<ObjectID> committedOne;
        ManagedObject::ToOneSlots toOne;
        detail::PropertyBits changed;
    };
    std::vector<Before> touched;
    std::unordered_map<ManagedObject*, qint64> newOpt; // row versions this save writes
    // Prepared statements by what they write (they live in the connection's cache).
    std::map<std::pair<const EntityMap*, int>, sql::Statement*> insertStatements; // by entity and rows
    std::map<std::pair<const EntityMap*, std::vector<bool>>, sql::Statement*> updateStatements;
    std::map<std::pair<const schema::JoinTable*, int>, sql::Statement*> joinInsertStatements; // by table and rows
    std::vector<ManagedObject*> vanished;              // updated rows another writer deleted
    // The columns writeRow found changed (by property index) in objects with untracked values,
    // whose every column it compared with the committed one: the save's notice names the same
    // keys. Objects the conflict handling merged are left out (compared again).
    std::unordered_map<ManagedObject*, std::vector<bool>> writtenColumns;
    PersistentStoreCoordinator::Impl::MetadataWrite metadataWritten;

    // ---- before the writes
    void runWillSaveHooks();
    void collectChanges();
    bool validate();
    // ---- the writes (writer lock held)
    bool begin();
    bool allocateKeys();
    bool writeInserts();
    bool writeUpdates();
    bool writeJoins();
    bool writeDeletes();
    // The context's SaveStep, if any, on this transaction; *notice gets its rows' notice.
    bool runStep(std::optional<SaveNotification>* notice);
    bool commit();
    // ---- after the commit
    SaveNotification settleMemory();

    bool abort(Error err);
    const ObjectID& idOf(ManagedObject* o) const { return o->m_newID.isNull() ? o->m_id : o->m_newID; }
    // Key and entity number of a to-one target, or false when it has no row to point at.
    bool targetKey(const ObjectPtr& t, qint64* pk, int* ent) const;
    void bindTarget(sql::Statement& st, int* b, const ObjectPtr& t) const;
    // Whether a column of the object's row is to be written.
    static bool columnChanged(ManagedObject& o, const schema::PropMap& pm);
    static bool rowChanged(ManagedObject& o, const EntityMap* em);
    // Adds to *same the objects whose rows are there with the versions they were read with.
    bool rowsUnchangedSinceRead(const std::vector<ManagedObject*>& objects, std::unordered_set<ManagedObject*>* same);
    // Writes the changed columns of an updated object; *wrote is false when the row version
    // didn't match (or the row is gone).
    bool writeRow(const ObjectPtr& o, const EntityMap* em, qint64 expectedOpt, bool* wrote);
    sql::Statement* insertStatement(const EntityMap* em, int rows);
    struct JoinRow {
        qint64 owner;
        int ownerEnt;
        qint64 member;
        int memberEnt;
        qint64 order;
    };
    // Writes one table's new join rows several to a statement, in owner and member order.
    bool insertJoinRows(const schema::JoinTable* join, std::vector<JoinRow>& rows);
    void bindInsertRow(sql::Statement& st, int* b, const EntityMap* em, ManagedObject* o) const;
};

bool ManagedObjectContext::Impl::save(Error* error)
{
    if (saving)
        return fail(error, Error(PersistentStoreSaveError, QStringLiteral("save called while the context is saving")));
    q->processPendingChanges();
    if (!q->hasChanges())
        return true;
    if (rowBatch)
        return fail(error, Error(PersistentStoreSaveError, QStringLiteral("save called while a row batch is open")));
    auto s = schema(error);
    if (!s)
        return false;
    if (store->readOnly())
        return fail(error, Error(PersistentStoreSaveError, QStringLiteral("the store is read-only")));

    saving = true;
    struct SavingGuard {
        bool& flag;
        ~SavingGuard() { flag = false; }
    } guard{saving};
    ++saveGeneration;

    SaveRun run(*this, s, error);
    run.runWillSaveHooks();
    q->processPendingChanges();
    run.collectChanges();
    if (!run.validate())
        return false;

    OrderedUniqueLock writerLock(store->writerMutex);
    std::optional<SaveNotification> stepNotice;
    if (!run.begin() || !run.allocateKeys() || !run.writeInserts() || !run.writeUpdates() || !run.writeJoins() || !run.writeDeletes()
        || !run.runStep(&stepNotice) || !run.commit())
        return false;
    writerLock.unlock();
    store->metadataCommitted(run.metadataWritten);

    SaveNotification n = run.settleMemory();
    countOwnRowWrite();
    guard.flag = false;
    const auto obs = observers;
    for (const auto& o : obs)
        if (o.didSave)
            o.didSave(n);
    store->notifyDidSave(n);
    n = SaveNotification();
    if (stepNotice)
        rowsWritten(*stepNotice);
    if (registry.size() >= pruneMark) {
        pruneUnreferenced();
        pruneMark = std::max<size_t>(kMinPruneMark, 2 * registry.size());
    }
    return true;
}

// willSave passes until no object is new to them.
void ManagedObjectContext::Impl::SaveRun::runWillSaveHooks()
{
    for (int pass = 0; pass < kMaxWillSavePasses; ++pass) {
        const auto obs = ctx.observers;
        for (const auto& o : obs)
            if (o.willSave)
                o.willSave(*ctx.q);
        ObjectList all = ctx.compact(ctx.inserted, FlagInserted);
        for (auto& o : ctx.compact(ctx.updated, FlagUpdated))
            all.push_back(o);
        for (auto& o : ctx.compact(ctx.deleted, FlagDeleted))
            all.push_back(o);
        bool any = false;
        for (auto& o : all) {
            if (o->m_saveGeneration == ctx.saveGeneration || !o->m_context)
                continue;
            o->m_saveGeneration = ctx.saveGeneration;
            o->willSave();
            any = true;
        }
        if (!any)
            break;
        if (pass == kMaxWillSavePasses - 1)
            qWarning() << "objectstore: willSave hooks keep changing objects; saving anyway";
    }
}

void ManagedObjectContext::Impl::SaveRun::collectChanges()
{
    ins = ctx.compact(ctx.inserted, FlagInserted);
    for (auto& o : ctx.compact(ctx.updated, FlagUpdated))
        if (!(o->m_flags & (FlagInserted | FlagDeleted)))
            upd.push_back(o);
    del = ctx.compact(ctx.deleted, FlagDeleted);
}

bool ManagedObjectContext::Impl::SaveRun::validate()
{
    QList<Error> problems;
    auto validateValues = [&](const ObjectPtr& o) {
        for (auto* p : o->m_entity->properties()) {
            if (p->isTransient())
                continue;
            const int i = p->index();
            if (p->isAttribute()) {
                if (!p->isOptional() && !o->valueAt(i).isValid())
                    problems << validationError(ValidationMissingMandatoryPropertyError, *o, p->name(),
                                                QStringLiteral("%1.%2 is required").arg(o->entityName(), p->name()));
                continue;
            }
            auto* r = static_cast<const RelationshipDescription*>(p);
            if (!r->isToMany()) {
                if (!p->isOptional() && !o->oneTarget(i))
                    problems << validationError(ValidationMissingMandatoryPropertyError, *o, p->name(),
                                                QStringLiteral("%1.%2 is required").arg(o->entityName(), p->name()));
            } else if ((r->minCount() > 0 || r->maxCount() > 0) && ((o->m_flags & FlagInserted) || o->m_changed[i])) {
                const int n = static_cast<int>(o->manyList(i).size());
                if ((n > 0 || !p->isOptional()) && (n < r->minCount() || (r->maxCount() > 0 && n > r->maxCount())))
                    problems << validationError(ValidationError, *o, p->name(),
                                                QStringLiteral("%1.%2 has %3 members").arg(o->entityName(), p->name()).arg(n));
            }
        }
    };
    for (auto& o : ins) {
        validateValues(o);
        Error v;
        if (!o->validateForInsert(&v))
            problems << (v.isError() ? v : validationError(ValidationError, *o, {}, QStringLiteral("insert refused")));
    }
    for (auto& o : upd) {
        validateValues(o);
        Error v;
        if (!o->validateForUpdate(&v))
            problems << (v.isError() ? v : validationError(ValidationError, *o, {}, QStringLiteral("update refused")));
    }
    for (auto& o : del) {
        for (auto* r : o->m_entity->relationships()) {
            if (r->deleteRule() != DeleteRule::Deny)
                continue;
            const int i = r->index();
            const bool nonEmpty = r->isToMany() ? !o->manyList(i).empty() : o->oneTarget(i) != nullptr;
            if (nonEmpty)
                problems << validationError(ValidationRelationshipDeniedDeleteError, *o, r->name(),
                                            QStringLiteral("%1 can't be deleted while %2 isn't empty").arg(o->entityName(), r->name()));
        }
        Error v;
        if (!o->validateForDelete(&v))
            problems << (v.isError() ? v : validationError(ValidationError, *o, {}, QStringLiteral("delete refused")));
    }
    if (problems.size() == 1)
        return fail(error, problems.first());
    if (problems.size() > 1) {
        Error v(ValidationMultipleErrorsError, QStringLiteral("%1 objects failed validation").arg(problems.size()));
        v.detailedErrors = problems;
        QVariantList details;
        for (const Error& p : problems)
            details << p.description();
        v.userInfo.insert(kDetailedErrorsKey, details);
        return fail(error, v);
    }
    return true;
}

bool ManagedObjectContext::Impl::SaveRun::begin()
{
    ctx.store->writerMutex.assertHeld();
    c = ctx.store->writer.get();
    if (!c)
        return fail(error, Error(CoordinatorNotOpenError, QStringLiteral("no store is open")));
    if (Error kept = ctx.store->checkpointer.failure())
        return fail(error, kept);
    tx.emplace(*c);
    if (!tx->begin(sql::Transaction::Mode::Immediate, &e))
        return fail(error, e);
    return true;
}

bool ManagedObjectContext::Impl::SaveRun::runStep(std::optional<SaveNotification>* notice)
{
    if (!ctx.saveStep)
        return true;
    // Once: a later save in the scope writes without it.
    const std::function<bool(Error*)> step = std::move(ctx.saveStep);
    ctx.saveStep = nullptr;
    if (ctx.saveStepRan)
        *ctx.saveStepRan = true;
    RowBatch batch(*ctx.store);
    batch.transaction.join(*c);
    batch.inSave = true;
    batch.notice.context = ctx.q;
    batch.notice.storeUUID = uuid;
    ctx.rowBatch = &batch;
    const auto* const previousReads = PersistentStoreCoordinator::Impl::readsInSaveStep;
    PersistentStoreCoordinator::Impl::readsInSaveStep = ctx.store;
    Error stepError;
    const bool ok = step(&stepError);
    PersistentStoreCoordinator::Impl::readsInSaveStep = previousReads;
    ctx.rowBatch = nullptr;
    if (!ok || batch.failed)
        return abort(stepError.isError() ? stepError : Error(PersistentStoreSaveError, QStringLiteral("the save's step failed")));
    *notice = std::move(batch.notice);
    return true;
}

SaveStep::SaveStep(ManagedObjectContext& context, std::function<bool(Error*)> step) : m_context(context)
{
    ManagedObjectContext::Impl* d = context.impl();
    d->checkThread();
    d->saveStep = std::move(step);
    d->saveStepRan = &m_ran;
}

SaveStep::~SaveStep()
{
    ManagedObjectContext::Impl* d = m_context.impl();
    d->saveStep = nullptr;
    d->saveStepRan = nullptr;
}

bool ManagedObjectContext::Impl::SaveRun::abort(Error err)
{
    tx->rollback();
    for (ManagedObject* o : assigned)
        o->m_newID = ObjectID();
    for (auto it = touched.rbegin(); it != touched.rend(); ++it) {
        it->object->m_values = std::move(it->values);
        it->object->m_valueHeld = 0; // the values were kept whole, by slot
        it->object->m_committedValues = std::move(it->committedValues);
        it->object->m_committedOne = std::move(it->committedOne);
        it->object->m_toOne = std::move(it->toOne);
        it->object->m_changed = std::move(it->changed);
    }
    if (err.code == SQLiteError)
        err.code = PersistentStoreSaveError;
    return fail(error, err);
}

bool ManagedObjectContext::Impl::SaveRun::targetKey(const ObjectPtr& t, qint64* pk, int* ent) const
{
    if (!t || !t->m_context)
        return false;
    const ObjectID id = idOf(t.get());
    if (id.isTemporaryID())
        return false;
    *pk = id.primaryKey();
    *ent = s->entity(t->m_entity)->ent;
    return true;
}

void ManagedObjectContext::Impl::SaveRun::bindTarget(sql::Statement& st, int* b, const ObjectPtr& t) const
{
    qint64 pk;
    int ent;
    if (targetKey(t, &pk, &ent)) {
        st.bindInt((*b)++, pk);
        st.bindInt((*b)++, ent);
    } else {
        st.bindNull((*b)++);
        st.bindNull((*b)++);
    }
}

// Keys for new objects, a block per root table.
bool ManagedObjectContext::Impl::SaveRun::allocateKeys()
{
    std::map<int, std::vector<ManagedObject*>> byRoot;
    for (auto& o : ins)
        if (o->m_id.isTemporaryID())
            byRoot[s->entity(o->m_entity->rootEntity())->ent].push_back(o.get());
    for (auto& [root, list] : byRoot) {
        const qint64 first = ctx.store->allocateKeys(*c, root, static_cast<int>(list.size()), &e);
        if (!first)
            return abort(e);
        for (size_t i = 0; i < list.size(); ++i) {
            list[i]->m_newID = ObjectID::permanent(uuid, list[i]->m_entity->name(), first + static_cast<qint64>(i));
            assigned.push_back(list[i]);
        }
    }
    return true;
}

namespace {
// Host parameters a statement may bind on every SQLite build.
constexpr int kMaxInsertParameters = 999;
constexpr int kMaxRowsPerInsert = 32;
constexpr int kMinRowsPerInsert = 8;
// A statement of n rows is used for writes of at least this many times n rows.
constexpr size_t kRowsPerStatementRow = 32;

// Properties an insert leaves out, by property index: their columns take the table's default,
// NULL. None: every attribute and to-one is written.
using LeftOut = std::vector<bool>;

bool isWritten(const PropMap& pm, const LeftOut* leftOut)
{
    return (pm.kind == PropKind::Attribute || pm.kind == PropKind::ToOne)
           && !(leftOut && (*leftOut)[static_cast<size_t>(pm.property->index())]);
}

// `verb` INTO the table's columns, `rows` rows of parameters.
QString multiRowInsertSql(const QString& verb, const QString& table, const QStringList& cols, int rows)
{
    QString row = QStringLiteral("(?");
    for (qsizetype i = 1; i < cols.size(); ++i)
        row += QStringLiteral(",?");
    row += QLatin1Char(')');
    QStringList values;
    for (int r = 0; r < rows; ++r)
        values << row;
    return QStringLiteral("%1 INTO %2 (%3) VALUES %4").arg(verb, quoteIdentifier(table), cols.join(QStringLiteral(", ")), values.join(QLatin1Char(',')));
}

// Rows of `columns` each for the next statement, out of `left` of the `total` one write inserts
// into the table: a power of two that fits the parameter limit, so that a table needs a handful
// of statement texts. Parsing a statement costs about what running its rows does, and a
// connection parses each text once: a write of few rows takes shorter statements (down to
// kMinRowsPerInsert), so that its parsing stays small beside its rows.
size_t rowsForNextStatement(int columns, size_t left, size_t total)
{
    int wanted = kMinRowsPerInsert;
    while (wanted < kMaxRowsPerInsert && size_t(wanted) * 2 * kRowsPerStatementRow <= total)
        wanted *= 2;
    const int batch = std::clamp(kMaxInsertParameters / columns, 1, wanted);
    size_t n = 1;
    while (n * 2 <= static_cast<size_t>(batch) && n * 2 <= left)
        n *= 2;
    return n;
}

int insertColumnCount(const EntityMap* em, const LeftOut* leftOut = nullptr)
{
    int n = 3; // Z_PK, Z_ENT, Z_OPT
    for (const PropMap& pm : em->props)
        if (isWritten(pm, leftOut))
            n += pm.kind == PropKind::Attribute ? 1 : 2;
    return n;
}

// An INSERT of `rows` rows of the entity: the key, entity and version, then each attribute and
// each to-one (key and entity) in property order, but those left out. OR FAIL: a failed row
// fails the whole transaction, which the caller rolls back, so SQLite keeps no statement journal
// (with the default ABORT every statement of many rows copied each page it touched to a
// temporary file).
QString insertSql(const EntityMap* em, int rows, const LeftOut* leftOut = nullptr)
{
    QStringList cols{QStringLiteral("Z_PK"), QStringLiteral("Z_ENT"), QStringLiteral("Z_OPT")};
    for (const PropMap& pm : em->props) {
        if (!isWritten(pm, leftOut))
            continue;
        if (pm.kind == PropKind::Attribute)
            cols << quoteIdentifier(pm.column);
        else
            cols << quoteIdentifier(pm.column) << quoteIdentifier(pm.entColumn);
    }
    return multiRowInsertSql(QStringLiteral("INSERT OR FAIL"), em->table->name, cols, rows);
}

// insertRows' INSERT of `rows` rows: the columns of insertSql, with numbered parameters. Those
// every row shares (the entity, the version, the caller's shared values and the defaults of
// properties the rows don't give: `fixed`, by property) come first, bound once per statement;
// then each row's key and its own values. *perRow and *sharedSlots get the counts.
QString sharedInsertSql(const EntityMap* em, int rows, const LeftOut* leftOut, const std::vector<bool>& fixed, int* perRow, int* sharedSlots)
{
    QStringList cols{QStringLiteral("Z_PK"), QStringLiteral("Z_ENT"), QStringLiteral("Z_OPT")};
    std::vector<bool> isShared{false, true, true}; // by column
    for (const PropMap& pm : em->props) {
        if (!isWritten(pm, leftOut))
            continue;
        const bool shared = fixed[static_cast<size_t>(pm.property->index())];
        cols << quoteIdentifier(pm.column);
        isShared.push_back(shared);
        if (pm.kind == PropKind::ToOne) {
            cols << quoteIdentifier(pm.entColumn);
            isShared.push_back(shared);
        }
    }
    const int sharedCount = static_cast<int>(std::count(isShared.begin(), isShared.end(), true));
    const int own = static_cast<int>(cols.size()) - sharedCount;
    QString values;
    for (int r = 0; r < rows; ++r) {
        int nextShared = 1, nextOwn = sharedCount + r * own + 1;
        values += r ? QStringLiteral(",(") : QStringLiteral("(");
        for (size_t c = 0; c < isShared.size(); ++c) {
            values += c ? QStringLiteral(",?") : QStringLiteral("?");
            values += QString::number(isShared[c] ? nextShared++ : nextOwn++);
        }
        values += QLatin1Char(')');
    }
    *perRow = own;
    *sharedSlots = sharedCount;
    return QStringLiteral("INSERT OR FAIL INTO %1 (%2) VALUES %3").arg(quoteIdentifier(em->table->name), cols.join(QStringLiteral(", ")), values);
}

// Rows of one entity for the next statement, out of `left` of `total`.
size_t rowsForNextInsert(const EntityMap* em, size_t left, size_t total, const LeftOut* leftOut = nullptr)
{
    return rowsForNextStatement(insertColumnCount(em, leftOut), left, total);
}

// Join rows by their table: owner, its entity, member, its entity, the member's place in the owner's list.
constexpr int kJoinInsertColumns = 5;

QString joinInsertSql(const schema::JoinTable* join, int rows)
{
    return multiRowInsertSql(QStringLiteral("INSERT OR REPLACE"), join->name,
                             {QStringLiteral("Z_1"), QStringLiteral("Z_1_ENT"), QStringLiteral("Z_2"), QStringLiteral("Z_2_ENT"), QStringLiteral("Z_1_ORDER")},
                             rows);
}
} // namespace

// New rows go in by entity and key, several to a statement: SQLite opens a cursor on the table
// and on each of its indexes once per statement, which for a wide, well-indexed table costs more
// than writing a row. Statements take a power of two of rows, so an entity needs a handful.
bool ManagedObjectContext::Impl::SaveRun::writeInserts()
{
    struct Row {
        int ent;
        qint64 pk;
        ManagedObject* object;
    };
    std::vector<Row> rows;
    rows.reserve(ins.size());
    for (auto& o : ins)
        rows.push_back({s->entity(o->m_entity)->ent, idOf(o.get()).primaryKey(), o.get()});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.ent != b.ent ? a.ent < b.ent : a.pk < b.pk; });
    for (size_t first = 0; first < rows.size();) {
        const EntityMap* em = s->entity(rows[first].object->m_entity);
        size_t end = first;
        while (end < rows.size() && rows[end].ent == rows[first].ent)
            ++end;
        const size_t start = first;
        while (first < end) {
            const size_t n = rowsForNextInsert(em, end - first, end - start);
            sql::Statement* st = insertStatement(em, static_cast<int>(n));
            if (!st)
                return abort(e);
            int b = 1;
            for (size_t r = 0; r < n; ++r)
                bindInsertRow(*st, &b, em, rows[first + r].object);
            if (!st->run(&e))
                return abort(e);
            first += n;
        }
    }
    return true;
}

void ManagedObjectContext::Impl::SaveRun::bindInsertRow(sql::Statement& st, int* b, const EntityMap* em, ManagedObject* o) const
{
    st.bindInt((*b)++, idOf(o).primaryKey());
    st.bindInt((*b)++, em->ent);
    st.bindInt((*b)++, 1);
    for (const PropMap& pm : em->props) {
        const int i = pm.property->index();
        if (pm.kind == PropKind::Attribute)
            bindAttribute(st, (*b)++, pm, o->valueAt(i));
        else if (pm.kind == PropKind::ToOne)
            bindTarget(st, b, o->oneTarget(i));
    }
}

sql::Statement* ManagedObjectContext::Impl::SaveRun::insertStatement(const EntityMap* em, int rows)
{
    sql::Statement*& st = insertStatements[{em, rows}];
    if (st)
        return st;
    st = c->cached(insertSql(em, rows), &e);
    return st;
}

bool ManagedObjectContext::Impl::SaveRun::columnChanged(ManagedObject& o, const PropMap& pm)
{
    if (pm.kind != PropKind::Attribute && pm.kind != PropKind::ToOne)
        return false;
    return o.m_changed[pm.property->index()] || ((o.m_flags & kFlagsUntracked) && ObjectAccess::differsFromCommitted(o, pm));
}

bool ManagedObjectContext::Impl::SaveRun::rowChanged(ManagedObject& o, const EntityMap* em)
{
    return std::any_of(em->props.begin(), em->props.end(), [&](const PropMap& pm) { return columnChanged(o, pm); });
}

// One query per table for all of them: keys bound as one JSON array.
bool ManagedObjectContext::Impl::SaveRun::rowsUnchangedSinceRead(const std::vector<ManagedObject*>& objects,
                                                                 std::unordered_set<ManagedObject*>* same)
{
    std::unordered_map<const schema::TableMap*, std::vector<ManagedObject*>> byTable;
    for (ManagedObject* o : objects)
        byTable[s->entity(o->m_entity)->table].push_back(o);
    for (const auto& [table, list] : byTable) {
        sql::Statement* st = c->cached(
            QStringLiteral("SELECT Z_PK, Z_OPT FROM %1 WHERE Z_PK IN (SELECT value FROM json_each(?))").arg(quoteIdentifier(table->name)), &e);
        if (!st)
            return false;
        std::vector<qint64> keys;
        keys.reserve(list.size());
        for (ManagedObject* o : list)
            keys.push_back(o->m_id.primaryKey());
        st->bindText(1, sql::keysAsJsonArray(keys.data(), keys.size()));
        std::unordered_map<qint64, qint64> versions;
        while (st->step(&e))
            versions.emplace(st->int64(0), st->int64(1));
        st->reset();
        if (e.isError())
            return false;
        for (ManagedObject* o : list)
            if (const auto it = versions.find(o->m_id.primaryKey()); it != versions.end() && it->second == o->m_opt)
                same->insert(o);
    }
    return true;
}

bool ManagedObjectContext::Impl::SaveRun::writeRow(const ObjectPtr& o, const EntityMap* em, qint64 expectedOpt, bool* wrote)
{
    // The changed columns pick the statement; its text is built once per set of columns.
    std::vector<const PropMap*> cols;
    std::vector<bool> key(em->props.size());
    for (const PropMap& pm : em->props) {
        if (!columnChanged(*o, pm))
            continue;
        cols.push_back(&pm);
        key[static_cast<size_t>(pm.property->index())] = true;
    }
    if (o->m_flags & kFlagsUntracked)
        writtenColumns[o.get()] = key;
    sql::Statement*& st = updateStatements[{em, std::move(key)}];
    if (!st) {
        QStringList sets;
        for (const PropMap* pm : cols) {
            sets << quoteIdentifier(pm->column) + QStringLiteral(" = ?");
            if (pm->kind == PropKind::ToOne)
                sets << quoteIdentifier(pm->entColumn) + QStringLiteral(" = ?");
        }
        sets << QStringLiteral("Z_OPT = Z_OPT + 1");
        st = c->cached(QStringLiteral("UPDATE %1 SET %2 WHERE Z_PK = ? AND Z_OPT = ?")
                           .arg(quoteIdentifier(em->table->name), sets.join(QStringLiteral(", "))),
                       &e);
        if (!st)
            return false;
    }
    int b = 1;
    for (const PropMap* pm : cols) {
        const int i = pm->property->index();
        if (pm->kind == PropKind::Attribute)
            bindAttribute(*st, b++, *pm, o->valueAt(i));
        else
            bindTarget(*st, &b, o->oneTarget(i));
    }
    st->bindInt(b++, o->m_id.primaryKey());
    st->bindInt(b++, expectedOpt);
    if (!st->run(&e))
        return false;
    *wrote = st->changes() > 0;
    return true;
}

// Updates, with the row version guarding against writes we haven't seen.
bool ManagedObjectContext::Impl::SaveRun::writeUpdates()
{
    const MergePolicy policy = ctx.policy;
    QList<Error> conflicts;
    // Objects whose only changes are lists kept in other rows (records pointing here, join rows):
    // their rows keep their versions and are only checked to be there as they were read.
    std::vector<char> listsOnly(upd.size());
    std::vector<ManagedObject*> unwritten;
    for (size_t k = 0; k < upd.size(); ++k)
        if (!rowChanged(*upd[k], s->entity(upd[k]->m_entity))) {
            listsOnly[k] = 1;
            unwritten.push_back(upd[k].get());
        }
    std::unordered_set<ManagedObject*> asRead;
    if (!unwritten.empty() && !rowsUnchangedSinceRead(unwritten, &asRead))
        return abort(e);
    for (size_t k = 0; k < upd.size(); ++k) {
        const ObjectPtr& o = upd[k];
        const EntityMap* em = s->entity(o->m_entity);
        bool wrote = false;
        if (listsOnly[k]) {
            if (asRead.count(o.get()))
                continue;
        } else {
            if (!writeRow(o, em, o->m_opt, &wrote))
                return abort(e);
            if (wrote) {
                newOpt[o.get()] = o->m_opt + 1;
                continue;
            }
        }
        // Someone else wrote the row since we read it (or deleted it).
        sql::Statement* st = c->cached(em->table->rowByKeySql, &e);
        if (!st)
            return abort(e);
        st->bindInt(1, o->m_id.primaryKey());
        if (!st->step(&e)) {
            st->reset();
            if (e.isError())
                return abort(e);
            if (policy == MergePolicy::Error)
                conflicts << validationError(MergeConflictError, *o, {}, QStringLiteral("%1 was deleted by another writer").arg(o->m_id.uriString()));
            else
                vanished.push_back(o.get());
            continue;
        }
        std::vector<QVariant> stored(static_cast<size_t>(em->entity->attributeCount())); // by attribute slot
        std::vector<ObjectID> storedIDs(em->props.size());
        ctx.decodeRow(*s, uuid, *em, *st, stored, storedIDs);
        const qint64 storedOpt = st->int64(2);
        st->reset();
        // Properties the other writer changed (stored differs from what we read).
        std::vector<int> external;
        for (const PropMap& pm : em->props) {
            const int i = pm.property->index();
            if (pm.kind == PropKind::Attribute && !sameValue(stored[static_cast<size_t>(pm.attribute->slot())], o->committedValue(i)))
                external.push_back(i);
            else if (pm.kind == PropKind::ToOne && storedIDs[i] != o->committedID(i))
                external.push_back(i);
        }
        bool overlap = false;
        for (int i : external)
            overlap |= o->m_changed[i];
        if (overlap && policy == MergePolicy::Error) {
            conflicts << validationError(MergeConflictError, *o, {}, QStringLiteral("%1 was changed by another writer").arg(o->m_id.uriString()));
            continue;
        }
        touched.push_back({o.get(), o->allValues(), o->m_committedValues, o->m_committedOne, o->m_toOne, o->m_changed});
        ++ctx.linkEpoch; // the other writer's to-ones may replace ours below
        for (int i : external) {
            const bool storeWins = policy == MergePolicy::StoreTrumpByProperty || policy == MergePolicy::Rollback || !o->m_changed[i];
            // What the other writer stored becomes our committed state.
            const PropMap& pm = em->props[i];
            const QVariant storedValue = pm.kind == PropKind::ToOne ? QVariant::fromValue(storedIDs[i]) : stored[static_cast<size_t>(pm.attribute->slot())];
            o->setCommitted(i, storedValue);
            if (storeWins) {
                if (pm.kind == PropKind::Attribute)
                    o->valueSlot(i) = storedValue;
                else
                    o->setToOneSlot(i, ManagedObject::ToOneSlot{storedIDs[i], nullptr});
                o->m_changed[i] = false;
            }
        }
        if (policy == MergePolicy::Rollback)
            o->m_changed.clearAll();
        if (!writeRow(o, em, storedOpt, &wrote))
            return abort(e);
        writtenColumns.erase(o.get());
        newOpt[o.get()] = storedOpt + 1;
        if (!external.empty())
            o->awakeFromSnapshotEvents(SnapshotEventMergePolicy);
    }
    if (!conflicts.isEmpty()) {
        Error err(MergeConflictError, QStringLiteral("%1 objects were changed by another writer").arg(conflicts.size()));
        err.detailedErrors = conflicts;
        return abort(err);
    }
    return true;
}

// Order columns and join tables, each to-many written as a diff against its last saved list.
bool ManagedObjectContext::Impl::SaveRun::writeJoins()
{
    ObjectList written = ins;
    written.insert(written.end(), upd.begin(), upd.end());
    std::vector<std::pair<ManagedObject*, const PropMap*>> reverseOrders;
    std::vector<std::pair<const schema::JoinTable*, std::vector<JoinRow>>> newJoinRows; // by table, few
    for (auto& o : written) {
        if (!o->m_toMany)
            continue;
        const bool isNew = o->m_flags & FlagInserted;
        const EntityMap* em = s->entity(o->m_entity);
        for (const PropMap& pm : em->props) {
            if (pm.kind != PropKind::ToManyByInverse && pm.kind != PropKind::ToManyByJoin)
                continue;
            const int i = pm.property->index();
            if (!isNew && !o->m_changed[i])
                continue;
            // A new object's list that was never filled has no rows to write (occurrence rows
            // are saved by the thousand with every list empty).
            const ManagedObject::ToManySlot* made = o->toManySlotIfMade(i);
            if (isNew && (!made || made->objects.empty()))
                continue;
            if (pm.kind == PropKind::ToManyByInverse && !pm.orderColumn.isEmpty()) {
                sql::Statement* st = c->cached(QStringLiteral("UPDATE %1 SET %2 = ? WHERE Z_PK = ?")
                                                   .arg(quoteIdentifier(pm.destTable->name), quoteIdentifier(pm.orderColumn)),
                                               &e);
                if (!st)
                    return abort(e);
                const ObjectList& list = o->manyList(i);
                for (size_t k = 0; k < list.size(); ++k) {
                    st->bindInt(1, static_cast<qint64>(k));
                    st->bindInt(2, idOf(list[k].get()).primaryKey());
                    if (!st->run(&e))
                        return abort(e);
                }
            } else if (pm.kind == PropKind::ToManyByJoin) {
                if (!pm.forward) {
                    if (pm.relationship->isOrdered())
                        reverseOrders.emplace_back(o.get(), &pm);
                    continue;
                }
                const ObjectList& now = o->manyList(i);
                const auto& slot = o->toManySlot(i);
                const ObjectList was = isNew ? ObjectList() : ManagedObject::committedMembers(slot);
                const qint64 self = idOf(o.get()).primaryKey();
                sql::Statement* delSt = nullptr; // made on the first removal: a new owner has none
                auto table = std::find_if(newJoinRows.begin(), newJoinRows.end(), [&](const auto& t) { return t.first == pm.join; });
                if (table == newJoinRows.end())
                    table = newJoinRows.insert(newJoinRows.end(), {pm.join, {}});
                std::unordered_set<ManagedObject*> nowSet, wasSet;
                for (auto& x : now)
                    nowSet.insert(x.get());
                for (auto& x : was)
                    wasSet.insert(x.get());
                for (auto& x : was)
                    if (!nowSet.count(x.get())) {
                        if (!delSt
                            && !(delSt = c->cached(
                                     QStringLiteral("DELETE FROM %1 WHERE Z_1 = ? AND Z_2 = ?").arg(quoteIdentifier(pm.join->name)), &e)))
                            return abort(e);
                        delSt->bindInt(1, self);
                        delSt->bindInt(2, idOf(x.get()).primaryKey());
                        if (!delSt->run(&e))
                            return abort(e);
                    }
                for (size_t k = 0; k < now.size(); ++k) {
                    ManagedObject* x = now[k].get();
                    if (wasSet.count(x) && !pm.relationship->isOrdered())
                        continue;
                    qint64 pk;
                    int ent;
                    if (!targetKey(now[k], &pk, &ent))
                        continue;
                    table->second.push_back({self, em->ent, pk, ent, static_cast<qint64>(k)});
                }
            }
        }
    }
    // Before the reverse orders: they number the rows written here.
    for (auto& [join, rows] : newJoinRows)
        if (!insertJoinRows(join, rows))
            return false;
    for (auto& [o, pm] : reverseOrders) {
        sql::Statement* st = c->cached(QStringLiteral("UPDATE %1 SET Z_2_ORDER = ? WHERE Z_2 = ? AND Z_1 = ?").arg(quoteIdentifier(pm->join->name)), &e);
        if (!st)
            return abort(e);
        const ObjectList& list = o->manyList(pm->property->index());
        for (size_t k = 0; k < list.size(); ++k) {
            st->bindInt(1, static_cast<qint64>(k));
            st->bindInt(2, idOf(o).primaryKey());
            st->bindInt(3, idOf(list[k].get()).primaryKey());
            if (!st->run(&e))
                return abort(e);
        }
    }
    return true;
}

// Several rows to a statement, as the row inserts: a join table's statement opens its cursors once.
// OR REPLACE: an ordered list's kept member is written again with its new place.
bool ManagedObjectContext::Impl::SaveRun::insertJoinRows(const schema::JoinTable* join, std::vector<JoinRow>& rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const JoinRow& a, const JoinRow& b) {
        return a.owner != b.owner ? a.owner < b.owner : a.member < b.member;
    });
    for (size_t first = 0; first < rows.size();) {
        const size_t n = rowsForNextStatement(kJoinInsertColumns, rows.size() - first, rows.size());
        sql::Statement*& st = joinInsertStatements[{join, static_cast<int>(n)}];
        if (!st && !(st = c->cached(joinInsertSql(join, static_cast<int>(n)), &e)))
            return abort(e);
        int b = 1;
        for (size_t r = first; r < first + n; ++r) {
            st->bindInt(b++, rows[r].owner);
            st->bindInt(b++, rows[r].ownerEnt);
            st->bindInt(b++, rows[r].member);
            st->bindInt(b++, rows[r].memberEnt);
            st->bindInt(b++, rows[r].order);
        }
        if (!st->run(&e))
            return abort(e);
        first += n;
    }
    return true;
}

bool ManagedObjectContext::Impl::SaveRun::writeDeletes()
{
    for (auto& o : del) {
        const EntityMap* em = s->entity(o->m_entity);
        sql::Statement* st = c->cached(QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(quoteIdentifier(em->table->name)), &e);
        if (!st)
            return abort(e);
        st->bindInt(1, o->m_id.primaryKey());
        if (!st->run(&e))
            return abort(e);
        for (const auto& j : s->joins()) {
            const bool owner = o->m_entity->isKindOfEntity(j->forward->entity());
            const bool member = j->forward->destinationEntity() && o->m_entity->isKindOfEntity(j->forward->destinationEntity());
            for (int side = 0; side < 2; ++side) {
                if ((side == 0 && !owner) || (side == 1 && !member))
                    continue;
                sql::Statement* js = c->cached(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                                   .arg(quoteIdentifier(j->name), side == 0 ? QStringLiteral("Z_1") : QStringLiteral("Z_2")),
                                               &e);
                if (!js)
                    return abort(e);
                js->bindInt(1, o->m_id.primaryKey());
                if (!js->run(&e))
                    return abort(e);
            }
        }
    }
    return true;
}

bool ManagedObjectContext::Impl::SaveRun::commit()
{
    if (!ctx.store->writeMetadataIfDirty(*c, &metadataWritten, &e))
        return abort(e);
    if (!tx->commit(&e))
        return abort(e);
    for (auto& [o, opt] : newOpt)
        o->m_opt = opt;
    return true;
}

// The saved state becomes the committed state in memory: permanent IDs, committed values, hooks,
// deleted objects leave the context. Returns what the save notification reports.
SaveNotification ManagedObjectContext::Impl::SaveRun::settleMemory()
{
    SaveNotification n;
    n.context = ctx.q;
    n.storeUUID = uuid;
    for (ManagedObject* o : assigned) {
        auto node = ctx.registry.extract(o->m_id);
        o->m_id = o->m_newID;
        o->m_newID = ObjectID();
        if (node.empty()) {
            ctx.registry[o->m_id] = o->shared_from_this();
        } else {
            node.key() = o->m_id;
            ctx.registry.insert(std::move(node));
        }
    }
    const double now = platform::currentTime();
    auto settle = [&](const ObjectPtr& o) {
        // Attribute values become committed by dropping the kept old ones; lists by marking
        // their length (no copy of a loaded list).
        o->commitValues();
        for (auto* p : o->m_entity->properties()) {
            const int i = p->index();
            o->m_changed[i] = false;
            if (p->isTransient() || p->isAttribute())
                continue;
            if (!static_cast<const RelationshipDescription*>(p)->isToMany()) {
                const auto& slot = o->toOneSlot(i);
                if (slot.resolved())
                    o->m_committedOne[static_cast<const RelationshipDescription*>(p)->slot()] =
                        slot.object && slot.object->m_context ? slot.object->m_id : ObjectID();
            } else if (ManagedObject::ToManySlot* slot = o->toManySlotIfMade(i); !slot) {
                continue; // nothing read or added (or, with m_listsEmpty, empty as saved)
            } else if (slot->loaded) {
                ManagedObject::commitMembers(*slot);
            } else {
                slot->addedToWrite().clear(); // their rows point here now
            }
        }
        o->m_flags &= ~(FlagInserted | FlagUpdated | FlagValuesUntracked);
        o->m_readTime = now;
    };
    for (auto& o : ins) {
        settle(o);
        o->m_opt = 1;
        n.inserted.push_back(o);
        n.insertedIDs.push_back(o->m_id);
    }
    n.changedKeys.reserve(static_cast<qsizetype>(upd.size()));
    for (auto& o : upd) {
        QStringList keys;
        const EntityMap* em = s->entity(o->m_entity);
        const bool untracked = o->m_flags & kFlagsUntracked;
        const auto written = untracked ? writtenColumns.find(o.get()) : writtenColumns.end();
        for (auto* p : o->m_entity->properties()) {
            const int i = p->index();
            if (p->isTransient())
                continue;
            if (o->m_changed[i]
                || (written != writtenColumns.end() ? bool(written->second[static_cast<size_t>(i)])
                                                     : untracked && ObjectAccess::differsFromCommitted(*o, em->props[i])))
                keys << p->name();
        }
        settle(o);
        n.updated.push_back(o);
        n.updatedIDs.push_back(o->m_id);
        n.changedKeys.insert(o->m_id, keys);
    }
    for (auto& o : del) {
        n.deleted.push_back(o);
        n.deletedIDs.push_back(o->m_id);
    }
    ctx.inserted.clear();
    ctx.updated.clear();
    ctx.deleted.clear();
    ctx.deleteEffects.clear();
    for (auto& o : n.inserted)
        o->didSave();
    for (auto& o : n.updated)
        o->didSave();
    for (auto& o : n.deleted) {
        o->didSave();
        o->m_flags &= ~FlagDeleted;
        ctx.unregister(o.get());
        ctx.detach(o.get(), true);
    }
    std::erase_if(vanished, [](ManagedObject* o) { return !o->m_context; });
    ctx.forgetDeletedElsewhere(vanished);
    ctx.pending = ObjectsDidChange();
    return n;
}

// ---- Rows without objects

namespace {
// Binds the values of insertRows' rows. Text is bound as UTF-8 held until the statement has run
// (SQLite takes no copy), and a column whose rows share one string (a record's kind) converts it
// once; a to-one's target entity is looked up once per run of targets of one entity.
class RowBinder {
public:
    RowBinder(const schema::Schema& schema, size_t properties) : m_schema(schema), m_text(properties), m_targets(properties) {}

    // The target's entity, or null when the schema has none of that name.
    const EntityMap* targetEntity(size_t property, const ObjectID& target)
    {
        auto& [name, em] = m_targets[property];
        const QString targetName = target.entityName();
        if (!em || targetName != name) {
            name = targetName;
            em = m_schema.entity(targetName);
        }
        return em;
    }

    void bind(sql::Statement& st, int index, const PropMap& pm, const QVariant& value)
    {
        if (pm.attribute->type() != AttributeType::String || value.typeId() != QMetaType::QString) {
            bindAttribute(st, index, pm, value);
            return;
        }
        // A null string is the empty text, as Statement::bind has it.
        auto& [last, utf8] = m_text[static_cast<size_t>(pm.property->index())];
        const QString* text = static_cast<const QString*>(value.constData());
        // The same text: shared data, or the same literal (literals share no data block).
        const bool same = text->isSharedWith(last) || (text->constData() == last.constData() && text->size() == last.size());
        if (!same || utf8.isNull()) {
            last = *text;
            utf8 = text->isNull() ? QByteArray("") : text->toUtf8();
        }
        m_held.push_back(utf8);
        st.bindTextInPlace(index, m_held.back());
    }

    // A string attribute given as bytes that are UTF-8 (a record uid made as ASCII): bound as that
    // text, the same TEXT a string of it stores, without a string made and converted back (a null
    // array is the empty text, as a null string is). False for any other value: coerce it.
    bool bindUtf8(sql::Statement& st, int index, const PropMap& pm, const QVariant& value)
    {
        if (pm.attribute->type() != AttributeType::String || value.typeId() != QMetaType::QByteArray)
            return false;
        const QByteArray& utf8 = *static_cast<const QByteArray*>(value.constData());
        if (!QByteArrayView(utf8).isValidUtf8())
            return false;
        m_held.push_back(utf8.isNull() ? QByteArray("") : utf8);
        st.bindTextInPlace(index, m_held.back());
        return true;
    }

    // After the statement ran (and was reset): the text it bound may go.
    void ran() { m_held.clear(); }

private:
    const schema::Schema& m_schema;
    std::vector<std::pair<QString, QByteArray>> m_text;          // by property index
    std::vector<std::pair<QString, const EntityMap*>> m_targets; // by property index
    std::vector<QByteArray> m_held;
};
} // namespace


bool ManagedObjectContext::insertRows(const QString& entityName, const QStringList& keys, const std::vector<QVariantList>& rows,
                                      std::vector<ObjectID>* ids, Error* error)
{
    d->checkThread();
    return d->insertRows({{&entityName, &keys, &rows}}, ids, error);
}

bool insertRows(ManagedObjectContext& context, const std::vector<NewRows>& batches, std::vector<ObjectID>* ids, Error* error)
{
    context.impl()->checkThread();
    std::vector<ManagedObjectContext::Impl::RowsRef> refs;
    refs.reserve(batches.size());
    for (const NewRows& b : batches)
        refs.push_back({&b.entityName, &b.keys, &b.rows, &b.sharedKeys, &b.shared});
    return context.impl()->insertRows(refs, ids, error);
}

namespace {
Error rowsError(const QString& message) { return Error(PersistentStoreSaveError, QStringLiteral("insertRows: ") + message); }

// The rows of one insertRows batch whose derived columns may change: each new row whose column
// doesn't hold what its to-one gives (known here, without a read), and each saved or new row
// whose list the row joined.
void noteDerived(const schema::Schema& s, const DerivedColumnHook& hook, const EntityMap* em, const ManagedObjectContext::Impl::RowsRef& batch,
                 const std::vector<int>& placeOf, const std::vector<int>& sharedOf, const std::function<qint64(size_t)>& keyOf,
                 DerivedRefresh& derived)
{
    const std::vector<QVariantList>& rows = *batch.rows;
    // What a new row's column holds: its own value, the batch's shared one, or the default.
    const auto given = [&](const PropMap& column, size_t r) {
        const size_t property = static_cast<size_t>(column.property->index());
        if (placeOf[property] >= 0)
            return column.attribute->coerce(rows[r][placeOf[property]]);
        if (sharedOf[property] >= 0)
            return column.attribute->coerce(batch.shared->at(sharedOf[property]));
        return column.attribute->defaultValue();
    };
    for (const PropMap& pm : em->props) {
        const size_t property = static_cast<size_t>(pm.property->index());
        const int place = placeOf[property], shared = sharedOf[property];
        if (pm.kind != PropKind::ToOne || (place < 0 && shared < 0))
            continue;
        const RelationshipDescription* inverse = pm.relationship->inverseRelationship();
        if (inverse && (!inverse->isToMany() || !DerivedRefresh::derives(s, *inverse->entity(), inverse->name())))
            inverse = nullptr;
        if (!pm.derived && !inverse)
            continue;
        // The column's values for a null and a set to-one.
        QVariant unset, set;
        if (pm.derived) {
            const std::optional<DerivedCell> none = hook(*em->entity, pm.property->name(), 0), one = hook(*em->entity, pm.property->name(), 1);
            unset = none ? pm.derived->attribute->coerce(none->value) : QVariant();
            set = one ? pm.derived->attribute->coerce(one->value) : QVariant();
        }
        // The list's side in the target's entity, looked up again only when that entity changes.
        const EntityMap* lastTarget = nullptr;
        const PropMap* list = nullptr;
        for (size_t r = 0; r < rows.size(); ++r) {
            const QVariant& value = place >= 0 ? rows[r][place] : batch.shared->at(shared);
            const bool linked = !value.isNull() && !value.value<ObjectID>().isNull();
            if (pm.derived && !sameValue(given(*pm.derived, r), linked ? set : unset))
                derived.note(em, keyOf(r), pm);
            if (!inverse || !linked)
                continue;
            const ObjectID target = value.value<ObjectID>();
            const EntityMap* targetMap = s.entity(target.entityName());
            if (targetMap != lastTarget) {
                lastTarget = targetMap;
                const PropertyDescription* p = targetMap ? targetMap->entity->property(inverse->name()) : nullptr;
                list = p ? &targetMap->props[static_cast<size_t>(p->index())] : nullptr;
            }
            if (list)
                derived.note(targetMap, target.primaryKey(), *list);
        }
    }
}
} // namespace

bool ManagedObjectContext::Impl::insertRows(const std::vector<RowsRef>& batches, std::vector<ObjectID>* ids, Error* error)
{
    // ---- what to write: per batch, each column's place in the caller's rows (-1: the default)
    auto s = rowWriteSchema(QStringLiteral("insertRows"), error);
    if (!s)
        return false;
    struct Plan {
        const RowsRef* batch = nullptr;
        const EntityDescription* entity = nullptr;
        const EntityMap* em = nullptr;
        std::vector<int> placeOf;  // by property index
        std::vector<int> sharedOf; // by property index: the place among the shared values, or -1
        LeftOut leftOut;
        qint64 first = 0; // the first row's key
    };
    std::vector<Plan> plans;
    plans.reserve(batches.size());
    for (const RowsRef& batch : batches) {
        const QString& entityName = *batch.entityName;
        const QStringList& keys = *batch.keys;
        Plan& plan = plans.emplace_back();
        plan.batch = &batch;
        plan.entity = psc->model()->entity(entityName);
        if (!plan.entity || plan.entity->isAbstract())
            return fail(error, rowsError(QStringLiteral("no concrete entity %1").arg(entityName)));
        const EntityMap* em = plan.em = s->entity(plan.entity);
        plan.placeOf.assign(em->props.size(), -1);
        for (qsizetype k = 0; k < keys.size(); ++k) {
            const PropertyDescription* p = plan.entity->property(keys[k]);
            const PropMap* pm = p ? &em->props[static_cast<size_t>(p->index())] : nullptr;
            if (!pm || (pm->kind != PropKind::Attribute && pm->kind != PropKind::ToOne))
                return fail(error, rowsError(QStringLiteral("%1 is no stored attribute or to-one of %2").arg(keys[k], entityName)));
            plan.placeOf[static_cast<size_t>(p->index())] = static_cast<int>(k);
        }
        plan.sharedOf.assign(em->props.size(), -1);
        const QStringList noKeys;
        const QStringList& sharedKeys = batch.sharedKeys ? *batch.sharedKeys : noKeys;
        if (sharedKeys.size() != (batch.shared ? batch.shared->size() : 0))
            return fail(error, rowsError(QStringLiteral("not a shared value per shared key")));
        RowBinder sharedCheck(*s, em->props.size());
        for (qsizetype k = 0; k < sharedKeys.size(); ++k) {
            const PropertyDescription* p = plan.entity->property(sharedKeys[k]);
            const PropMap* pm = p ? &em->props[static_cast<size_t>(p->index())] : nullptr;
            if (!pm || (pm->kind != PropKind::Attribute && pm->kind != PropKind::ToOne) || plan.placeOf[static_cast<size_t>(p->index())] >= 0)
                return fail(error, rowsError(QStringLiteral("%1 is no stored attribute or to-one of %2 apart from the rows' keys").arg(sharedKeys[k], entityName)));
            plan.sharedOf[static_cast<size_t>(p->index())] = static_cast<int>(k);
            const QVariant& value = batch.shared->at(k);
            if (pm->kind == PropKind::ToOne && !value.isNull()) {
                const ObjectID target = value.value<ObjectID>();
                if (target.isNull() || target.isTemporaryID() || !sharedCheck.targetEntity(static_cast<size_t>(p->index()), target))
                    return fail(error, rowsError(QStringLiteral("%1 names no saved object").arg(sharedKeys[k])));
            }
        }
        // Columns no row gives and whose default is no value stay out of the statement: the
        // table's default NULL stores the same bytes with a value less to bind per row.
        plan.leftOut.assign(em->props.size(), false);
        for (const PropMap& pm : em->props)
            if (plan.placeOf[static_cast<size_t>(pm.property->index())] < 0 && plan.sharedOf[static_cast<size_t>(pm.property->index())] < 0
                && (pm.kind == PropKind::ToOne || (pm.kind == PropKind::Attribute && !pm.attribute->defaultValue().isValid())))
                plan.leftOut[static_cast<size_t>(pm.property->index())] = true;
        if (batch.ids) {
            if (!rowBatch || batch.ids->size() != batch.rows->size())
                return fail(error, rowsError(QStringLiteral("reserved IDs need an open batch and one ID per row")));
            for (const ObjectID& id : *batch.ids)
                if (id.isNull() || id.isTemporaryID() || id.entityName() != entityName || id.storeUUID() != store->storeUUID())
                    return fail(error, rowsError(QStringLiteral("%1 is no reserved %2").arg(id.uriString(), entityName)));
        }
        RowBinder binder(*s, em->props.size());
        for (const QVariantList& row : *batch.rows) {
            if (row.size() != keys.size())
                return fail(error, rowsError(QStringLiteral("a row without a value per key")));
            for (const PropMap& pm : em->props) {
                const int at = plan.placeOf[static_cast<size_t>(pm.property->index())];
                if (pm.kind != PropKind::ToOne || at < 0 || row[at].isNull())
                    continue;
                const ObjectID target = row[at].value<ObjectID>();
                if (target.isNull() || target.isTemporaryID() || !binder.targetEntity(static_cast<size_t>(pm.property->index()), target))
                    return fail(error, rowsError(QStringLiteral("%1 names no saved object").arg(pm.property->name())));
            }
        }
    }
    std::erase_if(plans, [](const Plan& p) { return p.batch->rows->empty(); });
    if (plans.empty())
        return true;

    // Each row's key: reserved, or the next of the run of keys taken for the batch.
    auto keyOf = [](const Plan& plan, size_t r) { return plan.batch->ids ? (*plan.batch->ids)[r].primaryKey() : plan.first + qint64(r); };

    // ---- the writes, in one transaction (the open batch's, if any)
    const QString uuid = store->storeUUID();
    RowWrite write(*this, uuid, error);
    if (!write.w)
        return false;
    {
        sql::Connection* c = &write.w->connection();
        Error e;
        auto failed = [&] { return write.fail(e, error); };
        for (Plan& plan : plans) {
            if (plan.batch->ids)
                continue;
            plan.first = store->allocateKeys(*c, s->entity(plan.entity->rootEntity())->ent, static_cast<int>(plan.batch->rows->size()), &e);
            if (!plan.first)
                return failed();
        }
        for (const Plan& plan : plans) {
            const EntityMap* em = plan.em;
            const std::vector<QVariantList>& rows = *plan.batch->rows;
            const LeftOut* leftOut = &plan.leftOut;
            RowBinder binder(*s, em->props.size());
            // A property's value: the row's, the batch's shared one, or the default.
            auto bindValue = [&](sql::Statement* st, int* b, const PropMap& pm, const QVariant* given) {
                const size_t property = static_cast<size_t>(pm.property->index());
                if (pm.kind == PropKind::Attribute) {
                    if (given && binder.bindUtf8(*st, *b, pm, *given)) {
                        ++*b;
                        return;
                    }
                    // Archive bytes made by the caller go in as they are.
                    if (given && given->metaType() == QMetaType::fromType<EncodedValue>() && pm.attribute->type() == AttributeType::Transformable) {
                        st->bind((*b)++, static_cast<const EncodedValue*>(given->constData())->bytes);
                        return;
                    }
                    binder.bind(*st, (*b)++, pm, given ? pm.attribute->coerce(*given) : pm.attribute->defaultValue());
                    return;
                }
                const ObjectID target = given ? given->value<ObjectID>() : ObjectID();
                if (target.isNull()) {
                    st->bindNull((*b)++);
                    st->bindNull((*b)++);
                } else {
                    st->bindInt((*b)++, target.primaryKey());
                    st->bindInt((*b)++, binder.targetEntity(property, target)->ent);
                }
            };
            struct Text {
                sql::Statement* statement = nullptr;
                int perRow = 0, sharedSlots = 0;
            };
            // Values the same in every row (shared or the default) are bound once per statement;
            // the columns each row binds, in the statement's order: the property and its place in
            // the caller's row.
            std::vector<bool> fixed(em->props.size(), false);
            std::vector<std::pair<const PropMap*, int>> perRow;
            for (const PropMap& pm : em->props) {
                const size_t property = static_cast<size_t>(pm.property->index());
                fixed[property] = plan.placeOf[property] < 0;
                if (isWritten(pm, leftOut) && !fixed[property])
                    perRow.emplace_back(&pm, plan.placeOf[property]);
            }
            std::map<size_t, Text> statements; // by rows per statement
            for (size_t at = 0; at < rows.size();) {
                size_t n = rowsForNextInsert(em, rows.size() - at, rows.size(), leftOut);
                Text* text = &statements[n];
                if (!text->statement
                    && !(text->statement = c->cached(sharedInsertSql(em, static_cast<int>(n), leftOut, fixed, &text->perRow, &text->sharedSlots), &e)))
                    return failed();
                sql::Statement* st = text->statement;
                int b = 1;
                st->bindInt(b++, em->ent);
                st->bindInt(b++, 1);
                for (const PropMap& pm : em->props) {
                    const size_t property = static_cast<size_t>(pm.property->index());
                    if (isWritten(pm, leftOut) && fixed[property])
                        bindValue(st, &b, pm, plan.sharedOf[property] >= 0 ? &plan.batch->shared->at(plan.sharedOf[property]) : nullptr);
                }
                for (size_t r = at; r < at + n; ++r) {
                    st->bindInt(b++, keyOf(plan, r));
                    for (const auto& [pm, place] : perRow)
                        bindValue(st, &b, *pm, place < 0 ? nullptr : &rows[r][place]);
                }
                const bool ran = st->run(&e);
                binder.ran();
                if (!ran)
                    return failed();
                at += n;
            }
        }
    }

    // ---- derived columns: of the new rows' own to-ones, and of the lists the rows joined
    for (const Plan& plan : plans)
        noteDerived(*s, psc->model()->derivedColumnHook(), plan.em, *plan.batch, plan.placeOf, plan.sharedOf, [&](size_t r) { return keyOf(plan, r); },
                    write.derived);

    // ---- committed (or joined to the batch): nothing registered; lists that may gain rows are
    // unloaded and observers told after the commit
    for (const Plan& plan : plans)
        for (size_t r = 0; r < plan.batch->rows->size(); ++r)
            write.n.insertedIDs.push_back(ObjectID::permanent(uuid, *plan.batch->entityName, keyOf(plan, r)));
    if (!write.end(*s, error))
        return false;
    if (ids)
        *ids = std::move(write.n.insertedIDs);
    return true;
}

// ---- Stored members without objects

bool ManagedObjectContext::storedMemberIDs(const std::vector<ObjectID>& owners, const QString& key, std::vector<ObjectID>* members,
                                           Error* error)
{
    d->checkThread();
    return d->storedMemberIDs(owners, key, members, error);
}

bool ManagedObjectContext::Impl::storedMemberIDs(const std::vector<ObjectID>& owners, const QString& key, std::vector<ObjectID>* members,
                                                 Error* error)
{
    // Keys read by one query at most (bound as one JSON array).
    constexpr size_t kMaxKeysPerQuery = 30000;
    // Up to this many rows of the list's table per owner, one pass over the table costs less than
    // a look-up per owner (an attach asks for every event's alarms, and for lists nearly empty).
    constexpr qint64 kScanRowsPerOwner = 4;
    // Owners' keys spread over at most this many keys each are looked up in a bitmap, else a set.
    constexpr qint64 kDenseKeysPerOwner = 64;
    auto s = schema(error);
    if (!s)
        return false;
    // ---- the owners' keys by list (found once per entity; entities sharing a list share its reads)
    struct List {
        const PropMap* pm = nullptr;
        QString table; // the table holding the list's rows
        std::vector<qint64> keys;
    };
    std::map<QString, List> lists; // by the look-up's text
    std::unordered_map<QString, List*> listOfEntity;
    // Owners come grouped by entity: the last one's list serves the next without a look-up.
    QString lastEntity;
    List* lastList = nullptr;
    for (const ObjectID& owner : owners) {
        if (owner.isNull() || owner.isTemporaryID())
            continue;
        const QString entityName = owner.entityName();
        if (lastList && entityName == lastEntity) {
            lastList->keys.push_back(owner.primaryKey());
            continue;
        }
        auto known = listOfEntity.find(entityName);
        if (known == listOfEntity.end()) {
            const EntityMap* em = s->entity(entityName);
            const PropertyDescription* p = em ? em->entity->property(key) : nullptr;
            const PropMap* pm = p ? &em->props[static_cast<size_t>(p->index())] : nullptr;
            if (!pm || (pm->kind != PropKind::ToManyByInverse && pm->kind != PropKind::ToManyByJoin))
                return fail(error, Error(PersistentStoreOperationError,
                                         QStringLiteral("storedMemberIDs: %1 is no stored to-many of %2").arg(key, entityName)));
            List& list = lists[toManyMembersSql(*s, *pm, QStringLiteral("IN (SELECT value FROM json_each(?))"), false)];
            list.pm = pm;
            list.table = pm->kind == PropKind::ToManyByJoin ? pm->join->name : pm->destTable->name;
            known = listOfEntity.emplace(entityName, &list).first;
        }
        lastEntity = entityName;
        lastList = known->second;
        lastList->keys.push_back(owner.primaryKey());
    }
    // ---- the reads: a look-up per owner, or one pass over the table for many owners
    Error e;
    auto reader = store->acquireReader(&e);
    if (!reader)
        return fail(error, e);
    const QString uuid = store->storeUUID();
    // Members seen, by entity number and key: an ID is made only for a member met first. Keys
    // count up from 1 in each table, so a bit per key serves; a key past kMaxKeyBit goes to a set.
    constexpr qint64 kMaxKeyBit = qint64(1) << 26;
    struct KeyHash {
        size_t operator()(const std::pair<int, qint64>& k) const noexcept { return std::hash<qint64>()(k.second) * 31 + size_t(k.first); }
    };
    std::unordered_map<int, std::vector<bool>> seenBits;
    std::unordered_set<std::pair<int, qint64>, KeyHash> seenRest;
    auto firstSeen = [&](int ent, qint64 key) {
        if (key < 0 || key >= kMaxKeyBit)
            return seenRest.emplace(ent, key).second;
        std::vector<bool>& bits = seenBits[ent];
        if (static_cast<size_t>(key) >= bits.size())
            bits.resize(std::max(static_cast<size_t>(key) + 1, bits.size() * 2), false);
        if (bits[static_cast<size_t>(key)])
            return false;
        bits[static_cast<size_t>(key)] = true;
        return true;
    };
    std::vector<ObjectID> out;
    auto take = [&](const sql::Statement& st) {
        const int ent = static_cast<int>(st.int64(1));
        if (const auto* target = s->entityForNumber(ent); target && firstSeen(ent, st.int64(0)))
            out.push_back(ObjectID::permanent(uuid, target->entity->name(), st.int64(0)));
    };
    for (auto& [text, list] : lists) {
        // The largest row key bounds the table's rows (none: an empty table, read at no cost).
        sql::Statement* size = reader->cached(QStringLiteral("SELECT max(rowid) FROM %1").arg(sql::quoteIdentifier(list.table)), &e);
        if (!size)
            return fail(error, e);
        qint64 rowsAtMost = 0;
        {
            const sql::Statement::ResetGuard done(size);
            if (size->step(&e) && !size->isNull(0))
                rowsAtMost = size->int64(0);
            if (e.isError())
                return fail(error, e);
        }
        if (rowsAtMost <= kScanRowsPerOwner * static_cast<qint64>(list.keys.size())) {
            // The owners asked for, as a bit per key from the least to the greatest: the keys of
            // one entity are dense, and each row of the pass is tested.
            const auto [least, greatest] = std::minmax_element(list.keys.begin(), list.keys.end());
            const qint64 first = *least, span = *greatest - *least + 1;
            std::vector<bool> wanted;
            std::unordered_set<qint64> sparse;
            if (span <= kDenseKeysPerOwner * static_cast<qint64>(list.keys.size())) {
                wanted.assign(static_cast<size_t>(span), false);
                for (const qint64 k : list.keys)
                    wanted[static_cast<size_t>(k - first)] = true;
            } else {
                sparse.insert(list.keys.begin(), list.keys.end());
            }
            auto isWanted = [&](qint64 k) {
                if (!wanted.empty())
                    return k >= first && k - first < span && wanted[static_cast<size_t>(k - first)];
                return sparse.contains(k);
            };
            sql::Statement* st = reader->cached(toManyMembersSql(*s, *list.pm, QStringLiteral("IS NOT NULL"), false), &e);
            if (!st)
                return fail(error, e);
            const sql::Statement::ResetGuard done(st);
            while (st->step(&e))
                if (isWanted(st->int64(2)))
                    take(*st);
            if (e.isError())
                return fail(error, e);
            continue;
        }
        sql::Statement* st = reader->cached(text, &e);
        if (!st)
            return fail(error, e);
        for (size_t at = 0; at < list.keys.size(); at += kMaxKeysPerQuery) {
            st->bindText(1, sql::keysAsJsonArray(list.keys.data() + at, std::min(kMaxKeysPerQuery, list.keys.size() - at)));
            const sql::Statement::ResetGuard done(st);
            while (st->step(&e))
                take(*st);
            if (e.isError())
                return fail(error, e);
        }
    }
    *members = std::move(out);
    return true;
}

} // namespace objectstore
