/*
 * Draws and measures the widgets' text, shapes, tinted images and gradients on top of Qt. Text
 * goes through one attributes value, which holds font, colour, wrapping and alignment, so that
 * measuring and drawing fall back to the same font. A BezierPath records its own list of elements,
 * and becomes a QPainterPath only when it is filled, stroked or copied out. The rounded shapes
 * build a QPainterPath, then pass through one shared routine that paints shadow, fill and stroke
 * in that order. Gradients travel as plain stop lists until linearGradient puts their positions in
 * order and ties them to two points.
 */
#include "common/widgets/DrawingHelpers.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace KRFonts {

// The one place through which dynamic sizes pass. It returns the size unchanged, so at present the
// dynamic flag makes no difference to a font; a scaling rule put here would reach the callers of
// adjusted() and the bold italic font together.
double _fontSizeAdjuster(double size) { return size; }

bool systemOffersFontWeights() { return true; }

QFont systemFontOfSize(double size, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Sizes are logical pixels; turn them into points for the screen's logical resolution.
    double dpi = 96.0;
    // There may be no screen, for instance before the application object exists; 96 dots per inch
    // then stands.
    if (auto* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchY();
    // At 96 dots per inch a size of 16 becomes 16 * 72 / 96 = 12 points. Sizes below 1 are raised
    // to 1, because Qt accepts only point sizes above zero.
    f.setPointSizeF(std::max(1.0, size) * 72.0 / dpi);
    f.setWeight(weight);
    return f;
}

static double adjusted(double size, bool dynamic) { return dynamic ? _fontSizeAdjuster(size) : size; }

// The weights lie lower than the function names suggest: the standard font is Light, "bold" is
// Medium and "bolder" is DemiBold. Only the bold condensed font asks for QFont::Bold.
QFont krFontOfSize(double size, bool dynamic) { return systemFontOfSize(adjusted(size, dynamic), QFont::Light); }
QFont ultraLightKRFontOfSize(double size, bool dynamic)
{
    return systemFontOfSize(adjusted(size, dynamic), QFont::ExtraLight);
}
QFont thinKRFontOfSize(double size, bool dynamic) { return systemFontOfSize(adjusted(size, dynamic), QFont::Thin); }
QFont regularUsedForSmallKRFontOfSize(double size, bool dynamic)
{
    return systemFontOfSize(adjusted(size, dynamic), QFont::Normal);
}
QFont boldKRFontOfSize(double size, bool dynamic) { return systemFontOfSize(adjusted(size, dynamic), QFont::Medium); }
QFont bolderKRFontOfSize(double size, bool dynamic)
{
    return systemFontOfSize(adjusted(size, dynamic), QFont::DemiBold);
}
QFont boldCondensedKRFontOfSize(double size, bool dynamic)
{
    QFont f = systemFontOfSize(adjusted(size, dynamic), QFont::Bold);
    f.setStretch(QFont::Condensed);
    return f;
}
QFont condensedKRFontOfSize(double size, bool) { return systemFontOfSize(size, QFont::Normal); }
QFont italicKRFontOfSize(double size, bool dynamic)
{
    QFont f = systemFontOfSize(adjusted(size, dynamic), QFont::Light);
    f.setItalic(true);
    return f;
}
QFont boldItalicKRFontOfSize(double size, bool)
{
    QFont f = systemFontOfSize(_fontSizeAdjuster(size), QFont::Normal);
    f.setItalic(true);
    return f;
}

} // namespace KRFonts

namespace Halvard {
// One unit is added to the font's own line spacing, so heights computed from this come out larger
// than the spacing QPainter uses between the lines of a wrapped text.
double halvard_lineHeight(const QFont& font) { return QFontMetricsF(font).lineSpacing() + 1.0; }
} // namespace Halvard

