// The week theme: settings and their change sets, the first-day rule, copies, page arithmetic.
#include "WeekFixture.h"

#include "views/week/WeekTheme.h"

#include "platform/time/Clock.h"

#include <thread>

using namespace weektest;
namespace wt = weektheme;

namespace {

class ThemeTest : public ::testing::Test {
protected:
    // The settings come before create(), which reads them, and the handler is added last, so
    // writes made here are not among the calls the tests count.
    void SetUp() override
    {
        restore.set(KRDefaultKeys::KRDNumberOfDaysToShowInWeekView, 7);
        restore.set(KRDefaultKeys::KRFirstDayOfWeekView, 2);
        theme = VQCalendarWeekViewTheme::create();
        handler = theme->addChangedHandler([this](const QSet<QString>& keys) { calls.push_back(keys); });
    }
    // The handler captures this fixture, so it is removed before the fixture and its list of calls
    // go away.
    void TearDown() override { theme->removeChangeHandler(handler); }
    // Lets the queued settings block run.
    void settle() { spin(60); }

    SettingsRestorer restore;
    kr::test::ClockRestorer clock;
    std::shared_ptr<VQCalendarWeekViewTheme> theme;
    VQThemeHandlerToken handler;
    std::vector<QSet<QString>> calls;
};

// Formats in local time because the expected strings are written as local days; seconds are kept
// so that page ends at 23:59:59 can be checked.
QString day(platform::TimeValue t) { return platform::toQDateTime(t).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

} // namespace

TEST_F(ThemeTest, SettingsChangesReachEachHandlerOnceOnTheMainThreadWithTheWholeSet)
{
    std::vector<QSet<QString>> second;
    // Captures a local list by reference, so this handler has to be removed before the test
    // returns.
    auto h2 = theme->addChangedHandler([&](const QSet<QString>& keys) { second.push_back(keys); });
    // Written from another thread, three keys in a row.
    std::thread writer([] {
        settings().setObject(14, KRDefaultKeys::KRDayViewFontSize);
        settings().setObject(false, KRDefaultKeys::KRTasksShowInDay);
        settings().setObject(QVariantList{0.1, 0.2, 0.3, 1.0}, KRDefaultKeys::KRColorWeekends);
    });
    // Joining first means the three writes are complete before the main loop runs, so they can
    // arrive together as one set.
    writer.join();
    EXPECT_TRUE(calls.empty()) << "handlers run from the main loop only";
    settle();
    const QSet<QString> expected{wt::baseFontSize, wt::showsTasks, wt::weekendBackgroundColor};
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], expected);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], expected);
    EXPECT_EQ(theme->values().baseFontSize, 14);
    EXPECT_EQ(theme->values().headerHourLabelFont.size, 12) << "a new item font size leaves the fonts alone";
    // Components count from 0, so this is the second number, 0.2; the tolerance allows for
    // rounding in the colour.
    EXPECT_NEAR(theme->values().weekendBackgroundColor.component(1), 0.2, 1e-6);

    // A write that touches none of the theme's settings calls nobody.
    calls.clear();
    restore.set(KRDefaultKeys::KRMonthCellFontSize, 20);
    settle();
    EXPECT_TRUE(calls.empty());

    // A removed handler hears nothing more.
    theme->removeChangeHandler(h2);
    restore.set(KRDefaultKeys::KRDayViewFontSize, 15);
    settle();
    EXPECT_EQ(second.size(), 1u);
    // The list was emptied above, so this one call is the font size change, seen by the handler
    // that is still registered.
    EXPECT_EQ(calls.size(), 1u);
    // The writer thread went past the restorer, so the three settings are given values here, and
    // the last settle() delivers that change while the theme and its handler still exist.
    restore.set(KRDefaultKeys::KRDayViewFontSize, 12);
    restore.set(KRDefaultKeys::KRTasksShowInDay, true);
    restore.set(KRDefaultKeys::KRColorWeekends, QVariantList{0.935, 0.964, 1.0, 1.0});
    settle();
}

TEST_F(ThemeTest, RepresentedDateCallsHandlersOnlyWhenItChanges)
{
    const platform::TimeValue t = theme->representedDate();
    theme->setRepresentedDate(t);
    EXPECT_TRUE(calls.empty());
    // With false the date is stored without telling the handlers. The next call is therefore
    // compared with t + 1, and t + 2 counts as a change.
    theme->setRepresentedDate(t + 1, false);
    EXPECT_TRUE(calls.empty());
    theme->setRepresentedDate(t + 2);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], QSet<QString>{wt::representedDate});
}

