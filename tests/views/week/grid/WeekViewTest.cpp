// The assembled grid: structure and geometry, the all-day pane, the time line, paging and flicks,
// reloads across the layout queue and their deferral.
#include "GridFixture.h"

#include "support/Screenshots.h"

using namespace gridtest;
using weektest::event;

namespace {
// A function: the display zone is set only when main runs.
platform::TimeValue viewWednesday() { return local(2027, 3, 24, 10); }

// Turns seconds since 1 January 2001 UTC into Berlin wall-clock text by adding the 978307200
// seconds from 1970 to 2001. Expected values can then be written as plain dates on both sides of
// the clock change.
QString viewWallClock(platform::TimeValue t)
{
    return QDateTime::fromSecsSinceEpoch(qint64(t + 978307200.0), QTimeZone("Europe/Berlin")).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}
} // namespace

// The ruler takes the first 67 points, and the panes and the day titles begin where it ends. Seven
// columns of 100 points fill the remaining 700.
TEST(WeekView, StructureAndRulerColumn)
{
    Grid g(viewWednesday());
    kr::test::grabAndSave(g.window.get(), QStringLiteral("week-view"));
    EXPECT_EQ(VQCalendarWeekView::defaultTimelineWidth(), 67.0);
    EXPECT_EQ(g.view->dayTimelineView()->geometry().x(), 0);
    EXPECT_EQ(g.view->dayTimelineView()->width(), 67);
    EXPECT_EQ(g.view->calendarContainerView()->x(), 67);
    EXPECT_EQ(g.view->weekDayTitlesHeaderScrollView()->x(), 67);
    // The time line starts 2.5 points inside the ruler, at 64.5, and so overlaps its right edge.
    EXPECT_EQ(g.view->timeIndicatorView()->lineStartOffset(), 67 - 2.5);
    EXPECT_EQ(g.view->splitView()->widget(0), g.view->weekHeaderScrollView());
    EXPECT_EQ(g.view->splitView()->widget(1), g.view->weekScrollView());
    EXPECT_EQ(g.view->focusPolicy(), Qt::StrongFocus);
    // The ruler sits beside the timed pane and pages show the represented week, Monday first.
    EXPECT_EQ(g.view->dayTimelineView()->geometry().y(), g.view->weekScrollView()->mapTo(g.view, QPoint(0, 0)).y());
    const VQCalendarDateRange visible = g.view->visibleDateRange();
    // Checked with an assertion because the next line dereferences the optional.
    ASSERT_TRUE(visible.fromDate());
    EXPECT_EQ(viewWallClock(*visible.fromDate()), QStringLiteral("2027-03-22 00:00"));
    // In 2027 the first ISO week starts on Monday 4 January. Monday 22 March is 77 days later,
    // which makes it the start of week 12.
    EXPECT_EQ(g.view->isoLabel()->text(), QStringLiteral("W12"));
    // The label is tinted while the grid shows the week of its own date. The time line test checks
    // the ordinary header colour after scrolling to another week.
    EXPECT_EQ(g.view->isoLabel()->textColor(), g.theme->values().tintColor.toQColor());
    EXPECT_EQ(g.view->allDayLabelField()->text(), QStringLiteral("all-day"));
    // The panes page in step: their pages are equally wide.
    EXPECT_EQ(g.pages(false).first()->width(), 700);
    EXPECT_EQ(g.pages(true).first()->width(), 700);
}

TEST(WeekView, HeaderHiddenPutsPanesAtTheTop)
{
    Grid g(viewWednesday());
    g.view->setHeaderHidden(true);
    g.view->setDayHeadersHidden(true);
    g.settle();
    kr::test::grabAndSave(g.window.get(), QStringLiteral("one-day-timeline"));
    EXPECT_EQ(g.view->calendarContainerView()->y(), 0);
    // The hidden title strip still keeps a height of 2, but it takes no space from the panes:
    // their container starts at y 0.
    EXPECT_EQ(g.view->weekDayTitlesHeaderScrollView()->height(), 2);
    EXPECT_TRUE(g.view->weekDayTitlesHeaderScrollView()->isHidden());
    EXPECT_TRUE(g.view->headerContainerView()->isHidden());
    EXPECT_EQ(g.view->dayTimelineView()->y(), g.view->weekScrollView()->mapTo(g.view, QPoint(0, 0)).y());
}

