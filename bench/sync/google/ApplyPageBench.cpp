// Applying one page of 1,000 Google items (600 updates, 400 new) to a store of 10k items that carry
// the account's records, beside the same resulting rows written with prepared SQLite inserts and
// updates in one transaction: calendar events (`BM_GCalApplyPage1000`) and tasks, a third of them
// subtasks, with the project's resequencing (`BM_GTasksApplyPage1000`).
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "support/BenchMain.h"
#include "support/PlainSQLite.h"
#include "support/ResultRows.h"
#include "sync/gcal/GoogleCalendarObjectTransformer.h"
#include "sync/gcal/GoogleCalendarRequests.h"
#include "sync/gcal/SyncOperationGoogleCalendar.h"
#include "sync/gtasks/GoogleTasksObjectTransformer.h"
#include "sync/gtasks/SyncOperationGoogleTasks.h"

#include <QJsonArray>

using namespace objectstore;

namespace {
// The page and the store must stay in step: updates step through the store 16 items apart, so
// kUpdates * 16 must not run past kItems. With these values the last update is item 599 * 16 =
// 9584, below 10000, and the new items are 10600 to 10999, which no stored item uses.
constexpr int kItems = 10000;
constexpr int kUpdates = 600;
constexpr int kNew = 400;
constexpr double kBase = 1767268800.0 - 978307200.0; // 2026-01-01 12:00 GMT as a time value
// Written both into the calendar's own record and into each event record's uid, and sent again as
// the id of calendarEntry(), so the fixture and the page speak of the same calendar.
const QString kCalendarID = QStringLiteral("bench@group.calendar.google.com");
const QString kListID = QStringLiteral("list-1");
// One day after kBase, the time the stored records carry, so a fetched item is newer than its
// record. The plain writes use kBase + 86400 for the same moment.
const QString kUpdated = QStringLiteral("2026-01-02T12:00:00.000Z");

// The fixture and the page both build ids here, which is what makes an update find its stored
// item: page item 1 and stored item 16 are both ev00016.
QString eventID(int i) { return QStringLiteral("ev%1").arg(i, 5, 10, QLatin1Char('0')); }
QString taskID(int i) { return QStringLiteral("t%1").arg(i, 5, 10, QLatin1Char('0')); }
// The fixed width of 20 digits makes text order equal numeric order. The plain resequencing
// depends on it: a subtask's key is its parent's position followed by its own, so page item 0
// under task 1 sorts after the 20 digits ending in 00001 and before those ending in 00002.
QString position(int i) { return QStringLiteral("%1").arg(i, 20, 10, QLatin1Char('0')); }
// Updates spread over the store; new items after it.
int pageItem(int i) { return i < kUpdates ? i * 16 : kItems + i; }
// The parent of a page item that is a subtask: a stored task the page leaves alone.
int parentItem(int i) { return (i * 16 + 1) % kItems; }

// The record of an applied item: its etag and time, made for a new item.
void writeRecord(sqlite3_stmt* insert, sqlite3_stmt* stamp, sqlite3_int64 pk, bool isNew, const QByteArray& uid)
{
    // Both statements take etag, time and uid as parameters 1 to 3, so one set of binds serves
    // either. Only the insert has a fourth, the key of the row the record belongs to. Reordering
    // the columns of one statement means reordering the other.
    sqlite3_stmt* st = isNew ? insert : stamp;
    sqlite3_bind_text(st, 1, "\"e2\"", -1, SQLITE_STATIC);
    sqlite3_bind_double(st, 2, kBase + 86400);
    // SQLite copies the uid, so the caller's byte array need not outlive the call; the etag is a
    // literal and can be bound without a copy.
    sqlite3_bind_text(st, 3, uid.constData(), int(uid.size()), SQLITE_TRANSIENT);
    if (isNew)
        sqlite3_bind_int64(st, 4, pk);
    sqlite3_step(st);
    // A stepped statement has to be reset before it can be bound again for the next item. The
    // reset keeps the old bindings, which the next call overwrites.
    sqlite3_reset(st);
}

// ---- Calendar events ----

QJsonObject calendarEntry()
{
    return {{QStringLiteral("id"), kCalendarID}, {QStringLiteral("summary"), QStringLiteral("Bench")},
            {QStringLiteral("timeZone"), QStringLiteral("Europe/Berlin")}, {QStringLiteral("accessRole"), QStringLiteral("owner")}};
}

QJsonArray eventsPage()
{
    QJsonArray items;
    for (int i = 0; i < kUpdates + kNew; ++i) {
        // Days run from 01 to 28 and wrap, so each is a valid February date: i = 27 gives
        // 2026-02-28 and i = 28 gives 2026-02-01 again. The +01:00 offsets below are Berlin's
        // winter time.
        const QString day = QStringLiteral("2026-02-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        items.append(QJsonObject{
            {QStringLiteral("kind"), QStringLiteral("calendar#event")},
            {QStringLiteral("id"), eventID(pageItem(i))},
            {QStringLiteral("etag"), QStringLiteral("\"e2\"")},
            {QStringLiteral("status"), QStringLiteral("confirmed")},
            {QStringLiteral("summary"), QStringLiteral("Fetched %1").arg(i)},
            {QStringLiteral("description"), QStringLiteral("line one\nline two")},
            {QStringLiteral("location"), QStringLiteral("Room %1").arg(i % 9)},
            {QStringLiteral("updated"), kUpdated},
            {QStringLiteral("start"), QJsonObject{{QStringLiteral("dateTime"), day + QStringLiteral("T09:00:00+01:00")},
                                                  {QStringLiteral("timeZone"), QStringLiteral("Europe/Berlin")}}},
            {QStringLiteral("end"), QJsonObject{{QStringLiteral("dateTime"), day + QStringLiteral("T10:00:00+01:00")},
                                                {QStringLiteral("timeZone"), QStringLiteral("Europe/Berlin")}}},
            {QStringLiteral("reminders"), QJsonObject{{QStringLiteral("useDefault"), false},
                                                      {QStringLiteral("overrides"), QJsonArray{QJsonObject{{QStringLiteral("method"), QStringLiteral("popup")},
                                                                                                           {QStringLiteral("minutes"), 15}}}}}},
        });
    }
    return items;
}