namespace KRStringDrawing {

KRTextAttributes attributeDictionaryForLineBreakMode(KRLineBreakMode mode, KRTextAlignment alignment,
                                                     const std::optional<QFont>& font)
{
    KRTextAttributes a;
    a.font = font;
    // Word wrapping with left alignment counts as the plain case: the paragraph fields keep the
    // struct's defaults and hasParagraphStyle isn't set. Either value differing is enough to store
    // both.
    if (mode != KRLineBreakMode::WordWrapping || alignment != KRTextAlignment::Left) {
        a.hasParagraphStyle = true;
        a.lineBreakMode = mode;
        a.alignment = alignment;
    }
    return a;
}

static QFont fontOf(const KRTextAttributes& a)
{
    // Both measuring and drawing take their font from here, so text without a font of its own is
    // measured in the same 12 pixel system font it is drawn in.
    return a.font ? *a.font : KRFonts::systemFontOfSize(12.0);
}

QSizeF kr_sizeWithAttributes(const QString& text, const KRTextAttributes& attributes)
{
    QFontMetricsF fm(fontOf(attributes));
    // Width 0 isn't a limit here: the first argument holds the text flags, and without flags the
    // text breaks only at its own newlines. Rounding up keeps a rectangle of this size from
    // cutting off the last fraction of a glyph.
    return HalvardGraphicsAdditions::ceilSize(fm.size(0, text));
}

QSizeF kr_sizeWithFont(const QString& text, const QFont& font)
{
    KRTextAttributes a;
    a.font = font;
    return kr_sizeWithAttributes(text, a);
}

static int wrapFlags(KRLineBreakMode mode)
{
    // The truncating and clipping modes give no flag, so a line stays whole and is shortened or
    // clipped by the drawing code instead.
    switch (mode) {
    case KRLineBreakMode::WordWrapping:
        return Qt::TextWordWrap;
    case KRLineBreakMode::CharWrapping:
        return Qt::TextWrapAnywhere;
    default:
        return 0;
    }
}

static int alignFlags(KRTextAlignment alignment)
{
    switch (alignment) {
    case KRTextAlignment::Right:
        return Qt::AlignRight;
    case KRTextAlignment::Center:
        return Qt::AlignHCenter;
    case KRTextAlignment::Justified:
        return Qt::AlignJustify;
    default:
        return Qt::AlignLeft;
    }
}

QSizeF kr_sizeWithFont(const QString& text, const QFont& font, QSizeF size, KRLineBreakMode mode)
{
    // A null string takes no room at all. An empty string that isn't null goes on to be measured
    // by the font metrics.
    if (text.isNull())
        return {0, 0};
    QFontMetricsF fm(font);
    // The width decides where lines break, but the height doesn't cap the result: a long text can
    // come back higher than the size passed in. For modes that don't wrap, the width can be
    // exceeded as well.
    QRectF r = fm.boundingRect(QRectF(0, 0, size.width(), size.height()), wrapFlags(mode) | Qt::AlignLeft, text);
    return HalvardGraphicsAdditions::ceilSize(r.size());
}

void kr_drawInRect(QPainter& painter, const QString& text, const QRectF& rect, const KRTextAttributes& attributes)
{
    painter.save();
    const QFont font = fontOf(attributes);
    painter.setFont(font);
    // Without a colour in the attributes the text is drawn in the pen the painter already has.
    if (attributes.foregroundColor)
        painter.setPen(*attributes.foregroundColor);
    const int flags = alignFlags(attributes.alignment) | Qt::AlignTop;
    QString shown = text;
    Qt::TextElideMode elide = Qt::ElideNone;
    switch (attributes.lineBreakMode) {
    case KRLineBreakMode::TruncatingHead:
        elide = Qt::ElideLeft;
        break;
    case KRLineBreakMode::TruncatingTail:
        elide = Qt::ElideRight;
        break;
    case KRLineBreakMode::TruncatingMiddle:
        elide = Qt::ElideMiddle;
        break;
    default:
        break;
    }
    if (elide != Qt::ElideNone) {
        QFontMetricsF fm(font);
        // Eliding works on a single line, so the text is split at its newlines and each line is
        // shortened to the rectangle's width by itself. Two long lines thus both get their own
        // ellipsis, and the line count stays the same.
        QStringList lines = text.split(QLatin1Char('\n'));
        for (QString& l : lines)
            l = fm.elidedText(l, elide, rect.width());
        shown = lines.join(QLatin1Char('\n'));
    }
    // Intersecting keeps a clip set by the caller in force; replacing it would let the text show
    // outside that area. It also cuts off lines that run past the bottom, as drawText doesn't clip
    // by height alone here.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.drawText(rect, flags | wrapFlags(attributes.lineBreakMode), shown);
    painter.restore();
}

void kr_drawInRect(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                   KRLineBreakMode mode, KRTextAlignment alignment)
{
    kr_drawInRect(painter, text, rect, attributeDictionaryForLineBreakMode(mode, alignment, font));
}

QSizeF kr_drawReturningSizeInRect(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                                  KRLineBreakMode mode, KRTextAlignment alignment)
{
    const KRTextAttributes a = attributeDictionaryForLineBreakMode(mode, alignment, font);
    kr_drawInRect(painter, text, rect, a);
    // The size is that of the text without wrapping or eliding, not of the area painted, so it can
    // be wider than the rectangle.
    return kr_sizeWithAttributes(text, a);
}

} // namespace KRStringDrawing

