// One page of the grid: row and bubble figures, point/time conversion on daylight-saving days,
// item view placement, hour lines and the drawn grid.
#include "GridFixture.h"

#include "support/Screenshots.h"

using namespace gridtest;
using weektest::event;

namespace {

// A week page of `size` for Monday 2027-03-22 (its Sunday is the spring-forward day).
struct Page {
    // The represented date is Wednesday, so page index 0 of this theme is the week from Monday 22
    // to Sunday 28 March. The layout and the page below share this one theme object, and a test
    // that changes its values reaches both.
    std::shared_ptr<VQMutableCalendarWeekTheme> theme = mondayTheme(local(2027, 3, 24, 10));
    std::shared_ptr<VQCalendarWeekViewLayout> layout;
    std::unique_ptr<VQInternalCalendarWeekView> page;
    // The order matters. The font size is written before the layout and the page are built from
    // the theme, and the date range is set before fill(), which copies the page's range into its
    // week of items. Items are passed in here when the layout must see them in its first
    // preparation.
    explicit Page(bool allDay, QSize size = {700, 960}, VQItemList items = {}, int64_t fontSize = 12)
    {
        theme->mutableValues().baseFontSize = fontSize;
        if (allDay)
            layout = std::make_shared<KRDCalendarWeekViewAllDayItemLayout>(theme);
        else
            layout = std::make_shared<KRDCalendarWeekViewTimedItemLayout>(theme);
        page = std::make_unique<VQInternalCalendarWeekView>(layout);
        page->setTheme(theme);
        page->setIsAllDay(allDay);
        page->setDateRange(theme->dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(0));
        page->resize(size);
        page->show();
        fill(std::move(items));
    }
    // Does by hand what a reload does in the assembled grid: wraps the items in a week source for
    // the page's range, lets the layout prepare from it, then has the page take over the result.
    // It may be called again after the range, the theme or the items change, but the page needs a
    // date range at that moment.
    void fill(VQItemList items)
    {
        auto week = std::make_shared<KRDCalendarWeekItems>();
        week->setDateRange(page->dateRange());
        VQTaskPlacement placement;
        placement.style = VQTaskPlacement::SpanFromStartToDue;
        // Tasks are placed against this fixed Friday noon, not against the Wednesday that the
        // theme represents. A task due on Wednesday 24 March is therefore already overdue for the
        // page.
        placement.now = local(2027, 3, 26, 12);
        week->setTaskPlacement(placement);
        VQItemList events, tasks;
        // Tasks and events go to the source as separate lists, so the conditional picks the list
        // to append to; the order within each list stays that of the caller.
        for (const auto& item : items)
            (item->calendarItemIsTask() ? tasks : events).append(item);
        week->setEvents(events);
        week->setTasks(tasks);
        week->updateSource();
        layout->prepareLayoutForSource(*week);
        page->updateLayoutFromChangedAttributes();
        // Delivers what the update has posted and then forces a layout that is still pending, so a
        // test can read view geometry as soon as fill() returns.
        QApplication::processEvents();
        page->layoutIfNeeded();
    }
    // Left edge of the column with the 0-based index i, Monday being 0. On the usual 700-point
    // page a column is 100 wide, so day(2) is 200, the start of Wednesday.
    double day(int i) const { return i * page->dayWidth(); }
};

QString wallClock(platform::TimeValue t)
{
    // TimeValue counts seconds from 1 January 2001 UTC, while Qt counts from 1970. The 978307200
    // seconds between them are 11323 days of 86400 seconds. Formatting in a named zone makes the
    // expected strings wall-clock times, which is what the daylight-saving cases compare.
    return QDateTime::fromSecsSinceEpoch(qint64(t + 978307200.0), QTimeZone("Europe/Berlin")).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

// Row height goes up in steps with the font: sizes 11 and 15 give the same 25 points, while 10 and
// 16 fall on the neighbouring steps of 21 and 29. The cases sit right at these borders.
TEST(WeekPage, AllDayRowsAndSizes)
{
    struct Case {
        int64_t font;
        double row;
    };
    // sizeAsAllDay adds half a row to a pane that has rows, and actualSizeAsAllDay does not. With
    // font 11 and two rows that is 62.5 against 50 points. Zero rows give height 0, without the
    // extra half.
    for (const Case c : {Case{10, 21}, Case{11, 25}, Case{15, 25}, Case{16, 29}}) {
        auto theme = mondayTheme(0);
        theme->mutableValues().baseFontSize = c.font;
        EXPECT_EQ(weekpage::defaultHeightForAllDayEvent(theme.get()), c.row) << c.font;
        EXPECT_EQ(weekpage::sizeAsAllDay(theme.get(), 0).height(), 0);
        EXPECT_EQ(weekpage::sizeAsAllDay(theme.get(), 2).height(), 2.5 * c.row);
        EXPECT_EQ(weekpage::actualSizeAsAllDay(theme.get(), 2).height(), 2 * c.row);
    }
    // Without a theme there is no row height to work from, and the answer is a
    // default-constructed, invalid size.
    EXPECT_EQ(weekpage::sizeAsAllDay(nullptr, 3), QSizeF());
}

// The shortest bubble is a fixed height for a given font, turned into minutes by the height of an
// hour. Taller pages therefore allow shorter bubbles, and a larger font asks for longer ones.
TEST(WeekPage, MinimumBubbleDurationFollowsPageHeightAndFont)
{
    struct Case {
        int height;
        int64_t font;
        int minutes;
    };
    // The font 13 cases all fit a bubble of 22 points. At 960 an hour is 40 points, so 22 / 40 *
    // 60 = 33 minutes; at 2400 it is 100 points and 13.2 becomes 13; at 3000 it is 125 points and
    // 10.56 becomes 10. The fraction is cut off, not rounded.
    for (const Case c : {Case{960, 13, 33}, Case{960, 14, 39}, Case{1440, 13, 22}, Case{2400, 13, 13}, Case{3000, 13, 10}}) {
        Page p(false, {700, c.height}, {}, c.font);
        EXPECT_EQ(p.page->lastDrawnMinimumBubbleDuration(), c.minutes) << c.height << " " << c.font;
        // The cast holds because Page builds a timed layout when allDay is false. The page hands
        // its figure on to the layout, which keeps the same minutes and also uses them as its
        // overlap offset in seconds: 33 minutes become 1980.
        auto* timed = static_cast<KRDCalendarWeekViewTimedItemLayout*>(p.layout.get());
        EXPECT_EQ(timed->minimumBubbleDurationInMinutes(), c.minutes);
        EXPECT_EQ(timed->overlapOffset(), c.minutes * 60.0);
    }
}

// A timed page maps height to wall-clock hours, 24 to a page, even on a day that has only 23. An
// all-day page has no hours to read from the height and answers noon of the column's day.
TEST(WeekPage, TimeForPointOnDaylightSavingDaysAndAllDayPages)
{
    Page timed(false);
    const double hour = timed.page->hourHeight();
    // Sunday 2027-03-28: clocks go from 02:00 to 03:00.
    struct Case {
        QPointF point;
        QString expected;
    };
    // The first case is the telling one. Five hour heights down on Sunday must read 05:00,
    // although only four hours have passed since midnight; adding 5 * 3600 seconds to midnight
    // would give 06:00.
    for (const Case& c : {Case{{timed.day(6) + 5, 5 * hour}, QStringLiteral("2027-03-28 05:00")},
                          Case{{timed.day(6) + 5, 0}, QStringLiteral("2027-03-28 00:00")},
                          Case{{timed.day(2) + 5, 13.5 * hour}, QStringLiteral("2027-03-24 13:30")},
                          Case{{timed.day(0), 0}, QStringLiteral("2027-03-22 00:00")}}) {
        // The flag starts with the opposite of the expected answer, so the check fails if
        // timeForPoint leaves it untouched. The all-day page below does the same with false.
        bool allDay = true;
        EXPECT_EQ(wallClock(timed.page->timeForPoint(c.point, &allDay)), c.expected);
        EXPECT_FALSE(allDay);
    }
    Page allDayPage(true, {700, 100});
    bool allDay = false;
    EXPECT_EQ(wallClock(allDayPage.page->timeForPoint({allDayPage.day(2) + 50, 10}, &allDay)), QStringLiteral("2027-03-24 12:00"));
    EXPECT_TRUE(allDay);
    // frameForDate ignores the time of day and gives the whole column, here Wednesday from x 200.
    // pointForDate also uses the time: 06:00 at 40 points an hour is y 240.
    EXPECT_EQ(timed.page->frameForDate(local(2027, 3, 24, 9)), QRectF(200, 0, 100, 960));
    EXPECT_EQ(timed.page->pointForDate(local(2027, 3, 24, 6)), QPointF(200, 240));
}

// A, B and C overlap on Tuesday in a chain: A meets both others, while B ends just when C starts.
// Two places side by side are therefore enough for the three.
TEST(WeekPage, TimedViewsArePlacedWithMinimumHeightAndOverlaps)
{
    const auto a = event(QStringLiteral("A"), local(2027, 3, 23, 9), local(2027, 3, 23, 11));
    const auto b = event(QStringLiteral("B"), local(2027, 3, 23, 9), local(2027, 3, 23, 10));
    const auto c = event(QStringLiteral("C"), local(2027, 3, 23, 10), local(2027, 3, 23, 12));
    const auto tiny = event(QStringLiteral("Five minutes"), local(2027, 3, 25, 14), local(2027, 3, 25, 14, 5));
    const auto threeDays = event(QStringLiteral("Trip"), local(2027, 3, 24, 20), local(2027, 3, 26, 8));
    Page p(false, {700, 960}, {a, b, c, tiny, threeDays});
    kr::test::grabAndSave(p.page.get(), QStringLiteral("page-cascade"));
    auto viewFor = [&](const VQItemPtr& item) { return p.page->eventViewForEvent(item); };
    ASSERT_TRUE(viewFor(a) && viewFor(b) && viewFor(c) && viewFor(tiny));
    // A 5-minute item is at least font size + 10 high; every view keeps the column's right strip free.
    EXPECT_GE(viewFor(tiny)->height(), 12 + 10);
    // QRect::right() is the last column inside the rectangle, so 1 is added to get the outer edge.
    // For a Tuesday view, with dayIndex 1, that edge may be at most 200 - 10 = 190. Rounding up
    // allows for column widths that are not whole.
    for (auto* v : p.page->dayEventViews())
        EXPECT_LE(v->geometry().right() + 1, int(std::ceil(p.day(int(v->layoutAttributes()->dayIndex) + 1) - 10))) << v->content().title.toStdString();
    // Overlaps share the column side by side (C takes B's place once B has ended, B and C meet
    // end to start with a seam): no view meets another, so none lists another as intersecting.
    EXPECT_LT(viewFor(a)->geometry().right(), viewFor(b)->geometry().left());
    EXPECT_EQ(viewFor(c)->geometry().left(), viewFor(b)->geometry().left());
    // QRect::bottom() is the last row inside B, so a value below C's top means that the two share
    // no row.
    EXPECT_LT(viewFor(b)->geometry().bottom(), viewFor(c)->geometry().top());
    for (auto* v : p.page->dayEventViews())
        for (auto* d : p.page->dayEventViews())
            if (d != v) {
                EXPECT_FALSE(v->geometry().intersects(d->geometry())) << v->content().title.toStdString() << " / " << d->content().title.toStdString();
                EXPECT_FALSE(v->intersectingEventViews().contains(d));
            }
    // Three days, three views; the item's own view is the last made.
    int trip = 0;
    // The handles are compared directly, so this counts views that hold the very item passed in.
    // Wednesday 20:00 to Friday 08:00 touches three days and gets a view on each.
    for (auto* v : p.page->dayEventViews())
        trip += v->item() == threeDays;
    EXPECT_EQ(trip, 3);
    EXPECT_EQ(VQCalendarItemView::fromHandle(threeDays->evenView()), p.page->dayEventViews().last());
    // Found by CorvaneID, whatever copy of the item is asked with.
    auto copyOfA = a->copy();
    // The view handle is cleared in the copy, so the lookup cannot succeed through it and has to
    // match by the item's identity.
    copyOfA->setEvenView({});
    EXPECT_EQ(viewFor(copyOfA), viewFor(a));
    EXPECT_EQ(viewFor(nullptr), nullptr);
    EXPECT_EQ(viewFor(tiny)->accessibleName(), QStringLiteral("Five minutes ") + viewFor(tiny)->timeText());
}

// A bar takes the first row that is free over all its days. E1 holds row 0 from Monday to
// Wednesday, which pushes Tuesday's E2 to row 1; E3 on Thursday meets neither and goes back to row
// 0. The ends at 23:59:59 keep a bar from reaching into the next day.
TEST(WeekPage, AllDayBarsTakeRowsAcrossColumns)
{
    const auto e1 = event(QStringLiteral("E1"), local(2027, 3, 22), local(2027, 3, 24, 23, 59, 59), true);
    const auto e2 = event(QStringLiteral("E2"), local(2027, 3, 23), local(2027, 3, 23, 23, 59, 59), true);
    const auto e3 = event(QStringLiteral("E3"), local(2027, 3, 25), local(2027, 3, 25, 23, 59, 59), true);
    Page p(true, {700, 80}, {e1, e2, e3});
    kr::test::grabAndSave(p.page.get(), QStringLiteral("page-all-day-rows"));
    const double row = weekpage::defaultHeightForAllDayEvent(p.theme.get());
    EXPECT_EQ(p.page->eventViewForEvent(e1)->geometry(), QRectF(0, 0, 300, row).toAlignedRect());
    EXPECT_EQ(p.page->eventViewForEvent(e2)->geometry(), QRectF(100, row, 100, row).toAlignedRect());
    EXPECT_EQ(p.page->eventViewForEvent(e3)->geometry(), QRectF(300, 0, 100, row).toAlignedRect());
}

// hourMarks takes the height of an hour, the level of detail, and the top and height of the band
// to draw. The levels checked here subdivide the hour more finely up to 6 marks, and beyond them
// there are none.
TEST(WeekPage, HourLinesByLevelOfDetailStayInsideTheDirtyBand)
{
    EXPECT_EQ(weekpage::numberOfHourMarksForDetailLevel(0), 1u);
    EXPECT_EQ(weekpage::numberOfHourMarksForDetailLevel(3), 6u);
    EXPECT_EQ(weekpage::numberOfHourMarksForDetailLevel(4), 0u);
    // 40 points an hour at level 2: the hour solid, its quarters dashed.
    const auto marks = VQInternalCalendarWeekView::hourMarks(40, 2, 400, 40);
    // Guards the indexed reads below. The band starts at 400, which is 10:00 at 40 points an hour,
    // so the quarters follow at steps of 10: 410, 420 and 430.
    ASSERT_GE(marks.size(), 4);
    EXPECT_EQ(marks[0], (VQHourMark{400, false}));
    EXPECT_EQ(marks[1], (VQHourMark{410, true}));
    EXPECT_EQ(marks[3], (VQHourMark{430, true}));
    for (const auto& m : marks)
        EXPECT_TRUE(m.y >= 399 && m.y < 440) << m.y;
    // The last hours of the day: nothing past the 24th hour line.
    const auto late = VQInternalCalendarWeekView::hourMarks(40, 0, 900, 200);
    ASSERT_FALSE(late.isEmpty());
    // The band runs from 900 to 1100 and would have room for lines at 1000, 1040 and 1080. The
    // list must stop at 24 * 40 = 960, the end of the day.
    EXPECT_EQ(late.last().y, 960);
    EXPECT_TRUE(VQInternalCalendarWeekView::hourMarks(40, 7, 0, 960).isEmpty());
}

// Paints the page in three clearly different colours and reads single pixels back, so both the
// choice of colour and the position of the bands are checked.
TEST(WeekPage, DrawsWorkHoursAndWeekendsInTheThemeColours)
{
    Page p(false);
    auto& v = p.theme->mutableValues();
    v.workHourColor = KRColor::fromQColor(QColor(255, 240, 200));
    v.weekendBackgroundColor = KRColor::fromQColor(QColor(200, 220, 255));
    v.activeBackgroundColor = KRColor::fromQColor(Qt::white);
    // One date serves for all five working days, so only the time of day of these values can count
    // when the bands are drawn.
    const QDateTime eight(QDate(2001, 1, 1), QTime(8, 0), QTimeZone("Europe/Berlin"));
    const QDateTime five(QDate(2001, 1, 1), QTime(17, 0), QTimeZone("Europe/Berlin"));
    v.startWorkHours.clear();
    v.endWorkHours.clear();
    // The keys are the weekday numbers as strings, with 1 for Monday. Saturday and Sunday get no
    // entry and so show the weekend colour alone.
    for (int d = 1; d <= 5; ++d) {
        v.startWorkHours.insert(QString::number(d), eight);
        v.endWorkHours.insert(QString::number(d), five);
    }
    const QImage image = kr::test::grabAndSave(p.page.get(), QStringLiteral("page-week-960"));
    const double hour = p.page->hourHeight();
    // Samples the middle of the column, 3 points below the given time, so that the hour line
    // itself is not hit. For Monday at 10 that is x 50 and y 403.
    auto at = [&](int day, double h) { return image.pixelColor(int(p.day(day) + 50), int(h * hour + 3)); };
    EXPECT_EQ(at(0, 10), QColor(255, 240, 200));   // Monday at work
    EXPECT_EQ(at(4, 16.5), QColor(255, 240, 200)); // Friday afternoon
    EXPECT_EQ(at(0, 7.2), QColor(Qt::white));      // before work
    EXPECT_EQ(at(2, 17.3), QColor(Qt::white));     // after work
    EXPECT_EQ(at(5, 10), QColor(200, 220, 255));   // Saturday
    EXPECT_EQ(at(6, 3), QColor(200, 220, 255));    // Sunday
    // These are column indexes counted from the page's first day, not weekday numbers: with Monday
    // first, the weekend is 5 and 6.
    EXPECT_EQ(p.page->weekendDayIndexes().implementation(), (std::vector<int64_t>{5, 6}));
}

// prepareForReuse drops the views and the date range but keeps the selected items. Views made
// later for the same item must then come up selected, since the selection belongs to the page and
// not to the view.
TEST(WeekPage, ReuseKeepsSelectionForNewViews)
{
    const auto a = event(QStringLiteral("A"), local(2027, 3, 23, 9), local(2027, 3, 23, 11));
    Page p(false, {700, 960}, {a});
    p.page->selectAllRelatedEventsWithEvent(a);
    ASSERT_EQ(p.page->selectionEvents().size(), 1);
    p.page->prepareForReuse();
    EXPECT_TRUE(p.page->dayEventViews().isEmpty());
    EXPECT_FALSE(p.page->hasDateRange());
    EXPECT_EQ(p.page->selectionEvents().size(), 1);
    // The range was cleared by prepareForReuse and has to be set again before fill(), which reads
    // it from the page.
    p.page->setDateRange(p.theme->dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(0));
    p.fill({a});
    ASSERT_NE(p.page->eventViewForEvent(a), nullptr);
    EXPECT_TRUE(p.page->eventViewForEvent(a)->isSelected());
    // No range: only the background, no crash on geometry questions.
    p.page->prepareForReuse();
    EXPECT_TRUE(platform::isNoDate(p.page->timeForPoint({10, 10})));
    EXPECT_FALSE(p.page->visibleDateRange().fromDate().has_value());
    // Nothing is compared here: painting a page without a range only has to finish.
    kr::test::grabImage(p.page.get());
}

// The trip runs from Friday 20:00 to Sunday 08:00 and has three views. Dragging and hiding are set
// once for the item and must reach each of them.
TEST(WeekPage, DraggingAndHiddenSpansShareTheirState)
{
    const auto trip = event(QStringLiteral("Trip"), local(2027, 3, 26, 20), local(2027, 3, 28, 8));
    Page p(false, {700, 960}, {trip});
    // Matches with sameItem instead of comparing pointers, so views are also found when they hold
    // another copy of the item.
    auto viewsOf = [&](const VQItemPtr& item) {
        QList<VQCalendarItemView*> out;
        for (auto* v : p.page->dayEventViews())
            if (weekpage::sameItem(v->item().get(), item.get()))
                out.append(v);
        return out;
    };
    p.page->setDraggingForAllRelatedEvents(true, trip);
    ASSERT_EQ(viewsOf(trip).size(), 3);
    for (auto* v : viewsOf(trip))
        EXPECT_TRUE(v->isDragging());
    kr::test::grabAndSave(p.page.get(), QStringLiteral("page-dragging"));
    p.page->setHiddenForAllRelatedEvents(true, trip);
    for (auto* v : viewsOf(trip))
        EXPECT_TRUE(v->isHidden());
    // The spring-forward day on a one-day page: heights stand for wall-clock hours after the change.
    auto oneDay = mondayTheme(local(2027, 3, 28, 12));
    // With one day to a page, index 0 covers just the represented date, here the Sunday of the
    // clock change. Page always builds a full week, so this page is put together by hand and has
    // no items.
    oneDay->setNumberOfDaysInWeek(1);
    VQInternalCalendarWeekView sunday(std::make_shared<KRDCalendarWeekViewTimedItemLayout>(oneDay));
    sunday.setTheme(oneDay);
    sunday.setDateRange(oneDay->dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(0));
    sunday.resize(300, 960);
    kr::test::grabAndSave(&sunday, QStringLiteral("page-spring-forward"));
    EXPECT_EQ(wallClock(sunday.timeForPoint({10, 1 * sunday.hourHeight()})), QStringLiteral("2027-03-28 01:00"));
    // Three hour heights down is 03:00 on the clock, although only two hours have passed since
    // midnight. The hour from 02:00 keeps its space on the page.
    EXPECT_EQ(wallClock(sunday.timeForPoint({10, 3 * sunday.hourHeight()})), QStringLiteral("2027-03-28 03:00"));
    EXPECT_EQ(wallClock(sunday.timeForPoint({10, 5 * sunday.hourHeight()})), QStringLiteral("2027-03-28 05:00"));
}

TEST(WeekPage, TimedTasksAfterNowShowInTheTimedPane)
{
    // The page's "now" is Friday 26 March at noon: tasks due before it count as overdue and leave
    // the timed pane for today's all-day row.
    auto task = [](const char* title, platform::TimeValue start, platform::TimeValue due) {
        return weektest::makeItem({.title = QString::fromLatin1(title), .start = start, .end = due, .kind = kKRCalTaskClass});
    };
    // Timed and Late night are due after Friday noon and stay in the pane, the second one across
    // midnight into Sunday. Overdue was due on Wednesday at 10:00 and must have no view here.
    const auto timed = task("Timed", local(2027, 3, 27, 9), local(2027, 3, 27, 10));
    const auto late = task("Late night", local(2027, 3, 27, 21), local(2027, 3, 28, 3));
    const auto overdue = task("Overdue", local(2027, 3, 24, 9), local(2027, 3, 24, 10));
    Page p(false, {700, 960}, {});
    // The style is changed while the page is still empty, and fill() then prepares the layout
    // again with the tasks. Passing them to the constructor would lay them out before the style is
    // set.
    p.theme->mutableValues().taskStyle = 1;
    p.fill({timed, late, overdue});
    EXPECT_NE(p.page->eventViewForEvent(timed), nullptr);
    EXPECT_NE(p.page->eventViewForEvent(late), nullptr);
    EXPECT_EQ(p.page->eventViewForEvent(overdue), nullptr);
    kr::test::grabAndSave(p.page.get(), QStringLiteral("page-timed-tasks"));
}

TEST(WeekPage, OverdueAndCompletedTasksShowInTheAllDayRows)
{
    // The tasks' profiles read the program's clock: it stands at the fixture's "now". The all-day
    // layout keeps what it prepared for a range, so the page is made with its items.
    kr::test::ClockRestorer restore;
    platform::Clock::set(local(2027, 3, 26, 12));
    // Both tasks have a due day without a time, and both days lie before the clock's Friday noon.
    // They differ in that the second was completed, on Thursday at 15:00; neither state may keep a
    // task out of the all-day rows.
    const auto overdue = weektest::makeItem(
        {.title = QStringLiteral("Overdue"), .end = local(2027, 3, 24), .kind = kKRCalTaskClass, .startTimed = false, .dueTimed = false});
    const auto completed = weektest::makeItem({.title = QStringLiteral("Completed"), .end = local(2027, 3, 25), .kind = kKRCalTaskClass,
                                               .startTimed = false, .dueTimed = false, .completed = local(2027, 3, 25, 15)});
    Page a(true, {700, 200}, {overdue, completed});
    EXPECT_NE(a.page->eventViewForEvent(overdue), nullptr);
    EXPECT_NE(a.page->eventViewForEvent(completed), nullptr);
    kr::test::grabAndSave(a.page.get(), QStringLiteral("page-overdue-completed-tasks"));
}
