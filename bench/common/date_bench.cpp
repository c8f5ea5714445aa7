// Day numbers, day addition and formatting per call, each beside the raw ICU work it wraps.
#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "platform/icu/IcuSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace {

const QString kZone = QStringLiteral("America/New_York");

// The display zone for the run, registered in memory only (the settings file is not touched).
void useBenchZone()
{
    static const bool done = [] {
        KRDefaultKeys::sharedGroupDefaults().registerDefaults({{QStringLiteral("KRTimeZoneSupport"), kZone}});
        resetDefaultTimeZone();
        return true;
    }();
    (void)done;
}

// Times spread over two years, so that both sides of each change are met.
const std::vector<platform::TimeValue>& times()
{
    static const std::vector<platform::TimeValue> t = [] {
        std::vector<platform::TimeValue> v;
        for (int i = 0; i < 4096; ++i)
            v.push_back(725846400.0 + i * 15413.7); // from 2024-01-01
        return v;
    }();
    return t;
}

// Calls fn once per iteration with the next of the times.
template <typename Fn>
void overTimes(benchmark::State& state, Fn fn)
{
    const auto& t = times();
    size_t i = 0;
    for (auto _ : state)
        fn(t[i++ & 4095]);
    state.SetItemsProcessed(state.iterations());
}

void BM_DayNumber(benchmark::State& state)
{
    useBenchZone();
    const icu::TimeZone& zone = defaultTimeZone();
    overTimes(state, [&](platform::TimeValue v) {
        benchmark::DoNotOptimize(dayNumberForTime(zone, v));
    });
}
BENCHMARK(BM_DayNumber);

void BM_DayNumber_ICU(benchmark::State& state)
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(platform::icu_support::toUnicode(kZone)));
    overTimes(state, [&](platform::TimeValue v) {
        int32_t raw = 0, dst = 0;
        UErrorCode ec = U_ZERO_ERROR;
        zone->getOffset(platform::toUDate(v), false, raw, dst, ec);
        benchmark::DoNotOptimize(static_cast<int64_t>(std::floor((v + (raw + dst) / 1000.0) / 86400.0)));
    });
}
BENCHMARK(BM_DayNumber_ICU);

void BM_AddDays(benchmark::State& state)
{
    useBenchZone();
    overTimes(state, [&](platform::TimeValue v) {
        benchmark::DoNotOptimize(timeByAddingDays(v, 1));
    });
}
BENCHMARK(BM_AddDays);

// A day added by ICU's calendar in the named zone.
void addDaysWithICU(benchmark::State& state, const QString& zoneName)
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(platform::icu_support::toUnicode(zoneName)));
    UErrorCode ec = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(zone->clone(), icu::Locale("en_US"), ec));
    overTimes(state, [&](platform::TimeValue v) {
        cal->setTime(platform::toUDate(v), ec);
        cal->add(UCAL_DATE, 1, ec);
        benchmark::DoNotOptimize(platform::fromUDate(cal->getTime(ec)));
    });
}

void BM_AddDays_ICU(benchmark::State& state) { addDaysWithICU(state, kZone); }
BENCHMARK(BM_AddDays_ICU);

// Adding days in a zone other than the display zone (an event's own zone): the zone is a clone
// of the kind callers hold, found by its name, not the display zone's object.
const QString kOtherZone = QStringLiteral("Europe/Berlin");

void BM_AddDays_OtherZone(benchmark::State& state)
{
    useBenchZone();
    const std::unique_ptr<icu::TimeZone> zone = platform::icu_support::createTimeZone(kOtherZone);
    overTimes(state, [&](platform::TimeValue v) {
        benchmark::DoNotOptimize(timeByAddingDaysInTimeZone(v, 1, *zone));
    });
}
BENCHMARK(BM_AddDays_OtherZone);

// ICU's calendar in that zone: what anyone without a table of the zone's changes would call.
void BM_AddDays_OtherZone_ICU(benchmark::State& state) { addDaysWithICU(state, kOtherZone); }
BENCHMARK(BM_AddDays_OtherZone_ICU);

void BM_AddMonths(benchmark::State& state)
{
    useBenchZone();
    overTimes(state, [&](platform::TimeValue v) {
        benchmark::DoNotOptimize(timeByAddingMonths(v, 1));
    });
}
BENCHMARK(BM_AddMonths);

void BM_AddMonths_ICU(benchmark::State& state)
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(platform::icu_support::toUnicode(kZone)));
    UErrorCode ec = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(zone->clone(), icu::Locale("en_US"), ec));
    overTimes(state, [&](platform::TimeValue v) {
        cal->setTime(platform::toUDate(v), ec);
        cal->add(UCAL_MONTH, 1, ec);
        benchmark::DoNotOptimize(platform::fromUDate(cal->getTime(ec)));
    });
}
BENCHMARK(BM_AddMonths_ICU);

void BM_StartOfDay(benchmark::State& state)
{
    useBenchZone();
    const icu::TimeZone& zone = defaultTimeZone();
    overTimes(state, [&](platform::TimeValue v) {
        benchmark::DoNotOptimize(startOfDayForTime(zone, v));
    });
}
BENCHMARK(BM_StartOfDay);

void BM_StartOfDay_ICU(benchmark::State& state)
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(platform::icu_support::toUnicode(kZone)));
    UErrorCode ec = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(zone->clone(), icu::Locale("en_US"), ec));
    overTimes(state, [&](platform::TimeValue v) {
        cal->setTime(platform::toUDate(v), ec);
        cal->set(UCAL_HOUR_OF_DAY, 0);
        cal->set(UCAL_MINUTE, 0);
        cal->set(UCAL_SECOND, 0);
        cal->set(UCAL_MILLISECOND, 0);
        benchmark::DoNotOptimize(platform::fromUDate(cal->getTime(ec)));
    });
}
BENCHMARK(BM_StartOfDay_ICU);

void BM_FormatDate(benchmark::State& state)
{
    useBenchZone();
    auto& cache = KRDateFormatterCacheController::sharedController();
    overTimes(state, [&](platform::TimeValue v) {
        // The per-call path: look the thread's formatter up, then format.
        benchmark::DoNotOptimize(cache.formatterForType(5)->stringFromTime(v));
    });
}
BENCHMARK(BM_FormatDate);

void BM_FormatDate_ICU(benchmark::State& state)
{
    useBenchZone();
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    overTimes(state, [&](platform::TimeValue v) {
        icu::UnicodeString out;
        format->format(platform::toUDate(v), out);
        benchmark::DoNotOptimize(platform::icu_support::fromUnicode(out));
    });
}
BENCHMARK(BM_FormatDate_ICU);

} // namespace
