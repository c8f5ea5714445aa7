// The day-grid controller's popovers: one at a time, editors closing (and saving) before the next
// shows, new items' reference times, summaries, opening items outside the window and the jump
// that never moves.
#include "GridFixture.h"

#include "common/widgets/Popover.h"
#include "platform/time/Clock.h"
#include "viewobjects/VQCalendarItem.h"
#include "views/focus/SummaryViewController.h"

#include <QLineEdit>
#include <QTest>

using namespace daygridtest;
using platform::TimeValue;

namespace {

class Popovers : public GridFixture {
protected:
    // The cast gives null for a null controller or one of another class, so the tests check that
    // an editor is up before they type into it or read its time.
    KRDStandInItemEditor* standIn() const { return dynamic_cast<KRDStandInItemEditor*>(controller->editorController()); }
};

// A controller whose jump never brings the date into view.
class StuckController : public KRDCalendarViewController {
public:
    // Counts the attempts, so a test can tell a single try from a jump repeated because the date
    // is still out of view.
    int jumps = 0;
    void jumpToDate(TimeValue date) override
    {
        ++jumps;
        // The base class still gets the call; the override only adds the count.
        KRDCalendarViewController::jumpToDate(date);
    }
};

} // namespace

TEST_F(Popovers, ANewTaskWaitsUntilTheEventEditorHasSavedAndGone)
{
    load();
    controller->showPopoverForNewItemOfType(kKRCalEventClass, grid, grid->rectForTime(local(2026, 1, 14)), Qt::BottomEdge,
                                            local(2026, 1, 14, 9), true);
    ASSERT_NE(standIn(), nullptr);
    QTest::keyClicks(standIn()->titleField(), QStringLiteral("Lunch"));
    // A QPointer turns null when the popover is deleted, so the check further down can accept a
    // popover that is either destroyed or merely hidden.
    QPointer<KRPopover> first = controller->editingPopover();

    // Asked for with no turn of the event loop since the typing, while the first editor is still
    // up. That is what makes this request wait in the queue.
    controller->showPopoverForNewItemOfType(kKRCalTaskClass, grid, grid->rectForTime(local(2026, 1, 15)), Qt::BottomEdge,
                                            local(2026, 1, 15, 9), false);
    // The event editor saved on its way out; the task editor is not up yet.
    EXPECT_EQ(countOf(QStringLiteral("KRCalEvent"), QStringLiteral("Lunch")), 1);
    // Has to be read before spin(), which runs the event loop and lets the waiting request
    // through.
    EXPECT_TRUE(controller->hasQueuedRequest());
    spin();
    ASSERT_TRUE(controller->isEditorShowing());
    EXPECT_TRUE(first.isNull() || !first->isShown());
    EXPECT_EQ(standIn()->referenceTime(), local(2026, 1, 15, 9));
    EXPECT_TRUE(controller->editingPopover()->isShown());
    // And the saved event came into the grid through the store change.
    EXPECT_TRUE(kr::test::waitFor([&] { return titlesOnDay(14).contains(QStringLiteral("Lunch")); }));
}