// The expected rows fit the smaller of two figures: the number of rows to show, and one row more
// than the bars but at least 2. Six bars with 10 to show give 7 rows; six bars with 3 to show are
// capped at 3; no bars give 2 rows, unless fewer are to be shown.
TEST(WeekView, AllDayPaneHeightByRowsAndCap)
{
    struct Case {
        int bars;      // all-day bars stacked on Monday: highest row bars - 1
        int64_t shown; // numberOfAllDayEventsShown
        int rows;
    };
    for (const Case c : {Case{0, 3, 2}, Case{0, 2, 2}, Case{0, 1, 1}, Case{0, 0, 0}, Case{6, 3, 3}, Case{6, 10, 7}}) {
        VQItemList bars;
        for (int i = 0; i < c.bars; ++i)
            bars.append(event(QStringLiteral("Bar %1").arg(i), local(2027, 3, 22), local(2027, 3, 23), true));
        Grid g(viewWednesday(), {767, 860}, bars);
        // The value is written straight into the theme, which tells nobody, so the view has to be
        // notified by hand. The pane's height is adjusted only after that change has settled.
        g.theme->mutableValues().numberOfAllDayEventsShown = c.shown;
        g.view->noteThemeChangedExternally();
        g.settle();
        g.view->adjustHeightOfAllDaySection();
        g.settle();
        const double row = weekpage::defaultHeightForAllDayEvent(g.theme.get());
        EXPECT_EQ(g.view->heightForVisibleAllDaySection(), c.rows * row) << c.bars << " " << c.shown;
        // A hidden pane can still report a height, so it counts as 0 here. This matters for the
        // case that shows no rows.
        const int shownHeight = g.view->weekHeaderScrollView()->isVisible() ? g.view->weekHeaderScrollView()->height() : 0;
        EXPECT_EQ(shownHeight, int(c.rows * row)) << c.bars << " " << c.shown;
    }
}

// The window grows from 860 to 960, and all 100 points must go to the timed pane. The all-day pane
// keeps the height that follows from its rows, and the handle between the two is disabled so that
// it cannot be dragged.
TEST(WeekView, WindowResizeChangesOnlyTheTimedPane)
{
    Grid g(viewWednesday());
    const int allDay = g.view->weekHeaderScrollView()->height();
    const int timed = g.view->weekScrollView()->height();
    g.window->resize(767, 960);
    g.view->resize(767, 960);
    g.settle();
    EXPECT_EQ(g.view->weekHeaderScrollView()->height(), allDay);
    EXPECT_EQ(g.view->weekScrollView()->height(), timed + 100);
    EXPECT_FALSE(g.view->splitView()->handle(1)->isEnabled());
}

