// Applying one "deleted tasks" reply of 1,000 ids to a store of 10k tasks with records, each task
// with notes, a tag and an alarm; beside the rows it deletes replayed with prepared SQLite
// statements in one transaction.
#include "sync/toodledo/SyncOperationToodledo.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRModel.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "support/PlainSQLite.h"
#include "support/ResultRows.h"
#include "sync/scheduler/KRSyncAccountSetup.h"

using namespace objectstore;

namespace {
constexpr int kTasks = 10000;
constexpr int kDeleted = 1000;
constexpr double kBase = 1767268800.0; // 2026-01-01 12:00 GMT

// The stride is 10000 / 1000 = 10, so the ids run 1, 11, 21 up to 9991, all distinct and all
// within the seeded 1 to 10000. kDeleted must not exceed kTasks, or the integer division gives 0
// and every id becomes 1.
int deletedUID(int i) { return 1 + i * (kTasks / kDeleted); } // spread over the store

QVariantList reply()
{
    // The reply opens with a map that holds the count and no id; the 1,000 id maps follow it.
    QVariantList out{QVariantMap{{QStringLiteral("num"), kDeleted}}};
    for (int i = 0; i < kDeleted; ++i)
        out << QVariantMap{{QStringLiteral("id"), QString::number(deletedUID(i))}, {QStringLiteral("stamp"), kBase + 86400}};
    return out;
}

// Seeds the master store once. accountID is declared ahead of master because the lambda given to
// master fills it in.
struct DeleteFixture {
    ObjectID accountID;
    kr::bench::MasterStore master{[this](KRCalCalendarStore& store) {
        auto account = store.insertNewObjectOfType<KRSyncAccountToodledo>();
        account->setValue(true, QStringLiteral("syncAlarms"));
        KRSyncAccountSetup::addDefaultTaskCalendar(*account);
        // One tag is shared by all tasks, so the deletions remove links to it while the 9,000
        // remaining tasks still use it.
        auto tag = KRTag::tagNamed(QStringLiteral("home"), true, &store);
        store.saveChanges();
        auto calendar = account->defaultTaskCalendar();
        for (int i = 1; i <= kTasks; ++i) {
            auto task = store.insertNewObjectOfType<KRCalTask>();
            task->setTitle(QStringLiteral("Task %1").arg(i));
            task->setCalendar(calendar);
            task->setNotes(QStringLiteral("<body>line one<BR>line two</body>"));
            task->setObjects({tag}, QStringLiteral("tags"));
            auto alarm = store.insertNewObjectOfType<KRCalAlarm>();
            alarm->setRelativeTrigger(900);
            alarm->setObject(task, QStringLiteral("task"));
            auto record = account->addSyncInfoForObject(task, KRNeedsSyncClear);
            // Uids count from 1, as deletedUID expects, so each id in the reply has a record to
            // match.
            record->setUid(QString::number(i));
            // A day older than the stamp in the reply, which is kBase + 86400.
            record->setLastModified(kBase);
        }
        store.saveChanges();
        // The ID is kept instead of the object, because each run works on a store of its own and
        // looks the account up there.
        accountID = account->objectID();
    }};
};

DeleteFixture& deleteFixture()
{
    static DeleteFixture f;
    return f;
}

// The reply applied on `store`: `rows`, the page writer's switch on (the deletions as rows), as the
// engine will run it; off, every task through the objects.
std::function<void()> prepareDelete(KRCalCalendarStore& store, const QVariantList& records, bool rows)
{
    // Resolves the account inside the store being changed; the object used for seeding belongs to
    // the master store.
    auto account = std::dynamic_pointer_cast<KRSyncAccount>(store.objectWithID(deleteFixture().accountID));
    auto op = SyncOperation::make<SyncOperationToodledo>(account, kSyncTypeFullTwoWay);
    op->initializeStoreForSync(&store);
    op->transformer().setWritesRows(rows);
    // The engine is captured by value, so the shared pointer keeps it alive until the work runs.
    // The store and the records are captured by reference and must outlive the closure; deletePage
    // and the replay benchmark hold the records across the whole runner call.
    return [&store, op, &records] {
        op->applyDeletedRecords(records, QStringLiteral("KRCalTask"), &store);
        // Saving is part of the returned work, so the cost of writing the deletions out belongs to
        // the apply.
        store.saveChanges();
    };
}

void deletePage(benchmark::State& state, bool rows)
{
    const QVariantList records = reply();
    kr::bench::runOnFreshCopies(state, deleteFixture().master, QStringLiteral("delete.corvanedata"),
                                [&](KRCalCalendarStore& store) { return prepareDelete(store, records, rows); });
    state.counters["records"] = kDeleted;
}

} // namespace

static void BM_ToodledoDeletePage1000(benchmark::State& state) { deletePage(state, true); }
BENCHMARK(BM_ToodledoDeletePage1000)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

