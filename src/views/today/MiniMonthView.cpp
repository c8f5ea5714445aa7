/*
 * Draws one month as a grid of day cells and turns clicks, keys, context menus and dropped items
 * into dates. setupMonth fixes the first shown day and the number of week rows; geometryForSize
 * derives the cell sizes from the widget size, and painting and hit testing both build on it, so a
 * point maps to the cell drawn there. A picked day runs the host's action if one is set, else it
 * is posted as a notification. The selection is clipped to the shown month, so the month has to be
 * set before the range. Drops change the calendar store and are saved item by item.
 */
#include "views/today/MiniMonthView.h"
#include "platform/StaticInit.h"

#include "common/colors/KRColor.h"
#include "common/date/CalendarCache.h"
#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "objectstore/Error.h"
#include "common/logging/KRLog.h"
#include "common/colors/Contrast.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "views/calendar/BaseCalendarViewController.h"
#include "views/calendar/DayColors.h"
#include "views/focus/FilterMenus.h"
#include "views/groups/menus/RowMenuServices.h"
#include "viewobjects/pasteboard/VQItemPasteboard.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

using namespace NSDateExtensions;

namespace {

constexpr uint32_t kMonthAndYearFormatter = 20;
// Translucent, so whatever lies behind the cell still shows through the selection.
const QColor kSelectionFill = QColor::fromRgbF(0.3f, 0.3f, 0.3f, 0.3f);
const QColor kWeekendText = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);
const QColor kDarkGreyText = QColor::fromRgbF(1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f);
const QColor kLightGreyText = QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3, 1.0f);
// The heat colours are stored opaque; heatColor sets the alpha on a copy. The red one also serves
// drawGrid for today's disc and ring.
const QColor kYellowHeat = QColor::fromRgbF(1.0f, 0.93f, 0.296f);
const QColor kOrangeHeat = QColor::fromRgbF(1.0f, 0.5f, 0.0f);
const QColor kRedHeat = QColor::fromRgbF(1.0f, 0.0f, 0.0f);
const QColor kDragMarker = QColor::fromRgbF(0.0f, 1.0f, 0.0f);

QFont systemFont(double size, bool bold)
{
    QFont f = QApplication::font();
    // Qt takes only pixel sizes above zero, and in a very low view the computed size can be zero
    // or negative, hence the lower bound of 1.
    f.setPixelSize(std::max(1, int(std::lround(size))));
    f.setBold(bold);
    return f;
}

// The narrow weekday symbol of index 0 (Sunday) to 6. Locales without narrow names (the C
// locale answers digits) give the short name's first letter.
QString weekdayLetter(int index)
{
    // QLocale counts Monday as 1 to Sunday as 7, so only index 0 needs mapping.
    const int day = index == 0 ? 7 : index;
    const QString narrow = QLocale().dayName(day, QLocale::NarrowFormat);
    if (!narrow.isEmpty() && !narrow.at(0).isDigit())
        return narrow;
    return QLocale().dayName(day, QLocale::ShortFormat).left(1);
}

// The design's colour where it reads on the widget's background, else one that does.
QColor readable(const QColor& wanted, const QWidget* w) { return KRContrast::readableOn(wanted, w->palette().color(w->backgroundRole())); }

int monthOf(platform::TimeValue t) { return month(t); }

// The largest centred square of the cell, inset by a tenth of its smaller side.
QRectF markerCircle(const QRectF& cell)
{
    // A cell of 28 by 20 gives a square of 16 by 16: 4 is cut from the left and right to centre
    // it, then 2 from each side as the inset. drawGrid grows it again by 2 per side for the discs,
    // which then fill the row height of 20.
    const double w = cell.width(), h = cell.height();
    if (w <= h)
        return cell.adjusted(w * 0.1, (h - w) * 0.5 + w * 0.1, -w * 0.1, -((h - w) * 0.5 + w * 0.1));
    return cell.adjusted((w - h) * 0.5 + h * 0.1, h * 0.1, -((w - h) * 0.5 + h * 0.1), -h * 0.1);
}

} // namespace

// The single list of formats a drop may carry: dragEnterEvent and dragMoveEvent check against it,
// and performDrop has to be able to read what it lets in.
QStringList KRDMiniMonthView::acceptedDragTypes()
{
    return {kCorvaneIDPasteboardType, kEventDragType, kTaskDragType, kNoteDragType, vqpasteboard::kCalendarItemType};
}

