/*
 * Keeps one prepared ICU calendar per thread in the process default zone and converts between
 * instants and calendar fields. Field readers take that cached calendar, or the thread's calendar
 * for another zone, and timeFromFields turns fields back into an instant. The cached calendar, the
 * local zone and the week calendars are rebuilt when the default zone's generation number changes,
 * and defaultTimeZone() runs first so that the display zone is in place. These calendars are
 * mutable and shared by all code on a thread, so fields must be copied out before another call
 * sets a new time.
 */
#include "common/date/CalendarCache.h"

#include "common/date/DateFunctions.h"
#include "common/date/DateInternal.h"
#include "platform/icu/IcuSupport.h"

#include <cmath>


namespace icu_support = platform::icu_support;
using platform::TimeValue;

namespace CalendarCache {

CalendarRef::CalendarRef(icu::Calendar& shared) : m_cal(&shared) {}
// m_owned is declared before m_cal, so it is already filled when m_cal takes its pointer; the
// declarations must keep that order.
CalendarRef::CalendarRef(std::unique_ptr<icu::Calendar> owned) : m_owned(std::move(owned)), m_cal(m_owned.get()) {}
// The calendar stays at its heap address, so the pointer is copied as it is. The source keeps the
// pointer without owning it and must not be used afterwards.
CalendarRef::CalendarRef(CalendarRef&& o) noexcept : m_owned(std::move(o.m_owned)), m_cal(o.m_cal) {}
CalendarRef::~CalendarRef() = default;

icu::Calendar& halvard_currentCalendarCache()
{
    // Days are days of the display zone: make sure it is installed before the first copy.
    defaultTimeZone();
    struct Slot {
        std::unique_ptr<icu::Calendar> cal;
        quint64 generation = 0;
        const icu::TimeZone* zone = nullptr;
    };
    thread_local Slot slot;
    // Read before the calendar is built: if the zone changes in between, the slot carries the
    // older number and the next call rebuilds it.
    const quint64 gen = icu_support::defaultTimeZoneGeneration();
    // A caller that swapped the zone of the shared calendar would skew every later reading.
    if (!slot.cal || slot.generation != gen || &slot.cal->getTimeZone() != slot.zone) {
        slot.cal = icu_support::createCalendar();
        date_detail::prepareCalendar(*slot.cal);
        slot.generation = gen;
        slot.zone = &slot.cal->getTimeZone();
    }
    return *slot.cal;
}

CalendarRef halvard_currentCalendarCacheForTimeZone(const icu::TimeZone& zone)
{
    icu::Calendar& cached = halvard_currentCalendarCache();
    if (cached.getTimeZone() == zone)
        return CalendarRef(cached);
    auto copy = icu_support::createCalendar(&zone);
    date_detail::prepareCalendar(*copy);
    return CalendarRef(std::move(copy));
}

} // namespace CalendarCache

