/*
 * Paints a line of text inside a frame that may be turned. Origin, size and rotation describe the
 * frame; placeWidget derives from them the upright rectangle the widget needs, and paintEvent
 * undoes that offset before turning the painter. A change of text or font only repaints; the frame
 * keeps its size until sizeToFit is called.
 */
#include "KRTileTextField.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTransform>

#include <cmath>

namespace {
// Room a text cell keeps on each side of its text.
constexpr double kTextInset = 2.0;
}

KRTileTextField::KRTileTextField(const QRectF& frame, QWidget* parent)
    : QWidget(parent), m_origin(frame.topLeft()), m_size(frame.size())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    placeWidget();
}

void KRTileTextField::setText(const QString& text)
{
    m_text = text;
    update();
}

void KRTileTextField::setTextFont(const QFont& font)
{
    m_font = font;
    update();
}

void KRTileTextField::setTextColor(const QColor& color)
{
    m_color = color;
    update();
}

void KRTileTextField::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QSizeF KRTileTextField::measure(const QString& text, const QFont& font)
{
    const QFontMetricsF metrics(font);
    return {metrics.horizontalAdvance(text), metrics.height()};
}

void KRTileTextField::sizeToFit()
{
    const QSizeF text = measure(m_text, m_font);
    // The inset counts on both sides, and rounding goes up: a text 30.2 wide gives 34.2, so 35.
    m_size = QSizeF(std::ceil(text.width() + 2 * kTextInset), std::ceil(text.height()));
    placeWidget();
}

void KRTileTextField::setFrameRotation(double degrees)
{
    m_rotation = degrees;
    placeWidget();
}

// The widget covers the turned frame; painting turns back into the frame's own coordinates.
void KRTileTextField::placeWidget()
{
    QTransform turn;
    // QTransform applies the later call first, so points are turned about the frame's origin and
    // then moved to it.
    turn.translate(m_origin.x(), m_origin.y());
    turn.rotate(m_rotation);
    const QRectF covered = turn.mapRect(QRectF(QPointF(0, 0), m_size));
    setGeometry(covered.toAlignedRect());
    update();
}

void KRTileTextField::paintEvent(QPaintEvent*)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The widget's corner is not the frame's origin once turned: a 60-wide frame at (25, 48)
    // turned by -9 degrees reaches up to about 38.6, so the widget starts at y = 38 and the
    // painter moves down by 10.
    painter.translate(m_origin - QPointF(pos()));
    painter.rotate(m_rotation);
    painter.setFont(m_font);
    painter.setPen(m_color);
    const QRectF box = QRectF(QPointF(0, 0), m_size).adjusted(kTextInset, 0, -kTextInset, 0);
    const Qt::Alignment horizontal = m_alignment & Qt::AlignHorizontal_Mask;
    painter.drawText(box, int(horizontal | Qt::AlignTop) | Qt::TextDontClip, m_text);
}
