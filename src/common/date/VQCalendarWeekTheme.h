#pragma once
// What the date utilities need of the week view's theme: the page's first weekday, its number of
// days and the page arithmetic around the theme's represented date. The week view supplies the
// real theme; the page arithmetic here serves any theme that doesn't replace it.
#include "platform/time/TimeValue.h"

class VQCalendarWeekTheme {
public:
    virtual ~VQCalendarWeekTheme() = default;

    // 0: the weekday of the current day; 1 (Sunday) to 7 (Saturday): a fixed weekday.
    virtual int firstDayOfWeek() const = 0;
    // Days one week page shows (1 for the one-day timeline).
    virtual unsigned numberOfDaysInWeek() const = 0;
    // The date the view currently shows; pages are counted from its page.
    virtual platform::TimeValue representedDate() const = 0;

    // The start of the first day of the week page that holds the date.
    virtual platform::TimeValue dateBasedOnRepresentedDateForStartOfWeekPageContainingDate(platform::TimeValue date) const;
};
