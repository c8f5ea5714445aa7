// The recurrence rule object: one factory per frequency, BYDAY packing, and archives that keep the
// whole rule. libical reads back what the object writes.
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace ictest;

TEST(ICRecurrenceRuleTest, EachFactoryWritesItsFrequencyAndLibicalReadsItBack)
{
    struct Case {
        // Points to a static factory without arguments, so one loop can run them all.
        std::shared_ptr<ICRecurrenceRule> (*make)();
        icalrecurrencetype_frequency frequency;
        const char* text;
    };
    const Case cases[] = {
        {ICRecurrenceRule::repeatsBySecond, ICAL_SECONDLY_RECURRENCE, "SECONDLY"},
        {ICRecurrenceRule::repeatsByMinute, ICAL_MINUTELY_RECURRENCE, "MINUTELY"},
        {ICRecurrenceRule::repeatsByHour, ICAL_HOURLY_RECURRENCE, "HOURLY"},
        {ICRecurrenceRule::repeatsByWeekDays, ICAL_DAILY_RECURRENCE, "DAILY"},
        {ICRecurrenceRule::repeatsByWeek, ICAL_WEEKLY_RECURRENCE, "WEEKLY"},
        {ICRecurrenceRule::repeatsByMonth, ICAL_MONTHLY_RECURRENCE, "MONTHLY"},
        {ICRecurrenceRule::repeatsByYear, ICAL_YEARLY_RECURRENCE, "YEARLY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto rule = c.make();
        const QString line = QString::fromUtf8(rule->iCalStringAsChar()).trimmed();
        // A fresh rule writes its frequency and nothing else: no INTERVAL, COUNT or UNTIL, whose
        // defaults are then checked in what libical parsed.
        EXPECT_EQ(line, QStringLiteral("RRULE:FREQ=%1").arg(QString::fromLatin1(c.text)));
        // libical's rule parser takes the bare value, so the six characters of "RRULE:" are cut
        // off.
        const icalrecurrencetype parsed = icalrecurrencetype_from_string(line.mid(6).toUtf8().constData());
        EXPECT_EQ(parsed.freq, c.frequency);
        EXPECT_EQ(parsed.interval, 1);
        EXPECT_EQ(parsed.count, 0);
        EXPECT_TRUE(icaltime_is_null_time(parsed.until));
        // The maximum marks the end of the list, so in first place it means no BYDAY. This holds
        // for repeatsByWeekDays too, which is a plain daily rule.
        EXPECT_EQ(parsed.by_day[0], ICAL_RECURRENCE_ARRAY_MAX);
    }
    EXPECT_EQ(ICRecurrenceRule::noRepeats()->frequency, ICAL_NO_RECURRENCE);
}

TEST(ICRecurrenceRuleTest, OrdinalWeekdaysPackAsLibicalDoesAndArchivesKeepTheWholeRule)
{
    struct Case {
        const char* rrule;
        // Weekdays count from Sunday as 1 to Saturday as 7; the ordinal at the same index is 0
        // when the rule names no occurrence.
        std::vector<int> weekdays, ordinals;
    };
    const Case cases[] = {
        {"FREQ=MONTHLY;BYDAY=-1FR", {6}, {-1}},
        {"FREQ=WEEKLY;BYDAY=MO,TH;WKST=MO", {2, 5}, {0, 0}},
        {"FREQ=MONTHLY;BYDAY=2TU,-3SU;BYSETPOS=1", {3, 1}, {2, -3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rrule);
        const icalrecurrencetype parsed = icalrecurrencetype_from_string(c.rrule);
        const auto rule = ICRecurrenceRule::ruleWithIcalRuleStruct(parsed);
        ASSERT_TRUE(rule);
        EXPECT_EQ(rule->repeatsOnWeekDays, c.weekdays);
        EXPECT_EQ(rule->nthOccurrences, c.ordinals);
        // libical's own packing of the same days.
        std::vector<int> packed;
        // The size is tested first, so a full array without an end mark is not read past its end.
        for (int i = 0; i < ICAL_BY_DAY_SIZE && parsed.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
            packed.push_back(parsed.by_day[i]);
        // libical packs a day as eight times the ordinal plus the weekday, with the ordinal's sign
        // on the whole: 2TU is 2*8+3 = 19, -1FR is -(8+6) = -14, and a plain MO stays 2.
        EXPECT_EQ(rule->repeatsOnNthWeekDays(), packed);

        const auto back = std::dynamic_pointer_cast<ICRecurrenceRule>(unarchiveObjectWithData(archivedDataWithRootObject(*rule)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->nthOccurrences, c.ordinals);
        EXPECT_EQ(back->dayWeekStarts, rule->dayWeekStarts);
        EXPECT_EQ(back->repeatsOnSetPosition, rule->repeatsOnSetPosition);
        // The text also covers the fields not compared one by one, such as the frequency.
        EXPECT_EQ(back->iCalStringAsChar(), rule->iCalStringAsChar());
    }
}
