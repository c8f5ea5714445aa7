// The item view: colours by state, texts, torn edges, the completion button and resize edges.
#include "views/week/widgets/ItemView.h"

#include "support/Screenshots.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds calendar item content, shows it in a real window and compares the view's computed
// properties, callbacks and cursors with hand-worked values. meeting() supplies the default
// content, which tests copy and alter before handing it over with setContent(). Host owns the
// window and the view inside it; tests then change state, size or content, or send mouse events,
// and read the result back from the view. Some steps also grab the window as an image, and the
// colour test checks a pixel of it. Named time zones keep the expected texts independent of the
// machine's own zone.
const QTimeZone kBerlin("Europe/Berlin");
const QTimeZone kNewYork("America/New_York");

VQItemViewContent meeting()
{
    VQItemViewContent c;
    c.title = QStringLiteral("Planning");
    c.location = QStringLiteral("Room 4");
    c.start = QDateTime(QDate(2016, 3, 8), QTime(13, 30), kBerlin);
    c.displayZone = kBerlin;
    c.color = QColor(200, 100, 40);
    return c;
}

// The window must be declared before the view, because the view's initializer takes its address as
// parent; the window then deletes the view. The view sits at (10, 10) in a window 20 pixels larger
// each way, which leaves a 10 pixel margin all round.
struct Host {
    QWidget window;
    VQCalendarItemView* view = new VQCalendarItemView(&window);
    explicit Host(QSize size, const VQItemViewContent& content = meeting())
    {
        window.resize(size + QSize(20, 20));
        // The white background is what the translucent fill is blended with, so the pixel sums in
        // ColoursByState depend on it.
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, Qt::white);
        window.setPalette(pal);
        view->setGeometry(QRect(QPoint(10, 10), size));
        view->setUses24HourClock(false);
        view->setContent(content);
        window.show();
        QApplication::processEvents();
    }
};

} // namespace

// The normal text colour is the item colour with each channel halved: (200, 100, 40) gives (100,
// 50, 20). The third case is both selected and dragging: dragging wins, so fill and text return to
// the normal values and the whole view fades to 0.55.
TEST(ItemView, ColoursByState)
{
    Host h({100, 80});
    struct Case {
        bool selected, dragging;
        double fillAlpha;
        QColor text;
        double viewAlpha;
        const char* shot;
    };
    for (const Case& c : {Case{false, false, 0.4, QColor(100, 50, 20), 1.0, "item-normal"},
                          Case{true, false, 0.95, QColor(Qt::white), 1.0, "item-selected"},
                          Case{true, true, 0.4, QColor(100, 50, 20), 0.55, "item-dragging"}}) {
        // The view keeps its state between cases, so each pass sets both flags.
        h.view->setSelected(c.selected);
        h.view->setDragging(c.dragging);
        EXPECT_NEAR(h.view->fillColor().alphaF(), c.fillAlpha, 0.005) << c.shot;
        EXPECT_EQ(h.view->textColor(), c.text) << c.shot;
        EXPECT_DOUBLE_EQ(h.view->viewAlpha(), c.viewAlpha) << c.shot;
        const QImage image = kr::test::grabAndSave(&h.window, QString::fromLatin1(c.shot));
        // A point in the fill, right of the text: item colour over white at the fill alpha (dimmed when dragging).
        const QColor px(image.pixel(10 + 95, 10 + 75));
        // The two alphas multiply. Normal: a = 0.4, red 80 + 153 = 233, blue 16 + 153 = 169.
        // Dragging: a = 0.4 * 0.55 = 0.22, red 44 + 198.9 = 242.9. The tolerance of 3 absorbs
        // rounding to 8-bit channels.
        const double a = c.fillAlpha * c.viewAlpha;
        EXPECT_NEAR(px.red(), 200 * a + 255 * (1 - a), 3) << c.shot;
        EXPECT_NEAR(px.blue(), 40 * a + 255 * (1 - a), 3) << c.shot;
    }
}

