// Moving and copying items by dragging, the store update after a drop, resize or creation, the
// previews of where an item lands and autoscroll.
//
// Only this view's own drag in progress is ever applied: a drop of item data from anywhere else
// (another view, another program, a drag that already ended) is refused with a log line and
// changes nothing. The drag state ends with its session.
#include "views/week/grid/WeekView.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "platform/time/Clock.h"
#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/pasteboard/VQItemPasteboard.h"
#include "viewobjects/pasteboard/VQPromisedFile.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using platform::TimeValue;
using namespace weekview;

namespace weekdrag {

// Multiples are counted from time value 0, not from local midnight. Halves go away from zero: with
// a step of 300, 1049 gives 900 and 1050 gives 1200. The step must not be 0.
TimeValue rounded(TimeValue t, double step) { return std::round(t / step) * step; }

double grabOffset(const VQCalendarItem& item, TimeValue grabbed, bool allDayPage)
{
    // A task with both dates is measured from its due time. One with only a due date is measured
    // from it on timed pages and counts as 0 on all-day pages; one without a due date gives 0
    // everywhere.
    if (item.calendarItemIsTask()) {
        const bool hasStart = !platform::isNoDate(item.calendarItemStartTime());
        const bool hasDue = !platform::isNoDate(item.calendarItemEndTime());
        if (!(hasStart && hasDue) && (allDayPage || !hasDue))
            return 0;
        return grabbed - item.calendarItemEndTime();
    }
    // An event from 10:00 grabbed at 10:40 gives 2400. `applyDrag` subtracts this again, so the
    // item stays under the pointer at the spot where it was grabbed instead of jumping to start
    // there.
    return grabbed - item.calendarItemStartTime();
}

void applyDrag(VQMutableCalendarItem& edited, const VQCalendarItem& source, TimeValue pointerTime, const DragContext& c)
{
    TimeValue day;
    if (c.allDayPage) {
        // Only whole days of the offset count, cut towards zero: an item grabbed 1.5 days after
        // its start moves to the day before the pointer's. A grab less than a day in lands on the
        // pointer's own day.
        day = timeByAddingDays(pointerTime, -int(std::trunc(c.offset / weekpage::kSecondsPerDay)));
    } else {
        // An offset measured in the all-day pane says nothing about a time of day, so such an item
        // is centred on the pointer by the default duration: 3600 s at 10:00 starts at 9:30.
        // Otherwise the grab offset applies: pointer 10:47 less 2400 s is 10:07, which snaps to
        // 10:05.
        const TimeValue start = c.sourceWasInAllDayPane ? pointerTime - c.defaultDuration * 0.5 : pointerTime - c.offset;
        day = rounded(start, kDragRounding);
    }
    const auto& zone = defaultTimeZone();
    if (source.calendarItemIsTask()) {
        const qint64 duration = source.calendarItemDuration();
        const bool hasStart = !platform::isNoDate(source.calendarItemStartTime());
        const bool hasDue = !platform::isNoDate(source.calendarItemEndTime());
        const bool sameKind = source.calendarItemStartDateIncludesTime() == source.calendarItemEndDateIncludesTime();
        // For tasks `day` stands for the due time, because `grabOffset` measured from there. The
        // all-day pane has no time of day, so the task becomes due at the end of that day.
        const TimeValue due = c.allDayPage ? endOfDayForTime(zone, day) : day;
        // Both dates move together and keep the source's duration. A task whose two dates differ
        // in whether they include a time matches none of these branches, and its copy keeps its
        // dates; so does a task with no dates.
        if (hasStart && hasDue && sameKind) {
            edited.setCalendarItemStartTime(due - double(duration));
            edited.setCalendarItemEndTime(due);
        } else if (hasDue && !hasStart) {
            edited.setCalendarItemEndTime(due);
        } else if (hasStart && !hasDue) {
            edited.setCalendarItemStartTime(c.allDayPage ? startOfDayForTime(zone, day) : day);
        }
        return;
    }
    if (c.allDayPage) {
        edited.setAllDayForDate(day);
        return;
    }
    const double length = double(edited.calendarItemDuration());
    const double fallback = c.defaultDuration > 0 ? c.defaultDuration : kFallbackItemDuration;
    // The start is set without carrying the end along, because the end follows explicitly. An
    // all-day source has no useful length for the timed pane and takes the default duration:
    // dropped at 9:30 with 3600 s, it ends at 10:30.
    edited.setCalendarItemIsAllDay(false);
    edited.setCalendarItemStartTime(day, false);
    edited.setCalendarItemEndTime(day + (source.calendarItemIsAllDay() ? fallback : length));
}

void applyResize(VQMutableCalendarItem& edited, const VQCalendarItem& source, unsigned edge, TimeValue t, bool allDayPage)
{
    // Limits and the pinned edge come from the source, not from the edited copy, so repeated calls
    // during one resize don't add up, and moving the pointer back brings the earlier dates back.
    const TimeValue sourceStart = source.calendarItemStartTime(), sourceEnd = source.calendarItemEndTime();
    // These tasks leave early: without two timed dates there is no length to hold to a minimum and
    // no pinned edge to cross.
    if (source.calendarItemIsTask() && (!source.calendarItemStartDateIncludesTime() || !source.calendarItemEndDateIncludesTime() ||
                                        platform::isNoDate(sourceStart) || platform::isNoDate(sourceEnd))) {
        // The grabbed edge moves; the other keeps its distance only when the task has that date.
        const bool hasOther = !platform::isNoDate(edge == kStartEdge ? sourceEnd : sourceStart);
        if (edge == kStartEdge)
            edited.setCalendarItemStartTime(t, hasOther);
        else
            edited.setCalendarItemEndTime(t, hasOther);
        return;
    }
    const auto& zone = defaultTimeZone();
    // The all-day minimum is one second short of 24 hours, matching a day that runs from 00:00:00
    // to 23:59:59.
    const double minimum = allDayPage ? kMinimumAllDayLength : kMinimumTimedLength;
    const TimeValue endLimit = allDayPage ? sourceEnd : sourceEnd - kMinimumTimedLength;
    const TimeValue startLimit = allDayPage ? sourceStart : sourceStart + kMinimumTimedLength;
    TimeValue start, end;
    // Pulling the start past the end turns the item over. For 10:00 to 11:00 the limit is 10:55: a
    // pointer at 10:30 gives 10:30 to 11:00, one at 11:30 gives 10:55 to 11:30.
    if (edge == kStartEdge) {
        if (t <= endLimit) {
            start = t;
            end = sourceEnd;
        } else if (allDayPage) {
            // The turned-over item begins one second after the source's end, which is the next
            // midnight when the source ends at 23:59:59. Days 5 to 6 with the start pulled to day
            // 8 become days 7 to 8.
            start = sourceEnd + 1;
            end = endOfDayForTime(zone, t);
        } else {
            start = endLimit;
            end = t;
        }
    } else {
        // Mirror case for the end edge. For 10:00 to 11:00 a pointer at 9:30 gives 9:30 to 10:05.
        // In the all-day pane, days 5 to 6 with the end pulled to day 3 become days 3 to 4,
        // leaving out the source's first day.
        if (t >= startLimit) {
            start = sourceStart;
            end = allDayPage ? endOfDayForTime(zone, t) : t;
        } else if (allDayPage) {
            start = startOfDayForTime(zone, t);
            end = endOfDayForTime(zone, timeByAddingDays(startOfDayForTime(zone, sourceStart), -1));
        } else {
            start = t;
            end = startLimit;
        }
    }
    edited.setCalendarItemStartTime(start);
    edited.setCalendarItemEndTime(end);
    // Catches a pointer just past a limit: with the start of a 10:00 to 11:00 item pulled to
    // 10:57, the branches give 10:55 to 10:57, and the end is pushed out to 11:00. The start is
    // kept.
    if (double(edited.calendarItemDuration()) < minimum)
        edited.setCalendarItemEndTime(start + minimum);
}

double autoscrollOffset(double offset, double pointerY, double paneHeight)
{
    // In a pane 400 high, a pointer at 5 scrolls up by 20, one at 392 scrolls down by 20 and one
    // at 200 changes nothing. A pointer at exactly 0 is outside the top band. The result is not
    // clamped to the content here.
    if (pointerY > 0 && pointerY <= kAutoscrollBand)
        return offset - kAutoscrollStep;
    if (pointerY >= paneHeight - kAutoscrollBand)
        return offset + kAutoscrollStep;
    return offset;
}

} // namespace weekdrag

