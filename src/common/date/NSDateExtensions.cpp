/*
 * Answers day, month and week questions about time values and moves them by calendar steps. Most
 * functions split a time into fields with a calendar, change some fields and build a new time from
 * them. Day comparisons instead reduce both times to the whole day number from dayInterval and
 * compare integers, so clock time drops out. Most work uses the cached calendar or the local zone,
 * while dateUsingHour and dateUsingYear take their calendar from defaultTimeZone.
 */
#include "common/date/NSDateExtensions.h"

#include "common/date/CalendarCache.h"
#include "common/date/DateFunctions.h"
#include "common/date/DateInternal.h"
#include "platform/icu/IcuSupport.h"

#include <climits>
#include <cmath>

namespace icu_support = platform::icu_support;
using namespace date_detail;
using platform::TimeValue;

namespace {
constexpr double kSecondsPerDay = 86400.0;

icu::Calendar& cached() { return CalendarCache::halvard_currentCalendarCache(); }

TimeValue startOfDayIn(icu::Calendar& cal, TimeValue t)
{
    const DayFields f = fieldsOf(cal, t);
    return timeFromFields(cal, f.year, f.month, f.day, 0, 0, 0);
}
} // namespace

namespace NSDateExtensions {

TimeValue firstOfMonth(TimeValue self)
{
    icu::Calendar& cal = cached();
    const DayFields f = fieldsOf(cal, self);
    return timeFromFields(cal, f.year, f.month, 1, 0, 0, 0);
}

TimeValue beginningOfMonth(TimeValue self) { return firstOfMonth(self); }

TimeValue firstOfNextMonth(TimeValue self)
{
    // Going to the 1st first keeps the month step away from days the next month lacks, such as 31
    // January.
    return timeByAddingMonths(firstOfMonth(self), 1);
}

TimeValue beginningOfDay(TimeValue self) { return startOfDayIn(cached(), self); }

TimeValue endOfDay(TimeValue self)
{
    // One second before the next day's start: 23:59:59 also on 23- and 25-hour days.
    icu::Calendar& cal = cached();
    const DayFields f = fieldsOf(cal, self);
    // The day may run past the month's end: for 31 January this asks for 32 January, which the
    // calendar rolls over to 1 February.
    return timeFromFields(cal, f.year, f.month, f.day + 1, 0, 0, 0) - 1.0;
}

// beginningOfDay drops the clock time, so only the day reached by dateByAddingDays matters here,
// not the hour.
TimeValue tomorrow(TimeValue self) { return beginningOfDay(dateByAddingDays(self, 1)); }
TimeValue yesterday(TimeValue self) { return beginningOfDay(dateByAddingDays(self, -1)); }

int64_t dayInterval(TimeValue self) { return dayNumberForTime(localZone(), self); }

TimeValue dateFromDayInterval(int64_t n)
{
    // The local midnight of that date. Subtracting the offset found at n x 86400 GMT would miss by
    // the change on days whose offset changes between that instant and local midnight.
    if (n < INT32_MIN / 2 || n > INT32_MAX / 2)
        return static_cast<double>(n) * kSecondsPerDay;
    // Day 0 is 1 January 2001 and the calendar carries the excess days: n = 31 asks for 32
    // January, which is 1 February.
    return timeFromFieldsInZone(localZone(), 2001, 1, 1 + static_cast<int>(n), 0, 0, 0);
}

// Counts midnights crossed, not elapsed time: 00:01 is one day after 23:59 of the evening before.
// Negative when self is the earlier day.
int64_t daysSinceDate(TimeValue self, TimeValue other) { return dayInterval(self) - dayInterval(other); }

int compareDay(TimeValue self, std::optional<TimeValue> other)
{
    if (!other)
        return -1;
    const int64_t a = dayInterval(self);
    const int64_t b = dayInterval(*other);
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool isSameDayAs(TimeValue self, std::optional<TimeValue> other) { return other && compareDay(self, other) == 0; }

bool isToday(TimeValue self) { return isSameDayAs(self, platform::currentTime()); }

bool isSameMonthAs(TimeValue self, std::optional<TimeValue> other)
{
    if (!other)
        return false;
    // Month numbers repeat each year, so the year has to match too.
    const DayFields a = cachedFields(self);
    const DayFields b = cachedFields(*other);
    return a.year == b.year && a.month == b.month;
}

bool isEffectivelyEqualToDate(TimeValue self, TimeValue other) { return timesAreEqual(self, other); }

int month(TimeValue self) { return cachedFields(self).month; }
int dayOfMonth(TimeValue self) { return cachedFields(self).day; }
int dayOfWeek(TimeValue self) { return cachedFields(self).weekday; }
int nextDayOfWeek(TimeValue self) { return nextWeekday(dayOfWeek(self)); }
bool isWeekend(TimeValue self) { return isWeekendDay(dayOfWeek(self)); }
// Counts blocks of seven days from the 1st, whatever weekday that is: days 1 to 7 give 1, day 8
// gives 2 and day 31 gives 37 / 7 = 5.
int weekOfMonth(TimeValue self) { return (dayOfMonth(self) + 6) / 7; }
int weekNumberISO(TimeValue self) { return isoWeekNumberForTime(self); }
int oldWeekNumber(TimeValue self) { return isoWeekNumberForTime(self); }

// Adds days of 86400 seconds, then corrects the result only if a daylight-saving change made it
// land on the wrong day. The clock time is not kept otherwise: noon before a one-hour spring
// change plus one day gives 13:00.
TimeValue dateByAddingDays(TimeValue self, int days)
{
    if (days == 0)
        return self;
    TimeValue d = self + days * kSecondsPerDay;
    const icu::TimeZone& zone = localZone();
    const double dstSelf = daylightOffsetAt(zone, self);
    const double dstD = daylightOffsetAt(zone, d);
    // Only a step between standard and daylight time is checked; with the same state at both ends
    // the plain sum stands.
    if ((dstSelf != 0.0) != (dstD != 0.0)) {
        const int64_t m = daysSinceDate(d, self);
        if (m != days) {
            const double shift = dstSelf != 0.0 ? dstSelf : dstD;
            // Saturday 23:30 plus one day over a 23-hour Sunday lands on Monday 00:30, so m is 2
            // and the hour is taken off, giving Sunday 23:30. On a 25-hour Sunday, 00:30 plus one
            // day is still Sunday 23:30, so m is 0 and the hour is added.
            d += (m > days ? -1.0 : 1.0) * shift;
        }
    }
    return d;
}

TimeValue dateUsingTimeFrom(TimeValue self, TimeValue other)
{
    icu::Calendar& cal = cached();
    const DayFields d = fieldsOf(cal, self);
    const DayFields h = fieldsOf(cal, other);
    // The date comes from self and the clock time from other, both read in the same calendar.
    return timeFromFields(cal, d.year, d.month, d.day, h.hour, h.minute, h.second);
}

TimeValue dateUsingHour(TimeValue self, int hour, int minute, int second)
{
    icu::Calendar& cal = calendarForTimeZone(defaultTimeZone());
    const DayFields f = fieldsOf(cal, self);
    return timeFromFields(cal, f.year, f.month, f.day, hour == -1 ? f.hour : hour, minute == -1 ? f.minute : minute,
                          second == -1 ? f.second : second);
}

TimeValue dateUsingYear(TimeValue self, int year, int month, int day)
{
    icu::Calendar& cal = calendarForTimeZone(defaultTimeZone());
    const DayFields f = fieldsOf(cal, self);
    return timeFromFields(cal, year == -1 ? f.year : year, month == -1 ? f.month : month, day == -1 ? f.day : day,
                          f.hour, f.minute, f.second);
}

TimeValue adjustedToGMTFromTimeZone(TimeValue self, const icu::TimeZone& zone)
{
    // The result shows in GMT the clock time that self shows in the zone: at an offset of +2
    // hours, 10:00 GMT becomes 12:00 GMT.
    return self + timeZoneOffsetAt(zone, self);
}

TimeValue adjustedToGMT(TimeValue self) { return adjustedToGMTFromTimeZone(self, localZone()); }

TimeValue adjustedFromGMTToTimeZone(TimeValue self, const icu::TimeZone& zone)
{
    const double a = timeZoneOffsetAt(zone, self);
    // The first offset is looked up as if self were already GMT, which can fall on the wrong side
    // of a zone change, so it is looked up again at the corrected moment. For 03:30 in New York on
    // the spring change day, a is -5 hours, which leads to 08:30 GMT, where b is -4 hours; the
    // result is 07:30 GMT.
    const double b = timeZoneOffsetAt(zone, self - a);
    return self - b;
}

TimeValue adjustedFromGMT(TimeValue self) { return adjustedFromGMTToTimeZone(self, localZone()); }

bool occursBetweenDate(TimeValue self, TimeValue start, TimeValue end)
{
    // An empty or reversed range holds nothing, not even its own start.
    if (!(end > start))
        return false;
    const bool openStart = start == distantPast;
    const bool openEnd = end == distantFuture;
    if (openStart && openEnd)
        return true;
    // With one end open, the remaining bound is itself excluded; only a range with two real ends
    // includes both.
    if (openStart)
        return self < end;
    if (openEnd)
        return self > start;
    return start <= self && self <= end;
}

} // namespace NSDateExtensions

namespace Logging {

bool isEqualToNSDateComponent(const std::optional<DateComponents>& self, const std::optional<DateComponents>& other)
{
    if (!self || !other)
        return false;
    const DateComponents& a = *self;
    const DateComponents& b = *other;
    return a.second == b.second && a.minute == b.minute && a.hour == b.hour && a.day == b.day && a.month == b.month
        && a.year == b.year && a.calendarIdentifier == b.calendarIdentifier && a.timeZoneName == b.timeZoneName;
}

} // namespace Logging

namespace NSTimeZones_Additions {

QString halvard_shortName(const QString& zoneName)
{
    // A name without a slash is its own last part, so UTC stays UTC;
    // America/Argentina/Buenos_Aires gives Buenos Aires.
    return zoneName.section(QLatin1Char('/'), -1).replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString halvard_shortName(const icu::TimeZone& zone)
{
    icu::UnicodeString id;
    zone.getID(id);
    return halvard_shortName(icu_support::fromUnicode(id));
}

} // namespace NSTimeZones_Additions
