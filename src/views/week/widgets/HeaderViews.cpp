/*
 * Builds and paints the week view's headings: a month and year title with three navigation
 * buttons, and a row of day titles sharing the row's width. The headertitles functions turn dates
 * into locale text, which the widgets store when their dates are set and later only measure and
 * paint. Button clicks leave as segmentClicked with an index from 0 to 2, and the title view
 * merely places the buttons. The day row hides titles it doesn't need and takes them back before
 * creating new ones.
 */
#include "views/week/widgets/HeaderViews.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

namespace {
// Gap between two segments of the date changer: 133 points hold 30 + 65 + 30.
constexpr int kSegmentGap = 4;
constexpr double kCirclePadding = 5.0;
// Serves both as the left margin of the title and as the gap kept before the date changer.
constexpr double kTitleLeftInset = 12.0;
constexpr int kMaxDays = 31;
} // namespace

namespace headertitles {

// Splits the title in two so the year can be drawn in a lighter weight. June 1 to 7, 2026 gives
// "June" and "2026"; June 29 to July 5 gives "Jun - Jul" and "2026"; December 28, 2026 to January
// 3, 2027 gives "Dec 2026 - Jan" and "2027" (English names). An invalid first date gives an empty
// title.
Title monthTitle(QDate first, QDate last, const QLocale& locale)
{
    if (!first.isValid())
        return {};
    // A missing or reversed end is treated as a range of one day.
    if (!last.isValid() || last < first)
        last = first;
    if (first.year() == last.year() && first.month() == last.month())
        return {locale.standaloneMonthName(first.month(), QLocale::LongFormat), QString::number(first.year())};
    QString months = locale.standaloneMonthName(first.month(), QLocale::ShortFormat);
    if (first.year() != last.year())
        months += QLatin1Char(' ') + QString::number(first.year());
    months += QStringLiteral(" - ") + locale.standaloneMonthName(last.month(), QLocale::ShortFormat);
    return {months, QString::number(last.year())};
}

// The day number must stay last and undecorated: VQDayTitleView separates name and number by
// cutting that many characters off the end.
QString dayLabel(QDate date, const QLocale& locale)
{
    return locale.dayName(date.dayOfWeek(), QLocale::ShortFormat) + QLatin1Char(' ') + QString::number(date.day());
}

} // namespace headertitles

VQDateChanger::VQDateChanger(QWidget* parent) : QWidget(parent)
{
    static const char* const kLabels[3] = {"<", "Today", ">"};
    static const char* const kNames[3] = {"Previous", "Today", "Next"};
    int x = 0;
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(tr(kLabels[i]), this);
        // The labels "<" and ">" say little to a screen reader, so the buttons get spoken names.
        b->setAccessibleName(tr(kNames[i]));
        b->setFocusPolicy(Qt::StrongFocus);
        b->setGeometry(x, 0, headertitles::kSegmentWidths[i], headertitles::kDateChangerSize.height());
        // With widths of 30, 65 and 30 the buttons start at 0, 34 and 103 and end at 133.
        x += headertitles::kSegmentWidths[i] + kSegmentGap;
        connect(b, &QPushButton::clicked, this, [this, i] { emit segmentClicked(i); });
        m_segments[i] = b;
    }
    setFixedSize(headertitles::kDateChangerSize);
}

VQInternalCalendarWeekTitleView::VQInternalCalendarWeekTitleView(QWidget* parent)
    : VQLayerBackedView(parent), m_dateChanger(new VQDateChanger(this))
{
    setAllowsVibrancy(true);
    setBackgroundColor(palette().color(QPalette::Base)); // white on a light desktop
}

void VQInternalCalendarWeekTitleView::setDateRange(QDate first, QDate last)
{
    m_title = headertitles::monthTitle(first, last, QLocale());
    setAccessibleName(m_title.text());
    update();
}

void VQInternalCalendarWeekTitleView::setTitleFontSize(double size)
{
    // Qt requires a point size above zero, so anything else becomes 1.
    m_fontSize = size > 0 ? size : 1;
    update();
}

void VQInternalCalendarWeekTitleView::resizeEvent(QResizeEvent* event)
{
    // Keeps the buttons at a fixed distance from the right edge. drawRect reads their position to
    // know where the title must stop.
    m_dateChanger->move(width() - headertitles::kDateChangerRightInset - headertitles::kDateChangerSize.width(),
                        headertitles::kDateChangerTopInset);
    VQLayerBackedView::resizeEvent(event);
}

void VQInternalCalendarWeekTitleView::drawRect(QPainter& painter, const QRect&)
{
    if (m_title.months.isEmpty())
        return;
    QFont light = font();
    light.setPointSizeF(m_fontSize);
    light.setWeight(QFont::Light);
    QFont ultraLight = light;
    ultraLight.setWeight(QFont::ExtraLight);
    const double right = m_dateChanger->x() - kTitleLeftInset;
    // Never narrower than zero, even when the buttons leave no room for text.
    QRectF box(kTitleLeftInset, 0, std::max(0.0, right - kTitleLeftInset), height());
    painter.save();
    painter.setFont(light);
    painter.setPen(palette().color(QPalette::WindowText));
    // The trailing space is measured with the months and forms the gap before the year. The months
    // are shortened first; the year gets what is left of the box.
    const QString months = QFontMetricsF(light).elidedText(m_title.months + QLatin1Char(' '), Qt::ElideRight, box.width());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, months);
    box.setLeft(box.left() + QFontMetricsF(light).horizontalAdvance(months));
    painter.setFont(ultraLight);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(ultraLight).elidedText(m_title.year, Qt::ElideRight, box.width()));
    painter.restore();
}

