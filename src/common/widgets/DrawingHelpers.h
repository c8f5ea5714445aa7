#pragma once
// The drawing vocabulary the views share: the program's fonts by weight, text measuring and
// drawing, small generated images, a path with per-corner rounding, and rounded-rectangle and
// gradient drawing on a painter. Sizes are in logical pixels (the views' points).
#include <QColor>
#include <QFont>
#include <QGradientStops>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <optional>
#include <vector>

// Fonts by weight. Every font takes a size and a flag `dynamic`; a dynamic size passes through
// `_fontSizeAdjuster` first.
namespace KRFonts {
double _fontSizeAdjuster(double size);
// Whether the system font comes in weights (always so with Qt's font matching).
bool systemOffersFontWeights();
QFont krFontOfSize(double size, bool dynamic = false);
QFont ultraLightKRFontOfSize(double size, bool dynamic = false);
QFont thinKRFontOfSize(double size, bool dynamic = false);
QFont regularUsedForSmallKRFontOfSize(double size, bool dynamic = false);
QFont boldKRFontOfSize(double size, bool dynamic = false);
QFont bolderKRFontOfSize(double size, bool dynamic = false);
QFont boldCondensedKRFontOfSize(double size, bool dynamic = false);
QFont condensedKRFontOfSize(double size, bool dynamic = false);
QFont italicKRFontOfSize(double size, bool dynamic = false);
QFont boldItalicKRFontOfSize(double size, bool dynamic = false);
// The system font at a size in logical pixels with a weight.
QFont systemFontOfSize(double size, QFont::Weight weight = QFont::Normal);
} // namespace KRFonts

namespace Halvard {
// The font's default line height plus one point.
double halvard_lineHeight(const QFont& font);
} // namespace Halvard

// Line-break modes and alignments with the platform's numbering (0 is the default of each).
enum class KRLineBreakMode {
    WordWrapping = 0,
    CharWrapping = 1,
    Clipping = 2,
    TruncatingHead = 3,
    TruncatingTail = 4,
    TruncatingMiddle = 5,
};
enum class KRTextAlignment { Left = 0, Right = 1, Center = 2, Justified = 3, Natural = 4 };

// The attributes text is measured and drawn with.
struct KRTextAttributes {
    std::optional<QFont> font;
    bool hasParagraphStyle = false; // set when a mode or an alignment other than 0 was asked for
    KRLineBreakMode lineBreakMode = KRLineBreakMode::WordWrapping;
    KRTextAlignment alignment = KRTextAlignment::Left;
    std::optional<QColor> foregroundColor;
};

namespace KRStringDrawing {
KRTextAttributes attributeDictionaryForLineBreakMode(KRLineBreakMode mode, KRTextAlignment alignment,
                                                     const std::optional<QFont>& font);
// Size of the text on one layout pass without a width limit, each dimension rounded up.
QSizeF kr_sizeWithAttributes(const QString& text, const KRTextAttributes& attributes);
QSizeF kr_sizeWithFont(const QString& text, const QFont& font);
// Bounding size of the text laid out inside `size`; zero for a null text.
QSizeF kr_sizeWithFont(const QString& text, const QFont& font, QSizeF size, KRLineBreakMode mode);
void kr_drawInRect(QPainter& painter, const QString& text, const QRectF& rect,
                   const KRTextAttributes& attributes);
void kr_drawInRect(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font,
                   KRLineBreakMode mode, KRTextAlignment alignment);
QSizeF kr_drawReturningSizeInRect(QPainter& painter, const QString& text, const QRectF& rect,
                                  const QFont& font, KRLineBreakMode mode, KRTextAlignment alignment);
} // namespace KRStringDrawing

// Generated images; every one is drawn with smooth scaling and antialiasing.
namespace HalvardExtensions {
// The size an image of `current` size takes to fit `height`, keeping its aspect ratio.
QSizeF sizeToFitHeight(QSizeF current, double height);
QImage sizeToFitHeight(const QImage& image, double height);
QImage maskImageToCircle(const QImage& image);
QImage imageTintedWithColor(const QImage& image, const QColor& color);
QImage imageCircleWithColor(const QColor& color, double height);
QImage imageWithColor(const QColor& color, QSizeF size, double cornerRadius);
} // namespace HalvardExtensions

// A path of move, line, cubic-curve and close elements, convertible to and from QPainterPath
// (the low-level path of the painter).
class BezierPath {
public:
    enum class ElementType { MoveTo, LineTo, CurveTo, ClosePath };
    struct Element {
        ElementType type;
        QPointF point;          // end point (unused for ClosePath)
        QPointF control1, control2;
    };
    // Corner bits of bezierPathWithRoundedRect; in a top-down view: top-left, top-right,
    // bottom-left, bottom-right.
    enum Corner : unsigned { MinXMinY = 1, MaxXMinY = 2, MinXMaxY = 4, MaxXMaxY = 8, AllCorners = 15 };

