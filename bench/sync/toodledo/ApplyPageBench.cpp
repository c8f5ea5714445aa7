// Applying one page of 1,000 Toodledo task records with "meta" (600 updates, 400 new) to a store of
// 10k tasks that carry the account's records, beside the same resulting rows written with prepared
// SQLite inserts and updates in one transaction.
#include "sync/toodledo/SyncOperationToodledo.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRModel.h"
#include "model/KRSyncAccount.h"
#include "support/BenchMain.h"
#include "support/PlainSQLite.h"
#include "support/ResultRows.h"
#include "sync/scheduler/KRSyncAccountSetup.h"

using namespace objectstore;

namespace {
constexpr int kTasks = 10000;
constexpr int kUpdates = 600;
constexpr int kNew = 400;
constexpr double kBase = 1767268800.0; // 2026-01-01 12:00 GMT

QVariantList page()
{
    QVariantList out{QVariantMap{{QStringLiteral("num"), kUpdates + kNew}, {QStringLiteral("total"), kUpdates + kNew}}};
    const QString meta = QStringLiteral("{\"alarms\":[{\"offset\":900,\"action\":0,\"seq\":0}],\"color\":\"#3366CC\",\"icon\":\"xF0x9Fx93xA6\","
                                        "\"percent\":40,\"sensitivity\":0,\"type\":0}");
    for (int i = 0; i < kUpdates + kNew; ++i) {
        const int id = i < kUpdates ? 1 + i * 16 : kTasks + 1 + i; // updates spread over the store
        out << QVariantMap{{QStringLiteral("id"), QString::number(id)},
                           {QStringLiteral("title"), QStringLiteral("Fetched %1").arg(i)},
                           {QStringLiteral("modified"), kBase + 86400},
                           {QStringLiteral("duedate"), kBase + i * 3600.0},
                           {QStringLiteral("priority"), i % 4},
                           {QStringLiteral("tag"), QStringLiteral("work,home")},
                           {QStringLiteral("note"), QStringLiteral("line one\nline two")},
                           {QStringLiteral("remind"), 15},
                           {QStringLiteral("meta"), meta}};
    }
    return out;
}

struct Fixture {
    ObjectID accountID;
    kr::bench::MasterStore master{[this](KRCalCalendarStore& store) {
        auto account = store.insertNewObjectOfType<KRSyncAccountToodledo>();
        account->setValue(true, QStringLiteral("syncAlarms"));
        account->setValue(true, QStringLiteral("syncNotes"));
        KRSyncAccountSetup::addDefaultTaskCalendar(*account);
        store.saveChanges();
        auto calendar = account->defaultTaskCalendar();
        for (int i = 1; i <= kTasks; ++i) {
            auto task = store.insertNewObjectOfType<KRCalTask>();
            task->setTitle(QStringLiteral("Task %1").arg(i));
            task->setCalendar(calendar);
            auto record = account->addSyncInfoForObject(task, KRNeedsSyncClear);
            record->setUid(QString::number(i));
            record->setLastModified(platform::fromUnixSeconds(kBase)); // before the page's "modified" (Toodledo counts from 1970)
        }
        store.saveChanges();
        accountID = account->objectID();
    }};
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

} // namespace

// The page's apply, set up on `store` and returned to run. `rows`: the page writer on (new tasks as
// rows, the rest through the objects), as the engine will run it; off: every record through the
// objects.
static std::function<void()> prepareApply(KRCalCalendarStore& store, const QVariantList& records, bool rows)
{
    auto account = std::dynamic_pointer_cast<KRSyncAccount>(store.objectWithID(fixture().accountID));
    auto op = SyncOperation::make<SyncOperationToodledo>(account, kSyncTypeFullTwoWay);
    // As every store block of the engine: the account's own records are not flagged.
    op->initializeStoreForSync(&store);
    op->transformer().setWritesRows(rows);
    return [&store, op, &records] {
        op->transformer().beginPage(&store, QStringLiteral("KRCalTask"), records);
        for (const QVariant& record : records)
            if (!record.toMap().contains(QStringLiteral("num")))
                op->transformer().transformIncomingTask(record.toMap(), &store);
        store.saveChanges();
        op->transformer().writePageRows(&store);
        op->transformer().endPage();
    };
}

static void applyPage(benchmark::State& state, bool rows)
{
    const QVariantList records = page();
    kr::bench::runOnFreshCopies(state, fixture().master, QStringLiteral("apply.corvanedata"),
                                [&](KRCalCalendarStore& store) { return prepareApply(store, records, rows); });
    state.counters["records"] = kUpdates + kNew;
}

static void BM_ToodledoApplyPage1000(benchmark::State& state) { applyPage(state, true); }
BENCHMARK(BM_ToodledoApplyPage1000)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

static void BM_ToodledoApplyPage1000_ObjectsOnly(benchmark::State& state) { applyPage(state, false); }
BENCHMARK(BM_ToodledoApplyPage1000_ObjectsOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The same resulting rows: every row the apply leaves in the store's own tables, every column, their
// indexes kept, from prepared statements in one transaction (see support/ResultRows.h; the rows per
// table go to stderr).
static void BM_ToodledoApplyPage1000_PlainInsert(benchmark::State& state)
{
    const QVariantList records = page();
    kr::bench::replayAppliedRows(state, fixture().master, QStringLiteral("toodledo-plain.corvanedata"),
                                 [&](KRCalCalendarStore& store) { return prepareApply(store, records, true); });
    state.counters["records"] = kUpdates + kNew;
}
BENCHMARK(BM_ToodledoApplyPage1000_PlainInsert)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The former baseline, a floor rather than the same rows: 7 of the task table's 68 columns and 4
// of the record's 16 into bare tables without indexes, the records' stamps and one alarm per task;
// no tag, tag join or notes rows.
static void BM_ToodledoApplyPage1000_PlainNarrow(benchmark::State& state)
{
    auto& f = fixture();
    const QVariantList records = page();
    kr::bench::runOnFreshDatabases(
        state, f.master, QStringLiteral("narrow.corvanedata"),
        "CREATE TABLE bench_task (pk INTEGER PRIMARY KEY, title TEXT, due REAL, priority INTEGER, notes TEXT, icon TEXT, color TEXT);"
        "CREATE TABLE bench_alarm (pk INTEGER PRIMARY KEY, task INTEGER, relative INTEGER);",
        [](kr::bench::PlainDB& plain) { plain.seed("bench_task", kTasks, [](int i) { return QByteArray::number(i + 1); }); },
        [&](kr::bench::PlainDB& plain) {
            sqlite3_stmt* update = plain.prepare("UPDATE bench_task SET title = ?, due = ?, priority = ?, notes = ?, icon = ?, color = ? WHERE pk = ?");
            sqlite3_stmt* insert = plain.prepare("INSERT INTO bench_task (title, due, priority, notes, icon, color) VALUES (?, ?, ?, ?, ?, ?)");
            sqlite3_stmt* record = plain.prepare("INSERT INTO bench_sync_info (source, uid, last_modified, needs_sync) VALUES (?, ?, ?, 0)");
            sqlite3_stmt* stamp = plain.prepare("UPDATE bench_sync_info SET last_modified = ?, needs_sync = 0 WHERE uid = ?");
            sqlite3_stmt* alarm = plain.prepare("INSERT INTO bench_alarm (task, relative) VALUES (?, 900)");
            for (const QVariant& v : records) {
                const QVariantMap r = v.toMap();
                if (r.contains(QStringLiteral("num")))
                    continue;
                const QByteArray uid = r.value(QStringLiteral("id")).toString().toUtf8();
                const QByteArray title = r.value(QStringLiteral("title")).toString().toUtf8();
                sqlite3_int64 pk = plain.findSource(uid);
                sqlite3_stmt* row = pk ? update : insert;
                sqlite3_bind_text(row, 1, title.constData(), int(title.size()), SQLITE_STATIC);
                sqlite3_bind_double(row, 2, r.value(QStringLiteral("duedate")).toDouble());
                sqlite3_bind_int(row, 3, r.value(QStringLiteral("priority")).toInt());
                sqlite3_bind_text(row, 4, "<body>line one<BR>line two</body>", -1, SQLITE_STATIC);
                sqlite3_bind_text(row, 5, "\xF0\x9F\x93\xA6", -1, SQLITE_STATIC);
                sqlite3_bind_text(row, 6, "#3366CC", -1, SQLITE_STATIC);
                if (pk)
                    sqlite3_bind_int64(row, 7, pk);
                sqlite3_step(row);
                sqlite3_reset(row);
                if (!pk) {
                    pk = sqlite3_last_insert_rowid(plain.db());
                    sqlite3_bind_int64(record, 1, pk);
                    sqlite3_bind_text(record, 2, uid.constData(), int(uid.size()), SQLITE_STATIC);
                    sqlite3_bind_double(record, 3, kBase);
                    sqlite3_step(record);
                    sqlite3_reset(record);
                } else {
                    sqlite3_bind_double(stamp, 1, kBase);
                    sqlite3_bind_text(stamp, 2, uid.constData(), int(uid.size()), SQLITE_STATIC);
                    sqlite3_step(stamp);
                    sqlite3_reset(stamp);
                }
                sqlite3_bind_int64(alarm, 1, pk);
                sqlite3_step(alarm);
                sqlite3_reset(alarm);
            }
        });
    state.counters["records"] = kUpdates + kNew;
}
BENCHMARK(BM_ToodledoApplyPage1000_PlainNarrow)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

int main(int argc, char** argv) { return kr::bench::runBenchmarks(argc, argv); }
