/*
 * Checks the small iCalendar value types: durations, periods, recurrence dates and ids, exception
 * dates and exception rules. The usual path is to parse a VEVENT, convert its libical properties
 * into objects, look at the fields, then render the objects and compare the text. Properties that
 * can carry several values are walked with libical's property iterator and flattened into one
 * list, so indexes in the assertions count values and not lines. The remaining tests convert
 * instants to libical times and build properties straight from strings.
 */
#include "TestSupport.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>

using namespace ictest;

TEST(ICDurationValueTest, SplitsAndTotals)
{
    // 604800 is one week in seconds. Whole weeks are taken out first, so nothing is left for the
    // smaller units.
    auto twoWeeks = ICDurationValue::durationFromInt(2 * 604800);
    EXPECT_EQ(twoWeeks->weeks(), 2u);
    EXPECT_EQ(twoWeeks->days() + twoWeeks->hours() + twoWeeks->minutes() + twoWeeks->seconds(), 0u);

    // The total is -90061 seconds. The sign is held apart from the parts, which stay positive, and
    // is applied again in totalSeconds and in the text.
    auto neg = ICDurationValue::durationFromInt(-(86400 + 3600 + 60 + 1));
    EXPECT_TRUE(neg->isNegative());
    EXPECT_EQ(neg->weeks(), 0u);
    EXPECT_EQ(neg->days(), 1u);
    EXPECT_EQ(neg->hours(), 1u);
    EXPECT_EQ(neg->minutes(), 1u);
    EXPECT_EQ(neg->seconds(), 1u);
    EXPECT_EQ(neg->totalSeconds(), -(86400 + 3600 + 60 + 1));
    EXPECT_EQ(neg->iCalString(), QStringLiteral("-P1DT1H1M1S"));

    ICDurationValue zero;
    // Setting seven days carries over into one week and leaves zero days. Setting the hours
    // afterwards does not disturb that week.
    zero.setDays(7);
    EXPECT_EQ(zero.weeks(), 1u);
    EXPECT_EQ(zero.days(), 0u);
    zero.setHours(2);
    EXPECT_EQ(zero.weeks(), 1u);
    EXPECT_EQ(zero.hours(), 2u);

    // A negative flag on a zero duration is ignored, so there is no "minus zero". Once a week is
    // added the same flag counts and the total becomes -604800.
    icaldurationtype d = icaldurationtype_null_duration();
    d.is_neg = 1;
    EXPECT_FALSE(ICDurationValue(d).isNegative());
    d.weeks = 1;
    EXPECT_EQ(ICDurationValue(d).totalSeconds(), -604800);
    // libical marks a bad duration with -1 in is_neg. That value makes the duration invalid but
    // not negative, so the total stays positive.
    d.is_neg = -1;
    EXPECT_FALSE(ICDurationValue(d).isValid());
    EXPECT_EQ(ICDurationValue(d).totalSeconds(), 604800);
}

TEST(ICPeriodOfTimeTest, EndAndDurationExcludeEachOther)
{
    auto p = ICPeriodOfTime::periodWithString(QStringLiteral("20200101T100000Z/20200101T120000Z"));
    EXPECT_EQ(p->iCalString(), QStringLiteral("20200101T100000Z/20200101T120000Z"));
    // A period holds either an end or a duration. Setting the duration clears the end to a null
    // time, and setting the end below resets the duration to 0, so the text always has one form.
    p->setDuration(ICDurationValue::durationFromInt(3600));
    EXPECT_EQ(p->endTime()->dateTime.year, 0);
    EXPECT_TRUE(icaltime_is_null_time(p->period.end));
    EXPECT_EQ(p->iCalString(), QStringLiteral("20200101T100000Z/PT1H"));
    p->setEndTime(ICDate::dateWithUTF8String("20200101T130000Z"));
    EXPECT_EQ(p->duration()->totalSeconds(), 0);
    // Unreadable text still gives an object, whose period is libical's null period; callers have
    // to test the period and not the pointer.
    auto bad = ICPeriodOfTime::periodWithString(QStringLiteral("nonsense"));
    EXPECT_TRUE(icalperiodtype_is_null_period(bad->period));
}