namespace HalvardExtensions {

static QImage newImage(QSize size)
{
    // At least one pixel each way, because QPainter can't paint on a null image. The fill is
    // needed as well: a new QImage holds uninitialised memory.
    QImage img(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

static void smooth(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

QSizeF sizeToFitHeight(QSizeF current, double height)
{
    // Without a height there is no ratio to keep; width 0 avoids the division by zero.
    if (current.height() <= 0)
        return {0, height};
    // The width is rounded to a whole number: 200 by 100 fitted to height 50 gives 100 by 50.
    return {std::round(height / current.height() * current.width()), height};
}

QImage sizeToFitHeight(const QImage& image, double height)
{
    const QSizeF s = sizeToFitHeight(QSizeF(image.size()), height);
    return image.scaled(s.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage maskImageToCircle(const QImage& image)
{
    QImage out = newImage(image.size());
    QPainter p(&out);
    smooth(p);
    QPainterPath clip;
    // The ellipse fills the image's bounds, so the result is a circle only for a square image.
    // Pixels outside it stay transparent.
    clip.addEllipse(QRectF(QPointF(0, 0), QSizeF(image.size())));
    p.setClipPath(clip);
    p.drawImage(0, 0, image);
    return out;
}

QImage imageTintedWithColor(const QImage& image, const QColor& color)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    // SourceAtop keeps the alpha of the image underneath, so transparent parts stay transparent
    // and soft edges stay soft. An opaque colour replaces the image's colours; a translucent one
    // is mixed with them. The caller's image isn't changed, since QImage copies its data on the
    // first write.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(out.rect(), color);
    return out;
}

QImage imageCircleWithColor(const QColor& color, double height)
{
    // The image is rounded up to whole pixels while the circle keeps its exact size: height 10.5
    // gives an 11 by 11 image with a 10.5 wide circle at its top left.
    const int side = std::max(1, int(std::ceil(height)));
    QImage out = newImage(QSize(side, side));
    QPainter p(&out);
    smooth(p);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(0, 0, height, height));
    return out;
}

QImage imageWithColor(const QColor& color, QSizeF size, double cornerRadius)
{
    QImage out = newImage(QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))));
    QPainter p(&out);
    smooth(p);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(QPointF(0, 0), size), cornerRadius, cornerRadius);
    return out;
}

} // namespace HalvardExtensions

// ---- BezierPath ----

BezierPath BezierPath::bezierPathWithRoundedRect(const QRectF& rect, double cornerRadius)
{
    return bezierPathWithRoundedRect(rect, AllCorners, QSizeF(cornerRadius, cornerRadius));
}

// Walks the outline from the top left along the top edge, then down the right side, back along the
// bottom and up the left. The corners argument is a set of bits; a corner whose bit is missing
// gets a plain line to its point. The radii are used as given, so callers must keep them within
// half the sides when neighbouring corners are both rounded.
BezierPath BezierPath::bezierPathWithRoundedRect(const QRectF& r, unsigned corners, QSizeF radii)
{
    const double rx = radii.width(), ry = radii.height();
    const double minX = r.left(), minY = r.top(), maxX = r.right(), maxY = r.bottom();
    BezierPath p;
    // With a rounded top left corner the figure starts after that corner, which is exactly where
    // the last curve below ends.
    p.moveToPoint((corners & MinXMinY) ? QPointF(minX + rx, minY) : QPointF(minX, minY));
    if (corners & MaxXMinY) {
        p.lineToPoint({maxX - rx, minY});
        // The first control point is the corner itself and the second is the curve's end, so this
        // is a soft corner and not an exact quarter circle. The other three corners follow the
        // same pattern.
        p.curveToPoint({maxX, minY + ry}, {maxX, minY}, {maxX, minY + ry});
    } else {
        p.lineToPoint({maxX, minY});
    }
    if (corners & MaxXMaxY) {
        p.lineToPoint({maxX, maxY - ry});
        p.curveToPoint({maxX - rx, maxY}, {maxX, maxY}, {maxX - rx, maxY});
    } else {
        p.lineToPoint({maxX, maxY});
    }
    if (corners & MinXMaxY) {
        p.lineToPoint({minX + rx, maxY});
        p.curveToPoint({minX, maxY - ry}, {minX, maxY}, {minX, maxY - ry});
    } else {
        p.lineToPoint({minX, maxY});
    }
    if (corners & MinXMinY) {
        p.lineToPoint({minX, minY + ry});
        p.curveToPoint({minX + rx, minY}, {minX, minY}, {minX + rx, minY});
    } else {
        p.lineToPoint({minX, minY});
    }
    p.closePath();
    return p;
}