namespace {

VQCalendarWeekView::DragExecutor& dragExecutor()
{
    // One executor serves every week view in the process. While it is empty it tests as false, and
    // `internalBeginDragForItem` runs the real drag.
    static VQCalendarWeekView::DragExecutor executor; // main thread
    return executor;
}

// Going through global coordinates lets the two widgets be siblings or sit at different depths;
// neither has to contain the other.
QPointF mapBetween(const QWidget* from, const QWidget* to, QPointF p) { return to->mapFromGlobal(from->mapToGlobal(p)); }

} // namespace

void VQCalendarWeekView::setDragExecutor(DragExecutor executor) { dragExecutor() = std::move(executor); }

// ---- finding views and pages ----

VQCalendarItemView* VQCalendarWeekView::viewForCalendarItem(const VQItemPtr& item) const
{
    if (!item)
        return nullptr;
    // The view remembered by the item is the quick way, but it counts only while it has a parent
    // and is no preview. Previews show the edited copy and are deleted on the next pointer move.
    if (auto* view = VQCalendarItemView::fromHandle(item->evenView()); view && view->parentWidget() && !m_previews.contains(view))
        return view;
    // The pane where the item normally lies is searched first, off-screen pages included, then the
    // other one.
    for (auto* page : pagesOf(item->calendarItemIsAllDayOrMultiDay() ? m_weekHeaderScrollView : m_weekScrollView, false))
        if (auto* view = page->eventViewForEvent(item); view && !m_previews.contains(view))
            return view;
    for (auto* page : pagesOf(item->calendarItemIsAllDayOrMultiDay() ? m_weekScrollView : m_weekHeaderScrollView, false))
        if (auto* view = page->eventViewForEvent(item); view && !m_previews.contains(view))
            return view;
    KR_LOG_WARN(QStringLiteral("%1 couldn't find view for calendarItem").arg(QString::fromLatin1(Q_FUNC_INFO)));
    return nullptr;
}

