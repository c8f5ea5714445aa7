// The controller's clock, loading and store changes: the minute timer, folded current-date
// reloads, what a range fetches, synchronous and background asks, changes reaching the cache
// (also while a full reload runs) and the theme keys that empty it.
#include "ControllerFixture.h"

#include <QSignalSpy>

using namespace controllertest;
using platform::TimeValue;

// Within five seconds of the next minute the time is moved up by whole seconds, so a fraction
// survives: 57.4 is 3 whole seconds short and becomes 60.4, not 60. Exactly 55 already moves, 54
// stays as it is, and a time on the minute does not jump to the following one.
TEST(WeekControllerTime, MinuteRoundingTable)
{
    struct Case {
        TimeValue tick;
        TimeValue shown;
    };
    const TimeValue base = wednesday(10, 41, 0);
    for (const Case& c : {Case{base + 56.0, base + 60.0}, Case{base + 54.0, base + 54.0}, Case{base + 57.4, base + 60.4},
                          Case{base + 55.0, base + 60.0}, Case{base, base}}) {
        EXPECT_DOUBLE_EQ(weekcontroller::timeRoundedToNextMinuteIfCloseEnough(c.tick), c.shown) << c.tick - base;
    }
    EXPECT_DOUBLE_EQ(weekcontroller::nextWholeMinute(wednesday(10, 41, 20)), wednesday(10, 42, 0));
    // The last second of an hour has to carry over: 10:59:59 gives 11:00:00.
    EXPECT_DOUBLE_EQ(weekcontroller::nextWholeMinute(wednesday(10, 59, 59)), wednesday(11, 0, 0));
}

// The fire time is a moment on the platform clock, so advancing that clock is enough to trigger
// it. After each firing the next whole minute is set, and a view that has disappeared has no fire
// time left.
TEST_F(ControllerFixture, MinuteTimerFiresOnTheNextWholeMinuteThenEveryMinute)
{
    show();
    ASSERT_TRUE(controller->minuteTimerFireTime());
    EXPECT_DOUBLE_EQ(*controller->minuteTimerFireTime(), wednesday(10, 42, 0));
    // The fixture's clock stands at 10:41:20, so 40 seconds land exactly on 10:42:00. The
    // represented date then has no seconds left over.
    platform::Clock::advance(40);
    ASSERT_TRUE(kr::test::waitFor([&] { return grid()->theme()->representedDate() == wednesday(10, 42, 0); }));
    EXPECT_DOUBLE_EQ(*controller->minuteTimerFireTime(), wednesday(10, 43, 0));
    platform::Clock::advance(60);
    ASSERT_TRUE(kr::test::waitFor([&] { return grid()->theme()->representedDate() == wednesday(10, 43, 0); }));
    controller->viewDidDisappear(false);
    EXPECT_FALSE(controller->minuteTimerFireTime());
}

// The day comes from the theme and the time of day from the clock. With 3 March in the theme and
// the clock on 5 March at 14:28, the result must be 3 March 14:28; a 5 March here would mean that
// the chosen day was lost.
TEST_F(ControllerFixture, OneDayTimelineKeepsItsDayWhileTheTimeFollows)
{
    show();
    controller->setOnlyUpdateTimeForRepresentedDate(true);
    grid()->theme()->setRepresentedDate(local(2027, 3, 3, 9), false);
    platform::Clock::set(local(2027, 3, 5, 14, 27, 10));
    controller->viewDidAppear(false);
    ASSERT_TRUE(controller->minuteTimerFireTime());
    platform::Clock::advance(50); // 14:28:00
    ASSERT_TRUE(kr::test::waitFor([&] { return grid()->theme()->representedDate() == local(2027, 3, 3, 14, 28); }));
}