BezierPath BezierPath::bezierPathWithArcCenter(QPointF center, double radius, double startAngle, double endAngle,
                                               bool clockwise)
{
    BezierPath p;
    p.addArcWithCenter(center, radius, startAngle, endAngle, clockwise);
    return p;
}

BezierPath BezierPath::bezierPathWithCGPath(const QPainterPath& path)
{
    BezierPath p;
    p.xui_setCGPath(path);
    return p;
}

void BezierPath::moveToPoint(QPointF pt) { m_elements.push_back({ElementType::MoveTo, pt, {}, {}}); }
void BezierPath::lineToPoint(QPointF pt) { m_elements.push_back({ElementType::LineTo, pt, {}, {}}); }
void BezierPath::curveToPoint(QPointF end, QPointF c1, QPointF c2)
{
    // The end point comes first and the two control points after it, the reverse of
    // QPainterPath::cubicTo, which takes the end last.
    m_elements.push_back({ElementType::CurveTo, end, c1, c2});
}
void BezierPath::closePath() { m_elements.push_back({ElementType::ClosePath, {}, {}, {}}); }

// Found by walking the whole list each time, as no running position is stored. It is empty for an
// empty path, and also after a close that had no move before it.
std::optional<QPointF> BezierPath::currentPoint() const
{
    // After a close the current point is the start of the closed figure.
    std::optional<QPointF> start, current;
    for (const Element& e : m_elements) {
        switch (e.type) {
        case ElementType::MoveTo:
            start = current = e.point;
            break;
        case ElementType::LineTo:
        case ElementType::CurveTo:
            current = e.point;
            break;
        case ElementType::ClosePath:
            current = start;
            break;
        }
    }
    return current;
}

// Angles are in degrees and the arc is built from cubic curves of at most a quarter turn. The
// clockwise flag means falling angles: from 0 to 90 the sweep is 90 without it, but 90 - 360 =
// -270 with it, giving three curves of -90 each. A sweep that already has the right sign is left
// alone, even beyond a full turn.
void BezierPath::addArcWithCenter(QPointF c, double radius, double startAngle, double endAngle, bool clockwise)
{
    using HalvardGraphicsAdditions::degreesToRadians;
    double sweep = endAngle - startAngle;
    if (clockwise) {
        while (sweep > 0)
            sweep -= 360.0;
    } else {
        while (sweep < 0)
            sweep += 360.0;
    }
    auto at = [&](double deg) {
        const double a = degreesToRadians(deg);
        return QPointF(c.x() + radius * std::cos(a), c.y() + radius * std::sin(a));
    };
    const QPointF start = at(startAngle);
    // An existing figure is joined to the arc by a straight line; only an empty path, or one
    // without a current point, starts a new figure.
    if (currentPoint())
        lineToPoint(start);
    else
        moveToPoint(start);
    // The tiny subtraction keeps a rounding error from adding a curve: a sweep a hair above 90
    // still counts as one quarter. A zero sweep still makes one curve, so the division below is
    // never by zero.
    const int segments = std::max(1, int(std::ceil(std::abs(sweep) / 90.0 - 1e-9)));
    const double step = sweep / segments;
    for (int i = 0; i < segments; ++i) {
        const double a0 = degreesToRadians(startAngle + step * i);
        const double a1 = degreesToRadians(startAngle + step * (i + 1));
        // The usual length of the control arms for a circular arc, about 0.5523 of the radius for
        // 90 degrees. It takes the sign of the step, so the arms point along the direction of
        // travel for falling angles too.
        const double k = 4.0 / 3.0 * std::tan((a1 - a0) / 4.0);
        const QPointF p0(c.x() + radius * std::cos(a0), c.y() + radius * std::sin(a0));
        const QPointF p1(c.x() + radius * std::cos(a1), c.y() + radius * std::sin(a1));
        const QPointF c1(p0.x() - k * radius * std::sin(a0), p0.y() + k * radius * std::cos(a0));
        const QPointF c2(p1.x() + k * radius * std::sin(a1), p1.y() - k * radius * std::cos(a1));
        curveToPoint(p1, c1, c2);
    }
}