TEST_F(Popovers, ANewItemWithoutATimeStartsUnderTheRectangleOrNow)
{
    // Half past ten differs from the 10:00 that SetUp sets and from the midnight of a day cell, so
    // an expected 10:30 can only come from the clock at this point.
    platform::Clock::set(local(2026, 1, 14, 10, 30));
    load();
    struct Case {
        const char* name;
        QWidget* view;
        QRect rect;
        TimeValue expected;
    };
    // A child of the fixture's window but declared later, on the stack: it is destroyed first and
    // takes itself out of its parent, so it is not deleted twice.
    QWidget plain(&window);
    plain.setGeometry(0, 0, 50, 50);
    const QRect day20 = grid->rectForTime(local(2026, 1, 20));
    const std::vector<Case> cases = {
        {"the time under the origin", grid, day20, local(2026, 1, 20)},
        {"a view without times", &plain, plain.rect(), local(2026, 1, 14, 10, 30)},
        {"outside the grid: now", grid, QRect(-40, -40, 10, 10), local(2026, 1, 14, 10, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing noDateTime makes the controller work out the reference time from the view and
        // the rectangle. For the first row that is 20 January at 00:00.
        controller->showPopoverForNewItemOfType(kKRCalEventClass, c.view, c.rect, Qt::BottomEdge, platform::noDateTime, false);
        spin();
        ASSERT_NE(standIn(), nullptr);
        EXPECT_EQ(standIn()->referenceTime(), c.expected);
        // Each row has to end with no editor up; otherwise the next request would queue behind it
        // and standIn() could still be the old editor.
        controller->cancelEditor();
        spin();
        EXPECT_FALSE(controller->isEditorShowing());
    }
    // A double click on an empty day asks for a new event there.
    QTest::mouseDClick(grid, Qt::LeftButton, {}, day20.bottomRight() - QPoint(4, 4));
    spin();
    ASSERT_NE(standIn(), nullptr);
    EXPECT_EQ(standIn()->referenceTime(), local(2026, 1, 20));
    controller->cancelEditor();
    spin();
}

TEST_F(Popovers, SummariesOpenOnTheRightAndNeverOverAnEditor)
{
    auto lunch = event(QStringLiteral("Lunch"), local(2026, 1, 14, 12), local(2026, 1, 14, 13));
    save();
    load();
    grid->repaint();
    const QRect at = grid->rectForCalendarItemID(key(lunch));
    // The same call is made with the flag on and then off, so the flag alone accounts for the
    // difference.
    controller->suppressSummaryPopover = true;
    controller->showSummaryViewForCorvaneID(idOf(lunch), at, grid, Qt::LeftEdge);
    EXPECT_EQ(controller->editingPopover(), nullptr);
    controller->suppressSummaryPopover = false;

    controller->showSummaryViewForCorvaneID(idOf(lunch), at, grid, Qt::LeftEdge);
    ASSERT_TRUE(controller->isSummaryPopoverShowing());
    // The maximum-x edge, whatever was asked for.
    EXPECT_GE(controller->editingPopover()->geometry().left(), grid->mapToGlobal(at.topRight()).x());

    // Fault mended: an editor asked for while the summary is up replaces it; the summary's late
    // close leaves the editor alone.
    controller->showPopoverForNewItemOfType(kKRCalEventClass, grid, at, Qt::BottomEdge, local(2026, 1, 14, 9), false);
    // Checked before the event loop runs: the summary gives way at once, while the editor is only
    // expected after spin().
    EXPECT_FALSE(controller->isSummaryPopoverShowing());
    spin();
    ASSERT_TRUE(controller->isEditorShowing());
    QTest::keyClicks(standIn()->titleField(), QStringLiteral("Kept"));
    spin();
    EXPECT_TRUE(controller->isEditorShowing());
    // Unlike an editor request, a summary request made while an editor is up is dropped, not
    // queued.
    controller->showSummaryViewForCorvaneID(idOf(lunch), at, grid, Qt::RightEdge);
    EXPECT_FALSE(controller->isSummaryPopoverShowing());
    EXPECT_FALSE(controller->hasQueuedRequest());
    // An editor that is replaced saves its text, as the first test shows, so a count of 0 means
    // this one was neither closed nor saved.
    EXPECT_EQ(countOf(QStringLiteral("KRCalEvent"), QStringLiteral("Kept")), 0);
}

TEST_F(Popovers, AnItemOutsideTheWindowOpensSelectedAfterTheJump)
{
    // 18 March lies outside January, the month SetUp shows, so opening the event needs a jump
    // first.
    auto march = event(QStringLiteral("Spring fair"), local(2026, 3, 18, 10), local(2026, 3, 18, 12));
    save();
    load();
    controller->openCalendarItemWithCorvaneID(idOf(march));
    // The grid moved to March and waits for its events.
    EXPECT_EQ(grid->month(), local(2026, 3, 1));
    // The month changes within the call, but the summary has to wait for March's events to be
    // fetched.
    ASSERT_TRUE(kr::test::waitFor([&] { return controller->isSummaryPopoverShowing(); }));
    EXPECT_EQ(grid->selectedObjectIDs(), QSet<QString>{key(march)});
    // The remembered ID is cleared once used, so a later load does not open the item again.
    EXPECT_EQ(controller->corvaneIDToOpenAfterDataLoads(), nullptr);
    auto* summary = qobject_cast<KRDisplaySummaryViewController*>(controller->editingPopover()->contentViewController());
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->summary().corvaneID()->isEqual(*idOf(march)));

    // Return on the selected item opens its summary again.
    controller->dismissSummaryView();
    spin();
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Return);
    spin();
    EXPECT_TRUE(controller->isSummaryPopoverShowing());
}