// Each change starts the 0.3 s wait again, and a day change joins the same wait as a clock change.
// The reload therefore comes once, counted from the last of them.
TEST_F(ControllerFixture, ClockChangesCloseTogetherMakeOneReload)
{
    show();
    QSignalSpy reloads(controller.get(), &KRDCalendarWeekViewController::currentDateReloaded);
    platform::Clock::advance(1);
    // A condition that is never true makes this a plain wait with the event loop running.
    kr::test::waitFor([] { return false; }, 100);
    platform::Clock::advance(1);
    controller->calendarDayChanged();
    // About 300 ms have now passed since the first change but only 200 ms since the last. A wait
    // that was not restarted would be due by now.
    kr::test::waitFor([] { return false; }, 200);
    EXPECT_EQ(reloads.count(), 0) << "nothing before 0.3 s after the last change";
    ASSERT_TRUE(kr::test::waitFor([&] { return reloads.count() == 1; }, 2000));
    // Longer than the 0.3 s delay, so a second reload left pending would show up in the count.
    kr::test::waitFor([] { return false; }, 500);
    EXPECT_EQ(reloads.count(), 1);
}

// When the week starts on a fixed weekday, a new current date leads to a full reload. When pages
// start on today's weekday, the same call must finish without one and keep the cache object.
TEST_F(ControllerFixture, CurrentDateReloadMovesFixedWeekPagesAndKeepsTodayPagesCache)
{
    show();
    QSignalSpy full(controller.get(), &KRDCalendarWeekViewController::fullReloadStarted);
    controller->calendarDayChanged();
    ASSERT_TRUE(kr::test::waitFor([&] { return full.count() == 1; }, 2000));
    settle();

    // Pages that start on today's weekday only scroll.
    theme->setFirstDayOfWeek(0);
    // The first half has left one entry in this spy; without clearing it the check for zero below
    // would fail.
    full.clear();
    const auto cache = controller->itemCache();
    QSignalSpy ran(controller.get(), &KRDCalendarWeekViewController::currentDateReloaded);
    controller->calendarDayChanged();
    // Waiting for the end of the current-date reload first keeps the check for zero from passing
    // merely because nothing has run yet.
    ASSERT_TRUE(kr::test::waitFor([&] { return ran.count() == 1; }, 2000));
    EXPECT_EQ(full.count(), 0);
    EXPECT_EQ(controller->itemCache(), cache);
}

// The page runs from Monday 22 to Sunday 28 March. One extra day on either side takes in the 21st
// and the 29th, while the 30th is two days past the end and stays out. A one-day page gets no such
// margin.
TEST_F(ControllerFixture, RangesFetchADayBeyondSevenDayPagesAndExactlyOneDayPages)
{
    addEvent(QStringLiteral("Sunday before"), local(2027, 3, 21, 12), local(2027, 3, 21, 13));
    addEvent(QStringLiteral("Wednesday"), local(2027, 3, 24, 12), local(2027, 3, 24, 13));
    addEvent(QStringLiteral("Monday after"), local(2027, 3, 29, 12), local(2027, 3, 29, 13));
    addEvent(QStringLiteral("Tuesday after"), local(2027, 3, 30, 12), local(2027, 3, 30, 13));
    show();
    // With false the fetch is synchronous, so the result is there on return and no settling is
    // needed.
    const auto week = controller->itemsInDateRange(thisPage(), false);
    ASSERT_TRUE(week);
    QStringList titles;
    for (const auto& item : week->events())
        titles << item->calendarItemTitle();
    // Sorted because only the set of fetched events matters here, not their order.
    titles.sort();
    EXPECT_EQ(titles, QStringList({"Monday after", "Sunday before", "Wednesday"}));

    theme->setNumberOfDaysInWeek(1);
    // Items fetched under the seven-day rule must not answer the one-day ask.
    controller->clearCache();
    const VQCalendarDateRange day(local(2027, 3, 24), local(2027, 3, 24, 23, 59, 59));
    const auto one = controller->itemsInDateRange(day, false);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->events().size(), 1);
    EXPECT_EQ(one->events().first()->calendarItemTitle(), QStringLiteral("Wednesday"));
}