void BezierPath::addQuadCurveToPoint(QPointF end, QPointF control)
{
    const QPointF p0 = currentPoint().value_or(QPointF());
    // Raises the quadratic curve to a cubic with exactly the same shape, each control lying two
    // thirds of the way from its end to the single control point. From (0, 0) to (6, 0) with
    // control (3, 3) they are (2, 2) and (4, 2). On a path without a current point the curve is
    // taken to start at the origin.
    curveToPoint(end, p0 + 2.0 / 3.0 * (control - p0), end + 2.0 / 3.0 * (control - end));
}

void BezierPath::applyTransform(const QTransform& t)
{
    // The points an element doesn't use are mapped too; nothing reads them, so the element type
    // needs no check.
    for (Element& e : m_elements) {
        e.point = t.map(e.point);
        e.control1 = t.map(e.control1);
        e.control2 = t.map(e.control2);
    }
}

void BezierPath::fillWithBlendMode(QPainter& painter, const QBrush& brush, QPainter::CompositionMode mode,
                                   double alpha) const
{
    painter.save();
    painter.setCompositionMode(mode);
    // This replaces the painter's opacity and doesn't multiply it, so an opacity set by the caller
    // has no effect on this fill. The restore brings it back.
    painter.setOpacity(alpha);
    painter.fillPath(copyQuartzPath(false), brush);
    painter.restore();
}

void BezierPath::strokeWithBlendMode(QPainter& painter, const QPen& pen, QPainter::CompositionMode mode,
                                     double alpha) const
{
    painter.save();
    painter.setCompositionMode(mode);
    painter.setOpacity(alpha);
    // The path is passed without closing it, so an open figure is stroked with its ends apart.
    painter.strokePath(copyQuartzPath(false), pen);
    painter.restore();
}

