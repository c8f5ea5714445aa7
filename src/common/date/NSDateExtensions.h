#pragma once
// Day, month and week operations on dates (time values), the small date comparisons, the
// date-components equality and the short name of a zone. Days are days of the local zone, which
// follows the process default zone (the display zone once `defaultTimeZone` has run).
#include "common/date/DateComponents.h"
#include "platform/time/TimeValue.h"

#include <QString>

#include <cstdint>
#include <optional>

#include <unicode/timezone.h>

namespace NSDateExtensions {

using platform::TimeValue;

// The earliest and latest dates the system knows (0001-01-01 and 4001-01-01 GMT).
constexpr TimeValue distantPast = -63114076800.0;
constexpr TimeValue distantFuture = 63113904000.0;

TimeValue firstOfMonth(TimeValue self);
TimeValue beginningOfMonth(TimeValue self);
TimeValue firstOfNextMonth(TimeValue self);
TimeValue beginningOfDay(TimeValue self);
// 23:59:59 of the day, also on 23- and 25-hour days.
TimeValue endOfDay(TimeValue self);
TimeValue tomorrow(TimeValue self);
TimeValue yesterday(TimeValue self);

// floor((t + local offset) / 86400): names a local day.
int64_t dayInterval(TimeValue self);
TimeValue dateFromDayInterval(int64_t dayInterval);
int64_t daysSinceDate(TimeValue self, TimeValue other);
// -1, 0, 1 by day; a missing argument gives -1.
int compareDay(TimeValue self, std::optional<TimeValue> other);
bool isSameDayAs(TimeValue self, std::optional<TimeValue> other);
bool isToday(TimeValue self);
bool isSameMonthAs(TimeValue self, std::optional<TimeValue> other);
bool isEffectivelyEqualToDate(TimeValue self, TimeValue other);

int month(TimeValue self);
int dayOfMonth(TimeValue self);
int dayOfWeek(TimeValue self);
int nextDayOfWeek(TimeValue self);
bool isWeekend(TimeValue self);
int weekOfMonth(TimeValue self);
int weekNumberISO(TimeValue self);
int oldWeekNumber(TimeValue self);

// Whole days, keeping the day count right across daylight-saving changes.
TimeValue dateByAddingDays(TimeValue self, int days);
TimeValue dateUsingTimeFrom(TimeValue self, TimeValue other);
// -1 keeps a part.
TimeValue dateUsingHour(TimeValue self, int hour, int minute, int second);
TimeValue dateUsingYear(TimeValue self, int year, int month, int day);

TimeValue adjustedToGMTFromTimeZone(TimeValue self, const icu::TimeZone& zone);
TimeValue adjustedToGMT(TimeValue self);
TimeValue adjustedFromGMTToTimeZone(TimeValue self, const icu::TimeZone& zone);
TimeValue adjustedFromGMT(TimeValue self);

// Within [start, end], with distantPast/distantFuture as open ends; NO unless end > start.
bool occursBetweenDate(TimeValue self, TimeValue start, TimeValue end);

} // namespace NSDateExtensions

namespace QZRelationalOperators {
inline bool isLessThan(platform::TimeValue self, platform::TimeValue other) { return self < other; }
inline bool isLessThanOrEqualTo(platform::TimeValue self, platform::TimeValue other) { return !(self > other); }
inline bool isGreaterThan(platform::TimeValue self, platform::TimeValue other) { return self > other; }
inline bool isGreaterThanOrEqualTo(platform::TimeValue self, platform::TimeValue other) { return !(self < other); }
} // namespace QZRelationalOperators

namespace Logging {
// Same second, minute, hour, day, month and year, calendar identifier and zone name (two missing
// identifiers or names count as equal). A missing value on either side answers NO.
bool isEqualToNSDateComponent(const std::optional<DateComponents>& self, const std::optional<DateComponents>& other);
} // namespace Logging

namespace NSTimeZones_Additions {
// The part after the last "/", "_" shown as " ": America/New_York gives "New York".
QString halvard_shortName(const icu::TimeZone& zone);
QString halvard_shortName(const QString& zoneName);
} // namespace NSTimeZones_Additions