TEST(WeekView, VerticalOffsetsAndScrollTargets)
{
    Grid g(viewWednesday(), {767, 600});
    // A 600-point timed viewport showing 12 hours: 50 points an hour.
    g.view->resize(767, 600 + (600 - g.view->weekScrollView()->contentView()->height()));
    g.theme->mutableValues().numberOfHoursShown = 12;
    g.view->noteThemeChangedExternally();
    g.settle();
    // The expected offsets rest on this height: 600 points for 12 hours make 50 an hour, so 13:30
    // lies at 13.5 * 50 = 675.
    ASSERT_EQ(g.view->weekScrollView()->contentView()->height(), 600);
    EXPECT_EQ(g.view->verticalOffsetForTime(local(2027, 3, 24, 13, 30)), 675);
    EXPECT_EQ(g.view->verticalOffsetForTime(std::nullopt), 0);
    struct Case {
        int64_t startHour;
        platform::TimeValue date;
        platform::TimeValue shows;
    };
    // With a start hour of -1 the target follows the date and leaves 45 minutes above it, so 10:00
    // scrolls to 09:15. At 00:30 there is no such room before midnight and the time itself is
    // used. With a start hour of 8 the target is 08:00, whatever the time of the date.
    for (const Case c : {Case{-1, local(2027, 3, 24, 10), local(2027, 3, 24, 9, 15)}, Case{-1, local(2027, 3, 24, 0, 30), local(2027, 3, 24, 0, 30)},
                         Case{8, local(2027, 3, 24, 17, 45), local(2027, 3, 24, 8)}, Case{8, local(2027, 3, 24, 3), local(2027, 3, 24, 8)}}) {
        g.theme->setDayStartsAtHour(c.startHour);
        EXPECT_EQ(g.view->adjustedVerticalOffsetForTime(c.date), g.view->verticalOffsetForTime(c.shows)) << viewWallClock(c.date).toStdString();
    }
    // Starting at midnight rests at y 1, not 0.
    g.theme->setDayStartsAtHour(0);
    g.view->scrollToDate(local(2027, 4, 7, 15));
    g.settle();
    EXPECT_EQ(g.view->weekScrollView()->contentOffset().y(), 1.0);
    // The target is a Wednesday, yet the visible range starts on the Monday of its week:
    // horizontally the grid goes to the whole page.
    EXPECT_EQ(viewWallClock(*g.view->visibleDateRange().fromDate()), QStringLiteral("2027-04-05 00:00"));
}

TEST(WeekView, PageIndexesOfDays)
{
    auto theme = mondayTheme(viewWednesday());
    struct Case {
        platform::TimeValue date;
        int64_t index;
    };
    // Page 0 is the week of the clock change and lasts 167 hours. Dividing elapsed seconds by
    // seven full days would still put 29 March at 00:00 on page 0, but it belongs to page 1.
    // Sunday 21 March at 23:00 lies one hour before page 0 and must give -1, so the index is
    // rounded down and not towards zero.
    for (const Case c : {Case{local(2027, 3, 22, 8), 0}, Case{local(2027, 3, 28, 23), 0}, Case{local(2027, 3, 21, 23), -1},
                         Case{local(2027, 3, 29), 1}, Case{local(2027, 3, 9, 12), -2}})
        EXPECT_EQ(weekview::pageIndexForDate(*theme, c.date), c.index) << viewWallClock(c.date).toStdString();
    // With one day to a page the index is a difference in calendar days: 20 March is 4 days before
    // the 24th, and 3 April is 10 days after it, even at midnight and across the clock change.
    theme->setNumberOfDaysInWeek(1);
    for (const Case c : {Case{local(2027, 3, 24, 23), 0}, Case{local(2027, 3, 20, 1), -4}, Case{local(2027, 4, 3), 10}})
        EXPECT_EQ(weekview::pageIndexForDate(*theme, c.date), c.index) << viewWallClock(c.date).toStdString();
}

// pageAlignedOrigin takes the offset and the velocity at the end of a drag and returns the offset
// to come to rest at, which is the left edge of a day.
TEST(WeekView, FlicksMoveWholeDays)
{
    Grid g(viewWednesday());
    auto* timed = g.view->weekScrollView();
    const double w = g.view->dayContentSize().width();
    ASSERT_EQ(w, 100);
    const double origin = timed->contentOffset().x(); // Monday's column
    struct Case {
        double velocity;
        double from;
        double to;
    };
    // Up to a speed of 600 the velocity is ignored and the nearest day wins: 0.7 at -600 goes
    // forward to 1. From 601 on, the flick carries on in its direction, here by 2 days, and faster
    // flicks go further. Equal speeds in both directions must cover equal distances.
    for (const Case c : {Case{7600, 0, 12}, Case{-7600, 0, -12}, Case{5001, 0, 8}, Case{601, 0, 2}, Case{-601, 0, -2},
                         Case{600, 0.3, 0}, Case{-600, 0.7, 1}, Case{-20, 2.6, 3}, Case{300, 2.4, 2}})
        EXPECT_EQ(g.view->pageAlignedOrigin(origin + c.from * w, c.velocity), origin + c.to * w) << c.velocity << " " << c.from;
    // A velocity that is not a number must not spoil the offset; one that is already aligned stays
    // as it is.
    EXPECT_EQ(g.view->pageAlignedOrigin(origin, std::nan("")), origin);
}

