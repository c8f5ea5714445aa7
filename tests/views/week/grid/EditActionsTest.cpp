// Edit actions: the selection handed to the data source, the days reloaded after a duplicate,
// the paste time, new items and day colours from the empty-space menu.
#include "GridFixture.h"

using namespace gridtest;
using weektest::event;

namespace {

// A function: the display zone is set only when main runs.
platform::TimeValue representedWednesday() { return local(2027, 3, 24, 10); }

// Stands in for the empty-space menu, so a test can set the chosen time and point directly without
// opening a menu.
struct MenuSender final : VQEmptyMenuSender {
    platform::TimeValue time = 0;
    QPointF point;
    platform::TimeValue selectedTime() const override { return time; }
    QPointF menuPoint() const override { return point; }
};

// Keeps each paste time in the order of the calls. The handler belongs to the view class, not to
// one view, and holds this object's address, so a recorder must not be copied or moved while it is
// in use.
struct PasteRecorder {
    std::vector<platform::TimeValue> times;
    PasteRecorder()
    {
        VQCalendarWeekView::setPasteHandler([this](platform::TimeValue t) { times.push_back(t); });
    }
    // Without this the handler would outlive the recorder, and a paste in a later test would write
    // into a destroyed vector.
    ~PasteRecorder() { VQCalendarWeekView::setPasteHandler(nullptr); }
};

} // namespace

// Monday and Tuesday are timed and Wednesday is all-day, so the cases cover both sections, timed
// only and all-day only. A layout may prepare again only when its section holds a selected item,
// which the two flags of a case state.
TEST(WeekEditActions, DuplicateReloadsTheDaysOfItsItemsBySection)
{
    const auto monday = event(QStringLiteral("Monday"), local(2027, 3, 22, 9), local(2027, 3, 22, 10));
    const auto tuesday = event(QStringLiteral("Tuesday"), local(2027, 3, 23, 9), local(2027, 3, 23, 10));
    const auto wednesday = event(QStringLiteral("Wednesday"), local(2027, 3, 24), local(2027, 3, 24, 23, 59, 59), true);
    Grid g(representedWednesday(), {767, 860}, {monday, tuesday, wednesday});
    QList<int> duplicated;
    // Only the number of items is noted. No copies are added, so the grid's items stay the same
    // for each case.
    g.source->duplicateItems = [&](VQCalendarWeekView*, const VQItemList& items) { duplicated << int(items.size()); };
    struct Case {
        VQItemList select;
        bool timed;
        bool allDay;
    };
    for (const Case& c : {Case{{monday, wednesday}, true, true}, Case{{monday, tuesday}, true, false}, Case{{wednesday}, false, true}}) {
        // With null as the exception, nothing stays selected from the case before.
        g.view->deselectAllEventsExceptEvent(nullptr);
        // Shift adds each clicked item to the selection; a plain click would leave only the last
        // one and break the counts of 2 below.
        for (const auto& item : c.select)
            g.click(g.viewOf(item), Qt::ShiftModifier);
        // Building the grid and clicking may already have caused layouts and asks. Clearing after
        // the selection leaves only what duplicate() brings about.
        g.timed->reset();
        g.allDay->reset();
        g.asked.clear();
        g.view->duplicate();
        g.settle();
        // Monday and Tuesday lie on the same page, so two items still make one ask, for the whole
        // page range.
        ASSERT_EQ(g.asked.size(), 1);
        EXPECT_EQ(g.asked.first(), g.view->pageDateRangeContainingDate(representedWednesday()));
        EXPECT_EQ(!g.timed->calls().empty(), c.timed);
        EXPECT_EQ(!g.allDay->calls().empty(), c.allDay);
    }
    EXPECT_EQ(duplicated, QList<int>({2, 2, 1}));
    // Nothing selected: the data source hears of it, nothing is reloaded.
    g.view->deselectAllEventsExceptEvent(nullptr);
    g.asked.clear();
    g.view->duplicate();
    g.settle();
    // The case before ended with 1, so a last entry of 0 shows that the data source was called
    // with an empty list.
    EXPECT_EQ(duplicated.last(), 0);
    EXPECT_TRUE(g.asked.isEmpty());
}