TEST(NSDateLibicalTest, InstantToFields)
{
    // toSecsSinceEpoch drops the 700 milliseconds, so 0.7 is added back to get an instant inside a
    // second. The expected text shows 10:00:00, cut down and not rounded up.
    const auto winter = platform::fromUnixSeconds(
        double(QDateTime(QDate(2020, 1, 15), QTime(10, 0, 0, 700), QTimeZone::utc()).toSecsSinceEpoch()) + 0.7);
    icaltimetype g = NSDateLibical::icalTimeWithTimeZone(winter, iczone::gmt(), false);
    EXPECT_TRUE(icaltime_is_utc(g));
    EXPECT_EQ(QString::fromUtf8(icaltime_as_ical_string(g)), QStringLiteral("20200115T100000Z"));
    // Berlin is an hour ahead in January, giving 11:00. The text has no "Z", since only the GMT
    // zone marks a time as UTC.
    icaltimetype b = NSDateLibical::icalTimeWithTimeZone(winter, iczone::zoneWithName("Europe/Berlin"), false);
    EXPECT_EQ(QString::fromUtf8(icaltime_as_ical_string(b)), QStringLiteral("20200115T110000"));
    // A zone named "UTC" is not the "GMT" zone: written floating.
    icaltimetype u = NSDateLibical::icalTimeWithTimeZone(winter, iczone::zoneWithName("UTC"), false);
    EXPECT_FALSE(icaltime_is_utc(u));
    // With the last argument true only the calendar day in that zone is kept, and the time is
    // dropped.
    icaltimetype day = NSDateLibical::icalTimeWithTimeZone(winter, iczone::zoneWithName("Europe/Berlin"), true);
    EXPECT_EQ(QString::fromUtf8(icaltime_as_ical_string(day)), QStringLiteral("20200115"));
}

TEST(ICRecurrenceDateTest, ReadsEveryValueInOrder)
{
    auto c = parse(QStringLiteral("BEGIN:VEVENT\n"
                                  "RDATE;VALUE=DATE:20200101,20200202\n"
                                  "RDATE:20200303T100000Z\n"
                                  "RDATE;VALUE=PERIOD:20200101T100000Z/20200101T120000Z\n"
                                  "RDATE;TZID=Europe/Berlin:20200404T100000\n"
                                  "END:VEVENT\n"));
    // The first line yields two values and the other three one each, so the indexes are 0 and 1
    // for the dates, 2 for the UTC time, 3 for the period and 4 for the Berlin time.
    ICList<ICRecurrenceDate> all;
    for (icalproperty* p = first(c.get(), ICAL_RDATE_PROPERTY); p; p = icalcomponent_get_next_property(c.get(), ICAL_RDATE_PROPERTY))
        for (auto& r : ICRecurrenceDate::recurrenceDatesWithProperty(p))
            all.push_back(r);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_TRUE(all[0]->date->isDateOnly());
    EXPECT_EQ(all[1]->date->dateTime.month, 2);
    EXPECT_TRUE(all[2]->date->isUTC());
    // A value is either a date or a period: for a PERIOD the date stays null, so it must not be
    // read without a check.
    EXPECT_FALSE(all[3]->date);
    ASSERT_TRUE(all[3]->timePeriod);
    EXPECT_EQ(iczone::name(all[4]->date->timeZone), QStringLiteral("Europe/Berlin"));

    // Each object is written as a property of its own, so the pair read from one line does not
    // come back joined by a comma.
    EXPECT_EQ(render(all[0]->newIcalproperty()), QStringLiteral("RDATE;VALUE=DATE:20200101"));
    EXPECT_EQ(render(all[2]->newIcalproperty()), QStringLiteral("RDATE:20200303T100000Z"));
    EXPECT_EQ(render(all[3]->newIcalproperty()), QStringLiteral("RDATE;VALUE=PERIOD:20200101T100000Z/20200101T120000Z"));
    EXPECT_EQ(render(all[4]->newIcalproperty()), QStringLiteral("RDATE;TZID=Europe/Berlin:20200404T100000"));

    auto gmtDate = std::make_shared<ICRecurrenceDate>();
    // Instant 0 is the start of 2001 in UTC, not of 1970. It is written with "Z" and without a
    // TZID.
    gmtDate->setDate(ICDate::dateWithUTCDate(0));
    EXPECT_EQ(render(gmtDate->newIcalproperty()), QStringLiteral("RDATE:20010101T000000Z"));

    auto back = std::dynamic_pointer_cast<ICRecurrenceDate>(unarchiveObjectWithData(archivedDataWithRootObject(*all[1])));
    ASSERT_TRUE(back && back->date);
    EXPECT_EQ(back->date->dateTime.month, 2);
}