// Replays the recorded elements into a Qt path and carries over the fill rule. With closingPath
// set, a last figure still open is closed; earlier open figures are left as they are.
QPainterPath BezierPath::copyQuartzPath(bool closingPath) const
{
    QPainterPath out;
    out.setFillRule(m_evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    if (m_elements.empty())
        return out;
    bool lastClosed = false;
    for (const Element& e : m_elements) {
        switch (e.type) {
        case ElementType::MoveTo:
            // A move leaves lastClosed untouched, so a lone move after a close doesn't count as an
            // open figure.
            out.moveTo(e.point);
            break;
        case ElementType::LineTo:
            out.lineTo(e.point);
            lastClosed = false;
            break;
        case ElementType::CurveTo:
            out.cubicTo(e.control1, e.control2, e.point);
            lastClosed = false;
            break;
        case ElementType::ClosePath:
            out.closeSubpath();
            lastClosed = true;
            break;
        }
    }
    if (closingPath && !lastClosed)
        out.closeSubpath();
    return out;
}

// Replaces the current elements and the fill rule by those of the Qt path. QPainterPath has no
// close element and stores a closed figure as a line back to its start, so such a figure arrives
// here without a ClosePath.
void BezierPath::xui_setCGPath(const QPainterPath& path)
{
    m_elements.clear();
    m_evenOdd = path.fillRule() == Qt::OddEvenFill;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            moveToPoint(e);
            break;
        case QPainterPath::LineToElement:
            lineToPoint(e);
            break;
        case QPainterPath::CurveToElement:
            // Qt stores a cubic as three elements in a row: first control, second control, end.
            // The check keeps the two look-aheads within the path, and the extra step of two moves
            // past the elements already used.
            if (i + 2 < path.elementCount()) {
                curveToPoint(path.elementAt(i + 2), e, path.elementAt(i + 1));
                i += 2;
            }
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
}

// ---- Graphics functions ----

namespace HalvardGraphicsAdditions {

double degreesToRadians(double degrees) { return degrees * M_PI / 180.0; }
double radiansToDegrees(double radians) { return radians * 180.0 / M_PI; }

QSizeF ceilSize(QSizeF size)
{
    // Narrowing to float first drops the tiny errors of double arithmetic: 100.000000001 becomes
    // 100 and not 101.
    return {std::ceil(float(size.width())), std::ceil(float(size.height()))};
}

void addRoundedRectToPath(QPainterPath& path, const QRectF& rect, double ow, double oh)
{
    if (ow == 0 || oh == 0) {
        path.addRect(rect);
        return;
    }
    path.addRoundedRect(rect, ow, oh, Qt::AbsoluteSize);
}

// Side 0 rounds the two left corners and side 1 the two right ones; another side, or a zero
// radius, gives a plain rectangle.
void addHalfRoundedRectToPath(QPainterPath& path, int side, const QRectF& r, double ow, double oh)
{
    if (side > 1 || side < 0 || ow == 0 || oh == 0) {
        path.addRect(r);
        return;
    }
    // Limited to half the sides so that the two arcs meet at most and never overlap: a radius of
    // 15 on a height of 20 becomes 10.
    const double rx = std::min(ow, r.width() / 2), ry = std::min(oh, r.height() / 2);
    if (side == 0) {
        path.moveTo(r.right(), r.bottom());
        path.lineTo(r.left() + rx, r.bottom());
        // Qt measures arc angles counterclockwise from three o'clock, so 270 is the bottom of the
        // corner's ellipse, and -90 leads from there to its leftmost point. The box is twice the
        // radii in size, as it encloses the whole ellipse.
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * ry, 2 * rx, 2 * ry), 270, -90);
        path.lineTo(r.left(), r.top() + ry);
        path.arcTo(QRectF(r.left(), r.top(), 2 * rx, 2 * ry), 180, -90);
        path.lineTo(r.right(), r.top());
    } else {
        path.moveTo(r.left(), r.top());
        path.lineTo(r.right() - rx, r.top());
        path.arcTo(QRectF(r.right() - 2 * rx, r.top(), 2 * rx, 2 * ry), 90, -90);
        path.lineTo(r.right(), r.bottom() - ry);
        path.arcTo(QRectF(r.right() - 2 * rx, r.bottom() - 2 * ry, 2 * rx, 2 * ry), 0, -90);
        path.lineTo(r.left(), r.bottom());
    }
    // Draws the remaining straight edge on the square side, and makes a stroke join properly at
    // the starting corner.
    path.closeSubpath();
}

// The painter has no blurred shadows; a shadow is the shape filled once more, offset, in
// translucent black.
static void drawShape(QPainter& painter, const QPainterPath& path, const QBrush& fill, const QColor& stroke,
                      double lineWidth, QPointF shadowOffset, double shadowBlur)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The blur value only switches the shadow on; its size changes nothing. A shadow without an
    // offset is left out, since it would lie wholly under the shape. It has to be painted before
    // the fill to stay beneath it.
    if (shadowBlur > 0 && !shadowOffset.isNull())
        painter.fillPath(path.translated(shadowOffset), QColor(0, 0, 0, 85));
    painter.fillPath(path, fill);
    if (lineWidth > 0)
        painter.strokePath(path, QPen(stroke, lineWidth));
    painter.restore();
}

void drawRoundedRect(QPainter& painter, const QColor& fill, const QColor& stroke, double ow, double oh,
                     double lineWidth, QPointF shadowOffset, double shadowBlur, const QRectF& rect)
{
    QPainterPath path;
    addRoundedRectToPath(path, rect, ow, oh);
    drawShape(painter, path, fill, stroke, lineWidth, shadowOffset, shadowBlur);
}

void drawHalfRoundedRect(QPainter& painter, int side, const QColor& fill, const QColor& stroke, double ow,
                         double oh, double lineWidth, QPointF shadowOffset, double shadowBlur, const QRectF& rect)
{
    QPainterPath path;
    addHalfRoundedRectToPath(path, side, rect, ow, oh);
    drawShape(painter, path, fill, stroke, lineWidth, shadowOffset, shadowBlur);
}

