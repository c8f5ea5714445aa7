// Resizing items by their edges and creating events by pulling on empty space. A press starts a
// gesture that the view follows through the application's mouse events until the release (no
// nested event loop): waiting (creation only, until more than 10 points of vertical movement),
// then resizing, then the commit. A 1/30 s tick keeps autoscroll going while the pointer stands
// still in a pane's edge band.
#include "views/week/grid/WeekView.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "platform/dispatch/Dispatch.h"
#include "store/KRCalCalendarStore.h"
#include "viewobjects/VQCalendarItem.h"

#include <QApplication>
#include <QMouseEvent>

#include <cmath>

using platform::TimeValue;
using namespace weekview;

// Starts a creation gesture without showing anything yet: it builds a new item whose start and end
// are both the rounded press time and leaves it waiting. resizeMoved turns it into a resize once
// the pointer has moved far enough; a release before that stores nothing, because resizeReleased
// skips a gesture that is still waiting.
void VQCalendarWeekView::internalBeginDragForItemCreation(VQInternalCalendarWeekView* page, const QInputEvent* event)
{
    const auto* mouse = dynamic_cast<const QMouseEvent*>(event);
    // One gesture at a time: a press during a running resize or drag is ignored, so m_dragSource
    // and m_dragEdited are not overwritten under it.
    if (!page || !mouse || m_resize || m_dragActive)
        return;
    const QPointF pagePoint = page->mapFromGlobal(mouse->globalPosition());
    const TimeValue t = weekdrag::rounded(page->timeForPoint(pagePoint), kCreationRounding);
    m_lastClickedDate = t;
    auto item = VQCalendarItem::init()->mutableCopy();
    item->makeCorvaneIDUUIDBased();
    item->setCalendarItemTitle(QString());
    item->setCalendarItemStartTime(t);
    item->setCalendarItemEndTime(t);
    if (page->isAllDay())
        item->setCalendarItemIsAllDay(true);
    // Stays empty when there is no default calendar store or it names no default event calendar,
    // so the item is then set up without a colour.
    std::optional<QColor> color;
    if (KRCalCalendarStore::hasDefaultCalendarStore())
        if (auto calendar = KRCalCalendarStore::defaultCalendarStore()->defaultEventCalendar())
            color = calendar->color();
    item->setCalendarItemColor(color);
    // Source and edited copy are the same object while waiting. They part in resizeMoved, which
    // copies the source, and in beginResize, which makes a fresh edited copy.
    m_dragSource = item;
    m_dragEdited = item;
    ResizeState state;
    state.page = page;
    state.creating = true;
    state.waiting = true;
    state.pressY = pagePoint.y();
    state.lastGlobal = mouse->globalPosition();
    m_resize = state;
    qApp->installEventFilter(this);
}

// Prepares a resize of an existing item by one edge and hands over to beginResize. There is no
// waiting phase and no movement threshold here, unlike creation.
void VQCalendarWeekView::internalBeginResize(VQInternalCalendarWeekView* page, const VQItemPtr& item, VQCalendarItemView* view, unsigned edge,
                                             const QInputEvent* event)
{
    const auto* mouse = dynamic_cast<const QMouseEvent*>(event);
    if (!page || !item || !mouse || m_resize || m_dragActive)
        return;
    ResizeState state;
    state.page = page;
    state.itemView = view;
    state.edge = edge;
    state.lastGlobal = mouse->globalPosition();
    state.offset = 0;
    const TimeValue pressed = page->timeForPoint(page->mapFromGlobal(mouse->globalPosition()));
    // Distance between the press and the edge's own time, taken off again on later moves so that
    // the edge doesn't jump to the pointer. An end of 10:00 pressed at 9:57 gives -3 minutes; with
    // the pointer at 10:27 the end becomes 10:30 before rounding.
    state.offset = pressed - (edge == kEndEdge ? item->calendarItemEndTime() : item->calendarItemStartTime());
    // beginResize reads the item from m_dragSource, so this must be set before the call.
    m_dragSource = item;
    beginResize(state);
}

// Common entry for both gestures. It either refuses and clears the whole gesture, or makes the
// edited copy, stores the state and starts the tick. Callers must look at m_resize afterwards to
// learn which happened.
void VQCalendarWeekView::beginResize(ResizeState state)
{
    const VQItemPtr item = m_dragSource;
    // A creation already has its state and event filter in place when it gets here, so a refusal
    // has to undo both. For a plain resize the filter isn't installed yet, and Qt ignores the
    // removal.
    auto refuse = [this] {
        m_resize.reset();
        m_dragSource = nullptr;
        m_dragEdited = nullptr;
        qApp->removeEventFilter(this);
    };
    // A missing delegate or a missing hook counts as permission.
    if (auto d = delegateObject(); d && d->canBeginResizingItem && !d->canBeginResizingItem(this, item)) {
        refuse();
        return;
    }
    // A task's edge moves only when its date carries a time.
    if (item->calendarItemIsTask() && !(state.edge == kEndEdge ? item->calendarItemEndDateIncludesTime() : item->calendarItemStartDateIncludesTime())) {
        refuse();
        return;
    }
    // Moves change this copy; the source keeps the original times for comparison and for the
    // update at release.
    m_dragEdited = item->mutableCopy();
    state.waiting = false;
    m_resize = state;
    // After a creation press the filter is already on the application. Qt keeps one entry per
    // filter object, so the single removal in resizeReleased is enough.
    qApp->installEventFilter(this);
    // The timer is made once, belongs to the view and is started again by later gestures.
    if (!m_resizeTimer) {
        m_resizeTimer = new QTimer(this);
        m_resizeTimer->setInterval(kAutoscrollIntervalMs);
        connect(m_resizeTimer, &QTimer::timeout, this, [this] { resizeTick(); });
    }
    m_resizeTimer->start();
}