namespace {

// Without a host's question the drop asks the row menus' span question.
int askSpanWithRowMenus(KRDMiniMonthView::SpanOptions options)
{
    // With no span question installed the answer is -1, as for a cancel, so a repeating event
    // stays where it is rather than moving with a scope nobody chose.
    const RowMenuServices& services = rowMenuServices();
    if (!services.spanRequest)
        return -1;
    const std::vector<int>& offered = options == KRDMiniMonthView::SpanOptionsForEKEvents      ? EventSpan::kOptionsForSystemEvents
                                      : options == KRDMiniMonthView::SpanOptionsForRootKREvents ? EventSpan::kOptionsForRoots
                                                                                                : EventSpan::kOptionsForOccurrences;
    const int span = services.spanRequest(offered, false);
    // dropItem treats a negative span as a cancel, so the menus' own cancel value is translated
    // here.
    return span == EventSpan::kCancel ? -1 : span;
}

} // namespace

KRDMiniMonthView::KRDMiniMonthView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("miniMonthView"));
    setAccessibleName(tr("Month"));
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(220, 170);
    // Single-shot timer that holds back a click until it can no longer become a double click;
    // pickDate starts it and leaves the date in m_pendingTapDate.
    m_singleTap = new QTimer(this);
    m_singleTap->setSingleShot(true);
    connect(m_singleTap, &QTimer::timeout, this, [this] { singleTapWithDate(m_pendingTapDate); });
    setFirstTimeInMonth(beginningOfDay(firstOfMonth(platform::currentTime())));
}

KRDMiniMonthView::~KRDMiniMonthView() = default;

// ---- month and selection ----

int KRDMiniMonthView::firstWeekdaySetting() const
{
    // 1 to 7 name a weekday, with 1 for Sunday, and 0 means the week starts on today's weekday.
    // The row count and the header treat 8 as Sunday, while startOfWeekForTime gets it unchanged.
    // Stored values outside 0 to 8 fall back to 1.
    const int f = int(KRDefaultKeys::sharedGroupDefaults().integerForKey(KRDefaultKeys::KRFirstDayOfMonthView));
    return (f < 0 || f > 8) ? 1 : f;
}

// Expects a time on the first day of a month: only the time of day is normalised here, and
// setupMonth counts the days and rows from this value.
void KRDMiniMonthView::setFirstTimeInMonth(platform::TimeValue t)
{
    if (t == m_firstTimeInMonth)
        return;
    m_firstTimeInMonth = startOfDayForTime(defaultTimeZone(), t);
    setupMonth(m_firstTimeInMonth);
}

void KRDMiniMonthView::setupMonth(platform::TimeValue first)
{
    const int setting = firstWeekdaySetting();
    const int firstWeekday = setting == 0 ? weekdayForTime(platform::currentTime()) : (setting == 8 ? 1 : setting);
    // A month with a clock change is an hour longer or shorter than whole days, so the quotient is
    // rounded: 30 days and one hour give 30.04, which becomes 30.
    const int days = int(std::lround((firstOfNextMonth(first) - first) / 86400.0));
    const int weekday = weekdayForTime(first);
    // The number of days of this month in its first row, from 1 to 7. With weeks from Sunday (1)
    // and a month starting on Wednesday (4) it is 1 - 4 + 7 = 4, Wednesday to Saturday.
    const int inFirstRow = firstWeekday > weekday ? firstWeekday - weekday : firstWeekday - weekday + 7;
    // The first row counts as one and the remaining days fill whole weeks, rounded up. With 30
    // days and 4 of them in the first row, 26 / 7 rounds up to 4, so 5 rows. The result runs from
    // 4, for 28 days starting on the first weekday, to 6.
    m_rowCount = int(std::ceil(float(days - inFirstRow) / 7.0f)) + 1;
    m_firstTimeInView = startOfWeekForTime(setting, first);
}

void KRDMiniMonthView::setSelectedRange(platform::TimeValue start, platform::TimeValue end)
{
    if (start == m_selectedStart && end == m_selectedEnd)
        return;
    // One missing end clears the whole selection, so the other code has to test only
    // m_selectedStart.
    if (platform::isNoDate(start) || platform::isNoDate(end)) {
        m_selectedStart = m_selectedEnd = platform::noDateTime;
    } else {
        // The range is clipped to the shown month. With March shown, a range from 27 February to 3
        // March becomes 1 to 3 March. Callers that change the month must do that first, or the
        // range is clipped against the old one.
        m_selectedStart = std::max(start, m_firstTimeInMonth);
        m_selectedEnd = std::min(end, lastDayOfMonthForTime(defaultTimeZone(), m_firstTimeInMonth));
    }
    updateAccessibleText();
    update();
}

