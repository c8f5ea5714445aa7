/*
 * Scrolls child widgets by an offset that the view keeps itself; the scroll bars only mirror it. A
 * new offset, whether set directly, by an animation, by the wheel or by another view, passes
 * through setContentOffsetForSync and applyOffset, which move the children and the bars before
 * didScrollInternal updates the followers and reports the change. m_inhibitSync is shared by
 * offset, content size and live state updates and stops views that follow each other from calling
 * back endlessly. Layout requests are gathered and carried out once from the event loop.
 */
#include "views/week/widgets/ScrollView.h"

#include "common/logging/KRLog.h"
#include "common/widgets/Animation.h"
#include "views/week/WeekItems.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
// Pixels per notch of a classic wheel: 120 angle units make 40 points.
constexpr double kAngleUnitsPerPoint = 3.0;
// One event never moves more than this; larger deltas are clamped.
constexpr double kMaxWheelStep = 10000.0;
// A phased event's delta per frame, turned into points per second for the paging rule.
constexpr double kGestureFramesPerSecond = 60.0;

bool finitePoint(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }
} // namespace

VQClipView::VQClipView(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
}

VQScrollView::VQScrollView(QWidget* parent) : QAbstractScrollArea(parent)
{
    // The scroll area takes ownership of the viewport passed to it.
    setViewport(new VQClipView);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base)); // white on a light desktop
    setPalette(pal);
    // The first report after construction always goes through: the previous offset is (-1, -1).
    QTimer::singleShot(0, this, [this] { didScrollInternal(); });
    setNeedsLayout();
}

VQScrollView::~VQScrollView()
{
    // The animation is created without a parent, so destroying the view would not end it by
    // itself.
    if (m_animation)
        m_animation->stop();
}

// ---- offsets ----

void VQScrollView::setContentOffset(QPointF offset)
{
    if (offset == m_offset)
        return;
    setContentOffsetForSync(offset, false);
}

void VQScrollView::setContentOffset(QPointF offset, bool animated)
{
    // Seconds, from the horizontal distance. A non-finite offset makes this non-finite too; the
    // overload called next handles both.
    const double duration = std::abs(offset.x() - m_offset.x()) / vqscroll::kAnimatedPointsPerSecond;
    setContentOffset(offset, animated, duration);
}

// Moves to the offset at once or over duration seconds. The completion also runs when there is
// nothing to move, and then before this method returns, so callers must not rely on it coming
// later.
void VQScrollView::setContentOffset(QPointF offset, bool animated, double duration, std::function<void()> completion)
{
    if (offset == m_offset) {
        if (completion)
            completion();
        return;
    }
    // Comparing with NaN yields false, so a NaN offset gets past the equality test above and has
    // to be caught here.
    if (!finitePoint(offset)) {
        KR_LOG_WARN(QStringLiteral("%1 setContentOffset is nan").arg(m_debugName));
        offset = QPointF(0, 0);
    }
    if (!animated) {
        setContentOffsetForSync(offset, false);
        if (completion)
            completion();
        return;
    }
    if (!std::isfinite(duration) || duration < 0)
        duration = 0;
    m_lastAnimationDuration = duration;
    // Two running animations would write the offset in turn, so the earlier one is stopped first.
    if (m_animation)
        m_animation->stop();
    auto* anim = new QVariantAnimation;
    anim->setStartValue(m_offset);
    anim->setEndValue(offset);
    // Seconds to whole milliseconds: 0.25 becomes 250.
    anim->setDuration(int(std::lround(duration * 1000)));
    anim->setEasingCurve(QEasingCurve::OutQuad);
    // The callbacks can outlive the view, so they hold a guarded pointer and test it before each
    // use.
    QPointer<VQScrollView> self(this);
    connect(anim, &QVariantAnimation::valueChanged, this, [self](const QVariant& v) {
        if (self)
            self->setContentOffsetForSync(v.toPointF(), false);
    });
    m_animation = anim;
    // Sets the exact target at the end, which does nothing if the last step already reached it.
    // The completion is called even when the view is gone, so it must not assume that the view
    // exists.
    KRAnimations::run(anim, [self, offset, completion = std::move(completion)] {
        if (self)
            self->setContentOffsetForSync(offset, false);
        if (completion)
            completion();
    });
}

