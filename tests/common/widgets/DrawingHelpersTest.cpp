/*
 * Pins down what the drawing helpers produce: bezier paths and their conversion to QPainterPath,
 * rounded sizes, measured text, fonts, generated images, rounded rectangles and gradients. Each
 * test stands alone and checks either path elements and sizes directly or single pixels of a small
 * QImage made for it. Corner pixels tell whether a shape was cut, centre pixels tell its colour.
 * The images handed to testimages::save are output only; no check here reads them back.
 */
#include "common/widgets/DrawingHelpers.h"

#include "TestImages.h"

#include <gtest/gtest.h>

using namespace HalvardGraphicsAdditions;

TEST(DrawingHelpers, RoundedRectCornerBitsChooseWhichCornersCurve)
{
    // Width and height differ, and so do the radii 5 and 4 used below, so swapped axes would show
    // up in the expected coordinates.
    const QRectF r(0, 0, 40, 20);
    // Each comparison adds 0 or 1, so the result is the number of rounded corners.
    auto countCurves = [](const BezierPath& p) {
        int n = 0;
        for (const auto& e : p.elements())
            n += e.type == BezierPath::ElementType::CurveTo;
        return n;
    };
    // An empty corner mask wins over the non-zero radii: no curve is made and the path still spans
    // the full rectangle.
    const BezierPath plain = BezierPath::bezierPathWithRoundedRect(r, 0, QSizeF(5, 4));
    EXPECT_EQ(countCurves(plain), 0);
    EXPECT_EQ(plain.copyQuartzPath().boundingRect(), r);

    const BezierPath all = BezierPath::bezierPathWithRoundedRect(r, BezierPath::AllCorners, QSizeF(5, 4));
    EXPECT_EQ(countCurves(all), 4);
    // The path starts on the top edge one horizontal radius in from the left, 0 + 5 = 5. Going on
    // from there, index 2 is the curve of the top-right corner.
    EXPECT_EQ(all.elements().front().point, QPointF(5, 0));
    // The top-right corner: first control point on the corner, second on the end point.
    const auto& tr = all.elements()[2];
    EXPECT_EQ(tr.control1, QPointF(40, 0));
    EXPECT_EQ(tr.control2, QPointF(40, 4));
    EXPECT_EQ(tr.point, QPointF(40, 4));

    // Only the top-right corner (bit 2) rounded: the top-left corner stays square.
    const BezierPath one = BezierPath::bezierPathWithRoundedRect(r, BezierPath::MaxXMinY, QSizeF(5, 4));
    EXPECT_EQ(countCurves(one), 1);
    QPainterPath filled = one.copyQuartzPath();
    // The curve reaches x 39.8 only at about y 2.9, so the point (39.8, 0.2) is cut away, while
    // its mirror image at the left stays filled.
    EXPECT_TRUE(filled.contains(QPointF(0.2, 0.2)));
    EXPECT_FALSE(filled.contains(QPointF(39.8, 0.2)));
}

TEST(DrawingHelpers, QuadCurveBecomesCubicWithTwoThirdsControlPoints)
{
    BezierPath p;
    p.moveToPoint({0, 0});
    // The end point comes first and the control point second. The equal cubic has its controls two
    // thirds of the way from each end to (3, 3): (0, 0) + 2/3 of (3, 3) = (2, 2), and (6, 0) + 2/3
    // of (-3, 3) = (4, 2).
    p.addQuadCurveToPoint({6, 0}, {3, 3});
    ASSERT_EQ(p.elements().size(), 2u);
    const auto& c = p.elements()[1];
    EXPECT_EQ(c.type, BezierPath::ElementType::CurveTo);
    // Two thirds has no exact binary form, hence a tolerance rather than equality.
    EXPECT_NEAR(c.control1.x(), 2, 1e-9);
    EXPECT_NEAR(c.control1.y(), 2, 1e-9);
    EXPECT_NEAR(c.control2.x(), 4, 1e-9);
    EXPECT_NEAR(c.control2.y(), 2, 1e-9);
}

