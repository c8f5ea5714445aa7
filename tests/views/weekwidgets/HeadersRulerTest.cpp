// Hour ruler labels and placement, header titles and the date changer, day titles, the
// current-time line and the reload recorder.
#include "views/week/widgets/HeaderViews.h"
#include "views/week/widgets/HourRuler.h"
#include "views/week/widgets/TimeIndicator.h"
#include "views/week/WeekTheme.h"

#include "support/Screenshots.h"

#include <QApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// Checks the widgets around the week grid by their numbers and by pixels read back from rendered
// images. A typical test gives a widget a fixed size, sets its dates, theme or time, lets pending
// events run where layout or painting needs it, and then compares geometry or single pixels. The
// ruler's expected rows follow from a day height of 960, which makes an hour 40 high. Tests that
// need English names from the default locale set it before creating the widget and set it to C at
// the end.
TEST(HourRuler, LabelsUnderBothClocks)
{
    using hourruler::hourLabel;
    // Hours 0 and 24 are the two ends of the day and get an empty label, not "12 AM". Noon is a
    // word on the 12-hour clock.
    EXPECT_EQ(hourLabel(0, false), QString());
    EXPECT_EQ(hourLabel(24, false), QString());
    EXPECT_EQ(hourLabel(1, false), QStringLiteral("1 AM"));
    EXPECT_EQ(hourLabel(11, false), QStringLiteral("11 AM"));
    EXPECT_EQ(hourLabel(12, false), QStringLiteral("Noon"));
    EXPECT_EQ(hourLabel(13, false), QStringLiteral("1 PM"));
    EXPECT_EQ(hourLabel(23, false), QStringLiteral("11 PM"));
    EXPECT_EQ(hourLabel(1, true), QStringLiteral("01:00"));
    EXPECT_EQ(hourLabel(23, true), QStringLiteral("23:00"));
    EXPECT_EQ(hourLabel(0, true), QString());

    using hourruler::timeText;
    // On the 12-hour clock the minutes are dropped at a full hour, so 13:00 reads "1 PM" but 13:30
    // reads "1:30 PM". The 24-hour clock keeps them.
    EXPECT_EQ(timeText(QTime(13, 0), false), QStringLiteral("1 PM"));
    EXPECT_EQ(timeText(QTime(13, 30), false), QStringLiteral("1:30 PM"));
    EXPECT_EQ(timeText(QTime(9, 0), false), QStringLiteral("9 AM"));
    EXPECT_EQ(timeText(QTime(0, 5), false), QStringLiteral("12:05 AM"));
    EXPECT_EQ(timeText(QTime(13, 0), true), QStringLiteral("13:00"));

    EXPECT_TRUE(hourruler::localeUses24HourClock(QLocale(QLocale::German, QLocale::Germany)));
    EXPECT_FALSE(hourruler::localeUses24HourClock(QLocale(QLocale::English, QLocale::UnitedStates)));
}

TEST(HourRuler, PlacementAndBubble)
{
    VQInternalCalendarDayTimelineView ruler;
    ruler.resize(60, 400);
    ruler.setDayHeight(960);
    ruler.show();
    QApplication::processEvents();
    VQHourTimelineView* hours = ruler.hourView();
    EXPECT_EQ(hours->size(), QSize(60, 960));
    // 960 over 24 hours is 40 an hour, so 14:30 lies at 14.5 * 40 = 580, and the label for 14 is
    // centred on its hour line at 14 * 40 = 560.
    EXPECT_DOUBLE_EQ(hours->hourHeight(), 40);
    EXPECT_DOUBLE_EQ(hours->yForTime(QTime(14, 30)), 580);
    EXPECT_DOUBLE_EQ(hours->labelRect(14).center().y(), 560);
    hours->setUses24HourClock(true);
    hours->setTime(QTime(14, 30));
    hours->setShowsTimeBubble(true);
    EXPECT_DOUBLE_EQ(hours->bubbleRect().center().y(), 580);
    // The ruler follows the timed pane vertically, also past its own content.
    VQScrollView pane;
    pane.resize(700, 400);
    pane.setContentSize(QSizeF(7000, 960));
    // Only the vertical axis is tied, so the pane's x of 1400 below must leave the ruler's x at 0.
    pane.addScrollViewToSynchronize(&ruler, vqscroll::kVertical);
    pane.setContentOffset(QPointF(1400, 400));
    EXPECT_EQ(ruler.contentOffset(), QPointF(0, 400));
    // The negative offset has to arrive unclamped, or the hours would stand still while the pane
    // bounces.
    pane.setContentOffset(QPointF(1400, -30)); // a bounce
    EXPECT_EQ(ruler.contentOffset(), QPointF(0, -30));
    // At offset 400 the ruler shows rows 400 to 800, which puts the bubble at 580 in view for the
    // grab.
    ruler.setContentOffset(QPointF(0, 400));
    const QImage image = kr::test::grabAndSave(hours, QStringLiteral("hour-ruler-24h-bubble"));
    // Inside the bubble, left of its text: white.
    EXPECT_EQ(QColor(image.pixel(4, 580)), QColor(Qt::white));
}

