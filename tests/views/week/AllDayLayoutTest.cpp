// The all-day layout: rows greedy by day in a growing grid, rows kept from prepared neighbouring
// pages (7-day pages and 3-day pages from today), the highest row per range.
#include "WeekFixture.h"

#include "views/week/AllDayLayout.h"

#include "platform/time/Clock.h"

#include <cmath>

using namespace weektest;
using platform::TimeValue;

namespace {

// Both days are inclusive: the bar ends at 23:59:59 of toDay, so allDay("E1", 9, 11) covers three
// columns. The month is March unless given.
VQItemPtr allDay(const QString& title, int fromDay, int toDay, int month = 3)
{
    return event(title, local(2026, month, fromDay), local(2026, month, toDay, 23, 59, 59), true);
}

// One layout lives for the whole test, so pages prepared earlier are still known when a neighbour
// is prepared; the alignment tests build on that. Tests read bars back as text from prepare() or
// as row numbers from rowOf().
class AllDayLayout : public ::testing::Test {
protected:
    // Prepares the page and answers "title row cols" for each bar.
    QStringList prepare(const VQCalendarDateRange& range, const VQItemList& events)
    {
        auto source = std::make_shared<KRDCalendarWeekItems>();
        source->setDateRange(range);
        source->setEvents(events);
        source->updateSource();
        // Attributes hold their item weakly, as item.lock() below shows, and many tests pass a
        // temporary list, so the source has to outlive this call.
        sources.push_back(source);
        layout.prepareLayoutForSource(*source, context);
        QStringList rows;
        for (const auto& a : layout.layoutAttributesForRange(range))
            rows << QStringLiteral("%1 %2 %3-%4").arg(a->item.lock()->calendarItemTitle()).arg(a->position).arg(a->columnStart).arg(a->columnEnd);
        return rows;
    }
    // Dereferences the attributes unchecked, so the item must have a bar in a range that was
    // prepared before.
    int rowOf(const VQItemPtr& item, const VQCalendarDateRange& range) { return int(layout.layoutAttributesForItem(item, range, 0)->position); }

    // Monday pages: 2-8 March, 9-15 March.
    VQWeekLayoutContext context{VQWeekPageSnapshot(7, 2, local(2026, 3, 10, 12)), VQProfilerSettings{}};
    // The two pages meet without overlapping: one ends in the last second of 8 March, the other
    // starts at midnight, so a bar over 8 and 9 March lies in both.
    VQCalendarDateRange previous{local(2026, 3, 2), local(2026, 3, 8, 23, 59, 59)};
    VQCalendarDateRange page{local(2026, 3, 9), local(2026, 3, 15, 23, 59, 59)};
    std::vector<std::shared_ptr<KRDCalendarWeekItems>> sources;
    KRDCalendarWeekViewAllDayItemLayout layout;
};

} // namespace

TEST_F(AllDayLayout, RowsAreGreedyByDay)
{
    EXPECT_TRUE(prepare(page, {}).isEmpty());
    EXPECT_EQ(layout.maximumPositionForRange(page), 0);
    // A prepared range keeps its rows, so without this the next prepare() for the same page would
    // still see the empty layout.
    layout.clearPreparedLayout();

    const VQItemList events{allDay("E3", 12, 12), allDay("E2", 10, 10), allDay("E1", 9, 11), allDay("whole", 9, 15),
                            event("timed", local(2026, 3, 10, 9), local(2026, 3, 10, 10))};
    // The rows fit a walk from the last day back: whole takes row 0 on the 15th, E3 row 1 on the
    // 12th, E1 row 1 on the 11th because E3 lies in another column, and E2 finds rows 0 and 1
    // taken on the 10th. The timed event gets no bar.
    EXPECT_EQ(prepare(page, events), (QStringList{"E3 1 3-3", "E2 2 1-1", "E1 1 0-2", "whole 0 0-6"}));
    // This is the highest row index, not a row count: rows 0 to 2 give 2.
    EXPECT_EQ(layout.maximumPositionForRange(page), 2);
    EXPECT_EQ(layout.layoutAttributesForRange(page)[0]->maximumNumberOfColumns, 7u);
}

TEST_F(AllDayLayout, FiftyOneItemsOnOneDayGrowTheGrid)
{
    VQItemList events;
    for (int i = 0; i < 51; ++i)
        events << allDay(QStringLiteral("e%1").arg(i, 2, 10, QLatin1Char('0')), 11, 11);
    const QStringList rows = prepare(page, events);
    ASSERT_EQ(rows.size(), 51);
    for (int i = 0; i < 51; ++i)
        EXPECT_EQ(rowOf(events[i], page), i);
    EXPECT_EQ(layout.maximumPositionForRange(page), 50);
}

TEST_F(AllDayLayout, ABarFromThePreviousPageKeepsItsRow)
{
    auto z = allDay("Z", 8, 10);
    // A1 and A2 take rows 0 and 1 on the 8th, which pushes z to row 2.
    prepare(previous, {allDay("A1", 7, 8), allDay("A2", 7, 8), z});
    ASSERT_EQ(rowOf(z, previous), 2);
    auto w = allDay("W", 9, 9);
    prepare(page, {w, z});
    EXPECT_EQ(rowOf(z, page), 2) << "rows 0 and 1 are free here, yet the bar lines up";
    EXPECT_EQ(rowOf(w, page), 0);
    EXPECT_TRUE(layout.layoutAttributesForItem(z, page, 0)->continuesBeforeStart);

    // Forgetting the neighbour forgets the alignment.
    layout.clearPreparedLayout();
    prepare(page, {w, z});
    EXPECT_EQ(rowOf(z, page), 0);
}