// A background ask for an uncached range returns null at once and marks the range as requested, so
// a second ask starts no further fetch. When the items arrive they enter the cache and the grid
// asks its data source for the range again.
TEST_F(ControllerFixture, ABackgroundFetchRunsOnceAndAsksForOneReload)
{
    addEvent(QStringLiteral("Lunch"), wednesday(12, 0, 0), wednesday(13, 0, 0));
    show();
    controller->clearCache();
    const VQCalendarDateRange range = thisPage();
    int reloads = 0;
    auto source = std::make_shared<VQCalendarWeekViewDataSource>();
    // Count the reloads the fetch asks for: the grid asks its data source again for the range.
    source->itemsInDateRange = [&](VQCalendarWeekView*, const VQCalendarDateRange& r, bool async) {
        // The grid may ask for other pages too; only asks for the range under test count.
        if (r == range)
            ++reloads;
        return controller->itemsInDateRange(r, async);
    };
    grid()->setDataSource(source);
    // These two asks go straight to the controller and bypass the counting source, so they do not
    // add to the reload count themselves.
    EXPECT_FALSE(controller->itemsInDateRange(range, true));
    EXPECT_FALSE(controller->itemsInDateRange(range, true));
    EXPECT_TRUE(controller->itemCache()->isRequestingRange(range));
    ASSERT_TRUE(kr::test::waitFor([&] { return controller->itemCache()->weekItemForDateRange(range) != nullptr; }));
    settle();
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(cachedTitles(range), QStringList({"Lunch"}));
}

// Additions, edits and deletions in the store must change the cached page without a new ask from
// the test. The showsTasks setting holds back new tasks but must not hold back the removal of a
// cached one.
TEST_F(ControllerFixture, StoreChangesReachTheCacheAndHiddenTasksStayOut)
{
    auto kept = addTask(QStringLiteral("Kept"), platform::noDateTime, wednesday(15, 0, 0));
    show();
    const VQCalendarDateRange range = thisPage();
    ASSERT_EQ(cachedTitles(range), QStringList({"Kept"}));

    auto event = addEvent(QStringLiteral("New"), wednesday(9, 0, 0), wednesday(10, 0, 0));
    settle();
    EXPECT_EQ(cachedTitles(range), QStringList({"New", "Kept"}));
    event->setTitle(QStringLiteral("Renamed"));
    save();
    settle();
    EXPECT_EQ(cachedTitles(range), QStringList({"Renamed", "Kept"}));

    theme->mutableValues().showsTasks = false;
    addTask(QStringLiteral("Hidden"), platform::noDateTime, wednesday(16, 0, 0));
    // This task entered the cache while tasks were still shown. Its deletion has to take it out
    // although showsTasks is now off.
    store->deleteObject(kept);
    save();
    settle();
    EXPECT_EQ(cachedTitles(range), QStringList({"Renamed"})) << "a new task stays out, a deleted one goes";
}

