// The upload after store changes over 5,000 changed tasks whose records belong to two accounts:
// the change handler collects their IDs and the quiet-period handler finds the accounts whose
// records need a sync; beside one indexed SQL query that finds the same accounts.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
#include "sync/scheduler/ApplicationSyncController.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace objectstore;

namespace {
constexpr int kTasks = 5000;

struct AutosyncFixture {
    QTemporaryDir dir;
    ObjectList tasks;
    std::shared_ptr<ApplicationSyncController> controller;

    AutosyncFixture()
    {
        KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("autosync.corvanedata")));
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
BENCHMARK(BM_AutosyncCollectResolve5k)->Unit(benchmark::kMillisecond)->Iterations(5);

// The changed IDs go in, then one query: the timed part, kept out of line so that callgrind's
// --toggle-collect can name it.
[[gnu::noinline]] static int resolveInSQL(sqlite3* db, sqlite3_stmt* add, sqlite3_stmt* query)
{
    sqlite3_exec(db, "BEGIN; DELETE FROM changed", nullptr, nullptr, nullptr);
    for (int i = 1; i <= kTasks; ++i) {
        sqlite3_bind_int(add, 1, i);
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

// The same question in SQL: which accounts have records of these tasks that need a sync.
static void BM_AutosyncResolve5k_RawSQL(benchmark::State& state)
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
    int accounts = 0;
    for (auto _ : state)
        accounts = resolveInSQL(db, add, query);
    sqlite3_finalize(add);
    sqlite3_finalize(query);
    sqlite3_close(db);
    state.counters["accounts"] = accounts;
}
BENCHMARK(BM_AutosyncResolve5k_RawSQL)->Unit(benchmark::kMillisecond)->Iterations(5);
