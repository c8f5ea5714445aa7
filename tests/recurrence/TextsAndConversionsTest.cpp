// Builders and readable texts, and the RRULE and system forms both ways, on value rules.
#include "RecurrenceTestSupport.h"

#include "recurrence/KRCalRecurrenceRuleBusinessLogic.h"
#include "recurrence/KRRecurringEventExpander.h"
#include "recurrence/RecurrenceConversions.h"

#include "icalendar/ICRecurrence.h"
#include "support/TestData.h"

#include "../fuzz/recurrence/RRuleRoad.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using rtest::local;

namespace {
// The setters act on the logic object that belongs to r, so the value itself carries the rule once
// make returns. Each call starts from a fresh value, which keeps one case from leaking lists into
// the next.
std::shared_ptr<KRRecurrenceRuleValue> built(const std::function<void(KRCalRecurrenceRuleBusinessLogic&)>& make)
{
    auto r = std::make_shared<KRRecurrenceRuleValue>();
    make(r->businessLogic());
    return r;
}

// Takes the rule text without the "RRULE:" prefix and sends it through libical's struct and
// ICRecurrenceRule into a value. Null means either that no rule object came out of the struct or
// that applyICalRule refused it, so check the result before using it when the text may be refused.
std::shared_ptr<KRRecurrenceRuleValue> fromRRule(const char* text)
{
    icalrecurrencetype parsed = icalrecurrencetype_from_string(text);
    auto ic = ICRecurrenceRule::ruleWithIcalRuleStruct(parsed);
    auto r = std::make_shared<KRRecurrenceRuleValue>();
    if (!ic || !krrecurrence::applyICalRule(*ic, *r))
        return nullptr;
    return r;
}
} // namespace

TEST(TextsTest, DescriptionsAndOrdinals)
{
    using L = KRCalRecurrenceRuleBusinessLogic;
    // Weekdays count from 1 for Sunday to 7 for Saturday, so {6, 2, 4} is Friday, Monday,
    // Wednesday. The weekly text puts them in week order, while days of the month stay as given:
    // {15, 1} reads "15th and 1st". A single weekday is spelled out and several are shortened.
    // Interval 2 reads "every other" in the monthly and yearly texts, but "Every 2 Weeks" in the
    // weekly one.
    const std::pair<std::function<void(L&)>, QString> cases[] = {
        {[](L& l) { l.setWeeklyRecurrenceWithInterval(2, {6, 2, 4}, std::nullopt); }, "Every 2 Weeks on Mon, Wed and Fri"},
        {[](L& l) { l.setWeeklyRecurrenceWithInterval(1, {2, 3, 4, 5, 6}, std::nullopt); }, "Every Weekday"},
        {[](L& l) { l.setWeeklyRecurrenceWithInterval(1, {1, 7}, std::nullopt); }, "Every Weekend"},
        {[](L& l) { l.setWeeklyRecurrenceWithInterval(1, {1, 2, 3, 4, 5, 6, 7}, std::nullopt); }, "Every day"},
        {[](L& l) { l.setWeeklyRecurrenceWithInterval(1, {3}, std::nullopt); }, "Every Tuesday"},
        {[](L& l) { l.setWeeklyRecurrenceWithInterval(1, {5, 3}, std::nullopt); }, "Every Tue and Thu"},
        {[](L& l) { l.setMonthlyRecurrenceWithInterval(2, {1, 15}, std::nullopt); }, "1st and 15th of every other month"},
        {[](L& l) { l.setMonthlyRecurrenceWithInterval(3, {15, 1}, std::nullopt); }, "15th and 1st of every 3rd month"},
        {[](L& l) { l.setMonthlyRecurrenceWithInterval(1, 6, -1, std::nullopt); }, "Last Fri of Every Month"},
        {[](L& l) { l.setMonthlyRecurrenceWithInterval(1, {1, 7}, -1, std::nullopt); }, "Last Weekend of Every Month"},
        {[](L& l) { l.setMonthlyRecurrenceWithInterval(1, {2, 4}, 2, std::nullopt); }, " Custom Monthly Recurrence of Every Month"},
        {[](L& l) { l.setYearlyRecurrenceWithInterval(1, 3, 2, {3}, std::nullopt); }, "2nd Tue in March"},
        {[](L& l) { l.setYearlyRecurrenceWithInterval(2, {3}, std::nullopt); }, "Every other March"},
        {[](L& l) { l.setDailyRecurrenceWithInterval(3, std::nullopt); }, "Every 3 Days"},
    };
    for (const auto& [make, expected] : cases)
        EXPECT_EQ(built(make)->businessLogic().humanReadableDescription(), expected);
    auto unknown = std::make_shared<KRRecurrenceRuleValue>();
    // A type set directly, past the builders, has no wording of its own and must fall back to the
    // general text.
    unknown->setRecurrenceType(8);
    EXPECT_EQ(unknown->businessLogic().humanReadableDescription(), QStringLiteral("Custom Repeat"));

    // The teens take "th" although they end in 1, 2 or 3, and 111 shows that this holds above one
    // hundred too: it ends in 11, so it is "111th", while 21 is "21st".
    const std::pair<int, const char*> ordinals[] = {{1, "1st"}, {2, "2nd"}, {3, "3rd"}, {11, "11th"}, {12, "12th"}, {13, "13th"},
                                                    {21, "21st"}, {22, "22nd"}, {111, "111th"}};
    for (const auto& [n, text] : ordinals)
        EXPECT_EQ(KRCalRecurrenceRuleBusinessLogic::_ordinalStringForInt(n), QString::fromLatin1(text));
}

