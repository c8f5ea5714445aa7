/*
 * Draws a month as 42 day cells and turns mouse and key input on them into selection, menus and
 * signals. setMonth fixes the first and last day in view. layoutItems then reads each day's items,
 * records the lines that fit in m_shownByDay and registers a rectangle per item; painting, bar
 * runs and hit tests work from that record. It therefore has to run before them, and drawRect,
 * resizeEvent and the mouse handlers call it. The controller at the end answers the view's signals
 * with summaries and popovers, and reloads the data when the month changes.
 */
#include "views/daygrid/MonthGridView.h"

#include "common/colors/Contrast.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "viewobjects/VQCalendarItem.h"

#include <algorithm>

#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

using platform::TimeValue;

namespace {

// Day number 0 (1 January 2001) was a Monday.
int mondayBasedWeekday(int64_t dayNumber) { return int(((dayNumber % 7) + 7) % 7); }

// The calendar date of a day number of the display zone: the day's own date whatever zone the
// process runs in.
QDate dateOfDayNumber(int64_t dayNumber) { return QDate(2001, 1, 1).addDays(dayNumber); }

// Text over a colour fill: black or white, whichever stands out more.
// Black or white, whichever reads better on the fill: a mid grey's cut misses greens and oranges.
QColor textOn(const QColor& fill)
{
    // A tie goes to black.
    return KRContrast::ratio(Qt::black, fill) >= KRContrast::ratio(Qt::white, fill) ? QColor(Qt::black) : QColor(Qt::white);
}

// A missing key gives an invalid QVariant, whose toBool() is false, so an absent flag counts as
// not set.
bool flagOf(const VQItemDictionary& info, const QString& key) { return info.value(key).toBool(); }

} // namespace

KRDMonthGridView::KRDMonthGridView(QWidget* parent) : KRDCalendarView(parent)
{
    setAccessibleName(tr("Month"));
    // Leaves each cell room for its number and two item lines. With a font height of 16 the three
    // heights are 24, 20 and 19, so the minimum height is 24 + 6 * 58 = 372.
    setMinimumSize(kColumns * 60, weekdayRowHeight() + kRows * (dayTitleHeight() + 2 * itemHeight()));
}

int KRDMonthGridView::firstWeekday() const
{
    if (m_firstWeekday >= 1 && m_firstWeekday <= 7)
        return m_firstWeekday;
    const int setting = int(KRDefaultKeys::sharedGroupDefaults().integerForKey(KRDefaultKeys::KRFirstDayOfMonthView));
    if (setting >= 1 && setting <= 7)
        return setting;
    // Zero is a choice of its own in the setting, unlike in m_firstWeekday, where it means unset.
    // The rows then start on today's weekday, so the result can differ from one day to the next.
    if (setting == 0)
        return weekdayForTime(platform::currentTime());
    // The modulo moves Qt's numbers to Sunday 1 ... Saturday 7: Sunday 7 becomes 0 + 1 = 1, Monday
    // 1 becomes 2.
    return int(QLocale().firstDayOfWeek()) % 7 + 1; // Qt: Monday 1 ... Sunday 7
}

void KRDMonthGridView::setFirstWeekday(int weekday)
{
    m_firstWeekday = (weekday >= 1 && weekday <= 7) ? weekday : 0;
    // The first day in view depends on the weekday, so a month already set is computed again,
    // which also clears the selection and moves the focus. Before the first setMonth there is
    // nothing to compute.
    if (!platform::isNoDate(m_month))
        setMonth(m_month);
}

