// The upload after store changes over 5,000 changed tasks whose records belong to two accounts:
// the change handler collects their IDs and the quiet-period handler finds the accounts whose
// records need a sync; beside one indexed SQL join that finds the same accounts in the same file.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRSyncAccount.h"
#include "sync/scheduler/ApplicationSyncController.h"
#include "support/DefaultStore.h"
#include "support/ResultRows.h"

#include <QDir>
#include <QTemporaryDir>

#include <set>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace objectstore;

namespace {
constexpr int kTasks = 5000;

struct AutosyncFixture {
    ObjectList tasks;
    std::shared_ptr<ApplicationSyncController> controller;

    AutosyncFixture()
    {
        kr::bench::defaultStoreFile();
        auto* store = KRCalCalendarStore::defaultCalendarStore();
        auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Bench"));
        calendar->setType(KRCalCalendarTypeLocal);
        std::shared_ptr<KRSyncAccount> accounts[] = {store->insertNewObjectOfType<KRSyncAccountCloud>(),
                                                     store->insertNewObjectOfType<KRSyncAccountToodledo>()};
        for (auto& a : accounts)
            a->setAutomaticSyncEnabled(true);
        for (int i = 0; i < kTasks; ++i) {
            auto t = store->insertNewObjectOfType<KRCalTask>();
            t->setTitle(QStringLiteral("Task %1").arg(i));
            t->setCalendar(calendar);
            for (auto& a : accounts)
                a->addSyncInfoForObject(t, KRNeedsSyncSet);
            tasks.push_back(t);
        }
        store->saveChanges();
        controller = std::make_shared<ApplicationSyncController>();
    }
};

AutosyncFixture& autosyncFixture()
{
    static AutosyncFixture f;
    return f;
}
} // namespace

static void BM_AutosyncCollectResolve5k(benchmark::State& state)
{
    auto& f = autosyncFixture();
    for (auto _ : state) {
        f.controller->_handleNotificationOfChangeForAutoSync(f.tasks);
        f.controller->_autosyncHandler();
    }
    state.counters["tasks"] = kTasks;
}
BENCHMARK(BM_AutosyncCollectResolve5k)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime();

// The changed IDs probed one by one: the timed part, kept out of line so that callgrind's
// --toggle-collect can name it.
[[gnu::noinline]] static int resolveInSQL(sqlite3* db, sqlite3_stmt* probe, const std::vector<qint64>& keys)
{
    std::set<sqlite3_int64> accounts;
    // One read transaction for all the probes, not one per statement.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (qint64 key : keys) {
        sqlite3_bind_int64(probe, 1, key);
        while (sqlite3_step(probe) == SQLITE_ROW)
            accounts.insert(sqlite3_column_int64(probe, 0));
        sqlite3_reset(probe);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return int(accounts.size());
}

// The same question in SQL on the store's own file: which accounts have records of these tasks
// that need a sync. What a good engineer writes for it: a connection set up as the store's writer
// (page cache, mapping, WAL; support/ResultRows.h) opened and its one statement prepared before
// the timed part, and each changed key probed on the record table's source index inside one read
// transaction, the accounts gathered in a set. No temporary table to fill, commit and clear per question: the join over one
// would probe the same index once per key anyway. The record kind is kept to the tasks', as
// sources of other kinds may share their keys.
static void BM_AutosyncResolve5k_StoreFileSQL(benchmark::State& state)
{
    auto& f = autosyncFixture();
    QString error;
    kr::bench::PlainConnection plain(KRCalCalendarStore::coreDataStoreURL(), SQLITE_OPEN_READWRITE, &error);
    if (!plain.db() || !kr::bench::setUpAsStoreWriter(plain, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    sqlite3* db = plain.db();
    sqlite3_stmt* kind = nullptr;
    sqlite3_prepare_v2(db, "SELECT Z_ENT FROM ZKRABSTRACTSYNCINFO LIMIT 1", -1, &kind, nullptr);
    const int recordKind = sqlite3_step(kind) == SQLITE_ROW ? sqlite3_column_int(kind, 0) : 0;
    sqlite3_finalize(kind);
    sqlite3_stmt* probe = nullptr;
    sqlite3_prepare_v2(db, "SELECT ZACCOUNT FROM ZKRABSTRACTSYNCINFO WHERE ZSOURCEOBJECT = ?1 AND ZNEEDSSYNC = 1 AND Z_ENT = ?2", -1, &probe,
                       nullptr);
    if (!probe || !recordKind) {
        state.SkipWithError(sqlite3_errmsg(db));
    } else {
        sqlite3_bind_int(probe, 2, recordKind);
        std::vector<qint64> keys;
        for (const auto& t : f.tasks)
            keys.push_back(t->objectID().primaryKey());
        int accounts = resolveInSQL(db, probe, keys); // warmed once, as the project's side is by the fixture
        for (auto _ : state)
            accounts = resolveInSQL(db, probe, keys);
        state.counters["accounts"] = accounts;
    }
    sqlite3_finalize(probe);
}
BENCHMARK(BM_AutosyncResolve5k_StoreFileSQL)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime();

// The changed IDs into a temporary table, then one join.
static int resolveThroughTable(sqlite3* db, sqlite3_stmt* add, sqlite3_stmt* query, const std::vector<qint64>& keys)
{
    sqlite3_exec(db, "BEGIN; DELETE FROM changed", nullptr, nullptr, nullptr);
    for (qint64 key : keys) {
        sqlite3_bind_int64(add, 1, key);
        sqlite3_step(add);
        sqlite3_reset(add);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    int accounts = 0;
    while (sqlite3_step(query) == SQLITE_ROW)
        ++accounts;
    sqlite3_reset(query);
    return accounts;
}

// The former baseline, a floor rather than the same rows: the same join over a bare table of
// four columns.
static void BM_AutosyncResolve5k_PlainNarrow(benchmark::State& state)
{
    QTemporaryDir dir;
    sqlite3* db = nullptr;
    sqlite3_open_v2(QDir(dir.path()).filePath(QStringLiteral("raw.db")).toUtf8().constData(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE bench_sync_info (pk INTEGER PRIMARY KEY, account INTEGER, source INTEGER, needs_sync INTEGER);"
                 "CREATE INDEX bench_sync_info_source ON bench_sync_info (source);"
                 "CREATE TEMP TABLE changed (id INTEGER PRIMARY KEY);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench_sync_info (account, source, needs_sync) VALUES (?, ?, 1)", -1, &insert, nullptr);
    for (int i = 1; i <= kTasks; ++i)
        for (int account : {1, 2}) {
            sqlite3_bind_int(insert, 1, account);
            sqlite3_bind_int(insert, 2, i);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT DISTINCT s.account FROM changed c JOIN bench_sync_info s ON s.source = c.id WHERE s.needs_sync = 1", -1,
                       &query, nullptr);
    sqlite3_stmt* add = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO changed (id) VALUES (?)", -1, &add, nullptr);
    std::vector<qint64> keys;
    for (int i = 1; i <= kTasks; ++i)
        keys.push_back(i);
    int accounts = 0;
    for (auto _ : state)
        accounts = resolveThroughTable(db, add, query, keys);
    sqlite3_finalize(add);
    sqlite3_finalize(query);
    sqlite3_close(db);
    state.counters["accounts"] = accounts;
}
BENCHMARK(BM_AutosyncResolve5k_PlainNarrow)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime();
