// The calendar view base and the month grid: the window, day queries, hit tests, selection,
// menu validation and the editing commands through the row menus and the clipboard.
#include "GridFixture.h"

#include "common/widgets/BlockAlert.h"
#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/menus/VQMenuController.h"
#include "views/daygrid/MonthHeaderView.h"

#include "support/Screenshots.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

using namespace daygridtest;
using platform::TimeValue;

namespace {

// The tests reach items through what the grid last drew and reach commands through their actions,
// much as a user would, and then check the selection, the clipboard or the store.
class CalendarView : public GridFixture {
protected:
    // Compares object names and not visible texts, so the lookup does not depend on wording. It
    // returns null for an unknown name, and the callers use the result directly.
    QAction* action(const QString& name) const
    {
        for (QAction* a : grid->editingActions())
            if (a->objectName() == name)
                return a;
        return nullptr;
    }
    // The rectangle comes from the last drawing, so the grid must have been painted since the item
    // was loaded. This is why the tests call repaint() after load().
    QPoint centerOf(const objectstore::ObjectPtr& o) const { return grid->rectForCalendarItemID(key(o)).center(); }
};

} // namespace

TEST(CalendarViewBase, WindowAndQueriesWithoutAController)
{
    KRDCalendarView view;
    // Both ends are given as 15:20 and widened to whole days: the first goes back to 00:00 on the
    // 14th, the last on to 23:59:59 on the 20th.
    view.setFirstTimeInView(local(2026, 1, 14, 15, 20));
    view.setLastTimeInView(local(2026, 1, 20, 15, 20));
    EXPECT_EQ(view.firstTimeInView(), local(2026, 1, 14));
    EXPECT_EQ(view.lastTimeInView(), local(2026, 1, 20, 23, 59, 59));
    EXPECT_EQ(view.dateRange().fromDate(), local(2026, 1, 14));

    // The base maps nothing to places.
    EXPECT_TRUE(view.rectForTime(local(2026, 1, 15)).isEmpty());
    EXPECT_TRUE(platform::isNoDate(view.timeAtPoint({5, 5})));
    // No value means that there is no day to ask about. A real day without events gives an empty
    // list instead, as the grid's own day query shows for the 15th.
    EXPECT_FALSE(view.eventsForDate(platform::noDateTime).has_value());

    // Hit tests by the last drawn rectangles.
    view.setRectForCalendarItemID(QRect(10, 10, 50, 20), QStringLiteral("a"));
    view.setRectForCalendarItemID(QRect(10, 40, 50, 20), QStringLiteral("b"));
    EXPECT_EQ(view.objectIDForItemAtPoint({20, 45}), QStringLiteral("b"));
    EXPECT_TRUE(view.objectIDForItemAtPoint({200, 200}).isEmpty());
    // A QRect at x 10 with width 50 covers the pixels 10 to 59, so a rectangle that starts at 60
    // shares none with it and "b" is kept.
    view.clearLocationsInRect(QRect(60, 40, 20, 20)); // touches "b" along its right edge only
    EXPECT_TRUE(view.viewContainsItemWithCorvaneID(QStringLiteral("b")));
    // This covers the pixels 0 to 14 and "a" starts at 10. A partial overlap is enough for the
    // whole location to be forgotten.
    view.clearLocationsInRect(QRect(0, 0, 15, 15));
    EXPECT_FALSE(view.viewContainsItemWithCorvaneID(QStringLiteral("a")));

    // An empty ID is ignored, so it cannot count as a selected item.
    view.addObjectIDToSelection(QString());
    EXPECT_EQ(view.countOfSelectedItems(), 0);
    // Paste in the base does nothing: no time under any point.
    QApplication::clipboard()->clear();
    view.doPasteClipboardContents();
}

