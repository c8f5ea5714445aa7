#pragma once
// Day, week and month arithmetic on time values, counted in the display time zone.
//
// The display zone (`defaultTimeZone`) is chosen once per process from the setting
// "KRTimeZoneSupport" and installed as the process default zone, so every calendar and formatter
// made afterwards follows it. Weekdays are 1 (Sunday) to 7 (Saturday). Calendars are per thread;
// every function may be called from any thread.
#include "platform/time/TimeValue.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <cstdint>

#include <unicode/calendar.h>
#include <unicode/timezone.h>

class DateFormatter;

using platform::TimeValue;
using platform::noDateTime;

// ---- Time zone and calendars ----

// Installs the zone named by "KRTimeZoneSupport" as the process default; an unknown name changes
// nothing, an empty or absent one installs the system zone.
void applyTimeZoneSetting();
// The display zone; the setting is read on the first call only. The reference stays valid for the
// life of the process, also after a reset.
const icu::TimeZone& defaultTimeZone();
// Re-reads the setting and the clock mode; for start-up and tests, while no other thread uses
// these functions.
const icu::TimeZone& resetDefaultTimeZone();
// The calling thread's own calendar with its zone set to the argument. Owned by the thread.
icu::Calendar& calendarForTimeZone(const icu::TimeZone& zone);
// The zone the machine itself is set to (captured at start-up, before any zone was installed).
QString systemTimeZoneId();

// ---- Calendar tables ----

bool isLeapYear(int year);
// Month 1-12; another month gives 0.
int daysInMonth(int month, bool leap);
int daysBeforeMonth(int month, bool leap);
int daysAfterMonth(int month, bool leap);

// ---- Weekdays and weeks ----

int weekdayForTime(TimeValue t);
int weekdayForTimeInTimeZone(const icu::TimeZone& zone, TimeValue t);
int nextWeekday(int weekday);
int previousWeekday(int weekday);
bool isWeekendTime(TimeValue t);
bool isWeekendDay(int weekday);
bool isWorkWeekday(int weekday);
bool isValidWeekday(int weekday);
// Exactly 2, 5 or 7 elements, each 1/7, 2-6 or 1-7. Repeats are not detected.
bool isWeekendDayList(const QList<int>& days);
bool isWorkWeekdayList(const QList<int>& days);
bool isAllWeekdaysList(const QList<int>& days);
bool isWeekendDayList(const QVariantList& days);
bool isWorkWeekdayList(const QVariantList& days);
bool isAllWeekdaysList(const QVariantList& days);
// Back 0-6 days to the first weekday (0: today's weekday), keeping the time of day.
TimeValue startOfWeekForTime(int firstWeekday, TimeValue t);
TimeValue startOfSundayWeekForTime(TimeValue t);
// How often the time's weekday occurs in its month: 4 or 5.
int occurrencesOfWeekdayInMonth(TimeValue t);
int occurrencesOfWeekdayInMonthInTimeZone(const icu::TimeZone& zone, TimeValue t);
// Which occurrence of its weekday in the month the day is: 1-5.
int weekdayOrdinalInMonth(const icu::TimeZone& zone, TimeValue t);
int isoWeekNumberForTime(TimeValue t);

// ---- Adding days (calendar days: the wall-clock time is kept across daylight-saving changes) ----

bool addDaysToTime(TimeValue* t, int days);
bool addDaysToTimeInTimeZone(TimeValue* t, int days, const icu::TimeZone& zone);
TimeValue timeByAddingDays(TimeValue t, int days);
// A failure leaves the time unchanged.
TimeValue timeByAddingDaysInTimeZone(TimeValue t, int days, const icu::TimeZone& zone);

// ---- Adding months in the display zone (the day is kept, or the month's last day where it has
// fewer; the wall-clock time is kept). A failure leaves the time unchanged. ----

bool addMonthsToTime(TimeValue* t, int months);
TimeValue timeByAddingMonths(TimeValue t, int months);

// ---- Bounds of days and months: the date is read in the display zone, the result built in `zone` ----

TimeValue startOfDayForTime(const icu::TimeZone& zone, TimeValue t);
TimeValue middayForTime(const icu::TimeZone& zone, TimeValue t);
TimeValue endOfDayForTime(const icu::TimeZone& zone, TimeValue t);
TimeValue firstDayOfMonthForTime(const icu::TimeZone& zone, TimeValue t);
TimeValue lastDayOfMonthForTime(const icu::TimeZone& zone, TimeValue t);
TimeValue timeCombiningDateAndTimeOfDay(const icu::TimeZone& zone, TimeValue date, TimeValue timeOfDay);
// 08:00 of a day other than today; otherwise (today or noDateTime) the next whole hour from now.
TimeValue defaultStartTimeForDay(const icu::TimeZone& zone, TimeValue t);

// ---- Day numbers and comparisons ----

// floor((t + offset(zone, t)) / 86400).
int64_t dayNumberForTime(const icu::TimeZone& zone, TimeValue t);
int64_t daysBetweenTimes(const icu::TimeZone& zone, TimeValue a, TimeValue b);
bool isSameDayInTimeZone(const icu::TimeZone& zone, TimeValue a, TimeValue b);
bool isSameDayInDefaultTimeZone(TimeValue a, TimeValue b);
// -1, 0, 1 by day in the display zone; noDateTime sorts first and equals itself.
int compareDays(TimeValue a, TimeValue b);
// Less than one second apart.
bool timesAreEqual(TimeValue a, TimeValue b);

// ---- Zone conversions ----

// Zone offset from GMT at t in seconds, daylight saving included.
double timeZoneOffsetAt(const icu::TimeZone& zone, TimeValue t);
// The display zone's wall clock at t read as GMT; noDateTime passes through.
TimeValue floatingTimeFromTime(TimeValue t);
TimeValue timeFromFloatingTime(TimeValue t);
// The instant at which the display zone's clock shows what the source zone's clock shows at t.
TimeValue timeShiftedBetweenTimeZones(const icu::TimeZone& display, const icu::TimeZone& source, TimeValue t);
// Daylight-saving offset at `to` minus that at `from`, in seconds.
double daylightSavingOffsetChange(const icu::TimeZone& zone, TimeValue from, TimeValue to);
int64_t unixTimeFromTime(TimeValue t);
TimeValue timeFromUnixTime(int64_t unixSeconds);

// ---- Clock and text ----

// The current locale prefers a 24-hour clock; computed once per process.
bool in24Mode();
bool resetIn24Mode();
QString shortAMSymbol();
QString shortPMSymbol();
// "" for noDateTime or no formatter; in 12-hour mode the day-period symbols are shortened.
QString stringFromTimeWithFormatter(const DateFormatter* formatter, TimeValue t);
// "9:30", "0" (24-hour) or "12:30a", "1p" (12-hour); "" for noDateTime. No zone: the display zone.
QString shortTimeString(const icu::TimeZone* zone, TimeValue t);
// "1 day 1 hour", "5 mins"; seconds are never shown.
QString durationString(double seconds);

struct CharacterRange {
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const CharacterRange&) const = default;
};
// From the start of the composed character at `start` to the end of the one at start+length-1;
// the whole string when the range doesn't fit.
CharacterRange rangeOfComposedCharacters(const QString& s, qsizetype start, qsizetype length);

// ---- Work hours ----

// The day's work-hours bounds from the settings; a missing entry yields 0.0. Either out may be null.
void workHoursForTime(TimeValue t, TimeValue* start, TimeValue* end);