TEST(DrawingHelpers, ClosingAConvertedPathNeverClosesTwice)
{
    BezierPath closed;
    closed.moveToPoint({0, 0});
    closed.lineToPoint({10, 0});
    closed.lineToPoint({10, 10});
    closed.closePath();
    // move, line, line, and the line back that closes the figure: one close only.
    EXPECT_EQ(closed.copyQuartzPath(true).elementCount(), 4);
    EXPECT_EQ(closed.copyQuartzPath(false).elementCount(), 4);

    BezierPath trailingMove = closed;
    trailingMove.moveToPoint({20, 20});
    // The trailing move starts a figure with no segments, so closing adds no line to it: 4
    // elements plus the move make 5.
    EXPECT_EQ(trailingMove.copyQuartzPath(true).elementCount(), 5);

    BezierPath open;
    open.moveToPoint({0, 0});
    open.lineToPoint({10, 0});
    open.lineToPoint({10, 10});
    // An open figure keeps its three elements unless closing is asked for; then the line back to
    // (0, 0) makes four.
    EXPECT_EQ(open.copyQuartzPath(false).elementCount(), 3);
    EXPECT_EQ(open.copyQuartzPath(true).elementCount(), 4);

    EXPECT_TRUE(BezierPath().copyQuartzPath().isEmpty());

    // Back from the low-level form: curves stay curves.
    QPainterPath qp;
    // QPainterPath stores a quadratic as a cubic and spends three elements on each cubic, so qp
    // holds 1 + 3 + 3 = 7. The conversion has to gather each triple into one CurveTo, which leaves
    // 3.
    qp.moveTo(0, 0);
    qp.cubicTo(1, 1, 2, 2, 3, 0);
    qp.quadTo(4, 4, 6, 0);
    const BezierPath back = BezierPath::bezierPathWithCGPath(qp);
    ASSERT_EQ(back.elements().size(), 3u);
    EXPECT_EQ(back.elements()[1].type, BezierPath::ElementType::CurveTo);
    EXPECT_EQ(back.elements()[1].control1, QPointF(1, 1));
    EXPECT_EQ(back.elements()[2].point, QPointF(6, 0));
}

TEST(DrawingHelpers, ArcRunsBetweenTheAnglesInTheGivenDirection)
{
    // Angles are in degrees and y grows downwards, so 90 lies below the centre: (10, 10 + 5).
    const BezierPath quarter = BezierPath::bezierPathWithArcCenter({10, 10}, 5, 0, 90, false);
    EXPECT_EQ(quarter.elements().front().point, QPointF(15, 10));
    EXPECT_NEAR(quarter.elements().back().point.x(), 10, 1e-9);
    EXPECT_NEAR(quarter.elements().back().point.y(), 15, 1e-9);
    // The same angles the other way round take three quarters.
    const BezierPath rest = BezierPath::bezierPathWithArcCenter({10, 10}, 5, 0, 90, true);
    // One move and three segments, one for each 90 degrees of the remaining 270.
    EXPECT_EQ(rest.elements().size(), 4u);
}