TEST_F(CalendarView, DayQueriesSortAndRemoveByKind)
{
    auto lunch = event(QStringLiteral("Lunch"), local(2026, 1, 14, 12), local(2026, 1, 14, 13));
    auto allDay = event(QStringLiteral("Fair"), local(2026, 1, 14), local(2026, 1, 14), true);
    auto pay = task(QStringLiteral("Pay rent"), local(2026, 1, 14, 9));
    save();
    load();
    // Any time within the day will do: 08:00 finds the noon event too. The all-day event comes
    // before the timed one.
    EXPECT_EQ(grid->eventsForDate(local(2026, 1, 14, 8)), (QStringList{key(allDay), key(lunch)}));
    EXPECT_EQ(grid->eventsForDate(local(2026, 1, 15, 8)), QStringList());
    // Two events and one task; the count takes both kinds together.
    EXPECT_EQ(grid->countOfItemsForTime(local(2026, 1, 14, 8)), 3);
    EXPECT_EQ(grid->dayIntervalsContainingCorvaneID(key(pay)).size(), 1);

    // For a task's ID this call changes neither the dictionary nor the day's list. The same call
    // with an event's ID, further down, does take the event off its day.
    grid->removeItemWithID(key(pay));
    EXPECT_TRUE(grid->tasksByID.contains(key(pay)));
    EXPECT_EQ(grid->tasksForDate(local(2026, 1, 14)), QStringList{key(pay)});
    grid->removeItemWithID(key(lunch));
    EXPECT_EQ(grid->eventsForDate(local(2026, 1, 14)), QStringList{key(allDay)});
}

TEST_F(CalendarView, GridHitTestsAndKeyboard)
{
    auto lunch = event(QStringLiteral("Lunch"), local(2026, 1, 14, 12), local(2026, 1, 14, 13));
    auto dinner = event(QStringLiteral("Dinner"), local(2026, 1, 14, 19), local(2026, 1, 14, 21));
    auto film = event(QStringLiteral("Film"), local(2026, 1, 15, 20), local(2026, 1, 15, 22));
    save();
    load();
    // Paints at once, so that the hit tests below have rectangles to work with.
    grid->repaint();
    // The grid starts on the Monday before the 1st; each day maps to its cell and back.
    EXPECT_EQ(grid->firstTimeInView(), local(2025, 12, 29));
    // 1 January 2026 is a Thursday, so the grid starts on 29 December. Six rows of seven days from
    // there end on 8 February.
    EXPECT_EQ(grid->lastTimeInView(), local(2026, 2, 8, 23, 59, 59));
    const QRect cell = grid->rectForTime(local(2026, 1, 14, 18));
    // The way back loses the hour: 18:00 finds the cell, and the cell gives midnight of its day.
    EXPECT_EQ(grid->timeAtPoint(cell.center()), local(2026, 1, 14));
    EXPECT_TRUE(cell.contains(centerOf(lunch)));

    QTest::mouseClick(grid, Qt::LeftButton, {}, centerOf(dinner));
    EXPECT_EQ(grid->selectedObjectIDs(), QSet<QString>{key(dinner)});
    // A plain click replaces the selection, while Ctrl adds to it.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ControlModifier, centerOf(lunch));
    EXPECT_EQ(grid->countOfSelectedItems(), 2);
    // Three pixels inside the cell's corner, away from the drawn items. Such a click empties the
    // selection but is still remembered as the last click.
    QTest::mouseClick(grid, Qt::LeftButton, {}, cell.bottomRight() - QPoint(3, 3));
    EXPECT_EQ(grid->countOfSelectedItems(), 0);
    EXPECT_EQ(grid->lastClickLocation(), cell.bottomRight() - QPoint(3, 3));

    // Days and items by keyboard: Down walks the day's items, Right the next day.
    grid->setFocus();
    // The click in the cell of the 14th left that day current with nothing selected, so Down
    // starts at its earliest item.
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(grid->selectedObjectIDs(), QSet<QString>{key(lunch)});
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(grid->selectedObjectIDs(), QSet<QString>{key(dinner)});
    // Moving to the 15th selects its first item straight away, without a further Down.
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(grid->selectedObjectIDs(), QSet<QString>{key(film)});
    EXPECT_TRUE(grid->accessibleDescription().contains(QStringLiteral("Film"))) << grid->accessibleDescription().toStdString();
    // A week on from the 15th is the 22nd, which has no items, so the selection ends up empty.
    QTest::keyClick(grid, Qt::Key_Down); // the last of its day: a week on, an empty day
    EXPECT_EQ(grid->countOfSelectedItems(), 0);
    EXPECT_FALSE(grid->accessibleName().isEmpty());
}