void KRDMonthGridView::setMonth(TimeValue t)
{
    const icu::TimeZone& zone = defaultTimeZone();
    m_month = firstDayOfMonthForTime(zone, t);
    // Brings the weekday to the scale of mondayBasedWeekday: Sunday 1 gives 6, Monday 2 gives 0.
    const int firstDay = (firstWeekday() + 5) % 7; // Monday 0
    // The number of cells before the first of the month, 0 to 6. Rows starting on Sunday (6) and a
    // month starting on Wednesday (2) give (2 - 6 + 7) % 7 = 3, for Sunday to Tuesday. Without the
    // + 7 the result could be negative.
    const int back = (mondayBasedWeekday(dayNumberForTime(zone, m_month)) - firstDay + 7) % 7;
    const TimeValue first = timeByAddingDays(m_month, -back);
    setFirstTimeInView(first);
    setLastTimeInView(timeByAddingDays(first, dayCount() - 1));
    clearSelectedItems();
    // The cell with this index holds the first of the month, so the keyboard starts there.
    m_focusedDay = back;
    clearPendingRedraw();
    setNeedsDisplayAll();
}

QString KRDMonthGridView::weekdayTitle(int column) const
{
    // Qt numbers Monday 1 ... Sunday 7; the grid's weekdays run Sunday 1 ... Saturday 7.
    const int weekday = (firstWeekday() - 1 + column) % 7; // Sunday 0
    return QLocale().dayName(weekday == 0 ? 7 : weekday, QLocale::ShortFormat);
}

QString KRDMonthGridView::dayTitle(int index) const
{
    if (index < 0 || index >= dayCount() || platform::isNoDate(firstTimeInView()))
        return {};
    return QString::number(dateOfDayNumber(dayNumberForTime(defaultTimeZone(), dayAtIndex(index))).day());
}

TimeValue KRDMonthGridView::dayAtIndex(int index) const
{
    // Snapped to the start of the day because barRect compares an item's start with it: an event
    // that starts at 9:00 on this day must not count as begun earlier.
    return startOfDayForTime(defaultTimeZone(), timeByAddingDays(firstTimeInView(), index));
}

// These heights are computed from the current font on each call, so layout, painting and hit tests
// agree without a stored copy that could go stale.
int KRDMonthGridView::weekdayRowHeight() const { return fontMetrics().height() + 8; }
int KRDMonthGridView::dayTitleHeight() const { return fontMetrics().height() + 4; }
int KRDMonthGridView::itemHeight() const { return fontMetrics().height() + 3; }

