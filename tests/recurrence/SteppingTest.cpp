// The stepping of rules into occurrence starts, on value rules in the display zone
// (America/New_York): ends, stop counts, the jump start, calendar days across daylight saving,
// months and years that lack the day, the bounded searches, and a start in a skipped hour.
#include "RecurrenceTestSupport.h"

#include "recurrence/KRRecurringEventExpander.h"
#include "recurrence/ZoneClock.h"

#include <gtest/gtest.h>

using rtest::local;
using rtest::rule;
using rtest::texts;
using Expander = KRRecurringEventExpander;

namespace {
// Far above the number of starts the tests expect, so that the window or the rule's own end stops
// the expansion.
constexpr qint64 kNoStop = 1000000;
}

TEST(SteppingTest, DailyKeepsWallClockAcrossDaylightSavingAndTreatsIntervalZeroAsOne)
{
    auto every2 = rule(KRRecurrenceDaily, 2);
    // The clocks go forward on 10 March 2024, so only 47 hours lie between the starts of 9 and 11
    // March. Steps of a fixed 48 hours would show 11:00 from then on.
    const auto dates = Expander::PerformDailyExpansionWithRecurrenceRule(*every2, local(2024, 3, 1, 10), 3600, false, local(2024, 3, 1),
                                                                         local(2024, 3, 14), kNoStop);
    EXPECT_EQ(texts(dates), (QStringList{"2024-03-01 10:00", "2024-03-03 10:00", "2024-03-05 10:00", "2024-03-07 10:00", "2024-03-09 10:00",
                                         "2024-03-11 10:00", "2024-03-13 10:00"}));
    // An interval of 0 taken literally would never move forward. Read as 1, it gives 9, 10 and 11
    // March, the last one two hours before the window closes.
    auto zero = rule(KRRecurrenceDaily, 0);
    EXPECT_EQ(texts(Expander::PerformDailyExpansionWithRecurrenceRule(*zero, local(2024, 3, 9, 10), 0, false, 0, local(2024, 3, 11, 12), kNoStop)),
              (QStringList{"2024-03-09 10:00", "2024-03-10 10:00", "2024-03-11 10:00"}));
}

TEST(SteppingTest, EndsAndStopCounts)
{
    const auto start = local(2024, 5, 1, 9);
    // The three starts are 1, 2 and 3 May.
    auto count3 = rule(KRRecurrenceDaily, 1, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(3));
    EXPECT_EQ(Expander::PerformDailyExpansionWithRecurrenceRule(*count3, start, 60, false, 0, local(2025, 1, 1), kNoStop).size(), 3u);
    // Starts before the window use up the count as well: by 4 May all three are spent, so the
    // window stays empty instead of receiving three new ones.
    EXPECT_TRUE(Expander::PerformDailyExpansionWithRecurrenceRule(*count3, start, 60, false, local(2024, 5, 4), local(2025, 1, 1), kNoStop).empty());

    // The end is given as 01:00 on 3 May, yet the 09:00 start of that day is kept, because an end
    // date covers its whole day.
    auto byDate = rule(KRRecurrenceDaily, 1, KRCalRecurrenceEnd::recurrenceEndWithEndDate(local(2024, 5, 3, 1)));
    EXPECT_EQ(texts(Expander::PerformDailyExpansionWithRecurrenceRule(*byDate, start, 60, false, 0, local(2025, 1, 1), kNoStop)),
              (QStringList{"2024-05-01 09:00", "2024-05-02 09:00", "2024-05-03 09:00"}));

    auto open = rule(KRRecurrenceDaily);
    // The stop count is not the size of the result: a stop of 1 returns two starts and a stop of 0
    // returns one, the item's own.
    EXPECT_EQ(Expander::PerformDailyExpansionWithRecurrenceRule(*open, start, 60, false, 0, local(2025, 1, 1), 1).size(), 2u);
    EXPECT_EQ(Expander::PerformDailyExpansionWithRecurrenceRule(*open, start, 60, false, 0, local(2025, 1, 1), 0).size(), 1u);

    // A rule that ended before the item began keeps the item's own occurrence.
    auto ended = rule(KRRecurrenceDaily, 1, KRCalRecurrenceEnd::recurrenceEndWithEndDate(local(2024, 4, 1)));
    EXPECT_EQ(texts(Expander::PerformDailyExpansionWithRecurrenceRule(*ended, start, 60, false, 0, local(2025, 1, 1), kNoStop)),
              QStringList{"2024-05-01 09:00"});
    // The item's own occurrence still has to meet the window. The one on 1 May lies before 1 June,
    // so nothing is left.
    EXPECT_TRUE(Expander::PerformDailyExpansionWithRecurrenceRule(*ended, start, 60, false, local(2024, 6, 1), local(2025, 1, 1), kNoStop).empty());
}