TEST(DrawingHelpers, SizesAreRoundedUp)
{
    EXPECT_EQ(ceilSize(QSizeF(10.2, 14.0)), QSizeF(11, 14));
    // The scale is 20 / 50 = 0.4, so the width becomes 100 × 0.4 = 40. The image overload below
    // must agree.
    EXPECT_EQ(HalvardExtensions::sizeToFitHeight(QSizeF(100, 50), 20), QSizeF(40, 20));
    QImage img(100, 50, QImage::Format_ARGB32);
    img.fill(Qt::red);
    EXPECT_EQ(HalvardExtensions::sizeToFitHeight(img, 20).size(), QSize(40, 20));

    const QFont f = KRFonts::krFontOfSize(13);
    const QSizeF s = KRStringDrawing::kr_sizeWithFont(QStringLiteral("Meeting room"), f);
    // A width equal to its own ceiling shows that the measured size is already whole.
    EXPECT_EQ(s.width(), std::ceil(s.width()));
    EXPECT_GT(s.width(), 40);
    // Empty text measures zero both ways; it does not keep the height of one line.
    EXPECT_EQ(KRStringDrawing::kr_sizeWithFont(QString(), f, QSizeF(100, 100), KRLineBreakMode::WordWrapping),
              QSizeF(0, 0));
    // Wrapping inside a narrow width makes the text taller.
    const QSizeF wrapped = KRStringDrawing::kr_sizeWithFont(QStringLiteral("one two three four five six"), f,
                                                            QSizeF(60, 1000), KRLineBreakMode::WordWrapping);
    EXPECT_LE(wrapped.width(), 60);
    EXPECT_GT(wrapped.height(), s.height());
    // The line height is strictly more than the font's own height, so code that stacks rows must
    // not swap one for the other.
    EXPECT_GT(Halvard::halvard_lineHeight(f), QFontMetricsF(f).height());
}

TEST(DrawingHelpers, FontsByWeight)
{
    // The weights sit lower than the function names suggest: plain is Light, bold is Medium and
    // bolder is DemiBold.
    EXPECT_EQ(KRFonts::krFontOfSize(12).weight(), QFont::Light);
    EXPECT_EQ(KRFonts::boldKRFontOfSize(12).weight(), QFont::Medium);
    EXPECT_EQ(KRFonts::bolderKRFontOfSize(12).weight(), QFont::DemiBold);
    EXPECT_TRUE(KRFonts::italicKRFontOfSize(12).italic());
    EXPECT_EQ(KRFonts::boldCondensedKRFontOfSize(12).stretch(), int(QFont::Condensed));
    // A font of size 20 is 20 logical pixels high.
    EXPECT_NEAR(QFontInfo(KRFonts::regularUsedForSmallKRFontOfSize(20)).pixelSize(), 20, 1);

    // Word wrapping with left alignment needs no paragraph style, and a missing font stays missing
    // instead of being replaced by a default.
    const KRTextAttributes plain = KRStringDrawing::attributeDictionaryForLineBreakMode(
        KRLineBreakMode::WordWrapping, KRTextAlignment::Left, std::nullopt);
    EXPECT_FALSE(plain.hasParagraphStyle);
    EXPECT_FALSE(plain.font.has_value());
    // The line break mode is unchanged, so centring alone is enough to call for a paragraph style.
    const KRTextAttributes centred = KRStringDrawing::attributeDictionaryForLineBreakMode(
        KRLineBreakMode::WordWrapping, KRTextAlignment::Center, KRFonts::krFontOfSize(12));
    EXPECT_TRUE(centred.hasParagraphStyle);
    EXPECT_EQ(centred.alignment, KRTextAlignment::Center);
}

TEST(DrawingHelpers, GeneratedImagesShowTheirColourWhereExpected)
{
    const QImage dot = HalvardExtensions::imageCircleWithColor(Qt::blue, 12);
    EXPECT_EQ(dot.size(), QSize(12, 12));
    EXPECT_EQ(QColor(dot.pixel(6, 6)), QColor(Qt::blue));
    // The inner corner of this pixel, (1, 1), is about 7.1 from the centre (6, 6), beyond the
    // radius of 6, so antialiasing adds nothing.
    EXPECT_EQ(qAlpha(dot.pixel(0, 0)), 0);

    const QImage swatch = HalvardExtensions::imageWithColor(Qt::green, QSizeF(20, 10), 4);
    EXPECT_EQ(swatch.size(), QSize(20, 10));
    // With a corner radius of 4, even the nearest point of this pixel is about 4.2 from the arc's
    // centre (4, 4), so it stays fully transparent.
    EXPECT_EQ(qAlpha(swatch.pixel(0, 0)), 0);
    EXPECT_EQ(QColor(swatch.pixel(10, 5)), QColor(Qt::green));

    QImage square(20, 20, QImage::Format_ARGB32_Premultiplied);
    // The source is opaque everywhere, so zero alpha in the corner can only come from the mask.
    square.fill(Qt::black);
    const QImage round = HalvardExtensions::maskImageToCircle(square);
    EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(round.pixel(10, 10)), 255);

    QImage shape(10, 10, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    // One opaque black pixel on a clear image: tinting replaces its colour but must keep the
    // alpha, so the empty pixels stay empty.
    shape.setPixel(5, 5, qRgba(0, 0, 0, 255));
    const QImage tinted = HalvardExtensions::imageTintedWithColor(shape, Qt::red);
    EXPECT_EQ(QColor(tinted.pixel(5, 5)), QColor(Qt::red));
    EXPECT_EQ(qAlpha(tinted.pixel(1, 1)), 0);
    testimages::save(HalvardExtensions::imageCircleWithColor(Qt::blue, 24), QStringLiteral("drawing_circle"));
}

