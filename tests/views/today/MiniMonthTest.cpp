/*
 * Exercises the month grid at a fixed clock time: its row layout, hit testing, heat colours,
 * painting, mouse and keyboard input, and drops. Tests show a month, ask the view where a day
 * lies, act on that point, and read back the view, its pixels or the stored objects. Settings,
 * clock and store are shared state, so the fixture sets them before it constructs the view. The
 * drop tests save their objects first, so that a pending change found afterwards must come from
 * the drop.
 */
#include "TodayFixture.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "model/KRCalRecurrenceRule.h"
#include "recurrence/RecurrenceRuleProtocols.h"
#include "platform/notifications/NotificationCenter.h"
#include "store/CorvaneID.h"
#include "views/today/MiniMonthView.h"

#include <QApplication>
#include <QMimeData>
#include <QTest>

using namespace todaytest;

namespace {

class MiniMonth : public TodayFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the setting, the clock and the view build on the
        // state it prepares. 10 February 2015 becomes the "today" that the first-column setting 0
        // and the red disc depend on.
        TodayFixture::SetUp();
        setSetting(KRDefaultKeys::KRFirstDayOfMonthView, 1);
        platform::Clock::set(local(2015, 2, 10, 9, 30));
        view = std::make_unique<KRDMiniMonthView>();
        view->resize(220, 170);
    }
    // Sets the shown month and the displayed day separately, the day at noon on the 1st. A test
    // that replaces the view has to call this again.
    void showMonth(int y, int m)
    {
        view->setFirstTimeInMonth(local(y, m, 1));
        view->setDisplayedDate(local(y, m, 1, 12));
    }
    QPointF centreOf(platform::TimeValue day) const
    {
        // A local day lasts 23 or 25 hours when the clocks change, so the quotient can miss a
        // whole number by about 0.04; rounding gives the true day count. With Sunday first, 18
        // February 2015 is 17 days after the first cell, which is row 2, column 3.
        const int offset = int(std::lround((startOfDayForTime(defaultTimeZone(), day) - view->firstTimeInView()) / 86400.0));
        return view->cellRect(offset / 7, offset % 7).center();
    }
    // The caller owns the returned data. It carries the object's identifier as text and not a
    // copy, so the same drag can be dropped again after the object has moved.
    static QMimeData* dragOf(const std::shared_ptr<objectstore::ManagedObject>& item)
    {
        auto* data = new QMimeData;
        data->setData(kCorvaneIDPasteboardType, CorvaneID::CorvaneIDFromObject(item)->stringValue().toUtf8());
        return data;
    }
    std::unique_ptr<KRDMiniMonthView> view;
};

TEST_F(MiniMonth, RowsAndFirstColumnFollowTheSetting)
{
    struct Case {
        int setting, year, month, rows;
        int firstDay; // day of the month in the top-left cell (negative: of the month before)
    } cases[] = {
        {1, 2015, 2, 4, 1},  // 28 days beginning on the first column
        {2, 2015, 3, 6, -23}, // 31 days beginning one day before Monday: 23 February first
        {8, 2015, 2, 4, 1},  // 8 acts as Sunday
        {0, 2015, 2, 5, -27}, // today's weekday (Tuesday 10 February) first: 27 January
    };
    // The row count is the leading days plus the month's length, divided by 7 and rounded up.
    // March 2015 from Monday has 6 leading days: 6 + 31 = 37 cells, so 6 rows. February from
    // Tuesday has 5: 5 + 28 = 33, so 5 rows.
    for (const Case& c : cases) {
        setSetting(KRDefaultKeys::KRFirstDayOfMonthView, c.setting);
        // A new view for each case, constructed after its setting is stored, so nothing carries
        // over from the case before.
        view = std::make_unique<KRDMiniMonthView>();
        showMonth(c.year, c.month);
        EXPECT_EQ(view->rowCount(), c.rows) << "setting " << c.setting;
        // A negative day is looked up in month - 1 of the same year, so such a case must not use
        // January.
        const platform::TimeValue first = c.firstDay > 0 ? local(c.year, c.month, c.firstDay) : local(c.year, c.month - 1, -c.firstDay);
        EXPECT_EQ(view->firstTimeInView(), first) << "setting " << c.setting;
    }
}

