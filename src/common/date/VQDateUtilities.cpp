/*
 * Rounds instants, finds day and week boundaries in the display zone and walks the days of a span.
 * The day walks share one path: daySpan checks the input and fixes both ends at noon, dayAt turns
 * a position into a date, and startOfDayForTime makes the value the handler receives. The week
 * functions start from startOfWeekForTime and add days, and the theme overloads just unpack the
 * theme. No result is kept between calls.
 */
#include "common/date/VQDateUtilities.h"

#include "common/date/DateFunctions.h"
#include "common/date/DateInternal.h"
#include "common/date/NSDateExtensions.h"
#include "common/date/VQCalendarWeekTheme.h"
#include "platform/icu/IcuSupport.h"

#include <cmath>

namespace icu_support = platform::icu_support;

namespace VQDateUtilities {

namespace {

// The calendar comes by reference and may still hold an earlier caller's time, so setTime has to
// run before get.
int fieldInFreshCalendar(TimeValue t, UCalendarDateFields field)
{
    icu::Calendar& cal = date_detail::threadLocaleCalendar(false);
    UErrorCode ec = U_ZERO_ERROR;
    // Floor rather than truncation, so an instant before 1970 also moves to the earlier
    // millisecond: -0.5 becomes -1.
    cal.setTime(std::floor(platform::toUDate(t)), ec);
    return cal.get(field, ec);
}

struct DaySpan {
    TimeValue first; // noon of the first day
    TimeValue last;  // noon of the last day
    int64_t count;   // days after the first
};

std::optional<DaySpan> daySpan(std::optional<TimeValue> from, std::optional<TimeValue> to, bool hasHandler)
{
    // The instants themselves are compared, not their days: 15:00 to 09:00 on one day yields
    // nothing, while 09:00 to 15:00 yields that day. The handler is checked because calling an
    // empty std::function throws.
    if (!from || !to || !hasHandler || *to < *from)
        return std::nullopt;
    const icu::TimeZone& zone = defaultTimeZone();
    DaySpan s;
    s.first = middayForTime(zone, *from);
    s.last = middayForTime(zone, *to);
    // Later day first, as in dayAt, so the count is not negative. 3 March to 7 March gives 4, and
    // the walks visit positions 0 to 4.
    s.count = daysBetweenTimes(zone, s.last, s.first);
    return s;
}

// Day i, always counted from the first day so that no error adds up. A day the zone skipped
// (Pacific/Apia had no 2011-12-30) lands on the following day; it is left out rather than
// reported twice.
bool dayAt(const DaySpan& s, int64_t i, TimeValue* day)
{
    *day = timeByAddingDays(s.first, static_cast<int>(i));
    // The date is stored even when the answer is false: the forward and reverse walks test it
    // against the span's end before they look at the answer.
    return daysBetweenTimes(defaultTimeZone(), *day, s.first) == i;
}

} // namespace

TimeValue vq_dateRoundedToNearestSeconds(TimeValue self, double seconds)
{
    // Written as a negation so that NaN is turned away along with zero and negative steps. With a
    // step of 60, 100 becomes 120 and 80 becomes 60.
    if (!(seconds > 0.0))
        return self;
    return std::round(self / seconds) * seconds;
}

int vq_weekOfYear(TimeValue self) { return fieldInFreshCalendar(self, UCAL_WEEK_OF_YEAR); }
int vq_minuteOfHour(TimeValue self) { return fieldInFreshCalendar(self, UCAL_MINUTE); }

TimeValue vq_dateForStartOfDay(TimeValue self) { return startOfDayForTime(defaultTimeZone(), self); }
TimeValue vq_dateForEndOfDay(TimeValue self) { return endOfDayForTime(defaultTimeZone(), self); }

TimeValue vq_dateForStartOfTheWeekWithFirstDayOfWeek(TimeValue self, int firstDayOfWeek)
{
    return startOfWeekForTime(firstDayOfWeek, self);
}

TimeValue vq_dateForStartOfTheWeekWithTheme(TimeValue self, const VQCalendarWeekTheme& theme)
{
    return vq_dateForStartOfTheWeekWithFirstDayOfWeek(self, theme.firstDayOfWeek());
}

TimeValue vq_dateForEndOfTheWeekWithFirstDayOfWeek(TimeValue self, int firstDayOfWeek, unsigned numDaysInWeek)
{
    const TimeValue start = startOfWeekForTime(firstDayOfWeek, self);
    // A count of 0 is read as one day; plain subtraction would put the end on the day before the
    // start. Seven days add 6.
    const int extra = numDaysInWeek > 0 ? static_cast<int>(numDaysInWeek) - 1 : 0;
    return endOfDayForTime(defaultTimeZone(), timeByAddingDays(start, extra));
}

TimeValue vq_dateForEndOfTheWeekWithTheme(TimeValue self, const VQCalendarWeekTheme& theme)
{
    return vq_dateForEndOfTheWeekWithFirstDayOfWeek(self, theme.firstDayOfWeek(), theme.numberOfDaysInWeek());
}

VQCalendarDateRange vq_dateRangeForWeekAtOffset(TimeValue self, int offset, int firstDayOfWeek, unsigned numDaysInWeek)
{
    const icu::TimeZone& zone = defaultTimeZone();
    const int n = numDaysInWeek > 0 ? static_cast<int>(numDaysInWeek) : 1;
    TimeValue week = startOfWeekForTime(firstDayOfWeek, middayForTime(zone, self));
    // The step is the page length, not a calendar week. With five days shown from Monday, offset 1
    // begins on Saturday and offset -1 five days before the Monday.
    addDaysToTime(&week, offset * n);
    const TimeValue start = startOfDayForTime(zone, week);
    const TimeValue end = endOfDayForTime(zone, timeByAddingDays(start, n - 1));
    return VQCalendarDateRange::calendarDateRangeFromAbsoluteTime(start, end);
}

VQCalendarDateRange vq_dateRangeForWeekAtOffset(TimeValue self, int offset, const VQCalendarWeekTheme& theme)
{
    return vq_dateRangeForWeekAtOffset(self, offset, theme.firstDayOfWeek(), theme.numberOfDaysInWeek());
}

TimeValue vq_dateByAddingDays(TimeValue self, int days)
{
    addDaysToTime(&self, days);
    return self;
}

bool vq_isToday(TimeValue self) { return isSameDayInDefaultTimeZone(self, platform::currentTime()); }
bool vq_isSameDayAsDate(TimeValue self, TimeValue other) { return isSameDayInDefaultTimeZone(self, other); }
bool vq_isWeekend(TimeValue self) { return isWeekendTime(self); }
bool vq_systemUses24HourTime() { return in24Mode(); }

void vq_enumerateDaysFromDate(std::optional<TimeValue> from, std::optional<TimeValue> to, const DayHandler& handler)
{
    const auto s = daySpan(from, to, bool(handler));
    if (!s)
        return;
    const icu::TimeZone& zone = defaultTimeZone();
    for (int64_t i = 0;; ++i) {
        TimeValue day = 0;
        const bool exists = dayAt(*s, i, &day);
        // The date ends the walk, not the count: for 3 to 5 March, position 3 lands on 6 March and
        // stops it. A skipped day uses up its index, so the handler may see a gap in the numbers.
        if (day > s->last)
            break;
        if (exists)
            handler(i, startOfDayForTime(zone, day));
    }
}

void vq_reverseEnumerateDaysFromDate(std::optional<TimeValue> from, std::optional<TimeValue> to,
                                     const DayHandler& handler)
{
    const auto s = daySpan(from, to, bool(handler));
    if (!s)
        return;
    const icu::TimeZone& zone = defaultTimeZone();
    for (int64_t i = s->count; i >= 0; --i) {
        TimeValue day = 0;
        const bool exists = dayAt(*s, i, &day);
        if (day < s->first)
            break;
        if (exists)
            handler(i, startOfDayForTime(zone, day));
    }
}

void vq_enumerateAlternatingDaysFromDate(std::optional<TimeValue> from, std::optional<TimeValue> to,
                                         const DayHandler& handler)
{
    const auto s = daySpan(from, to, bool(handler));
    if (!s)
        return;
    const icu::TimeZone& zone = defaultTimeZone();
    int64_t low = 0, high = s->count;
    // One turn for each position: even turns take from the low end, odd ones from the high end,
    // until they meet. A count of 4 gives 0, 4, 1, 3, 2. A skipped day still uses its turn.
    for (int64_t call = 0; call <= s->count; ++call) {
        const int64_t i = (call % 2 == 0) ? low++ : high--;
        TimeValue day = 0;
        if (dayAt(*s, i, &day))
            handler(i, startOfDayForTime(zone, day));
    }
}

void enumerateDateRangesFromDate(std::optional<TimeValue> from, std::optional<TimeValue> to, int chunkDays,
                                 const RangeHandler& handler)
{
    const auto s = daySpan(from, to, bool(handler));
    if (!s)
        return;
    // A chunk of no days would never move forward.
    const int c = chunkDays > 0 ? chunkDays : 1;
    for (int64_t k = 0;; ++k) {
        const TimeValue first = NSDateExtensions::dateByAddingDays(s->first, static_cast<int>(k * c));
        TimeValue last = NSDateExtensions::dateByAddingDays(first, c - 1);
        // Noon plus days may land an hour off noon across a daylight-saving change: compare days.
        const bool final = NSDateExtensions::daysSinceDate(last, s->last) >= 0;
        // Ten days from 1 March in chunks of 4 give 1-4, 5-8 and 9-12, the last cut to 10. A chunk
        // that ends exactly on the last day is final too, so no empty chunk follows.
        if (final)
            last = s->last;
        handler(k, VQCalendarDateRange::calendarDateRangeFromAbsoluteTime(first, last));
        if (final)
            break;
    }
}

} // namespace VQDateUtilities
