/*
 * A widget that paints a rounded, filled and optionally bordered backing from its properties.
 * paintEvent opens the painter and hands it to the virtual drawRect, where subclasses add their
 * content. The appearance setters store a value and schedule a repaint, while snapshot renders the
 * same painting into an image.
 */
#include "VQLayerBackedView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>

#include <cmath>

VQLayerBackedView::VQLayerBackedView(const QRect& frame, QWidget* parent) : VQLayerBackedView(frame, true, parent) {}

VQLayerBackedView::VQLayerBackedView(const QRect& frame, bool wantsLayer, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    commonLayerBackedInit(wantsLayer);
}

// Runs inside the constructor, so a subclass that wants another background sets it in its own
// constructor body afterwards.
void VQLayerBackedView::commonLayerBackedInit(bool wantsLayer)
{
    setWantsLayer(wantsLayer);
    setBackgroundColor(Qt::white);
    m_flipViewCoordinates = true;
}

void VQLayerBackedView::setWantsLayer(bool) { m_wantsLayer = true; }

void VQLayerBackedView::setOpaque(bool opaque)
{
    m_internalIsOpaque = opaque;
    updateGeometry();
    update();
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

QPointF VQLayerBackedView::center() const
{
    const QRect f = geometry();
    return {f.x() + f.width() / 2.0, f.y() + f.height() / 2.0};
}

void VQLayerBackedView::setCenter(QPointF center)
{
    const double x = std::isnan(center.x()) ? 0.0 : center.x();
    const double y = std::isnan(center.y()) ? 0.0 : center.y();
    // Widget positions are whole pixels, and halves round away from zero: a 15 by 15 view centred
    // on (50, 40) moves to (43, 33), after which center() reports (50.5, 40.5).
    move(int(std::lround(x - width() / 2.0)), int(std::lround(y - height() / 2.0)));
}

QImage VQLayerBackedView::snapshot()
{
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so undrawn parts keep the transparent
    // fill.
    render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void VQLayerBackedView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawRect(painter, QRectF(event->rect()));
}

void VQLayerBackedView::drawRect(QPainter& painter, const QRectF&)
{
    const QRectF bounds(rect());
    QPainterPath shape;
    shape.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    // A fully transparent colour is skipped like an invalid one.
    if (m_backgroundColor.isValid() && m_backgroundColor.alpha() > 0)
        painter.fillPath(shape, m_backgroundColor);
    if (m_borderColor.isValid() && m_borderWidth > 0.0) {
        // The border lies inside the bounds, as a backing layer draws it.
        const double inset = m_borderWidth / 2.0;
        // A stroke is centred on its path, so the path moves in by half the width: a border of 4
        // is inset by 2 and covers 0 to 4 from the edge.
        QPainterPath border;
        border.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), m_cornerRadius, m_cornerRadius);
        painter.strokePath(border, QPen(m_borderColor, m_borderWidth));
    }
}