TEST(SteppingTest, AllDayOccurrencesReachingIntoTheWindowAreKept)
{
    // Every third day from 3 January gives 6, 9 and 12 January, so no start lies inside the window
    // itself. For all-day items the duration counts days after the first: with 1, the occurrence
    // of the 9th also covers the 10th; with 0, it ends on the 9th.
    auto daily = rule(KRRecurrenceDaily, 3);
    const auto start = local(2024, 1, 3);
    // Window from 10 January: the occurrence of 9 January is kept only when it lasts two days.
    EXPECT_EQ(texts(Expander::PerformDailyExpansionWithRecurrenceRule(*daily, start, 1, true, local(2024, 1, 10), local(2024, 1, 11), kNoStop)),
              (QStringList{"2024-01-09 00:00"}));
    EXPECT_TRUE(Expander::PerformDailyExpansionWithRecurrenceRule(*daily, start, 0, true, local(2024, 1, 10), local(2024, 1, 11), kNoStop).empty());
}

// 1 May 2024 is a Wednesday and is not among the listed days in these cases. The item's own start
// is still returned first, and the listed days follow from there.
TEST(SteppingTest, WeeklyListedDaysFromAnUnlistedStart)
{
    struct Case {
        qint64 interval;
        // Uses the same numbers as the days: 1 is Sunday, 2 is Monday. The first two cases pass 0,
        // and their Monday and Friday share a week whether it begins on Sunday or Monday.
        qint64 firstDay;
        QList<int> days;
        QStringList expected;
    };
    // With an interval of 2, the rest of the start's week still counts: Friday 3 May is taken, the
    // week of 6 May is skipped, and Monday 13 May comes next. In the last case Sunday 28 and
    // Tuesday 30 April belong to the start's week but lie before the start, so the next date is 12
    // May.
    const Case cases[] = {
        {1, 0, {2, 6}, {"2024-05-01 08:00", "2024-05-03 08:00", "2024-05-06 08:00", "2024-05-10 08:00"}},
        {2, 0, {2, 6}, {"2024-05-01 08:00", "2024-05-03 08:00", "2024-05-13 08:00", "2024-05-17 08:00"}},
        // Days on both sides of the week start: Monday weeks put Sunday 5 May in the start's week,
        // Sunday weeks put it in the skipped one.
        {2, 2, {1, 3}, {"2024-05-01 08:00", "2024-05-05 08:00", "2024-05-14 08:00", "2024-05-19 08:00"}},
        {2, 1, {1, 3}, {"2024-05-01 08:00", "2024-05-12 08:00", "2024-05-14 08:00", "2024-05-26 08:00"}},
    };
    for (const auto& c : cases) {
        auto r = rule(KRRecurrenceWeekly, c.interval);
        r->setDaysOfTheWeek(c.days);
        r->setFdow(c.firstDay);
        // A stop count of 3 gives the four starts that each case lists.
        EXPECT_EQ(texts(Expander::PerformWeeklyExpansionWithRecurrenceRule(*r, local(2024, 5, 1, 8), 60, false, 0, local(2025, 1, 1), 3)), c.expected)
            << c.interval << " " << c.firstDay;
    }
}