TEST_F(AllDayLayout, ARememberedRowBeyondTheNewGridGrowsItFirst)
{
    VQItemList events;
    // The bars cross the page boundary, 8 March being the last day of one page and 9 March the
    // first of the next. Rows 0 to 54 are handed on, so the new page needs room for row 54.
    for (int i = 0; i < 55; ++i)
        events << allDay(QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')), 8, 9);
    prepare(previous, events);
    ASSERT_EQ(rowOf(events[54], previous), 54);
    // The next page is laid out later and visits its last day first.
    layout.clearPreparedLayoutForRange(page);
    prepare(page, events);
    for (int i = 0; i < 55; ++i)
        EXPECT_EQ(rowOf(events[i], page), i);
    EXPECT_EQ(layout.maximumPositionForRange(page), 54);
}

TEST_F(AllDayLayout, ThreeDayPagesFromTodayLineUpWithTheirNeighbours)
{
    kr::test::ClockRestorer clock;
    platform::Clock::set(local(2026, 3, 11, 12)); // a Wednesday
    // The page snapshot has to follow the clock: three-day pages with first day 0 start today, so
    // page 0 is 11 to 13 March and page 1 is 14 to 16 March.
    context.page = VQWeekPageSnapshot(3, 0, local(2026, 3, 11, 12));
    const VQCalendarDateRange page0 = weekpages::rangeOfPageAtIndex(context.page, 0);
    const VQCalendarDateRange page1 = weekpages::rangeOfPageAtIndex(context.page, 1);
    ASSERT_EQ(*page0.fromDate(), local(2026, 3, 11));
    ASSERT_EQ(*page1.fromDate(), local(2026, 3, 14));
    auto bar = allDay("bar", 13, 14);
    prepare(page0, {allDay("first", 12, 13), bar});
    ASSERT_EQ(rowOf(bar, page0), 1);
    // Alone on this page the bar would get row 0; row 1 comes from page 0, where it shares the
    // 13th with "first".
    prepare(page1, {bar});
    EXPECT_EQ(rowOf(bar, page1), 1);
}

TEST_F(AllDayLayout, APreparedRangeKeepsItsRowsUntilCleared)
{
    const VQItemList first{allDay("A", 10, 10)};
    prepare(page, first);
    auto added = allDay("B", 9, 11);
    sources.back()->moveItem(nullptr, added, 1);
    // The range is already prepared, so this call leaves A alone in the layout. After the range is
    // cleared, B is placed first because it reaches the 11th, and A moves to row 1.
    layout.prepareLayoutForSource(*sources.back(), context);
    EXPECT_EQ(layout.layoutAttributesForRange(page).size(), 1);
    layout.clearPreparedLayoutForRange(page);
    layout.prepareLayoutForSource(*sources.back(), context);
    EXPECT_EQ(rowOf(added, page), 0);
    EXPECT_EQ(rowOf(first[0], page), 1);
}

TEST(Matrix, WritesOnlyWhereTheRowIsFree)
{
    VQMatrix grid(50, 7);
    auto a = allDay("a", 9, 9), b = allDay("b", 9, 9);
    EXPECT_TRUE(grid.setObject(a, 3, 1, 4));
    // Column 4 belongs to a, and one taken cell refuses the whole span.
    EXPECT_FALSE(grid.setObject(b, 3, 4, 6));
    EXPECT_TRUE(grid.setObject(a, 3, 4, 6)) << "its own cells count as free";
    EXPECT_TRUE(grid.setObject(b, 3, 5, 2)) << "an empty span writes nothing";
    EXPECT_FALSE(grid.setObject(b, 50, 0, 0)) << "outside the grid";
    // Row 3 now holds a in columns 1 to 6. No write of b has stored a cell so far: one was
    // refused, one was empty and one lay outside rows 0 to 49.
    EXPECT_EQ(grid.rowOfObject(a, 6), 3);
    EXPECT_EQ(grid.rowOfObject(b, 6), kNotFound);
    EXPECT_EQ(grid.rowOfObject(nullptr, 6), kNotFound);
    EXPECT_EQ(grid.objectAtRow(3, 2), a);
    EXPECT_EQ(grid.objectAtRow(2, 2), nullptr);
    EXPECT_EQ(grid.fillFirstEmptySpotInColumn(5, b, 2), 0u);
    EXPECT_EQ(grid.numberOfColumns(), 7u);
}

TEST_F(AllDayLayout, SyncedItemsWithBadTimesAreLeftOutAndTheRestLaidOut)
{
    // Four events have unusable times: an end before the start, no end, an end in the year 9999
    // and a start that is not a number. Dropping them must not disturb "fine", which gets row 0
    // and columns 1 to 2.
    const VQItemList events{event("reversed", local(2026, 3, 12), local(2026, 3, 10, 23, 59, 59), true),
                            event("noend", local(2026, 3, 12), platform::noDateTime, true),
                            event("far", local(2026, 3, 12), 252423993600.0 /* year 9999 */, true),
                            event("nan", std::nan(""), local(2026, 3, 10, 23, 59, 59), true),
                            allDay("fine", 10, 11),
                            event("timed", local(2026, 3, 10, 9), local(2026, 3, 10, 10))};
    EXPECT_EQ(prepare(page, events), QStringList{"fine 0 1-2"});
    KRDCalendarWeekViewTimedItemLayout timed;
    // The timed layout reads the same source, so its one good event must survive the bad
    // neighbours too.
    timed.prepareLayoutForSource(*sources.back(), context);
    EXPECT_EQ(timed.layoutAttributesForDayInterval(WeekCalendarItemDayParser::dayNumberForTime(local(2026, 3, 10, 12))).size(), 1);
}
