/*
 * Opens one SQLite store file for a coordinator and runs what surrounds its saves: reader
 * connections, key ranges, metadata, checkpoints, migration and backup. A single writer
 * connection, guarded by writerMutex, does the writing through a file layer that gathers WAL
 * frames, while fetches borrow pooled query-only connections stamped with a pool generation.
 * Opening checks the file, then creates, extends or migrates it in one transaction, and publishes
 * the result to the shared state after the commit. Each commit reports its WAL length to the
 * checkpointer, which copies frames back on its own thread, or on the writer once the WAL has
 * grown too long. Removing the store ends that thread first, then writes pending metadata, empties
 * the WAL and closes the connections.
 */
#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/StaticInit.h"

#include "objectstore/ContextImpl.h"
#include "objectstore/StoreImpl.h"
#include "platform/dispatch/ProgramEnd.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QUuid>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace objectstore {

using sql::Connection;
using sql::quoteIdentifier;

namespace {

// Presence of this table is what marks a database as a store. The SQL texts below spell the name
// out, so a change here has to be made there too.
const QString kMetadataTable = QStringLiteral("Z_METADATA");
const QString kKeyTable = QStringLiteral("Z_PRIMARYKEY");
// The WAL file's layout: a header, then per frame a header and one page.
constexpr qint64 kWalHeaderBytes = 32;
// With 4096-byte pages a frame takes 24 + 4096 = 4120 bytes of the WAL.
constexpr qint64 kWalFrameHeaderBytes = 24;
// How much of the file the writer maps (address space only; pages come from the page cache).
constexpr qint64 kWriterMapBytes = qint64(1) << 30;

// ---- The writer's file layer: WAL frames written in runs ----
// SQLite writes each WAL frame as two calls (its header, then its page), so a save of 800 pages
// made 1,600 write calls, each a trip into the kernel. The writer's files go through this layer,
// which gathers the WAL's consecutive writes in memory and hands them on in one call:
// - when a commit frame's page is in (so a commit is in the file before its statement returns,
//   and a killed process loses nothing it saved),
// - before any other call on the WAL file (a read, size, sync, truncate, close) and before a
//   write that does not follow the run,
// - before any lock or barrier on the wal-index of the same connection's database file: other
//   connections never see the index name a frame that is not in the file, and the write lock is
//   never given up over frames still held here (a rolled back spill included),
// - when the run reaches kWalRunBytes (the default layer takes at most 128 KiB a call).
// Everything else goes to the default file layer unchanged.
//
// Thread rules: a file is used by its connection's thread only; the table joining a database
// file to its WAL file is guarded by walFilesMutex.
constexpr int kWalRunBytes = 120 << 10;
const char* const kWalRunsVfsName = "corvane-wal-runs";

// One allocation by SQLite holds this struct and, directly behind it, the default layer's own file
// object, which `real` points to. The `wal` and `database` links are set as a pair in runOpen and
// cleared from either side in runClose, so neither outlives the file it points to.
struct RunFile {
    sqlite3_file base; // must come first: SQLite hands this pointer back
    sqlite3_file* real = nullptr;
    bool isWal = false;
    const char* databaseName = nullptr; // the name a database file was opened with
    RunFile* wal = nullptr;             // a database file's WAL file, once opened
    RunFile* database = nullptr;        // a WAL file's database file
    char* run = nullptr;
    // Offset in the WAL file of the run's first byte. The run covers runStart up to runStart +
    // runBytes without gaps, which is why one write call can put it in place.
    sqlite3_int64 runStart = 0;
    int runBytes = 0;
    // Outlives a flush on purpose: if the run fills up between a commit header and its page, the
    // page starts a new run and must still be handed on at once.
    bool commitHeader = false; // the last frame header written marks a commit
};

// Set by walRunsVfs before the layer is registered, so runOpen can rely on it.
sqlite3_vfs* g_defaultVfs = nullptr;
std::mutex walFilesMutex;
std::vector<RunFile*> g_databaseFiles; // guarded by walFilesMutex

// Hands the gathered bytes to the default layer in one write. Null and an empty run count as
// success, so callers may pass a database file's WAL before that WAL has been opened.
int flushRun(RunFile* f)
{
    if (!f || f->runBytes == 0)
        return SQLITE_OK;
    const int rc = f->real->pMethods->xWrite(f->real, f->run, f->runBytes, f->runStart);
    f->runBytes = 0;
    return rc;
}

// Takes either file of the pair: a WAL file flushes its own run, a database file that of the WAL
// linked to it.
int flushWalOf(RunFile* f)
{
    return flushRun(f->isWal ? f : f->wal);
}

// Flushes while the real file is still open, then unlinks the file from its partner and from the
// table so that no pointer to it is left when SQLite frees the memory. The real file is closed
// even after a failed flush, and the flush's error takes precedence over the close's.
int runClose(sqlite3_file* file)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    const int flushed = flushRun(f);
    {
        OrderedLock l(walFilesMutex);
        if (f->database)
            f->database->wal = nullptr;
        if (f->wal)
            f->wal->database = nullptr;
        g_databaseFiles.erase(std::remove(g_databaseFiles.begin(), g_databaseFiles.end(), f), g_databaseFiles.end());
    }
    sqlite3_free(f->run);
    f->run = nullptr;
    const int rc = f->real->pMethods->xClose(f->real);
    return flushed != SQLITE_OK ? flushed : rc;
}

// A read may ask for frames still held in memory, so they go to the file first. For a database
// file the run is empty and this is a plain forward.
int runRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    if (const int rc = flushRun(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xRead(f->real, out, amount, offset);
}

// Appends a WAL write to the run, or passes it straight on for other files. With 4096-byte pages
// 29 frames fill 119,480 of the 122,880 bytes; the 30th header still fits (119,504), but its page
// would make 123,600, so the run is written and that page begins the next one at its own offset.
int runWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    if (!f->isWal)
        return f->real->pMethods->xWrite(f->real, data, amount, offset);
    // Both a gap and an overfull buffer end the run. A WAL that starts over writes at offset 0,
    // for example, which doesn't follow the run and so flushes it.
    if (f->runBytes > 0 && (offset != f->runStart + f->runBytes || f->runBytes + amount > kWalRunBytes))
        if (const int rc = flushRun(f); rc != SQLITE_OK)
            return rc;
    // Without a buffer, or for a write larger than one, the data goes out directly. The run is
    // empty in both cases by now, so no earlier bytes are overtaken.
    if (amount > kWalRunBytes || (!f->run && !(f->run = static_cast<char*>(sqlite3_malloc(kWalRunBytes)))))
        return f->real->pMethods->xWrite(f->real, data, amount, offset);
    if (f->runBytes == 0)
        f->runStart = offset;
    std::memcpy(f->run + f->runBytes, data, size_t(amount));
    f->runBytes += amount;
    // SQLite's pages are at least 512 bytes, so the length alone tells a frame header from a page;
    // the offset test leaves out the 32-byte header at the file's start.
    if (amount == kWalFrameHeaderBytes && offset >= kWalHeaderBytes) {
        // Bytes 4-7 of a frame header: the database size after a commit, 0 on other frames.
        const auto* b = static_cast<const unsigned char*>(data);
        f->commitHeader = (b[4] | b[5] | b[6] | b[7]) != 0;
        return SQLITE_OK;
    }
    // This write is the page belonging to a commit header, so the transaction is complete and must
    // reach the file before SQLite goes on. Pages of other frames stay in the run.
    if (f->commitHeader) {
        f->commitHeader = false;
        return flushRun(f);
    }
    return SQLITE_OK;
}