// The order of the members matters. They are initialised as declared, and the lambda handed to
// master assigns op and calendarID; if those two came after master, their own initialisation would
// wipe whatever the lambda had set during construction.
struct CalendarFixture {
    std::shared_ptr<SyncOperationGoogleCalendar> op;
    ObjectID calendarID;
    kr::bench::MasterStore master{[this](KRCalCalendarStore& store) {
        auto account = store.insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
        account->setUsername(QStringLiteral("bench@example.com"));
        auto calendar = store.insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Bench"));
        account->addObject(calendar, QStringLiteral("calendarsToSync"));
        account->addSyncInfoForObject(calendar, KRNeedsSyncClear)->setUid(kCalendarID);
        // The account, the calendar and its record are saved before the account is passed to
        // setSyncAccountsToIgnore, and the 10,000 events are inserted only after that call.
        store.saveChanges();
        store.setSyncAccountsToIgnore({account});
        for (int i = 0; i < kItems; ++i) {
            auto event = store.insertNewObjectOfType<KRCalEvent>();
            event->setTitle(QStringLiteral("Event %1").arg(i));
            event->setStartTime(kBase + i * 3600.0);
            event->setEndTime(kBase + i * 3600.0 + 1800.0);
            event->setCalendar(calendar);
            auto record = account->addSyncInfoForObject(event, KRNeedsSyncClear);
            // The record's uid joins calendar and event id through the engine's own helper rather
            // than holding the bare id, as the task records do. A uid built in another way would
            // no longer name the event the page updates.
            record->setUid(GoogleCalendarRequests::eventUIDForCalendarID(kCalendarID, eventID(i)));
            // Differs from the "e2" that every page item carries, so the 600 updates arrive as
            // changed events.
            record->setSyncToken(QStringLiteral("\"e1\""));
            record->setLastModified(kBase);
        }
        store.saveChanges();
        // The ID is kept rather than the object because each run works on a store of its own;
        // prepareEventsApply looks the calendar up again in the store it is given.
        calendarID = calendar->objectID();
        SyncOperationGoogleCalendar::registerEngine();
        // The cast leaves op null when no operation is made or it has another type. The benchmarks
        // test for that and skip with "no engine". The engine is registered first so that the
        // account can be matched to it.
        op = std::dynamic_pointer_cast<SyncOperationGoogleCalendar>(SyncOperation::createSyncOperationWithAccount(account, kSyncTypeFullTwoWay, {}));
    }};
    // Built once with the fixture, so making the JSON is no part of applying it and each run gets
    // the same page.
    QJsonArray page = eventsPage();
};

