// The page's side of selection: the answers to its item views, the spreading operations the week
// view calls, and the nearest-view searches of the arrow keys. Main thread only.
#include "views/week/grid/WeekPage.h"

#include "common/date/DateFunctions.h"
#include "viewobjects/VQCalendarItem.h"

#include <QInputEvent>

#include <cmath>
#include <limits>

using weekpage::sameItem;

namespace {


// Matches by sameItem rather than by comparing pointers here, and returns the first hit. Index 0
// is a valid hit and -1 means absent, so callers compare with 0 instead of testing for truth.
qsizetype indexOfItem(const VQItemList& list, const VQCalendarItem* item)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (sameItem(list[i].get(), item))
            return i;
    return -1;
}

// Start times closer than this are the same slot for up and down.
constexpr double kMinimumVerticalStep = 299.0;

// A null event counts as having no modifier, so a selection made without an input event clears the
// others just as a plain click does.
bool togglesSelection(const QInputEvent* event)
{
    return event && (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
}

} // namespace

// ---- item view requests ----

bool VQInternalCalendarWeekView::calendarItemViewWillSelect(VQCalendarItemView* view, const QInputEvent*)
{
    // Without a delegate the answer is yes; with one, its answer decides whether the item may
    // become selected.
    auto* del = delegate();
    return !del || del->internalWillSelectItem(this, view->item());
}

bool VQInternalCalendarWeekView::calendarItemViewWillDeselect(VQCalendarItemView* view, const QInputEvent*)
{
    auto* del = delegate();
    return !del || del->internalWillDeselectItem(this, view->item());
}

void VQInternalCalendarWeekView::calendarItemViewDidSelect(VQCalendarItemView* view, const QInputEvent* event)
{
    const VQItemPtr item = view->item();
    // A second report for an item already in the list stops here: the other selections stay,
    // nothing is appended twice and the delegate gets no repeated notice.
    if (!item || indexOfItem(m_selected, item.get()) >= 0)
        return;
    // A plain click leaves only this item selected, on every page.
    if (!togglesSelection(event))
        internalDeselectAllExcept(item);
    // Appended after the others are cleared and before the delegate is told, so a delegate that
    // reads the selection in its callback finds the item in it.
    m_selected.append(item);
    // Each change to m_selected in these methods is followed by this flag and a layout request;
    // new code that edits the list should keep the three together.
    m_needsSort = true;
    setNeedsLayout();
    if (auto* del = delegate())
        del->internalDidSelectItem(this, item);
}

void VQInternalCalendarWeekView::calendarItemViewDidDeselect(VQCalendarItemView* view, const QInputEvent*)
{
    const VQItemPtr item = view->item();
    const qsizetype i = indexOfItem(m_selected, item.get());
    // An item that is not in the list ends the call, so the delegate hears of a deselection once
    // even if it is reported twice.
    if (i < 0)
        return;
    m_selected.removeAt(i);
    m_needsSort = true;
    setNeedsLayout();
    if (auto* del = delegate())
        del->internalDidDeselectItem(this, item);
}

void VQInternalCalendarWeekView::calendarItemViewDidDoubleClick(VQCalendarItemView* view, const QInputEvent* event)
{
    // The point handed on is the centre of the item view in this page's coordinates, not the place
    // of the click; the click itself is in the event.
    if (auto* del = delegate())
        del->internalDoubleClick(this, view->item(), view, view->geometry().center(), event);
}

void VQInternalCalendarWeekView::calendarItemViewShowContextualMenu(VQCalendarItemView* view, const QInputEvent* event)
{
    // The list holds just this view's item, even when several items are selected.
    if (auto* del = delegate())
        del->internalShowContextualMenuForItems(this, {view->item()}, view, event);
}

void VQInternalCalendarWeekView::calendarItemViewDidSelectCompletion(VQCalendarItemView* view)
{
    auto* del = delegate();
    // Completion is passed on for a selected item only; for an unselected one the request is
    // dropped.
    if (del && indexOfItem(m_selected, view->item().get()) >= 0)
        del->internalDidCompleteItem(this, view->item());
}

