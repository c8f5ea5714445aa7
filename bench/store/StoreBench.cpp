// The catalogue's event date window over 100k events, against the same question as hand-written
// indexed SQL on the same file; merging a background save of 1,000 changed events; opening.
#include "ReadRows.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRModel.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "support/BenchMain.h"

#include "common/date/DateFunctions.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

using namespace objectstore;

namespace {
// Times a large event store from two sides: through its own fetch, open and save calls, and
// through SQLite directly. The window and open benchmarks share one fixture, built on first use,
// whose constructor fills a store file and then reads back the table, column names and entity
// number that the SQL form needs. Both window benchmarks report a row count, so their answers can
// be compared. The merge benchmark uses the default store instead, which is why main names that
// store's file before it runs anything.
constexpr int kEvents = 100000;
constexpr double kDay = 86400.0;
constexpr double kBase = 757382400.0; // 2025-01-01

struct Fixture {
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<PersistentStoreCoordinator> psc;
    std::unique_ptr<KRCalCalendarStore> store;
    QString table, startColumn, endColumn, allDayColumn;
    int eventEnt = 0;

    Fixture()
    {
        path = QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata"));
        psc = PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, path);
        store = std::make_unique<KRCalCalendarStore>(std::make_shared<ManagedObjectContext>(psc));
        auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Bench"));
        std::shared_ptr<KRCalEvent> last;
        for (int i = 0; i < kEvents; ++i) {
            auto ev = store->insertNewObjectOfType<KRCalEvent>();
            const bool allDay = i % 10 == 0;
            ev->setIsAllDay(allDay);
            ev->setTitle(QStringLiteral("Event %1").arg(i));
            // Starts cycle through 730 days and 24 hours, so event 731 falls on day 1 at hour 11.
            // With 100,000 events, days 0 to 719 get 137 each and the last ten get 136.
            const double start = kBase + (i % 730) * kDay + (i % 24) * 3600.0;
            ev->setStartTime(start);
            ev->setEndTime(start + 3600.0);
            ev->setCalendar(calendar);
            last = ev;
            // Saving and resetting after each 5,000 events, first at i = 4999, keeps the context
            // from holding the whole data set at once.
            if (i % 5000 == 4999) {
                store->saveChanges();
                store->managedObjectContext()->reset();
                // The calendar held from before the reset no longer belongs to the emptied
                // context, so it is looked up again by its ID before the next batch of events
                // points to it.
                calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->objectWithID(calendar->objectID()));
            }
        }
        // With 100,000 events the loop's last pass has already saved. This call matters once
        // kEvents is not a multiple of 5,000, when a partial batch is left over.
        store->saveChanges();
        // Must come after the save: findSchema opens the file on a connection of its own and looks
        // for this event's row there.
        findSchema(last ? last->objectID().primaryKey() : 1);
        store->managedObjectContext()->reset();
    }

    // The event rows' table and columns, read from the file itself.
    void findSchema(qint64 anEventKey)
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &st, nullptr);
        QStringList tables;
        while (sqlite3_step(st) == SQLITE_ROW)
            tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        for (const QString& t : tables) {
            QStringList cols;
            sqlite3_prepare_v2(db, QStringLiteral("PRAGMA table_info(%1)").arg(t).toUtf8().constData(), -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW)
                cols << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
            sqlite3_finalize(st);
            // Accepts a column with or without a leading Z and in any letter case, and gives an
            // empty string when the table has no such column.
            auto find = [&](const QString& name) {
                for (const QString& c : cols)
                    if (c.compare(QLatin1Char('Z') + name, Qt::CaseInsensitive) == 0 || c.compare(name, Qt::CaseInsensitive) == 0)
                        return c;
                return QString();
            };
            // The first table with all three columns is taken as the one holding the events. Other
            // entities may share it, so the entity number read below is needed as well.
            if (!find(QStringLiteral("startDateInternal")).isEmpty() && !find(QStringLiteral("isAllDay")).isEmpty()
                && !find(QStringLiteral("endDateInternal")).isEmpty()) {
                table = t;
                startColumn = find(QStringLiteral("startDateInternal"));
                endColumn = find(QStringLiteral("endDateInternal"));
                allDayColumn = find(QStringLiteral("isAllDay"));
                break;
            }
        }
        // Identifiers cannot be bound as parameters, so the table name is put into the text and
        // only the key is bound. The entity number stored in a known event's row then serves to
        // filter the window queries.
        sqlite3_prepare_v2(db, QStringLiteral("SELECT Z_ENT FROM %1 WHERE Z_PK = ?").arg(table).toUtf8().constData(), -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, anEventKey);
        if (sqlite3_step(st) == SQLITE_ROW)
            eventEnt = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
};

// The first caller pays for filling the store, before its timed loop starts. The object is never
// deleted, so its QTemporaryDir destructor never runs and the folder is registered for removal at
// exit instead.
Fixture& fixture()
{
    static Fixture* f = [] {
        auto* made = new Fixture();
        kr::bench::removeFolderAtExit(made->dir.path());
        return made;
    }();
    return *f;
}

// A seven-day window starting at day 200, well inside the 730 filled days. At 137 starts a day it
// selects roughly 960 events.
const double kWindowStart = kBase + 200 * kDay;
const double kWindowEnd = kWindowStart + 7 * kDay;