TEST_F(Popovers, AJumpThatDoesNotMoveGivesUpOnce)
{
    auto march = event(QStringLiteral("Spring fair"), local(2026, 3, 18, 10), local(2026, 3, 18, 12));
    // The qualified name is needed because the new variable already hides the fixture's task() in
    // its own initializer.
    auto task = GridFixture::task(QStringLiteral("No date task"), platform::noDateTime);
    save();
    StuckController stuck;
    auto* view = stuck.calendarView();
    EXPECT_EQ(view, nullptr); // not loaded yet
    // Asking for view() creates the view; calendarView() alone returned null above.
    view = qobject_cast<KRDCalendarView*>(stuck.view());
    ASSERT_NE(view, nullptr);
    // The visible range is set by hand to 1 to 31 January, which leaves the event on 18 March
    // outside it.
    view->setFirstTimeInView(local(2026, 1, 1));
    view->setLastTimeInView(local(2026, 1, 31));
    stuck.openCalendarItemWithCorvaneID(idOf(march));
    EXPECT_EQ(stuck.jumps, 1);
    // With nothing left pending, a later load cannot start the jump again.
    EXPECT_EQ(stuck.corvaneIDToOpenAfterDataLoads(), nullptr);
    EXPECT_FALSE(stuck.isSummaryPopoverShowing());

    // A task without dates has nowhere to open.
    stuck.openCalendarItemWithCorvaneID(idOf(task));
    // Still 1 from the event before: the undated task did not cause a jump.
    EXPECT_EQ(stuck.jumps, 1);
}

TEST_F(Popovers, DayPopoverSectionsFollowTheTaskSettings)
{
    platform::Clock::set(local(2026, 1, 14, 10));
    struct Case {
        // In the rows below, 1 lists due tasks, with overdue ones where they apply, and 0 lists
        // tasks in progress instead.
        int style;
        bool overdueOnToday;
        bool completed;
        TimeValue day;
        QStringList sections;
    };
    const QString events = QStringLiteral("KRTodayShowEvents"), overdue = QStringLiteral("KRTodayShowOverdueTasks"),
                  due = QStringLiteral("KRTodayShowDueTasks"), progress = QStringLiteral("KRTodayShowInProgress"),
                  done = QStringLiteral("KRTodayShowCompletedTasks");
    // Today is the 14th. The second row asks about the 15th, so overdue tasks stay out although
    // their setting is on, and completed ones come last because theirs is on too. The order of the
    // sections counts in the comparison.
    const std::vector<Case> cases = {
        {1, true, false, local(2026, 1, 14, 18), {events, overdue, due}},
        {1, true, true, local(2026, 1, 15, 18), {events, due, done}},
        {1, false, false, local(2026, 1, 14, 18), {events, due}},
        {0, true, false, local(2026, 1, 14, 18), {events, progress}},
    };
    for (const Case& c : cases) {
        // All three settings are written for each row, so none carries over from the row before.
        setSetting(KRDefaultKeys::KRTasksShowInCalendarStyle, c.style);
        setSetting(KRDefaultKeys::KRTasksCalendarShowOverdueOnToday, c.overdueOnToday);
        setSetting(KRDefaultKeys::KRTasksCalendarShowCompletedTasks, c.completed);
        EXPECT_EQ(controller->focusViewSectionsToShowInMoreButtonPopoverForDate(c.day), c.sections) << c.style << c.completed;
    }
    // Lets work that the setting changes may have left on the event loop run while the controller
    // still exists; TearDown destroys it.
    spin(100);
}
