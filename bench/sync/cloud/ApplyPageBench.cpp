// Applying one "tasks" page of 1,000 records (600 updates of existing tasks, 400 new ones) to a
// store of 10,000 tasks with their cloud records, through the merge frame and the task updater,
// and saving; beside the same rows written with prepared SQLite updates and inserts in one
// transaction.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRModel.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
#include "sync/cloud/KROnlineIncomingMerge.h"
#include "sync/cloud/KROnlineObjectTransformer.h"
#include "sync/cloud/KROnlineRecordKinds.h"
#include "sync/cloud/SyncOperationKROnline.h"
#include "support/StoreCopies.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace objectstore;

namespace {
constexpr int kTasks = 10000;
constexpr int kUpdates = 600;
constexpr int kNew = 400;
constexpr double kBase = 757382400.0; // 2025-01-01

QString taskUid(int i) { return QStringLiteral("task-%1").arg(i); }

struct Fixture {
    std::shared_ptr<SyncOperationKROnline> op;
    QVariantList page;
    kr::bench::MasterStore master{[this](KRCalCalendarStore& store) {
        SyncOperationKROnline::registerEngine();
        auto account = store.insertNewObjectOfType<KRSyncAccountCloud>();
        account->setUsername(QStringLiteral("bench@example.com"));
        auto calendar = store.insertNewObjectOfType<KRInternalCalendar>();
        calendar->setTitle(QStringLiteral("Tasks"));
        calendar->setType(KRCalCalendarTypeInternalForSyncAccount);
        account->setDefaultTaskCalendar(calendar);
        store.saveChanges();
        store.setSyncAccountsToIgnore({account});
        for (int i = 0; i < kTasks; ++i) {
            auto t = store.insertNewObjectOfType<KRCalTask>();
            t->setTitle(QStringLiteral("Task %1").arg(i));
            t->setCalendar(calendar);
            t->setIsAllDayFlag(false);
            t->setEndTime(kBase + i * 600.0);
            auto record = account->addSyncInfoForObject(t, KRNeedsSyncClear);
            record->setUid(taskUid(i));
            record->setLastModified(kBase);
        }
        store.saveChanges();
        op = SyncOperationKROnline::makeForAccount(account, kSyncTypeFullTwoWay, {});
    }};