// Runs a window statement (?1..?4 the window timed and floating, ?5 the entity), reading every column.
size_t runWindow(sqlite3_stmt* st, int eventEnt)
{
    // A statement that has been stepped must be reset before SQLite accepts new bindings. The
    // reset keeps the old values, so a parameter bound once by the caller, such as ?6, stays in
    // force.
    sqlite3_reset(st);
    sqlite3_bind_double(st, 1, kWindowStart);
    sqlite3_bind_double(st, 2, kWindowEnd);
    sqlite3_bind_double(st, 3, floatingTimeFromTime(kWindowStart));
    sqlite3_bind_double(st, 4, floatingTimeFromTime(kWindowEnd));
    sqlite3_bind_int(st, 5, eventEnt);
    return readAllRows(st);
}
} // namespace

static void BM_EventWindow_Catalogue(benchmark::State& state)
{
    auto& f = fixture();
    size_t rows = 0;
    for (auto _ : state) {
        // The request is built inside the loop, so its construction counts towards the time along
        // with the fetch.
        auto r = f.store->eventFetchRequestWithStartDate(kWindowStart, kWindowEnd);
        rows = f.store->objectsForFetchRequest(r).size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_EventWindow_Catalogue)->Unit(benchmark::kMillisecond);

// The best hand-written form: both ends bounded through the start index, the start's lower bound
// widened by the longest stored span (looked up once, outside the timing), the entity column kept
// off its index.
static void BM_EventWindow_BoundedSQL(benchmark::State& state)
{
    auto& f = fixture();
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    double longest = 0;
    // MAX yields a row even when nothing matches; its NULL then reads as 0.
    sqlite3_prepare_v2(db, QStringLiteral("SELECT MAX(%1 - %2) FROM %3 WHERE Z_ENT = ?").arg(f.endColumn, f.startColumn, f.table).toUtf8().constData(),
                       -1, &st, nullptr);
    sqlite3_bind_int(st, 1, f.eventEnt);
    if (sqlite3_step(st) == SQLITE_ROW)
        longest = sqlite3_column_double(st, 0);
    sqlite3_finalize(st);
    // An event ending at or after ?1 cannot start before ?1 minus the longest span, so the extra
    // lower bound drops no matching row. With a span of 3600 seconds, the scan begins one hour
    // before the window. Timed and all-day events take separate branches because all-day ones are
    // compared with the floating window. The unary plus stops SQLite from using an index on Z_ENT.
    const QString sql = QStringLiteral("SELECT * FROM %1 WHERE +Z_ENT = ?5 AND ((%2 >= ?1 AND %3 <= ?2 AND %3 >= ?1 - ?6 AND %4 = 0) OR "
                                       "(%2 >= ?3 AND %3 <= ?4 AND %3 >= ?3 - ?6 AND %4 = 1))")
                            .arg(f.table, f.endColumn, f.startColumn, f.allDayColumn);
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    sqlite3_bind_double(st, 6, longest); // kept across the resets
    size_t rows = 0;
    for (auto _ : state)
        rows = runWindow(st, f.eventEnt);
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_EventWindow_BoundedSQL)->Unit(benchmark::kMillisecond);

static void BM_OpenStore100k(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        // Each pass attaches the fixture's file to a new coordinator while the fixture keeps its
        // own attached. Removing the store is inside the loop too, so the figure covers opening
        // and closing.
        auto psc = PersistentStoreCoordinator::create(KRModel::model());
        auto outcome = calstore::attachStoreFile(psc, f.path);
        benchmark::DoNotOptimize(outcome.opened);
        psc->removePersistentStore();
    }
}
BENCHMARK(BM_OpenStore100k)->Unit(benchmark::kMillisecond);

// A background block changes 1,000 events and saves; the time covers its save and the merge
// into the default store's context on the main thread (with the change notification).
static void BM_MergeBackgroundSave1000(benchmark::State& state)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    // The library may call this function several times while it settles on an iteration count.
    // Being static, the list lets later calls reuse the events instead of inserting another
    // thousand.
    static QList<ObjectID> ids;
    if (ids.isEmpty()) {
        auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
        for (int i = 0; i < 1000; ++i) {
            auto ev = store->insertNewObjectOfType<KRCalEvent>();
            ev->setTitle(QStringLiteral("Merge %1").arg(i));
            ev->setStartTime(kBase + i * 3600.0);
            ev->setEndTime(kBase + i * 3600.0 + 1800.0);
            ev->setCalendar(calendar);
        }
        store->saveChanges();
        // Fetches every event in the default store, not just those inserted above, so the count
        // stays at 1,000 only while nothing else in this program adds events there.
        for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent"))))
            ids << o->objectID();
        // Loaded in the main context, as a view would have them.
        store->objectsWithIDs(ids);
    }
    int round = 0;
    for (auto _ : state) {
        // Numbering the titles gives each pass a value different from the one before, so the save
        // has real changes to write.
        ++round;
        double seconds = 0;
        // The call waits for the block, so the captured seconds value is set before it is
        // reported. Loading and editing the events happen before the clock starts and are left
        // out.
        store->performBlockAndWait([&](KRCalCalendarStore* bg) {
            for (const auto& o : bg->objectsWithIDs(ids))
                o->setValue(QStringLiteral("Round %1").arg(round), QStringLiteral("title"));
            const auto began = std::chrono::steady_clock::now();
            bg->saveChanges();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        });
        state.SetIterationTime(seconds);
    }
}
// Manual time makes the library use the value given to SetIterationTime instead of timing the
// whole loop body.
BENCHMARK(BM_MergeBackgroundSave1000)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir storeDir;
    // The default store opens on the path in force at its first use, so the override has to be set
    // before the benchmarks run. That extra step is why runBenchmarks is not used here.
    calstore::TEST_setStorePathOverride(QDir(storeDir.path()).filePath(QStringLiteral("pim.corvanedata")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