QRect KRDMonthGridView::cellRect(int index) const
{
    if (index < 0 || index >= dayCount())
        return {};
    const int top = weekdayRowHeight();
    const int col = index % kColumns, row = index / kColumns;
    // Multiplying before dividing spreads the leftover pixels over the columns and lets each one
    // end where the next begins. At width 100 the edges are 0, 14, 28, 42, 57, 71, 85 and 100.
    const int x0 = width() * col / kColumns, x1 = width() * (col + 1) / kColumns;
    const int y0 = top + (height() - top) * row / kRows, y1 = top + (height() - top) * (row + 1) / kRows;
    // A QRect made from two points includes both of them, hence the - 1: neighbouring cells don't
    // overlap.
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

int KRDMonthGridView::dayIndexAt(QPoint p) const
{
    const int top = weekdayRowHeight();
    // Past this check x is less than the width, which keeps the column computed below within 0 to
    // 6. The weekday row belongs to no day.
    if (!rect().contains(p) || p.y() < top || platform::isNoDate(firstTimeInView()))
        return -1;
    const int col = p.x() * kColumns / qMax(1, width()), row = (p.y() - top) * kRows / qMax(1, height() - top);
    return qMin(row, kRows - 1) * kColumns + col;
}

QRect KRDMonthGridView::rectForTime(TimeValue t) const
{
    if (platform::isNoDate(t) || platform::isNoDate(firstTimeInView()))
        return {};
    // A time outside the 42 days gives an index that cellRect rejects, so the result is an empty
    // rectangle.
    return cellRect(int(daysBetweenTimes(defaultTimeZone(), t, firstTimeInView())));
}

TimeValue KRDMonthGridView::timeAtPoint(QPoint p) const
{
    const int index = dayIndexAt(p);
    return index < 0 ? platform::noDateTime : dayAtIndex(index);
}

QStringList KRDMonthGridView::orderedItemsOfDay(TimeValue day) const
{
    // The arrow keys step through this order and announce() counts in it; the drawn order can
    // differ, because linesOfDay rearranges the bars. A day without a list of some kind counts as
    // having none.
    return eventsForDate(day).value_or(QStringList()) + tasksForDate(day).value_or(QStringList()) + notesForDate(day).value_or(QStringList());
}

void KRDMonthGridView::layoutItems()
{
    // The old rectangles have to go first. An item that already has one keeps it in the loop
    // below, so a leftover would pin the item to its former place.
    clearAllItemLocationInformation();
    m_shownByDay.clear();
    m_hiddenCountByDay.clear();
    if (platform::isNoDate(firstTimeInView()))
        return;
    const int titleHeight = dayTitleHeight(), lineHeight = itemHeight();
    QHash<QString, int> barLine; // within a week: the line a bar keeps on each of its days
    // The days must be taken in index order, since barLine carries a bar's line from one day to
    // the next. It is emptied at each row, so a bar may sit on another line in the next week.
    for (int i = 0; i < dayCount(); ++i) {
        if (i % kColumns == 0)
            barLine.clear();
        const QRect cell = cellRect(i);
        const QStringList lines = linesOfDay(i, barLine);
        // With a cell height of 100, a title height of 20 and a line height of 19, room is 80 / 19
        // = 4. Six items then show three, and the fourth line reads "+3 more".
        const int room = qMax(0, (cell.height() - titleHeight) / lineHeight);
        // Blank lines take up room but aren't items, so they are left out here and in the count of
        // drawn items; otherwise "+N more" would be too high.
        const int itemCount = int(std::count_if(lines.cbegin(), lines.cend(), [](const QString& id) { return !id.isEmpty(); }));
        // With more lines than room, the last line says how many items are left.
        const int shown = int(lines.size()) <= room ? int(lines.size()) : qMax(0, room - 1);
        QStringList drawn;
        for (int k = 0; k < shown; ++k) {
            const QString& id = lines.at(k);
            // An item on several days keeps the rectangle of its first day: hits land there.
            if (!id.isEmpty() && !viewContainsItemWithCorvaneID(id))
                setRectForCalendarItemID(lineRect(i, k), id);
            drawn.append(id);
        }
        m_shownByDay.insert(i, drawn);
        m_hiddenCountByDay.insert(i, itemCount - int(std::count_if(drawn.cbegin(), drawn.cend(), [](const QString& id) { return !id.isEmpty(); })));
    }
}

bool KRDMonthGridView::isBar(const QString& id) const
{
    // An ID without values isn't a bar, so linesOfDay puts it among the plain lines.
    const VQItemDictionary* info = calendarItemValuesForObjectID(id);
    return info && info->value(vqkeys::objectType).toString() == kKRCalEventClass && flagOf(*info, vqkeys::isAllDayOrMultiDay);
}

QStringList KRDMonthGridView::linesOfDay(int index, QHash<QString, int>& barLine) const
{
    // Bars first, each on the line it took on its first day of the week (an empty line where a
    // bar of an earlier day has ended), so a bar runs straight across its days; then the rest.
    const QStringList ids = orderedItemsOfDay(dayAtIndex(index));
    QStringList lines, rest, fresh;
    for (const QString& id : ids) {
        if (!isBar(id))
            rest << id;
        else if (const int line = barLine.value(id, -1); line >= 0) {
            // Blank lines are added until the held line exists; a later continuing bar or a new
            // one may still fill them.
            while (lines.size() <= line)
                lines << QString();
            lines[line] = id;
        } else {
            fresh << id;
        }
    }
    for (const QString& id : std::as_const(fresh)) {
        const qsizetype free = lines.indexOf(QString());
        const int line = int(free >= 0 ? free : lines.size());
        if (line == lines.size())
            lines << QString();
        lines[line] = id;
        barLine.insert(id, line);
    }
    // The other items start below the last bar line; a gap left between bars stays blank.
    return lines + rest;
}

QRect KRDMonthGridView::lineRect(int index, int line) const
{
    const QRect cell = cellRect(index);
    const int lineHeight = itemHeight();
    return {cell.left() + 2, cell.top() + dayTitleHeight() + line * lineHeight, cell.width() - 4, lineHeight - 1};
}

QRect KRDMonthGridView::barRect(int index, int line, const QString& id) const
{
    // It runs to the cell's edges on the days it continues, so the days join.
    const VQItemDictionary* info = calendarItemValuesForObjectID(id);
    const TimeValue start = info ? info->value(vqkeys::startDateInternal).toDouble() : platform::noDateTime;
    // The first column is left out, so a bar continued from the week before starts with the normal
    // inset instead of reaching past the grid's left side.
    const bool continuesBefore = index % kColumns != 0 && !platform::isNoDate(start) && start < dayAtIndex(index);
    // lineRect starts 2 pixels inside the cell, so -3 takes the left edge one pixel into the
    // previous cell, and the fills of adjoining days leave no gap.
    return lineRect(index, line).adjusted(continuesBefore ? -3 : 0, 1, 3, -1);
}

QList<KRDMonthGridView::BarRun> KRDMonthGridView::barRuns() const
{
    QList<BarRun> runs;
    // Reads the lines recorded by layoutItems, not the items' dates. A day where the bar is hidden
    // behind "+N more" ends its run, so one bar can have several runs in a week.
    for (int i = 0; i < dayCount(); ++i) {
        const QStringList drawn = m_shownByDay.value(i);
        for (int k = 0; k < drawn.size(); ++k) {
            const QString& id = drawn.at(k);
            if (id.isEmpty() || !isBar(id))
                continue;
            // A run starts where the day before in the row doesn't show the bar on this line.
            if (i % kColumns != 0 && m_shownByDay.value(i - 1).value(k) == id)
                continue;
            BarRun run{id, i, i, k};
            // The run stops at the last column: a bar on cells 5 to 8 gives the runs 5 to 6 and 7
            // to 8. For a line that wasn't drawn, value(k) is an empty string, which can't equal
            // the ID.
            while (run.last % kColumns != kColumns - 1 && m_shownByDay.value(run.last + 1).value(k) == id)
                ++run.last;
            runs << run;
        }
    }
    return runs;
}

QRect KRDMonthGridView::barTitleRect(const BarRun& run) const
{
    // Spans the fills of the first and last day, so the title is cut to the length of the run and
    // not to one cell.
    const QRect first = barRect(run.first, run.line, run.id), last = barRect(run.last, run.line, run.id);
    return QRect(QPoint(first.left() + 4, first.top()), QPoint(last.right() - 2, first.bottom()));
}

QStringList KRDMonthGridView::itemsShownOnDay(TimeValue t) const
{
    // Items behind "+N more" aren't in this list, and a day outside the grid gives an empty one.
    QStringList ids = m_shownByDay.value(int(daysBetweenTimes(defaultTimeZone(), t, firstTimeInView())));
    ids.removeAll(QString());
    return ids;
}

void KRDMonthGridView::resizeEvent(QResizeEvent* event)
{
    KRDCalendarView::resizeEvent(event);
    // The recorded rectangles belong to the old size; a lookup before the next paint would
    // otherwise use them.
    layoutItems();
}

void KRDMonthGridView::drawItem(QPainter& painter, const QString& id, int index, int lineNumber)
{
    const QRect line = lineRect(index, lineNumber);
    // Gives the reference below something to bind to when the ID has no values; such an item is
    // drawn without a title, in the palette's Mid colour.
    static const VQItemDictionary kNoValues;
    const VQItemDictionary* found = calendarItemValuesForObjectID(id);
    const VQItemDictionary& info = found ? *found : kNoValues;
    const QPalette pal = palette();
    const bool selected = isObjectIDSelected(id);
    const QColor itemColor = info.value(vqkeys::itemColor).value<QColor>();
    const QColor color = itemColor.isValid() ? itemColor : pal.color(QPalette::Mid);
    const QString title = info.value(vqkeys::title).toString();
    const bool isEvent = info.value(vqkeys::objectType).toString() == kKRCalEventClass;
    if (isEvent && flagOf(info, vqkeys::isAllDayOrMultiDay)) {
        // A bar's fill; its title goes over the whole run once every cell is drawn.
        painter.fillRect(barRect(index, lineNumber, id), selected ? pal.color(QPalette::Highlight) : color);
        return;
    }
    if (selected)
        painter.fillRect(line, pal.color(QPalette::Highlight));
    painter.fillRect(QRect(line.left(), line.top() + 3, 4, line.height() - 6), color);
    QString text = title;
    if (isEvent) {
        const TimeValue start = info.value(vqkeys::startDateInternal).toDouble();
        // A timed event that began on an earlier day shows no start time here.
        if (!platform::isNoDate(start) && isSameDayInDefaultTimeZone(start, dayAtIndex(index)))
            text = shortTimeString(nullptr, start) + QLatin1Char(' ') + title;
    }
    painter.setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
    // The text starts 7 pixels in, clear of the 4 pixel colour strip.
    painter.drawText(line.adjusted(7, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(text, Qt::ElideRight, line.width() - 8));
}

void KRDMonthGridView::drawRect(QPainter& painter, const QRect& dirtyRect)
{
    // The whole grid is laid out and painted each time, whatever part is dirty, so lines and
    // rectangles follow the current items, font and size.
    Q_UNUSED(dirtyRect)
    layoutItems();
    const QPalette pal = palette();
    painter.fillRect(rect(), pal.color(QPalette::Base));
    // The weekday names.
    const int top = weekdayRowHeight();
    painter.fillRect(QRect(0, 0, width(), top), pal.color(QPalette::Window));
    painter.setPen(pal.color(QPalette::WindowText));
    for (int c = 0; c < kColumns; ++c) {
        // The same arithmetic as in cellRect, so the names stand exactly over their columns when
        // the width isn't a multiple of 7.
        const QRect r(width() * c / kColumns, 0, width() * (c + 1) / kColumns - width() * c / kColumns, top);
        painter.drawText(r.adjusted(2, 0, -2, 0), Qt::AlignCenter, painter.fontMetrics().elidedText(weekdayTitle(c), Qt::ElideRight, r.width() - 4));
    }
    const int shownMonth = dateOfDayNumber(dayNumberForTime(defaultTimeZone(), m_month)).month();
    const int64_t today = dayNumberForTime(defaultTimeZone(), platform::currentTime());
    const int titleHeight = dayTitleHeight(), lineHeight = itemHeight();
    for (int i = 0; i < dayCount(); ++i) {
        const QRect cell = cellRect(i);
        const TimeValue day = dayAtIndex(i);
        const int64_t dayNumber = dayNumberForTime(defaultTimeZone(), day);
        // Comparing month numbers is enough, as 42 days can't reach the same month of another
        // year.
        const bool inMonth = dateOfDayNumber(dayNumber).month() == shownMonth;
        if (!inMonth)
            painter.fillRect(cell, pal.color(QPalette::AlternateBase));
        painter.setPen(pal.color(QPalette::Mid));
        painter.drawRect(cell);
        // The keyboard's day is framed, not shaded: a shade reads as a day of another month.
        if (hasFocus() && i == m_focusedDay) {
            painter.setPen(QPen(pal.color(QPalette::Highlight), 2));
            painter.drawRect(cell.adjusted(2, 2, -1, -1));
        }
        // The day's number; today's on a highlight.
        const QString number = dayTitle(i);
        const QRect numberRect(cell.left() + 3, cell.top() + 2, painter.fontMetrics().horizontalAdvance(number) + 8, titleHeight - 2);
        if (dayNumber == today) {
            painter.fillRect(numberRect, pal.color(QPalette::Highlight));
            painter.setPen(pal.color(QPalette::HighlightedText));
        } else {
            painter.setPen(inMonth ? pal.color(QPalette::Text) : pal.color(QPalette::PlaceholderText));
        }
        painter.drawText(numberRect, Qt::AlignCenter, number);
        const QStringList drawn = m_shownByDay.value(i);
        for (int k = 0; k < drawn.size(); ++k)
            if (!drawn.at(k).isEmpty())
                drawItem(painter, drawn.at(k), i, k);
        // The note goes on the line after the drawn ones, which layoutItems kept free by showing
        // one line less than fits.
        if (const int hidden = m_hiddenCountByDay.value(i)) {
            painter.setPen(pal.color(QPalette::PlaceholderText));
            painter.drawText(QRect(cell.left() + 7, cell.top() + titleHeight + int(drawn.size()) * lineHeight, cell.width() - 8, lineHeight),
                             Qt::AlignVCenter | Qt::AlignLeft, tr("+%1 more").arg(hidden));
        }
    }
    // This has to follow the loop: the fills of later cells would paint over a title that runs
    // across several days.
    drawBarTitles(painter);
}

QColor KRDMonthGridView::barFillColor(const BarRun& run) const
{
    const QPalette pal = palette();
    // Selection wins over the item's own colour. barTextColor makes the same test, so fill and
    // text switch together.
    if (isObjectIDSelected(run.id))
        return pal.color(QPalette::Highlight);
    const VQItemDictionary* info = calendarItemValuesForObjectID(run.id);
    const QColor itemColor = info ? info->value(vqkeys::itemColor).value<QColor>() : QColor();
    return itemColor.isValid() ? itemColor : pal.color(QPalette::Mid);
}

QColor KRDMonthGridView::barTextColor(const BarRun& run) const
{
    return isObjectIDSelected(run.id) ? palette().color(QPalette::HighlightedText) : textOn(barFillColor(run));
}

void KRDMonthGridView::drawBarTitles(QPainter& painter)
{
    const QPalette pal = palette();
    // Each run gets its own title, so a bar that spans two week rows is labelled in both.
    for (const BarRun& run : barRuns()) {
        const VQItemDictionary* info = calendarItemValuesForObjectID(run.id);
        if (!info)
            continue;
        const QRect r = barTitleRect(run);
        painter.setPen(barTextColor(run));
        painter.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, painter.fontMetrics().elidedText(info->value(vqkeys::title).toString(), Qt::ElideRight, r.width()));
    }
}

// ---- selection and keyboard ----

void KRDMonthGridView::selectOnly(const QString& id)
{
    clearSelectedItems();
    addObjectIDToSelection(id);
}

void KRDMonthGridView::setFocusedDay(int index)
{
    if (index < 0 || index >= dayCount())
        return;
    // Both cells are marked for redrawing, the old one to lose its frame and the new one to gain
    // it.
    setNeedsDisplayInRect(cellRect(m_focusedDay));
    m_focusedDay = index;
    setNeedsDisplayInRect(cellRect(m_focusedDay));
}

void KRDMonthGridView::moveFocus(int delta)
{
    // Steps by cell index, so Right from the last column goes to the first day of the next row. A
    // step off the grid changes neither focus, selection nor month.
    const int target = m_focusedDay + delta;
    if (target < 0 || target >= dayCount())
        return;
    setFocusedDay(target);
    // This is the day's full list, so the item selected may be one hidden behind "+N more".
    const QStringList ids = orderedItemsOfDay(dayAtIndex(target));
    if (ids.isEmpty())
        clearSelectedItems();
    else
        selectOnly(ids.first());
    announce();
}

void KRDMonthGridView::selectItemLeftOfSelection() { moveFocus(-1); }
void KRDMonthGridView::selectItemRightOfSelection() { moveFocus(1); }

void KRDMonthGridView::selectItemAboveSelection()
{
    const QStringList ids = orderedItemsOfDay(dayAtIndex(m_focusedDay));
    const QStringList selected = selectedObjectIDs().values();
    // With no item or several selected, or one of another day, this is -1 and Up goes a week back,
    // as it does from the day's first item.
    const qsizetype at = selected.size() == 1 ? ids.indexOf(selected.first()) : -1;
    if (at > 0) {
        selectOnly(ids.at(at - 1));
        announce();
    } else {
        moveFocus(-kColumns);
    }
}

void KRDMonthGridView::selectItemBelowSelection()
{
    const QStringList ids = orderedItemsOfDay(dayAtIndex(m_focusedDay));
    const QStringList selected = selectedObjectIDs().values();
    // From the last item at + 1 equals the size, so Down goes a week on. An empty day does the
    // same, since 0 < 0 fails.
    const qsizetype at = selected.size() == 1 ? ids.indexOf(selected.first()) : -1;
    // With nothing of the day selected, its first item.
    if (at + 1 < ids.size()) {
        selectOnly(ids.at(at + 1));
        announce();
    } else {
        moveFocus(kColumns);
    }
}

void KRDMonthGridView::announce()
{
    const TimeValue day = dayAtIndex(m_focusedDay);
    QString text = QLocale().toString(dateOfDayNumber(dayNumberForTime(defaultTimeZone(), day)), QLocale::LongFormat);
    const QStringList ids = orderedItemsOfDay(day);
    const QStringList selected = selectedObjectIDs().values();
    // The title and position are given when the one selected item belongs to the focused day;
    // otherwise the text gives the day's item count.
    if (selected.size() == 1 && ids.contains(selected.first())) {
        const QVariantMap info = calendarItemInfoForObjectID(selected.first()).value_or(QVariantMap());
        text += QStringLiteral(": ") + tr("%1 (%2 of %3)").arg(info.value(vqkeys::title).toString()).arg(ids.indexOf(selected.first()) + 1).arg(ids.size());
    } else {
        text += QStringLiteral(": ") + tr("%n item(s)", nullptr, int(ids.size()));
    }
    setAccessibleDescription(text);
}

void KRDMonthGridView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left: selectItemLeftOfSelection(); break;
    case Qt::Key_Right: selectItemRightOfSelection(); break;
    case Qt::Key_Up: selectItemAboveSelection(); break;
    case Qt::Key_Down: selectItemBelowSelection(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A summary needs one definite item; with none or several selected the key is accepted
        // without effect.
        if (countOfSelectedItems() == 1)
            emit itemActivated(selectedObjectIDs().values().first());
        break;
    // Returns before accept(), leaving it to the base class whether the event counts as handled.
    default: KRDCalendarView::keyPressEvent(event); return;
    }
    event->accept();
}