TEST(WeekView, ReloadsPrepareOnTheLayoutQueueInRequestOrder)
{
    Grid g(viewWednesday(), {767, 860}, {event(QStringLiteral("Talk"), local(2027, 3, 23, 9), local(2027, 3, 23, 10))});
    // Building the grid has already caused reloads, so the recorded requests and layout calls are
    // cleared before anything is counted.
    g.asked.clear();
    g.timed->reset();
    g.allDay->reset();
    // A range over two pages asks once per page, in date order; mask 0 asks nothing.
    g.view->reloadItemsInDateRange(VQCalendarDateRange(local(2027, 3, 27), local(2027, 3, 30)), true, 0);
    EXPECT_TRUE(g.asked.isEmpty());
    g.view->reloadItemsInDateRange(VQCalendarDateRange(local(2027, 3, 27), local(2027, 3, 30)), true, weekpage::kTimedSection);
    // Saturday to Tuesday crosses Monday 29 March and so touches two pages. The size is read
    // without settling, which shows that the data source is asked during the call and that only
    // the preparation is left to the queue.
    ASSERT_EQ(g.asked.size(), 2);
    EXPECT_EQ(viewWallClock(*g.asked[0].fromDate()), QStringLiteral("2027-03-22 00:00"));
    EXPECT_EQ(viewWallClock(*g.asked[1].fromDate()), QStringLiteral("2027-03-29 00:00"));
    // The dates are the Thursdays from 1 to 29 April, so each request falls in a week of its own
    // and can be told apart by its range below.
    for (int i = 0; i < 5; ++i)
        g.view->reloadItemsInDateRange(g.view->pageDateRangeContainingDate(local(2027, 4, 1 + 7 * i)), true, weekpage::kTimedSection);
    // A synchronous reload waits for the earlier ones and has refreshed the pages when it returns.
    g.items.append(event(QStringLiteral("Late"), local(2027, 3, 24, 15), local(2027, 3, 24, 16)));
    g.view->reloadItemsInDateRange(g.view->pageDateRangeContainingDate(viewWednesday()), false, weekpage::kTimedSection);
    // The pages are searched at once, without settling: the synchronous reload alone must have
    // brought the added item on screen.
    bool found = false;
    for (auto* page : g.pages(false))
        for (auto* v : page->dayEventViews())
            found |= v->content().title == QStringLiteral("Late");
    EXPECT_TRUE(found);
    const auto calls = g.timed->calls();
    // Two calls for the range over two pages, five for the April weeks and one for the synchronous
    // reload. Indexes 2 to 6 are therefore the April weeks, in the order they were requested.
    ASSERT_EQ(calls.size(), 8u);
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].queue, weekview::kLayoutQueueLabel) << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(calls[2 + i].range, g.view->pageDateRangeContainingDate(local(2027, 4, 1 + 7 * i))) << i;
    // The requests named only the timed section, so the all-day layout must not have been prepared
    // at all.
    EXPECT_TRUE(g.allDay->calls().empty());
}