CalendarFixture& calendarFixture()
{
    // Made on first use and then shared, so the 10,000 events are inserted once for all the
    // calendar benchmarks, and not at all when a filter leaves those out.
    static CalendarFixture f;
    return f;
}

// ---- Tasks ----

QJsonArray tasksPage()
{
    QJsonArray items;
    for (int i = 0; i < kUpdates + kNew; ++i) {
        // Positions count down while i counts up: item 0 gets 10400 and item 999 gets 9401. The
        // page therefore reverses the order of its items and, from i = 401 on, lands among the
        // positions up to 9999 that the store began with, which gives the resequencing real work.
        QJsonObject task{{QStringLiteral("kind"), QStringLiteral("tasks#task")},
                         {QStringLiteral("id"), taskID(pageItem(i))},
                         {QStringLiteral("etag"), QStringLiteral("\"t2\"")},
                         {QStringLiteral("title"), QStringLiteral("Fetched %1").arg(i)},
                         {QStringLiteral("notes"), QStringLiteral("line one\nline two")},
                         {QStringLiteral("updated"), kUpdated},
                         {QStringLiteral("status"), QStringLiteral("needsAction")},
                         {QStringLiteral("due"), QStringLiteral("2026-02-%1T00:00:00.000Z").arg(1 + i % 28, 2, 10, QLatin1Char('0'))},
                         {QStringLiteral("position"), position(kItems + kNew - i)}};
        // A third are subtasks of a task outside the page.
        if (i % 3 == 0)
            task.insert(QStringLiteral("parent"), taskID(parentItem(i)));
        // The array takes a copy of the object, so the parent has to be inserted before this. The
        // 334 items with i divisible by 3 have one: item 3 goes under t00049 and item 999 under
        // t05985. Parents are always one past a multiple of 16, while updated items are multiples
        // of 16, so no parent is itself on the page.
        items.append(task);
    }
    return items;
}

// As in CalendarFixture, op and projectID must stay declared before master, whose lambda assigns
// them.
struct TasksFixture {
    std::shared_ptr<SyncOperationGoogleTasks> op;
    ObjectID projectID;
    kr::bench::MasterStore master{[this](KRCalCalendarStore& store) {
        auto account = store.insertNewObjectOfType<KRSyncAccountGoogleTask>();
        account->setUsername(QStringLiteral("bench@example.com"));
        auto calendar = store.insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Tasks"));
        account->setDefaultTaskCalendar(calendar);
        account->addObject(calendar, QStringLiteral("calendarsToSync"));
        auto project = store.insertNewObjectOfType<KRProject>();
        project->setTitle(QStringLiteral("List"));
        project->setCalendar(calendar);
        account->addSyncInfoForObject(project, KRNeedsSyncClear)->setUid(kListID);
        store.saveChanges();
        store.setSyncAccountsToIgnore({account});
        for (int i = 0; i < kItems; ++i) {
            auto task = store.insertNewObjectOfType<KRCalTask>();
            task->setTitle(QStringLiteral("Task %1").arg(i));
            task->setCalendar(calendar);
            task->setProject(project);
            // Sequence, position and the recorded local sequence describe the same order and must
            // agree: task 16 has sequence 17, a position ending in 00016 and a recorded sequence
            // of 17. Only the page's changes then set the list out of order.
            task->setSequence(i + 1);
            auto record = account->addSyncInfoForObject(task, KRNeedsSyncClear);
            // Task records hold the bare task id, the same text the page sends as id and parent.
            record->setUid(taskID(i));
            record->setSyncToken(QStringLiteral("\"t1\""));
            record->setLastModified(kBase);
            record->setXProperty(position(i), GoogleTasksKeys::kLastGoogleTaskPosition);
            // Numbered by the last run's resequencing.
            record->setXProperty(qint64(i + 1), GoogleTasksKeys::kLastLocalTaskSequence);
        }
        store.saveChanges();
        projectID = project->objectID();
        SyncOperationGoogleTasks::registerEngine();
        op = std::dynamic_pointer_cast<SyncOperationGoogleTasks>(SyncOperation::createSyncOperationWithAccount(account, kSyncTypeFullTwoWay, {}));
    }};
    QJsonArray page = tasksPage();
};

