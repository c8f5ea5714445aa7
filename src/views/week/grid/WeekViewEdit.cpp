// The week view's edit actions: the selection handed to the data source, pastes at a chosen
// time, new items and day colours from the empty-space menu. Main thread only.
#include "views/week/grid/WeekView.h"

#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/menus/VQMenuController.h"

using namespace weekpage;
using namespace weekview;

namespace {
// One handler slot is shared by the whole process, not kept per view, so the last handler set
// takes over paste() in the week views. Setting an empty function hands pasting back to
// VQMenuController.
std::function<void(platform::TimeValue)>& pasteHandlerSlot()
{
    static std::function<void(platform::TimeValue)> handler;
    return handler;
}
} // namespace

void VQCalendarWeekView::setPasteHandler(std::function<void(platform::TimeValue)> handler) { pasteHandlerSlot() = std::move(handler); }

void VQCalendarWeekView::duplicate()
{
    // Work on a copy: the callback may change the selection, and the items are needed again below
    // for the reload.
    const VQItemList items = m_selectedItems;
    const auto source = m_dataSource.lock();
    if (!source || !source->duplicateItems)
        return;
    source->duplicateItems(this, items);
    if (items.isEmpty())
        return;
    // Widen one range over the items and collect the sections they use, so a single reload covers
    // them. A timed item on Monday and an all-day one on Wednesday give Monday to Wednesday with
    // both sections.
    VQMutableCalendarDateRange days(items.first()->calendarItemDateRange());
    unsigned sections = 0;
    for (const VQItemPtr& item : items) {
        days.unionRange(item->calendarItemDateRange());
        sections |= item->calendarItemIsAllDay() ? kAllDaySection : kTimedSection;
    }
    reloadItemsInDateRange(days, true, sections);
}

void VQCalendarWeekView::deleteSelection()
{
    const VQItemList items = m_selectedItems;
    if (const auto source = m_dataSource.lock(); source && source->deleteItems)
        source->deleteItems(this, items);
}

void VQCalendarWeekView::cut()
{
    const VQItemList items = m_selectedItems;
    if (const auto source = m_dataSource.lock(); source && source->cutItems)
        source->cutItems(this, items);
}

void VQCalendarWeekView::copy()
{
    const VQItemList items = m_selectedItems;
    if (const auto source = m_dataSource.lock(); source && source->copyItems)
        source->copyItems(this, items);
}

// The time comes from the menu if there is a sender, otherwise from the last click while that date
// is on screen, otherwise from the start of the visible range. Without a usable click the result
// is kNoPasteDate, even when days are visible.
platform::TimeValue VQCalendarWeekView::pasteTime(const VQEmptyMenuSender* sender) const
{
    if (sender)
        return sender->selectedTime();
    if (m_lastClickedDate && !platform::isNoDate(*m_lastClickedDate)) {
        // The user may have scrolled since the click; a date now off screen would put the paste
        // where it can't be seen.
        const VQCalendarDateRange visible = visibleDateRange();
        if (visible.containsDate(*m_lastClickedDate))
            return *m_lastClickedDate;
        if (visible.fromDate())
            return *visible.fromDate();
    }
    return kNoPasteDate;
}

void VQCalendarWeekView::paste(const VQEmptyMenuSender* sender)
{
    const platform::TimeValue t = pasteTime(sender);
    // An installed handler replaces the default paste entirely, and it can receive kNoPasteDate
    // too.
    if (const auto& handler = pasteHandlerSlot())
        handler(t);
    else
        VQMenuController::pasteVQItemsWithSelectedTime(t);
}

void VQCalendarWeekView::createNewEvent(const VQEmptyMenuSender& sender)
{
    // The popover needs a rectangle to point at, so the menu point is given a size of 1 by 1.
    if (const auto d = delegateObject(); d && d->showPopoverForNewItemOfType)
        d->showPopoverForNewItemOfType(kEventClass, this, QRectF(sender.menuPoint(), QSizeF(1, 1)), kPopoverEdgeRight, sender.selectedTime(), true);
}

void VQCalendarWeekView::createNewTask(const VQEmptyMenuSender& sender)
{
    if (const auto d = delegateObject(); d && d->showPopoverForNewItemOfType)
        d->showPopoverForNewItemOfType(kTaskClass, this, QRectF(sender.menuPoint(), QSizeF(1, 1)), kPopoverEdgeRight, sender.selectedTime(), true);
}

void VQCalendarWeekView::colorDay(const VQEmptyMenuSender& sender)
{
    const auto colors = m_dayColors.lock();
    if (!colors || !colors->pickNewColor)
        return;
    // The lookup callback is optional: without it the picker still opens, just with no current
    // colour.
    const std::optional<QColor> current = colors->colorForTime ? colors->colorForTime(sender.selectedTime()) : std::nullopt;
    colors->pickNewColor(this, QRectF(sender.menuPoint(), QSizeF(1, 1)), current, sender.selectedTime());
}

void VQCalendarWeekView::removeColorDay(const VQEmptyMenuSender& sender)
{
    if (const auto colors = m_dayColors.lock(); colors && colors->removeColorForTime)
        colors->removeColorForTime(sender.selectedTime());
}
