// Mouse edits of the grid with the controller behind it: the drag, resize and autoscroll tables,
// drops of the grid's own drag (moves, copies, recurring events, the drop at the item's own
// place), refused foreign drops, the data other programs get, and resizes and creation driven by
// real presses, moves and releases.
#include "ControllerFixture.h"

#include "support/Screenshots.h"

#include "views/calendar/ItemEditorHook.h"

#include "viewobjects/pasteboard/VQItemPasteboard.h"
#include "viewobjects/pasteboard/VQPromisedFile.h"

#include <QDrag>
#include <QLineEdit>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>

using namespace controllertest;
using platform::TimeValue;

namespace {

// Cuts the date off the "yyyy/MM/dd HH:mm" text: ten characters and a space, so "2027/03/24 09:40"
// gives "09:40". A missing date prints as "(null)", which is shorter than the cut, and gives an
// empty string.
QString hhmm(TimeValue t) { return VQCalendarItem::stringFromDate(t).mid(11); }
QString span(const VQCalendarItem& item)
{
    // The text stops at minutes, so an end of 23:59:59 reads "23:59" in the tables below. A date
    // the item lacks reads "(null)".
    return VQCalendarItem::stringFromDate(item.calendarItemStartTime()) + QStringLiteral(" - ") + VQCalendarItem::stringFromDate(item.calendarItemEndTime());
}

} // namespace

// Runs the drag arithmetic alone, with no grid or store: the source item, the pointer's time and
// the context decide the new dates. wednesday() is 2027/03/24, so the pointers lie one or two days
// later.
TEST(WeekDragTables, MovesFollowThePointerInBothPanes)
{
    struct Case {
        const char* name;
        std::shared_ptr<VQCalendarItem> source;
        TimeValue pointer;
        weekdrag::DragContext context;
        const char* want;
    };
    const auto oneHour = weektest::event(QStringLiteral("Timed"), wednesday(10, 0, 0), wednesday(11, 0, 0));
    const auto twoDays = weektest::event(QStringLiteral("Timed"), wednesday(10, 0, 0), local(2027, 3, 25, 22));
    const auto allDay = weektest::event(QStringLiteral("All day"), local(2027, 3, 24), local(2027, 3, 24, 23, 59, 59), true);
    weekdrag::DragContext timed;
    // The offset is taken from the pointer before rounding: 14:32 less 30 minutes is 14:02 and
    // gives 14:00, while 14:33 gives 14:03 and so 14:05. The hour's length is kept.
    timed.offset = 1800; // grabbed at the middle of the hour
    weekdrag::DragContext toAllDay = timed;
    toAllDay.allDayPage = true;
    weekdrag::DragContext fromAllDay;
    // Coming from the all-day pane the item has no useful length or grab point. The default
    // duration supplies both: 09:31 less half of one hour is 09:01, which rounds to 09:00, and the
    // end is an hour later.
    fromAllDay.sourceWasInAllDayPane = true;
    weekdrag::DragContext fromAllDayNoDefault = fromAllDay;
    // With no default duration nothing is taken off the pointer's time: 09:00 stays the start, and
    // the length falls back to one hour.
    fromAllDayNoDefault.defaultDuration = 0;
    const Case cases[] = {
        {"grab point stays, 5-minute steps", oneHour, local(2027, 3, 25, 14, 32), timed, "2027/03/25 14:00 - 2027/03/25 15:00"},
        {"rounds to the nearest 5 minutes", oneHour, local(2027, 3, 25, 14, 33), timed, "2027/03/25 14:05 - 2027/03/25 15:05"},
        {"to all-day spans its day", oneHour, local(2027, 3, 26, 12), toAllDay, "2027/03/26 00:00 - 2027/03/26 23:59"},
        {"to all-day spans the days it covered", twoDays, local(2027, 3, 26, 12), toAllDay, "2027/03/26 00:00 - 2027/03/27 23:59"},
        {"from all-day: half the default before", allDay, local(2027, 3, 25, 9, 31), fromAllDay, "2027/03/25 09:00 - 2027/03/25 10:00"},
        {"from all-day without a default: one hour", allDay, local(2027, 3, 25, 9, 0), fromAllDayNoDefault, "2027/03/25 09:00 - 2027/03/25 10:00"},
    };
    for (const Case& c : cases) {
        auto edited = c.source->mutableCopy();
        // The edited copy takes the result while the source keeps the old dates to compute from,
        // so the two must be different objects. The same source serves several rows.
        weekdrag::applyDrag(*edited, *c.source, c.pointer, c.context);
        EXPECT_EQ(span(*edited), QString::fromLatin1(c.want)) << c.name;
        // The all-day flag must follow the page under the pointer, whichever pane the item came
        // from.
        EXPECT_EQ(edited->calendarItemIsAllDay(), c.context.allDayPage) << c.name;
    }
}