// ---- mouse ----

void KRDMonthGridView::mousePressEvent(QMouseEvent* event)
{
    KRDCalendarView::mousePressEvent(event);
    // The hit test below reads the recorded rectangles, so they are renewed first.
    layoutItems();
    const QPoint p = event->position().toPoint();
    const QString id = objectIDForItemAtPoint(p);
    if (const int day = dayIndexAt(p); day >= 0)
        setFocusedDay(day);
    if (event->button() == Qt::RightButton) {
        // A right click on a selected item keeps the whole selection, so the menu applies to all
        // of it; on another item the selection becomes that item.
        if (!id.isEmpty() && !isObjectIDSelected(id))
            selectOnly(id);
        showContextMenu(p);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (id.isEmpty())
        clearSelectedItems();
    else if (event->modifiers() & Qt::ControlModifier)
        isObjectIDSelected(id) ? removeObjectIDFromSelection(id) : addObjectIDToSelection(id);
    else
        selectOnly(id);
    // Comes last because the text describes the selection as just changed.
    announce();
}

void KRDMonthGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    layoutItems();
    const QString id = objectIDForItemAtPoint(p);
    if (!id.isEmpty()) {
        emit itemDoubleClicked(id);
    } else if (const int day = dayIndexAt(p); day >= 0) {
        emit newItemRequested(kKRCalEventClass, dayAtIndex(day), cellRect(day));
    }
    event->accept();
}