TEST(TextsTest, BuildersSortMonthsAndKeepListsTheyDoNotName)
{
    // The months go in as 12, 1, 6 and must come out ascending.
    auto r = built([](auto& l) { l.setYearlyRecurrenceWithInterval(1, {12, 1, 6}, std::nullopt); });
    EXPECT_EQ(r->monthsOfTheYear(), KRRuleList(QList<int>{1, 6, 12}));
    // The order of these three calls is the test. The weekly builder fills the weekday list, and
    // the monthly and daily builders that follow don't name that list, so 2 and 3 must survive
    // both. The pair the monthly call sets (Tuesday, second) must be gone after the daily call.
    r->businessLogic().setWeeklyRecurrenceWithInterval(1, {2, 3}, std::nullopt);
    r->businessLogic().setMonthlyRecurrenceWithInterval(1, 3, 2, std::nullopt);
    r->businessLogic().setDailyRecurrenceWithInterval(1, std::nullopt);
    EXPECT_EQ(r->daysOfTheWeek(), KRRuleList(QList<int>{2, 3}));
    EXPECT_TRUE(r->nthWeekDaysOfTheMonth().isEmpty());
}

TEST(RRuleTest, ReadingRules)
{
    auto lastFriday = fromRRule("FREQ=MONTHLY;BYDAY=-1FR");
    ASSERT_TRUE(lastFriday);
    // Each pair is weekday, then ordinal: -1FR becomes 6 for Friday and -1 for the last one in the
    // month.
    EXPECT_EQ(lastFriday->nthWeekDaysOfTheMonth(), (QList<KRNthWeekDay>{{6, -1}}));
    auto firstMonTue = fromRRule("FREQ=MONTHLY;BYDAY=MO,TU");
    // Weekdays without a number in a monthly rule are read with ordinal 1, so MO,TU becomes the
    // first Monday and the first Tuesday.
    EXPECT_EQ(firstMonTue->nthWeekDaysOfTheMonth(), (QList<KRNthWeekDay>{{2, 1}, {3, 1}}));
    // An hourly frequency has no counterpart in the value rules, so the reader refuses it and the
    // helper returns null.
    EXPECT_FALSE(fromRRule("FREQ=HOURLY"));
    auto mondayWeeks = fromRRule("FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,TU;WKST=MO");
    // WKST=MO is kept as first day of the week 2. With weeks running from Monday, Sunday is the
    // last day, so the list below is 3, 1 although the text names SU first.
    EXPECT_EQ(mondayWeeks->fdow(), 2);
    EXPECT_EQ(mondayWeeks->daysOfTheWeek(), KRRuleList(QList<int>{3, 1}));
    auto until = fromRRule("FREQ=DAILY;UNTIL=20250201T030000Z");
    ASSERT_TRUE(until->recurrenceEnd());
    // 03:00 UTC on 1 February is 22:00 on 31 January in New York, the display zone set in main.
    // The end moves to the last second of that local day, so the expected date is 31 January and
    // not 1 February.
    EXPECT_EQ(until->recurrenceEnd()->endTime(), local(2025, 1, 31, 23, 59, 59));
    auto count = fromRRule("FREQ=YEARLY;COUNT=4;BYMONTH=5;BYDAY=2SU");
    EXPECT_EQ(count->recurrenceEnd()->occurrenceCount(), 4);
    EXPECT_EQ(count->monthsOfTheYear(), KRRuleList(QList<int>{5}));
    // 2SU with BYMONTH=5 is split over two lists: the month goes to monthsOfTheYear and the second
    // Sunday to the weekday pairs.
    EXPECT_EQ(count->nthWeekDaysOfTheMonth(), (QList<KRNthWeekDay>{{1, 2}}));

    // Bad input reads into something the stepping ends on its own.
    for (const char* text : {"FREQ=DAILY;INTERVAL=0", "FREQ=MONTHLY;BYMONTHDAY=0", "FREQ=MONTHLY;BYMONTHDAY=99", "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=0",
                             "FREQ=MONTHLY;BYDAY=5MO,5TU", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", "FREQ=DAILY;COUNT=2000000000;X-FOO=1",
                             "FREQ=SOMETIMES", "FREQ=DAILY;UNTIL=19990101T000000Z"}) {
        SCOPED_TRACE(text);
        auto r = fromRRule(text);
        if (!r)
            continue;
        // The last argument caps the number of starts at 5000, and the check allows one more.
        // Texts the reader refuses were skipped above. For the others it is enough that the call
        // returns and stays within the bound; which dates come out is not checked here.
        const auto dates = KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(*r, local(2024, 1, 1, 9), 60, false, 0, local(2026, 1, 1), 5000);
        EXPECT_LE(dates.size(), 5001u);
    }
}