TEST_F(MiniMonth, GeometryAndHitTestAtThePopoverSize)
{
    showMonth(2015, 2);
    // The header takes 40 pixels, two row heights, and the four weeks of February 2015 take 4 * 20
    // = 80 below it. Columns start 5 pixels from the left edge.
    const auto g = view->geometryForSize(QSizeF(220, 170));
    EXPECT_EQ(g.rowHeight, 20);
    EXPECT_EQ(g.colWidth, 28);
    EXPECT_EQ(g.headerRect, QRectF(0, 0, 220, 40));
    EXPECT_EQ(g.calendarRect, QRectF(0, 40, 220, 80));
    EXPECT_EQ(g.fontSize, 10);
    EXPECT_EQ(view->cellRect(1, 3), QRectF(5 + 3 * 28, 60, 28, 20));
    // x = 93 is 4 pixels into column 3 and y = 65 is 5 pixels into row 1, so the day is 1 * 7 + 3
    // = 10 days after 1 February.
    EXPECT_EQ(view->timeAtPoint(QPointF(5 + 3 * 28 + 4, 65), true), local(2015, 2, 11));
    // The point lies in the header. The strict form finds no day there; the lenient one falls back
    // to the first of the month, even though x = 50 is above the column of the 2nd.
    EXPECT_TRUE(platform::isNoDate(view->timeAtPoint(QPointF(50, 10), true)));
    EXPECT_EQ(view->timeAtPoint(QPointF(50, 10), false), local(2015, 2, 1));
    EXPECT_NEAR(KRDMiniMonthView::heightForWidth(220), 121.0, 0.001);

    // December 2014 ends on a Wednesday: its trailing January days are blank and hit no day,
    // and a right click there gives 31 December.
    view->setShowsNonMonthDays(false);
    showMonth(2014, 12);
    // From Sunday, December 2014 has one leading day and 31 of its own, 32 cells in 5 rows, so the
    // last cell stands for 3 January.
    const QPointF trailing = view->cellRect(view->rowCount() - 1, 6).center();
    EXPECT_TRUE(platform::isNoDate(view->timeAtPoint(trailing, true)));
    EXPECT_EQ(view->timeAtPoint(trailing, false), local(2014, 12, 31));
    showMonth(2015, 1); // begins on a Thursday
    // The same fallback at the other end: the first cell stands for 28 December and gives the
    // first day of January.
    EXPECT_EQ(view->timeAtPoint(view->cellRect(0, 0).center(), false), local(2015, 1, 1));
}

TEST_F(MiniMonth, HeatColoursRiseFromYellowToRed)
{
    // Up to 30 the colour stays yellow and only its alpha grows, as count / 30: 15 gives 0.5 and
    // 20.5 gives about 0.68. Above that the alpha stays at 1 and the green part falls.
    struct Case {
        double count;
        QColor rgb; // invalid: nothing drawn
        double alpha;
    } cases[] = {
        {0, QColor(), 0},
        {15, QColor::fromRgbF(1.0f, 0.93f, 0.296f), 0.5},
        {30, QColor::fromRgbF(1.0f, 0.93f, 0.296f), 1.0},
        {31, QColor::fromRgbF(1.0f, 0.5f, 0.0f), 1.0}, // (count + low) / mid passes 1
        {61, QColor::fromRgbF(1.0f, 0.0f, 0.0f), 1.0},
        {20.5 + 0 * 100, QColor::fromRgbF(1.0f, 0.93f, 0.296f), 20.5 / 30},
    };
    for (const Case& c : cases) {
        const QColor color = KRDMiniMonthView::heatColor(c.count, 100);
        // A mismatch ends the test here, since the components of an invalid colour have nothing to
        // compare with.
        ASSERT_EQ(color.isValid(), c.rgb.isValid()) << c.count;
        if (!color.isValid())
            continue;
        EXPECT_NEAR(color.redF(), c.rgb.redF(), 0.01) << c.count;
        EXPECT_NEAR(color.greenF(), c.rgb.greenF(), 0.01) << c.count;
        EXPECT_NEAR(color.alphaF(), c.alpha, 0.01) << c.count;
    }
}

