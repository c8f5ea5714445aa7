#pragma once
// Calendar days of the display zone for the date detector and the rewriting steps.
//
// A sentence turns into a handful of conversions between days, wall-clock times and time values,
// nearly all of them far from a daylight-saving change. Those are worked out from the zone's
// offset over the stretch between two of its changes (kept per thread and zone, a few stretches
// at a time); anything within two days of a change, or before the Gregorian calendar began, goes
// through the display calendar as before. Both ways give the same value: the stretch's margin
// is wider than any change, so a wall-clock time near none is never skipped or repeated.
//
// Any thread; each keeps its own stretches.
#include "platform/time/TimeValue.h"

namespace nldays {

struct Day {
    int year, month, day; // month 1-12; a day past the month's end rolls over, as the calendar does
};

// Days since 1970-01-01 of a proleptic Gregorian day, and back.
long long civilDays(const Day& d);
Day dayFromCivilDays(long long days);
Day plusDays(const Day& d, int days);
// 1 (Sunday) to 7.
int weekdayOf(const Day& d);

// The display zone's day of the time, moved by `addDays` calendar days.
Day dayOf(platform::TimeValue t, int addDays = 0);
// The wall-clock time of the day in the display zone; a repeated hour is its first pass, a
// skipped one moves forward by the gap.
platform::TimeValue timeOf(const Day& d, int hour, int minute);
// `days` calendar days on, keeping the wall-clock time (timeByAddingDays in the display zone).
platform::TimeValue addingDays(platform::TimeValue t, int days);

} // namespace nldays