    Fixture()
    {
        for (int i = 0; i < kUpdates + kNew; ++i) {
            const bool update = i < kUpdates;
            page << QVariantMap{{QStringLiteral("uid"), update ? taskUid(i * 16) : QStringLiteral("new-%1").arg(i)},
                                {QStringLiteral("lastUpdated"), KROnlineObjectTransformer::dateToJson(kBase + 86400)},
                                {QStringLiteral("title"), QStringLiteral("Changed %1").arg(i)},
                                {QStringLiteral("dueDateHasTime"), QStringLiteral("1")},
                                {QStringLiteral("dueDate"), KROnlineObjectTransformer::dateToJson(kBase + 86400 + i * 60.0)},
                                {QStringLiteral("priority"), QStringLiteral("5")},
                                {QStringLiteral("note"), QStringLiteral("first line\r\nsecond line")}};
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

} // namespace

static void BM_CloudApplyPage1000(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.op) {
        state.SkipWithError("no engine");
        return;
    }
    int applied = 0;
    kr::bench::runOnFreshCopies(state, f.master, QStringLiteral("apply.corvanedata"), [&](KRCalCalendarStore& store) {
        f.op->initializeStoreForSync(&store);
        auto kinds = std::make_shared<KROnlineRecordKinds>(f.op->transformer());
        auto merge = std::make_shared<KROnlineIncomingMerge>(f.op->transformer());
        return [&, kinds, merge, updater = kinds->attributeUpdater(QStringLiteral("tasks"))] {
            applied = 0;
            merge->prefetchRecords(f.page, &store);
            for (const QVariant& r : f.page)
                applied += merge->transformIncomingObject(r.toMap(), QStringLiteral("KRCalTask"), updater, &store) != nullptr;
            store.saveChanges();
        };
    });
    state.counters["applied"] = applied;
}
BENCHMARK(BM_CloudApplyPage1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same rows: 600 task and record updates, 400 task and record inserts, one transaction.
static void BM_CloudApplyPage1000_PlainInsert(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = f.master.freshCopy(QStringLiteral("plain.corvanedata"));
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL;"
                     "CREATE TABLE bench_task (pk INTEGER PRIMARY KEY, title TEXT, due REAL, due_internal REAL, all_day INTEGER, priority INTEGER,"
                     " calendar INTEGER, project INTEGER, notes TEXT, created REAL);"
                     "CREATE TABLE bench_record (pk INTEGER PRIMARY KEY, uid TEXT UNIQUE, source INTEGER, needs_sync INTEGER,"
                     " pending_sync INTEGER, last_modified REAL, modified_values BLOB);",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* seedTask = nullptr;
        sqlite3_stmt* seedRecord = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO bench_task (pk, title, due) VALUES (?, ?, ?)", -1, &seedTask, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO bench_record (uid, source, last_modified) VALUES (?, ?, ?)", -1, &seedRecord, nullptr);
        for (int i = 0; i < kTasks; ++i) {
            const QByteArray title = QStringLiteral("Task %1").arg(i).toUtf8(), uid = taskUid(i).toUtf8();
            sqlite3_bind_int(seedTask, 1, i + 1);
            sqlite3_bind_text(seedTask, 2, title.constData(), int(title.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(seedTask, 3, kBase + i * 600.0);
            sqlite3_step(seedTask);
            sqlite3_reset(seedTask);
            sqlite3_bind_text(seedRecord, 1, uid.constData(), int(uid.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(seedRecord, 2, i + 1);
            sqlite3_bind_double(seedRecord, 3, kBase);
            sqlite3_step(seedRecord);
            sqlite3_reset(seedRecord);
        }
        sqlite3_finalize(seedTask);
        sqlite3_finalize(seedRecord);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.ResumeTiming();

        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *find = nullptr, *updateTask = nullptr, *updateRecord = nullptr, *insertTask = nullptr, *insertRecord = nullptr;
        sqlite3_prepare_v2(db, "SELECT source FROM bench_record WHERE uid = ?", -1, &find, nullptr);
        sqlite3_prepare_v2(db, "UPDATE bench_task SET title = ?, due = ?, due_internal = ?, all_day = 0, priority = 5, notes = ? WHERE pk = ?", -1,
                           &updateTask, nullptr);
        sqlite3_prepare_v2(db, "UPDATE bench_record SET needs_sync = 0, pending_sync = 0, modified_values = NULL WHERE source = ?", -1,
                           &updateRecord, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO bench_task (title, due, due_internal, all_day, priority, calendar, project, notes, created)"
                           " VALUES (?, ?, ?, 0, 5, 1, 1, ?, ?)",
                           -1, &insertTask, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO bench_record (uid, source, needs_sync, pending_sync, last_modified) VALUES (?, ?, 0, 0, ?)", -1,
                           &insertRecord, nullptr);
        for (const QVariant& r : f.page) {
            const QVariantMap m = r.toMap();
            const QByteArray uid = m.value(QStringLiteral("uid")).toString().toUtf8();
            const QByteArray title = m.value(QStringLiteral("title")).toString().toUtf8();
            const QByteArray notes = m.value(QStringLiteral("note")).toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")).toUtf8();
            const double due = *KROnlineObjectTransformer::jsonToDate(m.value(QStringLiteral("dueDate")));
            sqlite3_bind_text(find, 1, uid.constData(), int(uid.size()), SQLITE_TRANSIENT);
            const bool known = sqlite3_step(find) == SQLITE_ROW;
            const int source = known ? sqlite3_column_int(find, 0) : 0;
            sqlite3_reset(find);
            if (known) {
                sqlite3_bind_text(updateTask, 1, title.constData(), int(title.size()), SQLITE_TRANSIENT);
                sqlite3_bind_double(updateTask, 2, due);
                sqlite3_bind_double(updateTask, 3, due);
                sqlite3_bind_text(updateTask, 4, notes.constData(), int(notes.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int(updateTask, 5, source);
                sqlite3_step(updateTask);
                sqlite3_reset(updateTask);
                sqlite3_bind_int(updateRecord, 1, source);
                sqlite3_step(updateRecord);
                sqlite3_reset(updateRecord);
            } else {
                sqlite3_bind_text(insertTask, 1, title.constData(), int(title.size()), SQLITE_TRANSIENT);
                sqlite3_bind_double(insertTask, 2, due);
                sqlite3_bind_double(insertTask, 3, due);
                sqlite3_bind_text(insertTask, 4, notes.constData(), int(notes.size()), SQLITE_TRANSIENT);
                sqlite3_bind_double(insertTask, 5, kBase);
                sqlite3_step(insertTask);
                sqlite3_reset(insertTask);
                sqlite3_bind_text(insertRecord, 1, uid.constData(), int(uid.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int64(insertRecord, 2, sqlite3_last_insert_rowid(db));
                sqlite3_bind_double(insertRecord, 3, kBase);
                sqlite3_step(insertRecord);
                sqlite3_reset(insertRecord);
            }
        }
        for (sqlite3_stmt* st : {find, updateTask, updateRecord, insertTask, insertRecord})
            sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CloudApplyPage1000_PlainInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
