#pragma once
// Week-page and day-enumeration operations of the week view and the day ranges. Days are days of
// the display zone; enumeration handlers run synchronously on the calling thread, in order.
#include "common/date/VQCalendarDateRange.h"
#include "platform/time/TimeValue.h"

#include <functional>
#include <optional>

class VQCalendarWeekTheme;

namespace VQDateUtilities {

using platform::TimeValue;
using DayHandler = std::function<void(int64_t index, TimeValue dayStart)>;
using RangeHandler = std::function<void(int64_t index, const VQCalendarDateRange& range)>;

// Nearest multiple of `seconds` counted from 2001-01-01 GMT; halves round away from zero.
TimeValue vq_dateRoundedToNearestSeconds(TimeValue self, double seconds);
int vq_weekOfYear(TimeValue self);
int vq_minuteOfHour(TimeValue self);
TimeValue vq_dateForStartOfDay(TimeValue self);
TimeValue vq_dateForEndOfDay(TimeValue self);
TimeValue vq_dateForStartOfTheWeekWithFirstDayOfWeek(TimeValue self, int firstDayOfWeek);
TimeValue vq_dateForStartOfTheWeekWithTheme(TimeValue self, const VQCalendarWeekTheme& theme);
TimeValue vq_dateForEndOfTheWeekWithFirstDayOfWeek(TimeValue self, int firstDayOfWeek, unsigned numDaysInWeek);
TimeValue vq_dateForEndOfTheWeekWithTheme(TimeValue self, const VQCalendarWeekTheme& theme);
// The week page `offset` pages from the date's page; pages step by the days shown.
VQCalendarDateRange vq_dateRangeForWeekAtOffset(TimeValue self, int offset, int firstDayOfWeek,
                                                unsigned numDaysInWeek);
VQCalendarDateRange vq_dateRangeForWeekAtOffset(TimeValue self, int offset, const VQCalendarWeekTheme& theme);
TimeValue vq_dateByAddingDays(TimeValue self, int days);
bool vq_isToday(TimeValue self);
bool vq_isSameDayAsDate(TimeValue self, TimeValue other);
bool vq_isWeekend(TimeValue self);
bool vq_systemUses24HourTime();

// (index, start of day) for each day from the first date's day to the second's; nothing when a
// date or the handler is missing or the end is before the start.
void vq_enumerateDaysFromDate(std::optional<TimeValue> from, std::optional<TimeValue> to, const DayHandler& handler);
// The same days, last to first; the index still counts from the first day.
void vq_reverseEnumerateDaysFromDate(std::optional<TimeValue> from, std::optional<TimeValue> to,
                                     const DayHandler& handler);
// The same days taken from both ends in turn: 0, n, 1, n - 1, ...
void vq_enumerateAlternatingDaysFromDate(std::optional<TimeValue> from, std::optional<TimeValue> to,
                                         const DayHandler& handler);
// (index, range) for consecutive noon-to-noon chunks of `chunkDays` days, the last cut at the end.
void enumerateDateRangesFromDate(std::optional<TimeValue> from, std::optional<TimeValue> to, int chunkDays,
                                 const RangeHandler& handler);

} // namespace VQDateUtilities