TEST(DrawingHelpers, RoundedAndHalfRoundedRectangles)
{
    QPainterPath plain;
    // One zero among the two corner sizes is enough to keep the corners square, although the other
    // is 6.
    addRoundedRectToPath(plain, QRectF(0, 0, 30, 20), 6, 0);
    EXPECT_TRUE(plain.contains(QPointF(0.3, 0.3)));

    QPainterPath leftRounded;
    // The second argument picks the rounded side: 0 curves the left corners, 1 the right ones.
    addHalfRoundedRectToPath(leftRounded, 0, QRectF(0, 0, 30, 20), 6, 6);
    EXPECT_FALSE(leftRounded.contains(QPointF(0.5, 0.5)));
    EXPECT_TRUE(leftRounded.contains(QPointF(29.5, 0.5)));
    QPainterPath rightRounded;
    addHalfRoundedRectToPath(rightRounded, 1, QRectF(0, 0, 30, 20), 6, 6);
    EXPECT_TRUE(rightRounded.contains(QPointF(0.5, 0.5)));
    EXPECT_FALSE(rightRounded.contains(QPointF(29.5, 19.5)));

    QImage img(60, 30, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is saved and read.
        QPainter p(&img);
        drawGradientRoundedRect(p, Qt::red, Qt::blue, Qt::black, 4, 4, 0, {}, 0, QRectF(0, 0, 60, 30));
    }
    testimages::save(img, QStringLiteral("drawing_gradient_rect"));
    // Left half in the first colour, the right end reaching the second.
    EXPECT_TRUE(testimages::near(QColor(img.pixel(15, 15)), Qt::red));
    // Column 58 is next to the last one and may fall just short of the end colour, so blue is
    // given a lower bound instead of an exact value.
    EXPECT_GT(qBlue(img.pixel(58, 15)), 200);
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(Qt::white));
}

TEST(DrawingHelpers, GradientStops)
{
    // Stops are spread evenly from 0 to 1, so the second of three lies at 1 / 2.
    const QGradientStops even = newGradientWithColors({Qt::red, Qt::green, Qt::blue}, 3);
    ASSERT_EQ(even.size(), 3);
    EXPECT_DOUBLE_EQ(even[1].first, 0.5);
    const QGradientStops white = newWhiteGradient(1.0);
    ASSERT_EQ(white.size(), 5);
    EXPECT_NEAR(white[0].second.alphaF(), 0.85, 0.01);

    QImage img(10, 100, QImage::Format_ARGB32_Premultiplied);
    // On black, the red channel directly shows how much white the highlight has laid down.
    img.fill(Qt::black);
    {
        QPainter p(&img);
        drawWhiteHighlightForBadgeInContext(p, QRectF(0, 0, 10, 100));
    }
    // Bright at the top, fading to nothing at the middle and below.
    EXPECT_GT(qRed(img.pixel(5, 1)), 180);
    // Row 49 is the last one above the middle of 100 rows, where the fade has almost run out; row
    // 80 must be untouched.
    EXPECT_LT(qRed(img.pixel(5, 49)), 60);
    EXPECT_EQ(qRed(img.pixel(5, 80)), 0);
}