// Selects the whole day but leaves the shown month alone, so a day outside that month needs
// setFirstTimeInMonth first.
void KRDMiniMonthView::setDisplayedDate(platform::TimeValue date) { setSelectedRange(beginningOfDay(date), endOfDay(date)); }

platform::TimeValue KRDMiniMonthView::displayedDate() const
{
    if (platform::isNoDate(m_selectedStart))
        return platform::noDateTime;
    // The selection holds only whole days, so the present time of day is put on the selected one.
    return timeCombiningDateAndTimeOfDay(defaultTimeZone(), m_selectedStart, platform::currentTime());
}

// The selection is only painted, so assistive technology learns of it through this text;
// setSelectedRange refreshes it with each change.
void KRDMiniMonthView::updateAccessibleText()
{
    if (platform::isNoDate(m_selectedStart))
        setAccessibleDescription(QString());
    else
        setAccessibleDescription(QLocale().toString(platform::toQDateTime(m_selectedStart).date(), QLocale::LongFormat));
}

// ---- heat map ----

void KRDMiniMonthView::setHeatMap(const QHash<qint64, double>& counts, quint64 maxCount)
{
    // The first call is stored even when the map is empty, because having a heat map at all
    // changes the drawing: the digits turn bold. The keys are day numbers in the default time
    // zone, as drawGrid looks them up.
    if (!(m_hasHeatMap && counts == m_heatMap)) {
        m_heatMap = counts;
        m_heatMax = maxCount;
        m_hasHeatMap = true;
    }
    update();
}

QColor KRDMiniMonthView::heatColor(double count, quint64 heatMax)
{
    // An invalid colour means no fill; drawGrid tests for it and then draws the day as it would
    // without a heat map.
    if (count <= 0 || heatMax == 0)
        return {};
    // With heatMax 10 the bands end at 3 and 6. A count of 1.5 gives yellow at half alpha, 4 gives
    // orange and 7 gives red. In the two upper bands the quotient passes 1 and is capped, as
    // setAlphaF takes 0 to 1, so only yellow fades.
    const double low = 0.3 * double(heatMax), mid = 2 * low;
    QColor c;
    if (count <= low) {
        c = kYellowHeat;
        c.setAlphaF(float(count / low));
    } else if (count <= mid) {
        c = kOrangeHeat;
        c.setAlphaF(float(std::min(1.0, (count + low) / mid)));
    } else {
        c = kRedHeat;
        c.setAlphaF(float(std::min((count + mid) / double(heatMax), 1.0)));
    }
    return c;
}

// ---- geometry ----

KRDMiniMonthView::Geometry KRDMiniMonthView::geometryForSize(const QSizeF& b) const
{
    Geometry g;
    // Room is always kept for six week rows, plus the weekday line and, if shown, the month name,
    // so the cells keep their height from month to month. With a margin of 5, a view of 220 by 170
    // with the name gets rows of 20 and columns of 28; flooring keeps the cell edges on whole
    // pixels.
    g.rowHeight = std::floor((b.height() - 2 * m_margin) / (m_showsMonthName ? 8 : 7));
    g.colWidth = std::floor((b.width() - 4 * m_margin) / 7);
    if (m_singleColumn) {
        // Single-column views use square cells, sized by the tighter direction; the width left
        // over is split through leftMargin.
        g.rowHeight = g.colWidth = std::min(g.rowHeight, g.colWidth);
        g.leftMargin = (b.width() - 7 * g.colWidth) * 0.5;
    }
    g.fontSize = std::round(g.rowHeight * (m_onMyOwn ? 0.7 : 0.5));
    g.titleFontSize = std::round(g.rowHeight * (m_onMyOwn ? 0.8 : 0.6));
    g.headerRect = QRectF(0, 0, b.width(), m_showsMonthName ? 2 * g.rowHeight : g.rowHeight);
    g.calendarRect = QRectF(0, g.headerRect.height(), b.width(), m_rowCount * g.rowHeight);
    return g;
}

double KRDMiniMonthView::heightWithWidth(double width) const
{
    // Only single-column views have a height that follows from their width; the others answer 0.
    // The 2 stands for the month name and the weekday line. A width of 220 with a margin of 5
    // gives cells of 28, so a month of five rows needs 28 * 7 = 196.
    return m_singleColumn ? std::floor((width - 4 * m_margin) / 7) * (m_rowCount + 2) : 0;
}

// drawGrid computes its cells by this same formula and timeAtPoint inverts it; a change to one has
// to be made in all three.
QRectF KRDMiniMonthView::cellRect(int row, int column) const
{
    const Geometry g = geometryForSize(size());
    return QRectF(m_margin + g.leftMargin + column * g.colWidth, g.headerRect.height() + row * g.rowHeight, g.colWidth, g.rowHeight);
}

