// Importing the 10,000-event calendar into an empty store (the picker answered, nothing saved:
// the caller saves), beside the parse benchmarks of the same text.
#include "BenchCalendars.h"
#include "support/Timed.h"

#include "icalitems/ICSImportError.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "store/KRCalCalendarStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString g_filePath;
QString g_farFuturePath;

// Imports the file at `path` into a new calendar `iterations` times, rolled back after each.
void importRepeatedly(benchmark::State& state, const QString& path, size_t expected)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Imported"));
    if (store->saveChanges().isError())
        state.SkipWithError("store not saved");
    auto import = [&] {
        size_t count = 0;
        bool failed = false;
        KRCalCalendarItemCommonMethods::calendarItemsFromICSFile(
            path,
            [&](const objectstore::ObjectList& items, const std::optional<ICSImportError>& error) {
                count = items.size();
                failed = bool(error);
            },
            [&] { return calendar; });
        if (failed || count != expected)
            state.SkipWithError("calendar not imported");
    };
    import(); // warm-up
    store->managedObjectContext()->rollback();
    for (auto _ : state) {
        kr::bench::timed(import);
        state.PauseTiming();
        store->managedObjectContext()->rollback();
        state.ResumeTiming();
    }
}

void BM_ImportCalendar10k(benchmark::State& state) { importRepeatedly(state, g_filePath, 10000); }
BENCHMARK(BM_ImportCalendar10k)->Apply(measuredAlike);

// Twenty series in the year 3000 in the file's own zone (a subscription feed's shape).
void BM_ImportFarFutureZoneFeed20(benchmark::State& state) { importRepeatedly(state, g_farFuturePath, 20); }
BENCHMARK(BM_ImportFarFutureZoneFeed20)->Apply(measuredAlike);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    g_filePath = QDir(dir.path()).filePath(QStringLiteral("bench10k.ics"));
    QFile f(g_filePath);
    if (!f.open(QIODevice::WriteOnly) || f.write(calendar10k()) != calendar10k().size())
        return 1;
    f.close();
    g_farFuturePath = QDir(dir.path()).filePath(QStringLiteral("far-future.ics"));
    QFile far(g_farFuturePath);
    if (!far.open(QIODevice::WriteOnly) || far.write(farFutureZoneFeed()) != farFutureZoneFeed().size())
        return 1;
    far.close();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