// While the count is above zero, reloads are remembered and the data source is not asked. Both
// ways of requesting a reload are tried, with one section each, and both have to come back on
// replay.
TEST(WeekView, DeferredReloadsReplayOnceWhenTheCountReturnsToZero)
{
    Grid g(viewWednesday());
    g.asked.clear();
    g.view->incrementReloadDeferCount();
    g.view->incrementReloadDeferCount();
    g.view->reloadItemsInDateRange(g.view->pageDateRangeContainingDate(viewWednesday()), true, weekpage::kTimedSection);
    g.view->reloadItemsAsync(true, weekpage::kAllDaySection);
    // The count goes from 2 to 1, so the requests must stay held back; settling gives a wrong
    // early replay the time to show itself.
    g.view->decrementReloadDeferCount();
    g.settle();
    EXPECT_TRUE(g.asked.isEmpty());
    g.view->decrementReloadDeferCount();
    g.settle();
    // At least one request for each of the two remembered reloads. The lower bound leaves room for
    // the asynchronous one to ask for more than one page.
    EXPECT_GE(g.asked.size(), 2);
    const auto afterReplay = g.asked.size();
    // An unbalanced decrement leaves the count at 0 and replays nothing new.
    g.view->decrementReloadDeferCount();
    g.settle();
    EXPECT_EQ(g.view->reloadDeferCount(), 0);
    EXPECT_EQ(g.asked.size(), afterReplay);
}

// The line can disappear in two ways, and timeIndicatorFaded tells them apart. Scrolled under the
// all-day pane it goes at once and the flag stays false; on another week it fades and the flag is
// true.
TEST(WeekView, TimeLineFadesOffItsDayAndVanishesUnderTheAllDayPane)
{
    Grid g(local(2027, 3, 24, 12));
    kr::test::grabAndSave(g.window.get(), QStringLiteral("time-line"));
    EXPECT_EQ(g.view->timeIndicatorAlpha(), 1.0);
    EXPECT_TRUE(g.view->dayTimelineView()->hourView()->showsTimeBubble());
    // Scrolled so that noon lies above the timed pane: gone at once.
    auto* timed = g.view->weekScrollView();
    // Puts noon 100 points above the top of the timed viewport. The x offset is kept, so the week
    // stays the same and only the vertical position can hide the line.
    timed->setContentOffset(QPointF(timed->contentOffset().x(), g.view->verticalOffsetForTime(local(2027, 3, 24, 12)) + 100));
    g.settle();
    EXPECT_EQ(g.view->timeIndicatorAlpha(), 0.0);
    EXPECT_FALSE(g.view->timeIndicatorFaded());
    timed->setContentOffset(QPointF(timed->contentOffset().x(), 1));
    g.settle();
    EXPECT_EQ(g.view->timeIndicatorAlpha(), 1.0);
    // Another week: the line fades out and the ruler's bubble goes.
    g.view->scrollToDate(local(2027, 4, 14, 1));
    g.settle();
    EXPECT_EQ(g.view->timeIndicatorAlpha(), 0.0);
    EXPECT_TRUE(g.view->timeIndicatorFaded());
    EXPECT_FALSE(g.view->dayTimelineView()->hourView()->showsTimeBubble());
    EXPECT_EQ(g.view->isoLabel()->textColor(), g.theme->values().activeHeaderDayLabelColor.toQColor());
    // Wednesday 14 April is in the week of Monday the 12th, three weeks after week 12.
    EXPECT_EQ(g.view->isoLabel()->text(), QStringLiteral("W15"));
}

TEST(WeekView, PairingsAreAddedOnceAndMissingPagesHaveNoRange)
{
    Grid g(viewWednesday());
    QWidget other;
    // Changing the parent twice puts the view through its set-up for a new parent again, and the
    // numbers of synchronized views must not grow. The way back is also needed for ownership: a
    // QWidget deletes its children, and other is destroyed before g.
    g.view->setParent(&other);
    g.view->setParent(g.window.get());
    EXPECT_EQ(g.view->weekScrollView()->synchronizedViews().size(), 3);
    EXPECT_EQ(g.view->dayTimelineView()->synchronizedViews().size(), 1);
    EXPECT_EQ(g.view->weekHeaderScrollView()->synchronizedViews().size(), 2);
    // A page far off while page 0 is displayed: computed from page 0.
    const VQCalendarDateRange far = g.view->dateRangeForTiledViewAtIndex(40);
    ASSERT_TRUE(far.fromDate());
    // 40 weeks are 280 days, counted from Monday 22 March.
    EXPECT_EQ(viewWallClock(*far.fromDate()), QStringLiteral("2027-12-27 00:00"));
    // Neither that page nor page 0 displayed: no dates, and it meets nothing.
    g.view->scrollToDate(local(2028, 6, 1, 10));
    g.settle();
    const VQCalendarDateRange none = g.view->dateRangeForTiledViewAtIndex(-200);
    EXPECT_FALSE(none.fromDate().has_value());
    EXPECT_FALSE(none.intersectsRange(g.view->tiledDateRange()));
}