// With daysOnly the answer is a day actually hit, or no date. Without it, points outside the month
// fall back to its first or last day, so that the context menu has a day to work on even over the
// header.
platform::TimeValue KRDMiniMonthView::timeAtPoint(const QPointF& p, bool daysOnly) const
{
    const Geometry g = geometryForSize(size());
    if (daysOnly && !g.calendarRect.contains(p))
        return platform::noDateTime;
    if (p.y() < g.calendarRect.top())
        return daysOnly ? platform::noDateTime : m_firstTimeInMonth;
    // A view too small for its cells has a column width or row height of zero or less, which must
    // not reach the divisions below.
    if (g.colWidth <= 0 || g.rowHeight <= 0)
        return platform::noDateTime;
    // The clamps give points in the side margins to the outer columns and points below the grid to
    // the last row. With columns of 28, a margin of 5 and no left margin, x = 70 gives 65 / 28 =
    // 2.3, so column 2.
    const int column = std::clamp(int(float(p.x() - m_margin - g.leftMargin) / float(g.colWidth)), 0, 6);
    const int row = std::clamp(int(float(p.y() - g.calendarRect.top()) / float(g.rowHeight)), 0, m_rowCount - 1);
    const platform::TimeValue day = timeByAddingDays(m_firstTimeInView, 7 * row + column);
    // Here the days of the neighbouring months can be picked too, so the day is returned as it is.
    if (m_onMyOwn || m_showsNonMonthDays)
        return day;
    if (day < m_firstTimeInMonth)
        return daysOnly ? platform::noDateTime : m_firstTimeInMonth;
    const platform::TimeValue last = lastDayOfMonthForTime(defaultTimeZone(), m_firstTimeInMonth);
    if (day > last)
        return daysOnly ? platform::noDateTime : last;
    return day;
}

// ---- drawing ----