static QBrush sideGradient(const QColor& first, const QColor& second, const QRectF& rect)
{
    // The first colour holds for the left half and blends into the second over the right half: on
    // a width of 100, the point at 75 is an even mix.
    QGradientStops stops{{0.0, first}, {0.5, first}, {1.0, second}};
    return QBrush(linearGradient(stops, rect.topLeft(), QPointF(rect.left() + rect.width(), rect.top())));
}

void drawGradientRoundedRect(QPainter& painter, const QColor& first, const QColor& second, const QColor& stroke,
                             double ow, double oh, double lineWidth, QPointF shadowOffset, double shadowBlur,
                             const QRectF& rect)
{
    QPainterPath path;
    addRoundedRectToPath(path, rect, ow, oh);
    drawShape(painter, path, sideGradient(first, second, rect), stroke, lineWidth, shadowOffset, shadowBlur);
}

void drawGradientHalfRoundedRect(QPainter& painter, int side, const QColor& first, const QColor& second,
                                 const QColor& stroke, double ow, double oh, double lineWidth,
                                 QPointF shadowOffset, double shadowBlur, const QRectF& rect)
{
    QPainterPath path;
    addHalfRoundedRectToPath(path, side, rect, ow, oh);
    drawShape(painter, path, sideGradient(first, second, rect), stroke, lineWidth, shadowOffset, shadowBlur);
}

// Takes at most count colours, and no more than there are. A colour without a location of its own
// is placed by its index, so three colours without locations land at 0, 0.5 and 1, and a single
// one at 0.
QGradientStops newGradientWithColors(const std::vector<QColor>& colors, const std::vector<double>& locations,
                                     int count)
{
    QGradientStops stops;
    const int n = std::min<int>(count, int(colors.size()));
    for (int i = 0; i < n; ++i) {
        double at = 0;
        if (i < int(locations.size()))
            at = locations[size_t(i)];
        else
            at = n > 1 ? double(i) / (n - 1) : 0.0;
        // Grey and RGB colours both become red, green, blue and alpha.
        stops.append({at, colors[size_t(i)].toRgb()});
    }
    return stops;
}

QGradientStops newGradientWithColors(const std::vector<QColor>& colors, int count)
{
    return newGradientWithColors(colors, {}, count);
}

QGradientStops newWhiteGradient(double white)
{
    auto grey = [white](double alpha) { return QColor::fromRgbF(float(white), float(white), float(white), float(alpha)); };
    // The two stops at 0.5 make a hard edge: the alpha falls from 0.85 to 0.13 over the first
    // half, then drops to nothing at once. The stops must keep this order and go through
    // linearGradient, which keeps both of them.
    return {{0.0, grey(0.85)}, {0.5, grey(0.13)}, {0.5, grey(0.0)}, {0.6, grey(0.0)}, {1.0, grey(0.0)}};
}

QLinearGradient linearGradient(const QGradientStops& stops, QPointF start, QPointF end)
{
    QLinearGradient g(start, end);
    // QGradient would put the later of two stops at one location first; nudge it just past.
    QGradientStops kept;
    // Stops are expected in rising order. Positions are clamped to 0 to 1, and one that isn't
    // beyond the last kept stop moves to the next double after it: a second stop at 0.5 lands at
    // about 0.5000000000000001, which keeps the edge sharp to the eye.
    for (const auto& s : stops) {
        double at = std::clamp(s.first, 0.0, 1.0);
        if (!kept.isEmpty() && at <= kept.last().first)
            at = std::min(1.0, std::nextafter(kept.last().first, 2.0));
        kept.append({at, s.second});
    }
    g.setStops(kept);
    return g;
}

void drawWhiteHighlightForBadgeInContext(QPainter& painter, const QRectF& rect)
{
    // Built on the first call and shared by later ones, as the stops don't depend on the
    // rectangle.
    static const QGradientStops highlight = newWhiteGradient(1.0);
    drawWhiteWithGradient(highlight, painter, rect);
}

void drawWhiteWithGradient(const QGradientStops& gradient, QPainter& painter, const QRectF& rect)
{
    // The gradient runs straight down from the top edge. With the highlight above, a rectangle 20
    // high is brightest at the top and clear from 10 downwards. The whole rectangle is filled, so
    // a rounded badge needs its clip set on the painter beforehand.
    const QLinearGradient g = linearGradient(gradient, rect.topLeft(), QPointF(rect.left(), rect.top() + rect.height()));
    painter.fillRect(rect, g);
}

} // namespace HalvardGraphicsAdditions