static void BM_ToodledoDeletePage1000_ObjectsOnly(benchmark::State& state) { deletePage(state, false); }
BENCHMARK(BM_ToodledoDeletePage1000_ObjectsOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The rows the page's deletion leaves, replayed with prepared statements (every table and index
// of the store's file).
static void BM_ToodledoDeletePage1000_ReplayedRows(benchmark::State& state)
{
    const QVariantList records = reply();
    // Passes true for rows, so what is replayed comes from the row-writing path, not from the
    // objects-only one.
    kr::bench::replayAppliedRows(state, deleteFixture().master, QStringLiteral("delete-plain.corvanedata"),
                                 [&](KRCalCalendarStore& store) { return prepareDelete(store, records, true); });
    state.counters["records"] = kDeleted;
}
BENCHMARK(BM_ToodledoDeletePage1000_ReplayedRows)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The former baseline, a floor rather than the same rows: each task with its notes, alarm, tag
// link and record gone from bare tables of a few columns; prepared statements in one transaction.
static void BM_ToodledoDeletePage1000_PlainNarrow(benchmark::State& state)
{
    auto& f = deleteFixture();
    kr::bench::runOnFreshDatabases(
        state, f.master, QStringLiteral("plain-delete.corvanedata"),
        "CREATE TABLE bench_task (pk INTEGER PRIMARY KEY, title TEXT);"
        "CREATE TABLE bench_note (pk INTEGER PRIMARY KEY, task INTEGER, notes TEXT);"
        "CREATE TABLE bench_alarm (pk INTEGER PRIMARY KEY, task INTEGER, relative INTEGER);"
        "CREATE TABLE bench_tag_link (task INTEGER, tag INTEGER, PRIMARY KEY (task, tag));"
        "CREATE INDEX bench_note_task ON bench_note (task);"
        "CREATE INDEX bench_alarm_task ON bench_alarm (task);",
        [](kr::bench::PlainDB& plain) {
            // The added 1 turns a zero-based index into the uids deletedUID produces.
            plain.seed("bench_task", kTasks, [](int i) { return QByteArray::number(i + 1); });
            // One transaction around the bulk inserts avoids a commit for each statement.
            plain.exec("BEGIN");
            // The recursion starts at 1 and stops once i reaches 10000, giving one note per task.
            // The limit repeats kTasks inside the SQL text, so the two have to change together,
            // and the seeded tasks need pks 1 to 10000 for the notes to belong to them.
            plain.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                       "INSERT INTO bench_note (task, notes) SELECT i, '<body>line one<BR>line two</body>' FROM n");
            // Alarms and tag links take their task numbers from bench_note, so the notes must be
            // inserted first.
            plain.exec("INSERT INTO bench_alarm (task, relative) SELECT task, 900 FROM bench_note");
            plain.exec("INSERT INTO bench_tag_link (task, tag) SELECT task, 1 FROM bench_note");
            plain.exec("COMMIT");
        },
        [&](kr::bench::PlainDB& plain) {
            sqlite3_stmt* task = plain.prepare("DELETE FROM bench_task WHERE pk = ?");
            sqlite3_stmt* note = plain.prepare("DELETE FROM bench_note WHERE task = ?");
            sqlite3_stmt* alarm = plain.prepare("DELETE FROM bench_alarm WHERE task = ?");
            // The primary key (task, tag) begins with task, so this delete can use it; notes and
            // alarms need the separate indexes created above.
            sqlite3_stmt* link = plain.prepare("DELETE FROM bench_tag_link WHERE task = ?");
            // The inner select yields a single value, so at most one record goes per uid even if
            // several carried it.
            sqlite3_stmt* record = plain.prepare("DELETE FROM bench_sync_info WHERE pk = (SELECT pk FROM bench_sync_info WHERE uid = ?)");
            for (int i = 0; i < kDeleted; ++i) {
                const QByteArray uid = QByteArray::number(deletedUID(i));
                const sqlite3_int64 pk = plain.findSource(uid);
                // An id without a row is passed over, and none of the five deletes runs for it.
                if (!pk)
                    continue;
                // These four statements take the task's pk as their one parameter, so they share a
                // loop; the record is found by uid and is handled after it. The reset is needed
                // before a statement can be bound again for the next id.
                for (sqlite3_stmt* st : {task, note, alarm, link}) {
                    sqlite3_bind_int64(st, 1, pk);
                    sqlite3_step(st);
                    sqlite3_reset(st);
                }
                sqlite3_bind_text(record, 1, uid.constData(), int(uid.size()), SQLITE_STATIC);
                sqlite3_step(record);
                sqlite3_reset(record);
            }
        });
    state.counters["records"] = kDeleted;
}
BENCHMARK(BM_ToodledoDeletePage1000_PlainNarrow)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