TasksFixture& tasksFixture()
{
    static TasksFixture f;
    return f;
}

} // namespace

// Every item's record uid in the plain tables.
static QByteArray plainUid(int i) { return "u" + QByteArray::number(i); }
// Maps a page item to its uid in the plain tables. Updates use the seeded names, so item 2 becomes
// u32; new items keep their page id, such as ev10600 or t10600, which cannot match a seeded name
// and so takes the insert path.
static QByteArray plainUidOfPageItem(int i, const QJsonObject& item)
{
    return i < kUpdates ? plainUid(i * 16) : item.value(QStringLiteral("id")).toString().toUtf8();
}

// The events page applied on `store` and saved; *applied gets the events it made or changed.
// `rows`: the page's rows as the engine writes them (else every change through the objects).
static std::function<void()> prepareEventsApply(KRCalCalendarStore& store, int* applied, bool rows)
{
    // Does the set-up at once and returns the work to be run. The returned function keeps
    // references to the store and the fixture and writes through `applied`, so the store and that
    // counter must outlive it; the fixture is static.
    auto& f = calendarFixture();
    f.op->initializeStoreForSync(&store);
    // Set on each preparation, in both directions, because the operation is shared by the
    // benchmarks: otherwise the objects-only run would leave its mode behind for the next one.
    f.op->eventPageRows().setEnabled(rows);
    auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(store.objectWithID(f.calendarID));
    return [&store, &f, applied, calendar, entry = calendarEntry()] {
        *applied = f.op->applyEventsPage(f.page, entry, calendar, &store);
        f.op->saveEventsPage(&store, false);
    };
}

// Common body of the three benchmarks that use the engine. `run` decides whether the page is
// applied to fresh copies or its resulting rows are replayed, and `rows` how the engine writes. It
// is an overload of the function that builds the page, told apart by its arguments.
static void eventsPage(benchmark::State& state, kr::bench::PageRun run, const QString& copyName, bool rows = true)
{
    // Checked before `run`, since the preparation dereferences op without a test.
    if (!calendarFixture().op) {
        state.SkipWithError("no engine");
        return;
    }
    int applied = 0;
    run(state, calendarFixture().master, copyName, [&](KRCalCalendarStore& store) { return prepareEventsApply(store, &applied, rows); });
    // The returned function assigns the count rather than adding to it, so this is the count of
    // the last apply, not a sum over the iterations.
    state.counters["applied"] = applied;
}