// Tasks may lack a start or a due date. The due date leads when there is one: at 14:00 on a timed
// page it lands on the pointer, and on an all-day page it goes to the end of the day. A start
// moves along at its old distance, so 09:00 and 10:00 become 22:59 and 23:59.
TEST(WeekDragTables, TasksMoveTheDatesTheyHave)
{
    const TimeValue none = platform::noDateTime;
    struct Case {
        const char* name;
        TimeValue start, due;
        bool allDayPage;
        const char* want;
    };
    const Case cases[] = {
        {"start and due, timed page", wednesday(9, 0, 0), wednesday(10, 0, 0), false, "2027/03/25 13:00 - 2027/03/25 14:00"},
        {"start and due, all-day page", wednesday(9, 0, 0), wednesday(10, 0, 0), true, "2027/03/25 22:59 - 2027/03/25 23:59"},
        {"due only, timed page", none, wednesday(10, 0, 0), false, "(null) - 2027/03/25 14:00"},
        {"due only, all-day page", none, wednesday(10, 0, 0), true, "(null) - 2027/03/25 23:59"},
        {"start only, all-day page", wednesday(9, 0, 0), none, true, "2027/03/25 00:00 - (null)"},
    };
    for (const Case& c : cases) {
        weektest::ItemValues v;
        v.title = QStringLiteral("Task");
        v.kind = kKRCalTaskClass;
        v.start = c.start;
        v.end = c.due;
        const auto task = weektest::makeItem(v);
        auto edited = task->mutableCopy();
        weekdrag::DragContext context;
        context.allDayPage = c.allDayPage;
        // Grabbed at the reference time.
        context.offset = weekdrag::grabOffset(*task, c.allDayPage || platform::isNoDate(c.due) ? c.start : c.due, c.allDayPage);
        // The pointer is the same for the whole table, so the differences between rows come from
        // the dates present and the kind of page.
        weekdrag::applyDrag(*edited, *task, local(2027, 3, 25, 14), context);
        EXPECT_EQ(span(*edited), QString::fromLatin1(c.want)) << c.name;
    }
}