TEST_F(ThemeTest, ShorterPagesStartOnTodayAndLeaveTheStoredWeekdayAlone)
{
    restore.set(KRDefaultKeys::KRDNumberOfDaysToShowInWeekView, 5);
    settle();
    ASSERT_EQ(calls.size(), 1u);
    // One write changes two values: with fewer than 7 days the first day becomes 0, meaning today,
    // so both keys are reported in a single call.
    EXPECT_EQ(calls[0], (QSet<QString>{wt::numberOfDaysInWeek, wt::firstDayOfWeek}));
    EXPECT_EQ(theme->numberOfDaysInWeek(), 5u);
    EXPECT_EQ(theme->firstDayOfWeek(), 0);
    EXPECT_EQ(settings().integerForKey(KRDefaultKeys::KRFirstDayOfWeekView), 2) << "the user's weekday is kept";

    // Back to 7 days: Monday again, without anyone having to set it anew.
    restore.set(KRDefaultKeys::KRDNumberOfDaysToShowInWeekView, 7);
    settle();
    EXPECT_EQ(theme->firstDayOfWeek(), 2);
}

TEST_F(ThemeTest, AThemeWithoutThePageKeysKeepsItsOwnValues)
{
    auto mutableTheme = theme->mutableCopy();
    // Dropping a key cuts the theme off from that setting, so later changes to it no longer
    // overwrite the value held here.
    for (const QString& key : {wt::numberOfDaysInWeek, wt::firstDayOfWeek, wt::showsISOWeekNumbers})
        mutableTheme->removeChangeHandlerKey(key);
    mutableTheme->setNumberOfDaysInWeek(1);
    mutableTheme->setFirstDayOfWeek(0);
    restore.set(KRDefaultKeys::KRDNumberOfDaysToShowInWeekView, 3);
    restore.set(KRDefaultKeys::KRShowISOWeekNumbers, true);
    settle();
    EXPECT_EQ(mutableTheme->numberOfDaysInWeek(), 1u);
    // The value copied from the fixture's theme stays although the setting is now true.
    EXPECT_FALSE(mutableTheme->values().showsISOWeekNumbers);
    // Setting the first day on the theme to 0 did not write it back to the settings.
    EXPECT_EQ(settings().integerForKey(KRDefaultKeys::KRFirstDayOfWeekView), 2);
}

TEST_F(ThemeTest, CopiesTakeEveryValueAndNoHandlers)
{
    auto source = theme->mutableCopy();
    source->setDayStartsAtHour(9);
    source->setShowsISOWeekNumbers(false);
    // An emptied map has to stay empty in the copies; it must not be filled again from the
    // settings.
    source->mutableValues().startWorkHours = {};
    source->removeChangeHandlerKey(wt::taskStyle);
    source->addChangedHandler([](const QSet<QString>&) {});
    // The explicit conversion gives both elements the same pointer type, which the braced list
    // needs. Both ways of copying are held to the same rules.
    for (const std::shared_ptr<VQCalendarWeekViewTheme>& copy : {source->copy(), std::shared_ptr<VQCalendarWeekViewTheme>(source->mutableCopy())}) {
        EXPECT_EQ(copy->values().dayStartsAtHour, 9);
        EXPECT_FALSE(copy->values().showsISOWeekNumbers);
        EXPECT_TRUE(copy->values().startWorkHours.isEmpty());
        EXPECT_FALSE(copy->changeHandlerKeys().contains(wt::taskStyle));
        EXPECT_EQ(copy->representedDate(), source->representedDate());
        EXPECT_EQ(copy->changeHandlerCount(), 0u);
    }
    EXPECT_EQ(source->changeHandlerCount(), 1u);
}

TEST_F(ThemeTest, BadSettingsReadAsFallbacks)
{
    struct Row {
        QVariant days;
        QVariant firstDay;
        unsigned expectedDays;
        int expectedFirstDay;
    };
    // Day counts are forced into 1 to 31: 0 and -3 give 1, 10000 gives 31. With 7 days, first days
    // 9 and -1 fall back to 0 while 7 is kept; with other counts the stored 2 is set aside for 0.
    const Row rows[] = {{0, 2, 1, 0}, {-3, 2, 1, 0}, {10000, 2, 31, 0}, {7, 9, 7, 0}, {7, -1, 7, 0}, {7, 7, 7, 7}};
    for (const Row& r : rows) {
        restore.set(KRDefaultKeys::KRDNumberOfDaysToShowInWeekView, r.days);
        restore.set(KRDefaultKeys::KRFirstDayOfWeekView, r.firstDay);
        // A new theme reads the settings while it is created, so no settle() is needed before
        // looking at it.
        auto t = VQCalendarWeekViewTheme::create();
        EXPECT_EQ(t->numberOfDaysInWeek(), r.expectedDays) << r.days.toString().toStdString();
        EXPECT_EQ(t->firstDayOfWeek(), r.expectedFirstDay) << r.firstDay.toString().toStdString();
        const VQCalendarDateRange page = t->dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(-1);
        EXPECT_EQ(page.numberOfDays(), r.expectedDays);
    }
    // Three components instead of four make the colour invalid rather than filling in the missing
    // one.
    restore.set(KRDefaultKeys::KRColorWeekends, QVariantList{0.5, 0.5, 0.5});
    const QDateTime eight(QDate(2026, 1, 5), QTime(8, 0));
    restore.set(KRDefaultKeys::KRWorkHoursStartTimeDictionary,
                QVariantMap{{"1", eight}, {"7", eight}, {"Monday", eight}, {"2", QStringLiteral("08:00")}, {"01", eight}});
    auto t = VQCalendarWeekViewTheme::create();
    EXPECT_FALSE(t->values().weekendBackgroundColor.isValid());
    // "7", "Monday" and "01" carry the same usable time as "1", so they can fail by their key
    // alone; "2" carries a string instead of a date and time.
    EXPECT_EQ(t->values().startWorkHours.keys(), QStringList{"1"});
}

