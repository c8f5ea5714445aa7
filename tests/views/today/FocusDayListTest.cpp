/*
 * Runs the day list controller against a real store with a fixed clock. Loading is asynchronous: a
 * test saves its items, asks for a day or reports a change, and then waits on isLoading and on
 * rebuildCount, which rises when the rows are built anew. Rows are found by CorvaneID and looked
 * up again after a rebuild, because old item pointers may be gone. Jumping to another day starts
 * with fresh rows, while a reload of the same day keeps selection, open rows and scroll position.
 */
#include "TodayFixture.h"

#include "common/date/DateFunctions.h"
#include "views/focus/CalendarFilter.h"
#include "views/today/Cells.h"
#include "views/today/FocusDayList.h"
#include "services/weather/WeatherRow.h"

#include <QFrame>
#include <QPointer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>

using namespace todaytest;

namespace {

// Records what the day list shows when the base opens an item after a jump.
class RecordingList final : public KRDCalendarFocusDayItemsController {
public:
    // Does not call the base, so no editor opens. It notes the day on show at that moment, which
    // tells whether the jump had finished before the item was opened.
    void _internalOpenEditorForCalendarItemWithCorvaneID(const CorvaneIDPtr& id) override
    {
        opened << id->stringValue();
        shownDayWhenOpened = rootItem() ? rootItem()->date : platform::noDateTime;
    }
    QStringList opened;
    platform::TimeValue shownDayWhenOpened = platform::noDateTime;
};

class DayList : public TodayFixture {
protected:
    void SetUp() override
    {
        TodayFixture::SetUp();
        // Set before the list is made, so that whatever the list reads from the clock falls on 10
        // February 2015.
        platform::Clock::set(local(2015, 2, 10, 9, 30));
        list = std::make_unique<RecordingList>();
        list->setOverrideGroupSettings(QStringList{KRDefaultKeys::KRTodayShowEvents, KRDefaultKeys::KRTodayShowDueTasks});
        list->view()->resize(320, 500);
        // The first load has to be over before a test counts rebuilds. A failure here skips the
        // test body.
        ASSERT_TRUE(waitUntilIdle());
    }
    bool waitUntilIdle()
    {
        // isLoading alone would also be false before the first load has begun, hence the check for
        // a root item.
        return kr::test::waitFor([&] { return !list->isLoading() && list->rootItem(); }, 5000);
    }
    void showDay(platform::TimeValue day)
    {
        // Counted before the jump: isLoading may still be false right after it, and only a higher
        // count shows that the new day has been built. A timeout is not reported here; the
        // caller's own checks then meet the old day.
        const int before = list->rebuildCount();
        list->jumpToDate(day);
        kr::test::waitFor([&] { return list->rebuildCount() > before && !list->isLoading(); }, 5000);
    }
    std::unique_ptr<RecordingList> list;
};

TEST_F(DayList, ChangesCoalesceIntoOneRebuild)
{
    showDay(local(2015, 2, 10));
    const int before = list->rebuildCount();
    // Three saves with a notice each, and no waiting between them, so the notices can fall into
    // one reload.
    for (int i = 0; i < 3; ++i) {
        task(QStringLiteral("Task %1").arg(i), local(2015, 2, 10, 23, 59, 59));
        save();
        list->calendarDataChanged();
    }
    // Waits for one section with three rows. The lookup with a null ID must find no row along the
    // way.
    kr::test::waitFor([&] { return list->rowForCorvaneID(nullptr) == nullptr && list->rootItem() && list->rootItem()->items().size() == 1
                                   && list->rootItem()->items().front()->count() == 3; }, 3000);
    // The condition never holds, so this runs the full 400 ms and gives a surplus rebuild time to
    // show up in the count.
    kr::test::waitFor([] { return false; }, 400);
    EXPECT_EQ(list->rebuildCount(), before + 1);
}

TEST_F(DayList, RefreshKeepsSelectionOpenRowsAndScrollAnotherDayStartsFresh)
{
    std::vector<std::shared_ptr<KRCalTask>> tasks;
    // Two digits, "Task 00" to "Task 11", so that order by text is also order by number.
    for (int i = 0; i < 12; ++i)
        tasks.push_back(task(QStringLiteral("Task %1").arg(i, 2, 10, QLatin1Char('0')), local(2015, 2, 10, 23, 59, 59)));
    auto parent = tasks[0];
    auto child = task(QStringLiteral("Child"), local(2015, 2, 10, 23, 59, 59));
    child->setParentTask(parent);
    auto parent2 = tasks[1];
    auto child2 = task(QStringLiteral("Child 2"), local(2015, 2, 10, 23, 59, 59));
    child2->setParentTask(parent2);
    save();
    // Leaving for the 11th makes the return a change of day rather than a refresh.
    showDay(local(2015, 2, 11));
    showDay(local(2015, 2, 10)); // another day: every task row opens
    auto* outline = list->outlineView();
    QTreeWidgetItem* p1 = list->rowForCorvaneID(CorvaneID::CorvaneIDFromObject(parent));
    QTreeWidgetItem* p2 = list->rowForCorvaneID(CorvaneID::CorvaneIDFromObject(parent2));
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_TRUE(p1->isExpanded());
    // One parent closed and the other left open: a refresh that opened or closed every row would
    // fail one of the two checks below.
    p2->setExpanded(false);
    list->rowForCorvaneID(CorvaneID::CorvaneIDFromObject(tasks[5]))->setSelected(true);
    outline->verticalScrollBar()->setValue(outline->verticalScrollBar()->maximum());
    const int scroll = outline->verticalScrollBar()->value();

    // Renames a task that is neither selected nor a parent, so the refresh has something new to
    // show without touching the rows being checked.
    tasks[3]->setTitle(QStringLiteral("Task 03 renamed"));
    save();
    const int before = list->rebuildCount();
    list->calendarDataChanged();
    kr::test::waitFor([&] { return list->rebuildCount() > before && !list->isLoading(); }, 3000);
    EXPECT_EQ(list->selectedCorvaneIDStrings(), QStringList{CorvaneID::CorvaneIDFromObject(tasks[5])->stringValue()});
    EXPECT_TRUE(list->rowForCorvaneID(CorvaneID::CorvaneIDFromObject(parent))->isExpanded());
    EXPECT_FALSE(list->rowForCorvaneID(CorvaneID::CorvaneIDFromObject(parent2))->isExpanded());
    EXPECT_EQ(outline->verticalScrollBar()->value(), scroll);

    // The same day comes back, but by way of another one, so selection, closed rows and scroll
    // position are all forgotten.
    showDay(local(2015, 2, 11));
    showDay(local(2015, 2, 10));
    EXPECT_TRUE(list->selectedCorvaneIDStrings().isEmpty());
    EXPECT_TRUE(list->rowForCorvaneID(CorvaneID::CorvaneIDFromObject(parent2))->isExpanded());
    EXPECT_EQ(outline->verticalScrollBar()->value(), 0);
}

TEST_F(DayList, AnEmptyDaySaysSoAndSectionsCannotBeSelected)
{
    event(QStringLiteral("Lunch"), local(2015, 2, 13, 12), local(2015, 2, 13, 13));
    save();
    showDay(local(2015, 2, 12));
    EXPECT_TRUE(list->noItemsIndicator()->isVisibleTo(list->view()));
    EXPECT_EQ(list->noItemsIndicator()->text(), KRDCalendarFocusDayItemsController::kNoItemsText);

    showDay(local(2015, 2, 13));
    EXPECT_FALSE(list->noItemsIndicator()->isVisibleTo(list->view()));
    // Top-level items are the sections. Their header is a widget laid over the item in column 0,
    // not text of the item.
    QTreeWidgetItem* section = list->outlineView()->topLevelItem(0);
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->flags() & Qt::ItemIsSelectable);
    auto* header = qobject_cast<KRDFocusDayItemGroupRow*>(list->outlineView()->itemWidget(section, 0));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), list->rootItem()->items().front()->title.toUpper());
}

