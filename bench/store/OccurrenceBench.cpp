// One month of a store with 1,000 repeating series and 20,000 single events: answered from the
// occurrence cache (warm), the same rows by hand-written indexed SQL, and with empty caches
// (expansion and the wrap-up's save included).
#include "ReadRows.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRModel.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "support/BenchMain.h"
#include "support/Timed.h"

#include "common/date/DateFunctions.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace objectstore;

namespace {
constexpr int kSeries = 1000;
constexpr int kSingles = 20000;
constexpr double kDay = 86400.0;
constexpr double kBase = 757382400.0; // 2025-01-01
const double kMonthStart = kBase + 181 * kDay; // 2025-07-01
const double kMonthEnd = kMonthStart + 31 * kDay - 1;

struct SeriesFixture {
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<PersistentStoreCoordinator> psc;
    std::unique_ptr<KRCalCalendarStore> store;

    SeriesFixture()
    {
        path = QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata"));
        psc = PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, path);
        store = std::make_unique<KRCalCalendarStore>(std::make_shared<ManagedObjectContext>(psc));
        auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Bench"));
        for (int i = 0; i < kSingles; ++i) {
            auto ev = store->insertNewObjectOfType<KRCalEvent>();
            ev->setTitle(QStringLiteral("Event %1").arg(i));
            const double start = kBase + (i % 365) * kDay + (i % 12 + 8) * 3600.0;
            ev->setStartTime(start);
            ev->setEndTime(start + 3600.0);
            ev->setCalendar(calendar);
        }
        // Mostly weekly series, one in ten daily, started over the first half year.
        for (int i = 0; i < kSeries; ++i) {
            auto ev = store->insertNewObjectOfType<KRCalEvent>();
            ev->setTitle(QStringLiteral("Series %1").arg(i));
            const double start = kBase + (i % 180) * kDay + (i % 10 + 8) * 3600.0;
            ev->setStartTime(start);
            ev->setEndTime(start + 1800.0);
            ev->setCalendar(calendar);
            auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
            rule->setRecurrenceType(i % 10 == 0 ? 0 : 1);
            rule->setInterval(1);
            ev->setRecurrenceRule(rule, true);
        }
        store->saveChanges();
        store->managedObjectContext()->reset();
    }

    objectstore::ObjectList month() const
    {
        return store->eventsAndOccurrencesForFetchRequest(store->eventFetchRequestWithStartDate(kMonthStart, kMonthEnd));
    }

    void emptyCaches()
    {
        store->resetOccurrenceCache();
        store->managedObjectContext()->reset();
    }
};

SeriesFixture& seriesFixture()
{
    static SeriesFixture* f = [] {
        auto* made = new SeriesFixture();
        kr::bench::removeFolderAtExit(made->dir.path());
        return made;
    }();
    return *f;
}

// Column of an attribute in the single table of the event entities.
QString column(sqlite3* db, const QString& table, const QString& name)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, QStringLiteral("PRAGMA table_info(%1)").arg(table).toUtf8().constData(), -1, &st, nullptr);
    QString found;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const QString c = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        if (c.compare(QLatin1Char('Z') + name, Qt::CaseInsensitive) == 0 || c.compare(name, Qt::CaseInsensitive) == 0)
            found = c;
    }
    sqlite3_finalize(st);
    return found;
}

// The timed call of the month benchmarks, a function of its own so that a profiler can collect
// it alone (callgrind --toggle-collect='*timedMonth*'), without the fixture and the cache fill.
[[gnu::noinline]] size_t timedMonth(const SeriesFixture& f)
{
    return f.month().size();
}

// The hand-written side's timed call.
[[gnu::noinline]] size_t timedMonthRaw(sqlite3_stmt* st, int eventEnt, int rowEnt)
{
    sqlite3_reset(st);
    sqlite3_bind_double(st, 1, kMonthStart);
    sqlite3_bind_double(st, 2, kMonthEnd);
    sqlite3_bind_int(st, 3, eventEnt);
    sqlite3_bind_int(st, 4, rowEnt);
    return readAllRows(st);
}

} // namespace

static void BM_MonthWithSeries_Warm(benchmark::State& state)
{
    auto& f = seriesFixture();
    f.month(); // fills the caches
    size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.store->managedObjectContext()->reset();
        state.ResumeTiming();
        rows = kr::bench::timed([&] { return timedMonth(f); });
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_MonthWithSeries_Warm)->Unit(benchmark::kMillisecond);

// The same singles, roots and rows: the event window through the start index (bounded by the
// longest single span), the rows of the month through the occurrence index. Warm like the cached
// side: the connection is opened with the store's reader settings and the statement prepared
// before the timed loop, and one untimed run fills its page cache.
static void BM_MonthWithSeries_RawSQL(benchmark::State& state)
{
    auto& f = seriesFixture();
    f.month();
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "PRAGMA cache_size=-8192; PRAGMA mmap_size=0;", nullptr, nullptr, nullptr);
    QString table;
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const QString t = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            if (!column(db, t, QStringLiteral("occurrenceDateInternal")).isEmpty() && !column(db, t, QStringLiteral("isAllDay")).isEmpty())
                table = t;
        }
        sqlite3_finalize(st);
    }
    const QString start = column(db, table, QStringLiteral("startDateInternal"));
    const QString end = column(db, table, QStringLiteral("endDateInternal"));
    const QString occurrence = column(db, table, QStringLiteral("occurrenceDateInternal"));
    auto entityOf = [&](const char* name) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME = ?", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
        int ent = 0;
        if (sqlite3_step(st) == SQLITE_ROW)
            ent = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return ent;
    };
    const int eventEnt = entityOf("KRCalEvent"), rowEnt = entityOf("KRCalEventOccurrence");
    const QString sql = QStringLiteral(
        "SELECT * FROM %1 WHERE +Z_ENT = ?3 AND %2 >= ?1 AND %3 <= ?2 AND %3 >= ?1 - 3600 "
        "UNION ALL SELECT * FROM %1 WHERE +Z_ENT = ?4 AND %4 <= ?2 AND %4 >= ?1 - 3600 AND %2 >= ?1")
                            .arg(table, end, start, occurrence);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        state.SkipWithError(sqlite3_errmsg(db));
    else
        timedMonthRaw(st, eventEnt, rowEnt); // warm-up
    size_t rows = 0;
    for (auto _ : state)
        rows = kr::bench::timed([&] { return timedMonthRaw(st, eventEnt, rowEnt); });
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_MonthWithSeries_RawSQL)->Unit(benchmark::kMillisecond);

static void BM_MonthWithSeries_Cold(benchmark::State& state)
{
    auto& f = seriesFixture();
    size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.emptyCaches();
        state.ResumeTiming();
        rows = timedMonth(f);
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_MonthWithSeries_Cold)->Unit(benchmark::kMillisecond)->Iterations(5);