void KRDMonthGridView::showContextMenu(QPoint p)
{
    const QString id = objectIDForItemAtPoint(p);
    QMenu* menu = nullptr;
    if (id.isEmpty()) {
        EmptyMenuController* empty = emptyMenuController();
        // Stored before the menu opens, because createNewEvent and createNewTask read the time
        // back from this controller.
        empty->setSelectedTime(timeAtPoint(p));
        empty->setMenuPoint(p);
        menu = empty->menu();
        if (menu)
            empty->validateMenu();
    } else {
        EventRowMenuController::Items events;
        TaskRowMenuController::Items tasks;
        // Works on the selection, which mousePressEvent has already made to include the clicked
        // item. In a mixed selection events decide the menu; with neither events nor tasks no menu
        // opens.
        parseCurrentSelectionIntoEvents(&events, &tasks);
        if (!events.empty()) {
            eventMenuController()->setEventItems(events);
            menu = eventMenuController()->menu();
        } else if (!tasks.empty()) {
            taskMenuController()->setTaskItems(tasks);
            menu = taskMenuController()->menu();
        }
    }
    if (menu)
        menu->popup(mapToGlobal(p));
}

bool KRDMonthGridView::emptyMenuAnswers(EmptyMenuCommand command) const
{
    return command == EmptyMenuCommand::Paste || command == EmptyMenuCommand::CreateNewEvent || command == EmptyMenuCommand::CreateNewTask;
}

