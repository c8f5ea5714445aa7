#pragma once
// Shared pieces of the date functions; not for use outside src/common/date.
#include "platform/time/TimeValue.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>

namespace date_detail {

struct DayFields {
    int year = 0;
    int month = 0; // 1-12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0; // 1 = Sunday
};

DayFields fieldsOf(icu::Calendar& cal, platform::TimeValue t);
// Fields in the cached calendar (display zone).
DayFields cachedFields(platform::TimeValue t);
// Fields in the zone: the cached calendar when the zone is its own, else the thread's calendar.
DayFields fieldsInZone(const icu::TimeZone& zone, platform::TimeValue t);
// Which instant a repeated wall-clock reading (the hour an autumn change repeats) stands for: the
// earlier for a start, the later for an end, so that a day or range covers all of its hours.
enum class RepeatedTime { earlier, later };

// The instant of a wall-clock reading in the calendar's zone. A skipped wall time moves forward.
platform::TimeValue timeFromFields(icu::Calendar& cal, int year, int month, int day, int hour, int minute, int second,
                                   RepeatedTime repeated = RepeatedTime::earlier);
platform::TimeValue timeFromFieldsInZone(const icu::TimeZone& zone, int year, int month, int day, int hour,
                                         int minute, int second, RepeatedTime repeated = RepeatedTime::earlier);
// Whether t lies in the second pass of a repeated wall-clock time (after a change that set the
// clocks back): the same reading occurred once already, earlier.
bool inSecondPassOfRepeatedTime(const icu::TimeZone& zone, platform::TimeValue t);
// The process default zone as this thread last saw it; follows every change of the default.
const icu::TimeZone& localZone();
bool inDaylightTime(const icu::TimeZone& zone, platform::TimeValue t);
// Daylight-saving part of the offset, seconds.
double daylightOffsetAt(const icu::TimeZone& zone, platform::TimeValue t);
// The thread's plain calendar in the default zone and locale (iso: weeks from Monday, at least four
// days in the first week). Replaced when the default zone changes.
icu::Calendar& threadLocaleCalendar(bool iso);
// Configures a new calendar the way every date calendar here is used.
void prepareCalendar(icu::Calendar& cal);

} // namespace date_detail