TEST_F(DayList, ASaveDuringALoadShowsAfterIt)
{
    showDay(local(2015, 2, 10));
    const int before = list->rebuildCount();
    // Called directly, so the load is running as soon as this returns. The task below is then
    // saved in the middle of it.
    list->actualReload(local(2015, 2, 10), false);
    ASSERT_TRUE(list->isLoading());
    auto late = task(QStringLiteral("Saved during the load"), local(2015, 2, 10, 23, 59, 59));
    save();
    list->actualReload(local(2015, 2, 10), false); // the same day: waits for the running load
    // The first load has been built by the time the second call returns, which gives before + 1.
    // The reload for the late task follows and ends at before + 2.
    EXPECT_EQ(list->rebuildCount(), before + 1);
    // Whether or not the running load read the store before the save, one more rebuild follows it.
    EXPECT_TRUE(kr::test::waitFor([&] { return list->rebuildCount() == before + 2 && !list->isLoading(); }, 3000));
    EXPECT_NE(list->rowForCorvaneID(CorvaneID::CorvaneIDFromObject(late)), nullptr);
}

TEST_F(DayList, OpeningAnItemOnAnotherDayOpensItOnceItsDayIsShown)
{
    auto later = event(QStringLiteral("Dentist"), local(2015, 2, 20, 8), local(2015, 2, 20, 9));
    save();
    showDay(local(2015, 2, 10));
    // The event lies ten days after the day on show, so the list has to load 20 February before it
    // can open it.
    list->openCalendarItemWithCorvaneID(CorvaneID::CorvaneIDFromObject(later));
    EXPECT_TRUE(kr::test::waitFor([&] { return !list->opened.isEmpty(); }, 3000));
    EXPECT_EQ(list->opened.size(), 1);
    EXPECT_TRUE(isSameDayInDefaultTimeZone(list->shownDayWhenOpened, local(2015, 2, 20)));
}

