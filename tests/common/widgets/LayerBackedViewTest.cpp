/*
 * Checks widgets that paint themselves: the layer-backed base view, the calendar chip, the colour
 * sample, the date disc and the view that lines up event icons. Painted results are judged by
 * single pixels, often of a holder widget with a plain background, so that whatever a view leaves
 * unpainted shows the holder's colour. The EventIconView tests mostly skip painting: they set
 * flags, call layout() by hand to build the composed image, and then read that image. Icon
 * positions follow from a grid of three columns with a 19-pixel step.
 */
#include "common/widgets/EventIconView.h"
#include "common/widgets/DrawingHelpers.h"
#include "common/widgets/LayerBackedView.h"

#include "TestImages.h"

#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using testimages::near;

TEST(LayerBackedView, NewViewIsFlippedWhiteWithoutBorderAndNotOpaque)
{
    VQLayerBackedView view(QRect(0, 0, 40, 30), false);
    EXPECT_TRUE(view.wantsLayer());
    EXPECT_TRUE(view.isFlipped());
    EXPECT_FALSE(view.isOpaque());
    EXPECT_EQ(view.backgroundColor(), QColor(Qt::white));
    EXPECT_EQ(view.borderWidth(), 0);
    const QImage img = testimages::renderAndSave(&view, QStringLiteral("layer_backed_default"));
    EXPECT_EQ(QColor(img.pixel(20, 15)), QColor(Qt::white));
}

TEST(LayerBackedView, PaintsBackgroundBorderAndCornerRadius)
{
    QWidget holder;
    holder.resize(60, 40);
    // Black differs from both the fill and the border, so it can only show where the view paints
    // nothing.
    holder.setStyleSheet(QStringLiteral("background: black"));
    VQLayerBackedView view(QRect(0, 0, 60, 40), true, &holder);
    view.setBackgroundColor(QColor(0, 128, 0));
    view.setBorderColor(QColor(0, 0, 255));
    view.setBorderWidth(4);
    view.setCornerRadius(12);
    const QImage img = testimages::renderAndSave(&holder, QStringLiteral("layer_backed_styled"));
    EXPECT_EQ(QColor(img.pixel(30, 20)), QColor(0, 128, 0));
    // Row 1 lies within the 4-pixel border. The tolerance of 20 allows for blending along the
    // edge.
    EXPECT_TRUE(near(QColor(img.pixel(30, 1)), QColor(0, 0, 255), 20));
    EXPECT_TRUE(near(QColor(img.pixel(1, 20)), QColor(0, 0, 255), 20));
    // The corner lies outside the rounded shape and shows what is behind.
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(Qt::black));
}

TEST(LayerBackedView, CenterRoundTripsAndNanBecomesZero)
{
    QWidget parent;
    VQLayerBackedView view(QRect(0, 0, 20, 10), true, &parent);
    // The view keeps its 20 by 10 size, so the top-left corner is (50 - 10, 60 - 5) = (40, 55).
    view.setCenter(QPointF(50, 60));
    EXPECT_EQ(view.center(), QPointF(50, 60));
    EXPECT_EQ(view.geometry(), QRect(40, 55, 20, 10));
    // Only the NaN coordinate is replaced: x becomes 0 - 10 = -10, while y is still 30 - 5 = 25.
    view.setCenter(QPointF(qQNaN(), 30));
    EXPECT_EQ(view.geometry().topLeft(), QPoint(-10, 25));
    const QImage snap = view.snapshot();
    EXPECT_EQ(snap.size(), QSize(20, 10));
}