VQInternalCalendarWeekView* VQCalendarWeekView::timedViewForDateRange(const VQCalendarDateRange& range) const
{
    // The range must match the page's exactly; one that only overlaps finds nothing.
    // `buildPreviews` skips ranges for which this returns null.
    for (auto* page : pagesOf(m_weekScrollView, false))
        if (page->dateRange() == range)
            return page;
    return nullptr;
}

VQInternalCalendarWeekView* VQCalendarWeekView::allDayViewForDateRange(const VQCalendarDateRange& range) const
{
    for (auto* page : pagesOf(m_weekHeaderScrollView, false))
        if (page->dateRange() == range)
            return page;
    return nullptr;
}

VQInternalCalendarWeekView* VQCalendarWeekView::pageAtContainerPoint(QPointF point) const
{
    // Over a pane's visible area and inside one of its pages.
    for (auto* pane : {m_weekScrollView, m_weekHeaderScrollView}) {
        // The pane is tested before its pages because a page can reach beyond the part the pane
        // shows, and its own rectangle would then match points lying over another view.
        if (!pane->isVisible() || !pane->rect().contains(mapBetween(m_containerView, pane, point).toPoint()))
            continue;
        for (auto* page : pagesOf(pane, false))
            if (page->isVisible() && page->rect().contains(mapBetween(m_containerView, page, point).toPoint()))
                return page;
    }
    return nullptr;
}

// ---- applying an update ----