TEST(RRuleTest, WritingRules)
{
    // One builder call, the all-day flag handed to the writer, and the exact line expected. The
    // flag matters for rules that end by date, because it decides the form of UNTIL.
    struct Case {
        std::function<void(KRCalRecurrenceRuleBusinessLogic&)> make;
        bool allDay;
        const char* expected;
    };
    const KRRecurrenceEndOpt jan31 = KRCalRecurrenceEnd::recurrenceEndWithEndDate(local(2025, 1, 31));
    // An interval of 1 is left out of the text, and WKST appears in the weekly case alone. One
    // weekday with an ordinal is written as -1FR, several share a BYSETPOS. The yearly weekday
    // rule without months writes neither BYDAY nor BYMONTH.
    const Case cases[] = {
        {[](auto& l) { l.setMonthlyRecurrenceWithInterval(1, 6, -1, std::nullopt); }, false, "RRULE:FREQ=MONTHLY;BYDAY=-1FR"},
        {[](auto& l) { l.setMonthlyRecurrenceWithInterval(1, {2, 4}, 2, std::nullopt); }, false, "RRULE:FREQ=MONTHLY;BYDAY=MO,WE;BYSETPOS=2"},
        {[](auto& l) { l.setYearlyRecurrenceWithInterval(1, 3, 2, {3, 9}, std::nullopt); }, false, "RRULE:FREQ=YEARLY;BYDAY=2TU;BYMONTH=3,9"},
        {[](auto& l) { l.setYearlyRecurrenceWithInterval(1, 3, 2, {}, std::nullopt); }, false, "RRULE:FREQ=YEARLY"},
        {[](auto& l) { l.setWeeklyRecurrenceWithInterval(2, {2, 5}, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(10)); }, false,
         "RRULE:FREQ=WEEKLY;COUNT=10;INTERVAL=2;BYDAY=MO,TH;WKST=SU"},
        {[&](auto& l) { l.setDailyRecurrenceWithInterval(1, jan31); }, false, "RRULE:FREQ=DAILY;UNTIL=20250131T143000Z"},
        {[&](auto& l) { l.setDailyRecurrenceWithInterval(1, jan31); }, true, "RRULE:FREQ=DAILY;UNTIL=20250131"},
    };
    for (const auto& c : cases) {
        auto r = built(c.make);
        r->setCreationTimeZone(QString());
        // The start's time of day goes into UNTIL. An end on 31 January with a start at 09:30 in
        // New York is 14:30 UTC, hence 20250131T143000Z; the all-day form writes just the date.
        // Trimming removes the line end around the text.
        const QString text = krrecurrence::iCalFormatWithStartDate(*r, local(2024, 12, 2, 9, 30), c.allDay).trimmed();
        EXPECT_EQ(text, QString::fromLatin1(c.expected));
    }
}