VQDayTitleView::VQDayTitleView(QWidget* parent) : VQLayerBackedView(parent)
{
    setBackgroundColor(QColor());
}

// An invalid date clears the label, and drawRect then paints nothing.
void VQDayTitleView::setDate(QDate date, bool isToday)
{
    m_date = date;
    m_isToday = isToday;
    m_text = date.isValid() ? headertitles::dayLabel(date, QLocale()) : QString();
    setAccessibleName(date.isValid() ? QLocale().toString(date, QLocale::LongFormat) : QString());
    update();
}

// Today's number is centred in the badge. On other days it is the tail of the centred label: in a
// title 100 wide, a label of 40 with a number of 14 puts it at 30 + 40 - 14 = 56.
QRectF VQDayTitleView::numberRect() const
{
    const QFontMetricsF fm(font());
    const QString number = QString::number(m_date.day());
    const double numberWidth = fm.horizontalAdvance(number);
    if (m_isToday) {
        const QRectF c = circleRect();
        return QRectF(c.center().x() - numberWidth * 0.5, (height() - fm.height()) * 0.5, numberWidth, fm.height());
    }
    const double total = fm.horizontalAdvance(m_text);
    const double x = (width() - total) * 0.5 + total - numberWidth;
    return QRectF(x, (height() - fm.height()) * 0.5, numberWidth, fm.height());
}

// Width of the label without its digits. The space stays in, so "Mon 12" measures "Mon " and the
// badge keeps its distance from the name.
double VQDayTitleView::nameWidth() const
{
    const QFontMetricsF fm(font());
    return fm.horizontalAdvance(m_text.left(m_text.size() - QString::number(m_date.day()).size()));
}

QRectF VQDayTitleView::circleRect() const
{
    if (!m_isToday)
        return {};
    // The badge follows the weekday's name instead of growing over it: name, then the circle, the
    // pair centred in the title.
    const QFontMetricsF fm(font());
    const double d = std::max(fm.horizontalAdvance(QString::number(m_date.day())), fm.height()) + kCirclePadding;
    const double left = (width() - (nameWidth() + d)) * 0.5 + nameWidth();
    // Grows to whole pixels: at width 100 and height 40, with a name 30 wide and a diameter of 21,
    // the circle starts at 54.5, 9.5 and becomes 22 by 22 at 54, 9.
    return QRectF(left, (height() - d) * 0.5, d, d).toAlignedRect();
}

void VQDayTitleView::drawRect(QPainter& painter, const QRect&)
{
    if (m_text.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF fm(font());
    const double total = fm.horizontalAdvance(m_text);
    const QRectF textRect((width() - total) * 0.5, 0, total, height());
    // Today is painted in parts, badge first and number on top, since the two texts have different
    // colours. Other days are drawn as one string.
    if (m_isToday) {
        const QRectF c = circleRect();
        QPainterPath path;
        path.addRoundedRect(c, c.width() * 0.5, c.height() * 0.5);
        painter.fillPath(path, m_tint);
        const QString number = QString::number(m_date.day());
        const QString name = m_text.left(m_text.size() - number.size());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(todayNameRect(), Qt::AlignLeft | Qt::AlignVCenter, name);
        painter.setPen(Qt::white);
        painter.drawText(numberRect(), Qt::AlignCenter, number);
    } else {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }
    painter.restore();
}

VQInternalCalendarWeekDaysHeaderView::VQInternalCalendarWeekDaysHeaderView(QWidget* parent)
    : VQInfiniteScrollViewReusableView(parent, false)
{
}

// Brings the number of titles to the number of days, then sets all dates anew. Surplus titles are
// hidden and kept as children of this view.
void VQInternalCalendarWeekDaysHeaderView::setDateRange(QDate first, int days, QDate today)
{
    days = std::clamp(days, 0, kMaxDays);
    while (m_titles.size() > days) {
        VQDayTitleView* t = m_titles.takeLast();
        t->hide();
        m_recycled.append(t);
    }
    while (m_titles.size() < days) {
        VQDayTitleView* t = m_recycled.isEmpty() ? new VQDayTitleView(this) : m_recycled.takeLast();
        t->show();
        m_titles.append(t);
    }
    for (int i = 0; i < days; ++i) {
        const QDate d = first.addDays(i);
        m_titles[i]->setDate(d, d == today);
    }
    // Needed even at an unchanged width, because the column width depends on the number of titles.
    layoutTitles();
}

QList<VQDayTitleView*> VQInternalCalendarWeekDaysHeaderView::dayTitles() const
{
    return m_titles;
}

// Zero days sends every title to the recycled list, ready for the next setDateRange. The empty
// dates are not read, as the date loop doesn't run.
void VQInternalCalendarWeekDaysHeaderView::prepareForReuse()
{
    setDateRange(QDate(), 0, QDate());
}

void VQInternalCalendarWeekDaysHeaderView::resizeEvent(QResizeEvent* event)
{
    VQInfiniteScrollViewReusableView::resizeEvent(event);
    layoutTitles();
}

void VQInternalCalendarWeekDaysHeaderView::layoutTitles()
{
    // Also keeps the division below from dividing by zero.
    if (m_titles.isEmpty())
        return;
    const double column = width() / double(m_titles.size());
    for (int i = 0; i < m_titles.size(); ++i) {
        // Both edges are rounded from the exact column width, so neighbours share an edge and no
        // gap or overlap builds up. A width of 100 over 7 days puts the edges at 0, 14, 29, 43,
        // 57, 71, 86 and 100.
        const int x = int(std::lround(column * i));
        const int next = int(std::lround(column * (i + 1)));
        m_titles[i]->setGeometry(x, 0, next - x, height());
    }
}