TEST_F(CalendarView, MenuValidationFollowsSelectionAndClipboard)
{
    auto lunch = event(QStringLiteral("Lunch"), local(2026, 1, 14, 12), local(2026, 1, 14, 13));
    save();
    load();
    grid->repaint();
    QApplication::clipboard()->clear();
    grid->validateEditingActions();
    for (const QString& name : {KRDCalendarView::kCopyAction, KRDCalendarView::kCutAction, KRDCalendarView::kDeleteAction,
                                KRDCalendarView::kDuplicateAction, KRDCalendarView::kPasteAction})
        EXPECT_FALSE(action(name)->isEnabled()) << name.toStdString();

    // Copy, then paste on another day by a right click there.
    QTest::mouseClick(grid, Qt::LeftButton, {}, centerOf(lunch));
    // No validation is asked for here: the click that changed the selection has already refreshed
    // the actions. After the copy it is called by hand, because there the clipboard changed and
    // not the selection.
    EXPECT_TRUE(action(KRDCalendarView::kCopyAction)->isEnabled());
    action(KRDCalendarView::kCopyAction)->trigger();
    grid->validateEditingActions();
    EXPECT_TRUE(action(KRDCalendarView::kPasteAction)->isEnabled());
    const QPoint day20 = grid->rectForTime(local(2026, 1, 20, 12)).center();
    // The right click sets the day that the paste below goes to. The clicked time is midnight of
    // the 20th, although the cell was looked up with noon.
    QTest::mouseClick(grid, Qt::RightButton, {}, day20);
    EmptyMenuController* empty = grid->emptyMenuController();
    EXPECT_EQ(empty->selectedTime(), local(2026, 1, 20));
    ASSERT_NE(empty->menu(), nullptr);
    EXPECT_TRUE(empty->action(EmptyMenuController::kPasteAction)->isEnabled());
    // Closes the popup so that it does not take the input meant for the grid.
    empty->menu()->close();
    action(KRDCalendarView::kPasteAction)->trigger();
    spin();
    // The paste adds a second event with the same title and leaves the copied one in place.
    EXPECT_EQ(countOf(QStringLiteral("KRCalEvent"), QStringLiteral("Lunch")), 2);

    // Cut changes nothing.
    action(KRDCalendarView::kCutAction)->trigger();
    EXPECT_EQ(grid->selectedObjectIDs(), QSet<QString>{key(lunch)});
    EXPECT_EQ(countOf(QStringLiteral("KRCalEvent"), QStringLiteral("Lunch")), 2);

    // Something of another program on the clipboard offers no paste.
    QApplication::clipboard()->setText(QStringLiteral("plain words"));
    grid->validateEditingActions();
    EXPECT_FALSE(action(KRDCalendarView::kPasteAction)->isEnabled());
}

TEST_F(CalendarView, DeleteGoesThroughBothRowMenusAndNotesAloneDoNothing)
{
    auto lunch = event(QStringLiteral("Lunch"), local(2026, 1, 14, 12), local(2026, 1, 14, 13));
    auto dinner = event(QStringLiteral("Dinner"), local(2026, 1, 14, 19), local(2026, 1, 14, 21));
    auto pay = task(QStringLiteral("Pay rent"), local(2026, 1, 15, 9));
    auto memo = note(QStringLiteral("Memo"), local(2026, 1, 16, 9));
    save();
    load();
    // Notes enter the view through store changes only.
    controller->updateViewWithChanges(grid, {{NSInsertedObjectsKey, objectstore::objectVariantList({memo})}});
    ASSERT_TRUE(grid->notesByID.contains(key(memo)));
    // Gives the memo a rectangle; without it the click below would have nothing to hit.
    grid->repaint();

    QTest::mouseClick(grid, Qt::LeftButton, {}, centerOf(memo));
    // With just a note selected, Delete passes no work to the event or task menu, and the note
    // stays in the store.
    QTest::keyClick(grid, Qt::Key_Delete);
    spin();
    EXPECT_EQ(countOf(QStringLiteral("KRCalNote"), QStringLiteral("Memo")), 1);

    // Copying a selection with a note puts the note on the clipboard too.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ControlModifier, centerOf(lunch));
    grid->copySelectedItems();
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->formats().isEmpty());

    // Memo and lunch are still selected from the copy, so the selection is built anew. Adding by
    // ID needs no drawn rectangles.
    grid->clearSelectedItems();
    for (const auto& o : std::vector<objectstore::ObjectPtr>{lunch, dinner, pay})
        grid->addObjectIDToSelection(key(o));
    QTest::keyClick(grid, Qt::Key_Delete);
    // Events go at once; the task menu asks first.
    ASSERT_NE(grid->taskMenuController()->currentAlert(), nullptr);
    // The first button confirms. Until it is clicked, the task is still waiting for an answer.
    Blocks::alertButtons(grid->taskMenuController()->currentAlert())[0]->click();
    spin(100);
    EXPECT_EQ(countOf(QStringLiteral("KRCalEvent"), QStringLiteral("Lunch")), 0);
    EXPECT_EQ(countOf(QStringLiteral("KRCalEvent"), QStringLiteral("Dinner")), 0);
    EXPECT_EQ(countOf(QStringLiteral("KRCalTask"), QStringLiteral("Pay rent")), 0);
    spin(100);
    // Checks the view as well as the store: the deleted events must also have left their day in
    // the grid.
    EXPECT_TRUE(titlesOnDay(14).isEmpty());
}

