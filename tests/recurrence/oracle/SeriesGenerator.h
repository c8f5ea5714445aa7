/*
 * Draws a recurrence rule and a matching start from the caller's random engine. randomSeries first
 * draws a start, perhaps an end by count, and an interval. It then picks one of nine rule shapes
 * and moves the start's month or day onto that shape, with nthWeekday finding dates such as the
 * second Tuesday. An end by date is set last, because it is measured from the final start. Every
 * draw advances the same engine, so adding, removing or reordering one changes the series that
 * follow for a given seed.
 */
#pragma once
// Random series that RRULE can say, each with a start on its pattern: the rules the stepping is
// compared with libical on, in the tests and in the benchmark.
#include "recurrence/KRCalRecurrenceRuleBusinessLogic.h"
#include "recurrence/KRRecurrenceRuleValue.h"
#include "recurrence/ZoneClock.h"

#include <cstdlib>
#include <memory>
#include <random>
#include <set>

namespace seriesgen {

using namespace krrecurrence;

struct Series {
    std::shared_ptr<KRRecurrenceRuleValue> rule;
    // Start as wall clock of the display zone.
    int year, month, day, hour, minute;
    // An all-day series still holds the drawn hour and minute, so whoever builds the start must
    // ignore them when this is set.
    bool allDay;
};

// Returns the day of the month, or 0 when the month has no such weekday. An ordinal that isn't
// positive means the last one.
inline int nthWeekday(int y, int m, int weekday, int ordinal)
{
    const int length = daysInMonthOf(y, m);
    if (ordinal > 0) {
        const int first = weekdayOfDay(daysFromCivil(y, m, 1));
        // Second Tuesday (3) of March 2025, whose 1st is a Saturday (7): 1 + (3 - 7 + 7) % 7 + 7 =
        // 11. A fifth weekday can fall past the month's end, which gives 0.
        const int d = 1 + (weekday - first + 7) % 7 + 7 * (ordinal - 1);
        return d <= length ? d : 0;
    }
    const int last = weekdayOfDay(daysFromCivil(y, m, length));
    // Steps back from the last day. 31 March 2025 is a Monday (2), so the last Friday (6) is 31 -
    // (2 - 6 + 7) % 7 = 28.
    return length - (last - weekday + 7) % 7;
}

// A random rule that RRULE can say, with a start on its pattern.
inline Series randomSeries(std::mt19937& g)
{
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    auto r = std::make_shared<KRRecurrenceRuleValue>();
    r->setCreationTimeZone(QString());
    // Braces evaluate these draws from left to right, which keeps their order fixed. Days stop at
    // 28 so that the date exists in whichever month is drawn.
    Series s{r, pick(2014, 2030), pick(1, 12), pick(1, 28), pick(6, 21), pick(0, 3) * 15, pick(0, 4) == 0};
    auto& logic = r->businessLogic();
    KRRecurrenceEndOpt end;
    switch (pick(0, 2)) {
    case 0: end = KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(pick(1, 40)); break;
    case 1: break;
    default: break; // an end by date is set below, once the start is known
    }
    const qint64 interval = pick(1, 4);
    // Returns n different values in ascending order, so first() is the smallest. n must not exceed
    // the size of the range, or the loop would never end.
    auto distinct = [&](int lo, int hi, int n) {
        std::set<int> v;
        while (int(v.size()) < n)
            v.insert(pick(lo, hi));
        return QList<int>(v.begin(), v.end());
    };
    switch (pick(0, 8)) {
    case 0: logic.setDailyRecurrenceWithInterval(interval, end); break;
    case 1: logic.setWeeklyRecurrenceWithInterval(interval, end); break;
    case 2: {
        const QList<int> days = distinct(1, 7, pick(1, 4));
        logic.setWeeklyRecurrenceWithInterval(interval, days, end);
        const int wd = days[pick(0, int(days.size()) - 1)];
        // The weekday's first date in the month is at most the 7th, and up to two weeks more reach
        // the 21st at the latest, so the day always exists.
        s.day = 1 + (wd - weekdayOfDay(daysFromCivil(s.year, s.month, 1)) + 7) % 7 + 7 * pick(0, 2);
        break;
    }
    // One start in four is on the 31st, and it moves to January, which has that day.
    case 3: logic.setMonthlyRecurrenceWithInterval(interval, end); s.day = pick(0, 3) ? s.day : 31; if (s.day == 31) s.month = 1; break;
    case 4: {
        const QList<int> days = distinct(1, 31, pick(1, 3));
        logic.setMonthlyRecurrenceWithInterval(interval, days, end);
        // January has all 31 days, so the smallest drawn day is a real date there.
        s.month = 1;
        s.day = days.first();
        break;
    }
    case 5: {
        const int wd = pick(1, 7);
        const int ordinal = pick(0, 5) == 0 ? -1 : pick(1, 5);
        logic.setMonthlyRecurrenceWithInterval(interval, wd, ordinal, end);
        // A fifth weekday is missing from many months, so this walks on, wrapping from December to
        // January of the same year. It ends because a weekday occurs at least 52 times a year,
        // more than four times in twelve months.
        while (!nthWeekday(s.year, s.month, wd, ordinal))
            s.month = s.month % 12 + 1;
        s.day = nthWeekday(s.year, s.month, wd, ordinal);
        break;
    }
    case 6: {
        const QList<int> wds = distinct(1, 7, pick(2, 5));
        const int ordinal = pick(0, 3) == 0 ? -1 : pick(1, 3);
        logic.setMonthlyRecurrenceWithInterval(interval, wds, ordinal, end);
        // The start: the ordinal-th day of the set in the start's month.
        const std::set<int> set(wds.begin(), wds.end());
        const int length = daysInMonthOf(s.year, s.month);
        int seen = 0;
        // Counts days of the set up from the 1st, or down from the month's end for -1. Since &&
        // short-circuits, seen grows just on days in the set. A month has at least four of each
        // weekday, so an ordinal up to 3 is always found.
        for (int d = ordinal > 0 ? 1 : length; d >= 1 && d <= length; d += ordinal > 0 ? 1 : -1)
            if (set.count(weekdayOfDay(daysFromCivil(s.year, s.month, d))) && ++seen == std::abs(ordinal)) {
                s.day = d;
                break;
            }
        break;
    }
    case 7: {
        QList<int> months = distinct(1, 12, pick(1, 4));
        logic.setYearlyRecurrenceWithInterval(interval, months, end);
        s.month = months[pick(0, int(months.size()) - 1)];
        break;
    }
    default: {
        const QList<int> months = distinct(1, 12, pick(1, 3));
        const int wd = pick(1, 7);
        // Ordinals stop at 4, which every month has, so nthWeekday can't return 0 here and no
        // search is needed.
        const int ordinal = pick(0, 4) == 0 ? -1 : pick(1, 4);
        logic.setYearlyRecurrenceWithInterval(interval, wd, ordinal, months, end);
        s.month = months.first();
        s.day = nthWeekday(s.year, s.month, wd, ordinal);
        break;
    }
    }
    // Two in three series have no count at this point, and half of those get a date. Counts, dates
    // and open ends are thus about a third each. The date is noon, 20 to 900 days after the start.
    if (!end && pick(0, 1)) {
        const ZoneClock& clock = ZoneClock::forZoneId(QString());
        r->setRecurrenceEnd(KRCalRecurrenceEnd::recurrenceEndWithEndTime(clock.fromLocal(daysFromCivil(s.year, s.month, s.day) + pick(20, 900), 43200)));
    }
    return s;
}

} // namespace seriesgen