// The run goes first, so that a held write can't land after the cut and lengthen the file again.
int runTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    if (const int rc = flushRun(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xTruncate(f->real, size);
}

// Syncing either file first writes out the WAL's run; otherwise the sync would report success for
// frames that had not left memory.
int runSync(sqlite3_file* file, int flags)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    if (const int rc = flushWalOf(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xSync(f->real, flags);
}

// SQLite must see the size including the held frames, hence the flush before asking.
int runFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    if (const int rc = flushRun(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xFileSize(f->real, size);
}

int runLock(sqlite3_file* file, int level)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    return f->real->pMethods->xLock(f->real, level);
}

// Giving up a lock lets others in, so the frames gathered under it are written before the lock
// level drops.
int runUnlock(sqlite3_file* file, int level)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    if (const int rc = flushWalOf(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xUnlock(f->real, level);
}

int runCheckReservedLock(sqlite3_file* file, int* out)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    return f->real->pMethods->xCheckReservedLock(f->real, out);
}

// Controls can act on the file in ways this layer doesn't look into, so any held frames are
// written beforehand whatever the operation is.
int runFileControl(sqlite3_file* file, int op, void* arg)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    if (const int rc = flushWalOf(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xFileControl(f->real, op, arg);
}

int runSectorSize(sqlite3_file* file)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    return f->real->pMethods->xSectorSize(f->real);
}

int runDeviceCharacteristics(sqlite3_file* file)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    return f->real->pMethods->xDeviceCharacteristics(f->real);
}

int runShmMap(sqlite3_file* file, int page, int pageSize, int extend, void volatile** out)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    return f->real->pMethods->xShmMap(f->real, page, pageSize, extend, out);
}

// The same call takes and releases wal-index locks, depending on the flags, and both directions
// flush. Releasing the write lock with frames in memory would let another writer use the same part
// of the WAL.
int runShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    if (const int rc = flushWalOf(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}

// SQLite uses this barrier when it publishes the index header, after which other connections look
// for the frames it names. The method returns nothing, so a write error can be logged here but not
// returned.
void runShmBarrier(sqlite3_file* file)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    // A failed write here comes back on the commit's own flush or the next call on the WAL.
    if (f->wal && f->wal->runBytes > 0 && flushRun(f->wal) != SQLITE_OK)
        qWarning() << "WAL write failed at a wal-index barrier";
    f->real->pMethods->xShmBarrier(f->real);
}

int runShmUnmap(sqlite3_file* file, int deleteFlag)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    if (const int rc = flushWalOf(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xShmUnmap(f->real, deleteFlag);
}

// Mapped access bypasses xRead, so it needs the same flush before it.
int runFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    if (const int rc = flushRun(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xFetch(f->real, offset, amount, out);
}

// Gives a mapped page back; no file content is involved, so there is nothing to flush.
int runUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page)
{
    auto* f = reinterpret_cast<RunFile*>(file);
    return f->real->pMethods->xUnfetch(f->real, offset, page);
}

// The entries must stand in the order of sqlite3_io_methods. Version 3 promises SQLite the
// shared-memory calls and the fetch pair, so the wrapped file has to offer them as well; runOpen
// checks that.
const sqlite3_io_methods kRunMethods = {
    3,
    runClose,
    runRead,
    runWrite,
    runTruncate,
    runSync,
    runFileSize,
    runLock,
    runUnlock,
    runCheckReservedLock,
    runFileControl,
    runSectorSize,
    runDeviceCharacteristics,
    runShmMap,
    runShmLock,
    runShmBarrier,
    runShmUnmap,
    runFetch,
    runUnfetch,
};

// Frees the run buffer of a connection's WAL file while it holds no run; the next WAL write
// makes it again. Outside a transaction no run is held: each is handed on with its commit.
void releaseRunBuffer(sqlite3* db)
{
    // In WAL mode this control returns the WAL's file object. The method table is compared before
    // the cast, since a connection opened through another layer has no RunFile there.
    sqlite3_file* wal = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) != SQLITE_OK || !wal || wal->pMethods != &kRunMethods)
        return;
    auto* f = reinterpret_cast<RunFile*>(wal);
    if (f->runBytes == 0) {
        sqlite3_free(f->run);
        f->run = nullptr;
    }
}

// Builds the wrapper in the memory SQLite provides and opens the real file right behind it. Main
// database files enter the table by their name pointer; a WAL file then looks up its database
// there and links the two. Other files, such as temporary ones, are wrapped without a link.
int runOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* f = new (file) RunFile;
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    // Cleared beforehand so that the failure branch can tell whether the default layer left an
    // open file that needs closing.
    f->real->pMethods = nullptr;
    const int rc = g_defaultVfs->xOpen(g_defaultVfs, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (f->real->pMethods)
            f->real->pMethods->xClose(f->real);
        // SQLite calls xClose on a failed open if the methods are set; null tells it there is
        // nothing to close.
        f->base.pMethods = nullptr;
        return rc;
    }
    // Only a default layer with every call this one forwards is wrapped.
    if (f->real->pMethods->iVersion < 3) {
        f->real->pMethods->xClose(f->real);
        f->base.pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    f->base.pMethods = &kRunMethods;
    f->isWal = (flags & SQLITE_OPEN_WAL) != 0;
    OrderedLock l(walFilesMutex);
    if (flags & SQLITE_OPEN_MAIN_DB) {
        f->databaseName = name;
        g_databaseFiles.push_back(f);
    } else if (f->isWal && name) {
        // The WAL's name shares its allocation with the database's: the same pointer comes back.
        const char* database = sqlite3_filename_database(name);
        // Two connections may have the same path open, so the name is compared as a pointer, not
        // as text: each WAL finds the database file of its own connection. A database that already
        // has its WAL is passed over.
        for (RunFile* d : g_databaseFiles)
            if (d->databaseName == database && !d->wal) {
                d->wal = f;
                f->database = d;
                break;
            }
    }
    return SQLITE_OK;
}

// The layer's name for sqlite3_open_v2, registered once (not as the default).
const char* walRunsVfs()
{
    // The static initializer runs once even when several threads get here together. Its result is
    // kept, so a failed registration gives null on later calls too.
    static const char* const name = [] {
        g_defaultVfs = sqlite3_vfs_find(nullptr);
        // A copy of the default layer with its own name and open call: deleting files, path
        // handling and the like keep working as before. It is static because SQLite keeps the
        // pointer after registration.
        static sqlite3_vfs vfs = *g_defaultVfs;
        vfs.iVersion = std::min(g_defaultVfs->iVersion, 3);
        // SQLite allocates this many bytes per file, which must hold the wrapper plus the default
        // layer's file object behind it.
        vfs.szOsFile = int(sizeof(RunFile)) + g_defaultVfs->szOsFile;
        vfs.zName = kWalRunsVfsName;
        vfs.pNext = nullptr;
        vfs.xOpen = runOpen;
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? kWalRunsVfsName : nullptr;
    }();
    return name;
}

QByteArray encodeValue(const QVariant& v)
{
    return ValueTransformer::transformer(kArchiveTransformerName)->encode(v);
}

QVariant decodeValue(const QByteArray& b)
{
    return ValueTransformer::transformer(kArchiveTransformerName)->decode(b);
}

// False means either no such table or a failed query, and the error is what tells them apart.
// Callers that act on a missing table must check it first.
bool tableExists(Connection& c, const QString& name, Error* error)
{
    Error e;
    const auto rows = c.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"), {name}, &e);
    if (e.isError()) {
        if (error)
            *error = e;
        return false;
    }
    return !rows.isEmpty();
}

// A file that exists and is not empty must start with the SQLite header.
bool checkFileHeader(const QString& path, Error* error)
{
    QFile f(path);
    if (!f.exists() || f.size() == 0)
        return true;
    if (!f.open(QIODevice::ReadOnly))
        return fail(error, Error(PersistentStoreOpenError, QStringLiteral("cannot read %1: %2").arg(path, f.errorString())));
    const QByteArray head = f.read(16);
    if (head != QByteArray("SQLite format 3\0", 16))
        return fail(error, Error(FileReadCorruptFileError, QStringLiteral("%1 is not a store file").arg(path)));
    return true;
}

// Replaces the map's contents with the decoded rows. When the query fails the map is left as it
// was.
bool readMetadata(Connection& c, QVariantMap* out, Error* error)
{
    Error e;
    const auto rows = c.query(QStringLiteral("SELECT Z_KEY, Z_VALUE FROM Z_METADATA"), {}, &e);
    if (e.isError())
        return fail(error, e);
    out->clear();
    for (const auto& r : rows)
        out->insert(r.value(0).toString(), decodeValue(r.value(1).toByteArray()));
    return true;
}

