// Selection across pages and panes with real clicks, the arrow keys, Return, space and Delete.
#include "GridFixture.h"

#include "support/Screenshots.h"

using namespace gridtest;
using weektest::event;

namespace {

// A function: the display zone is set only when main runs.
platform::TimeValue selectionWednesday() { return local(2027, 3, 24, 10); }

// Records the delegate's notices as "will-deselect A", "did-select B" ...
struct Log {
    QStringList lines;
    void attach(VQCalendarWeekViewDelegate& d)
    {
        d.willSelectItem = [this](VQCalendarWeekView*, const VQItemPtr& i) { lines << "will-select " + i->calendarItemTitle(); return true; };
        d.didSelectItem = [this](VQCalendarWeekView*, const VQItemPtr& i) { lines << "did-select " + i->calendarItemTitle(); };
        d.willDeselectItem = [this](VQCalendarWeekView*, const VQItemPtr& i) { lines << "will-deselect " + i->calendarItemTitle(); return true; };
        d.didDeselectItem = [this](VQCalendarWeekView*, const VQItemPtr& i) { lines << "did-deselect " + i->calendarItemTitle(); };
        d.beginEditingItem = [this](VQCalendarWeekView*, const VQItemPtr& i, const QInputEvent*) { lines << "edit " + i->calendarItemTitle(); };
        d.showSummaryViewForItem = [this](VQCalendarWeekView*, const VQItemPtr& i, const QInputEvent*) { lines << "summary " + i->calendarItemTitle(); };
    }
};

QStringList titles(const VQItemList& items)
{
    QStringList out;
    for (const auto& i : items)
        out << i->calendarItemTitle();
    return out;
}

} // namespace

TEST(WeekSelection, ClicksSpreadToEverySpanAndPlainClicksDeselectTheRest)
{
    const auto trip = event(QStringLiteral("Trip"), local(2027, 3, 23, 20), local(2027, 3, 25, 8));
    const auto a = event(QStringLiteral("A"), local(2027, 3, 22, 9), local(2027, 3, 22, 10));
    const auto c = event(QStringLiteral("C"), local(2027, 3, 22, 14), local(2027, 3, 22, 15));
    Grid g(selectionWednesday(), {767, 860}, {trip, a, c});
    Log log;
    log.attach(*g.delegate);
    ASSERT_EQ(g.viewsOf(trip).size(), 3);

    g.click(g.viewsOf(trip)[1]);
    for (auto* v : g.viewsOf(trip))
        EXPECT_TRUE(v->isSelected());
    EXPECT_EQ(g.pages(false).first()->selectionEvents().size(), 1);
    EXPECT_EQ(log.lines, QStringList({"will-select Trip", "did-select Trip"}));
    EXPECT_TRUE(g.view->hasFocus());

    log.lines.clear();
    g.click(g.viewOf(a), Qt::ShiftModifier);
    EXPECT_EQ(titles(g.view->selectionItems()), QStringList({"Trip", "A"}));
    kr::test::grabAndSave(g.window.get(), QStringLiteral("selected"));

    // A plain click on a third item: the other two go, each with both notices, before it is reported.
    log.lines.clear();
    g.click(g.viewOf(c));
    // In the order of the pages and their views: Monday's A before Tuesday's span of the trip.
    EXPECT_EQ(log.lines, QStringList({"will-select C", "will-deselect A", "did-deselect A", "will-deselect Trip", "did-deselect Trip", "did-select C"}));
    EXPECT_EQ(titles(g.view->selectionItems()), QStringList({"C"}));
    for (auto* v : g.viewsOf(trip))
        EXPECT_FALSE(v->isSelected());

    // Clicking the selected item again reports nothing; Ctrl-click toggles it off.
    log.lines.clear();
    g.click(g.viewOf(c));
    EXPECT_TRUE(log.lines.isEmpty());
    g.click(g.viewOf(c), Qt::ControlModifier);
    EXPECT_EQ(log.lines, QStringList({"will-deselect C", "did-deselect C"}));
    EXPECT_TRUE(g.view->selectionItems().isEmpty());
}

