// The week view's selection: one selected-items list across pages and panes, spread to every span
// of an item; the arrow keys, Return, space and Delete. Main thread only.
#include "views/week/grid/WeekView.h"

#include "common/date/DateFunctions.h"
#include "viewobjects/VQCalendarItem.h"

#include "common/widgets/Animation.h"

#include <QKeyEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace weekpage;
using namespace weekview;

namespace {
bool sameViewItem(const VQItemPtr& a, const VQItemPtr& b) { return weekpage::sameItem(a.get(), b.get()); }
} // namespace

namespace {


// Character codes compared with the event's text in keyPressEvent, so a press that carries the
// character under another Qt key code still counts.
enum Key : int { kReturn = 13, kBackspace = 8, kDelete = 127 };

} // namespace

// The stored list can hold an item several times, because internalDidSelectItem appends on every
// call. This returns one entry per item in order of first selection: A, B, A gives A, B.
VQItemList VQCalendarWeekView::selectionItems() const
{
    VQItemList unique;
    for (const VQItemPtr& item : m_selectedItems)
        if (std::none_of(unique.cbegin(), unique.cend(), [&](const VQItemPtr& u) { return sameViewItem(u, item); }))
            unique.append(item);
    return unique;
}

// The delegate can veto a selection; without a delegate or without this hook the answer is yes.
// internalWillDeselectItem follows the same rule.
bool VQCalendarWeekView::internalWillSelectItem(VQInternalCalendarWeekView*, const VQItemPtr& item)
{
    const auto d = delegateObject();
    return !d || !d->willSelectItem || d->willSelectItem(this, item);
}

bool VQCalendarWeekView::internalWillDeselectItem(VQInternalCalendarWeekView*, const VQItemPtr& item)
{
    const auto d = delegateObject();
    return !d || !d->willDeselectItem || d->willDeselectItem(this, item);
}

// Records a selection reported by one page, spreads it to the item's related views on the pages of
// both panes, then tells the delegate. A null item is ignored.
void VQCalendarWeekView::internalDidSelectItem(VQInternalCalendarWeekView*, const VQItemPtr& item)
{
    if (!item)
        return;
    m_lastClickedDate = item->calendarItemStartTime();
    m_selectedItems.append(item);
    // Pages that report their own newly selected views back here during the loop are still listed
    // and announced, but the flag keeps those nested calls from starting another round over all
    // pages.
    if (!m_inSelectionPropagation) {
        m_inSelectionPropagation = true;
        for (auto* pane : {m_weekScrollView, m_weekHeaderScrollView})
            for (auto* page : pagesOf(pane, false))
                page->selectAllRelatedEventsWithEvent(item);
        m_inSelectionPropagation = false;
    }
    if (const auto d = delegateObject(); d && d->didSelectItem)
        d->didSelectItem(this, item);
    // Takes the keyboard focus, so that the next arrow, Return, space or Delete press reaches
    // keyPressEvent.
    setFocus(Qt::OtherFocusReason);
}

void VQCalendarWeekView::internalDidDeselectItem(VQInternalCalendarWeekView*, const VQItemPtr& item)
{
    if (!item)
        return;
    m_lastClickedDate = item->calendarItemStartTime();
    // Removes all entries of the item at once, however many times it was appended. One deselected
    // span therefore drops the whole item from the list.
    m_selectedItems.removeIf([&](const VQItemPtr& i) { return sameViewItem(i, item); });
    if (!m_inSelectionPropagation) {
        m_inSelectionPropagation = true;
        for (auto* pane : {m_weekScrollView, m_weekHeaderScrollView})
            for (auto* page : pagesOf(pane, false))
                page->deselectAllRelatedEventsWithEvent(item);
        m_inSelectionPropagation = false;
    }
    if (const auto d = delegateObject(); d && d->didDeselectItem)
        d->didDeselectItem(this, item);
}