void VQInternalCalendarWeekView::calendarItemViewBeginResizing(VQCalendarItemView* view, const QInputEvent* event, unsigned edge)
{
    // Set for the length of the delegate call and cleared right after it, so it names the view
    // while internalBeginResize runs.
    m_resizing = view;
    QPointer<VQInternalCalendarWeekView> self(this);
    if (auto* del = delegate())
        del->internalBeginResize(this, view->item(), view, edge, event);
    // The delegate call may end with this page destroyed, so no member is touched until the guard
    // shows that it still exists.
    if (!self)
        return;
    m_resizing = nullptr;
    setNeedsLayout();
}

void VQInternalCalendarWeekView::calendarItemViewBeginDragging(VQCalendarItemView* view, const QInputEvent* event)
{
    if (auto* del = delegate())
        del->internalBeginDragForItem(this, view->item(), view, event);
}

void VQInternalCalendarWeekView::calendarItemViewQuickLook(VQCalendarItemView* view, const QInputEvent* event)
{
    if (auto* del = delegate())
        del->internalQuickLookItem(this, view->item(), event);
}

// ---- spreading ----

void VQInternalCalendarWeekView::internalDeselectAllExcept(const VQItemPtr& item)
{
    // The page does not clear anything itself; the delegate has to spread the request. With no
    // delegate the earlier selections stay and a plain click adds to them.
    if (auto* del = delegate())
        del->internalDeselectAllItemsExceptItem(this, item);
}

// A null item deselects every view of the page; otherwise the views showing that item are left as
// they are.
void VQInternalCalendarWeekView::deselectAllEventsExceptEvent(const VQItemPtr& item)
{
    // The loop runs over a copy of guarded pointers, since setSelected can lead to changes in
    // m_views: views deleted on the way are skipped and the iteration stays valid.
    const QList<QPointer<VQCalendarItemView>> views(m_views.cbegin(), m_views.cend());
    for (const auto& view : views)
        if (view && (!item || !sameItem(view->item().get(), item.get())))
            view->setSelected(false, true, nullptr);
}

// One item can have several views on a page. All of them are marked, but the item enters
// m_selected once, and this method sends the delegate no notice of its own.
void VQInternalCalendarWeekView::selectAllRelatedEventsWithEvent(const VQItemPtr& item)
{
    bool any = false;
    for (VQCalendarItemView* view : m_views)
        if (sameItem(view->item().get(), item.get())) {
            view->setSelected(true, false, nullptr);
            any = true;
        }
    // Recorded only if some view here shows the item, and only if it is not listed yet, which
    // keeps m_selected free of duplicates.
    if (any && indexOfItem(m_selected, item.get()) < 0) {
        m_selected.append(item);
        m_needsSort = true;
        setNeedsLayout();
    }
}

void VQInternalCalendarWeekView::deselectAllRelatedEventsWithEvent(const VQItemPtr& item)
{
    for (VQCalendarItemView* view : m_views)
        if (sameItem(view->item().get(), item.get()))
            view->setSelected(false, false, nullptr);
    // A page without item views keeps what it had selected for the views it makes later.
    if (!m_views.isEmpty()) {
        // The entry goes as soon as the page has any views, even if none of them shows this item.
        if (const qsizetype i = indexOfItem(m_selected, item.get()); i >= 0) {
            m_selected.removeAt(i);
            m_needsSort = true;
            setNeedsLayout();
        }
    }
}

// ---- keyboard searches ----

double VQInternalCalendarWeekView::paneX(const VQCalendarItemView* view) const
{
    // Gives the view's x in the coordinates of the page's parent, so that views on different pages
    // can be compared: x 40 on a page at x 700 gives 740. A view without a parent gives its own x.
    QWidget* page = view->parentWidget();
    QWidget* common = page ? page->parentWidget() : nullptr;
    if (!page)
        return view->x();
    return common ? view->mapTo(common, QPoint(0, 0)).x() : view->x() + page->x();
}

// The boolean is the direction: true for up and right, false for down and left. Each search
// returns null when nothing lies that way.
VQCalendarItemView* VQInternalCalendarWeekView::moveSelectionUp(VQCalendarItemView* start) const { return moveVertically(start, true); }
VQCalendarItemView* VQInternalCalendarWeekView::moveSelectionDown(VQCalendarItemView* start) const { return moveVertically(start, false); }
VQCalendarItemView* VQInternalCalendarWeekView::moveSelectionRight(VQCalendarItemView* start) const { return moveHorizontally(start, true); }
VQCalendarItemView* VQInternalCalendarWeekView::moveSelectionLeft(VQCalendarItemView* start) const { return moveHorizontally(start, false); }

