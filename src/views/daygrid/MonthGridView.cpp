#include "views/daygrid/MonthGridView.h"

#include "common/date/DateFunctions.h"
#include "viewobjects/VQCalendarItem.h"

#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

using platform::TimeValue;

namespace {

// Day number 0 (1 January 2001) was a Monday.
int mondayBasedWeekday(int64_t dayNumber) { return int(((dayNumber % 7) + 7) % 7); }

} // namespace

KRDMonthGridView::KRDMonthGridView(QWidget* parent) : KRDCalendarView(parent)
{
    setAccessibleName(tr("Month"));
    setMinimumSize(kColumns * 60, kRows * (kDayTitleHeight + 2 * kItemHeight));
}

void KRDMonthGridView::setMonth(TimeValue t)
{
    const icu::TimeZone& zone = defaultTimeZone();
    m_month = firstDayOfMonthForTime(zone, t);
    const int firstDay = int(QLocale().firstDayOfWeek()) - 1; // Monday 0
    const int back = (mondayBasedWeekday(dayNumberForTime(zone, m_month)) - firstDay + 7) % 7;
    const TimeValue first = timeByAddingDays(m_month, -back);
    setFirstTimeInView(first);
    setLastTimeInView(timeByAddingDays(first, dayCount() - 1));
    clearSelectedItems();
    m_focusedDay = back;
    clearPendingRedraw();
    setNeedsDisplayAll();
}

TimeValue KRDMonthGridView::dayAtIndex(int index) const
{
    return startOfDayForTime(defaultTimeZone(), timeByAddingDays(firstTimeInView(), index));
}