TEST_F(CalendarView, RightClickOnAnItemOffersItsRowMenuAndMovesToACalendar)
{
    auto lunch = event(QStringLiteral("Lunch"), local(2026, 1, 14, 12), local(2026, 1, 14, 13));
    auto work = store->insertNewObjectOfType<KRCalCalendar>();
    work->setTitle(QStringLiteral("Work"));
    save();
    load();
    grid->repaint();
    QTest::mouseClick(grid, Qt::RightButton, {}, centerOf(lunch));
    // The right click selects the item under it first, so the menu and the calendar change below
    // act on that event.
    EXPECT_EQ(grid->selectedObjectIDs(), QSet<QString>{key(lunch)});
    QMenu* menu = grid->eventMenuController()->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    menu->close();

    std::vector<std::pair<QString, QString>> moves;
    // Replaces the service with one that just records, so the test sees which IDs the grid hands
    // over: the chosen calendar first, then the selected event.
    rowMenuServices().setCalendarForEvent = [&](const CorvaneIDPtr& cal, const CorvaneIDPtr& ev) {
        moves.emplace_back(cal->stringValue(), ev->stringValue());
    };
    grid->calendarSelectorDidSelectCalendarWithID(idOf(work));
    EXPECT_EQ(moves, (std::vector<std::pair<QString, QString>>{{key(work), key(lunch)}}));
}

TEST_F(CalendarView, ScreenshotOfTheMonth)
{
    event(QStringLiteral("Dentist"), local(2026, 1, 14, 9), local(2026, 1, 14, 10));
    event(QStringLiteral("Trip to the coast"), local(2026, 1, 20), local(2026, 1, 22), true);
    // Six one-hour events in a row, from 08:00 to 14:00 on the 27th, are more than one cell can
    // show at this size.
    for (int i = 0; i < 6; ++i)
        event(QStringLiteral("Busy %1").arg(i), local(2026, 1, 27, 8 + i), local(2026, 1, 27, 9 + i));
    task(QStringLiteral("Pay rent"), local(2026, 1, 30, 9));
    save();
    load();
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* header = new KRDMonthHeaderView(QRect(0, 0, 700, 52));
    // The layout sets the header's geometry and does not keep the rectangle given to the
    // constructor, so the minimum height holds the 52 pixels.
    header->setMinimumHeight(52);
    header->setReferenceDate(grid->month());
    layout->addWidget(header);
    // The page takes the grid over for the picture. The grid has to leave it again before the
    // function ends, because a QWidget deletes its children when it is destroyed.
    grid->setParent(&page);
    layout->addWidget(grid);
    page.resize(760, 680);
    page.show();
    spin();
    const QImage image = kr::test::grabAndSave(&page, QStringLiteral("month_grid"));
    EXPECT_FALSE(image.isNull());
    // A crowded day says how many it could not show.
    EXPECT_LT(grid->itemsShownOnDay(local(2026, 1, 27)).size(), 6);
    grid->setParent(&window);
}