// Scans the views and keeps the nearest one on the wanted side. The start item picks the measure:
// start times within one day for a timed item, vertical pixels for an all-day one.
VQCalendarItemView* VQInternalCalendarWeekView::moveVertically(VQCalendarItemView* start, bool up) const
{
    if (!start || !start->item())
        return nullptr;
    const VQCalendarItem& s = *start->item();
    VQCalendarItemView* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (VQCalendarItemView* view : m_views) {
        if (!view->item() || sameItem(view->item().get(), &s))
            continue;
        const VQCalendarItem& c = *view->item();
        double distance = 0;
        if (!s.calendarItemIsAllDay()) {
            const double delta = c.calendarItemStartTime() - s.calendarItemStartTime();
            if (!isSameDayInDefaultTimeZone(c.calendarItemStartTime(), s.calendarItemStartTime()))
                continue;
            // With a start at 10:00, a candidate at 10:04 is 240 seconds away and is skipped,
            // while one at 10:05 is 300 away and counts.
            if (up ? !(delta < -kMinimumVerticalStep) : !(delta > kMinimumVerticalStep))
                continue;
            distance = std::fabs(delta);
        } else {
            // An all-day candidate must share some date with the start item, so the move stays
            // within the days it covers.
            if (!c.calendarItemDateRange().intersectsRange(s.calendarItemDateRange()))
                continue;
            const double dy = view->geometry().y() - start->geometry().y();
            if (up ? dy >= 0 : dy <= 0)
                continue;
            distance = std::fabs(dy);
        }
        // The strict comparison keeps the view that comes first in m_views when two are equally
        // near.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = view;
        }
    }
    return best;
}

VQCalendarItemView* VQInternalCalendarWeekView::moveHorizontally(VQCalendarItemView* start, bool right) const
{
    if (!start || !start->item())
        return nullptr;
    const VQCalendarItem& s = *start->item();
    const bool allDay = s.calendarItemIsAllDay();
    const double startX = paneX(start);
    // Asks the layout of the page the view sits on, and falls back to this page's layout. The
    // result is empty when there is no layout, no item or no attributes for it.
    auto rowOf = [this](VQCalendarItemView* view) -> std::optional<uint64_t> {
        auto* page = qobject_cast<VQInternalCalendarWeekView*>(view->parentWidget());
        const auto& layout = page && page->eventLayout() ? page->eventLayout() : m_layout;
        if (!layout || !view->item())
            return std::nullopt;
        const auto a = layout->layoutAttributesForItem(view->item(), view->dateRange(), view->dayInterval());
        return a ? std::optional<uint64_t>(a->position) : std::nullopt;
    };
    // Rows matter for all-day items only. If the start row is unknown, the test in the loop
    // rejects every candidate and the search returns null.
    const std::optional<uint64_t> startRow = allDay ? rowOf(start) : std::nullopt;
    VQCalendarItemView* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (VQCalendarItemView* view : m_views) {
        if (!view->item() || sameItem(view->item().get(), &s))
            continue;
        const VQCalendarItem& c = *view->item();
        const double dx = paneX(view) - startX;
        // The nearest span on that side in the pane's common coordinates, so a move continues on
        // the next or previous page as it does inside one.
        if (right ? dx <= 0 : dx >= 0)
            continue;
        if (allDay) {
            // To the right a span must begin after the start item ends: from a Monday to Wednesday
            // item, one that begins on Tuesday is skipped. To the left it is enough that it begins
            // earlier.
            if (right ? !(c.calendarItemStartTime() > s.calendarItemEndTime()) : !(c.calendarItemStartTime() < s.calendarItemStartTime()))
                continue;
            if (!startRow || rowOf(view) != startRow)
                continue;
        } else if (right && !(view->geometry().x() > start->geometry().x())) {
            continue;
        }
        if (std::fabs(dx) < bestDistance) {
            bestDistance = std::fabs(dx);
            best = view;
        }
    }
    return best;
}