// The three operations run on one selection. The stubs change nothing in the grid, so the item is
// still selected when cut and copy follow the delete.
TEST(WeekEditActions, DeleteCutAndCopyHandTheSelectionOver)
{
    const auto a = event(QStringLiteral("A"), local(2027, 3, 22, 9), local(2027, 3, 22, 10));
    Grid g(representedWednesday(), {767, 860}, {a});
    QStringList calls;
    g.source->deleteItems = [&](VQCalendarWeekView*, const VQItemList& items) { calls << QStringLiteral("delete %1").arg(items.size()); return true; };
    g.source->cutItems = [&](VQCalendarWeekView*, const VQItemList& items) { calls << QStringLiteral("cut %1").arg(items.size()); return true; };
    g.source->copyItems = [&](VQCalendarWeekView*, const VQItemList& items) { calls << QStringLiteral("copy %1").arg(items.size()); };
    g.click(g.viewOf(a));
    g.view->deleteSelection();
    g.view->cut();
    g.view->copy();
    EXPECT_EQ(calls, QStringList({"delete 1", "cut 1", "copy 1"}));
    // A data source without the operations, or none: nothing happens.
    g.source->cutItems = nullptr;
    g.view->cut();
    // This drops the last strong reference. The view must not keep the source alive itself, or the
    // next copy would still reach copyItems and add a fourth entry.
    g.source.reset();
    g.view->copy();
    g.view->duplicate();
    EXPECT_EQ(calls.size(), 3);
}

// The paste time has an order of preference: the menu's time, then the clicked place while its day
// is in view, then the first visible day. Before a first click the handler gets kNoPasteDate.
TEST(WeekEditActions, PasteTimeFromMenuClickOrVisibleDays)
{
    const auto a = event(QStringLiteral("A"), local(2027, 3, 23, 14), local(2027, 3, 23, 15));
    Grid g(representedWednesday(), {767, 860}, {a});
    PasteRecorder pastes;
    // No click yet: the copies keep their times.
    g.view->paste();
    EXPECT_EQ(pastes.times.back(), weekview::kNoPasteDate);
    g.click(g.viewOf(a));
    g.view->paste();
    EXPECT_EQ(pastes.times.back(), local(2027, 3, 23, 14));
    MenuSender menu;
    menu.time = local(2027, 3, 25, 16);
    // The earlier click on the 23rd is still known, but the menu's own time goes before it.
    g.view->paste(&menu);
    EXPECT_EQ(pastes.times.back(), menu.time);
    // The clicked day scrolled out of view: the first visible day.
    g.view->scrollToDate(local(2027, 5, 12, 9));
    g.settle();
    g.view->paste();
    // 12 May 2027 is a Wednesday, so its page starts on Monday the 10th. The expected time is
    // midnight of that day, not the 9:00 scrolled to.
    EXPECT_EQ(pastes.times.back(), local(2027, 5, 10));
}

// The menu's time and point must reach the delegate and the colour service unchanged. The point
// turns into a rectangle of 1 by 1 in the coordinates of the view that is passed along with it.
TEST(WeekEditActions, NewItemsAndDayColoursFromTheEmptySpaceMenu)
{
    Grid g(representedWednesday());
    struct Popover {
        QString type;
        QWidget* view;
        QRectF rect;
        int edge;
        platform::TimeValue time;
        bool exact;
    };
    std::vector<Popover> popovers;
    g.delegate->showPopoverForNewItemOfType = [&](const QString& type, QWidget* view, QRectF rect, int edge, platform::TimeValue t, bool exact) {
        popovers.push_back({type, view, rect, edge, t, exact});
    };
    MenuSender menu;
    menu.time = local(2027, 3, 24, 14, 30);
    menu.point = {120, 300};
    g.view->createNewTask(menu);
    g.view->createNewEvent(menu);
    ASSERT_EQ(popovers.size(), 2u);
    EXPECT_EQ(popovers[0].type, QStringLiteral("KRCalTask"));
    EXPECT_EQ(popovers[0].view, g.view);
    EXPECT_EQ(popovers[0].rect, QRectF(120, 300, 1, 1));
    EXPECT_EQ(popovers[0].edge, 2);
    EXPECT_EQ(popovers[0].time, menu.time);
    EXPECT_TRUE(popovers[0].exact);
    EXPECT_EQ(popovers[1].type, QStringLiteral("KRCalEvent"));

    auto colors = std::make_shared<VQDayColorService>();
    QStringList calls;
    colors->colorForTime = [&](platform::TimeValue) { return std::optional<QColor>(Qt::yellow); };
    colors->pickNewColor = [&](QWidget* view, QRectF rect, std::optional<QColor> current, platform::TimeValue t) {
        // Each comparison is written as 1 or 0, so "pick 1 1 1" means that the view, the
        // rectangle, and the current colour together with the time all matched.
        calls << QStringLiteral("pick %1 %2 %3").arg(view == g.view).arg(rect == QRectF(120, 300, 1, 1)).arg(current == QColor(Qt::yellow) && t == menu.time);
    };
    colors->removeColorForTime = [&](platform::TimeValue t) { calls << QStringLiteral("remove %1").arg(t == menu.time); };
    // No colour service is set yet, so this call must do nothing; the list below therefore holds
    // one pick, not two.
    g.view->colorDay(menu);
    g.view->setDayColorService(colors);
    g.view->colorDay(menu);
    g.view->removeColorDay(menu);
    EXPECT_EQ(calls, QStringList({"pick 1 1 1", "remove 1"}));
    EXPECT_EQ(g.view->delegateWindow(), g.window.get());
}