void KRDMiniMonthView::paintEvent(QPaintEvent* event)
{
    if (width() == 0 || height() == 0)
        return;
    // Drawn over the parent's background: the view has none of its own.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (platform::isNoDate(m_firstTimeInView))
        return;
    const Geometry g = geometryForSize(size());
    const int setting = firstWeekdaySetting();
    // The same mapping as in setupMonth, so that the weekday letters stand over the columns of
    // their days.
    const int firstWeekday = setting == 0 ? weekdayForTime(platform::currentTime()) : (setting == 8 ? 1 : setting);
    if (event->rect().intersects(g.headerRect.toAlignedRect()))
        drawHeader(p, g, firstWeekday);
    if (event->rect().intersects(g.calendarRect.toAlignedRect()))
        drawGrid(p, g);
    if (hasFocus()) {
        QPen pen(palette().highlight().color());
        pen.setWidthF(1.5);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

void KRDMiniMonthView::drawHeader(QPainter& p, const Geometry& g, int firstWeekday)
{
    double y = m_margin;
    p.setPen(readable(kDarkGreyText, this));
    if (m_showsMonthName) {
        const DateFormatter* formatter = KRDateFormatterCacheController::sharedController().CFFormatterForType(kMonthAndYearFormatter);
        p.setFont(systemFont(g.titleFontSize, false));
        p.drawText(QRectF(m_margin, m_margin, width() - 2 * m_margin, g.rowHeight).toAlignedRect(), Qt::AlignCenter,
                   stringFromTimeWithFormatter(formatter, m_firstTimeInMonth));
        // The month name takes the first of the two header rows, which moves the weekday letters
        // to the second.
        y += g.rowHeight;
    }
    // The index wraps after Saturday: with weeks from Monday (2) the columns ask for 1 to 6 and
    // then 7 % 7 = 0, Sunday.
    p.setFont(systemFont(g.titleFontSize * 0.7, true));
    for (int c = 0; c < 7; ++c)
        p.drawText(QRectF(m_margin + g.leftMargin + c * g.colWidth, y, g.colWidth, g.rowHeight).toAlignedRect(), Qt::AlignCenter,
                   weekdayLetter((firstWeekday - 1 + c) % 7));
}

void KRDMiniMonthView::drawGrid(QPainter& p, const Geometry& g)
{
    const platform::TimeValue today = startOfDayForTime(defaultTimeZone(), platform::currentTime());
    const QFont regular = systemFont(g.fontSize - 1, false), bold = systemFont(g.fontSize - 1, true), large = systemFont(g.fontSize + 1, true);
    // One line height serves all cells, including the larger dragged digit, so the numbers of a
    // row start at the same height. A row of 20 with text 14 high starts it 3 down.
    const double textHeight = QFontMetricsF(m_hasHeatMap ? bold : regular).height();
    const double textOffset = (g.rowHeight - textHeight) * 0.5;
    const int shownMonth = monthOf(m_firstTimeInMonth);
    for (int r = 0; r < m_rowCount; ++r) {
        for (int c = 0; c < 7; ++c) {
            const QRectF cell(m_margin + g.leftMargin + c * g.colWidth, g.headerRect.height() + r * g.rowHeight, g.colWidth, g.rowHeight);
            const platform::TimeValue t = timeByAddingDays(m_firstTimeInView, 7 * r + c);
            const bool isToday = isSameDayInDefaultTimeZone(t, today);
            // Both ends of the range are included. Today is left out because it carries its own
            // marker.
            if (!platform::isNoDate(m_selectedStart) && m_selectedStart <= t && t <= m_selectedEnd && !isToday)
                p.fillRect(cell, kSelectionFill);
            const bool inMonth = monthOf(t) == shownMonth;
            if (!inMonth && !m_showsNonMonthDays)
                continue;
            // The day under a drag outranks everything else: it skips the heat fill, gets the
            // green disc and uses the larger font.
            const bool dragged = !platform::isNoDate(m_draggedOnTime) && isSameDayInDefaultTimeZone(t, m_draggedOnTime);
            QFont font = dragged ? large : (isToday || m_hasHeatMap) ? bold : regular;
            QColor text = !inMonth ? readable(kLightGreyText, this) : isWeekendTime(t) ? readable(kWeekendText, this) : readable(kDarkGreyText, this);
            bool heatDrawn = false;
            if (!dragged && m_hasHeatMap) {
                const QColor fill = heatColor(m_heatMap.value(dayNumberForTime(defaultTimeZone(), t), 0.0), m_heatMax);
                if (fill.isValid()) {
                    heatDrawn = true;
                    p.save();
                    // Today shows its heat inside a red ring in place of the solid red disc, which
                    // would hide the fill.
                    if (isToday) {
                        p.setPen(QPen(kRedHeat, 2));
                        p.setBrush(Qt::NoBrush);
                        p.drawEllipse(markerCircle(cell).adjusted(-1, -1, 1, 1));
                        QPainterPath clip;
                        clip.addEllipse(markerCircle(cell));
                        // The clip makes the rectangular fill round. The save and restore around
                        // it are needed, or the following cells would be clipped to this circle as
                        // well.
                        p.setClipPath(clip);
                        p.fillRect(cell, fill);
                    } else {
                        QPainterPath rounded;
                        rounded.addRoundedRect(cell.adjusted(1, 1, -1, -1), 4, 4);
                        p.fillPath(rounded, fill);
                    }
                    p.restore();
                    // The grey chosen above was matched to the widget's background; on a heat fill
                    // the digits need a colour that contrasts with the fill instead.
                    text = contrastingTextColor(KRColor::fromQColor(fill)).toQColor();
                }
            }
            if (dragged || (isToday && !heatDrawn)) {
                p.setPen(Qt::NoPen);
                p.setBrush(dragged ? kDragMarker : kRedHeat);
                p.drawEllipse(markerCircle(cell).adjusted(-2, -2, 2, 2));
                text = Qt::white;
            }
            p.setFont(font);
            p.setPen(text);
            p.drawText(QRectF(cell.x(), cell.y() + textOffset, g.colWidth, g.rowHeight).toAlignedRect(), Qt::AlignHCenter | Qt::AlignTop,
                       QString::number(dayOfMonth(t)));
        }
    }
}

// ---- clicks and keys ----

void KRDMiniMonthView::pickDate(platform::TimeValue date, bool fromClick)
{
    if (m_onMyOwn && !platform::isNoDate(date)) {
        // The month comes before the range, because setSelectedRange clips to the month shown at
        // that moment.
        if (monthOf(date) != monthOf(m_firstTimeInMonth) || !isSameMonthAs(date, m_firstTimeInMonth))
            setFirstTimeInMonth(beginningOfDay(firstOfMonth(date)));
        setSelectedRange(beginningOfDay(date), endOfDay(date));
    }
    if (m_action) {
        m_action();
        return;
    }
    // Nothing to wait for in these cases, so the day is reported at once; a click on a day in the
    // other views waits out the double-click interval.
    if (platform::isNoDate(date) || m_singleColumn || !fromClick) {
        singleTapWithDate(date);
        return;
    }
    m_pendingTapDate = date;
    m_singleTap->start(QApplication::doubleClickInterval());
}

void KRDMiniMonthView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::RightButton)
        return; // the context-menu event follows
    if (event->modifiers() & Qt::ControlModifier) {
        // Takes the nearest day of the month where no day was hit, as contextMenuEvent does, while
        // a plain click below accepts only a real day.
        showDayMenu(event->position().toPoint(), timeAtPoint(event->position(), false));
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_lastTappedPoint = event->position();
    pickDate(timeAtPoint(event->position(), true), true);
}

// The base class is not called on purpose: its default handler passes the event on to
// mousePressEvent, which would start the pending tap again.
void KRDMiniMonthView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second click cancels the pending single tap; this program has no calendar window to
    // switch to, so nothing else happens.
    if (event->button() == Qt::LeftButton && m_singleTap->isActive())
        m_singleTap->stop();
}