VQItemPtr VQCalendarWeekView::processEventUpdate(const VQItemPtr& source, const VQItemPtr& updated, bool asCopy)
{
    if (!updated)
        return nullptr;
    const auto dataSource = m_dataSource.lock();
    const auto& zone = defaultTimeZone();
    auto dayRange = [&](TimeValue from, TimeValue to) {
        return VQCalendarDateRange(startOfDayForTime(zone, from), endOfDayForTime(zone, to));
    };
    auto sectionOf = [](const VQItemPtr& item) { return item->calendarItemIsAllDay() ? weekpage::kAllDaySection : weekpage::kTimedSection; };
    // Without a source this is a creation. Only the day the new item starts on is reloaded, and
    // nothing at all when the data source returns null.
    if (!source) {
        if (!dataSource || !dataSource->addNewItem)
            return nullptr;
        VQItemPtr added = dataSource->addNewItem(this, updated);
        if (added)
            reloadItemsInDateRange(dayRange(added->calendarItemStartTime(), added->calendarItemStartTime()), false, sectionOf(added));
        return added;
    }
    // A move that changes no dates ends here without reaching the data source, and `dropEvent`
    // then reports the drop as not accepted. A copy with the same dates is still stored.
    if (!asCopy && source->isEqualByComparingEventDateInfoWithEvent(*updated))
        return nullptr;
    if (!dataSource || !dataSource->updateItem)
        return nullptr;
    VQItemPtr stored = dataSource->updateItem(this, source, updated, asCopy);
    if (!stored)
        return nullptr;
    if (asCopy) {
        // The source stays where it was, so the copy's days in the copy's own section are enough.
        reloadItemsInDateRange(dayRange(stored->calendarItemStartTime(), stored->calendarItemEndTime()), false, sectionOf(stored));
        return stored;
    }
    // A move reloads the days it left and the days it entered, in both panes when it changed pane.
    auto span = [&](const VQItemPtr& item, bool bothTasks) -> std::pair<TimeValue, TimeValue> {
        TimeValue from = item->calendarItemStartTime(), to = item->calendarItemEndTime();
        // Missing task dates are filled in from the current time, the start first because the end
        // may build on it. With now on day 5, a task due on day 8 spans 5 to 8, one due on day 3
        // spans only day 3, and one starting on day 3 without a due date spans 3 to 5.
        if (bothTasks) {
            const TimeValue now = platform::Clock::now();
            if (platform::isNoDate(from))
                from = platform::isNoDate(to) ? now : std::min(now, to);
            if (platform::isNoDate(to))
                to = std::max(now, from);
        }
        return {from, to};
    };
    const bool bothTasks = source->calendarItemIsTask() && stored->calendarItemIsTask();
    const auto [b, e] = span(source, bothTasks);
    const auto [f, h] = span(stored, bothTasks);
    if (!platform::isNoDate(b) && !platform::isNoDate(e) && !platform::isNoDate(f) && !platform::isNoDate(h)) {
        const VQCalendarDateRange all = dayRange(std::min(b, f), std::max(e, h));
        if (all.isValidRange()) {
            // The two sections are combined as bits, so a move from the all-day pane to the timed
            // pane refreshes both. The reload is synchronous, so unless reloads are deferred the
            // pages are up to date when `dropEvent` selects the item.
            reloadItemsInDateRange(all, false, sectionOf(source) | sectionOf(stored));
            return stored;
        }
    }
    // Reached when a date is still missing or the combined range is invalid; with no usable span
    // to go by, the reload is not limited to certain days.
    reloadItemsAsync(false);
    return stored;
}

// ---- beginning a drag ----