TEST(SteppingTest, MonthlyAndYearlyPassOverMissingDaysWithOrWithoutTheJump)
{
    // A month without a 31st is passed over; the date is not moved to the month's last day or into
    // the next month.
    auto monthly = rule(KRRecurrenceMonthly);
    const auto jan31 = local(2024, 1, 31, 10);
    EXPECT_EQ(texts(Expander::PerformMonthlyExpansionWithRecurrenceRule(*monthly, jan31, 60, false, 0, local(2024, 9, 1), kNoStop)),
              (QStringList{"2024-01-31 10:00", "2024-03-31 10:00", "2024-05-31 10:00", "2024-07-31 10:00", "2024-08-31 10:00"}));
    // June 2027 has no 31st and July has one, so the far windows cover both a miss and a hit.
    for (auto window : {std::pair{local(2027, 6, 1), local(2027, 6, 30)}, std::pair{local(2027, 7, 1), local(2027, 7, 31, 23)}}) {
        const auto jumped = Expander::PerformMonthlyExpansionWithRecurrenceRule(*monthly, jan31, 60, false, window.first, window.second, kNoStop);
        // A count end can only be known by counting from the first date, whereas an open rule may
        // begin close to the window. Both ways must find the same starts. The count of 500 is not
        // reached by 2027, so it does not cut the comparison short.
        auto counted = rule(KRRecurrenceMonthly, 1, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(500));
        EXPECT_EQ(texts(jumped), texts(Expander::PerformMonthlyExpansionWithRecurrenceRule(*counted, jan31, 60, false, window.first, window.second, kNoStop)));
    }
    // The comparison above would also hold for two empty lists, so the July start is spelled out
    // here.
    EXPECT_EQ(texts(Expander::PerformMonthlyExpansionWithRecurrenceRule(*monthly, jan31, 60, false, local(2027, 7, 1), local(2027, 7, 31, 23), kNoStop)),
              QStringList{"2027-07-31 10:00"});

    // The years between leap years are passed over; 29 February does not become 28 February or 1
    // March.
    auto leap = rule(KRRecurrenceYearly);
    EXPECT_EQ(texts(Expander::PerformYearlyExpansionWithRecurrenceRule(*leap, local(2024, 2, 29, 12), 60, false, 0, local(2033, 1, 1), kNoStop)),
              (QStringList{"2024-02-29 12:00", "2028-02-29 12:00", "2032-02-29 12:00"}));

    // A count end is spent on taken dates only.
    auto count3 = rule(KRRecurrenceMonthly, 1, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(3));
    // February and April have no 31st and cost nothing. If they were counted, the series would
    // already stop at 31 March.
    EXPECT_EQ(texts(Expander::PerformMonthlyExpansionWithRecurrenceRule(*count3, jan31, 60, false, 0, local(2030, 1, 1), kNoStop)),
              (QStringList{"2024-01-31 10:00", "2024-03-31 10:00", "2024-05-31 10:00"}));
}

TEST(SteppingTest, OrdinalWeekdays)
{
    auto fifthFriday = rule(KRRecurrenceMonthly);
    // Each pair is a weekday, with 1 for Sunday, and its position in the month: here the fifth
    // Friday. December 2024 has Fridays only on the 6th, 13th, 20th and 27th, so it gives no
    // start, and the series goes on at 31 January.
    fifthFriday->setNthWeekDaysOfTheMonth({{6, 5}});
    EXPECT_EQ(texts(Expander::PerformMonthlyExpansionWithRecurrenceRule(*fifthFriday, local(2024, 11, 29, 18), 60, false, 0, local(2025, 9, 1), kNoStop)),
              (QStringList{"2024-11-29 18:00", "2025-01-31 18:00", "2025-05-30 18:00", "2025-08-29 18:00"}));

    auto lastWeekday = rule(KRRecurrenceMonthly);
    // Monday to Friday, each with position -1, act together as the last weekday of the month and
    // give one start a month, not five. In August 2024 the last Monday to Friday are the 26th to
    // the 30th, and only the 30th is taken.
    lastWeekday->setNthWeekDaysOfTheMonth({{2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, -1}});
    // August 2024 ends on a Saturday, November 2024 on a Saturday too, September on a Monday.
    EXPECT_EQ(texts(Expander::PerformMonthlyExpansionWithRecurrenceRule(*lastWeekday, local(2024, 7, 31, 9), 60, false, 0, local(2024, 12, 1), kNoStop)),
              (QStringList{"2024-07-31 09:00", "2024-08-30 09:00", "2024-09-30 09:00", "2024-10-31 09:00", "2024-11-29 09:00"}));

    auto secondTuesday = rule(KRRecurrenceYearly);
    // The position is looked up within each listed month, not within the year, so a yearly rule
    // gives two starts a year here.
    secondTuesday->setMonthsOfTheYear(QList<int>{3, 4});
    secondTuesday->setNthWeekDaysOfTheMonth({{3, 2}});
    EXPECT_EQ(texts(Expander::PerformYearlyExpansionWithRecurrenceRule(*secondTuesday, local(2024, 3, 12, 9), 60, false, 0, local(2025, 12, 1), kNoStop)),
              (QStringList{"2024-03-12 09:00", "2024-04-09 09:00", "2025-03-11 09:00", "2025-04-08 09:00"}));
}