void KRDMiniMonthView::singleTapWithDate(platform::TimeValue date)
{
    auto& center = platform::NotificationCenter::defaultCenter();
    if (platform::isNoDate(date)) {
        // A click that hit no day is still posted, but without any info, so observers must cope
        // with a missing date. Single-column views stay silent.
        if (!m_singleColumn)
            center.post(MiniMonthDayTappedNotification);
        return;
    }
    const QVariantMap info{{QStringLiteral("date"), QVariant::fromValue(date)},
                           {QStringLiteral("lastTappedPoint"), m_lastTappedPoint},
                           {QStringLiteral("view"), QVariant::fromValue<QObject*>(this)}};
    center.post(m_singleColumn ? MiniMonthDayTappedSingleNotification : MiniMonthDayTappedNotification, nullptr, info);
}

void KRDMiniMonthView::keyPressEvent(QKeyEvent* event)
{
    // Without a selection the keys start from today, so the right arrow then selects tomorrow.
    platform::TimeValue day = platform::isNoDate(m_selectedStart) ? beginningOfDay(platform::currentTime()) : m_selectedStart;
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Up: step = -7; break;
    case Qt::Key_Down: step = 7; break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Picks the day as a click would, but without the wait for a second click.
        pickDate(day, false);
        return;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // A step may cross into another month: Down from 31 January gives 7 February, and the grid
    // then turns to February before the range is set, which would otherwise be clipped to January.
    day = timeByAddingDays(day, step);
    // Keys always move the selection, also for views that leave that to their owner.
    if (!isSameMonthAs(day, m_firstTimeInMonth))
        setFirstTimeInMonth(beginningOfDay(firstOfMonth(day)));
    setSelectedRange(beginningOfDay(day), endOfDay(day));
    if (m_action)
        m_action();
}

// ---- the empty-space menu ----

EmptyMenuController* KRDMiniMonthView::emptyMenuController()
{
    // Built on first use and kept as a member, since popup() returns at once and the controller
    // has to outlive the open menu.
    if (!m_emptyMenu) {
        m_emptyMenu = std::make_unique<EmptyMenuController>();
        m_emptyMenu->setDelegate(this);
    }
    return m_emptyMenu.get();
}

void KRDMiniMonthView::setEditorDelegate(KRDBaseCalendarViewController* delegate) { m_editorDelegate = delegate; }

void KRDMiniMonthView::contextMenuEvent(QContextMenuEvent* event)
{
    showDayMenu(event->pos(), timeAtPoint(event->pos(), false));
}

void KRDMiniMonthView::showDayMenu(const QPoint& at, platform::TimeValue day)
{
    EmptyMenuController* controller = emptyMenuController();
    // The point and the day are set before the menu is fetched and validated; the create and
    // colour commands read them back from the controller once an entry is chosen.
    controller->setMenuPoint(at);
    controller->setSelectedTime(day);
    if (QMenu* menu = controller->menu()) {
        controller->validateMenu();
        menu->popup(mapToGlobal(at));
    }
}

bool KRDMiniMonthView::emptyMenuAnswers(EmptyMenuCommand command) const
{
    // No paste here: a pasted item needs a time the month grid does not give.
    return command != EmptyMenuCommand::Paste;
}

void KRDMiniMonthView::createNewEvent(EmptyMenuController& sender)
{
    // Without an editor delegate the command does nothing. The rectangle of one pixel anchors the
    // popover at the point where the menu was opened.
    if (m_editorDelegate)
        m_editorDelegate->showPopoverForNewItemOfType(QStringLiteral("KRCalEvent"), this, QRect(sender.menuPoint(), QSize(1, 1)),
                                                      KRDBaseCalendarViewController::kMaxXEdge, sender.selectedTime(), false);
}

