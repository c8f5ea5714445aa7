#include "language/NLDays.h"

#include "common/date/DateFunctions.h"

#include <unicode/basictz.h>
#include <unicode/calendar.h>
#include <unicode/tztrans.h>

#include <array>
#include <cmath>
#include <limits>

namespace nldays {

namespace {

constexpr double kSecondsPerDay = 86400.0;
// Wider than any change of a zone's offset (a whole day at most), so that a time this far from
// both ends of a stretch is neither skipped nor repeated.
constexpr double kMargin = 2 * kSecondsPerDay;
// 1582-10-15 in seconds since 1970: before it the calendar counts Julian days.
constexpr double kGregorianStart = -12219292800.0;

// A span of time values (unix seconds) over which the display zone keeps one offset.
struct Stretch {
    const icu::TimeZone* zone = nullptr;
    double from = 0;
    double to = 0;
    double offset = 0; // seconds east of GMT
    bool covers(double unix) const { return unix >= from && unix < to; }
    // Where the fast path may be taken.
    bool holds(double unix) const { return unix >= from + kMargin && unix < to - kMargin; }
};

// Stretches are found by the zone's transitions; a zone without them goes the slow way.
std::optional<Stretch> stretchAround(const icu::TimeZone& zone, double unix)
{
    const auto* rules = dynamic_cast<const icu::BasicTimeZone*>(&zone);
    if (!rules || !std::isfinite(unix))
        return std::nullopt;
    const UDate at = unix * 1000.0;
    UErrorCode ec = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    zone.getOffset(at, false, raw, dst, ec);
    if (U_FAILURE(ec))
        return std::nullopt;
    Stretch s;
    s.zone = &zone;
    s.offset = (raw + dst) / 1000.0;
    s.from = kGregorianStart;
    s.to = std::numeric_limits<double>::infinity();
    icu::TimeZoneTransition change;
    if (rules->getPreviousTransition(at, true, change))
        s.from = std::max(s.from, change.getTime() / 1000.0);
    if (rules->getNextTransition(at, false, change))
        s.to = change.getTime() / 1000.0;
    return s.covers(unix) ? std::optional<Stretch>(s) : std::nullopt;
}

// The stretch of the display zone the time (unix seconds) lies in; null when unknown.
const Stretch* stretchFor(double unix)
{
    struct Kept {
        std::array<Stretch, 4> stretches;
        size_t next = 0; // the slot replaced next
    };
    thread_local Kept kept;
    const icu::TimeZone& zone = defaultTimeZone(); // each published zone lives on: its address is its identity
    for (const Stretch& s : kept.stretches)
        if (s.zone == &zone && s.covers(unix))
            return &s;
    const auto found = stretchAround(zone, unix);
    if (!found)
        return nullptr;
    Stretch& slot = kept.stretches[kept.next];
    kept.next = (kept.next + 1) % kept.stretches.size();
    slot = *found;
    return &slot;
}

icu::Calendar& displayCalendar() { return calendarForTimeZone(defaultTimeZone()); }

} // namespace

long long civilDays(const Day& d)
{
    const int y = d.year - (d.month <= 2 ? 1 : 0);
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = int(y - era * 400);
    const int doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Day dayFromCivilDays(long long z)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = int(z - era * 146097);
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int day = doy - (153 * mp + 2) / 5 + 1;
    const int month = mp < 10 ? mp + 3 : mp - 9;
    return {int(yoe + era * 400) + (month <= 2 ? 1 : 0), month, day};
}

Day plusDays(const Day& d, int days) { return days ? dayFromCivilDays(civilDays(d) + days) : d; }

int weekdayOf(const Day& d)
{
    const long long days = civilDays(d);
    return int(((days + 4) % 7 + 7) % 7) + 1; // 1970-01-01 was a Thursday
}

Day dayOf(platform::TimeValue t, int addDays)
{
    const double unix = platform::toUnixSeconds(t);
    const double moved = unix + addDays * kSecondsPerDay;
    if (const Stretch* s = stretchFor(unix); s && s->holds(moved))
        return dayFromCivilDays((long long)std::floor((moved + s->offset) / kSecondsPerDay));
    icu::Calendar& cal = displayCalendar();
    UErrorCode st = U_ZERO_ERROR;
    cal.setTime(platform::toUDate(t), st);
    if (addDays)
        cal.add(UCAL_DATE, addDays, st);
    return {cal.get(UCAL_YEAR, st), cal.get(UCAL_MONTH, st) + 1, cal.get(UCAL_DATE, st)};
}

platform::TimeValue timeOf(const Day& d, int hour, int minute)
{
    const double wall = double(civilDays(d)) * kSecondsPerDay + hour * 3600.0 + minute * 60.0;
    // The guess takes the offset of the stretch the wall-clock reading falls in, if any: then
    // that instant shows this reading, and no other one can.
    if (const Stretch* s = stretchFor(wall); s && s->holds(wall - s->offset))
        return platform::fromUnixSeconds(wall - s->offset);
    icu::Calendar& cal = displayCalendar();
    UErrorCode st = U_ZERO_ERROR;
    cal.clear();
    cal.set(d.year, d.month - 1, d.day, hour, minute, 0);
    return platform::fromUDate(cal.getTime(st));
}

platform::TimeValue addingDays(platform::TimeValue t, int days)
{
    const double unix = platform::toUnixSeconds(t);
    const double moved = unix + days * kSecondsPerDay;
    if (const Stretch* s = stretchFor(unix); s && s->holds(moved))
        return platform::fromUnixSeconds(moved);
    return timeByAddingDays(t, days);
}

} // namespace nldays