// Works in two passes: the pages deselect what they show, then the loop below handles entries left
// in the list. A null keep spares nothing.
void VQCalendarWeekView::deselectAllEventsExceptEvent(const VQItemPtr& keep)
{
    if (m_selectedItems.isEmpty())
        return;
    for (auto* pane : {m_weekScrollView, m_weekHeaderScrollView})
        for (auto* page : pagesOf(pane, false))
            page->deselectAllEventsExceptEvent(keep);
    // Items still listed have no view on a tiled page; they are deselected here, with notices.
    const VQItemList remaining = m_selectedItems;
    // Loops over a copy, because the body removes entries from m_selectedItems and the delegate's
    // hooks may change the selection too.
    for (const VQItemPtr& item : remaining) {
        if (keep && sameViewItem(item, keep))
            continue;
        const auto d = delegateObject();
        // A veto leaves the item in the list, so the selection may hold more than the kept item
        // afterwards.
        if (d && d->willDeselectItem && !d->willDeselectItem(this, item))
            continue;
        // The copy may hold duplicates that an earlier round has already removed. With A, A, B and
        // B kept, the first A removes both entries and sends the notice; the second A finds
        // nothing and sends none.
        const bool listed = std::any_of(m_selectedItems.cbegin(), m_selectedItems.cend(), [&](const VQItemPtr& i) { return sameViewItem(i, item); });
        if (!listed)
            continue;
        m_selectedItems.removeIf([&](const VQItemPtr& i) { return sameViewItem(i, item); });
        if (d && d->didDeselectItem)
            d->didDeselectItem(this, item);
    }
}

// On an item this opens the editor; on empty space of a timed page it offers the delegate a time
// and a point for a new event.
void VQCalendarWeekView::internalDoubleClick(VQInternalCalendarWeekView* page, const VQItemPtr& item, VQCalendarItemView* view,
                                             QPointF pagePoint, const QInputEvent* event)
{
    const auto d = delegateObject();
    if (item && view) {
        if (d && d->beginEditingItem)
            d->beginEditingItem(this, item, event);
        return;
    }
    if (page->isAllDay() || !d || !d->doubleClickWithSuggestedTime || !m_theme)
        return;
    const platform::TimeValue t = page->timeForPoint(pagePoint);
    if (platform::isNoDate(t))
        return;
    // Goes to the nearest multiple of the step, so the suggested time can lie before or after the
    // point clicked.
    const platform::TimeValue rounded = std::round(t / kDoubleClickRounding) * kDoubleClickRounding;
    QPointF q = page->pointForDate(rounded);
    // Moves the point right by half a day column: a page 700 points wide with 7 days adds 50.
    q.rx() += (page->width() / double(m_theme->numberOfDaysInWeek())) * 0.5;
    // The point is in page coordinates; adding the page's origin within this view converts it for
    // the delegate.
    d->doubleClickWithSuggestedTime(this, rounded, q + QPointF(page->mapTo(this, QPoint(0, 0))), event);
}

// Passed straight to the delegate, like the three methods after it. Without the matching hook
// nothing happens.
void VQCalendarWeekView::internalShowContextualMenuForItems(VQInternalCalendarWeekView*, const VQItemList& items, VQCalendarItemView* view,
                                                            const QInputEvent* event)
{
    if (const auto d = delegateObject(); d && d->showContextualMenuForItems)
        d->showContextualMenuForItems(this, items, view, event);
}

void VQCalendarWeekView::internalShowContextualMenu(VQInternalCalendarWeekView* page, const QInputEvent* event)
{
    if (const auto d = delegateObject(); d && d->showContextualMenuForEvent)
        d->showContextualMenuForEvent(this, event, page);
}

void VQCalendarWeekView::internalDidCompleteItem(VQInternalCalendarWeekView*, const VQItemPtr& item)
{
    if (const auto d = delegateObject(); d && d->didCompleteItem)
        d->didCompleteItem(this, item);
}

void VQCalendarWeekView::internalQuickLookItem(VQInternalCalendarWeekView*, const VQItemPtr& item, const QInputEvent* event)
{
    if (const auto d = delegateObject(); d && d->showSummaryViewForItem)
        d->showSummaryViewForItem(this, item, event);
}

// ---- keyboard moves ----

VQItemList VQCalendarWeekView::selectedEventsInVisibleDateRange(VQInfiniteScrollView* pane) const
{
    // Gathers a pane's selected items that touch the visible dates, ordered by end time. A range
    // without a start date gives an empty list.
    const VQCalendarDateRange visible = visibleDateRange();
    VQItemList items;
    if (!visible.fromDate())
        return items;
    for (auto* page : pagesOf(pane, true))
        for (const VQItemPtr& item : page->selectionEvents())
            if (visible.intersectsWithStartDate(item->calendarItemStartTime(), item->calendarItemEndTime()))
                items.append(item);
    // Puts the item that ends first at the front and the one that ends last at the back, which
    // startViewForMove relies on. Items with equal ends keep the order in which the pages gave
    // them.
    std::stable_sort(items.begin(), items.end(),
                     [](const VQItemPtr& a, const VQItemPtr& b) { return a->calendarItemEndTime() < b->calendarItemEndTime(); });
    return items;
}