// A reload asked for while one is running is not started beside it. The asks are gathered into one
// further reload, which begins after the first and also picks up what was saved in between.
TEST_F(ControllerFixture, FullReloadAskedDuringOneRunsOnceMoreAndKeepsChanges)
{
    show();
    const VQCalendarDateRange range = thisPage();
    QSignalSpy started(controller.get(), &KRDCalendarWeekViewController::fullReloadStarted);
    // Hold the store's queue so the reload's fetches wait behind it.
    std::atomic<bool> release{false};
    // performBlock has to return before its block ends: the block loops until release is set, and
    // this same thread sets it further down.
    store->performBlock([&](KRCalCalendarStore*) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    controller->performReloadForSection(weekcontroller::kTimed);
    ASSERT_TRUE(controller->isReloadingItems());
    controller->performReloadForSection(weekcontroller::kAllDay);
    addEvent(QStringLiteral("Saved meanwhile"), wednesday(8, 0, 0), wednesday(9, 0, 0));
    // The queue is still held here, so notices of the save are handled while the first reload is
    // unfinished, which is the case under test.
    QApplication::processEvents();
    QApplication::processEvents();
    release = true;
    settle();
    ASSERT_EQ(started.count(), 2);
    EXPECT_EQ(started.at(0).at(0).toUInt(), weekcontroller::kTimed);
    // The signal's first argument is the set of sections. The second reload carries the asked
    // kAllDay joined with kBoth, so it is not limited to the section named in the call.
    EXPECT_EQ(started.at(1).at(0).toUInt(), weekcontroller::kAllDay | weekcontroller::kBoth);
    EXPECT_FALSE(controller->isReloadingItems());
    EXPECT_EQ(cachedTitles(range), QStringList({"Saved meanwhile"}));
}

// One key that decides which items are fetched is enough to empty the cache, even when it comes
// together with a key that only affects the look.
TEST_F(ControllerFixture, ThemeKeysThatChooseItemsEmptyTheCache)
{
    show();
    // The cache must hold something first, or finding it empty at the end would prove nothing.
    ASSERT_GT(controller->itemCache()->count(), 0);
    controller->themeDidChange({weektheme::baseFontSize});
    EXPECT_GT(controller->itemCache()->count(), 0);
    controller->themeDidChange({weektheme::baseFontSize, weektheme::showsTasks});
    EXPECT_EQ(controller->itemCache()->count(), 0);
}

// Each range gets its own source, in the order given, and each source holds the item whether or
// not the event falls in that range. A null item gives no sources at all.
TEST_F(ControllerFixture, SourcesForOneItemAndScratchLayouts)
{
    show();
    const auto item = weektest::event(QStringLiteral("A"), wednesday(9, 0, 0), wednesday(10, 0, 0));
    const QList<VQCalendarDateRange> ranges{thisPage(), grid()->dateRangeForTiledViewAtIndex(1), grid()->dateRangeForTiledViewAtIndex(-1)};
    const auto sources = controller->sourcesForItem(item, ranges);
    ASSERT_EQ(sources.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sources[i]->dateRange(), ranges[i]);
        ASSERT_EQ(sources[i]->events().size(), 1);
        EXPECT_TRUE(sources[i]->tasks().isEmpty());
    }
    EXPECT_TRUE(controller->sourcesForItem(nullptr, ranges).isEmpty());
    EXPECT_TRUE(std::dynamic_pointer_cast<KRDCalendarWeekViewTimedItemLayout>(controller->layoutForSection(1)));
    EXPECT_TRUE(std::dynamic_pointer_cast<KRDCalendarWeekViewAllDayItemLayout>(controller->layoutForSection(2)));
    // Section 3 is neither the timed nor the all-day section alone, so there is no layout for it
    // and the result is null.
    EXPECT_FALSE(controller->layoutForSection(3));
}

TEST_F(ControllerFixture, TheOneDayTimelineShowsOneHeaderlessDayThatStays)
{
    KRDCalendarFocusDayViewTimelineController timeline;
    const auto oneDay = timeline.defaultTheme();
    EXPECT_EQ(oneDay->numberOfDaysInWeek(), 1u);
    EXPECT_EQ(oneDay->firstDayOfWeek(), 0);
    EXPECT_FALSE(oneDay->values().showsISOWeekNumbers);
    EXPECT_FALSE(oneDay->changeHandlerKeys().contains(weektheme::numberOfDaysInWeek));
    timeline.view();
    EXPECT_TRUE(timeline.onlyUpdateTimeForRepresentedDate());
    EXPECT_TRUE(timeline.calendarWeekView()->headerHidden());
    EXPECT_TRUE(timeline.calendarWeekView()->dayHeadersHidden());
    EXPECT_FALSE(timeline.calendarWeekView()->horizontalScrollingEnabled());

    // Another day picked: it stays while the time follows the clock.
    timeline.showDay(local(2027, 3, 26, 8));
    // showDay was given 8:00, but only its day is taken; the time of day is the clock's 10:41:20.
    EXPECT_EQ(timeline.theme()->representedDate(), local(2027, 3, 26, 10, 41, 20));
    timeline.viewWillAppear(false);
    timeline.viewDidAppear(false);
    platform::Clock::advance(40); // 10:42:00
    ASSERT_TRUE(kr::test::waitFor([&] { return timeline.theme()->representedDate() == local(2027, 3, 26, 10, 42); }));
    timeline.viewDidDisappear(false);
}