static void BM_GCalApplyPage1000(benchmark::State& state)
{
    eventsPage(state, kr::bench::runOnFreshCopies, QStringLiteral("gcal.corvanedata"));
}
// The iteration count is fixed instead of being chosen by the library. The CPU time is that of the
// whole process, so work on other threads is counted too.
BENCHMARK(BM_GCalApplyPage1000)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The same page with every change through the objects, as before the page wrote rows.
static void BM_GCalApplyPage1000_ObjectsOnly(benchmark::State& state)
{
    eventsPage(state, kr::bench::runOnFreshCopies, QStringLiteral("gcal-objects.corvanedata"), false);
}
BENCHMARK(BM_GCalApplyPage1000_ObjectsOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The rows the events page's apply leaves, replayed with prepared statements (every table, column
// and index of the store's file).
static void BM_GCalApplyPage1000_ReplayedRows(benchmark::State& state)
{
    eventsPage(state, kr::bench::replayAppliedRows, QStringLiteral("gcal-replay.corvanedata"));
}
BENCHMARK(BM_GCalApplyPage1000_ReplayedRows)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The former baseline, a floor rather than the same rows: 600 event and record updates, 400 event
// and record inserts, one alarm each, into bare tables of a few columns.
static void BM_GCalApplyPage1000_PlainNarrow(benchmark::State& state)
{
    // Needs only the fixture's master store and page, not the engine, so there is no test of op
    // here.
    auto& f = calendarFixture();
    kr::bench::runOnFreshDatabases(
        state, f.master, QStringLiteral("gcal-plain.corvanedata"),
        "CREATE TABLE bench_event (pk INTEGER PRIMARY KEY, title TEXT, notes TEXT, location TEXT, start REAL, end REAL, zone TEXT);"
        "CREATE TABLE bench_alarm (pk INTEGER PRIMARY KEY, event INTEGER, relative INTEGER);",
        [](kr::bench::PlainDB& plain) { plain.seed("bench_event", kItems, plainUid); },
        [&](kr::bench::PlainDB& plain) {
            // The update and the insert list their six columns in the same order, so the binds
            // below serve both; the update's key is a seventh parameter. Keep the two lists in
            // step.
            sqlite3_stmt* update = plain.prepare("UPDATE bench_event SET title = ?, notes = ?, location = ?, start = ?, end = ?, zone = ? WHERE pk = ?");
            sqlite3_stmt* insert = plain.prepare("INSERT INTO bench_event (title, notes, location, start, end, zone) VALUES (?, ?, ?, ?, ?, ?)");
            sqlite3_stmt* record = plain.prepare("INSERT INTO bench_sync_info (etag, last_modified, uid, source) VALUES (?, ?, ?, ?)");
            sqlite3_stmt* stamp = plain.prepare("UPDATE bench_sync_info SET etag = ?, last_modified = ? WHERE uid = ?");
            sqlite3_stmt* clearAlarms = plain.prepare("DELETE FROM bench_alarm WHERE event = ?");
            // 900 seconds before the start, the same 15 minutes as the reminder in the page.
            sqlite3_stmt* alarm = plain.prepare("INSERT INTO bench_alarm (event, relative) VALUES (?, -900)");
            for (int i = 0; i < f.page.size(); ++i) {
                const QJsonObject e = f.page[i].toObject();
                const QByteArray uid = plainUidOfPageItem(i, e);
                sqlite3_int64 pk = plain.findSource(uid);
                // findSource gives 0 for a uid with no record, and that alone decides between
                // insert and update.
                const bool isNew = pk == 0;
                sqlite3_stmt* row = isNew ? insert : update;
                const QByteArray title = e.value(QStringLiteral("summary")).toString().toUtf8();
                const QByteArray location = e.value(QStringLiteral("location")).toString().toUtf8();
                sqlite3_bind_text(row, 1, title.constData(), int(title.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(row, 2, "line one\nline two", -1, SQLITE_STATIC);
                sqlite3_bind_text(row, 3, location.constData(), int(location.size()), SQLITE_TRANSIENT);
                // The times are computed from i instead of parsed from the page, so this floor
                // includes no date parsing. The length of 3600 seconds matches the page's one-hour
                // events.
                sqlite3_bind_double(row, 4, kBase + i * 60.0);
                sqlite3_bind_double(row, 5, kBase + i * 60.0 + 3600);
                sqlite3_bind_text(row, 6, "Europe/Berlin", -1, SQLITE_STATIC);
                if (!isNew)
                    sqlite3_bind_int64(row, 7, pk);
                sqlite3_step(row);
                sqlite3_reset(row);
                // Has to be read before writeRecord, whose own insert for a new item would replace
                // the last rowid with that of the record.
                if (isNew)
                    pk = sqlite3_last_insert_rowid(plain.db());
                writeRecord(record, stamp, pk, isNew, uid);
                // Deleting before inserting leaves an updated event with exactly one alarm,
                // however many it had.
                sqlite3_bind_int64(clearAlarms, 1, pk);
                sqlite3_step(clearAlarms);
                sqlite3_reset(clearAlarms);
                sqlite3_bind_int64(alarm, 1, pk);
                sqlite3_step(alarm);
                sqlite3_reset(alarm);
            }
        });
    state.counters["applied"] = kUpdates + kNew;
}
BENCHMARK(BM_GCalApplyPage1000_PlainNarrow)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The tasks page's apply, set up on `store` and returned to run.
static std::function<void()> prepareTasksApply(KRCalCalendarStore& store, int* applied)
{
    // Like prepareEventsApply, sets up at once and returns the work, which refers to the store and
    // to `applied` and must not outlive them.
    auto& f = tasksFixture();
    f.op->initializeStoreForSync(&store);
    auto project = std::dynamic_pointer_cast<KRProject>(store.objectWithID(f.projectID));
    return [&f, &store, project, applied] {
        *applied = 0;
        // The whole page is handed over before any item is transformed, and endTaskPage closes it
        // before the renumbering starts. The transforms belong between these two calls.
        f.op->beginTaskPage(&store, f.page);
        // Each item whose transform returns a task adds one to the count; a null result adds
        // nothing. The count restarts at 0 on each run.
        for (const QJsonValue& v : f.page)
            *applied += f.op->transformer().transformIncomingTask(v.toObject(), project, &store) != nullptr;
        f.op->endTaskPage();
        // Saves the page with the list's renumbering, as the list's last page does.
        while (!f.op->resequenceMarkedProjects(&store)) {
        }
        store.saveChanges();
    };
}

static void tasksPage(benchmark::State& state, kr::bench::PageRun run, const QString& copyName)
{
    auto& f = tasksFixture();
    // The preparation uses op without a test, so a missing engine has to end the benchmark here.
    if (!f.op) {
        state.SkipWithError("no engine");
        return;
    }
    int applied = 0;
    run(state, f.master, copyName, [&](KRCalCalendarStore& store) { return prepareTasksApply(store, &applied); });
    state.counters["applied"] = applied;
}

static void BM_GTasksApplyPage1000(benchmark::State& state)
{
    tasksPage(state, kr::bench::runOnFreshCopies, QStringLiteral("gtasks.corvanedata"));
}
BENCHMARK(BM_GTasksApplyPage1000)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The same resulting rows: every row the apply leaves in the store's own tables, every column, their
// indexes kept, from prepared statements in one transaction (see support/ResultRows.h; the rows per
// table go to stderr).
static void BM_GTasksApplyPage1000_PlainInsert(benchmark::State& state)
{
    tasksPage(state, kr::bench::replayAppliedRows, QStringLiteral("gtasks-plain.corvanedata"));
}
BENCHMARK(BM_GTasksApplyPage1000_PlainInsert)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The former baseline, not the same rows: 600 task and record updates, 400 task and record
// inserts, the parents of a third of them, then every task of the list numbered again in position
// order (all 10,000 rewritten, where the apply changes 1,506); 7 of the task table's 68 columns
// and 4 of the record's 16 into bare tables without indexes, and no notes rows.
static void BM_GTasksApplyPage1000_PlainNarrow(benchmark::State& state)
{
    auto& f = tasksFixture();
    kr::bench::runOnFreshDatabases(
        state, f.master, QStringLiteral("gtasks-narrow.corvanedata"),
        "CREATE TABLE bench_task (pk INTEGER PRIMARY KEY, title TEXT, notes TEXT, due REAL, parent INTEGER, position TEXT, sequence INTEGER);",
        [](kr::bench::PlainDB& plain) {
            plain.seed("bench_task", kItems, plainUid);
            // Gives the seeded rows the positions the fixture's tasks have: key 17 is task 16 and
            // gets the 20 digits ending in 00016. The final renumbering compares these as text
            // with the page's positions.
            plain.exec("UPDATE bench_task SET position = printf('%020d', pk - 1);");
        },
        [&](kr::bench::PlainDB& plain) {
            // The first five parameters are the same in both statements; the update's key is the
            // sixth.
            sqlite3_stmt* update = plain.prepare("UPDATE bench_task SET title = ?, notes = ?, due = ?, position = ?, parent = ? WHERE pk = ?");
            sqlite3_stmt* insert = plain.prepare("INSERT INTO bench_task (title, notes, due, position, parent) VALUES (?, ?, ?, ?, ?)");
            sqlite3_stmt* record = plain.prepare("INSERT INTO bench_sync_info (etag, last_modified, uid, source) VALUES (?, ?, ?, ?)");
            sqlite3_stmt* stamp = plain.prepare("UPDATE bench_sync_info SET etag = ?, last_modified = ? WHERE uid = ?");
            for (int i = 0; i < f.page.size(); ++i) {
                const QJsonObject t = f.page[i].toObject();
                const QByteArray uid = plainUidOfPageItem(i, t);
                // A parent is a seeded task the page does not touch, so it can be found whatever
                // the order of the items. Item 3 looks up u49; 0 stands for no parent.
                const sqlite3_int64 parent = i % 3 == 0 ? plain.findSource(plainUid(parentItem(i))) : 0;
                sqlite3_int64 pk = plain.findSource(uid);
                const bool isNew = pk == 0;
                sqlite3_stmt* row = isNew ? insert : update;
                const QByteArray title = t.value(QStringLiteral("title")).toString().toUtf8();
                const QByteArray pos = t.value(QStringLiteral("position")).toString().toUtf8();
                sqlite3_bind_text(row, 1, title.constData(), int(title.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(row, 2, "line one\nline two", -1, SQLITE_STATIC);
                sqlite3_bind_double(row, 3, kBase + i * 86400.0);
                sqlite3_bind_text(row, 4, pos.constData(), int(pos.size()), SQLITE_TRANSIENT);
                // The null must be bound explicitly. A reset keeps earlier bindings, so without it
                // item 1, a top-level task, would take over the parent bound for item 0 on the
                // same statement.
                if (parent)
                    sqlite3_bind_int64(row, 5, parent);
                else
                    sqlite3_bind_null(row, 5);
                if (!isNew)
                    sqlite3_bind_int64(row, 6, pk);
                sqlite3_step(row);
                sqlite3_reset(row);
                // Read before writeRecord, as for events, because the record's insert changes the
                // last rowid.
                if (isNew)
                    pk = sqlite3_last_insert_rowid(plain.db());
                writeRecord(record, stamp, pk, isNew, uid);
            }
            // Resequencing: subtasks sort under their parent's position.
            plain.exec("UPDATE bench_task SET sequence = s.n FROM (SELECT t.pk AS id, ROW_NUMBER() OVER "
                       "(ORDER BY COALESCE(p.position, '') || t.position) AS n FROM bench_task t LEFT JOIN bench_task p ON p.pk = t.parent) AS s "
                       "WHERE s.id = bench_task.pk;");
        });
    // Taken from the constants, 600 + 400, to stand beside the count the engine's benchmarks
    // report; the statements are not counted.
    state.counters["applied"] = kUpdates + kNew;
}
BENCHMARK(BM_GTasksApplyPage1000_PlainNarrow)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The BENCHMARK lines register during static initialisation, so the whole set is in place before
// main starts the run.
int main(int argc, char** argv) { return kr::bench::runBenchmarks(argc, argv); }
