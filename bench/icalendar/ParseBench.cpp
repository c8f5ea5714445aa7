// Reading a calendar of 10,000 events into the object model, beside libical's own parse of the
// same text (the floor the model's reader stands on).
#include "BenchCalendars.h"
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

} // namespace