    static BezierPath bezierPathWithRoundedRect(const QRectF& rect, double cornerRadius);
    static BezierPath bezierPathWithRoundedRect(const QRectF& rect, unsigned corners, QSizeF cornerRadii);
    static BezierPath bezierPathWithArcCenter(QPointF center, double radius, double startAngle,
                                              double endAngle, bool clockwise);
    static BezierPath bezierPathWithCGPath(const QPainterPath& path);

    void moveToPoint(QPointF p);
    void lineToPoint(QPointF p);
    void curveToPoint(QPointF end, QPointF control1, QPointF control2);
    void closePath();
    // Angles in degrees, measured from the x axis towards the y axis.
    void addArcWithCenter(QPointF center, double radius, double startAngle, double endAngle, bool clockwise);
    // Appends the quadratic curve as a cubic one.
    void addQuadCurveToPoint(QPointF end, QPointF controlPoint);
    void applyTransform(const QTransform& transform);

    void fillWithBlendMode(QPainter& painter, const QBrush& brush, QPainter::CompositionMode mode, double alpha) const;
    void strokeWithBlendMode(QPainter& painter, const QPen& pen, QPainter::CompositionMode mode, double alpha) const;

    void setUsesEvenOddFillRule(bool evenOdd) { m_evenOdd = evenOdd; }
    bool usesEvenOddFillRule() const { return m_evenOdd; }

    // The low-level path; an empty path for an empty receiver.
    QPainterPath copyQuartzPath(bool closingPath = true) const;
    void xui_setCGPath(const QPainterPath& path);

    const std::vector<Element>& elements() const { return m_elements; }
    bool isEmpty() const { return m_elements.empty(); }
    std::optional<QPointF> currentPoint() const;

private:
    std::vector<Element> m_elements;
    bool m_evenOdd = false;
};

namespace HalvardGraphicsAdditions {
double degreesToRadians(double degrees);
double radiansToDegrees(double radians);
QSizeF ceilSize(QSizeF size);
// Adds a rectangle whose corners have radius ovalWidth across and ovalHeight down; a zero
// radius gives the plain rectangle.
void addRoundedRectToPath(QPainterPath& path, const QRectF& rect, double ovalWidth, double ovalHeight);
// side 0 rounds the two corners at min x, side 1 those at max x, anything else none.
void addHalfRoundedRectToPath(QPainterPath& path, int side, const QRectF& rect, double ovalWidth, double ovalHeight);
void drawRoundedRect(QPainter& painter, const QColor& fill, const QColor& stroke, double ovalWidth,
                     double ovalHeight, double lineWidth, QPointF shadowOffset, double shadowBlur,
                     const QRectF& rect);
void drawHalfRoundedRect(QPainter& painter, int side, const QColor& fill, const QColor& stroke,
                         double ovalWidth, double ovalHeight, double lineWidth, QPointF shadowOffset,
                         double shadowBlur, const QRectF& rect);
// Left-to-right gradient of [first, first, second] at [0, 0.5, 1].
void drawGradientRoundedRect(QPainter& painter, const QColor& first, const QColor& second,
                             const QColor& stroke, double ovalWidth, double ovalHeight, double lineWidth,
                             QPointF shadowOffset, double shadowBlur, const QRectF& rect);
void drawGradientHalfRoundedRect(QPainter& painter, int side, const QColor& first, const QColor& second,
                                 const QColor& stroke, double ovalWidth, double ovalHeight,
                                 double lineWidth, QPointF shadowOffset, double shadowBlur,
                                 const QRectF& rect);
// Gradient stops; no locations means evenly spaced. Only `count` colours are used.
QGradientStops newGradientWithColors(const std::vector<QColor>& colors, const std::vector<double>& locations,
                                     int count);
QGradientStops newGradientWithColors(const std::vector<QColor>& colors, int count);
QGradientStops newWhiteGradient(double white);
// A linear gradient between two points that keeps stops sharing a location in their order.
QLinearGradient linearGradient(const QGradientStops& stops, QPointF start, QPointF end);
void drawWhiteHighlightForBadgeInContext(QPainter& painter, const QRectF& rect);
void drawWhiteWithGradient(const QGradientStops& gradient, QPainter& painter, const QRectF& rect);
} // namespace HalvardGraphicsAdditions