void VQCalendarWeekView::internalBeginDragForItem(VQInternalCalendarWeekView* page, const VQItemPtr& item, VQCalendarItemView* view,
                                                  const QInputEvent* event)
{
    // A second drag, or a drag during a resize, is turned away here, since both kinds of edit
    // share the source, the edited copy and the previews.
    Q_UNUSED(view)
    if (!item || !page || m_dragActive || m_resize)
        return;
    if (auto d = delegateObject(); d && d->canBeginDragForItem && !d->canBeginDragForItem(this, item))
        return;
    const auto* mouse = dynamic_cast<const QMouseEvent*>(event);
    const QPointF pagePoint = mouse ? page->mapFromGlobal(mouse->globalPosition()) : QPointF();

    // The data other programs get: events also as an .ics file written only when asked for.
    QMimeData* data = item->calendarItemIsEvent() ? new vqpasteboard::PromisedFileMimeData(item) : vqpasteboard::mimeDataForItem(*item);

    // A read-only item can still be dragged out as a copy for other programs. `m_dragSource` stays
    // null for it, as it does for a task that may not move, and `judgeDrag` therefore refuses it
    // over this view.
    const bool readOnly = item->calendarItemIsReadOnly();
    m_dragEdited = readOnly ? nullptr : item->mutableCopy();
    m_dragSource = nullptr;
    // Has to be set before the drag runs: `exec` delivers the enter, move and drop events before
    // it returns, and `judgeDrag` accepts them only while this is true.
    m_dragActive = true;
    m_dragRefusedLogged = false;
    if (!readOnly && (item->calendarItemIsEvent() || (item->calendarItemIsTask() && item->canMoveTask()))) {
        m_dragSource = item;
        m_dragContext = {};
        m_dragContext.sourceWasInAllDayPane = page->isAllDay();
        // Measured once, at the press, and kept for the whole drag. Each later pointer position is
        // turned into a time with this same offset.
        m_dragContext.offset = weekdrag::grabOffset(*item, page->timeForPoint(pagePoint), page->isAllDay());
        m_dragContext.defaultDuration = m_theme ? m_theme->values().defaultItemDuration : kFallbackItemDuration;
        updateForDraggingEventAtPoint(mapBetween(page, m_containerView, pagePoint));
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (auto& executor = dragExecutor()) {
        // With an executor installed this method does not end the session; whoever runs the drag
        // must call `draggingSessionEnded`, or the next drag is turned away as already active.
        executor(this, drag);
        return;
    }
    // The view may be destroyed while `exec` runs its event loop, so members are touched
    // afterwards only if the guarded pointer is still set.
    QPointer<VQCalendarWeekView> self(this);
    drag->exec(readOnly ? Qt::CopyAction : Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    if (self)
        draggingSessionEnded();
}

bool VQCalendarWeekView::updateForDraggingEventAtPoint(QPointF containerPoint)
{
    // Old previews go first, so every return of false leaves none behind.
    removePreviews();
    if (!m_dragSource || !m_dragEdited)
        return false;
    VQInternalCalendarWeekView* page = pageAtContainerPoint(containerPoint);
    if (!page)
        return false;
    const QPointF pagePoint = mapBetween(m_containerView, page, containerPoint);
    bool allDay = false;
    const TimeValue t = page->timeForPoint(pagePoint, &allDay);
    // A copy, because the pane under the pointer can change with each move while the facts of the
    // grab must stay as they were at the press.
    weekdrag::DragContext context = m_dragContext;
    context.allDayPage = allDay;
    weekdrag::applyDrag(*m_dragEdited, *m_dragSource, t, context);
    // Built hidden: `judgeDrag` may still refuse the position and shows them only once it has
    // accepted it.
    buildPreviews(page, pagePoint, true);
    return true;
}

// ---- previews ----

void VQCalendarWeekView::removePreviews()
{
    for (VQCalendarItemView* view : std::as_const(m_previews)) {
        // Hidden at once because `deleteLater` frees the view only when control is back in the
        // event loop; until then it would stay on screen beside its replacement.
        view->hide();
        view->deleteLater();
    }
    m_previews.clear();
}

void VQCalendarWeekView::buildPreviews(VQInternalCalendarWeekView* target, QPointF pagePoint, bool hidden)
{
    const auto dataSource = m_dataSource.lock();
    if (!dataSource || !dataSource->sourcesForItem || !dataSource->layoutForSection || !m_dragEdited)
        return;
    const bool allDay = target->isAllDay();
    const auto layout = dataSource->layoutForSection(this, allDay ? weekpage::kAllDaySection : weekpage::kTimedSection);
    if (!layout)
        return;
    const VQItemPtr edited = m_dragEdited;
    // Resizes keep the row the item has; drags take the row under the pointer.
    std::optional<uint64_t> row;
    if (allDay) {
        if (m_resize && m_allDayLayout)
            if (auto held = m_allDayLayout->layoutAttributesForItem(m_dragSource, target->dateRange(), 0); held && held->position)
                row = held->position;
        // A pointer at y 50 over rows 20 high gives row 2; points above the page count as row 0.
        // From here on `row` is set whenever `allDay` is true, which the loop below relies on.
        if (!row)
            row = uint64_t(std::max(0.0, std::floor(pagePoint.y() / weekpage::defaultHeightForAllDayEvent(m_theme.get()))));
    }
    auto addPreview = [&](VQInternalCalendarWeekView* page, const VQLayoutAttributesPtr& attributes, int64_t day) {
        auto* view = new VQCalendarItemView(m_containerView);
        view->setItem(edited, page->dateRange(), day);
        view->setInternalWeekView(page);
        view->setAllDay(allDay);
        view->setLayoutAttributes(attributes);
        view->setContent(weekpage::contentForItem(*edited, day, attributes.get()));
        view->setSelected(true);
        QRectF rect = page->rectForLayoutAttributes(*attributes, !allDay);
        const QRectF visible = page->visibleRect();
        // Previews are children of the container, so the scrolling pane does not clip them and the
        // part above its visible top is cut by hand. With a rectangle from 100 to 160 and a
        // visible top of 120, a timed preview shrinks to 120 to 160, while an all-day one keeps
        // its height and slides to 120 to 180.
        if (visible.top() > rect.top()) {
            const double cut = visible.top() - rect.top();
            rect.setTop(visible.top());
            if (allDay)
                rect.setHeight(rect.height() + cut);
        }
        const QPointF origin = mapBetween(page, m_containerView, rect.topLeft());
        view->setGeometry(QRectF(origin, rect.size()).toRect());
        view->setVisible(!hidden);
        view->raise();
        m_previews.append(view);
    };
    // One source for each range that concerns the item, so an item crossing from one page to the
    // next gets previews on both.
    for (const auto& source : dataSource->sourcesForItem(this, edited, visibleDateRanges())) {
        layout->prepareLayoutForSource(*source);
        const VQCalendarDateRange range = source->dateRange();
        VQInternalCalendarWeekView* page = allDay ? allDayViewForDateRange(range) : timedViewForDateRange(range);
        if (!page)
            continue;
        if (allDay) {
            for (const auto& attributes : layout->layoutAttributesForRange(range)) {
                // Replaces the row the layout chose, as it prepared the edited item's source and
                // not the row under the pointer.
                attributes->position = *row;
                addPreview(page, attributes, 0);
            }
        } else {
            // Timed attributes are kept by day, so an item running past midnight gets a separate
            // preview in each day column.
            range.enumerateDaysWithHandler([&](TimeValue dayStart) {
                const int64_t day = dayNumberForTime(defaultTimeZone(), dayStart);
                for (const auto& attributes : layout->layoutAttributesForDayInterval(day))
                    addPreview(page, attributes, day);
            });
        }
    }
}

void VQCalendarWeekView::markSourceDragging(bool dragging)
{
    // Needs the source to find the related views, so the mark has to be taken off before
    // `m_dragSource` is cleared.
    if (!m_dragSource)
        return;
    for (auto* pane : {m_weekScrollView, m_weekHeaderScrollView})
        for (auto* page : pagesOf(pane, false))
            page->setDraggingForAllRelatedEvents(dragging, m_dragSource);
}

void VQCalendarWeekView::setSourceHidden(bool hidden)
{
    // The same order applies here: hidden views can be shown again through this method only while
    // the source is still set.
    if (!m_dragSource)
        return;
    for (auto* pane : {m_weekScrollView, m_weekHeaderScrollView})
        for (auto* page : pagesOf(pane, false))
            page->setHiddenForAllRelatedEvents(hidden, m_dragSource);
}

// ---- autoscroll ----

bool VQCalendarWeekView::isAutoscrolling() const { return m_autoscrollTimer && m_autoscrollTimer->isActive(); }

void VQCalendarWeekView::startAutoscroll()
{
    if (!m_autoscrollTimer) {
        m_autoscrollTimer = new QTimer(this);
        m_autoscrollTimer->setInterval(kAutoscrollIntervalMs);
        // Each tick reads the latest point, so scrolling goes on while the pointer rests in a band
        // and sends no new events.
        connect(m_autoscrollTimer, &QTimer::timeout, this, [this] { autoscrollStep(m_lastDragPoint); });
    }
    // Starting a running timer would begin its interval anew. `judgeDrag` comes here on every
    // accepted move, and a steadily moving pointer could then keep the timer from ever firing.
    if (!m_autoscrollTimer->isActive())
        m_autoscrollTimer->start();
}

void VQCalendarWeekView::stopAutoscroll()
{
    if (m_autoscrollTimer)
        m_autoscrollTimer->stop();
}

void VQCalendarWeekView::autoscrollStep(QPointF containerPoint)
{
    // Vertical only: the timed pane, else the all-day pane.
    for (auto* pane : {m_weekScrollView, m_weekHeaderScrollView}) {
        const QPointF p = mapBetween(m_containerView, pane, containerPoint);
        if (!pane->rect().contains(p.toPoint()))
            continue;
        const QPointF offset = pane->contentOffset();
        const double y = weekdrag::autoscrollOffset(offset.y(), p.y(), pane->height());
        if (y != offset.y())
            pane->setContentOffset(QPointF(offset.x(), y));
        // The first pane under the point ends the search, even when no scrolling was due.
        return;
    }
}

// ---- the destination side ----

bool VQCalendarWeekView::judgeDrag(QDropEvent* event)
{
    const QPointF point = mapBetween(this, m_containerView, event->position());
    m_lastDragPoint = point;
    const bool inContainer = m_containerView->rect().contains(point.toPoint());
    // Only our own drag in progress, carrying the item we started it with.
    const VQItemPtr carried = m_dragActive && m_dragSource ? vqpasteboard::itemFromMimeData(*event->mimeData()) : nullptr;
    const bool own = carried && weekpage::sameItem(carried.get(), m_dragSource.get());
    if (!own) {
        // Move events arrive in a stream, so the refusal is logged once; the flag is reset when
        // this view starts its next drag.
        if (!m_dragRefusedLogged && event->mimeData()->hasFormat(vqpasteboard::kCalendarItemType)) {
            KR_LOG_INFO(QStringLiteral("week view: refused a drop of item data that is not this view's drag in progress"));
            m_dragRefusedLogged = true;
        }
        event->ignore();
        return false;
    }
    // Outside the container nothing is recomputed; previews of the last position may still exist
    // and are hidden below.
    bool ok = inContainer && updateForDraggingEventAtPoint(point);
    if (ok && m_dragSource->calendarItemIsRecuring()) {
        // A recurring event stays in its pane kind.
        auto* pane = m_dragSource->calendarItemIsAllDay() ? m_weekHeaderScrollView : m_weekScrollView;
        ok = pane->geometry().contains(mapBetween(m_containerView, pane->parentWidget(), point).toPoint());
    }
    for (VQCalendarItemView* view : std::as_const(m_previews))
        view->setVisible(ok);
    markSourceDragging(ok);
    if (!ok) {
        stopAutoscroll();
        event->ignore();
        return false;
    }
    startAutoscroll();
    const bool copy = event->modifiers() & Qt::ControlModifier;
    // `dropEvent` reads this action back to tell a copy from a move. Plain `accept` keeps it,
    // whereas `acceptProposedAction` would put the proposed action in its place.
    event->setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
    event->accept();
    return true;
}

void VQCalendarWeekView::dragEnterEvent(QDragEnterEvent* event) { judgeDrag(event); }

void VQCalendarWeekView::dragMoveEvent(QDragMoveEvent* event) { judgeDrag(event); }

void VQCalendarWeekView::dragLeaveEvent(QDragLeaveEvent* event)
{
    Q_UNUSED(event)
    stopAutoscroll();
    // The previews are only hidden and the drag stays active, because the pointer may come back;
    // the next enter event rebuilds them.
    for (VQCalendarItemView* view : std::as_const(m_previews))
        view->hide();
    markSourceDragging(false);
}

void VQCalendarWeekView::dropEvent(QDropEvent* event)
{
    // Judged again at the drop point, which also recomputes the edited copy for exactly that
    // position.
    if (!judgeDrag(event))
        return;
    // Held in locals because `endDragState` clears the members.
    const VQItemPtr source = m_dragSource;
    const auto edited = m_dragEdited;
    const bool copy = event->dropAction() == Qt::CopyAction;
    // The drag's state ends here: nothing of it can be applied again.
    endDragState();
    const VQItemPtr stored = processEventUpdate(source, edited, copy);
    for (auto* pane : {m_weekScrollView, m_weekHeaderScrollView})
        for (auto* page : pagesOf(pane, false))
            page->selectAllRelatedEventsWithEvent(source);
    event->setAccepted(stored != nullptr);
}

void VQCalendarWeekView::endDragState()
{
    // Must come first, as it does nothing once `m_dragSource` is null. That also makes a second
    // call harmless, which happens when the session ends after a drop on this view.
    markSourceDragging(false);
    stopAutoscroll();
    removePreviews();
    m_dragSource = nullptr;
    m_dragEdited = nullptr;
    m_dragActive = false;
}

void VQCalendarWeekView::draggingSessionEnded()
{
    endDragState();
    setNeedsLayout();
}