// Replaces the whole table, other coordinators' keys included. Run it inside a transaction: the
// delete comes first, so a failed insert has to be undone by a rollback.
bool writeMetadataRows(Connection& c, const QVariantMap& md, Error* error)
{
    if (!c.exec(QStringLiteral("DELETE FROM Z_METADATA"), error))
        return false;
    Error e;
    sql::Statement* st = c.cached(QStringLiteral("INSERT INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES (?, ?)"), &e);
    if (!st)
        return fail(error, e);
    for (auto it = md.begin(); it != md.end(); ++it) {
        st->bind(1, it.key());
        st->bind(2, encodeValue(it.value()));
        if (!st->run(&e))
            return fail(error, e);
    }
    return true;
}

// Writes the given keys one by one (a key missing from `md` is removed), leaving every other key
// as it is: another coordinator on the same file may own those.
bool writeMetadataKeys(Connection& c, const QVariantMap& md, const QSet<QString>& keys, Error* error)
{
    Error e;
    sql::Statement* put = c.cached(QStringLiteral("INSERT OR REPLACE INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES (?, ?)"), &e);
    // Prepared after `put` and skipped if that failed, so one null test covers both statements and
    // the first error is the one reported.
    sql::Statement* drop = put ? c.cached(QStringLiteral("DELETE FROM Z_METADATA WHERE Z_KEY = ?"), &e) : nullptr;
    if (!drop)
        return fail(error, e);
    for (const QString& key : keys) {
        const auto it = md.find(key);
        // A key in the set but not in the map stands for a removal. With keys {a, b} and a map
        // holding just a, a is written and b is deleted.
        sql::Statement* st = it == md.end() ? drop : put;
        st->bind(1, key);
        if (it != md.end())
            st->bind(2, encodeValue(it.value()));
        if (!st->run(&e))
            return fail(error, e);
    }
    return true;
}

// Drops the table's indexes made by an earlier schema that this one no longer makes (by their
// names, "<table>_..._INDEX"): no query reads them, and each costs every insert.
bool dropRetiredIndexes(Connection& c, const schema::TableMap& t, Error* error)
{
    Error e;
    const auto rows = c.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL"),
                              {t.name}, &e);
    if (e.isError())
        return fail(error, e);
    const QString prefix = t.name.toUpper() + QLatin1Char('_');
    for (const auto& r : rows) {
        const QString name = r.value(0).toString();
        const QString upper = name.toUpper();
        if (upper.startsWith(prefix) && upper.endsWith(QStringLiteral("_INDEX")) && !t.indexNames.contains(upper)
            && !c.exec(QStringLiteral("DROP INDEX IF EXISTS %1").arg(quoteIdentifier(name)), &e))
            return fail(error, e);
    }
    return true;
}

// Creates missing tables, columns, join tables and indexes for the schema; records entity numbers.
bool extendSchema(Connection& c, const schema::Schema& s, Error* error)
{
    Error e;
    for (const auto& t : s.tables()) {
        if (!tableExists(c, t->name, &e)) {
            if (e.isError())
                return fail(error, e);
            QStringList cols{QStringLiteral("Z_PK INTEGER PRIMARY KEY"), QStringLiteral("Z_ENT INTEGER NOT NULL"),
                             QStringLiteral("Z_OPT INTEGER NOT NULL DEFAULT 1")};
            for (int i = 0; i < t->columns.size(); ++i)
                cols << quoteIdentifier(t->columns[i]) + QLatin1Char(' ') + t->types[i];
            if (!c.exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteIdentifier(t->name), cols.join(QStringLiteral(", "))), &e))
                return fail(error, e);
        } else {
            const auto info = c.query(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(t->name)), {}, &e);
            if (e.isError())
                return fail(error, e);
            // Column names are gathered in upper case because SQLite would refuse to add one that
            // differs from an existing column in case alone.
            QSet<QString> have;
            for (const auto& r : info)
                have.insert(r.value(1).toString().toUpper());
            for (int i = 0; i < t->columns.size(); ++i)
                if (!have.contains(t->columns[i].toUpper())
                    && !c.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                   .arg(quoteIdentifier(t->name), quoteIdentifier(t->columns[i]), t->types[i]),
                               &e))
                    return fail(error, e);
            if (!dropRetiredIndexes(c, *t, &e))
                return fail(error, e);
        }
        // Indexes come after the columns, as an index may cover a column added just above.
        for (const QString& idx : t->indexSql)
            if (!c.exec(idx, &e))
                return fail(error, e);
    }
    for (const auto& j : s.joins()) {
        const QString name = quoteIdentifier(j->name);
        if (!c.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Z_1 INTEGER NOT NULL, Z_1_ENT INTEGER, Z_2 INTEGER NOT NULL, "
                                   "Z_2_ENT INTEGER, Z_1_ORDER INTEGER, Z_2_ORDER INTEGER, PRIMARY KEY (Z_1, Z_2))")
                        .arg(name),
                    &e)
            || !c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (Z_2, Z_1)")
                           .arg(quoteIdentifier(j->name + QStringLiteral("_Z_2_INDEX")), name),
                       &e))
            return fail(error, e);
    }
    // Entity numbers and key counters.
    const auto rows = c.query(QStringLiteral("SELECT Z_NAME FROM Z_PRIMARYKEY"), {}, &e);
    if (e.isError())
        return fail(error, e);
    // Entities already listed keep their row. Inserting them again would fail on the unique name,
    // and their counter holds the highest key handed out.
    QSet<QString> known;
    for (const auto& r : rows)
        known.insert(r.value(0).toString());
    for (auto* ent : s.model().entities()) {
        if (known.contains(ent->name()))
            continue;
        // A new entity's counter starts at 0, so the first key allocated from it is 1. An entity
        // without a superentity records 0 as its parent.
        const int n = s.entityNumbers().value(ent->name());
        const int sup = ent->superentity() ? s.entityNumbers().value(ent->superentity()->name()) : 0;
        if (!c.exec(QStringLiteral("INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (?, ?, ?, 0)"),
                    {n, ent->name(), sup}, &e))
            return fail(error, e);
    }
    return true;
}

// What a migration step gets to work with: SQL on the connection whose transaction the open is
// running, and lookups of table and column names in the schema of the current model. It holds
// references, so it must not outlive the connection or the schema.
class SqlMigrationContext final : public MigrationContext {
public:
    SqlMigrationContext(Connection& c, const schema::Schema& s, int storeVersion) : m_c(c), m_s(s), m_version(storeVersion) {}
    bool execute(const QString& sqlText, const QVariantList& values, Error* error) override
    {
        return m_c.exec(sqlText, values, error);
    }
    QList<QVariantList> query(const QString& sqlText, const QVariantList& values, Error* error) override
    {
        return m_c.query(sqlText, values, error);
    }
    // Gives an empty string for an entity the current model doesn't have, as columnForProperty
    // does for an unknown entity or property. A step should test for that before building SQL from
    // the name.
    QString tableForEntity(const QString& entityName) const override
    {
        const auto* m = m_s.entity(entityName);
        return m ? m->table->name : QString();
    }
    QString columnForProperty(const QString& entityName, const QString& propertyName) const override
    {
        const auto* m = m_s.entity(entityName);
        if (!m)
            return {};
        const auto* p = m->entity->property(propertyName);
        return p ? m->props[p->index()].column : QString();
    }
    int entityNumber(const QString& entityName) const override
    {
        return m_s.entityNumbers().value(entityName, 0);
    }
    // The version found in the file at the open. It stays the same through a chain of several
    // steps.
    int storeVersion() const override { return m_version; }

private:
    Connection& m_c;
    const schema::Schema& m_s;
    int m_version;
};

} // namespace

// ---- Reader pool -----------------------------------------------------------------------------

PersistentStoreCoordinator::Impl::Reader::~Reader()
{
    // No pooled connection is held when the read went through the writer or when opening one
    // failed, so nothing is returned.
    if (!m_conn)
        return;
    OrderedLock l(m_impl->poolMutex);
    // A changed generation means the pool was emptied since this reader was taken, so its
    // connection may belong to a store that is closed. Such a connection, or a ninth idle one,
    // isn't kept and closes with this object, after the pool's lock is released.
    if (m_gen == m_impl->poolGeneration && m_impl->idleReaders.size() < 8)
        m_impl->idleReaders.push_back(std::move(m_conn));
}