TEST(ThemeStatic, LevelOfDetailAndDayNames)
{
    // The limits 50, 100 and 200 belong to the higher level: 49.9 gives 0 and 50 gives 1.
    const std::pair<double, int> rows[] = {{0, 0}, {49.9, 0}, {50, 1}, {99.9, 1}, {100, 2}, {199, 2}, {200, 3}, {1000, 3}};
    for (auto [height, level] : rows)
        EXPECT_EQ(VQCalendarWeekViewTheme::levelOfDetailForHourDisplayHeight(height), level) << height;
    EXPECT_EQ(VQCalendarWeekViewTheme::debugNameForDayOfWeek(0), "Current");
    EXPECT_EQ(VQCalendarWeekViewTheme::debugNameForDayOfWeek(2), "Monday");
    EXPECT_EQ(VQCalendarWeekViewTheme::debugNameForDayOfWeek(8), "Unknown");
}

TEST_F(ThemeTest, PageArithmeticOfTheWorkedExample)
{
    // 10 March 2016 is a Thursday, so on a page starting Monday it lies 3 days in. Index 0 is the
    // page holding this date, whatever today is.
    theme->setRepresentedDate(local(2016, 3, 10, 15), false);
    EXPECT_EQ(theme->offsetInWeekPageOfRepresentedDate(), 3);
    struct Row {
        int64_t index;
        const char* from;
        const char* to;
    };
    // Page -1 starts on 29 February, so the step back crosses a month end in a leap year.
    const Row rows[] = {{0, "2016-03-07 00:00:00", "2016-03-13 23:59:59"},
                        {1, "2016-03-14 00:00:00", "2016-03-20 23:59:59"},
                        {-1, "2016-02-29 00:00:00", "2016-03-06 23:59:59"}};
    for (const Row& r : rows) {
        const VQCalendarDateRange page = theme->dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(r.index);
        EXPECT_EQ(day(*page.fromDate()), r.from) << r.index;
        EXPECT_EQ(day(*page.toDate()), r.to) << r.index;
    }
    EXPECT_EQ(day(theme->dateBasedOnRepresentedDateForStartOfWeekPageContainingDate(local(2016, 3, 16, 9))), "2016-03-14 00:00:00");
    // A date before the represented one must round down to its page start: the 5th belongs to the
    // page from 29 February, not to the one from 7 March.
    EXPECT_EQ(day(theme->dateBasedOnRepresentedDateForStartOfWeekPageContainingDate(local(2016, 3, 5, 9))), "2016-02-29 00:00:00");

    // Sunday pages: a represented Sunday starts its own page.
    restore.set(KRDefaultKeys::KRFirstDayOfWeekView, 1);
    settle();
    theme->setRepresentedDate(local(2016, 3, 13, 10), false);
    EXPECT_EQ(theme->offsetInWeekPageOfRepresentedDate(), 0);
    EXPECT_EQ(day(*theme->dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(0).fromDate()), "2016-03-13 00:00:00");
}

TEST_F(ThemeTest, ThreeDayPagesAndFirstDayZeroStartFromToday)
{
    // Set before the pages are asked for, because with first day 0 they are counted from this day
    // and not from the represented date.
    platform::Clock::set(local(2026, 3, 10, 12));
    const QString today = "2026-03-10 00:00:00";
    restore.set(KRDefaultKeys::KRDNumberOfDaysToShowInWeekView, 3);
    settle();
    theme->setRepresentedDate(local(2026, 3, 11, 9), false);
    // The represented 11 March lies on the page from 10 to 12 March, so page 0 starts a day before
    // it and the offset is 1.
    EXPECT_EQ(day(*theme->dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(0).fromDate()), today);
    EXPECT_EQ(theme->offsetInWeekPageOfRepresentedDate(), 1);
    EXPECT_EQ(day(*theme->dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(-1).fromDate()), "2026-03-07 00:00:00");
    // A represented date of today, late in the day, still gives a page starting at midnight.
    theme->setRepresentedDate(local(2026, 3, 10, 18), false);
    EXPECT_EQ(day(*theme->dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(0).fromDate()), today);

    restore.set(KRDefaultKeys::KRDNumberOfDaysToShowInWeekView, 7);
    restore.set(KRDefaultKeys::KRFirstDayOfWeekView, 0);
    settle();
    EXPECT_EQ(theme->firstDayOfWeek(), 0);
    EXPECT_EQ(day(*theme->dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(0).fromDate()), today);
    // Seven days from 10 March end on the 16th, so first day 0 ignores weekdays on full weeks as
    // well.
    EXPECT_EQ(day(*theme->dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(0).toDate()), "2026-03-16 23:59:59");
}