// Finds the view a keyboard move starts from. Selected items in the header pane win; the timed
// pane is asked when the header has none. The page is written only once a selected item was found,
// so callers test the returned view and not the page.
VQCalendarItemView* VQCalendarWeekView::startViewForMove(bool last, VQInternalCalendarWeekView** page) const
{
    VQItemList items = selectedEventsInVisibleDateRange(m_weekHeaderScrollView);
    if (items.isEmpty())
        items = selectedEventsInVisibleDateRange(m_weekScrollView);
    if (items.isEmpty())
        return nullptr;
    const VQItemPtr& start = last ? items.last() : items.first();
    auto* view = VQCalendarItemView::fromHandle(start->evenView());
    *page = view ? qobject_cast<VQInternalCalendarWeekView*>(view->internalWeekView()) : nullptr;
    // A view without a page is of no use for a move, so both must exist for a result.
    return *page ? view : nullptr;
}

// Up starts from the selected item that ends first, down from the one that ends last, so a
// multiple selection is left at its near edge.
void VQCalendarWeekView::moveVertically(bool up)
{
    VQInternalCalendarWeekView* page = nullptr;
    VQCalendarItemView* start = startViewForMove(!up, &page);
    if (!start)
        return;
    // Up and down stay on the start page.
    if (auto* found = up ? page->moveSelectionUp(start) : page->moveSelectionDown(start))
        foundNextSelectionView(found, page, true);
}

void VQCalendarWeekView::moveHorizontally(bool right)
{
    VQInternalCalendarWeekView* page = nullptr;
    VQCalendarItemView* start = startViewForMove(right, &page);
    if (!start)
        return;
    // Starts with the item's own page and goes on page by page until one offers a view. The start
    // view stays the same throughout as the reference. If the pages run out, the selection stays
    // as it was.
    for (auto* p = page; p; p = right ? weekViewAfterWeekView(p) : weekViewBeforeWeekView(p))
        if (auto* found = right ? p->moveSelectionRight(start) : p->moveSelectionLeft(start)) {
            foundNextSelectionView(found, p, true);
            return;
        }
}

void VQCalendarWeekView::moveRight() { moveHorizontally(true); }
void VQCalendarWeekView::moveLeft() { moveHorizontally(false); }
void VQCalendarWeekView::moveUp() { moveVertically(true); }
void VQCalendarWeekView::moveDown() { moveVertically(false); }

// Looks for the neighbour in the pane the page belongs to, so a move never crosses between the
// all-day header and the timed grid.
VQInternalCalendarWeekView* VQCalendarWeekView::weekViewAfterWeekView(VQInternalCalendarWeekView* page) const
{
    const auto pages = pagesOf(page->isAllDay() ? m_weekHeaderScrollView : m_weekScrollView, true);
    const qsizetype i = pages.indexOf(page);
    // The test for i >= 0 matters: indexOf gives -1 for a page not in the list, and -1 + 1 would
    // pick the first page.
    return i >= 0 && i + 1 < pages.size() ? pages[i + 1] : nullptr;
}

VQInternalCalendarWeekView* VQCalendarWeekView::weekViewBeforeWeekView(VQInternalCalendarWeekView* page) const
{
    const auto pages = pagesOf(page->isAllDay() ? m_weekHeaderScrollView : m_weekScrollView, true);
    const qsizetype i = pages.indexOf(page);
    // One test covers both the first page (0) and a page not in the list (-1).
    return i > 0 ? pages[i - 1] : nullptr;
}