TEST(SystemFormTest, BothWaysAndComparison)
{
    auto weekly = built([](auto& l) { l.setWeeklyRecurrenceWithInterval(2, {2, 5}, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(10)); });
    const auto ek = krrecurrence::ekRule(*weekly);
    ASSERT_TRUE(ek);
    // The system form counts frequencies differently from a plain weekday or interval number: in
    // this test 1 is weekly, 2 monthly, 3 yearly and 4 hourly.
    EXPECT_EQ(ek->frequency, 1);
    EXPECT_EQ(ek->interval, 2);
    // The second number of a day is its ordinal, and 0 means that the day has none of its own.
    EXPECT_EQ(ek->daysOfTheWeek, (QList<EKRecurrenceDayOfWeek>{{2, 0}, {5, 0}}));
    EXPECT_EQ(ek->recurrenceEnd, EKRecurrenceEnd::recurrenceEndWithOccurrenceCount(10));
    KRRecurrenceRuleValue back;
    ASSERT_TRUE(krrecurrence::applyEKRule(*ek, back));
    EXPECT_EQ(back.daysOfTheWeek(), KRRuleList(QList<int>{2, 5}));
    // After the round trip the original rule must also compare equal to its own system form, since
    // that comparison tells whether anything needs writing back.
    EXPECT_TRUE(krrecurrence::isEqualToEkRecurrenceRule(*weekly, &*ek));

    auto lastFriday = built([](auto& l) { l.setMonthlyRecurrenceWithInterval(1, 6, -1, std::nullopt); });
    // A single weekday carries its ordinal in the day itself, so no set position is needed.
    EXPECT_EQ(krrecurrence::ekRule(*lastFriday)->daysOfTheWeek, (QList<EKRecurrenceDayOfWeek>{{6, -1}}));
    EXPECT_TRUE(krrecurrence::ekRule(*lastFriday)->setPositions.isEmpty());
    auto secondMonWed = built([](auto& l) { l.setMonthlyRecurrenceWithInterval(1, {2, 4}, 2, std::nullopt); });
    const auto secondEk = krrecurrence::ekRule(*secondMonWed);
    // With several weekdays the ordinal applies to the whole set, so it moves to setPositions and
    // the days carry 0. In January 2025 the second day of the Monday and Wednesday set is Monday
    // the 6th, after Wednesday the 1st; the second Monday would be the 13th.
    EXPECT_EQ(secondEk->setPositions, QList<int>{2});
    EXPECT_EQ(secondEk->daysOfTheWeek, (QList<EKRecurrenceDayOfWeek>{{2, 0}, {4, 0}}));
    EXPECT_TRUE(krrecurrence::isEqualToEkRecurrenceRule(*secondMonWed, &*secondEk));

    EKRecurrenceRule mothersDay;
    mothersDay.frequency = 3;
    // The second Sunday, which together with month 5 must read into the same lists as the RRULE
    // text BYMONTH=5;BYDAY=2SU.
    mothersDay.daysOfTheWeek = {{1, 2}};
    mothersDay.monthsOfTheYear = {5};
    KRRecurrenceRuleValue may;
    ASSERT_TRUE(krrecurrence::applyEKRule(mothersDay, may));
    EXPECT_EQ(may.monthsOfTheYear(), KRRuleList(QList<int>{5}));
    EXPECT_EQ(may.nthWeekDaysOfTheMonth(), (QList<KRNthWeekDay>{{1, 2}}));

    // Monthly on several days of the month keeps them all, so the bridge has nothing to write back.
    EKRecurrenceRule days;
    days.frequency = 2;
    days.daysOfTheMonth = {1, 15};
    KRRecurrenceRuleValue twice;
    ASSERT_TRUE(krrecurrence::applyEKRule(days, twice));
    EXPECT_EQ(twice.daysOfTheMonth(), KRRuleList(QList<int>{1, 15}));
    EXPECT_TRUE(krrecurrence::isEqualToEkRecurrenceRule(twice, &days));
    // Every Monday and Tuesday of the month: a form the comparison finds equal.
    EKRecurrenceRule everyMonTue;
    everyMonTue.frequency = 2;
    everyMonTue.daysOfTheWeek = {{2, 0}, {3, 0}};
    KRRecurrenceRuleValue monTue;
    ASSERT_TRUE(krrecurrence::applyEKRule(everyMonTue, monTue));
    EXPECT_TRUE(krrecurrence::isEqualToEkRecurrenceRule(monTue, &everyMonTue));

    EKRecurrenceRule hourly;
    hourly.frequency = 4;
    KRRecurrenceRuleValue none;
    // As with RRULE, an hourly rule is refused on reading.
    EXPECT_FALSE(krrecurrence::applyEKRule(hourly, none));
    // An interval of 0 can be stored in the value but has no system form, so the conversion
    // answers with nothing instead of a rule.
    auto zero = built([](auto& l) { l.setDailyRecurrenceWithInterval(0, std::nullopt); });
    EXPECT_FALSE(krrecurrence::ekRule(*zero));
}

