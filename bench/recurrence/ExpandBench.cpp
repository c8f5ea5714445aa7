// Expanding 1,000 mixed series (every frequency with weekdays, days of the month and ordinal
// weekdays; count ends, end dates and none; timed in three zones and all-day) over one year:
// this system's stepping against libical's iterator on the same RRULE text and starts. Both
// must give the same dates, checked once before timing.
#include "../../tests/recurrence/oracle/SeriesGenerator.h"

#include "recurrence/KRRecurringEventExpander.h"
#include "recurrence/RecurrenceConversions.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"

#include <benchmark/benchmark.h>

#include <libical/ical.h>

#include <QCoreApplication>

#include <cstdio>

using platform::TimeValue;
using namespace krrecurrence;

namespace {

struct BenchSeries {
    seriesgen::Series series;
    QString zone; // empty: all-day, in the display zone
    TimeValue start = 0;
    icalrecurrencetype recur;
    icaltimetype dtstart;
    icaltimezone* icalZone = nullptr;
    QString rrule;
};

constexpr int kSeries = 1000;
const char* const kZones[] = {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe"};

struct Fixture {
    std::vector<BenchSeries> series;
    TimeValue windowStart = 0;
    TimeValue windowEnd = 0;

    Fixture()
    {
        std::mt19937 g(1000);
        const ZoneClock& display = ZoneClock::forZoneId(QString());
        windowStart = display.fromLocal(daysFromCivil(2025, 1, 1), 0);
        windowEnd = display.fromLocal(daysFromCivil(2026, 1, 1), 0);
        for (int i = 0; i < kSeries; ++i) {
            BenchSeries b;
            b.series = seriesgen::randomSeries(g);
            auto& s = b.series;
            b.zone = s.allDay ? QString() : QString::fromLatin1(kZones[i % 3]);
            s.rule->setCreationTimeZone(b.zone);
            const ZoneClock& clock = ZoneClock::forZoneId(b.zone);
            b.start = clock.fromLocal(daysFromCivil(s.year, s.month, s.day), s.allDay ? 0 : s.hour * 3600 + s.minute * 60);
            const QString text = iCalFormatWithStartDate(*s.rule, b.start, s.allDay).remove(QStringLiteral("\r\n ")).trimmed();
            b.rrule = text;
            b.recur = icalrecurrencetype_from_string(text.mid(6).toUtf8().constData());
            b.icalZone = s.allDay ? icaltimezone_get_utc_timezone() : icaltimezone_get_builtin_timezone(kZones[i % 3]);
            b.dtstart = icaltime_null_time();
            b.dtstart.year = s.year;
            b.dtstart.month = s.month;
            b.dtstart.day = s.day;
            if (s.allDay) {
                b.dtstart.is_date = 1;
            } else {
                b.dtstart.hour = s.hour;
                b.dtstart.minute = s.minute;
                b.dtstart.zone = b.icalZone;
            }
            series.push_back(b);
        }
    }

    std::vector<TimeValue> ours(const BenchSeries& b) const
    {
        return KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(*b.series.rule, b.start, 0, b.series.allDay, windowStart, windowEnd, 100000);
    }

    std::vector<TimeValue> libical(const BenchSeries& b) const
    {
        std::vector<TimeValue> out;
        icalrecur_iterator* it = icalrecur_iterator_new(b.recur, b.dtstart);
        if (!it)
            return out;
        for (;;) {
            const icaltimetype t = icalrecur_iterator_next(it);
            if (icaltime_is_null_time(t))
                break;
            const TimeValue v = platform::fromUnixSeconds(double(icaltime_as_timet_with_zone(t, b.series.allDay ? nullptr : b.icalZone)));
            if (v > windowEnd)
                break;
            if (v >= windowStart)
                out.push_back(v);
        }
        icalrecur_iterator_free(it);
        return out;
    }
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

bool sameDates(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (const auto& b : f.series)
        if (f.ours(b) != f.libical(b)) {
            std::fprintf(stderr, "%s from %f in %s (all-day %d): %zu vs %zu dates\n", qPrintable(b.rrule), b.start, qPrintable(b.zone), int(b.series.allDay),
                         f.ours(b).size(), f.libical(b).size());
            state.SkipWithError("the two expansions differ");
            return false;
        }
    return true;
}

void BM_Expand1000Series(benchmark::State& state)
{
    const Fixture& f = fixture();
    if (!sameDates(state))
        return;
    size_t dates = 0;
    for (auto _ : state)
        for (const auto& b : f.series)
            dates += f.ours(b).size();
    state.counters["dates/iter"] = double(dates) / double(state.iterations());
}
BENCHMARK(BM_Expand1000Series)->Unit(benchmark::kMillisecond);

void BM_Expand1000Series_libical(benchmark::State& state)
{
    const Fixture& f = fixture();
    if (!sameDates(state))
        return;
    size_t dates = 0;
    for (auto _ : state)
        for (const auto& b : f.series)
            dates += f.libical(b).size();
    state.counters["dates/iter"] = double(dates) / double(state.iterations());
}
BENCHMARK(BM_Expand1000Series_libical)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // All-day series step in the display zone; UTC keeps libical's date values in the same zone.
    KRDefaultKeys::sharedGroupDefaults().setValueForKey(QStringLiteral("UTC"), QStringLiteral("KRTimeZoneSupport"));
    resetDefaultTimeZone();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
