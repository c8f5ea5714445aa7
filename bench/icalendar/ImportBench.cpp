// Importing the 10,000-event calendar into an empty store (the picker answered, nothing saved:
// the caller saves), beside the parse benchmarks of the same text; and the same shape at each
// scaling size, with the memory the import adds at its peak beside the parse's.
#include "BenchCalendars.h"
#include "PeakMemory.h"
#include "icalendar/ICalendar.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "support/Timed.h"

#include "icalitems/ICSImportError.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString g_dir;
QString g_filePath;
QString g_farFuturePath;

// The calendar of `events` events of the bench shape as a file, written once.
QString scaledCalendarFile(int events)
{
    const QString path = QDir(g_dir).filePath(QStringLiteral("bench%1.ics").arg(events));
    if (!QFile::exists(path)) {
        const QByteArray text = benchCalendar(events);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return {};
    }
    return path;
}

// A new calendar of the default store, saved, that imports go into.
std::shared_ptr<KRCalCalendar> importCalendar(benchmark::State& state)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Imported"));
    if (store->saveChanges().isError())
        state.SkipWithError("store not saved");
    return calendar;
}

// Imports the file at `path` into `calendar`; an error or another count of items skips the
// benchmark.
void importInto(benchmark::State& state, const QString& path, size_t expected, const std::shared_ptr<KRCalCalendar>& calendar)
{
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
}

void rollBack() { KRCalCalendarStore::defaultCalendarStore()->managedObjectContext()->rollback(); }

// Imports the file at `warmUp` once untimed, then the file at `path` into `calendar` once per
// iteration, each rolled back.
void importRepeatedly(benchmark::State& state, const std::shared_ptr<KRCalCalendar>& calendar, const QString& path, size_t expected,
                      const QString& warmUp, size_t warmUpExpected)
{
    auto import = [&] { importInto(state, path, expected, calendar); };
    importInto(state, warmUp, warmUpExpected, calendar);
    rollBack();
    for (auto _ : state) {
        kr::bench::timed(import);
        state.PauseTiming();
        rollBack();
        state.ResumeTiming();
    }
}

// The same with a new calendar, the warm-up the timed file itself.
void importRepeatedly(benchmark::State& state, const QString& path, size_t expected)
{
    importRepeatedly(state, importCalendar(state), path, expected, path, expected);
}

void BM_ImportCalendar10k(benchmark::State& state) { importRepeatedly(state, g_filePath, 10000); }
BENCHMARK(BM_ImportCalendar10k)->Apply(measuredAlike);

// Twenty series in the year 3000 in the file's own zone (a subscription feed's shape).
void BM_ImportFarFutureZoneFeed20(benchmark::State& state) { importRepeatedly(state, g_farFuturePath, 20); }
BENCHMARK(BM_ImportFarFutureZoneFeed20)->Apply(measuredAlike);

// The bench shape at each scaling size. "peak_kb_per_event" is the memory the import adds at its
// peak, "over_parse_kb_per_event" what it adds beyond a parse of the same text alone (which the
// import runs too): the file's bytes, the store objects and the import's own tables. Both come
// from one untimed run each after the timed ones, which start from freed memory handed back
// (the timed runs reuse what the allocator kept, as the parse benchmarks do).
void BM_ImportScale(benchmark::State& state)
{
    const int events = int(state.range(0));
    const QString path = scaledCalendarFile(events);
    const QString warmUp = scaledCalendarFile(1000);
    if (path.isEmpty() || warmUp.isEmpty())
        return state.SkipWithError("calendar file not written");
    const auto calendar = importCalendar(state);
    importRepeatedly(state, calendar, path, size_t(events), warmUp, 1000);

    kr::bench::PeakMemory peak;
    peak.start();
    importInto(state, path, size_t(events), calendar);
    const double imported = peak.added();
    rollBack();
    QFile f(path);
    const QByteArray text = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    peak.start();
    if (!ICCalendar::calendarWithUTF8(text))
        return state.SkipWithError("calendar not read");
    const double parsed = peak.added();
    state.counters["peak_kb_per_event"] = imported / 1024 / events;
    state.counters["over_parse_kb_per_event"] = (imported - parsed) / 1024 / events;
}
BENCHMARK(BM_ImportScale)->Apply(scaledSizes)->Apply(scaledRuns);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = dir.path();
    calstore::TEST_setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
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