TEST(WeekView, DataSourceAnsweringNothingOrMissingLeavesPagesEmpty)
{
    Grid g(viewWednesday(), {767, 860}, {event(QStringLiteral("Talk"), local(2027, 3, 23, 9), local(2027, 3, 23, 10))});
    // A null answer must empty the pages that showed Talk and not leave the old views in place.
    // The reload is synchronous, so the pages can be checked right after it.
    g.source->itemsInDateRange = [](VQCalendarWeekView*, const VQCalendarDateRange&, bool) { return nullptr; };
    g.view->reloadItemsAsync(false);
    for (auto* page : g.pages(false))
        EXPECT_TRUE(page->dayEventViews().isEmpty());
    // The view goes on without its data source. The reloads that follow, one of them with a range
    // that has no dates, only have to finish.
    g.source.reset();
    g.view->reloadItemsAsync(true);
    g.view->reloadItemsInDateRange(VQCalendarDateRange(), false);
    g.settle();
    SUCCEED();
}

TEST(WeekView, ThemeValuesOutOfRangeAndInputDuringReloadsAreHarmless)
{
    const auto talk = event(QStringLiteral("Talk"), local(2027, 3, 23, 9), local(2027, 3, 23, 10));
    Grid g(viewWednesday(), {767, 860}, {talk});
    auto& v = g.theme->mutableValues();
    // Each value lies outside its useful range: no hours to divide the height by, a negative
    // number of rows, an hour past the end of the day and a negative font size. They are written
    // directly into the theme, past any check in its setters.
    v.numberOfHoursShown = 0;
    v.numberOfAllDayEventsShown = -4;
    v.dayStartsAtHour = 31;
    v.baseFontSize = -2;
    g.view->noteThemeChangedExternally();
    g.settle();
    // The timed pane must keep a real length even with 0 hours to show, and a negative number of
    // rows counts as none.
    EXPECT_GT(g.view->timedContentLength(), 0);
    EXPECT_EQ(g.view->heightForVisibleAllDaySection(), 0);
    g.view->scrollToDate(viewWednesday());
    // Presses and keys while reloads are queued.
    g.view->reloadItemsAsync(true);
    g.settle();
    ASSERT_FALSE(g.pages(false).isEmpty());
    auto* page = g.pages(false).first();
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseDClick(page, Qt::LeftButton, {}, QPoint(100, 100));
    for (int key : {Qt::Key_Left, Qt::Key_Return, Qt::Key_Delete, Qt::Key_Space})
        QTest::keyClick(g.view, Qt::Key(key));
    g.settle();
    // The clicks went to bare grid, so the keys had no selection to act on and must not have made
    // one.
    EXPECT_TRUE(g.view->selectionItems().isEmpty());
}