QRect KRDMonthGridView::cellRect(int index) const
{
    if (index < 0 || index >= dayCount())
        return {};
    const int col = index % kColumns, row = index / kColumns;
    const int x0 = width() * col / kColumns, x1 = width() * (col + 1) / kColumns;
    const int y0 = height() * row / kRows, y1 = height() * (row + 1) / kRows;
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

int KRDMonthGridView::dayIndexAt(QPoint p) const
{
    if (!rect().contains(p) || platform::isNoDate(firstTimeInView()))
        return -1;
    const int col = p.x() * kColumns / qMax(1, width()), row = p.y() * kRows / qMax(1, height());
    return row * kColumns + col;
}

QRect KRDMonthGridView::rectForTime(TimeValue t) const
{
    if (platform::isNoDate(t) || platform::isNoDate(firstTimeInView()))
        return {};
    return cellRect(int(daysBetweenTimes(defaultTimeZone(), t, firstTimeInView())));
}

TimeValue KRDMonthGridView::timeAtPoint(QPoint p) const
{
    const int index = dayIndexAt(p);
    return index < 0 ? platform::noDateTime : dayAtIndex(index);
}

QStringList KRDMonthGridView::orderedItemsOfDay(TimeValue day) const
{
    return eventsForDate(day).value_or(QStringList()) + tasksForDate(day).value_or(QStringList()) + notesForDate(day).value_or(QStringList());
}

void KRDMonthGridView::layoutItems()
{
    clearAllItemLocationInformation();
    m_shownByDay.clear();
    m_hiddenCountByDay.clear();
    if (platform::isNoDate(firstTimeInView()))
        return;
    for (int i = 0; i < dayCount(); ++i) {
        const QRect cell = cellRect(i);
        const QStringList ids = orderedItemsOfDay(dayAtIndex(i));
        const int room = qMax(0, (cell.height() - kDayTitleHeight) / kItemHeight);
        // With more items than lines, the last line says how many are left.
        const int shown = int(ids.size()) <= room ? int(ids.size()) : qMax(0, room - 1);
        QStringList drawn;
        for (int k = 0; k < shown; ++k) {
            const QString& id = ids.at(k);
            // An item on several days keeps the rectangle of its first day: hits land there.
            if (!viewContainsItemWithCorvaneID(id))
                setRectForCalendarItemID(QRect(cell.left() + 2, cell.top() + kDayTitleHeight + k * kItemHeight, cell.width() - 4, kItemHeight - 1), id);
            drawn.append(id);
        }
        m_shownByDay.insert(i, drawn);
        m_hiddenCountByDay.insert(i, int(ids.size()) - shown);
    }
}

QStringList KRDMonthGridView::itemsShownOnDay(TimeValue t) const
{
    return m_shownByDay.value(int(daysBetweenTimes(defaultTimeZone(), t, firstTimeInView())));
}

void KRDMonthGridView::resizeEvent(QResizeEvent* event)
{
    KRDCalendarView::resizeEvent(event);
    layoutItems();
}

void KRDMonthGridView::drawRect(QPainter& painter, const QRect& dirtyRect)
{
    Q_UNUSED(dirtyRect)
    layoutItems();
    const icu::TimeZone& zone = defaultTimeZone();
    const int64_t monthNumber = dayNumberForTime(zone, m_month);
    const QPalette pal = palette();
    for (int i = 0; i < dayCount(); ++i) {
        const QRect cell = cellRect(i);
        const TimeValue day = dayAtIndex(i);
        painter.setPen(pal.color(QPalette::Mid));
        painter.drawRect(cell);
        if (hasFocus() && i == m_focusedDay)
            painter.fillRect(cell.adjusted(1, 1, 0, 0), pal.color(QPalette::AlternateBase));
        const QDate date = platform::toQDateTime(day).date();
        const bool inMonth = platform::toQDateTime(m_month).date().month() == date.month();
        Q_UNUSED(monthNumber)
        painter.setPen(inMonth ? pal.color(QPalette::Text) : pal.color(QPalette::PlaceholderText));
        painter.drawText(cell.adjusted(4, 1, -4, 0).topLeft() + QPoint(0, kDayTitleHeight - 5), QString::number(date.day()));
        const QStringList drawn = m_shownByDay.value(i);
        for (const QString& id : drawn) {
            const QRect r = rectForCalendarItemID(id);
            if (!cell.contains(r.topLeft()))
                continue; // drawn on its first day
            static const VQItemDictionary kNoValues;
            const VQItemDictionary* found = calendarItemValuesForObjectID(id);
            const VQItemDictionary& info = found ? *found : kNoValues;
            const QColor color = info.value(vqkeys::itemColor).value<QColor>();
            if (isObjectIDSelected(id))
                painter.fillRect(r, pal.color(QPalette::Highlight));
            painter.fillRect(QRect(r.left(), r.top() + 3, 4, r.height() - 6), color.isValid() ? color : pal.color(QPalette::Mid));
            painter.setPen(isObjectIDSelected(id) ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
            const QString title = info.value(vqkeys::title).toString();
            painter.drawText(r.adjusted(7, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                             painter.fontMetrics().elidedText(title, Qt::ElideRight, r.width() - 8));
        }
        if (const int hidden = m_hiddenCountByDay.value(i)) {
            painter.setPen(pal.color(QPalette::PlaceholderText));
            painter.drawText(QRect(cell.left() + 7, cell.top() + kDayTitleHeight + int(drawn.size()) * kItemHeight, cell.width() - 8, kItemHeight),
                             Qt::AlignVCenter | Qt::AlignLeft, tr("+%1 more").arg(hidden));
        }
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
    setNeedsDisplayInRect(cellRect(m_focusedDay));
    m_focusedDay = index;
    setNeedsDisplayInRect(cellRect(m_focusedDay));
}

void KRDMonthGridView::moveFocus(int delta)
{
    const int target = m_focusedDay + delta;
    if (target < 0 || target >= dayCount())
        return;
    setFocusedDay(target);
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
    QString text = QLocale().toString(platform::toQDateTime(day).date(), QLocale::LongFormat);
    const QStringList ids = orderedItemsOfDay(day);
    const QStringList selected = selectedObjectIDs().values();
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
        if (countOfSelectedItems() == 1)
            emit itemActivated(selectedObjectIDs().values().first());
        break;
    default: KRDCalendarView::keyPressEvent(event); return;
    }
    event->accept();
}

// ---- mouse ----

void KRDMonthGridView::mousePressEvent(QMouseEvent* event)
{
    KRDCalendarView::mousePressEvent(event);
    layoutItems();
    const QPoint p = event->position().toPoint();
    const QString id = objectIDForItemAtPoint(p);
    if (const int day = dayIndexAt(p); day >= 0)
        setFocusedDay(day);
    if (event->button() == Qt::RightButton) {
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
        empty->setSelectedTime(timeAtPoint(p));
        empty->setMenuPoint(p);
        menu = empty->menu();
        if (menu)
            empty->validateMenu();
    } else {
        EventRowMenuController::Items events;
        TaskRowMenuController::Items tasks;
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
    return grid ? grid->dayCount() : 1;
}