bool VQCalendarWeekView::eventFilter(QObject* watched, QEvent* event)
{
    if (m_resize && (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonRelease)) {
        // Each event reaches the filter once per widget on its way; take it at its first stop.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (watched->isWidgetType()) {
            if (event->type() == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton))
                resizeMoved(mouse->globalPosition());
            else if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
                // The release position is handled as a last move first, so the commit uses the
                // point where the button went up.
                resizeMoved(mouse->globalPosition());
                resizeReleased();
            }
            // Swallows the event even if it did nothing, so widgets under the pointer don't react
            // to the mouse during a gesture.
            return true;
        }
    }
    return VQLayerBackedView::eventFilter(watched, event);
}

void VQCalendarWeekView::resizeMoved(QPointF global)
{
    if (!m_resize || !m_resize->page)
        return;
    ResizeState& s = *m_resize;
    VQInternalCalendarWeekView* page = s.page;
    const QPointF point = page->mapFromGlobal(global);
    if (s.waiting) {
        // Only vertical distance counts, and a distance equal to the threshold still waits.
        if (std::abs(point.y() - s.pressY) <= kCreationThreshold)
            return;
        // The first significant movement decides the edge: down pulls the end, up the start.
        const TimeValue t = page->timeForPoint(point);
        // Works on a copy of the state, since beginResize replaces m_resize or, on refusal,
        // empties it. The reference s must not be used after that call.
        ResizeState next = s;
        next.lastGlobal = global;
        if (point.y() > s.pressY) {
            m_dragEdited->setCalendarItemEndTime(t);
            next.edge = kEndEdge;
        } else {
            m_dragEdited->setCalendarItemStartTime(t);
            next.edge = kStartEdge;
        }
        // The new source already has the pulled edge, so beginResize and its delegate check see an
        // item with a span instead of the empty one from the press.
        m_dragSource = m_dragEdited->copy();
        beginResize(next);
        if (!m_resize)
            return;
    }
    ResizeState& r = *m_resize;
    // Skips a repeated position, such as a release where the last move ended. The first step is
    // let through, because the source isn't hidden and no preview exists yet.
    if (r.started && global == r.lastGlobal)
        return;
    if (!r.started) {
        r.started = true;
        setSourceHidden(true);
    }
    r.lastGlobal = global;
    autoscrollStep(m_containerView->mapFromGlobal(page->mapToGlobal(point)));
    // All-day pages use the time under the pointer as it is; the press offset and the rounding
    // apply to timed pages.
    const bool allDay = page->isAllDay();
    TimeValue t = page->timeForPoint(point);
    if (!allDay)
        t = weekdrag::rounded(t - r.offset, kDragRounding);
    weekdrag::applyResize(*m_dragEdited, *m_dragSource, r.edge, t, allDay);
    removePreviews();
    buildPreviews(page, point, false);
}

// Uses the last global position and maps it again on each tick, as no mouse event arrives while
// the pointer rests.
void VQCalendarWeekView::resizeTick()
{
    if (!m_resize || m_resize->waiting || !m_resize->page)
        return;
    autoscrollStep(m_containerView->mapFromGlobal(m_resize->lastGlobal));
}

void VQCalendarWeekView::resizeReleased()
{
    if (!m_resize)
        return;
    // The gesture ends before the commit: with m_resize empty and the filter gone, mouse events
    // delivered while the update runs can't move the item any more.
    const ResizeState state = *m_resize;
    m_resize.reset();
    qApp->removeEventFilter(this);
    if (m_resizeTimer)
        m_resizeTimer->stop();
    const VQItemPtr source = m_dragSource;
    const auto edited = m_dragEdited;
    VQItemPtr stored;
    if (!state.waiting && state.started && source && edited) {
        if (!state.creating) {
            stored = processEventUpdate(source, edited, false);
            // Puts the stored version into the view that was pulled, keeping its date range and
            // day interval.
            if (stored && state.itemView)
                state.itemView->setItem(stored, state.itemView->dateRange(), state.itemView->dayInterval());
        } else if (edited->calendarItemDuration() > 0) {
            // The null source marks a new item. One pulled back to zero length is dropped without
            // being stored.
            stored = processEventUpdate(nullptr, edited, false);
        }
    }
    setSourceHidden(false);
    removePreviews();
    m_dragSource = nullptr;
    m_dragEdited = nullptr;
    if (state.creating && stored) {
        // After the gesture has cleaned up: select the new item and open its editor.
        QPointer<VQCalendarWeekView> self(this);
        // The view may be destroyed before the queue runs this, hence the QPointer. The item may
        // also have no view by then, in which case no editor opens.
        platform::dispatch::mainQueue().async([self, stored] {
            if (!self)
                return;
            VQCalendarItemView* view = self->viewForCalendarItem(stored);
            auto d = self->delegateObject();
            if (!view || !d || !d->beginEditingItem)
                return;
            view->setSelected(true, true);
            d->beginEditingItem(self, view->item(), nullptr);
        });
    }
}
