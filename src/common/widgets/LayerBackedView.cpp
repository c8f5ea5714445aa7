/*
 * Four widgets that paint themselves from stored values: a setter stores its value and asks for a
 * repaint, and the drawing happens later in paintEvent. The layer-backed base paints in a fixed
 * order, background, then the drawRect hook, then border, and the calendar chip is just that base
 * with its style set. The disc view instead keeps a ready-made path, rebuilt when its size
 * changes; explicit frames and layout resizes both arrive at setFrame, which decides whether a
 * rebuild is needed.
 */
#include "common/widgets/LayerBackedView.h"

#include "common/widgets/DrawingHelpers.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

// ---- VQLayerBackedView ----

VQLayerBackedView::VQLayerBackedView(QWidget* parent) : QWidget(parent) { commonLayerBackedInit(); }

VQLayerBackedView::VQLayerBackedView(const QRect& frame, bool, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    commonLayerBackedInit();
}

void VQLayerBackedView::commonLayerBackedInit()
{
    m_backgroundColor = Qt::white;
    m_flipViewCoordinates = true;
}

void VQLayerBackedView::setOpaque(bool opaque)
{
    m_internalIsOpaque = opaque;
    update();
    updateGeometry();
}

void VQLayerBackedView::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    update();
}

void VQLayerBackedView::setBorderColor(const QColor& color)
{
    m_borderColor = color;
    update();
}

void VQLayerBackedView::setBorderWidth(double width)
{
    m_borderWidth = width;
    update();
}

void VQLayerBackedView::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

// Worked out in floating point because QRect::center() rounds to whole pixels: a frame at x 10
// with width 5 has its middle at 12.5 here, not 12.
QPointF VQLayerBackedView::center() const
{
    const QRect f = geometry();
    return {f.x() + f.width() / 2.0, f.y() + f.height() / 2.0};
}

// The NaN test comes before lround, whose result for NaN is unspecified. Positions are whole
// pixels, so center() may differ by half a pixel from what was set: with width 25, x 100 gives
// 87.5, rounded to 88, and center() then reports 100.5.
void VQLayerBackedView::setCenter(QPointF c)
{
    const double x = std::isnan(c.x()) ? 0.0 : c.x();
    const double y = std::isnan(c.y()) ? 0.0 : c.y();
    move(int(std::lround(x - width() / 2.0)), int(std::lround(y - height() / 2.0)));
}

QImage VQLayerBackedView::snapshot() { return grab().toImage(); }

void VQLayerBackedView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    if (m_backgroundColor.isValid() && m_backgroundColor.alpha() > 0) {
        QPainterPath bg;
        bg.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
        p.fillPath(bg, m_backgroundColor);
    }
    // The save and restore keep a pen, clip or transform set by a subclass in drawRect from
    // leaking into the border drawn next.
    p.save();
    drawRect(p, event->rect());
    p.restore();
    if (m_borderWidth > 0 && m_borderColor.isValid()) {
        // The border lies inside the bounds, following the corner radius.
        const double half = m_borderWidth / 2.0;
        QPainterPath border;
        // A stroke is centred on its path, so the path is inset by half the width and its radius
        // reduced to match: width 2 and radius 4 give a path 1 inside with radius 3, whose outer
        // edge again has radius 4. The max stops the radius going negative for borders wider than
        // twice the corner radius.
        border.addRoundedRect(bounds.adjusted(half, half, -half, -half), std::max(0.0, m_cornerRadius - half),
                              std::max(0.0, m_cornerRadius - half));
        p.strokePath(border, QPen(m_borderColor, m_borderWidth));
    }
}

void VQLayerBackedView::drawRect(QPainter&, const QRect&) {}

// ---- KRCalendarCircleView ----

static void styleCalendarChip(KRCalendarCircleView* view, const std::optional<QColor>& color)
{
    // Without a colour the chip is white. The alpha is replaced, not multiplied, so a
    // half-transparent colour also ends up at 0.9.
    QColor bg = color ? *color : QColor(Qt::white);
    bg.setAlphaF(0.9f);
    view->setBackgroundColor(bg);
    view->setBorderColor(QColor::fromRgbF(1, 1, 1, 0.25f));
    view->setBorderWidth(1.0);
    view->setCornerRadius(4.0);
}

KRCalendarCircleView::KRCalendarCircleView(QWidget* parent) : VQLayerBackedView(parent) {}