TEST_F(MiniMonth, PaintsTodaySelectionAndDragMarkers)
{
    showMonth(2015, 2);
    view->setSelectedRange(local(2015, 2, 9), local(2015, 2, 12, 23, 59, 59)); // today inside the range
    const QImage plain = kr::test::grabAndSave(view.get(), QStringLiteral("minimonth-february-2015"));
    auto pixelNear = [&](const QImage& image, platform::TimeValue day, double dy = 0) {
        const QPointF c = centreOf(day);
        // Six pixels above the centre is still inside the cell, whose half height is 10.
        return image.pixelColor(int(c.x()), int(c.y() + dy) - 6);
    };
    const QColor today = pixelNear(plain, local(2015, 2, 10));
    EXPECT_GT(today.red(), 200);
    EXPECT_LT(today.green(), 60); // the red disc, not the grey selection
    // Row 1, column 1 is 8 days after 1 February, the 9th: selected but not today. The sample sits
    // 2 pixels inside the corner, away from the number in the middle.
    const QColor selected = view->grab().toImage().pixelColor(int(view->cellRect(1, 1).left() + 2), int(view->cellRect(1, 1).top() + 2));
    EXPECT_GT(selected.alpha(), 40); // the grey fill of 9 February
    EXPECT_NEAR(selected.red(), selected.blue(), 2);

    // The map is keyed by day number, not by time. A count of 30 out of 100 gives yellow at full
    // alpha, about 255, 237, 75, which the three limits below enclose.
    QHash<qint64, double> counts{{dayNumberForTime(defaultTimeZone(), local(2015, 2, 20)), 30}};
    view->setHeatMap(counts, 100);
    const QImage heat = kr::test::grabAndSave(view.get(), QStringLiteral("minimonth-heat"));
    const QColor hot = heat.pixelColor(int(centreOf(local(2015, 2, 20)).x() - 10), int(centreOf(local(2015, 2, 20)).y()));
    EXPECT_GT(hot.red(), 240);
    EXPECT_GT(hot.green(), 220);
    EXPECT_LT(hot.blue(), 120);
}

TEST_F(MiniMonth, ClicksPickDaysAndADoubleClickCancelsTheTap)
{
    showMonth(2015, 2);
    int taps = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(MiniMonthDayTappedNotification, nullptr, [&](const platform::Notification&) { ++taps; });
    view->show();
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(local(2015, 2, 18)).toPoint());
    // A tap is announced only once no second click can follow, so the wait has to outlast the
    // double click interval.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_EQ(taps, 1);
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, centreOf(local(2015, 2, 18)).toPoint());
    // Waiting just as long again gives a wrongly pending tap time to arrive; the unchanged count
    // then shows that it was cancelled.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_EQ(taps, 1);
    // The observer refers to the local counter, so it is removed before that goes out of scope.
    center.removeObserver(token);

    // A view that moves on its own follows a click into the next month; keys move the day.
    int actions = 0;
    view->setOnMyOwn(true);
    view->setAction([&] { ++actions; });
    showMonth(2015, 3); // its last row ends on 4 April
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, view->cellRect(view->rowCount() - 1, 6).center().toPoint());
    EXPECT_EQ(view->firstTimeInMonth(), local(2015, 4, 1));
    EXPECT_EQ(view->selectedRangeStartTime(), local(2015, 4, 4));
    QTest::keyClick(view.get(), Qt::Key_Right);
    EXPECT_EQ(view->selectedRangeStartTime(), local(2015, 4, 5));
    // Up goes back 7 days, from 5 April to 29 March, and the shown month follows the day back.
    QTest::keyClick(view.get(), Qt::Key_Up);
    EXPECT_EQ(view->firstTimeInMonth(), local(2015, 3, 1));
    EXPECT_EQ(view->selectedRangeStartTime(), local(2015, 3, 29));
    // One action each for the click, the Right key and the Up key.
    EXPECT_EQ(actions, 3);
}

