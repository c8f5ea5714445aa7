#include "common/date/VQCalendarWeekTheme.h"

#include "common/date/DateFunctions.h"

using platform::TimeValue;

TimeValue VQCalendarWeekTheme::dateBasedOnRepresentedDateForStartOfWeekPageContainingDate(TimeValue date) const
{
    const icu::TimeZone& zone = defaultTimeZone();
    const int64_t n = numberOfDaysInWeek() > 0 ? numberOfDaysInWeek() : 1;
    const TimeValue page = startOfWeekForTime(firstDayOfWeek(), middayForTime(zone, representedDate()));
    const int64_t days = daysBetweenTimes(zone, middayForTime(zone, date), page);
    // Pages before the represented one count down too, so the page found always holds the date.
    int64_t k = days / n;
    if (days % n != 0 && days < 0)
        --k;
    return startOfDayForTime(zone, timeByAddingDays(page, static_cast<int>(k * n)));
}
