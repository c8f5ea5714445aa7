// Object-store speed: a 100k-object save, and a one-week window fetch over 100k rows through the
// layer beside the same query written by hand against SQLite. Both fetches run warm: the hand-written
// side's connection is opened and its statement prepared before the timed loop, and one untimed
// fetch fills its page cache as the shared store's earlier fetches fill the layer's readers'. Each
// side's timed part is a function of its own (support/Timed.h).
#include "objectstore/ObjectStore.h"
#include "support/Timed.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>

using namespace objectstore;

namespace {

constexpr int kRows = 100000;
constexpr double kDay = 86400.0;
constexpr double kYearStart = 800000000.0;
// One week in the middle of the year: about 100k / 52 rows.
constexpr double kWindowStart = kYearStart + 180 * kDay;
constexpr double kWindowEnd = kWindowStart + 7 * kDay;

std::shared_ptr<const ManagedObjectModel> eventModel()
{
    static std::shared_ptr<const ManagedObjectModel> model = [] {
        ModelBuilder b(1);
        b.entity("Event")
            .attribute("title", AttributeType::String)
            .attribute("start", AttributeType::Date, {.indexed = true})
            .attribute("end", AttributeType::Date, {.indexed = true})
            .attribute("allDay", AttributeType::Boolean, {.defaultValue = false})
            .attribute("priority", AttributeType::Integer32, {.defaultValue = 0});
        return b.build();
    }();
    return model;
}

// Spread over a year, one hour each, in a fixed pseudo-random order.
double startOf(int i)
{
    const quint64 x = (static_cast<quint64>(i) * 2654435761u) % kRows;
    return kYearStart + static_cast<double>(x) * (365 * kDay / kRows);
}

void insertEvents(ManagedObjectContext& ctx)
{
    for (int i = 0; i < kRows; ++i) {
        ObjectPtr o = ctx.insertNewObject("Event");
        const double s = startOf(i);
        o->setValue(QStringLiteral("Event %1").arg(i), "title");
        o->setValue(s, "start");
        o->setValue(s + 3600.0, "end");
        o->setValue(i % 5, "priority");
    }
}

std::shared_ptr<PersistentStoreCoordinator> open(const QString& path)
{
    auto psc = PersistentStoreCoordinator::create(eventModel());
    Error e;
    if (!psc->addPersistentStore(path, {}, &e)) {
        std::fprintf(stderr, "cannot open store: %s\n", qPrintable(e.description()));
        return nullptr;
    }
    return psc;
}

void BM_Insert100k(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto psc = open(dir.filePath("insert.sqlite"));
        state.ResumeTiming();
        {
            ManagedObjectContext ctx(psc);
            insertEvents(ctx);
            Error e;
            if (!ctx.save(&e))
                state.SkipWithError(qPrintable(e.description()));
        }
        state.PauseTiming();
        psc.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The populated store shared by the two window fetches.
struct WindowStore {
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<PersistentStoreCoordinator> psc;
    WindowStore()
    {
        path = dir.filePath("window.sqlite");
        psc = open(path);
        ManagedObjectContext ctx(psc);
        insertEvents(ctx);
        ctx.save();
        psc->optimize(true);
        // Closing checkpoints the write-ahead log, so both fetches read the same settled file.
        psc->removePersistentStore();
        psc->addPersistentStore(path);
    }
};

WindowStore& windowStore()
{
    static WindowStore s;
    return s;
}

size_t g_layerRows = 0;
size_t g_rawRows = 0;

[[gnu::noinline]] size_t timedWindowLayer(const std::shared_ptr<PersistentStoreCoordinator>& psc, const FetchRequest& req, Error* e)
{
    ManagedObjectContext ctx(psc); // fresh: every row becomes an object
    ObjectList found = ctx.executeFetchRequest(req, e);
    double sum = 0;
    for (const auto& o : found)
        sum += o->dateForKey("start");
    benchmark::DoNotOptimize(sum);
    return found.size();
}

void BM_WindowFetch_Layer(benchmark::State& state)
{
    auto psc = windowStore().psc;
    FetchRequest req("Event");
    req.setPredicateFormat("(end >= %@ AND start <= %@)", {kWindowStart, kWindowEnd});
    req.setSortDescriptors({{"start"}});
    Error e;
    timedWindowLayer(psc, req, &e); // warm-up
    for (auto _ : state) {
        g_layerRows = kr::bench::timed([&] { return timedWindowLayer(psc, req, &e); });
        if (e.isError())
            state.SkipWithError(qPrintable(e.description()));
    }
    state.counters["rows"] = static_cast<double>(g_layerRows);
}
BENCHMARK(BM_WindowFetch_Layer)->Unit(benchmark::kMillisecond);

struct RawEvent {
    qint64 pk;
    int ent, opt;
    QString title;
    double start, end;
    bool allDay;
    int priority;
};

// Every column the layer reads (its key, entity and version columns too), each row made a value.
[[gnu::noinline]] size_t timedWindowRaw(sqlite3_stmt* st)
{
    std::vector<RawEvent> rows;
    sqlite3_bind_double(st, 1, kWindowStart);
    sqlite3_bind_double(st, 2, kWindowEnd);
    while (sqlite3_step(st) == SQLITE_ROW) {
        RawEvent r;
        r.pk = sqlite3_column_int64(st, 0);
        r.ent = sqlite3_column_int(st, 1);
        r.opt = sqlite3_column_int(st, 2);
        r.title = QString(reinterpret_cast<const QChar*>(sqlite3_column_text16(st, 3)), sqlite3_column_bytes16(st, 3) / 2);
        r.start = sqlite3_column_double(st, 4);
        r.end = sqlite3_column_double(st, 5);
        r.allDay = sqlite3_column_int(st, 6) != 0;
        r.priority = sqlite3_column_int(st, 7);
        rows.push_back(std::move(r));
    }
    sqlite3_reset(st);
    double sum = 0;
    for (const auto& r : rows)
        sum += r.start;
    benchmark::DoNotOptimize(sum);
    return rows.size();
}

void BM_WindowFetch_RawSQL(benchmark::State& state)
{
    const QString path = windowStore().path;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    // The settings of the layer's reader connections (an 8 MB page cache, the file read, not
    // mapped), so that only the layer's own cost differs.
    sqlite3_exec(db, "PRAGMA cache_size=-8192; PRAGMA mmap_size=0;", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    // The layer's query and plan: a search of the start index, which gives the order too.
    const char* sql = "SELECT Z_PK, Z_ENT, Z_OPT, ZTITLE, ZSTART, ZEND, ZALLDAY, ZPRIORITY FROM ZEVENT "
                      "WHERE ZEND >= ?1 AND ZSTART <= ?2 ORDER BY ZSTART";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        state.SkipWithError(sqlite3_errmsg(db));
    else
        timedWindowRaw(st); // warm-up
    for (auto _ : state)
        g_rawRows = kr::bench::timed([&] { return timedWindowRaw(st); });
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.counters["rows"] = static_cast<double>(g_rawRows);
    if (g_layerRows && g_rawRows != g_layerRows)
        state.SkipWithError("the layer and the hand-written query disagree");
}
BENCHMARK(BM_WindowFetch_RawSQL)->Unit(benchmark::kMillisecond);

} // namespace