TEST(WeekSelection, RefusedSelectionChangesNothingAndEmptySpaceDeselects)
{
    const auto a = event(QStringLiteral("A"), local(2027, 3, 22, 9), local(2027, 3, 22, 10));
    Grid g(selectionWednesday(), {767, 860}, {a});
    g.delegate->willSelectItem = [](VQCalendarWeekView*, const VQItemPtr&) { return false; };
    g.click(g.viewOf(a));
    EXPECT_FALSE(g.viewOf(a)->isSelected());
    EXPECT_TRUE(g.view->selectionItems().isEmpty());
    g.delegate->willSelectItem = nullptr;
    g.click(g.viewOf(a));
    ASSERT_TRUE(g.viewOf(a)->isSelected());
    // A press on empty grid space deselects everything.
    auto* page = g.pages(false).first();
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(650, 700));
    g.settle();
    EXPECT_FALSE(g.viewOf(a)->isSelected());
    EXPECT_TRUE(g.view->selectionItems().isEmpty());
}

TEST(WeekSelection, DoubleClicksAndContextMenus)
{
    const auto a = event(QStringLiteral("A"), local(2027, 3, 22, 9), local(2027, 3, 22, 10));
    Grid g(selectionWednesday(), {767, 860}, {a});
    Log log;
    log.attach(*g.delegate);
    std::optional<platform::TimeValue> suggested;
    QPointF where;
    g.delegate->doubleClickWithSuggestedTime = [&](VQCalendarWeekView*, platform::TimeValue t, QPointF p, const QInputEvent*) {
        suggested = t;
        where = p;
    };
    QStringList menus;
    g.delegate->showContextualMenuForItems = [&](VQCalendarWeekView*, const VQItemList& items, QWidget*, const QInputEvent*) { menus << "items " + titles(items).join(','); };
    g.delegate->showContextualMenuForEvent = [&](VQCalendarWeekView*, const QInputEvent*, QWidget*) { menus << "space"; };

    QTest::mouseDClick(g.viewOf(a), Qt::LeftButton, {}, QPoint(5, 5));
    g.settle();
    EXPECT_TRUE(log.lines.contains("edit A"));
    // Empty space on Wednesday at 13:20 suggests 13:15, in the middle of that day's column.
    auto* page = g.pages(false).first();
    const double hour = page->hourHeight();
    QTest::mouseDClick(page, Qt::LeftButton, {}, QPoint(230, int(13.34 * hour)));
    g.settle();
    ASSERT_TRUE(suggested);
    EXPECT_EQ(*suggested, local(2027, 3, 24, 13, 15));
    EXPECT_EQ(where.x(), page->mapTo(g.view, QPoint(0, 0)).x() + 250);
    // Right presses: an item is selected before its menu; empty space asks for the space menu.
    QTest::mouseClick(g.viewOf(a), Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseClick(page, Qt::RightButton, {}, QPoint(650, 700));
    g.settle();
    EXPECT_EQ(menus, QStringList({"items A", "space"}));
    EXPECT_TRUE(g.viewOf(a)->isSelected());
    // A double click on an all-day page's empty space asks nothing.
    suggested.reset();
    QTest::mouseDClick(g.pages(true).first(), Qt::LeftButton, {}, QPoint(230, 10));
    g.settle();
    EXPECT_FALSE(suggested);
}

TEST(WeekSelection, UpAndDownStayOnTheDayAndSkipNearStarts)
{
    const auto at10 = event(QStringLiteral("10:00"), local(2027, 3, 24, 10), local(2027, 3, 24, 11));
    const auto at957 = event(QStringLiteral("09:57"), local(2027, 3, 24, 9, 57), local(2027, 3, 24, 10, 30));
    const auto at930 = event(QStringLiteral("09:30"), local(2027, 3, 24, 9, 30), local(2027, 3, 24, 9, 45));
    const auto dayBefore = event(QStringLiteral("Tuesday 09:30"), local(2027, 3, 23, 9, 30), local(2027, 3, 23, 9, 45));
    Grid g(selectionWednesday(), {767, 860}, {at10, at957, at930, dayBefore});
    // Nothing selected: arrows do nothing.
    for (int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_Return, Qt::Key_Space, Qt::Key_Delete})
        g.key(key);
    EXPECT_TRUE(g.view->selectionItems().isEmpty());

    g.click(g.viewOf(at10));
    g.key(Qt::Key_Up);
    EXPECT_EQ(titles(g.view->selectionItems()), QStringList({"09:30"}));
    // The reached view bounces under a copy that leaves nothing behind.
    EXPECT_EQ(g.view->findChildren<VQCalendarItemView*>(Qt::FindDirectChildrenOnly).size(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(g.view->findChildren<VQCalendarItemView*>(Qt::FindDirectChildrenOnly).isEmpty());
    g.key(Qt::Key_Up);
    EXPECT_EQ(titles(g.view->selectionItems()), QStringList({"09:30"}));
    g.key(Qt::Key_Down);
    EXPECT_EQ(titles(g.view->selectionItems()), QStringList({"09:57"}));
    // 10:00 starts only three minutes later: down finds nothing and keeps the selection.
    g.key(Qt::Key_Down);
    EXPECT_EQ(titles(g.view->selectionItems()), QStringList({"09:57"}));
    // The last of its day: down keeps the selection.
    g.click(g.viewOf(at10));
    g.key(Qt::Key_Down);
    EXPECT_EQ(titles(g.view->selectionItems()), QStringList({"10:00"}));
    EXPECT_TRUE(g.viewOf(at10)->isSelected());
}

TEST(WeekSelection, RightAndLeftContinueOnTheNeighbouringVisiblePage)
{
    const auto sunday = event(QStringLiteral("Sunday"), local(2027, 3, 28), local(2027, 3, 28, 23, 59, 59), true);
    const auto monday = event(QStringLiteral("Monday"), local(2027, 3, 29), local(2027, 3, 29, 23, 59, 59), true);
    Grid g(selectionWednesday(), {767, 860}, {sunday, monday});
    // Half a page on: Thursday to next Wednesday are visible, over two pages.
    auto* timed = g.view->weekScrollView();
    timed->setContentOffset(timed->contentOffset() + QPointF(350, 0));
    g.settle();
    ASSERT_EQ(g.pages(true).size(), 2);
    g.click(g.viewOf(sunday));
    g.key(Qt::Key_Right);
    EXPECT_EQ(titles(g.view->selectionItems()), QStringList({"Monday"}));
    g.key(Qt::Key_Right);
    EXPECT_EQ(titles(g.view->selectionItems()), QStringList({"Monday"}));
    g.key(Qt::Key_Left);
    EXPECT_EQ(titles(g.view->selectionItems()), QStringList({"Sunday"}));
    // No further page to the right when only one is visible.
    timed->setContentOffset(timed->contentOffset() - QPointF(350, 0));
    g.settle();
    g.key(Qt::Key_Right);
    EXPECT_EQ(titles(g.view->selectionItems()), QStringList({"Sunday"}));
}

TEST(WeekSelection, ReturnSpaceAndDeleteActOnTheSelection)
{
    const auto a = event(QStringLiteral("A"), local(2027, 3, 22, 9), local(2027, 3, 22, 10));
    const auto b = event(QStringLiteral("B"), local(2027, 3, 23, 9), local(2027, 3, 23, 10));
    Grid g(selectionWednesday(), {767, 860}, {a, b});
    Log log;
    log.attach(*g.delegate);
    QStringList deleted;
    g.source->deleteItems = [&](VQCalendarWeekView*, const VQItemList& items) {
        deleted << titles(items).join(',');
        return true;
    };
    g.click(g.viewOf(a));
    g.click(g.viewOf(b), Qt::ShiftModifier);
    for (int key : {Qt::Key_Backspace, Qt::Key_Delete})
        g.key(key);
    EXPECT_EQ(deleted, QStringList({"A,B", "A,B"}));
    log.lines.clear();
    g.key(Qt::Key_Space);
    EXPECT_EQ(log.lines, QStringList({"summary A"}));
    log.lines.clear();
    g.key(Qt::Key_Return);
    EXPECT_EQ(log.lines, QStringList({"will-deselect B", "did-deselect B", "edit A"}));
    EXPECT_EQ(titles(g.view->selectionItems()), QStringList({"A"}));
    // Without a data source Delete does nothing.
    g.source.reset();
    g.key(Qt::Key_Delete);
    EXPECT_EQ(deleted.size(), 2);
}

TEST(WeekSelection, SelectedItemsWithoutTiledViewsAreStillDeselected)
{
    const auto a = event(QStringLiteral("A"), local(2027, 3, 22, 9), local(2027, 3, 22, 10));
    const auto far = event(QStringLiteral("Far"), local(2027, 9, 1, 9), local(2027, 9, 1, 10));
    Grid g(selectionWednesday(), {767, 860}, {a, far});
    Log log;
    log.attach(*g.delegate);
    g.view->scrollToDate(local(2027, 9, 1, 9));
    g.settle();
    g.click(g.viewOf(far));
    g.view->scrollToDate(selectionWednesday());
    g.settle();
    ASSERT_TRUE(g.viewsOf(far).isEmpty());
    log.lines.clear();
    g.click(g.viewOf(a));
    EXPECT_EQ(log.lines, QStringList({"will-select A", "will-deselect Far", "did-deselect Far", "did-select A"}));
}