TEST_F(DayList, MenusFitTheClickedRows)
{
    auto t = task(QStringLiteral("Task"), local(2015, 2, 10, 23, 59, 59));
    auto e = event(QStringLiteral("Event"), local(2015, 2, 10, 12), local(2015, 2, 10, 13));
    save();
    showDay(local(2015, 2, 10));
    QTreeWidgetItem* taskRow = list->rowForCorvaneID(CorvaneID::CorvaneIDFromObject(t));
    QTreeWidgetItem* eventRow = list->rowForCorvaneID(CorvaneID::CorvaneIDFromObject(e));
    ASSERT_TRUE(taskRow && eventRow);
    // A task and an event together get no menu, nor does a section header. An empty selection gets
    // the general menu, whose time is set to the first day in view.
    EXPECT_EQ(list->contextualMenuForItems({taskRow, eventRow}, {}), nullptr);
    EXPECT_NE(list->contextualMenuForItems({taskRow}, {}), nullptr);
    EXPECT_EQ(list->contextualMenuForItems({list->outlineView()->topLevelItem(0)}, {}), nullptr);
    EXPECT_EQ(list->contextualMenuForItems({}, {}), list->emptyMenuController()->menu());
    EXPECT_EQ(list->emptyMenuController()->selectedTime(), list->firstDateInView());

    // A right click on a row outside the selection offers that row alone.
    eventRow->setSelected(true);
    EXPECT_EQ(list->outlineView()->itemsForContextualMenuWithClickedRow(taskRow), QList<QTreeWidgetItem*>{taskRow});
    taskRow->setSelected(true);
    // Now the clicked row belongs to the selection, so the menu is for both rows.
    EXPECT_EQ(list->outlineView()->itemsForContextualMenuWithClickedRow(taskRow).size(), 2);
}

TEST_F(DayList, NarrowEventsHeaderOpensTheFilterAsASheet)
{
    event(QStringLiteral("Event"), local(2015, 2, 10, 12), local(2015, 2, 10, 13));
    save();
    // Lives on the stack but becomes a child of the sheet while that is open. A QObject deletes
    // its children, so the sheet has to release the filter before it goes.
    KRDCalendarFilterController filter;
    // Narrow view and filter are set before the jumps, so the events header is built with both in
    // force.
    list->setNarrowView(true);
    list->setCalendarFilter(&filter);
    showDay(local(2015, 2, 11));
    showDay(local(2015, 2, 10));
    KRDFocusDayItemGroupRow* header = list->groupRowForSection(KRDefaultKeys::KRTodayShowEvents);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->collapseButton()->text(), KRDCalendarFocusDayItemsController::kFilterButtonText);
    header->collapseButton()->click();
    // A QPointer turns null when the sheet is deleted, which the wait at the end relies on. The
    // sheet is searched from the window, not from the list's own view.
    QPointer<QFrame> sheet = list->view()->window()->findChild<QFrame*>(KRDCalendarFocusDayItemsController::kFilterSheetName);
    ASSERT_NE(sheet, nullptr);
    // Inside the popover, not a window of its own over it; a second click opens no second one.
    EXPECT_FALSE(sheet->isWindow());
    EXPECT_EQ(filter.parentWidget(), sheet);
    header->collapseButton()->click();
    EXPECT_EQ(list->view()->window()->findChildren<QFrame*>(KRDCalendarFocusDayItemsController::kFilterSheetName).size(), 1);
    // Done hides it at once and takes it apart only after the click is delivered.
    ASSERT_TRUE(filter.dismissPresented);
    filter.dismissPresented();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(filter.parentWidget(), sheet);
    ASSERT_TRUE(kr::test::waitFor([&] {
        // Qt holds back deferred deletes until control returns to a suitable event loop level,
        // which a test may not reach by itself, so they are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return sheet.isNull();
    }, 2000));
    EXPECT_TRUE(filter.isHidden());
}

