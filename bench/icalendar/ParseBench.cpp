// Reading a calendar of 10,000 events into the object model, beside libical's own parse of the
// same text (the floor the model's reader stands on).
#include "BenchCalendars.h"
#include "PeakMemory.h"
#include "icalendar/ICalendar.h"
#include "support/Timed.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ParseCalendar10k(benchmark::State& state)
{
    const QByteArray& text = calendar10k();
    auto read = [&] {
        auto cal = ICCalendar::calendarWithUTF8(text);
        if (!cal || cal->events.size() != 10000)
            state.SkipWithError("calendar not read");
        benchmark::DoNotOptimize(cal);
    };
    read(); // warm-up
    for (auto _ : state)
        kr::bench::timed(read);
}
BENCHMARK(BM_ParseCalendar10k)->Apply(measuredAlike);

void BM_ParseCalendar10k_libical(benchmark::State& state)
{
    const QByteArray& text = calendar10k();
    auto parse = [&] {
        ical::ComponentPtr root(icalparser_parse_string(text.constData()));
        if (!root)
            state.SkipWithError("calendar not parsed");
        benchmark::DoNotOptimize(root.get());
    };
    parse(); // warm-up
    for (auto _ : state)
        kr::bench::timed(parse);
}
BENCHMARK(BM_ParseCalendar10k_libical)->Apply(measuredAlike);

// The same shape at each scaling size, with the memory the read adds at its peak per event
// ("peak_kb_per_event": the parsed calendar and the reader's work, the text not counted).
void BM_ParseScale(benchmark::State& state)
{
    const int events = int(state.range(0));
    const QByteArray text = benchCalendar(events);
    kr::bench::PeakMemory peak;
    double most = 0;
    auto read = [&] {
        auto cal = ICCalendar::calendarWithUTF8(text);
        if (!cal || cal->events.size() != size_t(events))
            state.SkipWithError("calendar not read");
        most = std::max(most, peak.added());
    };
    (void)ICCalendar::calendarWithUTF8(benchCalendar(1000)); // warm-up
    for (auto _ : state) {
        state.PauseTiming();
        peak.start();
        state.ResumeTiming();
        kr::bench::timed(read);
    }
    state.counters["peak_kb_per_event"] = most / 1024 / events;
}
BENCHMARK(BM_ParseScale)->Apply(scaledSizes)->Apply(scaledRuns);

} // namespace