TEST(SteppingTest, ImpossiblePatternsEndTheExpansionInsteadOfInventingDates)
{
    // The 30th of February never exists: the search gives up at its limit and adds nothing.
    auto feb30 = rule(KRRecurrenceMonthly, 12);
    // Twelve-month steps from February only ever reach February. The window runs to the year 4000,
    // so it is not what ends the search early. The start on the 2nd does not match the pattern and
    // is still returned as the item's own occurrence.
    feb30->setDaysOfTheMonth(QList<int>{30});
    EXPECT_EQ(texts(Expander::PerformMonthlyExpansionWithRecurrenceRule(*feb30, local(2024, 2, 2, 9), 60, false, 0, local(4000, 1, 1), kNoStop)),
              QStringList{"2024-02-02 09:00"});
    auto dayZero = rule(KRRecurrenceMonthly);
    // Day 0 matches no date and is ignored without spoiling the 15th beside it.
    dayZero->setDaysOfTheMonth(QList<int>{0, 15});
    EXPECT_EQ(texts(Expander::PerformMonthlyExpansionWithRecurrenceRule(*dayZero, local(2024, 2, 15, 9), 60, false, 0, local(2024, 4, 20), kNoStop)),
              (QStringList{"2024-02-15 09:00", "2024-03-15 09:00", "2024-04-15 09:00"}));

    // Present but empty lists and a type outside 0-3.
    auto emptyWeekly = rule(KRRecurrenceWeekly);
    // An empty list is not the same as no list: a plain weekly rule would have about 52 starts in
    // this one-year window, while this one gives a single start.
    emptyWeekly->setDaysOfTheWeek(QList<int>{});
    EXPECT_EQ(Expander::PerformWeeklyExpansionWithRecurrenceRule(*emptyWeekly, local(2024, 2, 15, 9), 60, false, local(2030, 1, 1), local(2031, 1, 1), kNoStop).size(),
              1u);
    // The type selects the kind of expansion. An unknown one returns nothing at all, not even the
    // item's own start, although the window contains it.
    auto unknown = rule(9);
    EXPECT_TRUE(Expander::PerformExpansionWithRecurrenceRule(*unknown, local(2024, 2, 15, 9), 60, false, 0, local(2031, 1, 1), kNoStop).empty());

    auto impossibleYearly = rule(KRRecurrenceYearly);
    // The day comes from the start, the 31st, which neither February nor April has, so only the
    // start itself remains.
    impossibleYearly->setMonthsOfTheYear(QList<int>{2, 4});
    EXPECT_EQ(Expander::PerformYearlyExpansionWithRecurrenceRule(*impossibleYearly, local(2024, 1, 31, 9), 60, false, 0, local(2031, 1, 1), kNoStop).size(), 1u);
}

namespace {
// The fields the expansion reads of a view-side event copy.
struct ViewEvent final : KRExpandableEvent {
    std::shared_ptr<KRRecurrenceRuleValue> recurrenceRule;
    platform::TimeValue startTime = platform::noDateTime;
    platform::TimeValue endTime = platform::noDateTime;
    double duration = 0;
    bool isAllDay = false;
    QString expansionIdentity() const override { return QStringLiteral("view event"); }
    // The pointer is borrowed from the event's shared pointer: null for an event without a rule,
    // and valid only while the event holds that rule.
    const RecurrenceRuleReadOnlyPropertiesProcotol* expansionRule() const override { return recurrenceRule.get(); }
    platform::TimeValue expansionStartTime() const override { return startTime; }
    platform::TimeValue expansionEndTime() const override { return endTime; }
    double expansionDuration() const override { return duration; }
    bool expansionIsAllDay() const override { return isAllDay; }
};
} // namespace