// Gives a connection to read with: the writer itself in the two special cases, else an idle pooled
// one, else a new one. On failure the returned reader tests false and the error is set, so callers
// must check it before use.
PersistentStoreCoordinator::Impl::Reader PersistentStoreCoordinator::Impl::acquireReader(Error* error)
{
    if (readsOnWriter == this || readsInSaveStep == this) {
        // Outside a transaction only: inside one the writer would show rows not yet committed,
        // which only a save's own step is to see.
        std::unique_lock w(writerMutex);
        // The lock moves into the returned reader, which keeps the writer for this read. If the
        // writer can't be used, the lock ends with this block and a pooled connection serves
        // instead.
        writerMutex.assertHeld();
        if (writer && (readsInSaveStep == this || sqlite3_get_autocommit(writer->db())))
            return Reader(this, std::move(w));
    }
    int gen;
    QString p;
    int busy;
    {
        OrderedLock l(stateMutex);
        if (path.isEmpty()) {
            fail(error, Error(CoordinatorNotOpenError, QStringLiteral("no store is open")));
            return Reader(this, nullptr, 0);
        }
        // Copied so that the state lock is free again before the pool's lock is taken and before a
        // file is opened.
        p = path;
        busy = options.busyTimeoutMs;
    }
    {
        OrderedLock l(poolMutex);
        // Read under the same lock that guards the idle list, so the stamp fits the pool this
        // connection comes from or will return to.
        gen = poolGeneration;
        if (!idleReaders.empty()) {
            auto c = std::move(idleReaders.back());
            idleReaders.pop_back();
            return Reader(this, std::move(c), gen);
        }
    }
    // Opening happens outside the locks because it can wait on the file. Creation is off: a store
    // file that has vanished gives an error and not a new empty database.
    sql::OpenOptions o;
    o.create = false;
    o.busyTimeoutMs = busy;
    o.wal = false; // the writer set WAL already; the mode is a property of the file
    auto c = Connection::open(p, o, error);
    if (c)
        c->exec(QStringLiteral("PRAGMA query_only=1"), nullptr);
    return Reader(this, std::move(c), gen);
}