void KRDMiniMonthView::createNewTask(EmptyMenuController& sender)
{
    if (m_editorDelegate)
        m_editorDelegate->showPopoverForNewItemOfType(QStringLiteral("KRCalTask"), this, QRect(sender.menuPoint(), QSize(1, 1)),
                                                      KRDBaseCalendarViewController::kMaxXEdge, sender.selectedTime(), false);
}

void KRDMiniMonthView::colorDay(EmptyMenuController& sender)
{
    // The day's present colour is handed to the picker together with the day.
    KRDColorHandler::pickNewColorFromView(this, QRect(sender.menuPoint(), QSize(1, 1)), KRDColorHandler::colorForTime(sender.selectedTime()),
                                          sender.selectedTime());
}

void KRDMiniMonthView::removeColorDay(EmptyMenuController& sender) { KRDColorHandler::removeColorForTime(sender.selectedTime()); }

// ---- drops ----

namespace {
bool offersAcceptedType(const QMimeData* data)
{
    if (!data)
        return false;
    for (const QString& type : KRDMiniMonthView::acceptedDragTypes())
        if (data->hasFormat(type))
            return true;
    return false;
}
} // namespace

void KRDMiniMonthView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!offersAcceptedType(event->mimeData()))
        return event->ignore();
    // Only the highlighted day is kept here, for painting; performDrop works the day out again
    // from the drop point. Over the header or another place without a day the marker disappears.
    m_draggedOnTime = timeAtPoint(event->position(), true);
    update();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void KRDMiniMonthView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!offersAcceptedType(event->mimeData()))
        return event->ignore();
    m_draggedOnTime = timeAtPoint(event->position(), true);
    update();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void KRDMiniMonthView::dragLeaveEvent(QDragLeaveEvent*)
{
    m_draggedOnTime = platform::noDateTime;
    update();
}

void KRDMiniMonthView::dropEvent(QDropEvent* event)
{
    const bool copyOnly = event->possibleActions() == Qt::CopyAction;
    if (performDrop(*event->mimeData(), event->position(), copyOnly))
        event->acceptProposedAction();
    else
        event->ignore();
}