// A label the ruler's edge would cut is left out, as under the bubble; shown whole once scrolled in.
TEST(HourRuler, LabelsCutByTheEdgeAreLeftOut)
{
    VQInternalCalendarDayTimelineView ruler;
    ruler.resize(60, 400);
    ruler.setDayHeight(960); // 40 an hour
    ruler.show();
    // Labels are centred on their hour line, so half the height is how far one reaches to either
    // side. It is measured, not fixed, because it depends on the font.
    const double half = ruler.hourView()->labelRect(10).height() / 2;
    // Counts the pixels darker than grey 160 in the rows from top up to, but not including,
    // bottom, over the full width. The rows are clamped to the image, and each call grabs the
    // ruler anew, so it sees the current offset.
    const auto inkIn = [&](int top, int bottom) {
        const QImage image = ruler.grab().toImage();
        int dark = 0;
        for (int y = std::max(0, top); y < std::min(image.height(), bottom); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 160;
        return dark;
    };
    // 10 AM lies at 400 and 8 PM at 800, so offset 400 puts one on the top edge and the other on
    // the bottom edge of a ruler 400 high. At 400 - half - 2 the 10 AM label starts 2 below the
    // top edge. 9 PM lies at 840, and at 440 + half + 2 its label ends 2 above the bottom edge.
    const struct {
        double offset;
        int top, bottom; // rows of the ruler that a label would take
        bool drawn;
    } cases[] = {
        {400, 0, int(half), false},                       // 10 AM across the top edge
        {400 - half - 2, 0, int(2 * half + 2), true},     // 10 AM just inside it
        {400, 400 - int(half), 400, false},               // 8 PM across the bottom edge
        {440 + half + 2, 400 - int(2 * half + 2), 400, true}, // 9 PM just inside it
    };
    for (const auto& c : cases) {
        ruler.setContentOffset(QPointF(0, c.offset));
        QApplication::processEvents();
        EXPECT_EQ(inkIn(c.top, c.bottom) > 0, c.drawn) << c.offset;
    }
}

TEST(HourRuler, HoursLieOnTheThemePageColourInADarkPalette)
{
    // The theme is created while the dark palette is set, and the old palette is back before the
    // ruler exists. The dark page therefore has to come from the theme's stored colours, not from
    // the palette at painting time.
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    // This colour has a grey value of 45, well under the limit of 80 used below, while a white
    // page would give 255.
    dark.setColor(QPalette::Base, QColor(0x2d, 0x2d, 0x2d));
    QApplication::setPalette(dark);
    auto theme = VQCalendarWeekViewTheme::create();
    QApplication::setPalette(before);

    VQInternalCalendarDayTimelineView ruler;
    ruler.resize(60, 400);
    ruler.setDayHeight(960);
    ruler.setTheme(theme);
    QImage image(ruler.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    ruler.render(&image);
    // Below the fade, between the hour labels' text: the page's dark grey, not white.
    EXPECT_LT(qGray(image.pixel(4, 100)), 80);
    EXPECT_LT(qGray(image.pixel(4, 10)), 80) << "the fade starts from the page colour";
}

TEST(HourRuler, HeaderStaysAtTheTopAndFadesFromTheThemeBackground)
{
    VQInternalCalendarDayTimelineView ruler;
    ruler.resize(60, 400);
    ruler.setDayHeight(960);
    ruler.show();
    VQInternalGradientView* header = ruler.gradientHeaderView();
    EXPECT_FALSE(header->gradient()) << "no theme, no gradient";

    auto theme = VQCalendarWeekViewTheme::create();
    ruler.setTheme(theme);
    ASSERT_TRUE(header->gradient());
    // A copy of the stops, taken only after the assertion above has shown that there is a gradient
    // to dereference.
    const QGradientStops stops = *header->gradient();
    ASSERT_EQ(stops.size(), 2);
    const QColor background = theme->values().activeBackgroundColor.toQColor();
    EXPECT_EQ(stops.first().second, background);
    // rgb() ignores the alpha, so these two checks together ask for the same colour at both ends,
    // with only the opacity falling to 0.
    EXPECT_EQ(stops.last().second.rgb(), background.rgb());
    EXPECT_EQ(stops.last().second.alpha(), 0);

    // Drawn over a dark page the fade's clear end shows the page, not a white background.
    QImage over(header->size(), QImage::Format_ARGB32);
    over.fill(Qt::black);
    // DrawWindowBackground is left out of the flags, so Qt doesn't fill the header's background
    // first and the black shows through wherever the fade is clear.
    header->render(&over, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_LT(qGray(over.pixel(over.width() / 2, over.height() - 1)), 40);

    // At rest, scrolled down and bounced past the top: the header must not move with the hours.
    for (double y : {0.0, 300.0, -30.0}) {
        ruler.setContentOffset(QPointF(0, y));
        QApplication::processEvents();
        EXPECT_EQ(header->geometry(), VQInternalCalendarDayTimelineView::kHeaderFrame) << y;
    }
    ruler.setTheme(nullptr);
    EXPECT_FALSE(header->gradient());
}

TEST(Headers, MonthTitles)
{
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    using headertitles::monthTitle;
    // A range inside one month gets the full month name. Over two months both names are shortened
    // and the year is written once; over two years each month carries its own year.
    auto t = monthTitle(QDate(2016, 3, 7), QDate(2016, 3, 13), en);
    EXPECT_EQ(t.text(), QStringLiteral("March 2016"));
    EXPECT_EQ(t.year, QStringLiteral("2016"));
    EXPECT_EQ(monthTitle(QDate(2016, 3, 28), QDate(2016, 4, 3), en).text(), QStringLiteral("Mar - Apr 2016"));
    EXPECT_EQ(monthTitle(QDate(2015, 12, 28), QDate(2016, 1, 3), en).text(), QStringLiteral("Dec 2015 - Jan 2016"));
    // Invalid dates give a single space, not an empty string.
    EXPECT_EQ(monthTitle(QDate(), QDate(), en).text(), QStringLiteral(" "));
}

TEST(Headers, DateChangerGeometryNamesAndKeys)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    VQInternalCalendarWeekTitleView title;
    title.resize(800, 50);
    title.setDateRange(QDate(2016, 3, 7), QDate(2016, 3, 13));
    title.show();
    QApplication::processEvents();
    VQDateChanger* changer = title.dateChanger();
    // The changer keeps 16 from the right edge: 800 - 16 - 133 puts its left side at 651. In a
    // height of 50 it has 13 above it and 12 below.
    EXPECT_EQ(changer->geometry(), QRect(800 - 16 - 133, 13, 133, 25));
    const char* names[3] = {"Previous", "Today", "Next"};
    // The widths add up to 125, which leaves 8 of the changer's 133 for the space between the
    // segments.
    const int widths[3] = {30, 65, 30};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(changer->segment(i)->accessibleName(), QString::fromLatin1(names[i]));
        EXPECT_EQ(changer->segment(i)->width(), widths[i]);
    }
    // QRect::right() is x + width - 1, so 132 means the last segment ends flush with the changer's
    // 133.
    EXPECT_EQ(changer->segment(2)->geometry().right(), 132);
    QSignalSpy spy(changer, &VQDateChanger::segmentClicked);
    // Keyboard focus needs an active window; without it focusWidget() could be null when the Tab
    // key is sent.
    title.activateWindow();
    changer->segment(0)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), changer->segment(1));
    QTest::keyClick(changer->segment(1), Qt::Key_Space);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), int(VQDateChanger::Today));
    EXPECT_FALSE(changer->segment(1)->isChecked()); // momentary
    kr::test::grabAndSave(&title, QStringLiteral("title-march-2016"));

    QLocale::setDefault(QLocale::c());
}