void VQScrollView::setContentOffsetForSync(QPointF offset, bool forSync)
{
    if (!finitePoint(offset)) {
        KR_LOG_WARN(QStringLiteral("%1 setContentOffset is nan").arg(m_debugName));
        offset = QPointF(0, 0);
    }
    // Besides saving work, this ends the chain when synchronised views pass the same offset round.
    if (offset == m_offset)
        return;
    applyOffset(offset);
    // applyOffset normally has informed the followers already. This call matters when
    // didScrollInternal returned early, as it does while m_inhibitScrolling is set.
    if (forSync)
        syncScrollViews();
}

// Children and bars are placed before the report, so code reacting to the scroll sees them at the
// new offset.
void VQScrollView::applyOffset(QPointF offset)
{
    m_offset = offset;
    placeChildren();
    updateScrollBars();
    didScrollInternal();
}

void VQScrollView::didScrollInternal()
{
    // An offset is reported once: calls that find it unchanged since the last report end here.
    if (m_inhibitScrolling || m_offset == m_previousOffset)
        return;
    // Followers move first, so listeners of this view's didScroll find them aligned.
    syncScrollViews();
    // Stored before the callbacks run: if one of them scrolls again, the nested call compares with
    // this offset and makes its own report.
    m_previousOffset = m_offset;
    setNeedsLayout();
    contentOffsetChanged();
    emit didScroll(this);
}

QPointF VQScrollView::clampedToContent(QPointF p) const
{
    const QSizeF page = pageSize();
    // A content width of 1000 with a page of 300 allows 0 to 700. Content smaller than the page
    // allows only 0; without the max the upper bound would be negative, which std::clamp does not
    // permit.
    const double maxX = std::max(0.0, m_contentSize.width() - page.width());
    const double maxY = std::max(0.0, m_contentSize.height() - page.height());
    return QPointF(std::clamp(p.x(), 0.0, maxX), std::clamp(p.y(), 0.0, maxY));
}

// ---- content ----

void VQScrollView::setContentSize(QSizeF size)
{
    // An unusable size is ignored and the previous one stays in force.
    if (size.width() < 0 || size.height() < 0 || !std::isfinite(size.width()) || !std::isfinite(size.height()))
        return;
    if (size == m_contentSize)
        return;
    // A changed range can make a bar change its value; with the flag up, nothing that follows from
    // this reaches the followers.
    m_inhibitSync = true;
    m_contentSize = size;
    updateScrollBars();
    m_inhibitSync = false;
    setNeedsLayout();
}

QSizeF VQScrollView::pageSize() const
{
    return QSizeF(viewport()->size());
}

// Records where the child lies in the content and places it for the current offset. placeChildren
// later calls move on the recorded pointers, so a child has to be forgotten before it is
// destroyed.
void VQScrollView::setDocumentFrame(QWidget* child, const QRectF& frame)
{
    m_documentFrames.insert(child, frame);
    const QPointF origin = frame.topLeft() - m_offset;
    // toAlignedRect grows outwards to whole pixels: x 10.6 with width 20.5 spans 10.6 to 31.1 and
    // becomes 10 to 32. Its left and top are rounded down, as in placeChildren, so the next scroll
    // does not shift the child by a pixel.
    child->setGeometry(QRectF(origin, frame.size()).toAlignedRect());
}

QRectF VQScrollView::documentFrame(QWidget* child) const
{
    // Without a record, the present geometry is turned back into content coordinates: x 20 at an
    // offset of 100 gives 120.
    return m_documentFrames.value(child, QRectF(child->geometry()).translated(m_offset));
}

void VQScrollView::forgetDocumentFrame(QWidget* child)
{
    m_documentFrames.remove(child);
}

void VQScrollView::placeChildren()
{
    for (auto it = m_documentFrames.cbegin(); it != m_documentFrames.cend(); ++it) {
        const QPointF origin = it.value().topLeft() - m_offset;
        // floor, not a plain cast, which rounds towards zero: -0.5 would become 0 and children
        // would jump unevenly when crossing the edge. Only the position changes here; the size
        // stays as setDocumentFrame left it.
        it.key()->move(int(std::floor(origin.x())), int(std::floor(origin.y())));
    }
}

