// Settings reads from many threads at once (the store's in-memory copy), a settings write (the
// locked, merged file replacement) and log throughput (asynchronous lines, synchronous errors).
#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/settings/SettingsSuite.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// One temporary folder, made on the first call, holds both the settings file and the logs. As a
// function-local static it lasts until the process exits normally, and its contents are removed
// with it.
QTemporaryDir& benchDir()
{
    static QTemporaryDir dir;
    return dir;
}

KRSharedUserDefaultsController& benchStore()
{
    // Built once and never deleted. When the threaded benchmarks make the first call together, the
    // static's initialisation lets one thread build the store while the others wait for it.
    static KRSharedUserDefaultsController* store = [] {
        auto suite = std::make_shared<platform::settings::SettingsSuite>(benchDir().filePath(QStringLiteral("bench.plist")));
        auto* s = new KRSharedUserDefaultsController(suite);
        QVariantMap defaults;
        // Registers KRBenchKey0 to KRBenchKey249, each with its own number as the value, so the
        // key read below starts out as 117.
        for (int i = 0; i < 250; ++i)
            defaults.insert(QStringLiteral("KRBenchKey%1").arg(i), i);
        s->registerDefaults(defaults);
        return s;
    }();
    return *store;
}

const QString kKey = QStringLiteral("KRBenchKey117");

void BM_SettingsReadManyThreads(benchmark::State& state)
{
    auto& store = benchStore();
    // The sum is local to the thread, so the threads share nothing but the store. Handing it to
    // DoNotOptimize after the loop keeps the reads from being dropped.
    qint64 sum = 0;
    for (auto _ : state)
        sum += store.integerForKey(kKey);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsReadManyThreads)->ThreadRange(1, 8)->UseRealTime();

void BM_SettingsReadWhileWriting(benchmark::State& state)
{
    auto& store = benchStore();
    qint64 sum = 0;
    int n = 0;
    for (auto _ : state) {
        // Thread 0 alone counts and writes: at its iterations 1000, 2000 and so on it stores that
        // count. In the other threads the first test fails and n stays 0.
        if (state.thread_index() == 0 && (++n % 1000) == 0)
            store.setValueForKey(n, kKey); // copy-only write: the lock the readers meet
        sum += store.integerForKey(kKey);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsReadWhileWriting)->Threads(4)->UseRealTime();

void BM_SettingsWrite(benchmark::State& state)
{
    auto& store = benchStore();
    int n = 0;
    for (auto _ : state)
        store.setInteger(++n, QStringLiteral("KRBenchWritten"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsWrite)->Unit(benchmark::kMicrosecond);

void setUpBenchLogging()
{
    // The static runs the setup once, although several benchmarks and up to four threads at a time
    // come through here.
    static const bool done = [] {
        KRLogging::setUpDefaultLoggers(benchDir().filePath(QStringLiteral("Logs")), false);
        return true;
    }();
    (void)done;
}

void BM_LogInfoLines(benchmark::State& state)
{
    setUpBenchLogging();
    int n = 0;
    for (auto _ : state)
        KR_LOG_INFO(QStringLiteral("synced %1 events for calendar %2").arg(++n).arg(QStringLiteral("Work")));
    KRLogging::flush(); // the lines are only counted once written
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogInfoLines)->ThreadRange(1, 4)->UseRealTime();

void BM_LogErrorLines(benchmark::State& state)
{
    setUpBenchLogging();
    int n = 0;
    for (auto _ : state)
        KR_LOG_ERROR(QStringLiteral("request %1 failed").arg(++n));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogErrorLines)->UseRealTime();

void BM_LogGatedLineOff(benchmark::State& state)
{
    setUpBenchLogging();
    // Clears the area mask before the loop, so the Debug line of the sync area is switched off.
    // Nothing here restores the mask: a benchmark added after this one that needs an area must set
    // it itself.
    KRLogging::setAreas(0);
    for (auto _ : state)
        KR_LOG_AREA(KRLoggingSync, KRLogLevel::Debug, QStringLiteral("detail %1").arg(1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogGatedLineOff);

} // namespace