TEST(LayerBackedView, CalendarChipStyle)
{
    QWidget holder;
    holder.resize(20, 20);
    holder.setStyleSheet(QStringLiteral("background: white"));
    KRCalendarCircleView chip(QRect(0, 0, 20, 20), true, &holder);
    EXPECT_FALSE(chip.calendarColor().has_value());
    // Passing no colour still applies the chip's style, with white as the fallback fill at 0.9
    // alpha.
    chip.setCalendarColor(std::nullopt);
    // rgb() reports full alpha whatever the colour's own, so the hue is compared here and the
    // transparency on the next line.
    EXPECT_EQ(chip.backgroundColor().rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(chip.backgroundColor().alphaF(), 0.9, 0.01);
    EXPECT_EQ(chip.borderWidth(), 1.0);
    EXPECT_EQ(chip.cornerRadius(), 4.0);
    EXPECT_NEAR(chip.borderColor().alphaF(), 0.25, 0.01);
    // The fill lets a tenth of the white holder through, so green and blue end up near 0.1 × 255 =
    // 25.
    chip.setCalendarColor(QColor(255, 0, 0));
    const QImage img = testimages::renderAndSave(&holder, QStringLiteral("calendar_chip_red"));
    // Red at 0.9 over white.
    EXPECT_TRUE(near(QColor(img.pixel(10, 10)), QColor(255, 25, 25), 6));
}

TEST(LayerBackedView, ColorSampleDrawsNothingWithoutColourAndAnOvalForShapes)
{
    QWidget holder;
    holder.resize(30, 30);
    holder.setStyleSheet(QStringLiteral("background: white"));
    ColorSampleView sample(QRect(0, 0, 30, 30), &holder);
    EXPECT_EQ(sample.shape(), 0u);
    // Until a colour is set nothing is painted, so the centre shows the holder's white.
    QImage img = testimages::render(&holder);
    EXPECT_EQ(QColor(img.pixel(15, 15)), QColor(Qt::white));
    sample.setColor(Qt::blue);
    img = testimages::render(&holder);
    // The pixel (1, 1) tells the shapes apart: shape 0 fills the whole rectangle and covers it,
    // while the oval of shape 1 leaves it white.
    EXPECT_EQ(QColor(img.pixel(1, 1)), QColor(Qt::blue));
    sample.setShape(1);
    img = testimages::renderAndSave(&holder, QStringLiteral("color_sample_oval"));
    EXPECT_EQ(QColor(img.pixel(1, 1)), QColor(Qt::white));
    EXPECT_EQ(QColor(img.pixel(15, 15)), QColor(Qt::blue));
}

TEST(LayerBackedView, CircleDateViewInitialisesOnItsFirstNonZeroFrame)
{
    // A zero-sized frame puts the set-up off; the first setFrame() with a real size then does it.
    // Given a real size, the constructor does it at once, as for the disc below.
    CircleDateView empty(QRect(0, 0, 0, 0));
    EXPECT_FALSE(empty.hasInitialized());
    empty.setFrame(QRect(0, 0, 40, 40));
    EXPECT_TRUE(empty.hasInitialized());

    QWidget holder;
    holder.resize(40, 40);
    holder.setStyleSheet(QStringLiteral("background: black"));
    CircleDateView disc(QRect(0, 0, 40, 40), &holder);
    ASSERT_TRUE(disc.hasInitialized());
    // The disc is inset by 1 on every side, so its width is 40 - 2 = 38.
    EXPECT_EQ(disc.circlePath().boundingRect(), QRectF(1, 1, 38, 38));
    // The text layer is not there from the start; it exists once the font and title have been set.
    EXPECT_FALSE(disc.hasTextLayer());
    disc.setFont(KRFonts::boldKRFontOfSize(16));
    disc.setTitle(QStringLiteral("14"));
    EXPECT_TRUE(disc.hasTextLayer());
    const QImage img = testimages::renderAndSave(&holder, QStringLiteral("circle_date_14"));
    // Row 36 is below the text but still inside the disc, so it shows the plain fill.
    EXPECT_EQ(QColor(img.pixel(20, 36)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(Qt::black));
    // The white date text sits in the middle band of the disc.
    int white = 0;
    // Green has to be high as well as red, because the red disc alone would pass a test on the red
    // channel.
    for (int y = 4; y < 30; ++y)
        for (int x = 8; x < 32; ++x)
            white += qRed(img.pixel(x, y)) > 240 && qGreen(img.pixel(x, y)) > 240;
    EXPECT_GT(white, 10);
    // A later resize must rebuild the path, not keep the first one: 60 - 2 = 58.
    disc.setFrame(QRect(0, 0, 60, 60));
    EXPECT_EQ(disc.circlePath().boundingRect(), QRectF(1, 1, 58, 58));
}

// ---- EventIconView ----

namespace {
// Is any icon pixel drawn inside the 16-point square at (x, y)?
bool drawnAt(const QImage& img, int x, int y)
{
    // Any alpha above zero counts, because icons are drawn faintly. The whole square must lie
    // inside the image, as pixel() needs valid coordinates.
    for (int dy = 0; dy < 16; ++dy)
        for (int dx = 0; dx < 16; ++dx)
            if (qAlpha(img.pixel(x + dx, y + dy)) > 0)
                return true;
    return false;
}
} // namespace

TEST(EventIconView, SizeFollowsTheNumberOfIcons)
{
    EventIconView view;
    EXPECT_EQ(view.intrinsicContentSize(), QSize(0, 0));
    view.setHasAlarm(true);
    EXPECT_EQ(view.intrinsicContentSize(), QSize(16, 16));
    view.setIsFlagged(true);
    // A lone icon takes a bare 16 by 16. From two icons on, the width is the full three columns, 3
    // × 19 = 57, and each row begun adds 19: two icons give 19, four give 38, nine give 57.
    EXPECT_EQ(view.intrinsicContentSize(), QSize(57, 19));
    view.setHasNote(true);
    view.setHasLocation(true);
    // The offered 500 by 500 has no effect; the size depends on the icons alone.
    EXPECT_EQ(view.sizeThatFits(QSize(500, 500)), QSize(57, 38));
    view.setIsMeeting(true);
    view.setIsInTree(true);
    view.setIsParent(true);
    view.setHasRecurrence(true);
    view.setTaskAction(3);
    // Eight flags are on, and the task action adds one more icon.
    EXPECT_EQ(view.iconCount(), 9);
    EXPECT_EQ(view.intrinsicContentSize(), QSize(57, 57));
    view.setHasBrokenRecurrence(true); // replaces the recurrence
    EXPECT_FALSE(view.hasRecurrence());
    // One kind of recurrence takes the place of the other, so the count stays at 9.
    EXPECT_EQ(view.iconCount(), 9);
    // Clearing the plain recurrence, which is already off, must not clear the broken one.
    view.setHasRecurrence(false);
    EXPECT_TRUE(view.hasBrokenRecurrence());
}

TEST(EventIconView, NoIconsOrNoSizeShowsNoImage)
{
    // This view has room but no icons, the next one an icon but no height. Both must give a null
    // image.
    EventIconView view(QRect(0, 0, 57, 19));
    view.layout();
    EXPECT_TRUE(view.composedImage().isNull());
    EventIconView flat(QRect(0, 0, 57, 0));
    flat.setHasAlarm(true);
    flat.layout();
    EXPECT_TRUE(flat.composedImage().isNull());
}

TEST(EventIconView, IconsFillRowsFromTheBottomRightUpwards)
{
    EventIconView view(QRect(0, 0, 57, 38));
    view.setIsFlagged(true);
    view.setHasAlarm(true);
    view.setHasNote(true);
    view.setHasLocation(true);
    view.setTaskAction(7);
    view.layout();
    const QImage img = view.composedImage();
    ASSERT_EQ(img.size(), QSize(57, 38));
    testimages::save(img, QStringLiteral("event_icons_five"));
    // Lower row (y 22): flag at the right, alarm, note; upper row (y 3): location, action.
    const EventIconTable& t = EventIconTable::shared();
    // Paints the icon alone on a clear tile and compares whole tiles, so place, opacity and empty
    // surroundings are checked together. The tile needs the composed image's format, since images
    // of different formats do not compare equal. It asks the view for its image on each call, so
    // it can be used again after a new layout.
    auto same = [&](int x, int y, const QImage& icon) {
        QImage expected(16, 16, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        QPainter p(&expected);
        p.setOpacity(0.3);
        p.drawImage(0, 0, icon);
        p.end();
        return view.composedImage().copy(x, y, 16, 16) == expected;
    };
    // Columns start at 57 - 16 = 41 and step left by 19 to 22 and 3. Rows start at 38 - 16 = 22
    // and step up to 3.
    EXPECT_TRUE(same(41, 22, t.stateIcons[0]));
    EXPECT_TRUE(same(22, 22, t.stateIcons[1]));
    EXPECT_TRUE(same(3, 22, t.stateIcons[2]));
    EXPECT_TRUE(same(41, 3, t.stateIcons[8]));
    EXPECT_TRUE(same(22, 3, t.actionIcons[7]));
    EXPECT_FALSE(drawnAt(img, 3, 3));
    // Drawn at 0.3 opacity.
    int maxAlpha = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            maxAlpha = std::max(maxAlpha, qAlpha(img.pixel(x, y)));
    // A fully opaque icon pixel gives 0.3 × 255 = 76.5, so about 77.
    EXPECT_NEAR(maxAlpha, 77, 2);

    // A state change shows after the next layout, the size unchanged.
    view.setHasNote(false);
    view.layout();
    // Icons close up without gaps: with the note gone, the location drops into the last lower
    // slot, the action moves to the right of the upper row, and the slot at (22, 3) empties.
    EXPECT_TRUE(same(3, 22, t.stateIcons[8]));
    EXPECT_TRUE(same(41, 3, t.actionIcons[7]));
    EXPECT_FALSE(drawnAt(view.composedImage(), 22, 3));
    const QImage shown = testimages::renderAndSave(&view, QStringLiteral("event_icons_view"));
    EXPECT_EQ(shown.size(), QSize(57, 38));
}

TEST(EventIconView, SingleAlarmIconAtTheRightEdge)
{
    EventIconView view(QRect(0, 0, 16, 16));
    view.setHasAlarm(true);
    view.layout();
    // The view is as wide as the icon, so its right-aligned place is 16 - 16 = 0.
    EXPECT_TRUE(drawnAt(view.composedImage(), 0, 0));
}

TEST(EventIconView, MissingActionImageKeepsTheOthersInPlace)
{
    const EventIconTable t = EventIconTable::load([](const QString& name) {
        // One missing image must leave a null entry, not shift the later ones: index 5 is still
        // Waiting and 10 still Reference.
        if (name == QLatin1String("Delegated"))
            return QImage();
        QImage img(16, 16, QImage::Format_ARGB32);
        img.setText(QStringLiteral("name"), name);
        return img;
    });
    EXPECT_TRUE(t.actionIcons[4].isNull());
    EXPECT_EQ(t.actionIcons[5].text(QStringLiteral("name")), QStringLiteral("Waiting"));
    EXPECT_EQ(t.actionIcons[10].text(QStringLiteral("name")), QStringLiteral("Reference"));
    // Every resource image is there.
    for (const QImage& img : EventIconTable::shared().stateIcons)
        EXPECT_EQ(img.size(), QSize(16, 16));
    // The action code is used directly as the index, and the check starts at 1.
    for (int code = 1; code <= 10; ++code)
        EXPECT_EQ(EventIconTable::shared().actionIcons[size_t(code)].size(), QSize(16, 16));
}
