#pragma once
// The system calendar's recurrence rule as a plain value: what the system calendar bridge reads
// from and writes to the calendar service. No service is involved here.
//
// Frequencies 0 daily, 1 weekly, 2 monthly, 3 yearly (others are kept as given). Weekdays
// 1 (Sunday) … 7 (Saturday); a day's week number is 0 for every such weekday, 1 … 5 or -1 … -5
// counted from the end. Absent lists are empty.
#include "platform/time/TimeValue.h"

#include <QList>

#include <optional>

struct EKRecurrenceDayOfWeek {
    int dayOfTheWeek = 1;
    int weekNumber = 0;

    static EKRecurrenceDayOfWeek dayOfWeek(int day, int week = 0) { return EKRecurrenceDayOfWeek{day, week}; }
    bool operator==(const EKRecurrenceDayOfWeek&) const = default;
};

// An end at a date, or after a number of occurrences (then endDate is none).
struct EKRecurrenceEnd {
    platform::TimeValue endDate = platform::noDateTime;
    qint64 occurrenceCount = 0;

    static EKRecurrenceEnd recurrenceEndWithEndDate(platform::TimeValue date) { return EKRecurrenceEnd{date, 0}; }
    static EKRecurrenceEnd recurrenceEndWithOccurrenceCount(qint64 count) { return EKRecurrenceEnd{platform::noDateTime, count}; }
    bool hasEndDate() const { return !platform::isNoDate(endDate); }
    bool operator==(const EKRecurrenceEnd&) const = default;
};

struct EKRecurrenceRule {
    int frequency = 0;
    qint64 interval = 1;
    // The week's first day, 1 … 7; 0 when not given.
    int firstDayOfTheWeek = 0;
    QList<EKRecurrenceDayOfWeek> daysOfTheWeek;
    QList<int> daysOfTheMonth;
    QList<int> monthsOfTheYear;
    QList<int> weeksOfTheYear;
    QList<int> daysOfTheYear;
    QList<int> setPositions;
    std::optional<EKRecurrenceEnd> recurrenceEnd;

    static EKRecurrenceRule initRecurrenceWithFrequency(int frequency, qint64 interval, const QList<EKRecurrenceDayOfWeek>& days,
                                                        const QList<int>& daysOfTheMonth, const QList<int>& monthsOfTheYear,
                                                        const QList<int>& weeksOfTheYear, const QList<int>& daysOfTheYear,
                                                        const QList<int>& setPositions, const std::optional<EKRecurrenceEnd>& end)
    {
        EKRecurrenceRule r;
        r.frequency = frequency;
        r.interval = interval;
        r.daysOfTheWeek = days;
        r.daysOfTheMonth = daysOfTheMonth;
        r.monthsOfTheYear = monthsOfTheYear;
        r.weeksOfTheYear = weeksOfTheYear;
        r.daysOfTheYear = daysOfTheYear;
        r.setPositions = setPositions;
        r.recurrenceEnd = end;
        return r;
    }
    bool operator==(const EKRecurrenceRule&) const = default;
};