TEST(ItemView, TimeTexts)
{
    Host h({120, 100});
    EXPECT_EQ(h.view->timeText(), QStringLiteral("1:30 PM"));
    EXPECT_EQ(h.view->accessibleName(), QStringLiteral("Planning 1:30 PM"));
    EXPECT_EQ(h.view->displayText(), QStringLiteral("1:30 PM\nPlanning\nRoom 4"));
    h.view->setUses24HourClock(true);
    EXPECT_EQ(h.view->timeText(), QStringLiteral("13:30"));
    h.view->setUses24HourClock(false);

    VQItemViewContent c = meeting();
    // 9:00 in New York on this date is still winter time, UTC-5, so 14:00 UTC and 15:00 in Berlin.
    // The display zone leads, the item's own zone follows in brackets, and a full hour drops its
    // minutes.
    c.start = QDateTime(QDate(2016, 3, 8), QTime(9, 0), kNewYork);
    c.itemZone = kNewYork;
    h.view->setContent(c);
    EXPECT_EQ(h.view->timeText(), QStringLiteral("3 PM (9 AM EST)"));
    // The offset is 12600 seconds, UTC+3:30, so the same 14:00 UTC reads 5:30 PM. The check stops
    // before the zone's name.
    c.itemZone = QTimeZone(3 * 3600 + 1800); // no abbreviation of its own: its id
    h.view->setContent(c);
    EXPECT_TRUE(h.view->timeText().startsWith(QStringLiteral("3 PM (5:30 PM ")));

    // Low: one line; later column: title only.
    h.view->setContent(meeting());
    h.view->resize(240, 24);
    EXPECT_EQ(h.view->displayText(), QStringLiteral("1:30 PM - Planning"));
    // A narrow column keeps the title on that line rather than the time cut short.
    h.view->resize(70, 24);
    EXPECT_EQ(h.view->displayText(), QStringLiteral("Planning"));
    h.view->resize(240, 24);
    VQItemViewContent later = meeting();
    later.beginsToday = false;
    h.view->setContent(later);
    EXPECT_EQ(h.view->displayText(), QStringLiteral("Planning"));

    // Long, multi-line, right-to-left and emoji titles draw without trouble.
    VQItemViewContent odd = meeting();
    // The emoji lies outside the 16-bit range and takes two QChars, so cutting or measuring by
    // single QChar could split it.
    odd.title = QString(10000, QLatin1Char('x')) + QStringLiteral("\n\u05E9\u05DC\u05D5\u05DD \U0001F600");
    h.view->resize(120, 100);
    h.view->setContent(odd);
    kr::test::grabAndSave(&h.window, QStringLiteral("item-odd-title"));
}

TEST(ItemView, TasksTornEdgesAndCompletionButton)
{
    VQItemViewContent task = meeting();
    task.isTask = true;
    task.completed = true;
    task.continuesAfter = true;
    Host h({100, 60}, task);
    // 4.1667 is half a tooth's width: 100 / 12 / 2.
    EXPECT_EQ(h.view->teethCount(), 12);
    EXPECT_NEAR(h.view->tornDepth(), 4.1667, 0.001);
    // The text gives up the torn depth and 2 more at the bottom: 60 - 2 - 4.1667 = 53.8333.
    EXPECT_NEAR(h.view->textRect().bottom(), 60 - 2 - 4.1667, 0.001);
    QPushButton* button = h.view->completionButton();
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->size(), QSize(14, 14));
    EXPECT_EQ(itemview::completionImage(itemview::kCheckedImage).size(), QSize(14, 14));
    kr::test::grabAndSave(&h.window, QStringLiteral("item-task-torn-completed"));
    bool completed = false;
    h.view->onComplete = [&](VQCalendarItemView*) { completed = true; };
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(completed);

    // One side below 14 is enough to hide the button, whichever side it is; at exactly 14 by 14,
    // the button's own size, it shows again.
    for (QSize s : {QSize(13, 60), QSize(100, 13)}) {
        h.view->resize(s);
        EXPECT_FALSE(button->isVisible()) << s.width() << "x" << s.height();
    }
    h.view->resize(14, 14);
    EXPECT_TRUE(button->isVisible());
}

TEST(ItemView, EdgesStartResizesAndCursors)
{
    Host h({100, 80});
    std::vector<unsigned> edges;
    int presses = 0;
    h.view->onBeginResize = [&](VQCalendarItemView*, unsigned e) { edges.push_back(e); };
    h.view->onPress = [&](VQCalendarItemView*) { ++presses; };
    // In a view 80 high, y = 2 is in the start edge (1) and y = 77 in the end edge (2). The press
    // at y = 40 goes to onPress instead, and the edge presses do not count there.
    QTest::mousePress(h.view, Qt::LeftButton, {}, QPoint(50, 2));
    QTest::mousePress(h.view, Qt::LeftButton, {}, QPoint(50, 77));
    QTest::mousePress(h.view, Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_EQ(edges, (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(presses, 1);
    QTest::mouseMove(h.view, QPoint(50, 1));
    EXPECT_EQ(h.view->cursor().shape(), Qt::SizeVerCursor);
    QTest::mouseMove(h.view, QPoint(50, 40));
    EXPECT_EQ(h.view->cursor().shape(), Qt::ArrowCursor);

    VQItemViewContent locked = meeting();
    locked.readOnly = true;
    h.view->setContent(locked);
    // Emptied so that the next check sees just the read-only press.
    edges.clear();
    QTest::mousePress(h.view, Qt::LeftButton, {}, QPoint(50, 2));
    EXPECT_TRUE(edges.empty());
    EXPECT_FALSE(h.view->hasResizeCursor(itemview::kStartEdge));
    QTest::mouseMove(h.view, QPoint(50, 2));
    EXPECT_EQ(h.view->cursor().shape(), Qt::ArrowCursor);

    // An all-day task: no cursors, yet its side edges still ask.
    VQItemViewContent task = meeting();
    task.isTask = true;
    h.view->setAllDay(true);
    h.view->setContent(task);
    EXPECT_FALSE(h.view->hasResizeCursor(itemview::kEndEdge));
    // With all-day set the edges lie left and right: x = 98 of 100 is the end edge, although y =
    // 40 is mid-height. The list was still empty from the read-only press, so it holds exactly
    // this one entry.
    QTest::mousePress(h.view, Qt::LeftButton, {}, QPoint(98, 40));
    EXPECT_EQ(edges, (std::vector<unsigned>{2}));
}
