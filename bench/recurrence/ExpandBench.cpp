// Expanding 1,000 mixed series (every frequency with weekdays, days of the month and ordinal
// weekdays; count ends, end dates and none; timed in three zones and all-day) over one year:
// this system's stepping against libical's iterator on the same RRULE text and starts. Both
// must give the same dates, checked once before timing.
//
// The baseline is what a careful user of libical writes for a window: the iterator jumps near the
// window's start (`icalrecur_iterator_set_start`) instead of walking each series from its first
// occurrence, years before. The jump goes to the start of the series' last period before the
// window, a whole number of intervals after the first occurrence with its day and time: the jump
// takes the start as the series' new first occurrence, so another day would move the days the
// rule implies (a monthly rule's day of the month) and another period its INTERVAL's phase. A
// rule with a COUNT can't jump (the count runs from the first occurrence), so those series walk;
// so would anyone's.
#include "../../tests/recurrence/oracle/SeriesGenerator.h"

#include "recurrence/KRRecurringEventExpander.h"
#include "recurrence/RecurrenceConversions.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"

#include <benchmark/benchmark.h>

#include <libical/ical.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <optional>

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
    icaltimetype windowStartLocal; // the window's start in the series' own zone, for the jump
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
            const time_t windowUnix = time_t(platform::toUnixSeconds(windowStart));
            b.windowStartLocal = icaltime_from_timet_with_zone(windowUnix, s.allDay ? 1 : 0, s.allDay ? nullptr : b.icalZone);
            series.push_back(b);
        }
    }

    std::vector<TimeValue> ours(const BenchSeries& b) const
    {
        return KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(*b.series.rule, b.start, 0, b.series.allDay, windowStart, windowEnd, 100000);
    }

    // Where the iterator may jump: the first occurrence moved on by whole periods of the rule's
    // interval to the last such start a period before the window's (a period's occurrences may
    // come before its first day's); none for a COUNT, a window before the series or a frequency
    // below a day.
    std::optional<icaltimetype> jumpTarget(const BenchSeries& b) const
    {
        const icalrecurrencetype& r = b.recur;
        if (r.count != 0 || windowStart <= b.start)
            return std::nullopt;
        const icaltimetype& from = b.dtstart;
        const icaltimetype& to = b.windowStartLocal;
        const int interval = std::max<int>(1, r.interval);
        auto daysBetween = [](const icaltimetype& a, const icaltimetype& z) {
            return int(daysFromCivil(z.year, z.month, z.day) - daysFromCivil(a.year, a.month, a.day));
        };
        icaltimetype jump = from;
        switch (r.freq) {
        case ICAL_DAILY_RECURRENCE:
        case ICAL_WEEKLY_RECURRENCE: {
            const int period = interval * (r.freq == ICAL_WEEKLY_RECURRENCE ? 7 : 1);
            icaltime_adjust(&jump, std::max(0, daysBetween(from, to) / period - 1) * period, 0, 0, 0);
            break;
        }
        case ICAL_MONTHLY_RECURRENCE:
        case ICAL_YEARLY_RECURRENCE: {
            const int perYear = r.freq == ICAL_MONTHLY_RECURRENCE ? 12 : 1;
            const int months = r.freq == ICAL_MONTHLY_RECURRENCE ? (to.year - from.year) * 12 + (to.month - from.month) : (to.year - from.year) * 12;
            // Back a period while the first occurrence's day does not exist in the period's month.
            for (int n = months / (interval * (12 / perYear)) - 1; n > 0; --n) {
                const int index = from.month - 1 + n * interval * (12 / perYear);
                jump.year = from.year + index / 12;
                jump.month = index % 12 + 1;
                if (from.day <= icaltime_days_in_month(jump.month, jump.year))
                    return jump;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
        }
        return jump;
    }

    std::vector<TimeValue> libical(const BenchSeries& b) const
    {
        std::vector<TimeValue> out;
        icalrecur_iterator* it = icalrecur_iterator_new(b.recur, b.dtstart);
        if (!it)
            return out;
        if (const std::optional<icaltimetype> jump = jumpTarget(b))
            icalrecur_iterator_set_start(it, *jump);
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
BENCHMARK(BM_Expand1000Series)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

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
BENCHMARK(BM_Expand1000Series_libical)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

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