void KRDMonthGridView::createNewEvent(EmptyMenuController& sender)
{
    // The time is the one stored by showContextMenu; the rectangle of its day's cell goes along to
    // place the popover.
    emit newItemRequested(kKRCalEventClass, sender.selectedTime(), rectForTime(sender.selectedTime()));
}

void KRDMonthGridView::createNewTask(EmptyMenuController& sender)
{
    emit newItemRequested(kKRCalTaskClass, sender.selectedTime(), rectForTime(sender.selectedTime()));
}

// ---- the controller ----

KRDMonthGridViewController::KRDMonthGridViewController(QObject* parent) : KRDCalendarViewController(parent) {}

KRDCalendarView* KRDMonthGridViewController::makeCalendarView()
{
    auto* grid = new KRDMonthGridView;
    // The lambdas can hold the bare grid pointer because Qt drops a connection when its sender is
    // destroyed, and here the sender is the grid itself.
    connect(grid, &KRDMonthGridView::itemActivated, this, [this, grid](const QString& id) {
        showSummaryViewForCorvaneID(CorvaneID::CorvaneIDFromString(id), grid->rectForCalendarItemID(id), grid, kMaxXEdge);
    });
    connect(grid, &KRDMonthGridView::itemDoubleClicked, this, [this, grid](const QString& id) {
        showPopoverForCorvaneID(CorvaneID::CorvaneIDFromString(id), grid, grid->rectForCalendarItemID(id), kMinYEdge);
    });
    connect(grid, &KRDMonthGridView::newItemRequested, this, [this, grid](const QString& itemClass, TimeValue day, const QRect& rect) {
        showPopoverForNewItemOfType(itemClass, grid, rect, kMinYEdge, day, false);
    });
    return grid;
}

void KRDMonthGridViewController::showMonth(TimeValue t)
{
    KRDMonthGridView* grid = gridView();
    if (!grid)
        grid = qobject_cast<KRDMonthGridView*>(view());
    if (!grid)
        return;
    // setMonth comes before the reload because it sets the range of days in view.
    grid->setMonth(t);
    reloadAllData();
}

void KRDMonthGridViewController::jumpToDate(TimeValue date)
{
    showMonth(date);
    didJumpToDate(date);
}

int KRDMonthGridViewController::_numberOfColumnsToUseInAllDayItemProfileForView(const KRDCalendarView* view) const
{
    const auto* grid = qobject_cast<const KRDMonthGridView*>(view);
    // The grid counts as 42 columns, one per day, not 7; a view of another class counts as 1.
    return grid ? grid->dayCount() : 1;
}