TEST(SteppingTest, AStartInASkippedHourKeepsItsWallClockOnlyWhileItNamesTheStart)
{
    // 2024-03-10 02:30 does not exist in New York: the start is 03:30, the series 02:30 after it.
    const auto gap = local(2024, 3, 10, 2, 30);
    const QString wallClock = QStringLiteral("20240310T023000");
    // The fields name the wall time that was asked for, and the instant is what it resolved to.
    // Text is returned only when the two differ, as 02:30 and 03:30 do here.
    EXPECT_EQ(krrecurrence::skippedStartWallClock(krrecurrence::ZoneClock::forZoneId(QString()), gap, 2024, 3, 10, 2, 30, 0), wallClock);
    // 09:00 exists on that day, so the instant already says everything.
    EXPECT_TRUE(krrecurrence::skippedStartWallClock(krrecurrence::ZoneClock::forZoneId(QString()), local(2024, 3, 10, 9), 2024, 3, 10, 9, 0, 0).isEmpty());
    // A repeated wall time is its own first instant and needs nothing kept.
    EXPECT_TRUE(krrecurrence::skippedStartWallClock(krrecurrence::ZoneClock::forZoneId(QString()), local(2024, 11, 3, 1, 30), 2024, 11, 3, 1, 30, 0).isEmpty());

    struct Case {
        qint64 type;
        QString wallClock;
        platform::TimeValue start;
        QStringList expected;
    };
    // In the first three cases the first start shows 03:30, because 02:30 is missing on that day,
    // and later ones return to 02:30. The last case holds a text cut short: it cannot be read as a
    // wall clock, so the series steps from the 03:30 of the start itself.
    const Case cases[] = {
        {KRRecurrenceDaily, wallClock, gap, {"2024-03-10 03:30", "2024-03-11 02:30", "2024-03-12 02:30"}},
        {KRRecurrenceWeekly, wallClock, gap, {"2024-03-10 03:30", "2024-03-17 02:30", "2024-03-24 02:30"}},
        {KRRecurrenceMonthly, wallClock, gap, {"2024-03-10 03:30", "2024-04-10 02:30", "2024-05-10 02:30"}},
        // The start moved since: the kept wall clock no longer counts.
        {KRRecurrenceDaily, wallClock, local(2024, 3, 10, 9), {"2024-03-10 09:00", "2024-03-11 09:00", "2024-03-12 09:00"}},
        {KRRecurrenceDaily, QStringLiteral("2024031"), gap, {"2024-03-10 03:30", "2024-03-11 03:30", "2024-03-12 03:30"}},
    };
    for (const auto& c : cases) {
        // A count of 3 limits each series to the start and two steps, enough to show which wall
        // clock is followed.
        auto r = rule(c.type, 1, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(3));
        r->setStartWallClock(c.wallClock);
        EXPECT_EQ(texts(Expander::PerformExpansionWithRecurrenceRule(*r, c.start, 1800, false, 0, local(2024, 6, 1), kNoStop)), c.expected)
            << c.type << " " << c.wallClock.toStdString();
        // A view copy steps alike.
        EXPECT_EQ(KRRecurrenceRuleValue::ruleWithRule(*r)->startWallClock(), c.wallClock);
    }
}

TEST(SteppingTest, ViewEventsAndDurations)
{
    ViewEvent event;
    event.recurrenceRule = rule(KRRecurrenceWeekly);
    event.startTime = local(2024, 6, 3);
    event.endTime = local(2024, 6, 5);
    event.isAllDay = true;
    // The event's duration field is still 0; for an all-day event the value comes from its days, 3
    // to 5 June, which makes 2.
    EXPECT_EQ(Expander::durationUsedByExpansionForVQEvent(event), 2.0);
    // The occurrence of 10 June runs to the 12th and so reaches into a window that opens on the
    // 11th. The next one starts inside it, and 24 June lies beyond.
    EXPECT_EQ(texts(Expander::OccurrencesForVQEvent(event, local(2024, 6, 11), local(2024, 6, 18))), (QStringList{"2024-06-10 00:00", "2024-06-17 00:00"}));
    // Without a rule the result is empty: the event's own start is not returned, even though the
    // window contains it.
    event.recurrenceRule.reset();
    EXPECT_TRUE(Expander::OccurrencesForVQEvent(event, 0, local(2030, 1, 1)).empty());
}
