#include "objectstore/Sqlite.h"

#include "objectstore/ObjectID.h"
#include "objectstore/predicate/PredicateSql.h"

#include <QDebug>
#include <QStringEncoder>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <string_view>
#include <unicode/coll.h>
#include <unicode/locid.h>

namespace objectstore::sql {

Error errorFromSqlite(int code, sqlite3* db, const QString& what)
{
    // The low byte of an extended result code is its primary code. SQLITE_IOERR_WRITE is 778, and
    // 778 & 0xff is 10, SQLITE_IOERR, so it becomes FileWriteError. The full 778 still goes into
    // the text and userInfo.
    const int primary = code & 0xff;
    int ours = SQLiteError;
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        ours = PersistentStoreTimeoutError;
        break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        ours = FileReadCorruptFileError;
        break;
    case SQLITE_CANTOPEN:
        ours = PersistentStoreOpenError;
        break;
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
        ours = FileWriteError;
        break;
    default:
        break;
    }
    // The connection's message is the more specific one, but it describes the latest call on `db`,
    // so build the error before making another call there. Without a connection only the generic
    // text for the code is available.
    const QString detail = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    Error e(ours, QStringLiteral("%1: %2 (SQLite %3)").arg(what, detail).arg(code));
    e.userInfo.insert(kSQLiteErrorCodeKey, code);
    return e;
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::bindInt(int index, qint64 value) { sqlite3_bind_int64(m_stmt, index, value); }
void Statement::bindDouble(int index, double value) { sqlite3_bind_double(m_stmt, index, value); }
void Statement::bindNull(int index) { sqlite3_bind_null(m_stmt, index); }
void Statement::bindText(int index, const QByteArray& utf8)
{
    sqlite3_bind_text(m_stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void Statement::bindTextInPlace(int index, const QByteArray& utf8)
{
    sqlite3_bind_text(m_stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_STATIC);
}

// The variant's type picks the storage class: booleans and integers become INTEGER, floating-point
// values REAL, QString TEXT and QByteArray BLOB. An invalid variant or a nullptr becomes NULL.
void Statement::bind(int index, const QVariant& value)
{
    if (!value.isValid()) {
        sqlite3_bind_null(m_stmt, index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Nullptr:
        sqlite3_bind_null(m_stmt, index);
        return;
    case QMetaType::Bool:
        sqlite3_bind_int64(m_stmt, index, value.toBool() ? 1 : 0);
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        sqlite3_bind_int64(m_stmt, index, value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(m_stmt, index, value.toDouble());
        return;
    case QMetaType::QString: {
        const QString s = value.toString();
        if (s.isNull()) {
            // An empty-but-null QString is still a string value, not NULL.
            sqlite3_bind_text(m_stmt, index, "", 0, SQLITE_STATIC);
            return;
        }
        // As the UTF-8 the file stores: text bound as UTF-16 is converted again for the row and
        // for each index that holds it. Encoded into a buffer kept by the thread, since SQLite
        // copies the text anyway: no allocation a value. A long text (a note's body) gets a buffer
        // of its own, so a thread doesn't keep its size for good.
        constexpr qsizetype kKeptScratch = 64 * 1024;
        thread_local QByteArray kept;
        QByteArray once;
        QStringEncoder encoder(QStringEncoder::Utf8);
        const qsizetype room = encoder.requiredSpace(s.size());
        QByteArray& scratch = room > kKeptScratch ? once : kept;
        if (scratch.size() < room)
            scratch.resize(std::max<qsizetype>(room, 256));
        // The length comes from the returned end, not from the buffer's size: the kept buffer is
        // usually larger than this text and may still hold the tail of an earlier value.
        char* const end = encoder.appendToBuffer(scratch.data(), s);
        sqlite3_bind_text(m_stmt, index, scratch.constData(), static_cast<int>(end - scratch.constData()), SQLITE_TRANSIENT);
        return;
    }
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        sqlite3_bind_blob(m_stmt, index, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        return;
    }
    default:
        break;
    }
    // An object ID is stored as its primary key alone; the entity isn't part of the bound value.
    if (value.canConvert<ObjectID>() && value.metaType() == QMetaType::fromType<ObjectID>()) {
        sqlite3_bind_int64(m_stmt, index, value.value<ObjectID>().primaryKey());
        return;
    }
    // Any other type is stored as whatever text QVariant makes of it. The length is in bytes, two
    // per UTF-16 unit.
    const QString s = value.toString();
    sqlite3_bind_text16(m_stmt, index, s.utf16(), static_cast<int>(s.size() * 2), SQLITE_TRANSIENT);
}

// The first value goes to parameter `first`, so with first = 3 two values land in parameters 3 and
// 4.
void Statement::bindAll(const QVariantList& values, int first)
{
    for (int i = 0; i < values.size(); ++i)
        bind(first + i, values[i]);
}

namespace {
std::atomic<int> g_failWriteIn{0};
std::atomic<int> g_failStatementIn{0};
std::atomic<bool> g_failCommit{false};

// Set to 3, it returns false twice and true on the third call, then stays off. If two threads race
// past the check at 1, only the one that took the 1 gets true; the other leaves the counter at -1,
// which also counts as off.
bool countDown(std::atomic<int>& counter)
{
    if (counter.load(std::memory_order_relaxed) <= 0)
        return false;
    return counter.fetch_sub(1) == 1;
}

// True when the hook says this statement fails.
bool hookFails(sqlite3_stmt* stmt)
{
    // Evaluated before the write check so that both counters advance for a writing statement, even
    // when this one fires.
    const bool any = countDown(g_failStatementIn);
    return (!sqlite3_stmt_readonly(stmt) && countDown(g_failWriteIn)) || any;
}
} // namespace

void failure::TEST_failNthWrite(int n) { g_failWriteIn = n; }
void failure::TEST_failNthStatement(int n) { g_failStatementIn = n; }
void failure::TEST_failNextCommit(bool fail) { g_failCommit = fail; }
void failure::TEST_clear()
{
    g_failWriteIn = 0;
    g_failStatementIn = 0;
    g_failCommit = false;
}

bool Statement::step(Error* error)
{
    // An injected failure replaces the call to SQLite, so the statement does no work on that step.
    const int rc = hookFails(m_stmt) ? SQLITE_IOERR_WRITE : sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    const Error e = errorFromSqlite(rc, m_db, QStringLiteral("statement failed"));
    if (error)
        *error = e;
    else
        qWarning().noquote() << "objectstore:" << e.description();
    // Ends the failed execution so that it holds no locks. The bindings stay until reset().
    sqlite3_reset(m_stmt);
    return false;
}

bool Statement::run(Error* error)
{
    // step() returns false both at the end and on failure, so a local error tells the two apart.
    // The caller's error is written only on failure.
    Error e;
    while (step(&e)) {
    }
    reset();
    if (e.isError()) {
        if (error)
            *error = e;
        return false;
    }
    return true;
}

// sqlite3_reset alone keeps the bound values. Clearing them frees large ones, drops pointers bound
// in place, and makes a parameter that isn't bound again read as NULL instead of the previous
// run's value.
void Statement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const { return sqlite3_column_count(m_stmt); }
bool Statement::isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
qint64 Statement::int64(int col) const { return sqlite3_column_int64(m_stmt, col); }
double Statement::real(int col) const { return sqlite3_column_double(m_stmt, col); }

// NULL gives a null QString. The text is copied because SQLite's pointer lasts only until the next
// step, reset or conversion of the column.
QString Statement::text(int col) const
{
    const void* p = sqlite3_column_text16(m_stmt, col);
    if (!p)
        return {};
    // Asked for after the text call, which may convert the column to UTF-16 and so change its byte
    // count.
    const int bytes = sqlite3_column_bytes16(m_stmt, col);
    return QString(reinterpret_cast<const QChar*>(p), bytes / 2);
}

// SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give a null
// QByteArray; isNull() tells them apart.
QByteArray Statement::blob(int col) const
{
    const void* p = sqlite3_column_blob(m_stmt, col);
    const int bytes = sqlite3_column_bytes(m_stmt, col);
    return p ? QByteArray(static_cast<const char*>(p), bytes) : QByteArray();
}

// Goes by what this row holds, not by the declared column type, so a value bound as true comes
// back as the qint64 1.
QVariant Statement::value(int col) const
{
    switch (sqlite3_column_type(m_stmt, col)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(int64(col));
    case SQLITE_FLOAT:
        return QVariant(real(col));
    case SQLITE_TEXT:
        return QVariant(text(col));
    case SQLITE_BLOB:
        return QVariant(blob(col));
    default:
        return {};
    }
}

// SQLite counts this per connection, for its latest completed INSERT, UPDATE or DELETE. Read it
// before another statement writes on the same connection.
int Statement::changes() const { return sqlite3_changes(m_db); }

namespace {

// Locale collations for sorting: the default locale's rules, with case (and accents) or
// without case. Each collator is made by its first comparison, since making one loads the
// locale's collation rules and most connections never sort by them. One per connection; a
// connection is used by one thread at a time.
struct LazyCollator {
    bool ignoreCase = false;
    std::unique_ptr<icu::Collator> collator; // made on first use
    bool unavailable = false;                // ICU made none: code unit order instead

    // Returns null once creation has failed. The flag keeps later comparisons from trying again
    // and repeating the warning.
    icu::Collator* get()
    {
        if (collator || unavailable)
            return collator.get();
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getDefault(), status));
        if (U_FAILURE(status) || !collator) {
            collator.reset();
            unavailable = true;
            qWarning("sqlite: no collator for the default locale; sorting by code unit");
            return nullptr;
        }
        // Secondary strength ignores case but still tells accents apart: "a" equals "A" but not
        // "á".
        if (ignoreCase)
            collator->setStrength(icu::Collator::SECONDARY);
        return collator.get();
    }
};

// SQLite passes lengths in bytes, so "ab" arrives as 4 and is compared as 2 code units.
int collate(void* arg, int l1, const void* s1, int l2, const void* s2)
{
    const auto* a = static_cast<const char16_t*>(s1);
    const auto* b = static_cast<const char16_t*>(s2);
    icu::Collator* c = static_cast<LazyCollator*>(arg)->get();
    if (!c) {
        // Plain code unit order puts "Z" (0x5A) before "a" (0x61), unlike a locale's order.
        const std::u16string_view x(a, size_t(l1 / 2)), y(b, size_t(l2 / 2));
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = c->compare(a, l1 / 2, b, l2 / 2, status);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// SQLite calls this when the connection closes or the collation is replaced, which ends its
// ownership of the collator.
void destroyCollator(void* arg)
{
    delete static_cast<LazyCollator*>(arg);
}

// Each name gets a collator of its own, because strength is a setting of the collator object.
void registerCollations(sqlite3* db)
{
    for (const auto& [name, ignoreCase] : {std::pair{"LOCALIZED", false}, std::pair{"LOCALIZED_NOCASE", true}}) {
        auto* lazy = new LazyCollator{ignoreCase};
        // SQLite frees the collator only once the collation is registered.
        if (sqlite3_create_collation_v2(db, name, SQLITE_UTF16_ALIGNED, lazy, collate, destroyCollator) != SQLITE_OK)
            delete lazy;
    }
}

} // namespace

std::unique_ptr<Connection> Connection::open(const QString& path, const OpenOptions& options, Error* error)
{
    std::unique_ptr<Connection> c(new Connection);
    c->m_path = path;
    int flags = SQLITE_OPEN_NOMUTEX;
    flags |= options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (options.create && !options.readOnly)
        flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &c->m_db, flags, options.vfs);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message is read from it
        // here, before returning destroys `c` and closes it.
        fail(error, errorFromSqlite(rc, c->m_db, QStringLiteral("cannot open %1").arg(path)));
        return nullptr;
    }
    sqlite3_extended_result_codes(c->m_db, 1);
    // Set before the switch to WAL, which may have to wait for another connection's lock.
    sqlite3_busy_timeout(c->m_db, options.busyTimeoutMs);
    if (options.wal && !options.readOnly) {
        Error e;
        // Fails on a file that isn't a database: the caller reports that.
        if (!c->exec(QStringLiteral("PRAGMA journal_mode=WAL"), &e)) {
            fail(error, e);
            return nullptr;
        }
    }
    c->exec(QStringLiteral("PRAGMA synchronous=NORMAL"), nullptr);
    // Statement journals and temporary tables in memory: a save's statements that write many rows
    // each journal the pages they change, which went to a temporary file page by page.
    c->exec(QStringLiteral("PRAGMA temp_store=MEMORY"), nullptr);
    // A negative cache_size is in KiB rather than pages, so the default 8192 gives 8 MiB whatever
    // the page size.
    c->exec(QStringLiteral("PRAGMA cache_size=-%1").arg(options.cacheKiB), nullptr);
    // No mapping of the file by default: a connection's first read after another connection's
    // write drops the whole mapping and faults it in again, which costs more than copying pages
    // into the cache (a third of a sync batch's time went to unmapping). The coordinator maps
    // the writer's, which only its own commits change.
    c->exec(QStringLiteral("PRAGMA mmap_size=0"), nullptr);
    registerPredicateSqlFunctions(c->m_db);
    registerCollations(c->m_db);
    return c;
}

Connection::~Connection()
{
    // Cached statements are finalized before the close. With sqlite3_close_v2, one that a caller
    // still owns only delays the real close until it is finalized.
    qDeleteAll(m_cache);
    m_cache.clear();
    if (m_db)
        sqlite3_close_v2(m_db);
}

// Takes no values and discards rows. It bypasses Statement::step, so the failure counters don't
// see this SQL.
bool Connection::exec(const QString& sql, Error* error)
{
    char* msg = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &msg);
    if (msg)
        sqlite3_free(msg);
    if (rc != SQLITE_OK) {
        const Error e = errorFromSqlite(rc, m_db, QStringLiteral("SQL failed"));
        if (error)
            *error = e;
        return false;
    }
    return true;
}

bool Connection::exec(const QString& sql, const QVariantList& values, Error* error)
{
    auto st = prepare(sql, error);
    if (!st)
        return false;
    st->bindAll(values);
    return st->run(error);
}

namespace {
std::atomic<quint64> g_statementsHandedOut{0};
} // namespace

quint64 TEST_statementsHandedOut() { return g_statementsHandedOut.load(std::memory_order_relaxed); }

// A 64-bit key takes at most 20 characters, sign included, plus a comma: 21 per key and 2 for the
// brackets. Keys 1, 2, 3 reserve 65 bytes and are cut to the 7 of "[1,2,3]". No keys give "[]".
QByteArray keysAsJsonArray(const qint64* keys, size_t n)
{
    // Written straight into one buffer: a month's fetch binds tens of thousands of keys.
    QByteArray json(static_cast<qsizetype>(n * 21 + 2), Qt::Uninitialized);
    char* out = json.data();
    char* const end = out + json.size();
    *out++ = '[';
    for (size_t k = 0; k < n; ++k) {
        if (k)
            *out++ = ',';
        out = std::to_chars(out, end, keys[k]).ptr;
    }
    *out++ = ']';
    json.truncate(out - json.data());
    return json;
}

// The connection owns the statement, so callers must not delete it. The same SQL text yields the
// same object: asking again while its rows are still being read resets it under the first reader.
Statement* Connection::cached(const QString& sql, Error* error)
{
    g_statementsHandedOut.fetch_add(1, std::memory_order_relaxed);
    auto it = m_cache.find(sql);
    if (it != m_cache.end()) {
        it.value()->reset();
        return it.value();
    }
    auto st = prepare(sql, error);
    if (!st)
        return nullptr;
    g_statementsHandedOut.fetch_sub(1, std::memory_order_relaxed); // counted above
    Statement* raw = st.release();
    m_cache.insert(sql, raw);
    return raw;
}

std::unique_ptr<Statement> Connection::prepare(const QString& sql, Error* error)
{
    g_statementsHandedOut.fetch_add(1, std::memory_order_relaxed);
    sqlite3_stmt* stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), static_cast<int>(utf8.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        const Error e = errorFromSqlite(rc, m_db, QStringLiteral("cannot prepare"));
        if (error)
            *error = e;
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return std::make_unique<Statement>(m_db, stmt);
}

// Rows read before a failure are still returned, so a caller that needs the complete result must
// check the error, not the list.
QList<QVariantList> Connection::query(const QString& sql, const QVariantList& values, Error* error)
{
    QList<QVariantList> rows;
    auto st = prepare(sql, error);
    if (!st)
        return rows;
    st->bindAll(values);
    while (st->step(error)) {
        QVariantList row;
        for (int i = 0; i < st->columnCount(); ++i)
            row << st->value(i);
        rows << row;
    }
    return rows;
}

qint64 Connection::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }
bool Connection::inTransaction() const { return !sqlite3_get_autocommit(m_db); }

bool Transaction::begin(Mode mode, Error* error)
{
    // IMMEDIATE takes the write lock now, so a busy database shows up here rather than at the
    // first write. Plain BEGIN takes locks only as statements need them.
    if (!m_c.exec(mode == Mode::Immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"), error))
        return false;
    // Set only after BEGIN succeeded, so the destructor never rolls back a transaction this object
    // didn't start.
    m_open = true;
    return true;
}

bool Transaction::commit(Error* error)
{
    if (!m_open)
        return fail(error, Error(SQLiteError, QStringLiteral("commit without a transaction")));
    // COMMIT doesn't go through step(), so it needs its own switch. The exchange clears it, and a
    // single commit fails.
    if (g_failCommit.exchange(false)) {
        rollback();
        return fail(error, errorFromSqlite(SQLITE_IOERR_FSYNC, nullptr, QStringLiteral("commit failed")));
    }
    if (!m_c.exec(QStringLiteral("COMMIT"), error)) {
        // A COMMIT that fails as busy leaves the transaction open. The error is already stored,
        // and rollback() reports none of its own.
        rollback();
        return false;
    }
    m_open = false;
    return true;
}

void Transaction::rollback()
{
    if (!m_open)
        return;
    m_open = false;
    // SQLite may already have rolled back by itself after errors such as a full disk, and ROLLBACK
    // would then fail for lack of a transaction.
    if (m_c.inTransaction())
        m_c.exec(QStringLiteral("ROLLBACK"), nullptr);
}

// Doubling inner quotes keeps the name a single identifier: a"b becomes "a""b".
QString quoteIdentifier(const QString& name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace objectstore::sql
