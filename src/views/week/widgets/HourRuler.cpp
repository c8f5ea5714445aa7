#include "views/week/widgets/HourRuler.h"

#include "views/week/WeekTheme.h"
#include "common/date/DateFunctions.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace hourruler {

QString hourLabel(int hour, bool uses24)
{
    if (hour <= 0 || hour >= kHoursPerDay)
        return {};
    if (uses24)
        return QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0'));
    if (hour == 12)
        return QStringLiteral("Noon");
    return QStringLiteral("%1 %2").arg(hour % 12).arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString timeText(QTime time, bool uses24)
{
    if (!time.isValid())
        return {};
    if (uses24)
        return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QLatin1Char('0')).arg(time.minute(), 2, 10, QLatin1Char('0'));
    const int h12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    const QString mark = time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    if (time.minute() == 0)
        return QStringLiteral("%1 %2").arg(h12).arg(mark);
    return QStringLiteral("%1:%2 %3").arg(h12).arg(time.minute(), 2, 10, QLatin1Char('0')).arg(mark);
}

bool localeUses24HourClock(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    return !format.contains(QLatin1Char('a'), Qt::CaseInsensitive);
}

} // namespace hourruler

VQHourTimelineView::VQHourTimelineView(QWidget* parent) : VQLayerBackedView(parent)
{
    // The clock the other screens use (the same ICU pattern), not Qt's locale.
    m_uses24 = in24Mode();
    m_font = font();
    // A screen reader finds where each hour lies by the ruler's extent.
    setAccessibleName(tr("Hours"));
}

void VQHourTimelineView::setUses24HourClock(bool on) { m_uses24 = on; update(); }
void VQHourTimelineView::setLabelFont(const QFont& font) { m_font = font; update(); }
void VQHourTimelineView::setLabelColor(const QColor& color) { m_labelColor = color; update(); }
void VQHourTimelineView::setBubbleColor(const QColor& color) { m_bubbleColor = color; update(); }
void VQHourTimelineView::setTime(QTime time) { m_time = time.isValid() ? time : QTime(0, 0); update(); }
void VQHourTimelineView::setShowsTimeBubble(bool on) { m_showsBubble = on; update(); }

double VQHourTimelineView::yForTime(QTime time) const
{
    return hourHeight() * (time.msecsSinceStartOfDay() / 3600000.0);
}

QRectF VQHourTimelineView::labelRect(int hour) const
{
    const QFontMetricsF fm(m_font);
    const double h = fm.height();
    const double y = hourHeight() * hour - h / 2;
    return QRectF(0, y, std::max(0.0, width() - hourruler::kLabelRightInset), h);
}

QRectF VQHourTimelineView::bubbleRect() const
{
    const double y = yForTime(m_time) - hourruler::kBubbleHeight / 2;
    return QRectF(1, y, std::max(0.0, width() - 2.0), hourruler::kBubbleHeight);
}

QRectF VQHourTimelineView::shownRect() const
{
    // The ruler is the document of a scroll view: what its clip view shows of it.
    if (!parentWidget())
        return QRectF(rect());
    return QRectF(rect()).intersected(QRectF(mapFromParent(QPoint(0, 0)), QSizeF(parentWidget()->size())));
}

void VQHourTimelineView::drawRect(QPainter& painter, const QRect&)
{
    painter.save();
    painter.setFont(m_font);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bubble = bubbleRect();
    const QRectF shown = shownRect();
    for (int hour = 1; hour < hourruler::kHoursPerDay; ++hour) {
        const QRectF r = labelRect(hour);
        // The bubble covers the labels it overlaps; a label the pane's edge would cut (the
        // all-day block above it) is left out the same way rather than drawn in part.
        if ((m_showsBubble && r.intersects(bubble)) || !shown.contains(r))
            continue;
        painter.setPen(m_labelColor);
        painter.drawText(r, Qt::AlignRight | Qt::AlignVCenter, hourruler::hourLabel(hour, m_uses24));
    }
    if (m_showsBubble) {
        QPainterPath path;
        path.addRoundedRect(bubble, bubble.height() / 2, bubble.height() / 2);
        painter.fillPath(path, palette().color(QPalette::Base));
        painter.setPen(QPen(m_bubbleColor, 1));
        painter.drawPath(path);
        painter.drawText(bubble, Qt::AlignCenter, hourruler::timeText(m_time, m_uses24));
    }
    painter.restore();
}

VQInternalGradientView::VQInternalGradientView(QWidget* parent) : VQLayerBackedView(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only the fade is drawn: the base class's white background would show through it on a dark page.
    setBackgroundColor(QColor());
}

void VQInternalGradientView::setGradient(std::optional<QGradientStops> stops)
{
    m_stops = std::move(stops);
    update();
}

void VQInternalGradientView::drawRect(QPainter& painter, const QRect&)
{
    if (!m_stops || m_stops->isEmpty())
        return;
    QLinearGradient g(QPointF(0, 0), QPointF(0, height()));
    g.setStops(*m_stops);
    painter.fillRect(rect(), g);
}

VQInternalCalendarDayTimelineView::VQInternalCalendarDayTimelineView(QWidget* parent)
    : VQScrollView(parent), m_hourView(new VQHourTimelineView(contentView())), m_header(new VQInternalGradientView(contentView()))
{
    setShowsHorizontalScrollIndicator(false);
    setShowsVerticalScrollIndicator(false);
    // A child of the clip view placed outside the document: scrolling never moves it.
    m_header->setGeometry(kHeaderFrame);
    m_header->raise();
    setDayHeight(m_dayHeight);
}

void VQInternalCalendarDayTimelineView::setTheme(std::shared_ptr<const VQCalendarWeekViewTheme> theme)
{
    m_theme = std::move(theme);
    if (!m_theme) {
        m_header->setGradient(std::nullopt);
        return;
    }
    QColor top = m_theme->values().activeBackgroundColor.toQColor();
    // The hours lie on the page's colour (dark on a dark desktop), not the base class's white.
    m_hourView->setBackgroundColor(top);
    QColor clear = top;
    clear.setAlphaF(0);
    m_header->setGradient(QGradientStops{{0.0, top}, {1.0, clear}});
}

void VQInternalCalendarDayTimelineView::setDayHeight(double height)
{
    m_dayHeight = std::max(0.0, height);
    setNeedsLayout();
    layoutIfNeeded();
}

void VQInternalCalendarDayTimelineView::layoutSubviews()
{
    setContentSize(QSizeF(pageSize().width(), m_dayHeight));
    setDocumentFrame(m_hourView, QRectF(0, 0, pageSize().width(), m_dayHeight));
    m_header->raise();
}

void VQInternalCalendarDayTimelineView::contentOffsetChanged()
{
    m_hourView->update();
}