TEST_F(MiniMonth, DropsMoveEventsAndTasksToTheDay)
{
    showMonth(2015, 2);
    auto meeting = event(QStringLiteral("Meeting"), local(2015, 2, 10, 14), local(2015, 2, 10, 15));
    auto report = task(QStringLiteral("Report"), local(2015, 2, 12, 23, 59, 59));
    report->setStartTime(local(2015, 2, 10, 23, 59, 59));
    auto undated = task(QStringLiteral("Undated"));
    undated->setStartTime(local(2015, 2, 25));
    save();

    std::unique_ptr<QMimeData> data(dragOf(meeting));
    // The whole event moves 7 days: both ends keep their time of day and so the length stays one
    // hour.
    EXPECT_TRUE(view->performDrop(*data, centreOf(local(2015, 2, 17))));
    EXPECT_EQ(meeting->startTime(), local(2015, 2, 17, 14));
    EXPECT_EQ(meeting->endTime(), local(2015, 2, 17, 15));
    // On its own day: nothing changes and the drop fails.
    EXPECT_FALSE(view->performDrop(*data, centreOf(local(2015, 2, 17))));

    // The start keeps its distance of 2 days before the new due date.
    data.reset(dragOf(report));
    // Taken before the drop, which changes both times. From the 10th to the 12th is 2 days, so a
    // due date of the 5th puts the start on the 3rd.
    const int64_t distance = std::llabs(daysBetweenTimes(defaultTimeZone(), report->startTime(), report->dueTime()));
    EXPECT_TRUE(view->performDrop(*data, centreOf(local(2015, 2, 5))));
    EXPECT_TRUE(isSameDayInDefaultTimeZone(report->dueTime(), local(2015, 2, 5)));
    // Start dates are whole days.
    EXPECT_TRUE(isSameDayInDefaultTimeZone(report->startTime(), timeByAddingDays(report->dueTime(), int(-distance))));
    // Without a due date the start moves to the new due date, not thousands of years back.
    data.reset(dragOf(undated));
    EXPECT_TRUE(view->performDrop(*data, centreOf(local(2015, 2, 20))));
    EXPECT_TRUE(isSameDayInDefaultTimeZone(undated->startTime(), local(2015, 2, 20)));
    // Successful drops save their own changes, so nothing is left pending.
    EXPECT_FALSE(store->hasChanges());
}

TEST_F(MiniMonth, ARefusedDropChangesNothing)
{
    showMonth(2015, 2);
    auto meeting = event(QStringLiteral("Meeting"), local(2015, 2, 17, 14), local(2015, 2, 17, 15));
    auto weekly = event(QStringLiteral("Weekly"), local(2015, 2, 3, 9), local(2015, 2, 3, 10));
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    rule->setRecurrenceType(KRRecurrenceWeekly);
    rule->setInterval(1);
    weekly->setRecurrenceRule(rule, false);
    auto report = task(QStringLiteral("Report"), local(2015, 2, 12, 23, 59, 59));
    save();

    // The event already lies on the day; the task after it is left alone and nothing is pending.
    auto* data = new QMimeData;
    // A drag of several objects lists one identifier per line. The event comes first, so its
    // refusal must stop the drop before the task is touched.
    data->setData(kCorvaneIDPasteboardType, (CorvaneID::CorvaneIDFromObject(meeting)->stringValue() + QLatin1Char('\n')
                                             + CorvaneID::CorvaneIDFromObject(report)->stringValue())
                                                .toUtf8());
    EXPECT_FALSE(view->performDrop(*data, centreOf(local(2015, 2, 17))));
    delete data;
    EXPECT_EQ(report->dueTime(), local(2015, 2, 12, 23, 59, 59));
    EXPECT_FALSE(store->hasChanges());

    // Cancelling the span question of a repeating event.
    int asked = 0;
    // A repeating event asks which occurrences to move before it changes anything; -1 is the
    // answer for cancel. The dragged object is the root event, hence the options expected here.
    view->setSpanRequest([&](KRDMiniMonthView::SpanOptions options) {
        ++asked;
        EXPECT_EQ(options, KRDMiniMonthView::SpanOptionsForRootKREvents);
        return -1;
    });
    std::unique_ptr<QMimeData> drag(dragOf(weekly));
    EXPECT_FALSE(view->performDrop(*drag, centreOf(local(2015, 2, 5))));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(weekly->startTime(), local(2015, 2, 3, 9));
    EXPECT_FALSE(store->hasChanges());

    // Foreign drops: no identifier, an unknown one, a point off the grid.
    QMimeData foreign;
    foreign.setData(kCorvaneIDPasteboardType, QByteArray("not an id\n\x01\x02"));
    EXPECT_FALSE(view->performDrop(foreign, centreOf(local(2015, 2, 5))));
    // This drag is a valid one, so the refusal is due to the point alone: y = 5 is in the 40 pixel
    // header.
    EXPECT_FALSE(view->performDrop(*drag, QPointF(5, 5)));
    EXPECT_FALSE(store->hasChanges());
}

} // namespace