// The edge not grabbed is pinned. In a timed flip its five-minute slot stays covered: pulling the
// end of 10:00-11:00 up to 09:40 gives 09:40-10:05, and pulling the start down to 11:20 gives
// 10:55-11:20. All-day flips work on day borders instead and leave the old days: a start on the
// 24th pinned, with the end pulled to the 21st, gives the 21st to the 23rd.
TEST(WeekResizeTables, EdgesFlipAroundThePinnedEdgeAndKeepAMinimum)
{
    struct Case {
        const char* name;
        std::shared_ptr<VQCalendarItem> source;
        unsigned edge;
        TimeValue t;
        bool allDayPage;
        const char* want;
    };
    const auto meeting = weektest::event(QStringLiteral("Meeting"), wednesday(10, 0, 0), wednesday(11, 0, 0));
    const auto days = weektest::event(QStringLiteral("Trip"), local(2027, 3, 24), local(2027, 3, 25, 23, 59, 59), true);
    const Case cases[] = {
        {"end above the start flips", meeting, weekview::kEndEdge, wednesday(9, 40, 0), false, "2027/03/24 09:40 - 2027/03/24 10:05"},
        {"start below the end flips", meeting, weekview::kStartEdge, wednesday(11, 20, 0), false, "2027/03/24 10:55 - 2027/03/24 11:20"},
        {"end pulled later", meeting, weekview::kEndEdge, wednesday(12, 15, 0), false, "2027/03/24 10:00 - 2027/03/24 12:15"},
        {"end onto the start keeps 5 minutes", meeting, weekview::kEndEdge, wednesday(10, 5, 0), false, "2027/03/24 10:00 - 2027/03/24 10:05"},
        {"all-day end pulled on", days, weekview::kEndEdge, local(2027, 3, 27, 12), true, "2027/03/24 00:00 - 2027/03/27 23:59"},
        {"all-day start beyond the end", days, weekview::kStartEdge, local(2027, 3, 28, 12), true, "2027/03/26 00:00 - 2027/03/28 23:59"},
        {"all-day end before the start", days, weekview::kEndEdge, local(2027, 3, 21, 12), true, "2027/03/21 00:00 - 2027/03/23 23:59"},
    };
    for (const Case& c : cases) {
        auto edited = c.source->mutableCopy();
        // The last argument selects day steps or time steps. For all-day rows the pointer is at
        // noon, yet the result covers whole days, so the hour under the pointer has no effect.
        weekdrag::applyResize(*edited, *c.source, c.edge, c.t, c.allDayPage);
        EXPECT_EQ(span(*edited), QString::fromLatin1(c.want)) << c.name;
    }

    // A task without the other date moves only its grabbed edge: no made-up date.
    weektest::ItemValues v;
    v.kind = kKRCalTaskClass;
    v.start = wednesday(9, 0, 0);
    const auto startOnly = weektest::makeItem(v);
    auto edited = startOnly->mutableCopy();
    weekdrag::applyResize(*edited, *startOnly, weekview::kStartEdge, wednesday(8, 0, 0), false);
    EXPECT_DOUBLE_EQ(edited->calendarItemStartTime(), wednesday(8, 0, 0));
    EXPECT_TRUE(platform::isNoDate(edited->calendarItemEndTime()));
}

// The arguments are the current offset, the pointer's y and the visible height. The step is 20
// points within ten points of an edge: the top band runs from just above 0 to 10, the bottom one
// from 490 on and past the height. At exactly 0 the offset stays.
TEST(WeekResizeTables, AutoscrollInTheEdgeBands)
{
    struct Case {
        double y;
        double want;
    };
    for (const Case& c : {Case{0, 100}, Case{0.5, 80}, Case{10, 80}, Case{10.5, 100}, Case{489.5, 100}, Case{490, 120}, Case{600, 120}})
        EXPECT_DOUBLE_EQ(weekdrag::autoscrollOffset(100, c.y, 500), c.want) << c.y;
}