TEST_F(DayList, DoubleClickOpensTheEditorAfterClosingASummary)
{
    auto t = task(QStringLiteral("Task"), local(2015, 2, 10, 23, 59, 59));
    save();
    list->view()->show();
    showDay(local(2015, 2, 10));
    QTreeWidgetItem* row = list->rowForCorvaneID(CorvaneID::CorvaneIDFromObject(t));
    ASSERT_NE(row, nullptr);
    list->quickLookForRow(row);
    ASSERT_TRUE(kr::test::waitFor([&] { return list->isSummaryPopoverShowing(); }, 2000));
    // Called while the summary is still up. The editor that opens is a real one, so this way does
    // not pass through the recording override.
    list->doubleClickRow(row);
    EXPECT_TRUE(kr::test::waitFor([&] { return list->isEditorShowing(); }, 2000));
    EXPECT_FALSE(list->isSummaryPopoverShowing());
    // Leaves no editor open when the fixture takes down the list and the store.
    list->_closeEditorsIfNeeded();
}

} // namespace

namespace {

TEST_F(DayList, AChangeWhileAJumpWaitsKeepsTheJump)
{
    showDay(local(2015, 2, 10));
    // Not waited for, so the jump is still pending when the notice arrives. The reload for the
    // notice must not put the old day, the 10th, back in its place.
    list->jumpToDate(local(2015, 2, 14));
    list->calendarDataChanged(); // e.g. the store's notice of a save
    // Waits for both the pending and the running reload. Either one alone could be false between
    // the two stages.
    ASSERT_TRUE(kr::test::waitFor([&] { return !list->hasPendingReload() && !list->isLoading(); }, 3000));
    EXPECT_TRUE(isSameDayInDefaultTimeZone(list->rootItem()->date, local(2015, 2, 14)));
}

} // namespace

// The weather row, from the weather service's fixture on a local server (see FolderSetup.cpp): first on
// a forecast day, shown by the weather cell, and never selected, collapsed or given a menu.
TEST_F(DayList, WeatherRowFromTheServiceCannotBeSelectedOrCollapsed)
{
    setSetting(KRDefaultKeys::KRCalendarWeatherShowing, true);
    // Moves on from the 2015 date of SetUp, so that the day shown is also today.
    platform::Clock::set(local(2026, 6, 10, 12));
    list->setOverrideGroupSettings(QStringList{KRDefaultKeys::KRTodayShowWeather, KRDefaultKeys::KRTodayShowEvents});
    event(QStringLiteral("Lunch"), local(2026, 6, 10, 12), local(2026, 6, 10, 13));
    save();
    QTreeWidgetItem* weather = nullptr;
    // The forecast may arrive after the first load, so each round loads the day again until the
    // first row carries a weather cell. The pointer is set only in the round that ends the wait,
    // so it belongs to the latest rows.
    kr::test::waitFor([&] {
        showDay(local(2026, 6, 10));
        QTreeWidgetItem* first = list->outlineView()->topLevelItem(0);
        if (first && qobject_cast<WeatherCell*>(list->outlineView()->itemWidget(first, 0)))
            weather = first;
        return weather != nullptr;
    }, 10000);
    ASSERT_NE(weather, nullptr) << "no weather row";
    EXPECT_EQ(list->outlineView()->itemWidget(weather, 0)->accessibleName(), QStringLiteral("Weather"));
    EXPECT_FALSE(weather->flags() & Qt::ItemIsSelectable);
    EXPECT_EQ(weather->childCount(), 0);
    // Making an item current would normally select it too; the missing selectable flag prevents
    // that.
    list->outlineView()->setCurrentItem(weather);
    EXPECT_TRUE(list->outlineView()->selectedItems().isEmpty());
    const QRect rect = list->outlineView()->visualItemRect(weather);
    EXPECT_EQ(list->contextualMenuForItems({weather}, rect.center()), nullptr);
}