TEST(Headers, DayTitlesInColumnsAndRecycled)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    VQInternalCalendarWeekDaysHeaderView header;
    header.resize(700, 30);
    header.show();
    // Today is the third of the seven days, index 2, so that is the title with a circle. The 700
    // width gives each column 100.
    header.setDateRange(QDate(2016, 3, 7), 7, QDate(2016, 3, 9));
    const auto titles = header.dayTitles();
    ASSERT_EQ(titles.size(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(titles[i]->geometry(), QRect(100 * i, 0, 100, 30));
    EXPECT_EQ(titles[0]->text(), QStringLiteral("Mon 7"));
    EXPECT_TRUE(titles[2]->isToday());
    const QColor tint(255, 59, 48);
    titles[2]->setTintColor(tint);
    const QImage image = kr::test::grabAndSave(&header, QStringLiteral("day-titles-today"));
    // The rectangle is in the title's own coordinates. The third column starts at 200, which the
    // probe adds to reach the same spot in the header's image.
    const QRectF circle = titles[2]->circleRect();
    ASSERT_FALSE(circle.isEmpty());
    // Just inside the circle's left edge, level with its middle: the tint.
    const QPoint probe = QPoint(200 + int(circle.left()) + 2, int(circle.center().y()));
    EXPECT_EQ(QColor(image.pixel(probe)), tint);
    // The badge follows the weekday's name, never over it.
    EXPECT_LE(titles[2]->todayNameRect().right(), circle.left());
    EXPECT_GE(titles[2]->todayNameRect().left(), 0);
    EXPECT_TRUE(titles[0]->circleRect().isEmpty());

    // Going from seven days to three keeps three titles and puts four aside for reuse. Those
    // remain children of the header, so they must be hidden or they would still be painted. With a
    // null date no day is today.
    header.setDateRange(QDate(2016, 3, 7), 3, QDate());
    EXPECT_EQ(header.dayTitles().size(), 3);
    EXPECT_EQ(header.recycledTitleCount(), 4);
    for (auto* t : header.findChildren<VQDayTitleView*>())
        if (!header.dayTitles().contains(t))
            EXPECT_TRUE(t->isHidden());
    // The number of days is capped at 31, so an oversized request can't create a thousand widgets.
    header.setDateRange(QDate(2016, 3, 7), 1000, QDate());
    EXPECT_EQ(header.dayTitles().size(), 31);
    QLocale::setDefault(QLocale::c());
}

TEST(TimeIndicator, LineThroughTheMiddleAndDividerColour)
{
    QWidget host;
    host.resize(300, 20);
    // A filled white background gives the exact pixel comparisons below a known colour beside the
    // line.
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, Qt::white);
    host.setPalette(pal);
    auto* line = new VQCalenderTimeIndicatorView(&host);
    // The view is one pixel high at row 10, so rows 9 and 11 must stay white.
    line->setGeometry(0, 10, 300, 1);
    line->setLineColor(QColor(255, 0, 0));
    // The line begins at x 57.5: the pixel at 150 is red and the one at 20 is still background.
    line->setLineStartOffset(57.5);
    host.show();
    const QImage image = kr::test::grabAndSave(&host, QStringLiteral("time-line"));
    EXPECT_EQ(QColor(image.pixel(150, 10)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(image.pixel(150, 9)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(150, 11)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(20, 10)), QColor(Qt::white)); // before the start offset
    // The bubble offset is kept, not drawn.
    line->setTimeBubbleOffset(200);
    EXPECT_EQ(kr::test::grabImage(&host), image);

    VQCalendarWeekSplitView split;
    split.addWidget(new QWidget);
    split.addWidget(new QWidget);
    split.resize(100, 101);
    split.setDividerColor(QColor(0, 0, 255));
    split.show();
    QApplication::processEvents();
    const QImage s = kr::test::grabAndSave(&split, QStringLiteral("pane-divider"));
    // handle(1) is the divider between the two panes. Its row is read from the geometry, so the
    // check doesn't depend on how the splitter shares out the height.
    const int y = split.handle(1)->geometry().center().y();
    EXPECT_EQ(QColor(s.pixel(50, y)), QColor(0, 0, 255));
}

TEST(Deferer, ReplaysLatestPassFirstAndEachCallOnce)
{
    VQCalendarWeekViewDeferer deferer;
    std::vector<int> calls;
    // Call 1 is alone in its pass of the event loop; calls 2 and 3 share the next one. Replay
    // gives 3, 2, 1, so calls within a pass also run newest first.
    deferer.record([&] { calls.push_back(1); });
    QApplication::processEvents(); // a new pass of the event loop
    deferer.record([&] { calls.push_back(2); });
    deferer.record([&] { calls.push_back(3); });
    deferer.run();
    EXPECT_EQ(calls, (std::vector<int>{3, 2, 1}));
    // run() empties the record, which is why the second run leaves the count at 3.
    EXPECT_FALSE(deferer.hasRecordedCalls());
    deferer.run(); // nothing recorded: nothing replayed
    EXPECT_EQ(calls.size(), 3u);
}