TEST(ICDurationTest, WritesCountsAsGiven)
{
    // The counts are written as given: 90 minutes stay PT90M and are not turned into PT1H30M.
    EXPECT_EQ(render(ICDuration::durationWithWeeks(0, 0, 0, 90, 0)->newIcalproperty()), QStringLiteral("DURATION:PT90M"));
    EXPECT_EQ(ICDuration::durationWithSeconds(45)->valueAsSeconds(), 45);
    auto c = parse(QStringLiteral("BEGIN:VEVENT\nDURATION:-P1W\nEND:VEVENT\n"));
    auto d = ICDuration::durationWithProperty(first(c.get(), ICAL_DURATION_PROPERTY));
    EXPECT_EQ(d->valueAsSeconds(), -604800);
    EXPECT_EQ(render(d->newIcalproperty()), QStringLiteral("DURATION:-P1W"));
}

TEST(ICRecurrenceIdTest, KeepsRangeAndZone)
{
    auto c = parse(QStringLiteral("BEGIN:VEVENT\nRECURRENCE-ID;RANGE=THISANDFUTURE;TZID=Europe/Berlin;X-A=1:20200404T100000\nEND:VEVENT\n"));
    auto r = ICRecurrenceID::recurrenceIDWithProperty(first(c.get(), ICAL_RECURRENCEID_PROPERTY));
    EXPECT_EQ(r->range, ICAL_RANGE_THISANDFUTURE);
    EXPECT_EQ(r->xParameters.size(), 1u);
    // Parameters are written in a fixed order, TZID, then RANGE, then the extension, although the
    // input has RANGE first.
    EXPECT_EQ(render(r->newIcalproperty()),
              QStringLiteral("RECURRENCE-ID;TZID=Europe/Berlin;RANGE=THISANDFUTURE;X-A=1:20200404T100000"));
    auto u = ICRecurrenceID::initWithDate(ICDate::dateWithUTCDate(0));
    EXPECT_EQ(render(u->newIcalproperty()), QStringLiteral("RECURRENCE-ID:20010101T000000Z"));
}