KRCalendarCircleView::KRCalendarCircleView(const QRect& frame, bool wantsLayer, QWidget* parent)
    : VQLayerBackedView(frame, wantsLayer, parent)
{
}

void KRCalendarCircleView::setCalendarColor(const std::optional<QColor>& color)
{
    // Keeps the colour as given, so calendarColor() returns the original alpha while the
    // background holds the 0.9 version.
    m_calendarColor = color;
    styleCalendarChip(this, color);
}

// ---- ColorSampleView ----

ColorSampleView::ColorSampleView(QWidget* parent) : QWidget(parent) {}

ColorSampleView::ColorSampleView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    m_shape = 0;
}

void ColorSampleView::setColor(const QColor& color)
{
    {
        // The lock covers the assignment alone. The mutex is not recursive, so calling color()
        // inside this block would deadlock.
        std::lock_guard lock(m_colorMutex);
        m_color = color;
    }
    update();
}

QColor ColorSampleView::color() const
{
    std::lock_guard lock(m_colorMutex);
    return m_color;
}

void ColorSampleView::setShape(unsigned shape)
{
    m_shape = shape;
    update();
}

void ColorSampleView::paintEvent(QPaintEvent* event)
{
    // One copy serves the whole paint, so the validity test and the fill agree even if the colour
    // is set meanwhile.
    const QColor c = color();
    if (!c.isValid())
        return;
    QPainter p(this);
    if (m_shape == 0) {
        p.fillRect(event->rect(), c);
    } else {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QRectF(rect()));
    }
}

// ---- CircleDateView ----

CircleDateView::CircleDateView(QWidget* parent) : QWidget(parent) { m_font = KRFonts::systemFontOfSize(36); }

CircleDateView::CircleDateView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    m_font = KRFonts::systemFontOfSize(36);
    setFrame(frame);
}

void CircleDateView::initializeControl()
{
    setCircleWithPath();
    m_hasInitialized = true;
    update();
}

void CircleDateView::setCircleWithPath()
{
    // The path is built at the origin with whole-number radii and then placed by m_circlePosition.
    // A 41 by 41 view has an inset of 39, radii of 19, a disc 38 across and a position of 1.5,
    // which centres it.
    const QRectF inset = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double rx = std::trunc(inset.width() / 2.0);
    const double ry = std::trunc(inset.height() / 2.0);
    BezierPath path = BezierPath::bezierPathWithRoundedRect(QRectF(0, 0, 2 * rx, 2 * ry), BezierPath::AllCorners,
                                                             QSizeF(rx, rx));
    m_circle = path.copyQuartzPath();
    m_circlePosition = QPointF(inset.center().x() - rx, inset.center().y() - ry);
    m_circleSize = size();
    update();
}

// The first title, even an empty one, turns the text on and takes over the font stored so far;
// later font changes go through setFont.
void CircleDateView::setTitle(const QString& title)
{
    m_title = title;
    if (!m_hasText) {
        m_hasText = true;
        m_textFont = m_font;
    }
    update();
}

void CircleDateView::setFont(const QFont& font)
{
    m_font = font;
    // Before the first title there is nothing to give the font to.
    if (m_hasText)
        m_textFont = font;
    update();
}

// setGeometry can send a resize event that calls back into this method. That inner call passes the
// geometry already in place, so it goes no deeper, and the size recorded in m_circleSize spares
// the outer call a second rebuild. An empty frame leaves the old disc untouched.
void CircleDateView::setFrame(const QRect& frame)
{
    setGeometry(frame);
    if (frame.isEmpty())
        return;
    if (!m_hasInitialized)
        initializeControl();
    else if (frame.size() != m_circleSize)
        setCircleWithPath();
}

void CircleDateView::resizeEvent(QResizeEvent* event)
{
    // Layouts resize without setFrame; hidden views hear of it when shown.
    QWidget::resizeEvent(event);
    setFrame(geometry());
}

void CircleDateView::paintEvent(QPaintEvent*)
{
    if (!m_hasInitialized)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath circle = circlePath();
    p.fillPath(circle, QColor(255, 0, 0));
    p.strokePath(circle, QPen(QColor::fromRgbF(1, 0, 0, 0.75f), 0.5));
    if (m_hasText) {
        p.setFont(m_textFont);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 2, width(), height()), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, m_title);
    }
}