void VQScrollView::updateScrollBars()
{
    // Writing ranges and values makes the bars emit signals; while the flag is up these can be
    // told from a user's dragging.
    m_updatingBars = true;
    const QSizeF page = pageSize();
    // The range goes before the value, since a bar limits its value to its range. The cap of 1e9
    // keeps the conversion within int. An offset outside the range only pins the bar to its end;
    // m_offset keeps its value.
    horizontalScrollBar()->setRange(0, int(std::max(0.0, std::min(1e9, m_contentSize.width() - page.width()))));
    horizontalScrollBar()->setPageStep(int(page.width()));
    horizontalScrollBar()->setValue(int(std::clamp(m_offset.x(), -1e9, 1e9)));
    verticalScrollBar()->setRange(0, int(std::max(0.0, std::min(1e9, m_contentSize.height() - page.height()))));
    verticalScrollBar()->setPageStep(int(page.height()));
    verticalScrollBar()->setValue(int(std::clamp(m_offset.y(), -1e9, 1e9)));
    m_updatingBars = false;
}

// Only the bar is hidden; wheelEvent works on the offset and scrolls as before.
void VQScrollView::setShowsHorizontalScrollIndicator(bool on)
{
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void VQScrollView::setShowsVerticalScrollIndicator(bool on)
{
    setVerticalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// ---- synchronisation ----

void VQScrollView::addScrollViewToSynchronize(VQScrollView* view, int axis)
{
    if (!view)
        return;
    // The link has one direction: view follows this one, and needs a record of its own to lead it
    // in turn.
    m_records.push_back({view, axis});
    // Brings the new follower into line at once instead of at the next scroll.
    syncScrollViews();
}

void VQScrollView::removeScrollViewToSynchronize(VQScrollView* view, int axis)
{
    std::erase_if(m_records, [&](const SyncRecord& r) { return r.view == view && r.axis == axis; });
}

bool VQScrollView::isSynchronizingScrollView(const VQScrollView* view) const
{
    return std::any_of(m_records.begin(), m_records.end(), [&](const SyncRecord& r) { return r.view == view; });
}

// Axis 0 selects both axes, so a view recorded for both appears twice. Views that no longer exist
// are left out.
QList<VQScrollView*> VQScrollView::synchronizedViews(int axis) const
{
    QList<VQScrollView*> out;
    for (const SyncRecord& r : m_records)
        if (r.view && (axis == 0 || r.axis == axis))
            out.append(r.view.data());
    return out;
}

void VQScrollView::syncScrollViews()
{
    if (m_inhibitSync)
        return;
    // Taken once, so that all followers get the same position even if a callback moves this view
    // meanwhile.
    const QPointF here = m_offset;
    m_inhibitSync = true;
    // A copy: a follower's report may add or remove records of this view.
    const std::vector<SyncRecord> records = m_records;
    for (const SyncRecord& r : records) {
        VQScrollView* target = r.view.data();
        if (!target)
            continue; // gone: skipped, never read as (0, 0)
        // Only the linked axis is copied: with this view at (30, 200), a vertical follower at (5,
        // 180) goes to (5, 200).
        const QPointF there = target->contentOffset();
        if (r.axis == vqscroll::kVertical && there.y() != here.y())
            target->setContentOffsetForSync(QPointF(there.x(), here.y()), true);
        else if (r.axis == vqscroll::kHorizontal && there.x() != here.x())
            target->setContentOffsetForSync(QPointF(here.x(), there.y()), true);
    }
    m_inhibitSync = false;
}

// ---- live scrolling ----

void VQScrollView::setIsLiveScrolling(bool on)
{
    if (on == m_liveScrolling)
        return;
    m_liveScrolling = on;
    KR_LOG_AREA(kWeekDebugLogArea, KRLogLevel::Debug,
                QStringLiteral("[VQScrollView:%1] live scrolling %2").arg(m_debugName).arg(on));
    syncLiveScrollValue(on);
}

// Set by a view that this one follows. It is kept apart from m_liveScrolling, so the end of
// another view's gesture does not clear this view's own state.
void VQScrollView::setDependantIsLiveScrolling(bool on)
{
    if (on == m_dependantLiveScrolling)
        return;
    m_dependantLiveScrolling = on;
    syncLiveScrollValue(on);
}

void VQScrollView::syncLiveScrollValue(bool on)
{
    // In a ring of views the call comes back here while the flag is still up and goes no further.
    // The layout request below is made in either case.
    if (!m_inhibitSync) {
        m_inhibitSync = true;
        const std::vector<SyncRecord> records = m_records;
        for (const SyncRecord& r : records)
            if (r.view)
                r.view->setDependantIsLiveScrolling(on);
        m_inhibitSync = false;
    }
    if (m_horizontalPaging || m_verticalPaging)
        setNeedsLayout();
}

// ---- paging ----

void VQScrollView::setHorizontalPagingEnabled(bool on)
{
    m_horizontalPaging = on;
}

void VQScrollView::setVerticalPagingEnabled(bool on)
{
    m_verticalPaging = on;
}

// True while wheelEvent has switched paging off for an unphased wheel. An axis other than
// horizontal is read as vertical.
bool VQScrollView::isPagingSuspended(int axis) const
{
    return axis == vqscroll::kHorizontal ? m_horizontalSuspended : m_verticalSuspended;
}

double VQScrollView::pageAlignedOrigin(int axis, double proposed, double current, double initial, double velocity) const
{
    // A custom rule decides alone and gets its input unchecked; endGesture tests the result.
    // proposed and initial are used only by such a rule.
    if (m_pageAlignment)
        return m_pageAlignment(const_cast<VQScrollView*>(this), axis, proposed, current, initial, velocity);
    const double page = axis == vqscroll::kHorizontal ? pageSize().width() : pageSize().height();
    // Non-finite input would reach the rounding below; treat it as a NaN offset: no move.
    if (!std::isfinite(current) || !std::isfinite(velocity) || !std::isfinite(page) || page <= 0) {
        KR_LOG_WARN(QStringLiteral("%1 page alignment with non-finite input (origin %2, velocity %3, page %4)")
                        .arg(m_debugName).arg(current).arg(velocity).arg(page));
        return current;
    }
    const double pages = current / page;
    // With a page of 300 and an origin of 420, pages is 1.4. A slow gesture goes to the nearest
    // page, 300; a fast one goes on in its direction, to 600 for positive velocity and 300 for
    // negative.
    if (std::abs(velocity) < vqscroll::kFastPagingVelocity)
        return page * std::round(pages);
    return page * (velocity > 0 ? std::ceil(pages) : std::floor(pages));
}

void VQScrollView::endGesture(const QPointF& velocity)
{
    // An axis without paging keeps its offset. If neither axis pages, the target equals m_offset
    // and the call below changes nothing.
    QPointF target = m_offset;
    if (m_horizontalPaging)
        target.setX(pageAlignedOrigin(vqscroll::kHorizontal, m_offset.x(), m_offset.x(), m_gestureStart.x(), velocity.x()));
    if (m_verticalPaging)
        target.setY(pageAlignedOrigin(vqscroll::kVertical, m_offset.y(), m_offset.y(), m_gestureStart.y(), velocity.y()));
    if (!finitePoint(target))
        return;
    setContentOffset(target, true);
}

void VQScrollView::wheelEvent(QWheelEvent* event)
{
    QPointF delta = event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / kAngleUnitsPerPoint
                                                 : QPointF(event->pixelDelta());
    delta = QPointF(std::clamp(delta.x(), -kMaxWheelStep, kMaxWheelStep),
                    std::clamp(delta.y(), -kMaxWheelStep, kMaxWheelStep));
    // Keeps only the larger component; on a tie the horizontal one wins.
    if (m_directionalLock) {
        if (std::abs(delta.x()) >= std::abs(delta.y()))
            delta.setY(0);
        else
            delta.setX(0);
    }
    const Qt::ScrollPhase phase = event->phase();
    if (phase == Qt::NoScrollPhase) {
        // A classic wheel scrolls freely: snapping would fight every notch.
        if (!m_verticalSuspended && m_verticalPaging) {
            // Remembers that the wheel, not the owner, switched paging off, so that the next
            // phased event restores just the axes that had it.
            m_verticalSuspended = true;
            setVerticalPagingEnabled(false);
        }
        if (!m_horizontalSuspended && m_horizontalPaging) {
            m_horizontalSuspended = true;
            setHorizontalPagingEnabled(false);
        }
    } else {
        if (m_verticalSuspended && !m_verticalPaging) {
            m_verticalSuspended = false;
            setVerticalPagingEnabled(true);
        }
        if (m_horizontalSuspended && !m_horizontalPaging) {
            m_horizontalSuspended = false;
            setHorizontalPagingEnabled(true);
        }
    }
    if (phase == Qt::ScrollBegin) {
        m_inGesture = true;
        // Taken before this event moves anything, so a paging rule gets the true start of the
        // gesture.
        m_gestureStart = m_offset;
        setIsLiveScrolling(true);
        emit willBeginLiveScrolling(this);
    }
    // The closing event of a gesture can carry no movement, so the last real delta is kept for the
    // velocity.
    if (!delta.isNull())
        m_lastDelta = delta;
    // A positive delta lowers the offset, hence the minus. Wheel input is held within the content,
    // while setContentOffset itself sets no limits.
    setContentOffset(clampedToContent(m_offset - delta));
    if (phase == Qt::ScrollEnd && m_inGesture) {
        m_inGesture = false;
        // Live state ends before endGesture, so the move to the page no longer counts as live
        // scrolling.
        setIsLiveScrolling(false);
        syncScrollViews();
        // The sign turns from delta to offset direction: a last delta of -20 gives 20 * 60 = 1200
        // points per second towards larger offsets.
        endGesture(-m_lastDelta * kGestureFramesPerSecond);
        m_lastDelta = {};
        QPointer<VQScrollView> self(this);
        // The end is announced from the event loop, after this handler has returned. It does not
        // wait for the paging animation.
        QTimer::singleShot(0, this, [self] {
            if (!self)
                return;
            // Marks a layout as pending, without which layoutIfNeeded would return at once;
            // listeners then find the layout done.
            self->setNeedsLayout();
            self->layoutIfNeeded();
            emit self->didEndLiveScrolling(self);
        });
    }
    // Accepted even when nothing moved, so an outer scroll view does not take over at the edge of
    // the content.
    event->accept();
}

// ---- bringing views into sight ----

VQScrollView* VQScrollView::enclosingScrollView(const QWidget* view)
{
    // Starts at the parent, so a scroll view is not its own enclosing view. A null view gives
    // null.
    for (QWidget* w = view ? view->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* s = qobject_cast<VQScrollView*>(w))
            return s;
    return nullptr;
}

void VQScrollView::scrollToView(QWidget* view, bool animated, std::function<void()> completion)
{
    VQScrollView* owner = enclosingScrollView(view);
    if (!owner) {
        if (completion)
            completion();
        return;
    }
    const QRectF visible = owner->visibleRect();
    // The view's position in the viewport plus the offset gives content coordinates, whatever the
    // depth of nesting.
    const QRectF inClip(QPointF(view->mapTo(owner->viewport(), QPoint(0, 0))) + owner->contentOffset(),
                        QSizeF(view->size()));
    // Showing in part is enough: the view then stays where it is.
    if (visible.intersects(inClip)) {
        if (completion)
            completion();
        return;
    }
    // Brings the view's top left corner to the middle of the page: x 1000 with a visible width of
    // 400 gives an offset of 800.
    const QPointF target = inClip.topLeft() - QPointF(visible.width() / 2, visible.height() / 2);
    if (animated) {
        setContentOffset(target, true, vqscroll::kScrollToViewDuration, std::move(completion));
    } else {
        setContentOffset(target);
        if (completion)
            completion();
    }
}

// ---- layout ----

void VQScrollView::setNeedsLayout()
{
    // Further requests before the timer fires join the pending one, so many changes cost one
    // layout.
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    QPointer<VQScrollView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->layoutIfNeeded();
    });
}

void VQScrollView::layoutIfNeeded()
{
    if (!m_layoutPending)
        return;
    // Cleared before the layout runs, so a request made during it schedules another pass instead
    // of being lost. A timer still queued after a direct call finds nothing pending.
    m_layoutPending = false;
    layoutSubviews();
}

void VQScrollView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The ranges and page steps depend on the viewport size, so they are computed anew after the
    // base class has handled the resize.
    updateScrollBars();
    setNeedsLayout();
}