namespace {

// Drags are begun for real but not executed: the test sends the drop events a pointer would.
class DragFixture : public ControllerFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first here and last in TearDown, so the hook below is in place
        // only while the base fixture's objects are set up.
        ControllerFixture::SetUp();
        // QDrag::exec would run its own event loop until a real pointer let go. The hook keeps the
        // prepared drag instead and returns, which leaves the test to send the events itself.
        VQCalendarWeekView::setDragExecutor([this](VQCalendarWeekView*, QDrag* drag) { lastDrag = drag; });
    }
    void TearDown() override
    {
        // The executor is shared by the views of the whole program and the lambda holds this
        // fixture, so it must be cleared before the fixture goes or a later test would write into
        // a dead object.
        VQCalendarWeekView::setDragExecutor({});
        ControllerFixture::TearDown();
    }
    VQInternalCalendarWeekView* timedPage() const
    {
        return grid()->timedViewForDateRange(thisPage());
    }
    // Scrolls the timed pane so the hour is at its top.
    void scrollTo(int hour)
    {
        auto* pane = grid()->weekScrollView();
        // The x offset is kept so that the pane stays on the same week; just the height follows
        // the hour.
        pane->setContentOffset(QPointF(pane->contentOffset().x(), timedPage()->pointForDate(wednesday(hour, 0, 0)).y()));
        settle();
    }
    // The page point of a time, in the middle of its day column.
    QPointF pointFor(TimeValue t) const
    {
        auto* page = timedPage();
        // Half a column is added to stay clear of the border between two days, where rounding to
        // whole points could pick the neighbouring day.
        return page->pointForDate(t) + QPointF(page->dayWidth() / 2, 0);
    }
    QPointF inGrid(QPointF pagePoint) const { return grid()->mapFromGlobal(timedPage()->mapToGlobal(pagePoint)); }
    VQInternalCalendarWeekView* allDayPage() const { return grid()->allDayViewForDateRange(thisPage()); }
    // A point in the all-day page's first row, in the middle of the day's column.
    QPointF allDayPointFor(TimeValue day) const
    {
        auto* page = allDayPage();
        // Four points down is enough to leave the page's top border and still be in the first row.
        return page->pointForDate(day) + QPointF(page->dayWidth() / 2, 4);
    }
    // Starts the grid's drag of the item grabbed at the time, or at a point of another page.
    void beginDrag(const VQItemPtr& item, TimeValue grabbed) { beginDragOn(timedPage(), item, pointFor(grabbed)); }
    void beginDragOn(VQInternalCalendarWeekView* page, const VQItemPtr& item, QPointF p)
    {
        // Qt describes a move with the button held in this way: no button as the cause of the
        // event, and the left one among the pressed buttons.
        QMouseEvent press(QEvent::MouseMove, p, page->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        // The executor set in SetUp runs during the start of the drag, so lastDrag is read right
        // after this call. The view is looked up by item and therefore must be on show.
        grid()->internalBeginDragForItem(page, item, grid()->viewForCalendarItem(item), &press);
    }
    // Sends the move and the drop a pointer would at the page point; whether it was taken.
    bool drop(QPointF pagePoint, Qt::KeyboardModifiers mods = Qt::NoModifier, const QMimeData* data = nullptr)
    {
        return dropOn(timedPage(), pagePoint, mods, data);
    }
    bool dropOn(QWidget* page, QPointF pagePoint, Qt::KeyboardModifiers mods = Qt::NoModifier, const QMimeData* data = nullptr)
    {
        // Without data of its own the call carries what the last drag prepared, so beginDrag has
        // to come before it. Passing data stands for a drop from elsewhere.
        const QMimeData* carried = data ? data : lastDrag->mimeData();
        // The grid receives the drag events, not the page, so the page's point goes through global
        // coordinates into the grid's.
        const QPointF at = grid()->mapFromGlobal(page->mapToGlobal(pagePoint));
        // Enter, move and drop are sent in the order Qt sends them, with the same data and
        // modifiers. The first two take whole points, while the drop keeps the fraction.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, carried, Qt::LeftButton, mods);
        QApplication::sendEvent(grid(), &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction | Qt::MoveAction, carried, Qt::LeftButton, mods);
        QApplication::sendEvent(grid(), &move);
        QDropEvent dropEvent(at, Qt::CopyAction | Qt::MoveAction, carried, Qt::LeftButton, mods);
        QApplication::sendEvent(grid(), &dropEvent);
        settle();
        // sendEvent returns after the handler has run, so the answer is already in the event. It
        // covers the drop alone; what the grid said to the enter and the move is not checked.
        return dropEvent.isAccepted();
    }
    VQItemPtr cachedItem(const QString& title) const
    {
        // Reads the controller's cache for the shown week, not the store, and takes the first
        // match. Tests give items distinct titles where it matters which one comes back, and get
        // null when the title is not on the page.
        for (const auto& item : controller->itemCache()->weekItemForDateRange(thisPage())->allItems())
            if (item->calendarItemTitle() == title)
                return item;
        return nullptr;
    }
    // Qt may delete the QDrag once its drag is over. The QPointer then turns null instead of
    // dangling, which is why tests assert it before reading its data.
    QPointer<QDrag> lastDrag;
};

} // namespace