TEST(ICExceptionDateTest, OneDatePerValueWithItsZone)
{
    auto c = parse(QStringLiteral("BEGIN:VEVENT\n"
                                  "EXDATE;TZID=Europe/Berlin:20200101T100000,20200102T100000\n"
                                  "EXDATE;VALUE=DATE:20200301\n"
                                  "EXDATE;TZID=Nowhere/Else:20200401T100000\n"
                                  "END:VEVENT\n"));
    LogCapture log;
    ICList<ICExceptionDate> all;
    for (icalproperty* p = first(c.get(), ICAL_EXDATE_PROPERTY); p; p = icalcomponent_get_next_property(c.get(), ICAL_EXDATE_PROPERTY))
        for (auto& e : ICExceptionDate::exceptionDatesWithProperty(p))
            all.push_back(e);
    ASSERT_EQ(all.size(), 4u);
    // Both dates of the first line get its TZID, so each can be written alone without losing its
    // zone.
    EXPECT_EQ(iczone::name(all[0]->date->timeZone), QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(all[1]->timeZone->timeZoneName, QStringLiteral("Europe/Berlin"));
    EXPECT_TRUE(all[2]->date->isDateOnly());
    EXPECT_TRUE(log.contains(QStringLiteral("ICExceptionDate: unknown parameter type found: VALUE")));
    // An unknown zone leaves the date without one, but the TZID text is kept and written back, so
    // nothing is lost on a round trip.
    EXPECT_FALSE(all[3]->date->timeZone);
    EXPECT_EQ(render(all[0]->newIcalproperty()), QStringLiteral("EXDATE;TZID=Europe/Berlin:20200101T100000"));
    EXPECT_EQ(render(all[1]->newIcalproperty()), QStringLiteral("EXDATE;TZID=Europe/Berlin:20200102T100000"));
    EXPECT_EQ(render(all[2]->newIcalproperty()), QStringLiteral("EXDATE;VALUE=DATE:20200301"));
    EXPECT_EQ(render(all[3]->newIcalproperty()), QStringLiteral("EXDATE;TZID=Nowhere/Else:20200401T100000"));
}

TEST(ICExceptionRuleTest, SameConversionAsRrule)
{
    auto c = parse(QStringLiteral("BEGIN:VEVENT\nEXRULE;X-A=1;X-B=2:FREQ=MONTHLY;INTERVAL=2;COUNT=5;BYDAY=-1SU,2MO\nEND:VEVENT\n"));
    auto r = ICExceptionRule::exceptionRuleWithProperty(first(c.get(), ICAL_EXRULE_PROPERTY));
    ASSERT_TRUE(r->recurrenceRule);
    EXPECT_EQ(r->recurrenceRule->frequency, ICAL_MONTHLY_RECURRENCE);
    // Week days pair with their ordinals, whatever order libical keeps them in.
    std::vector<std::pair<int, int>> days;
    for (size_t i = 0; i < r->recurrenceRule->repeatsOnWeekDays.size(); ++i)
        days.emplace_back(r->recurrenceRule->repeatsOnWeekDays[i], r->recurrenceRule->nthOccurrences[i]);
    std::sort(days.begin(), days.end());
    EXPECT_EQ(days, (std::vector<std::pair<int, int>>{{1, -1}, {2, 2}}));
    // There is room for one extension parameter and the last one read wins, so X-A is gone from
    // the written text.
    EXPECT_EQ(r->xParameter->name, QStringLiteral("X-B"));
    const QString written = render(r->newIcalproperty());
    EXPECT_TRUE(written.startsWith(QStringLiteral("EXRULE;X-B=2:FREQ=MONTHLY;"))) << written.toStdString();
    // The parts after FREQ are not compared as literal text. Reading the output again and
    // comparing the two rules avoids depending on the order in which they are written.
    auto again = parse(QStringLiteral("BEGIN:VEVENT\n") + written + QStringLiteral("\nEND:VEVENT\n"));
    auto r2 = ICExceptionRule::exceptionRuleWithProperty(first(again.get(), ICAL_EXRULE_PROPERTY));
    EXPECT_EQ(r2->recurrenceRule->iCalString(), r->recurrenceRule->iCalString());
    EXPECT_EQ(r2->recurrenceRule->repeatCount, 5);
}

TEST(ICPropertyTest, PropertiesWithStrings)
{
    // One rule and two exception dates make three objects, in the order of the strings.
    auto list = icproperty::propertiesWithStrings(
        {QStringLiteral("RRULE:FREQ=WEEKLY;COUNT=4;BYDAY=TU"), QStringLiteral("EXDATE:20200107T100000Z,20200114T100000Z")});
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_TRUE(std::dynamic_pointer_cast<ICRecurrenceRule>((*list)[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<ICExceptionDate>((*list)[2]));
    // A rule that cannot be parsed makes the whole result null, while a readable property of an
    // unsupported kind is skipped and leaves an empty list. Callers can tell failure from nothing
    // found.
    EXPECT_FALSE(icproperty::propertiesWithStrings({QStringLiteral("RRULE:FREQ=SOMETIMES;COUNT=x")}));
    auto none = icproperty::propertiesWithStrings({QStringLiteral("SUMMARY:x")});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}