bool KRDMiniMonthView::performDrop(const QMimeData& data, const QPointF& point, bool copyOnly)
{
    // Qt sends no leave event after a drop, so the marker is cleared here, before the first way
    // out.
    m_draggedOnTime = platform::noDateTime;
    update();
    const platform::TimeValue day = timeAtPoint(point, true);
    if (platform::isNoDate(day))
        return false;
    // Midday keeps the target well inside the day; dropItem uses only its date and takes the time
    // of day from elsewhere.
    const platform::TimeValue dropDay = middayForTime(defaultTimeZone(), day);
    QStringList ids;
    for (const auto& id : KRDCalendarFilterMenus::draggedItems(data))
        ids << id->stringValue();
    // The item kinds of this program's own drags carry identifiers one a line.
    for (const QString& type : {kEventDragType, kTaskDragType, kNoteDragType})
        if (data.hasFormat(type))
            for (const QString& line : QString::fromUtf8(data.data(type)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                ids << line.trimmed();
    if (copyOnly)
        return true;
    // dropItem saves each item by itself. If the second of three is refused, the first stays moved
    // and the third is not tried.
    for (const QString& id : std::as_const(ids))
        if (!dropItem(id, dropDay))
            return false;
    return true;
}

bool KRDMiniMonthView::dropItem(const QString& idString, platform::TimeValue dropDay)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    const auto id = CorvaneID::CorvaneIDFromString(idString);
    const objectstore::ObjectPtr object = (store && id) ? store->fetchObjectWithID(id) : nullptr;
    if (!object)
        return false;
    // A refused item rolls back whatever this item changed: nothing rides on a later save.
    auto refuse = [store] {
        store->rollbackChanges();
        return false;
    };
    const auto& zone = defaultTimeZone();
    if (auto event = std::dynamic_pointer_cast<KRCalEvent>(object)) {
        // An event dropped on its own day is refused before anything has changed, so no rollback
        // is needed.
        if (isSameDayInTimeZone(zone, event->occurrenceTime(), dropDay))
            return false;
        // A span of 0 means this event alone, which needs no question: it is what single events
        // and detached occurrences get.
        int span = 0;
        if (event->recurrenceRule() && !event->isDetached()) {
            const auto root = event->rootItem();
            const SpanOptions options = std::dynamic_pointer_cast<KRCalEventEK>(event) ? SpanOptionsForEKEvents
                                        : (!root || root == event)                    ? SpanOptionsForRootKREvents
                                                                                      : SpanOptionsForKREventOcurrences;
            span = m_spanRequest ? m_spanRequest(options) : askSpanWithRowMenus(options);
            if (span < 0)
                return false;
        }
        // Start and end are worked out before any setter runs. The event keeps its time of day and
        // length: 17 March 9:00 to 10:00 dropped on the 19th becomes 19 March 9:00 to 10:00.
        const platform::TimeValue oldStart = event->occurrenceTime();
        const platform::TimeValue newStart = timeCombiningDateAndTimeOfDay(zone, dropDay, oldStart);
        const platform::TimeValue newEnd = newStart + event->duration();
        std::shared_ptr<KRCalEvent> changed = event;
        if (span == 2) {
            if (auto rootEvent = event->rootItem())
                changed = rootEvent;
            // For span 2 the root moves by the same distance as the dropped occurrence, not to the
            // drop day. If the occurrence goes from 17 to 19 March, a root on 3 March goes to 5
            // March.
            changed->setOccurrenceTime(changed->occurrenceTime() + (newStart - oldStart));
            changed->setEndTime(changed->endTime() + (newEnd - event->endTime()));
        } else {
            event->setOccurrenceTime(newStart);
            event->setEndTime(newEnd);
        }
        if (span != 0) {
            if (auto oldRule = changed->recurrenceRule()) {
                // The shift is made on a copy of the rule, so the old rule object is not edited.
                auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
                rule->copyDataFromRecurrenceRule(*oldRule);
                rule->updateRuleFromOriginalTime(oldStart, changed->occurrenceTime());
                changed->setRecurrenceRule(rule, false);
            }
        }
        objectstore::Error error;
        std::shared_ptr<KRCalEvent> result;
        if (!store->updateEvent(changed, span, &result, &error)) {
            KR_LOG_ERROR(QStringLiteral("A dropped event would not move: %1").arg(error.description()));
            return refuse();
        }
    } else if (auto task = std::dynamic_pointer_cast<KRCalTask>(object)) {
        const platform::TimeValue oldDue = task->dueTime();
        // The end of the day is the due time unless the task has a time of its own, which is put
        // in further down. Comparing with it also means that a start on the drop day itself does
        // not count as too late.
        platform::TimeValue newDue = endOfDayForTime(zone, dropDay);
        const platform::TimeValue oldStart = task->startTime();
        if (!platform::isNoDate(oldStart) && oldStart > newDue) {
            // A task without a due date keeps no distance to it.
            const int64_t n = platform::isNoDate(oldDue) ? 0 : std::llabs(daysBetweenTimes(zone, oldStart, oldDue));
            // The start keeps its distance in days to the due date. Start 10 May and due 12 May
            // dropped on 5 May give a distance of 2, so the start lands on 3 May.
            task->setStartTime(timeByAddingDays(newDue, int(-n)));
        }
        // Done after the start check, which needs the end of the day. A task due 12 May 15:00
        // dropped on 5 May becomes due 5 May 15:00; without an old due date there is no time to
        // carry over.
        if (task->dueDateIncludesTime() && !platform::isNoDate(oldDue))
            newDue = timeCombiningDateAndTimeOfDay(zone, dropDay, oldDue);
        // The rule is shifted from the old due time to the new one, so a task without an old due
        // date is left out; so are reminders of the EK kind and recurrence types 1 and 2, whose
        // rules stay as they are.
        if (task->hasRecurrence() && !task->isEKReminder() && task->recurrenceType() != 1 && task->recurrenceType() != 2
            && !platform::isNoDate(oldDue))
            if (auto rule = task->recurrenceRule())
                rule->updateRuleFromOriginalTime(oldDue, newDue);
        task->setDueTime(newDue);
    } else if (!std::dynamic_pointer_cast<KRCalNote>(object)) {
        return false;
    }
    if (const auto error = store->saveChanges(); error.isError()) {
        KR_LOG_ERROR(QStringLiteral("A drop on the month could not be saved: %1").arg(error.message));
        return refuse();
    }
    return true;
}

const QString MiniMonthDayTappedNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("MiniMonthDayTapped");
const QString MiniMonthDayTappedSingleNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("MiniMonthDayTappedSingle");
// These strings are the format names in the drag data and are matched exactly, so a drag source
// has to use the same constants.
const QString KRDMiniMonthView::kEventDragType KR_CONSTANT_LEVEL(0) = QStringLiteral("com.halvard.krcalevent");
const QString KRDMiniMonthView::kTaskDragType KR_CONSTANT_LEVEL(0) = QStringLiteral("com.halvard.krcaltask");
const QString KRDMiniMonthView::kNoteDragType KR_CONSTANT_LEVEL(0) = QStringLiteral("com.halvard.krcalnote");
