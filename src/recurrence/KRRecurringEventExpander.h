#pragma once
// Stepping a recurrence rule into the start times of its occurrences inside a time window.
//
// Class operations only; no state and no store access, so any thread may call them (calendar
// arithmetic uses per-thread calendars). A timed item is stepped in its rule's creation zone and
// an all-day item in the display zone, by calendar days and months, so an occurrence keeps its
// wall-clock time across daylight-saving changes. Every search that can fail (a day that never
// exists) gives up at its multiple limit with a warning, so no call loops without end.
//
// Results are ascending and hold at most stopCount + 1 dates; they include occurrences that began
// before the window but reach into it.
#include "recurrence/RecurrenceRuleProtocols.h"
#include "recurrence/KRExpandableEvent.h"

#include "platform/time/TimeValue.h"

#include <vector>

class KRRecurringEventExpander {
public:
    using Dates = std::vector<platform::TimeValue>;
    using Rule = RecurrenceRuleReadOnlyPropertiesProcotol;

    // duration: seconds, or whole days for an all-day item.
    static Dates PerformDailyExpansionWithRecurrenceRule(const Rule& rule, platform::TimeValue start, double duration, bool isAllDayItem,
                                                         platform::TimeValue windowStart, platform::TimeValue windowEnd, qint64 stopAfterExpansionCount);
    static Dates PerformWeeklyExpansionWithRecurrenceRule(const Rule& rule, platform::TimeValue start, double duration, bool isAllDayItem,
                                                          platform::TimeValue windowStart, platform::TimeValue windowEnd, qint64 stopAfterExpansionCount);
    static Dates PerformMonthlyExpansionWithRecurrenceRule(const Rule& rule, platform::TimeValue start, double duration, bool isAllDayItem,
                                                           platform::TimeValue windowStart, platform::TimeValue windowEnd, qint64 stopAfterExpansionCount);
    static Dates PerformYearlyExpansionWithRecurrenceRule(const Rule& rule, platform::TimeValue start, double duration, bool isAllDayItem,
                                                          platform::TimeValue windowStart, platform::TimeValue windowEnd, qint64 stopAfterExpansionCount);
    // The stepping operation of the rule's type; a type outside 0-3 gives nothing.
    static Dates PerformExpansionWithRecurrenceRule(const Rule& rule, platform::TimeValue start, double duration, bool isAllDayItem,
                                                    platform::TimeValue windowStart, platform::TimeValue windowEnd, qint64 stopAfterExpansionCount);

    // The stepping of a view event's rule over the window, unfiltered.
    static Dates OccurrencesForVQEvent(const KRExpandableEvent& event, platform::TimeValue windowStart, platform::TimeValue windowEnd);
    static double durationUsedByExpansionForVQEvent(const KRExpandableEvent& event);
    // For any event with isAllDay(), endTime(), occurrenceTime() and duration(): whole days from
    // start day to end day in the display zone when all-day, else the duration in seconds.
    template <class Event> static double durationUsedByExpansionForEvent(const Event& event)
    {
        return durationFor(event.isAllDay(), event.occurrenceTime(), event.endTime(), event.duration());
    }

    // End tests.
    static bool _recurrenceEnd(const KRRecurrenceEndOpt& end, platform::TimeValue endsBeforeTime);
    static bool _recurrenceEndCanUseJumpStartOptimization(const KRRecurrenceEndOpt& end);
    // n is the 1-based number of the candidate, the item's start being number 1.
    static bool _recurrence(const KRRecurrenceEndOpt& end, platform::TimeValue stillActiveOnDate, qint64 occurrences);

private:
    static double durationFor(bool allDay, platform::TimeValue start, platform::TimeValue end, double duration);
};