// Reserves a block of consecutive primary keys by raising the counter, then works back to the
// first. With a counter at 40 and a count of 3 the counter becomes 43 and 41 is returned; the
// caller owns 41 to 43. Keys start at 1, so 0 stands for failure. Both statements must run in one
// write transaction, or another connection could move the counter between them.
qint64 PersistentStoreCoordinator::Impl::allocateKeys(Connection& c, int rootEnt, int count, Error* error)
{
    Error e;
    sql::Statement* up = c.cached(QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_MAX = Z_MAX + ? WHERE Z_ENT = ?"), &e);
    if (!up) {
        fail(error, e);
        return 0;
    }
    up->bindInt(1, count);
    up->bindInt(2, rootEnt);
    if (!up->run(&e)) {
        fail(error, e);
        return 0;
    }
    sql::Statement* sel = c.cached(QStringLiteral("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENT = ?"), &e);
    if (!sel) {
        fail(error, e);
        return 0;
    }
    sel->bindInt(1, rootEnt);
    // The update above succeeds even if it matches no row, so a missing counter shows up here as
    // an empty result.
    if (!sel->step(&e)) {
        fail(error, e.isError() ? e : Error(PersistentStoreSaveError, QStringLiteral("no key counter for entity %1").arg(rootEnt)));
        return 0;
    }
    const qint64 max = sel->int64(0);
    // Ends the read; a statement left on its row would stay active on the writer.
    sel->reset();
    return max - count + 1;
}

// Takes a copy of the values and dirty keys under the lock, then writes from the copy, so setters
// needn't wait for the disk. The keys stay dirty until metadataCommitted, which lets a rolled back
// save write them again. With nothing dirty `written` stays empty and metadataCommitted then
// changes nothing.
bool PersistentStoreCoordinator::Impl::writeMetadataIfDirty(Connection& c, MetadataWrite* written, Error* error)
{
    {
        OrderedLock l(stateMutex);
        if (dirtyMetadataKeys.isEmpty())
            return true;
        written->values = metadata;
        written->keys = dirtyMetadataKeys;
    }
    if (!writeMetadataKeys(c, written->values, written->keys, error))
        return false;
    // Others' keys written since the open become visible here once ours are committed.
    return readMetadata(c, &written->stored, error);
}

// To be called after the commit with what writeMetadataIfDirty filled in. A key is clean only if
// it still has the written value: if "a" was written as 1 and set to 2 during the commit, it stays
// dirty, and the loop over the stored rows doesn't put the 1 back.
void PersistentStoreCoordinator::Impl::metadataCommitted(const MetadataWrite& written)
{
    OrderedLock l(stateMutex);
    for (const QString& k : written.keys)
        if (metadata.contains(k) == written.values.contains(k) && sameValue(metadata.value(k), written.values.value(k)))
            dirtyMetadataKeys.remove(k);
    for (auto it = written.stored.begin(); it != written.stored.end(); ++it)
        if (!dirtyMetadataKeys.contains(it.key()))
            metadata.insert(it.key(), it.value());
}

// Writes pending metadata in a transaction of its own, for use outside a save. Immediate mode asks
// for the write lock at the start, so waiting for another writer happens before any row is
// touched.
bool PersistentStoreCoordinator::Impl::writeMetadata(Error* error)
{
    OrderedLock w(writerMutex);
    if (!writer)
        return fail(error, Error(CoordinatorNotOpenError, QStringLiteral("no store is open")));
    Error e;
    sql::Transaction tx(*writer);
    MetadataWrite written;
    if (!tx.begin(sql::Transaction::Mode::Immediate, &e) || !writeMetadataIfDirty(*writer, &written, &e) || !tx.commit(&e))
        return fail(error, e);
    metadataCommitted(written);
    return true;
}

// Observers are called from a copy, without the lock, so one of them may add or remove observers.
// The cost is that an observer removed during the round can still get this notification.
void PersistentStoreCoordinator::Impl::notifyDidSave(const SaveNotification& n)
{
    std::vector<std::function<void(const SaveNotification&)>> fns;
    {
        OrderedLock l(observerMutex);
        for (auto& o : didSaveObservers)
            fns.push_back(o.second);
    }
    for (auto& f : fns)
        f(n);
}

// ---- Checkpoints ------------------------------------------------------------------------------

namespace {

// A commit leaving this many times `checkpointFrames` checkpoints on the writer itself.
constexpr int kHardCheckpointFactor = 4;

// SQLite calls this after each commit in WAL mode. The commit has already happened, and a code
// other than OK would come back as the error of the statement that made it, so checkpoint failures
// go to keep() instead.
int walCommitted(void* checkpointer, sqlite3* db, const char*, int frames)
{
    static_cast<PersistentStoreCoordinator::Impl::Checkpointer*>(checkpointer)->committed(db, frames);
    return SQLITE_OK;
}

// Extended result codes carry their primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xff is 5, SQLITE_BUSY.
bool isBusy(int rc)
{
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

} // namespace

// Stops the thread of an earlier store before changing the path, since that thread keeps its
// connection open for its whole life. Clearing `stopping` is what allows committed() to start a
// new thread.
void PersistentStoreCoordinator::Impl::Checkpointer::configure(const QString& storePath, int frames)
{
    stop();
    OrderedLock l(mutex);
    path = storePath;
    checkpointFrames = frames;
    stopping = false;
    failed = Error(); // a store opened again starts clean
}

// Runs on the committing thread, inside the WAL hook. Below the threshold, or with checkpointing
// turned off by a count of 0 or less, it does nothing; in the middle range it sets a flag and
// returns, so the commit doesn't wait for the copy.
void PersistentStoreCoordinator::Impl::Checkpointer::committed(sqlite3* writer, int frames)
{
    {
        OrderedUniqueLock l(mutex);
        if (checkpointFrames <= 0 || frames < checkpointFrames)
            return;
        if (frames < kHardCheckpointFactor * checkpointFrames) {
            if (stopping)
                return;
            wanted = true;
            // The thread starts with the first commit that needs it, so a store with small writes
            // gets none. The end-of-program hook is registered along with it, so that the thread
            // is joined before the program goes away.
            if (!thread.joinable()) {
                thread = std::thread([this] { run(); });
                endToken = platform::dispatch::onProgramEnd([this] { stop(); });
            }
            changed.notify_all();
            return;
        }
        // The thread fell behind (or readers held the WAL back): bound it here, as SQLite itself
        // would. Two checkpoints can't run at once, so the thread's ends first.
        wanted = false;
        while (running)
            changed.wait(l);
    }
    // Done after the lock's block has ended, because copying pages takes time and both
    // TEST_injected and keep take the same mutex.
    int rc = TEST_injected();
    if (rc == SQLITE_OK)
        rc = sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    keep(rc, QStringLiteral("the checkpoint on commit failed: %1").arg(QString::fromUtf8(sqlite3_errstr(rc))));
}

Error PersistentStoreCoordinator::Impl::Checkpointer::failure() const
{
    OrderedLock l(mutex);
    return failed;
}

// Keeps a checkpoint's failure for failure() to report. Busy results are passed over: a reader or
// another checkpoint was in the way, and a later commit tries again. It locks the mutex itself, so
// callers must have released theirs.
void PersistentStoreCoordinator::Impl::Checkpointer::keep(int rc, const QString& message)
{
    if (rc == SQLITE_OK || isBusy(rc))
        return;
    qWarning().noquote() << "objectstore:" << message;
    OrderedLock l(mutex);
    if (failed)
        return; // the first failure is the one every later write reports
    failed = Error(SQLiteError, message + QStringLiteral("; nothing is written until the store is opened again"));
    failed.userInfo.insert(kSQLiteErrorCodeKey, rc);
    failed.userInfo.insert(kFilePathKey, path);
}

// Makes later checkpoints return this code in place of running; SQLITE_OK turns them back on.
void PersistentStoreCoordinator::Impl::Checkpointer::TEST_fail(int sqliteResult)
{
    OrderedLock l(mutex);
    injected = sqliteResult;
}

int PersistentStoreCoordinator::Impl::Checkpointer::TEST_injected() const
{
    OrderedLock l(mutex);
    return injected;
}

// Both flags count: `wanted` is a request not yet taken up, `running` one being worked on. The
// thread switches from one to the other under the mutex, so there is no moment in between that
// looks idle.
void PersistentStoreCoordinator::Impl::Checkpointer::waitUntilIdle()
{
    OrderedUniqueLock l(mutex);
    while (wanted || running)
        changed.wait(l);
}

// Takes the thread and token out under the lock, then joins without it, because run() needs the
// mutex to see `stopping`. A second call finds no thread and a token of 0 and returns at once. A
// request not yet begun is dropped; a checkpoint already running is finished first.
void PersistentStoreCoordinator::Impl::Checkpointer::stop()
{
    std::thread ending;
    int token = 0;
    {
        OrderedLock l(mutex);
        stopping = true;
        wanted = false;
        ending = std::move(thread);
        token = std::exchange(endToken, 0);
        changed.notify_all();
    }
    if (token)
        platform::dispatch::cancelOnProgramEnd(token);
    if (ending.joinable())
        ending.join();
}

// Sleeps until there is a request or the end. The mutex is held except during the checkpoint, so
// commits can go on and ask for another; requests arriving meanwhile merge into one further round.
void PersistentStoreCoordinator::Impl::Checkpointer::run()
{
    sqlite3* db = nullptr;
    OrderedUniqueLock l(mutex);
    for (;;) {
        while (!wanted && !stopping)
            changed.wait(l);
        // Tested before the request is taken up, so stopping doesn't begin another checkpoint.
        if (stopping)
            break;
        wanted = false;
        running = true;
        l.unlock();
        checkpointOnce(&db);
        l.lock();
        running = false;
        changed.notify_all();
    }
    l.unlock();
    if (db)
        sqlite3_close_v2(db);
}

// Passive: copies what no reader still needs and returns; what is left goes with a later one.
bool PersistentStoreCoordinator::Impl::Checkpointer::checkpointOnce(sqlite3** db)
{
    // Opened on the first round and kept for the later ones. It is a connection apart from the
    // writer's and uses the default file layer. Without SQLite's own mutex it must stay with this
    // one thread.
    if (!*db) {
        QByteArray file;
        {
            OrderedLock l(mutex);
            file = path.toUtf8();
        }
        const int rc = sqlite3_open_v2(file.constData(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            qWarning().noquote() << "objectstore: the checkpoint can't open" << QString::fromUtf8(file) << sqlite3_errstr(rc);
            // SQLite usually hands out a handle even when the open fails, and it has to be closed.
            // The pointer goes back to null so the next round tries to open again.
            sqlite3_close_v2(*db);
            *db = nullptr;
            return false;
        }
        sqlite3_exec(*db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    int rc = TEST_injected();
    if (rc == SQLITE_OK)
        rc = sqlite3_wal_checkpoint_v2(*db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    keep(rc, QStringLiteral("a background checkpoint failed: %1").arg(QString::fromUtf8(sqlite3_errstr(rc))));
    return rc == SQLITE_OK || isBusy(rc);
}

// ---- Coordinator -----------------------------------------------------------------------------

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model)
    : d(std::make_unique<Impl>())
{
    d->model = std::move(model);
}

// Refusing a null model here lets the rest of the class use d->model without testing it.
std::shared_ptr<PersistentStoreCoordinator> PersistentStoreCoordinator::create(std::shared_ptr<const ManagedObjectModel> model)
{
    if (!model)
        return nullptr;
    return std::shared_ptr<PersistentStoreCoordinator>(new PersistentStoreCoordinator(std::move(model)));
}

// Pending metadata is still written on this path, but an error has nobody to go to. Call
// removePersistentStore beforehand to learn of it.
PersistentStoreCoordinator::~PersistentStoreCoordinator()
{
    removePersistentStore(nullptr);
}

const std::shared_ptr<const ManagedObjectModel>& PersistentStoreCoordinator::model() const { return d->model; }

// Works on a local connection until the transaction has committed, then moves it and the values
// read into the shared state. Each failure before that returns with the coordinator still without
// a store. The order matters: the file is recognised first, then switched to WAL, then locked, and
// changed last.
bool PersistentStoreCoordinator::addPersistentStore(const QString& path, const StoreOptions& options, Error* error)
{
    if (hasStore())
        return fail(error, Error(PersistentStoreOperationError, QStringLiteral("a store is already open: %1").arg(storePath())));
    if (path.isEmpty())
        return fail(error, Error(PersistentStoreOpenError, QStringLiteral("no store path")));
    if (!checkFileHeader(path, error))
        return false;
    // Asked before the connection is opened, since opening may create the file.
    const bool existed = QFileInfo::exists(path) && QFileInfo(path).size() > 0;
    if (options.readOnly && !existed)
        return fail(error, Error(FileNotFoundError, QStringLiteral("no store at %1").arg(path)));

    sql::OpenOptions o;
    o.readOnly = options.readOnly;
    o.busyTimeoutMs = options.busyTimeoutMs;
    o.wal = false; // not before the file is known to be ours: the journal mode is written into it
    o.cacheKiB = 65536;
    // Read-only stores write no WAL frames and so keep the default file layer.
    if (!options.readOnly)
        o.vfs = walRunsVfs();
    Error e;
    auto c = Connection::open(path, o, &e);
    if (!c)
        return fail(error, e);

    const ManagedObjectModel& model = *d->model;
    // Adds the path to the error, so a caller can tell which store was refused.
    auto refuse = [&](Error err) {
        err.userInfo.insert(kFilePathKey, path);
        return fail(error, err);
    };
    const bool ours = tableExists(*c, kMetadataTable, &e);
    if (e.isError())
        return refuse(e);
    // Without our metadata table only a database with no objects at all is accepted, to be filled
    // below. One foreign table or view is enough to refuse it, which keeps us from adding tables
    // to another program's file.
    if (!ours) {
        const auto any = c->query(QStringLiteral("SELECT count(*) FROM sqlite_master"), {}, &e);
        if (e.isError())
            return refuse(e);
        if (any.value(0).value(0).toInt() > 0)
            return refuse(Error(PersistentStoreInvalidTypeError, QStringLiteral("%1 is a database, but not a store of ours").arg(path)));
        if (options.readOnly)
            return refuse(Error(PersistentStoreInvalidTypeError, QStringLiteral("%1 is empty").arg(path)));
    }
    // SQLite can't switch into WAL mode inside a transaction, so this stands before the begin.
    if (!options.readOnly && !c->exec(QStringLiteral("PRAGMA journal_mode=WAL"), &e))
        return refuse(e);

    std::optional<sql::Transaction> tx(std::in_place, *c);
    // A writable open takes the write lock right away, so of two processes creating the same store
    // the second waits and then finds the first one's tables. A read-only open can't take that
    // lock and settles for one consistent view.
    if (!tx->begin(options.readOnly ? sql::Transaction::Mode::Deferred : sql::Transaction::Mode::Immediate, &e))
        return refuse(e);
    auto abort = [&](Error err) {
        tx->rollback();
        return refuse(err);
    };

    QVariantMap md;
    // Starts at the model's version, so a store created here doesn't count as migrating.
    int storeVersion = model.versionNumber();
    bool fresh = false;
    // Another process may have created the store between the check and the lock.
    const bool oursNow = ours || tableExists(*c, kMetadataTable, &e);
    if (e.isError())
        return abort(e);
    if (!oursNow) {
        if (!c->exec(QStringLiteral("CREATE TABLE Z_METADATA (Z_KEY TEXT PRIMARY KEY, Z_VALUE BLOB)"), &e)
            || !c->exec(QStringLiteral("CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME TEXT UNIQUE NOT NULL, "
                                       "Z_SUPER INTEGER, Z_MAX INTEGER NOT NULL DEFAULT 0)"),
                        &e))
            return abort(e);
        md.insert(kStoreUUIDKey, QUuid::createUuid().toString(QUuid::WithoutBraces).toLower());
        fresh = true;
    } else {
        if (!readMetadata(*c, &md, &e))
            return abort(e);
        // Both keys are needed: the UUID is part of each permanent object ID, and without the
        // version it can't be decided whether to migrate.
        if (!md.contains(kStoreUUIDKey) || !md.contains(kModelVersionKey))
            return abort(Error(PersistentStoreInvalidTypeError, QStringLiteral("%1 has no store identity").arg(path)));
        storeVersion = md.value(kModelVersionKey).toInt();
    }

    if (storeVersion > model.versionNumber())
        return abort(Error(PersistentStoreIncompatibleVersionError,
                           QStringLiteral("the store is version %1, newer than the model's %2").arg(storeVersion).arg(model.versionNumber())));
    // A store at 3 under a model at 5 migrates; one at 6 has been refused just above, so what is
    // left here is older or equal.
    const bool migrating = storeVersion != model.versionNumber();
    if (migrating) {
        if (!options.migrateAutomatically)
            return abort(Error(PersistentStoreIncompatibleVersionError,
                               QStringLiteral("the store is version %1 and needs migration to %2").arg(storeVersion).arg(model.versionNumber())));
        // With inferred mapping turned off, versions from the oldest lightweight one up are
        // refused as well, even though the model could migrate from them.
        if (!model.canMigrateFrom(storeVersion)
            || (!options.inferMappingAutomatically && storeVersion >= model.oldestLightweightVersion()))
            return abort(Error(MigrationError, QStringLiteral("no migration from store version %1 to model version %2")
                                                   .arg(storeVersion).arg(model.versionNumber())));
    }
    if (options.readOnly && (migrating || fresh))
        return abort(Error(PersistentStoreOperationError, QStringLiteral("a read-only store can't be migrated")));

    // Rows in the file carry their entity's number in Z_ENT, so the numbers already given out are
    // passed to the schema build. Numbering afresh could make existing rows belong to another
    // entity.
    QHash<QString, int> numbers;
    if (!fresh) {
        const auto rows = c->query(QStringLiteral("SELECT Z_NAME, Z_ENT FROM Z_PRIMARYKEY"), {}, &e);
        if (e.isError())
            return abort(e);
        for (const auto& r : rows)
            numbers.insert(r.value(0).toString(), r.value(1).toInt());
    }
    std::shared_ptr<const schema::Schema> s = schema::Schema::build(model, numbers);
    // Comes before the migration steps, so that they find the new tables and columns in place to
    // fill.
    if (!options.readOnly && !extendSchema(*c, *s, &e))
        return abort(migrating ? Error(MigrationError, QStringLiteral("migration failed: ") + e.message) : e);

    if (migrating) {
        SqlMigrationContext mc(*c, *s, storeVersion);
        int v = storeVersion;
        // From each version the step reaching furthest is taken. With steps 1 to 2, 1 to 3 and 3
        // to 4, a store at 1 goes to 3 and then to 4. Where no step starts, a version within the
        // lightweight range is done, as the schema extension was enough, and an older one fails
        // the open.
        while (v < model.versionNumber()) {
            const MigrationStep* step = nullptr;
            for (const auto& st : model.migrationSteps())
                if (st.fromVersion == v && (!step || st.toVersion > step->toVersion))
                    step = &st;
            if (!step) {
                if (v >= model.oldestLightweightVersion())
                    break;
                return abort(Error(MigrationError, QStringLiteral("no migration step from version %1").arg(v)));
            }
            // A step without a function has no data to convert and simply moves the version on.
            if (step->migrate) {
                Error stepError;
                if (!step->migrate(mc, &stepError)) {
                    Error m(MigrationError, QStringLiteral("migration from version %1 to %2 failed").arg(v).arg(step->toVersion));
                    if (stepError.isError())
                        m.detailedErrors << stepError;
                    return abort(m);
                }
            }
            // Moves on by at least one version, so a step whose target isn't higher than its start
            // can't keep the loop going forever.
            v = std::max(step->toVersion, v + 1);
        }
        qInfo().noquote() << "objectstore: migrated" << path << "from version" << storeVersion << "to" << model.versionNumber();
    }

    if (!options.readOnly) {
        // Only what changed: an open that changes nothing writes nothing.
        QSet<QString> changed;
        if (fresh)
            changed << kStoreUUIDKey;
        // The version is recorded in the same transaction as the migration, so a file can't hold
        // migrated data under its old version, or the reverse.
        for (const auto& [key, value] : {std::pair{kModelVersionKey, QVariant(model.versionNumber())},
                                         std::pair{kModelVersionIdentifierKey, QVariant(model.versionIdentifier())}})
            if (!md.contains(key) || md.value(key) != value) {
                md.insert(key, value);
                changed << key;
            }
        if (!changed.isEmpty() && !writeMetadataKeys(*c, md, changed, &e))
            return abort(e);
    }
    if (!tx->commit(&e))
        return refuse(e);
    // The transaction object ends here, before ANALYZE runs and before the connection moves into
    // the shared state.
    tx.reset();
    if (options.analyze && !options.readOnly)
        c->exec(QStringLiteral("ANALYZE"), nullptr);

    if (!options.readOnly) {
        // Saves leave checkpoints to the checkpointer; a WAL that grew for a large save shrinks
        // back to about one checkpoint's worth once copied.
        const int pageSize = c->query(QStringLiteral("PRAGMA page_size"), {}, nullptr).value(0).value(0).toInt();
        // With 1000 frames and 4096-byte pages this is 1000 * 4120 + 32 = 4,120,032 bytes. A
        // negative frame count is taken as 0, as a negative size limit would mean no limit to
        // SQLite.
        const qint64 walBytes = qint64(std::max(options.checkpointFrames, 0)) * (pageSize + kWalFrameHeaderBytes) + kWalHeaderBytes;
        c->exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(walBytes), nullptr);
        // The writer reads the file through a mapping: its pages come from the system's page
        // cache without a read call and a copy each, and no commit of its own drops the mapping
        // (readers stay unmapped: every commit of another connection unmaps theirs). Writes still
        // go through the WAL.
        c->exec(QStringLiteral("PRAGMA mmap_size=%1").arg(kWriterMapBytes), nullptr);
        // Configured before the hook is set, so the first commit reported finds the path and
        // threshold in place. Setting the hook also replaces SQLite's automatic checkpoint. The
        // hook holds a pointer into d, so the writer must be closed before the checkpointer goes.
        d->checkpointer.configure(path, options.checkpointFrames);
        sqlite3_wal_hook(c->db(), walCommitted, &d->checkpointer);
    }
    {
        OrderedLock w(d->writerMutex);
        d->writer = std::move(c);
        ++d->rowWrites; // another file, or the same one after others wrote it: no list is known
    }
    {
        // hasStore() turns true with the path, which is set after the writer is in place. The
        // metadata was just read or written, so no key is dirty.
        OrderedLock l(d->stateMutex);
        d->path = path;
        d->uuid = md.value(kStoreUUIDKey).toString();
        d->options = options;
        d->schema = s;
        d->metadata = md;
        d->dirtyMetadataKeys.clear();
    }
    {
        OrderedLock l(d->poolMutex);
        // Readers still out from an earlier store carry the old number and won't be put back into
        // the pool.
        ++d->poolGeneration;
        d->idleReaders.clear();
    }
    return true;
}

// Gives back memory that can be made again: idle readers, the writer's cached pages and the WAL
// run buffer. It doesn't wait for the writer, so it can be called during a save and then frees
// just the readers.
void PersistentStoreCoordinator::releaseIdleMemory()
{
    std::vector<std::unique_ptr<sql::Connection>> closing;
    {
        OrderedLock l(d->poolMutex);
        closing.swap(d->idleReaders);
    }
    closing.clear(); // outside the pool's lock: a close may wait on the file
    // A save in progress keeps its pages: never wait for it, nor cut into its transaction.
    if (!d->writerMutex.try_lock())
        return;
    // Takes over the lock that try_lock obtained, so it is released on leaving. Autocommit being
    // on means no transaction is open and no run is held.
    OrderedLock w(d->writerMutex, std::adopt_lock);
    if (d->writer && sqlite3_get_autocommit(d->writer->db())) {
        sqlite3_db_release_memory(d->writer->db());
        releaseRunBuffer(d->writer->db());
    }
}

// Closes the store even when the metadata can't be written, and reports that failure at the end.
// Without an open store it succeeds, so calling it twice does no harm. metadata() keeps answering
// with the last values until another store is opened.
bool PersistentStoreCoordinator::removePersistentStore(Error* error)
{
    if (!hasStore())
        return true;
    Error e;
    bool ok = true;
    d->checkpointer.stop(); // the writer checkpoints whatever is left
    {
        OrderedLock w(d->writerMutex);
        if (d->writer && !d->readOnly()) {
            // Locks writerMutex again while it is held here, so the mutex must allow that to its
            // owner. The commit reaches the WAL hook as usual, but `stopping` keeps it from
            // starting the thread again.
            ok = d->writeMetadata(&e);
            // With the metadata committed, the WAL is copied into the database and cut to zero
            // length. The result is ignored: frames left behind by a busy reader stay in the WAL
            // for the next open.
            d->writer->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), nullptr);
        }
        d->writer.reset();
        ++d->rowWrites;
    }
    {
        OrderedLock l(d->poolMutex);
        // Readers in use stay valid for their holders, but the new generation makes them close
        // when they are given back.
        ++d->poolGeneration;
        d->idleReaders.clear();
    }
    {
        OrderedLock l(d->stateMutex);
        d->path.clear();
        d->schema.reset();
    }
    if (!ok)
        return fail(error, e);
    return true;
}

bool PersistentStoreCoordinator::hasStore() const
{
    OrderedLock l(d->stateMutex);
    return !d->path.isEmpty();
}

QString PersistentStoreCoordinator::storePath() const
{
    OrderedLock l(d->stateMutex);
    return d->path;
}

QString PersistentStoreCoordinator::storeUUID() const { return d->storeUUID(); }

QVariantMap PersistentStoreCoordinator::metadata() const
{
    OrderedLock l(d->stateMutex);
    return d->metadata;
}

// Replaces the metadata in memory and notes which keys differ; the file changes with the next
// metadata write. Going from {a: 1, b: 2} to {a: 1, c: 3} marks c as new and b as removed, and
// leaves a alone.
void PersistentStoreCoordinator::setMetadata(const QVariantMap& metadata)
{
    OrderedLock l(d->stateMutex);
    QVariantMap md = metadata;
    // The layer's own keys stay as they are.
    for (const QString& k : {kStoreUUIDKey, kModelVersionKey, kModelVersionIdentifierKey})
        if (d->metadata.contains(k))
            md.insert(k, d->metadata.value(k));
    // Only the keys this call changes are written; keys it doesn't know stay in the file.
    for (auto it = md.begin(); it != md.end(); ++it)
        if (!d->metadata.contains(it.key()) || !sameValue(d->metadata.value(it.key()), it.value()))
            d->dirtyMetadataKeys << it.key();
    for (auto it = d->metadata.begin(); it != d->metadata.end(); ++it)
        if (!md.contains(it.key()))
            d->dirtyMetadataKeys << it.key();
    d->metadata = md;
}

// An invalid QVariant removes the key. Attempts on the three keys this layer owns are ignored
// without an error. Like setMetadata, it changes memory and marks the key for the next write.
void PersistentStoreCoordinator::setMetadataValue(const QString& key, const QVariant& value)
{
    OrderedLock l(d->stateMutex);
    if (key == kStoreUUIDKey || key == kModelVersionKey || key == kModelVersionIdentifierKey)
        return;
    if (value.isValid())
        d->metadata.insert(key, value);
    else
        d->metadata.remove(key);
    d->dirtyMetadataKeys << key;
}

bool PersistentStoreCoordinator::writeMetadata(Error* error)
{
    if (!hasStore())
        return fail(error, Error(CoordinatorNotOpenError, QStringLiteral("no store is open")));
    OrderedLock w(d->writerMutex);
    if (!d->writer)
        return fail(error, Error(CoordinatorNotOpenError, QStringLiteral("no store is open")));
    return d->writeMetadata(error);
}

// Reads a store's metadata through a read-only connection of its own, without using this
// coordinator's state, so it can look at a file before deciding whether to open it. An empty map
// is returned with each error.
QVariantMap PersistentStoreCoordinator::metadataForStore(const QString& path, Error* error)
{
    if (!QFileInfo::exists(path)) {
        fail(error, Error(FileNotFoundError, QStringLiteral("no store at %1").arg(path)));
        return {};
    }
    if (!checkFileHeader(path, error))
        return {};
    sql::OpenOptions o;
    o.readOnly = true;
    o.create = false;
    o.wal = false;
    Error e;
    auto c = Connection::open(path, o, &e);
    if (!c) {
        fail(error, e);
        return {};
    }
    const bool ours = tableExists(*c, kMetadataTable, &e);
    if (e.isError()) {
        fail(error, e);
        return {};
    }
    if (!ours) {
        fail(error, Error(PersistentStoreInvalidTypeError, QStringLiteral("%1 is not a store of ours").arg(path)));
        return {};
    }
    QVariantMap md;
    if (!readMetadata(*c, &md, error))
        return {};
    return md;
}

// Replaces a store file's metadata through its own connection. Unlike the instance setter it
// rewrites the whole table, so keys missing from the map are deleted, apart from the identity and
// version keys, which are carried over from the file.
bool PersistentStoreCoordinator::setMetadataForStore(const QVariantMap& metadata, const QString& path, Error* error)
{
    if (!QFileInfo::exists(path))
        return fail(error, Error(FileNotFoundError, QStringLiteral("no store at %1").arg(path)));
    if (!checkFileHeader(path, error))
        return false;
    sql::OpenOptions o;
    o.create = false;
    Error e;
    auto c = Connection::open(path, o, &e);
    if (!c)
        return fail(error, e);
    sql::Transaction tx(*c);
    // The lock is taken before the old values are read, so nobody can change them between the read
    // and the rewrite.
    if (!tx.begin(sql::Transaction::Mode::Immediate, &e))
        return fail(error, e);
    QVariantMap old;
    if (!tableExists(*c, kMetadataTable, &e) || !readMetadata(*c, &old, &e))
        return fail(error, e.isError() ? e : Error(PersistentStoreInvalidTypeError, QStringLiteral("%1 is not a store of ours").arg(path)));
    QVariantMap md = metadata;
    for (const QString& k : {kStoreUUIDKey, kModelVersionKey, kModelVersionIdentifierKey})
        if (old.contains(k))
            md.insert(k, old.value(k));
    if (!writeMetadataRows(*c, md, &e) || !tx.commit(&e))
        return fail(error, e);
    return true;
}

// Demands the exact model version: a store that could be migrated still counts as incompatible. A
// missing version reads as 0.
bool PersistentStoreCoordinator::isConfigurationCompatibleWithStoreMetadata(const QVariantMap& metadata) const
{
    return metadata.value(kModelVersionKey).toInt() == d->model->versionNumber() && metadata.contains(kStoreUUIDKey);
}

// Finds the largest difference between two attributes over the entity's rows. Rows with from and
// to of 10 and 25, and of 100 and 103, give 15. A row with either value missing yields NULL, which
// MAX skips.
bool PersistentStoreCoordinator::longestSpan(const QString& entityName, const QString& from, const QString& to,
                                             std::optional<double>* span, Error* error) const
{
    *span = std::nullopt;
    const auto s = d->currentSchema();
    if (!s)
        return fail(error, Error(CoordinatorNotOpenError, QStringLiteral("no store is open")));
    const schema::EntityMap* em = s->entity(entityName);
    const AttributeDescription* fromAttr = em ? em->entity->attribute(from) : nullptr;
    const AttributeDescription* toAttr = em ? em->entity->attribute(to) : nullptr;
    if (!fromAttr || !toAttr)
        return fail(error, Error(FetchError, QStringLiteral("no attributes %1, %2 on entity %3").arg(from, to, entityName)));
    const QString fromColumn = em->props[fromAttr->index()].column;
    const QString toColumn = em->props[toAttr->index()].column;
    Error e;
    auto reader = d->acquireReader(&e);
    if (!reader)
        return fail(error, e);
    // Asked before every date window: the statement is kept on the reader.
    sql::Statement* st = reader->cached(QStringLiteral("SELECT MAX(%1 - %2) FROM %3 WHERE Z_ENT = ?")
                                            .arg(quoteIdentifier(toColumn), quoteIdentifier(fromColumn), quoteIdentifier(em->table->name)),
                                        &e);
    if (!st)
        return fail(error, e);
    st->bindInt(1, em->ent);
    const bool row = st->step(&e);
    // MAX returns a row even when nothing matched, with NULL in it. The span then stays empty and
    // the call still succeeds.
    if (row && !st->isNull(0))
        *span = st->real(0);
    // Resets before the error check, so on failure too the reader goes back to the pool without an
    // active statement holding its view of the file.
    st->reset();
    if (e.isError())
        return fail(error, e);
    return true;
}

void PersistentStoreCoordinator::waitForCheckpoint() { d->checkpointer.waitUntilIdle(); }

Error PersistentStoreCoordinator::backgroundError() const { return d->checkpointer.failure(); }

void PersistentStoreCoordinator::TEST_failCheckpoints(int sqliteResult) { d->checkpointer.TEST_fail(sqliteResult); }

// Holds the writer's lock throughout, so saves wait until the statistics are done.
bool PersistentStoreCoordinator::optimize(bool analyze, Error* error)
{
    OrderedLock w(d->writerMutex);
    if (!d->writer)
        return fail(error, Error(CoordinatorNotOpenError, QStringLiteral("no store is open")));
    Error e;
    if (analyze && !d->writer->exec(QStringLiteral("ANALYZE"), &e))
        return fail(error, e);
    if (!d->writer->exec(QStringLiteral("PRAGMA optimize"), &e))
        return fail(error, e);
    return true;
}

namespace {

// Copies a whole database over SQLite's backup interface. Anything at the target is removed first,
// side files included: an old WAL left beside the new file would not belong to it.
bool runBackup(sqlite3* from, const QString& toPath, Error* error)
{
    PersistentStoreCoordinator::destroyStore(toPath, nullptr);
    sql::OpenOptions o;
    o.wal = false;
    Error e;
    auto dest = Connection::open(toPath, o, &e);
    if (!dest)
        return fail(error, e);
    sqlite3_backup* b = sqlite3_backup_init(dest->db(), "main", from, "main");
    // A failed start leaves its error on the destination connection, so that is where it is read
    // from.
    if (!b)
        return fail(error, sql::errorFromSqlite(sqlite3_errcode(dest->db()), dest->db(), QStringLiteral("backup failed")));
    // One step: the source's read transaction spans the whole copy, so it is one consistent state.
    const int rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    // Anything but DONE is a failure, a busy source included. The destination is closed before its
    // files are deleted, so that no half copy stays behind looking like a store.
    if (rc != SQLITE_DONE) {
        const Error err = sql::errorFromSqlite(rc, nullptr, QStringLiteral("backup to %1 failed").arg(toPath));
        dest.reset();
        PersistentStoreCoordinator::destroyStore(toPath, nullptr);
        return fail(error, err);
    }
    return true;
}

} // namespace

// Copies from a reader where it can, which in WAL mode lets saves go on meanwhile. The target is
// deleted before the copy, so the test against the store's own path has to come first.
bool PersistentStoreCoordinator::backupToPath(const QString& path, Error* error)
{
    if (QFileInfo(path).absoluteFilePath() == QFileInfo(storePath()).absoluteFilePath())
        return fail(error, Error(PersistentStoreOperationError, QStringLiteral("a store can't be backed up onto itself")));
    auto reader = d->acquireReader(error);
    if (!reader)
        return false;
    return runBackup(reader->db(), path, error);
}

// Backs up a store file that needn't be open in a coordinator. Creation is off for the source, so
// a wrong path can't leave an empty database behind.
bool PersistentStoreCoordinator::copyStore(const QString& fromPath, const QString& toPath, Error* error)
{
    if (!QFileInfo::exists(fromPath))
        return fail(error, Error(FileNotFoundError, QStringLiteral("no store at %1").arg(fromPath)));
    if (!checkFileHeader(fromPath, error))
        return false;
    sql::OpenOptions o;
    o.create = false;
    o.wal = false;
    Error e;
    auto src = Connection::open(fromPath, o, &e);
    if (!src)
        return fail(error, e);
    return runBackup(src->db(), toPath, error);
}

// Removes the database with its WAL, shared-memory and journal files. It goes on after a failure
// to remove as much as it can, and files that don't exist count as success. The store must be
// closed everywhere first: SQLite can't keep a database whole if its files go while it is in use.
bool PersistentStoreCoordinator::destroyStore(const QString& path, Error* error)
{
    bool ok = true;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        QFile f(path + suffix);
        if (f.exists() && !f.remove()) {
            ok = false;
            fail(error, Error(FileWriteError, QStringLiteral("cannot remove %1: %2").arg(f.fileName(), f.errorString())));
        }
    }
    return ok;
}

// Checks that the ID fits this coordinator, not that the object exists. The entity must be in the
// model. A temporary ID names no store and is returned as it is, while a permanent one must carry
// the open store's UUID.
ObjectID PersistentStoreCoordinator::managedObjectIDForURIRepresentation(const QUrl& uri) const
{
    const ObjectID id = ObjectID::fromURI(uri);
    if (id.isNull() || !d->model->entity(id.entityName()))
        return {};
    if (id.isTemporaryID())
        return id;
    if (id.storeUUID() != d->storeUUID())
        return {};
    return id;
}

// Tokens count up and aren't given out twice, so a late removal with an old token can't hit a
// newer observer.
int PersistentStoreCoordinator::addDidSaveObserver(std::function<void(const SaveNotification&)> observer)
{
    OrderedLock l(d->observerMutex);
    const int token = d->nextObserverToken++;
    d->didSaveObservers.emplace_back(token, std::move(observer));
    return token;
}

void PersistentStoreCoordinator::removeDidSaveObserver(int token)
{
    OrderedLock l(d->observerMutex);
    std::erase_if(d->didSaveObservers, [token](const auto& o) { return o.first == token; });
}

} // namespace objectstore

namespace objectstore {
// These three strings are stored as keys in the file. Changing the first or second would make
// existing stores fail the identity check at the open.
const QString kStoreUUIDKey KR_CONSTANT_LEVEL(0) = QStringLiteral("StoreUUID");
const QString kModelVersionKey KR_CONSTANT_LEVEL(0) = QStringLiteral("ModelVersion");
const QString kModelVersionIdentifierKey KR_CONSTANT_LEVEL(0) = QStringLiteral("ModelVersionIdentifier");
} // namespace objectstore