// Tries the item format without a running drag, during a drag of a different item, and with
// unreadable bytes. Each drop must be refused, and both stored events must keep their start.
TEST_F(DragFixture, ForeignItemDataNeverChangesAnItem)
{
    auto stored = addEvent(QStringLiteral("Meeting"), wednesday(9, 0, 0), wednesday(10, 0, 0));
    show();
    scrollTo(8);
    const VQItemPtr item = cachedItem(QStringLiteral("Meeting"));
    // Another program's data naming our item, while no drag of ours runs.
    std::unique_ptr<QMimeData> foreign(vqpasteboard::mimeDataForItem(*item));
    // Makes sure the data does carry the grid's item format, so the refusal below cannot come from
    // a format the grid does not know.
    ASSERT_TRUE(foreign->hasFormat(vqpasteboard::kCalendarItemType));
    EXPECT_FALSE(drop(pointFor(wednesday(13, 0, 0)), Qt::NoModifier, foreign.get()));
    // A drag of ours in progress does not make foreign data for another item count.
    auto other = addEvent(QStringLiteral("Other"), wednesday(15, 0, 0), wednesday(16, 0, 0));
    // The new event has to reach the grid's cache before it can be looked up by title and dragged.
    settle();
    beginDrag(cachedItem(QStringLiteral("Other")), wednesday(15, 30, 0));
    EXPECT_FALSE(drop(pointFor(wednesday(13, 0, 0)), Qt::NoModifier, foreign.get()));
    // Damaged data is refused too.
    QMimeData damaged;
    damaged.setData(vqpasteboard::kCalendarItemType, QByteArray(64, '\xff'));
    EXPECT_FALSE(drop(pointFor(wednesday(13, 0, 0)), Qt::NoModifier, &damaged));
    // No real drag loop ran that could report its end, so the test ends the session by hand.
    grid()->draggingSessionEnded();
    EXPECT_DOUBLE_EQ(stored->startTime(), wednesday(9, 0, 0));
    EXPECT_DOUBLE_EQ(other->startTime(), wednesday(15, 0, 0));
}