// A changed setting can have three effects: a new start hour scrolls, a new weekend colour only
// restyles, and a new number of visible hours reloads. Whether the data source was asked tells a
// reload from the other two.
TEST(WeekView, ThemeChangesScrollReloadOrOnlyRestyle)
{
    weektest::SettingsRestorer settings;
    // The settings that shape the grid are fixed first, so that the result does not depend on
    // values stored on the machine that runs the test.
    settings.set(KRDefaultKeys::KRDNumberOfDaysToShowInWeekView, 7);
    settings.set(KRDefaultKeys::KRFirstDayOfWeekView, 2);
    settings.set(KRDefaultKeys::KRNumberOfHoursToShowInDaysView, 24);
    settings.set(KRDefaultKeys::KRDayStartsAtHourInDaysView, 0);
    Grid g(viewWednesday());
    // Take the settings' values once, so that each step below changes one thing.
    g.theme->updateBasedOnPrefsChanged();
    g.settle();
    struct Step {
        QString key;
        QVariant value;
        bool reloads;
    };
    g.asked.clear();
    settings.set(KRDefaultKeys::KRDayStartsAtHourInDaysView, 8);
    g.theme->updateBasedOnPrefsChanged();
    g.settle();
    EXPECT_TRUE(g.asked.isEmpty());
    EXPECT_EQ(g.view->weekScrollView()->contentOffset().y(), g.view->verticalOffsetForTime(local(2027, 3, 24, 8)));
    for (const Step& s : {Step{KRDefaultKeys::KRColorWeekends, QVariantList{0.2, 0.4, 0.6, 1.0}, false},
                          Step{KRDefaultKeys::KRNumberOfHoursToShowInDaysView, 12, true}}) {
        // Cleared in each round, so a step is judged by its own requests and not by those of the
        // step before.
        g.asked.clear();
        settings.set(s.key, s.value);
        g.theme->updateBasedOnPrefsChanged();
        g.settle();
        EXPECT_EQ(!g.asked.isEmpty(), s.reloads) << s.key.toStdString();
    }
    EXPECT_EQ(g.view->splitView()->dividerColor(), g.theme->values().activeSeparatorColor.toQColor());
}

TEST(WeekView, SectionsFramesAndDatesAtPoints)
{
    Grid g(viewWednesday());
    const QPoint timedTop = g.view->weekScrollView()->mapTo(g.view, QPoint(0, 0));
    const QPoint allDayTop = g.view->weekHeaderScrollView()->mapTo(g.view, QPoint(0, 0));
    // The points are in the week view's coordinates: 150 to the right of a pane's left edge is
    // inside Tuesday. An x of 20 lies in the 67-point ruler, which belongs to no section.
    EXPECT_EQ(g.view->calendarSectionAtPoint(QPointF(timedTop) + QPointF(150, 100)), weekpage::kTimedSection);
    EXPECT_EQ(g.view->calendarSectionAtPoint(QPointF(allDayTop) + QPointF(150, 10)), weekpage::kAllDaySection);
    EXPECT_EQ(g.view->calendarSectionAtPoint(QPointF(20, timedTop.y() + 100)), weekpage::kNoSection);
    // Thursday's column, in the week view's coordinates; a day on no tiled page has none.
    const QRectF thursday = g.view->frameForDate(local(2027, 3, 25, 15));
    // Thursday is column 3, so its frame starts 300 points after the ruler.
    EXPECT_EQ(thursday.x(), 67 + 300);
    EXPECT_EQ(thursday.width(), 100);
    EXPECT_EQ(g.view->frameForDate(local(2029, 1, 1)), QRectF());
    // A point in the timed pane's document: Friday 06:00 at a 24-hour page height.
    auto* timed = g.view->weekScrollView();
    const double hour = timed->contentSize().height() / 24.0;
    // The offset's x is Monday's left edge, so 450 more is the middle of Friday. The extra 0.2
    // keeps the point just below the 06:00 line, where a rounding error could otherwise give
    // 05:59.
    const auto t = g.view->dateForPoint(QPointF(timed->contentOffset().x() + 450, 6 * hour + 0.2));
    ASSERT_TRUE(t);
    EXPECT_EQ(viewWallClock(*t), QStringLiteral("2027-03-26 06:00"));
    // So far to the left no page is tiled, and the answer is empty instead of a date worked out
    // from a distant page.
    EXPECT_FALSE(g.view->dateForPoint(QPointF(-1e6, 10)));
}