namespace date_detail {

void prepareCalendar(icu::Calendar& cal)
{
    // Lenient mode lets a day run past its month: day 32 of January resolves to 1 February, which
    // adding days relies on.
    cal.setLenient(true);
    // An ambiguous wall time (the repeated hour of an autumn change) is its first occurrence; a
    // skipped one moves forward by the gap, as calendar arithmetic does.
    cal.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    cal.setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
}

DayFields fieldsOf(icu::Calendar& cal, TimeValue t)
{
    UErrorCode ec = U_ZERO_ERROR;
    // Rounding down picks the millisecond the instant lies in, also before 1970: -0.5 becomes -1,
    // not 0.
    cal.setTime(std::floor(platform::toUDate(t)), ec);
    DayFields f;
    f.year = cal.get(UCAL_EXTENDED_YEAR, ec);
    f.month = cal.get(UCAL_MONTH, ec) + 1;
    f.day = cal.get(UCAL_DATE, ec);
    f.hour = cal.get(UCAL_HOUR_OF_DAY, ec);
    f.minute = cal.get(UCAL_MINUTE, ec);
    f.second = cal.get(UCAL_SECOND, ec);
    f.weekday = cal.get(UCAL_DAY_OF_WEEK, ec);
    return f;
}

DayFields cachedFields(TimeValue t) { return fieldsOf(CalendarCache::halvard_currentCalendarCache(), t); }

DayFields fieldsInZone(const icu::TimeZone& zone, TimeValue t)
{
    icu::Calendar& cached = CalendarCache::halvard_currentCalendarCache();
    if (&zone == &defaultTimeZone() || cached.getTimeZone() == zone)
        return fieldsOf(cached, t);
    return fieldsOf(calendarForTimeZone(zone), t);
}

TimeValue timeFromFields(icu::Calendar& cal, int year, int month, int day, int hour, int minute, int second,
                         RepeatedTime repeated)
{
    UErrorCode ec = U_ZERO_ERROR;
    if (repeated == RepeatedTime::later)
        cal.setRepeatedWallTimeOption(UCAL_WALLTIME_LAST);
    // Drops the fields left by the previous user of the calendar, milliseconds included, so the
    // result is a whole second.
    cal.clear();
    cal.set(UCAL_EXTENDED_YEAR, year);
    cal.set(UCAL_MONTH, month - 1);
    cal.set(UCAL_DATE, day);
    cal.set(UCAL_HOUR_OF_DAY, hour);
    cal.set(UCAL_MINUTE, minute);
    cal.set(UCAL_SECOND, second);
    const UDate u = cal.getTime(ec);
    // Restored only after getTime has resolved the fields, because the calendar is reused and
    // other callers expect the first pass.
    cal.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    return platform::fromUDate(u);
}

TimeValue timeFromFieldsInZone(const icu::TimeZone& zone, int year, int month, int day, int hour, int minute,
                               int second, RepeatedTime repeated)
{
    return timeFromFields(calendarForTimeZone(zone), year, month, day, hour, minute, second, repeated);
}

bool inSecondPassOfRepeatedTime(const icu::TimeZone& zone, TimeValue t)
{
    // Clocks set back by d: the instant d earlier shows the same reading, at the offset before the
    // change. Offsets alone answer it (a zone's transition queries copy its rules).
    constexpr double kLongestRepeat = 86400.0;
    // Berlin in autumn, second 02:30: now is 3600, before is 7200, d is 3600, and one hour earlier
    // the offset was still 7200, so true. At 03:30 one hour earlier is already at 3600, so false.
    const double now = timeZoneOffsetAt(zone, t);
    const double before = timeZoneOffsetAt(zone, t - kLongestRepeat);
    const double d = before - now;
    return d > 0 && timeZoneOffsetAt(zone, t - d) == before;
}

// A separate copy for each thread. Its address differs from defaultTimeZone(), so code that
// recognises the display zone by address does not recognise this one.
const icu::TimeZone& localZone()
{
    defaultTimeZone();
    struct Slot {
        std::unique_ptr<icu::TimeZone> zone;
        quint64 generation = 0;
    };
    thread_local Slot slot;
    const quint64 gen = icu_support::defaultTimeZoneGeneration();
    if (!slot.zone || slot.generation != gen) {
        slot.zone = icu_support::createDefaultTimeZone();
        slot.generation = gen;
    }
    return *slot.zone;
}

icu::Calendar& threadLocaleCalendar(bool iso)
{
    defaultTimeZone();
    struct Slot {
        std::unique_ptr<icu::Calendar> cal;
        quint64 generation = 0;
    };
    thread_local Slot perKind[2];
    // Two slots keep the ISO week rules (Monday first, at least four days in week 1) apart from
    // the locale's own.
    Slot& slot = perKind[iso ? 1 : 0];
    const quint64 gen = icu_support::defaultTimeZoneGeneration();
    if (!slot.cal || slot.generation != gen) {
        slot.cal = icu_support::createCalendar();
        slot.generation = gen;
        if (iso) {
            slot.cal->setFirstDayOfWeek(UCAL_MONDAY);
            slot.cal->setMinimalDaysInFirstWeek(4);
        }
    }
    return *slot.cal;
}

bool inDaylightTime(const icu::TimeZone& zone, TimeValue t) { return daylightOffsetAt(zone, t) != 0.0; }

double daylightOffsetAt(const icu::TimeZone& zone, TimeValue t)
{
    int32_t raw = 0, dst = 0;
    UErrorCode ec = U_ZERO_ERROR;
    // The false argument says the time is UTC, not a local reading. A failed lookup counts as no
    // daylight time.
    zone.getOffset(platform::toUDate(t), false, raw, dst, ec);
    return U_FAILURE(ec) ? 0.0 : dst / 1000.0;
}

} // namespace date_detail