TEST(RRuleTest, FuzzFindingsStayBounded)
{
    // RRULE texts that once went wrong on the road from reader to stepping to writer.
    QDir dir(kr::test::dataPath(QStringLiteral("fuzz")));
    const QStringList names = dir.entryList(QDir::Files);
    // Without this check a missing or empty data folder would let the test pass, because the loop
    // below would have nothing to run.
    EXPECT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_LE(rruleroad::run(f.readAll()), 2001u) << name.toStdString();
    }
}

TEST(RRuleTest, RuleObjectPacksOrdinalsAndCutsOverlongLists)
{
    auto ic = ICRecurrenceRule::ruleWithIcalRuleStruct(icalrecurrencetype_from_string("FREQ=MONTHLY;BYDAY=-1FR,2TU,WE"));
    ASSERT_TRUE(ic);
    // libical keeps BYDAY in weekday order.
    EXPECT_EQ(ic->repeatsOnWeekDays, (std::vector<int>{3, 4, 6}));
    EXPECT_EQ(ic->nthOccurrences, (std::vector<int>{2, 0, -1}));
    const icalrecurrencetype back = ic->toIcalRecurrenceType();
    // libical packs an entry as ordinal times 8 plus weekday, with the sign over the whole. 2TU is
    // 2 * 8 + 3 = 19, plain WE is 4, and -1FR is -(8 + 6) = -14.
    EXPECT_EQ(back.by_day[0], 2 * 8 + 3);
    EXPECT_EQ(back.by_day[1], 4);
    EXPECT_EQ(back.by_day[2], -(1 * 8 + 6));
    // The marker after the last entry ends the list for libical, so it has to follow directly on
    // the three days.
    EXPECT_EQ(back.by_day[3], ICAL_RECURRENCE_ARRAY_MAX);

    ICRecurrenceRule weekly(4);
    // Twenty months are more than the fixed by_month array holds. The copy has to stop at the
    // array's end, and its last slot then carries a month.
    weekly.repeatsOnMonths = std::vector<int>(20, 3);
    const icalrecurrencetype cut = weekly.toIcalRecurrenceType();
    EXPECT_EQ(cut.by_month[ICAL_BY_MONTH_SIZE - 1], 3);
}