TEST_F(DragFixture, ARecurringEventStaysInItsPaneKind)
{
    // The series starts on Wednesday the 3rd and so has an occurrence on Wednesday the 24th, 21
    // days later, from 09:00 to 10:00.
    addWeekly(QStringLiteral("Weekly"), local(2027, 3, 3, 9), local(2027, 3, 3, 10));
    show();
    scrollTo(8);
    const VQItemPtr item = cachedItem(QStringLiteral("Weekly"));
    ASSERT_TRUE(item);
    beginDrag(item, wednesday(9, 30, 0));
    // Over the all-day pane: refused.
    auto* allDay = grid()->weekHeaderScrollView();
    const QPointF overAllDay = grid()->mapFromGlobal(allDay->mapToGlobal(QPointF(allDay->width() / 2.0, allDay->height() / 2.0)));
    const QMimeData* data = lastDrag->mimeData();
    // The drop is sent with no enter or move before it, so the refusal must come from the drop
    // handler itself.
    QDropEvent refused(overAllDay, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(DragFixture, OtherProgramsGetTextAndEventsAnIcsFile)
{
    addEvent(QStringLiteral("Review ../notes"), wednesday(9, 0, 0), wednesday(10, 0, 0));
    addTask(QStringLiteral("Task"), platform::noDateTime, wednesday(15, 0, 0));
    show();
    scrollTo(8);
    beginDrag(cachedItem(QStringLiteral("Review ../notes")), wednesday(9, 30, 0));
    ASSERT_TRUE(lastDrag);
    const QMimeData* eventData = lastDrag->mimeData();
    // The line break in the expected text shows that the title is the whole first line and comes
    // through unchanged, with its slash and dots.
    EXPECT_TRUE(eventData->text().startsWith(QStringLiteral("Review ../notes\n")));
    EXPECT_TRUE(eventData->hasFormat(vqpasteboard::kRTFType));
    EXPECT_TRUE(eventData->formats().contains(vqpasteboard::kUriListType));
    grid()->draggingSessionEnded();
    beginDrag(cachedItem(QStringLiteral("Task")), wednesday(15, 0, 0));
    // The list of formats is asked for and not the data, which is enough to tell that a task
    // offers no file while an event does.
    EXPECT_FALSE(lastDrag->mimeData()->formats().contains(vqpasteboard::kUriListType));
    EXPECT_TRUE(lastDrag->mimeData()->text().startsWith(QStringLiteral("Task\n")));
    grid()->draggingSessionEnded();
}

TEST_F(DragFixture, PullingAnEdgeWithThePointerResizesTheStoredEvent)
{
    auto stored = addEvent(QStringLiteral("Meeting"), wednesday(10, 0, 0), wednesday(11, 0, 0));
    show();
    scrollTo(8);
    VQCalendarItemView* view = grid()->viewForCalendarItem(cachedItem(QStringLiteral("Meeting")));
    ASSERT_TRUE(view);
    // Press in the bottom strip, pull above the start: the event flips to 09:40-10:05.
    const QPoint bottom(view->width() / 2, view->height() - 2);
    const QPointF grabbed = timedPage()->mapFromGlobal(view->mapToGlobal(QPointF(bottom)));
    // The press is not exactly on the end, and the difference in time is kept through the pull. If
    // the press were at 10:57, the offset would be minus three minutes and the pointer would go to
    // 09:37 to bring the edge to 09:40.
    const double grabOffset = timedPage()->timeForPoint(grabbed) - wednesday(11, 0, 0);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, bottom);
    ASSERT_TRUE(grid()->isResizing());
    const QPointF to = pointFor(wednesday(9, 40, 0) + grabOffset);
    // The press went to the item's view, but the moves and the release go to the page and use its
    // coordinates.
    QTest::mouseMove(timedPage(), to.toPoint());
    // One more point of movement must still round to 09:40, and the release comes at this same
    // place.
    QTest::mouseMove(timedPage(), (to + QPointF(0, 1)).toPoint());
    kr::test::grabAndSave(window.get(), QStringLiteral("week_controller_resize_flip"));
    QTest::mouseRelease(timedPage(), Qt::LeftButton, Qt::NoModifier, (to + QPointF(0, 1)).toPoint());
    settle();
    EXPECT_FALSE(grid()->isResizing());
    // The start at 10:00 was pinned, so its five-minute slot is the end of the flipped event.
    EXPECT_EQ(hhmm(stored->startTime()) + QStringLiteral("-") + hhmm(stored->endTime()), QStringLiteral("09:40-10:05"));
}

// The press snaps to the nearest quarter hour, 09:08 to 09:15, and the pulled edge to five
// minutes, 09:31 to 09:30. Pulled upwards, the quarter becomes the end, with no extra five minutes
// as in a resize: 08:40-09:15.
TEST_F(DragFixture, PullingOnEmptySpaceCreatesAnEventAfterTenPoints)
{
    show();
    scrollTo(8);
    auto* page = timedPage();
    struct Case {
        TimeValue to;
        const char* want;
    };
    // The order matters: the first round leaves an event at 09:15-09:30, so 09:08 is still empty
    // space for the second. The other way round, the press would land on the event from 08:40 to
    // 09:15.
    for (const Case& c : {Case{wednesday(9, 31, 0), "09:15-09:30"}, Case{wednesday(8, 40, 0), "08:40-09:15"}}) {
        const QPointF from = pointFor(wednesday(9, 8, 0));
        QTest::mousePress(page, Qt::LeftButton, Qt::NoModifier, from.toPoint());
        // Under the threshold nothing starts.
        QTest::mouseMove(page, (from + QPointF(0, 5)).toPoint());
        EXPECT_TRUE(grid()->draggingViews().isEmpty());
        const QPointF to = pointFor(c.to);
        // This move passes the threshold and starts the pull; the next one gives the running pull
        // a position to follow before the release.
        QTest::mouseMove(page, to.toPoint());
        QTest::mouseMove(page, (to + QPointF(0, 0.4)).toPoint());
        QTest::mouseRelease(page, Qt::LeftButton, Qt::NoModifier, (to + QPointF(0, 0.4)).toPoint());
        settle();
        const VQItemPtr created = controller->placeholderItem();
        ASSERT_TRUE(created) << c.want;
        EXPECT_EQ(hhmm(created->calendarItemStartTime()) + QStringLiteral("-") + hhmm(created->calendarItemEndTime()), QString::fromLatin1(c.want));
        ASSERT_TRUE(controller->isEditorShowing());
        // The editor has the pulled times, and saves them.
        auto* editor = dynamic_cast<KRDStandInItemEditor*>(controller->editorController());
        ASSERT_TRUE(editor);
        EXPECT_EQ(hhmm(editor->referenceTime()) + QStringLiteral("-") + hhmm(editor->endTime()), QString::fromLatin1(c.want));
        EXPECT_FALSE(editor->isAllDay());
        // The case's times serve as the title, so the stored event can be found by it and told
        // from the other round's.
        editor->titleField()->setText(QString::fromLatin1(c.want));
        EXPECT_TRUE(editor->saveEditorChanges());
        // The popover closes after the save, so what is looked up next is the stored event and not
        // the placeholder.
        controller->editingPopover()->closeNow();
        settle();
        const auto saved = eventsTitled(QString::fromLatin1(c.want));
        ASSERT_EQ(saved.size(), 1u);
        const auto event = std::dynamic_pointer_cast<KRCalEvent>(saved.front());
        EXPECT_EQ(hhmm(event->startTime()) + QStringLiteral("-") + hhmm(event->endTime()), QString::fromLatin1(c.want));
        EXPECT_FALSE(event->isAllDay());
    }
    // A release before ten points of movement creates nothing.
    const QPointF from = pointFor(wednesday(13, 0, 0));
    QTest::mousePress(page, Qt::LeftButton, Qt::NoModifier, from.toPoint());
    QTest::mouseMove(page, (from + QPointF(0, 9)).toPoint());
    QTest::mouseRelease(page, Qt::LeftButton, Qt::NoModifier, (from + QPointF(0, 9)).toPoint());
    settle();
    EXPECT_FALSE(controller->placeholderItem());
    QStringList saved = cachedTitles(thisPage());
    // The cache's order is not part of the test. Sorted as text, the event made second comes
    // first.
    saved.sort();
    EXPECT_EQ(saved, QStringList({"08:40-09:15", "09:15-09:30"}));
}

TEST_F(DragFixture, DropMovesCtrlCopiesAndTheOwnPlaceSendsNothing)
{
    auto stored = addEvent(QStringLiteral("Meeting"), wednesday(9, 0, 0), wednesday(10, 0, 0));
    show();
    scrollTo(8);
    VQItemPtr item = cachedItem(QStringLiteral("Meeting"));
    ASSERT_TRUE(item);

    // Grabbed at 09:30, dropped with the pointer at 11:32: 11:00-12:00.
    beginDrag(item, wednesday(9, 30, 0));
    ASSERT_TRUE(lastDrag);
    EXPECT_FALSE(grid()->draggingViews().isEmpty());
    kr::test::grabAndSave(window.get(), QStringLiteral("week_controller_drag_preview"));
    EXPECT_TRUE(drop(pointFor(wednesday(11, 32, 0))));
    EXPECT_DOUBLE_EQ(stored->startTime(), wednesday(11, 0, 0));
    EXPECT_DOUBLE_EQ(stored->endTime(), wednesday(12, 0, 0));
    EXPECT_FALSE(grid()->isDragInProgress()) << "the drag's state ends with its drop";

    // Ctrl at the drop copies: the source stays and stays selected.
    item = cachedItem(QStringLiteral("Meeting"));
    beginDrag(item, wednesday(11, 30, 0));
    EXPECT_TRUE(drop(pointFor(wednesday(14, 30, 0)), Qt::ControlModifier));
    EXPECT_DOUBLE_EQ(stored->startTime(), wednesday(11, 0, 0));
    ASSERT_EQ(eventsTitled(QStringLiteral("Meeting")).size(), 2u);
    EXPECT_EQ(timedPage()->selectionEvents().size(), 1);

    // At its own place: nothing is sent, the drop is not taken.
    item = cachedItem(QStringLiteral("Meeting"));
    beginDrag(item, wednesday(11, 30, 0));
    // Grabbed and dropped at 11:30, the start computes to 11:00 again. With no date changed there
    // is nothing to store, and a refused drop is the expected answer.
    EXPECT_FALSE(drop(pointFor(wednesday(11, 30, 0))));
    EXPECT_EQ(eventsTitled(QStringLiteral("Meeting")).size(), 2u);
}

TEST_F(DragFixture, DropsThatChangePaneMoveTheItemAcrossAndBack)
{
    // An all-day event elsewhere in the week keeps the all-day pane open.
    addEvent(QStringLiteral("Holiday"), local(2027, 3, 22), local(2027, 3, 22, 23, 59, 59), true);
    // Drops this event on Friday's all-day row and then back on Thursday's hours, checking the
    // stored object and the pane that shows it after both.
    auto stored = addEvent(QStringLiteral("Meeting"), wednesday(9, 0, 0), wednesday(10, 0, 0));
    show();
    scrollTo(8);
    ASSERT_TRUE(allDayPage() && allDayPage()->isVisible());
    // Finds the pane through the view that shows the item now, so it tests the layout and not just
    // the item's flag. An item without a view gives "none", and the comparison fails without a
    // crash.
    auto paneOf = [this](const QString& title) {
        VQCalendarItemView* view = grid()->viewForCalendarItem(cachedItem(title));
        auto* page = view ? qobject_cast<VQInternalCalendarWeekView*>(view->internalWeekView()) : nullptr;
        return page ? (page->isAllDay() ? "all-day" : "timed") : "none";
    };

    // Timed to all-day on Friday: the whole day, shown in the all-day pane.
    beginDrag(cachedItem(QStringLiteral("Meeting")), wednesday(9, 30, 0));
    EXPECT_TRUE(dropOn(allDayPage(), allDayPointFor(local(2027, 3, 26, 12))));
    EXPECT_TRUE(stored->isAllDay());
    // The item is built afresh from the stored event, so the dates compared are those the drop
    // wrote. The pointer's noon does not show in them.
    EXPECT_EQ(span(*VQCalendarItem::calendarEventForCoreDataEvent(stored)), QStringLiteral("2027/03/26 00:00 - 2027/03/26 23:59"));
    EXPECT_STREQ(paneOf(QStringLiteral("Meeting")), "all-day");

    // Back to timed on Thursday: it starts half the default duration before the pointer.
    beginDragOn(allDayPage(), cachedItem(QStringLiteral("Meeting")), allDayPointFor(local(2027, 3, 26, 12)));
    EXPECT_TRUE(drop(pointFor(local(2027, 3, 25, 14, 0))));
    EXPECT_FALSE(stored->isAllDay());
    // The pointer at 14:00 less half of the one-hour default gives 13:30. The event's earlier
    // length and its place on Friday play no part.
    EXPECT_EQ(hhmm(stored->startTime()) + QStringLiteral("-") + hhmm(stored->endTime()), QStringLiteral("13:30-14:30"));
    EXPECT_EQ(VQCalendarItem::stringFromDate(stored->startTime()).left(10), QStringLiteral("2027/03/25"));
    EXPECT_STREQ(paneOf(QStringLiteral("Meeting")), "timed");
    EXPECT_TRUE(errors.isEmpty());
}