// Makes the found view the selection, scrolls to it and bounces it when the scroll reports
// completion. With canScroll false, a view outside the visible area is left alone and the
// selection doesn't change.
void VQCalendarWeekView::foundNextSelectionView(VQCalendarItemView* view, VQInternalCalendarWeekView* page, bool canScroll)
{
    Q_UNUSED(page);
    VQScrollView* scroll = VQScrollView::enclosingScrollView(view);
    if (!canScroll && scroll) {
        const QRectF r(QPointF(view->mapTo(scroll->contentView(), QPoint(0, 0))) + scroll->contentOffset(), QSizeF(view->size()));
        if (!r.intersects(scroll->visibleRect()))
            return;
    }
    const VQItemPtr item = view->item();
    // Clears the others before selecting, with the new item spared, so an item that was already
    // selected is not dropped and picked again.
    deselectAllEventsExceptEvent(item);
    // Deselecting and selecting notify other code, which may destroy the view, so it is checked
    // again before the scroll and once more when the scroll ends.
    QPointer<VQCalendarItemView> target(view);
    view->setSelected(true, true, nullptr);
    if (!target || !scroll)
        return;
    QPointer<VQCalendarWeekView> self(this);
    scroll->scrollToView(target, true, [self, target] {
        if (self && target)
            self->bounceEventView(target);
    });
}

void VQCalendarWeekView::bounceEventView(VQCalendarItemView* view)
{
    // A selected copy over the view grows by 15% and back, then goes.
    auto* copy = new VQCalendarItemView(this);
    copy->setItem(view->item(), view->dateRange(), view->dayInterval());
    copy->setAllDay(view->isAllDay());
    copy->setContent(view->content());
    copy->setSelected(true);
    // The copy lies over the real view, so clicks have to pass through it.
    copy->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QRectF frame(QPointF(view->mapTo(this, QPoint(0, 0))), QSizeF(view->size()));
    copy->setGeometry(frame.toRect());
    copy->show();
    copy->raise();
    auto* animation = new QVariantAnimation(copy);
    // Growing and shrinking take kBounceSeconds each. The value runs 0, 1, 0 with its peak at half
    // time.
    animation->setDuration(int(2 * weekview::kBounceSeconds * 1000));
    animation->setStartValue(0.0);
    animation->setKeyValueAt(0.5, 1.0);
    animation->setEndValue(0.0);
    QPointer<VQCalendarItemView> guard(copy);
    connect(animation, &QVariantAnimation::valueChanged, copy, [guard, frame](const QVariant& v) {
        const double scale = 1.0 + (weekview::kBounceScale - 1.0) * v.toDouble();
        const QSizeF size = frame.size() * scale;
        // Resizes around the fixed centre. A frame of 100 by 40 peaks at 115 by 46, with its top
        // left corner 7.5 points further left and 3 further up.
        if (guard)
            guard->setGeometry(QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size).toRect());
    });
    // The animation is a child of the copy and goes with it. deleteLater is used because this runs
    // from the animation's own completion.
    KRAnimations::run(animation, [guard] {
        if (guard)
            guard->deleteLater();
    });
}

// Does nothing for an item that has no view at the moment. Selection is untouched and there is no
// bounce.
void VQCalendarWeekView::scrollItemToVisible(const VQItemPtr& item)
{
    if (!item)
        return;
    auto* view = VQCalendarItemView::fromHandle(item->evenView());
    if (!view)
        return;
    if (VQScrollView* scroll = VQScrollView::enclosingScrollView(view))
        scroll->scrollToView(view, false);
}

// Arrow keys are taken even with nothing selected. The other keys need a selection, and whatever
// isn't handled goes to the base class so that it can travel on.
void VQCalendarWeekView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Right: moveRight(); return;
    case Qt::Key_Left: moveLeft(); return;
    case Qt::Key_Up: moveUp(); return;
    case Qt::Key_Down: moveDown(); return;
    default: break;
    }
    const VQItemList selection = selectionItems();
    const int key = event->key();
    const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter || event->text() == QChar(kReturn);
    const bool isDelete = key == Qt::Key_Backspace || key == Qt::Key_Delete || event->text() == QChar(kBackspace) || event->text() == QChar(kDelete);
    if (selection.isEmpty() || !(isReturn || isDelete || key == Qt::Key_Space)) {
        VQLayerBackedView::keyPressEvent(event);
        return;
    }
    // Return and space act on the item selected first; Delete acts on the whole selection.
    const VQItemPtr first = selection.first();
    const auto d = delegateObject();
    if (isReturn) {
        // The selection is narrowed to one item only if an editor can open; without the hook it
        // stays as it is.
        if (d && d->beginEditingItem) {
            deselectAllEventsExceptEvent(first);
            d->beginEditingItem(this, first, event);
        }
    } else if (key == Qt::Key_Space) {
        if (d && d->showSummaryViewForItem)
            d->showSummaryViewForItem(this, first, event);
    } else {
        deleteSelection();
    }
}
