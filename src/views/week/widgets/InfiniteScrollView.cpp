/*
 * Scrolls through an endless row of equal pages on a document only a few pages long. Each layout
 * runs processLayout: it sizes the content, moves the offset back to the middle if it has strayed,
 * adds pages at both ends, retires those outside and works out which are visible. The data source
 * supplies pages, and retired ones wait in m_reusable until it dequeues them. Resizes, full-screen
 * changes and sidebar toggles go through prepareForFrameChange, which records ratios, and
 * endFrameChange, which puts the pages back in line. m_displayed stays in index order, and the
 * display location and length are positions in it, not page indexes.
 */
#include "views/week/widgets/InfiniteScrollView.h"

#include "common/logging/KRLog.h"
#include "common/widgets/SplitViewController.h"
#include "platform/notifications/NotificationCenter.h"
#include "views/week/WeekItems.h"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {
// Tiling never places more than this many pages in one pass, whatever the sizes say.
constexpr int kMaxPagesPerPass = 64;
} // namespace

VQInfiniteScrollViewReusableView::VQInfiniteScrollViewReusableView(QWidget* parent, bool wantsContentView)
    : VQLayerBackedView(parent)
{
    setOpaque(true);
    setBackgroundColor(palette().color(QPalette::Base)); // white on a light desktop
    if (wantsContentView) {
        m_contentView = new VQLayerBackedView(this);
        m_contentView->setOpaque(true);
    }
}

void VQInfiniteScrollViewReusableView::resizeEvent(QResizeEvent* event)
{
    // Pages built without a content view have nothing to stretch; where there is one, it covers
    // the whole page.
    if (m_contentView)
        m_contentView->setGeometry(rect());
    VQLayerBackedView::resizeEvent(event);
}

VQInfiniteScrollView::VQInfiniteScrollView(QWidget* parent) : VQScrollView(parent)
{
    setShowsHorizontalScrollIndicator(false);
    setShowsVerticalScrollIndicator(false);
    m_splitViewResizeTimer.setSingleShot(true);
    m_splitViewResizeTimer.setInterval(vqinfinite::kSplitViewResizeEndMs);
    connect(&m_splitViewResizeTimer, &QTimer::timeout, this, [this] { endFrameChange(); });
    m_liveResizeTimer.setSingleShot(true);
    m_liveResizeTimer.setInterval(vqinfinite::kLiveResizeQuietMs);
    connect(&m_liveResizeTimer, &QTimer::timeout, this, [this] {
        // The flag drops first, so that the layout endFrameChange finishes with runs after the
        // live resize is over.
        m_liveResize = false;
        endFrameChange();
    });
    // Sidebar toggles of any split view that holds this view or one it moves.
    auto& center = platform::NotificationCenter::defaultCenter();
    QPointer<VQInfiniteScrollView> self(this);
    center.addObserver(this, KRSplitView::willToggleSidebarNotification(), nullptr,
                       [self](const platform::Notification& n) {
                           if (self && self->isHeldBy(n.object))
                               self->splitViewWillToggleSidebar();
                       });
    center.addObserver(this, KRSplitView::didToggleSidebarNotification(), nullptr,
                       [self](const platform::Notification& n) {
                           if (self && self->isHeldBy(n.object))
                               self->splitViewDidToggleSidebar();
                       });
}

// Climbs the parent chain from this view, then from each synchronized view, and stops at the first
// match. The walk starts at the widget itself, and a null sender matches nothing.
bool VQInfiniteScrollView::isHeldBy(const void* splitView) const
{
    // Pointer identity only: the sender is never dereferenced.
    auto below = [splitView](const QWidget* w) {
        for (; w; w = w->parentWidget())
            if (static_cast<const void*>(w) == splitView)
                return true;
        return false;
    };
    if (!splitView)
        return false;
    if (below(this))
        return true;
    for (const QWidget* w : synchronizedViews())
        if (below(w))
            return true;
    return false;
}

VQInfiniteScrollView::~VQInfiniteScrollView()
{
    // The notification center outlives the view, so its observers are taken out before the members
    // go.
    platform::NotificationCenter::defaultCenter().removeObserversOwnedBy(this);
    m_splitViewResizeTimer.stop();
    m_liveResizeTimer.stop();
}

// ---- set-up ----

void VQInfiniteScrollView::setDataSource(VQInfiniteScrollViewDataSource* source)
{
    m_dataSource = source;
    // The QObject side decides whether there is a source at all: with an object that is not a
    // QObject, dataSource() returns null, the content size becomes zero and layoutSubviews does
    // nothing.
    m_dataSourceObject = dynamic_cast<QObject*>(source);
    Q_ASSERT(!source || m_dataSourceObject);
    gatherContentSize();
    if (parentWidget())
        reloadData();
    setNeedsLayout();
}

VQInfiniteScrollViewDataSource* VQInfiniteScrollView::dataSource() const
{
    return m_dataSourceObject ? m_dataSource : nullptr;
}

void VQInfiniteScrollView::setScrollDirection(ScrollDirection direction)
{
    if (direction == m_direction)
        return;
    m_direction = direction;
    // The standing pages were framed along the old axis.
    reloadData();
}

void VQInfiniteScrollView::setScrollingEnabled(bool on)
{
    m_scrollingEnabled = on;
    reloadData();
}

// ---- geometry along the axis ----

double VQInfiniteScrollView::pageLength() const
{
    return m_direction == Horizontal ? pageSize().width() : pageSize().height();
}

double VQInfiniteScrollView::contentLength() const
{
    return m_direction == Horizontal ? contentSize().width() : contentSize().height();
}

double VQInfiniteScrollView::contentBreadth() const
{
    return m_direction == Horizontal ? contentSize().height() : contentSize().width();
}

double VQInfiniteScrollView::scrollOffset() const
{
    return m_direction == Horizontal ? contentOffset().x() : contentOffset().y();
}

// Sets the content size from the page length and the tile count, and returns whether it changed.
// With 5 tiles and pages 300 wide, a horizontal view gets a content width of 1500. Without a data
// source the size is zero, which also stops tiling.
bool VQInfiniteScrollView::gatherContentSize()
{
    QSizeF wanted(0, 0);
    if (VQInfiniteScrollViewDataSource* source = dataSource()) {
        // Despite its name, the source's contentLength is used as the size across the scroll axis.
        double breadth = source->contentLength(this);
        // Written as a negated comparison so that NaN is caught along with negative values; these
        // and infinity fall back to the page's own cross size. Zero is accepted.
        if (!(breadth >= 0) || !std::isfinite(breadth))
            breadth = m_direction == Horizontal ? pageSize().height() : pageSize().width();
        const double length = pageLength() * tiles();
        wanted = m_direction == Horizontal ? QSizeF(length, breadth) : QSizeF(breadth, length);
    }
    if (wanted == contentSize())
        return false;
    setContentSize(wanted);
    return true;
}

void VQInfiniteScrollView::setPageFrame(VQInfiniteScrollViewReusableView* page, double minEdge, double crossPos)
{
    const double len = pageLength();
    const double breadth = contentBreadth();
    setDocumentFrame(page, m_direction == Horizontal ? QRectF(minEdge, crossPos, len, breadth)
                                                     : QRectF(crossPos, minEdge, breadth, len));
}

double VQInfiniteScrollView::minEdge(VQInfiniteScrollViewReusableView* page) const
{
    const QRectF f = documentFrame(page);
    return m_direction == Horizontal ? f.left() : f.top();
}

double VQInfiniteScrollView::maxEdge(VQInfiniteScrollViewReusableView* page) const
{
    const QRectF f = documentFrame(page);
    return m_direction == Horizontal ? f.right() : f.bottom();
}

// ---- tiling ----

VQInfiniteScrollViewReusableView* VQInfiniteScrollView::queryDataSource(int64_t index)
{
    // The source must return a page, since the result is used unchecked. The index is stored on it
    // at once because tileViews counts on from the index of the page at either end.
    VQInfiniteScrollViewReusableView* page = m_dataSource->reusableViewForIndex(this, index);
    page->setIndexInInfiniteScrollView(index);
    if (page->parentWidget() != contentView())
        page->setParent(contentView());
    // Covers a source that hands back a waiting page without dequeuing it: a page must not be
    // displayed and reusable at the same time.
    m_reusable.remove(page);
    page->show();
    return page;
}

double VQInfiniteScrollView::placeOnMaxEdge(double edge, int64_t index)
{
    VQInfiniteScrollViewReusableView* page = queryDataSource(index);
    // Sent before the page has its frame or a place in m_displayed, so a slot must not look it up
    // with viewAtIndex yet.
    emit viewWillAppear(this, page);
    m_displayed.append(page);
    setPageFrame(page, edge, 0);
    m_indexesInView.insert(index);
    // viewDidAppear comes one event-loop turn later, when a reload may already have deleted the
    // page; the guard then drops the signal.
    QPointer<VQInfiniteScrollViewReusableView> guard(page);
    QTimer::singleShot(0, this, [this, guard] {
        if (guard)
            emit viewDidAppear(this, guard);
    });
    return maxEdge(page);
}

double VQInfiniteScrollView::placeOnMinEdge(double edge, int64_t index)
{
    VQInfiniteScrollViewReusableView* page = queryDataSource(index);
    emit viewWillAppear(this, page);
    m_displayed.prepend(page);
    // The edge passed in is the page's far side: with edge 300 and pages 100 long, the page starts
    // at 200, and 200 is returned as the next edge.
    setPageFrame(page, edge - pageLength(), 0);
    m_indexesInView.insert(index);
    QPointer<VQInfiniteScrollViewReusableView> guard(page);
    QTimer::singleShot(0, this, [this, guard] {
        if (guard)
            emit viewDidAppear(this, guard);
    });
    return minEdge(page);
}

void VQInfiniteScrollView::enqueue(VQInfiniteScrollViewReusableView* page)
{
    emit viewWillDisappear(this, page);
    // Must use the page's index while it is still its own; once dequeued, the page gets another
    // one.
    m_indexesInView.remove(page->indexInInfiniteScrollView());
    page->hide();
    m_displayed.removeOne(page);
    // The page stays a hidden child of the content view, but its document frame is dropped until
    // setPageFrame gives it a new one.
    forgetDocumentFrame(page);
    m_reusable.insert(page);
    emit viewDidDisappear(this, page);
}

// Returns null when no page is waiting, and the source then has to create one. The set has no
// order, so callers can't count on getting any particular page back.
VQInfiniteScrollViewReusableView* VQInfiniteScrollView::dequeueReusableView()
{
    if (m_reusable.isEmpty())
        return nullptr;
    VQInfiniteScrollViewReusableView* page = *m_reusable.begin();
    m_reusable.erase(m_reusable.begin());
    page->prepareForReuse();
    return page;
}

VQPageIndexRange VQInfiniteScrollView::tileViews()
{
    // An empty range has its last index below its first; processLayout tests for that before
    // telling the source about new pages.
    VQPageIndexRange added{0, -1};
    bool any = false;
    auto note = [&](int64_t index) {
        added = any ? VQPageIndexRange{std::min(added.firstIndex, index), std::max(added.lastIndex, index)}
                    : VQPageIndexRange{index, index};
        any = true;
    };
    const double length = contentLength();
    if (!(pageLength() > 0) || !std::isfinite(length))
        return added; // nothing to tile into yet
    if (m_displayed.isEmpty()) {
        // The base index serves one start only. A later start from an empty list, with no new base
        // set, begins at page 0.
        const int64_t start = m_useBaseIndex ? m_baseIndex : 0;
        m_useBaseIndex = false;
        // The first page goes at the current offset, and the loops below fill outwards from it.
        // With 100-long pages, 5 tiles and offset 200, page 0 lies at 200, pages 1 and 2 at 300
        // and 400, pages -1 and -2 at 100 and 0, and the returned range is -2 to 2.
        placeOnMaxEdge(scrollOffset(), start);
        note(start);
    }
    for (int n = 0; n < kMaxPagesPerPass && maxEdge(m_displayed.last()) < length; ++n) {
        const int64_t index = m_displayed.last()->indexInInfiniteScrollView() + 1;
        placeOnMaxEdge(maxEdge(m_displayed.last()), index);
        note(index);
    }
    for (int n = 0; n < kMaxPagesPerPass && minEdge(m_displayed.first()) > 0; ++n) {
        const int64_t index = m_displayed.first()->indexInInfiniteScrollView() - 1;
        placeOnMinEdge(minEdge(m_displayed.first()), index);
        note(index);
    }
    // Trimming comes after filling: if a jump left all pages outside and they were retired first,
    // the list would be empty and the next page would start from index 0 instead of following its
    // neighbour.
    while (!m_displayed.isEmpty() && minEdge(m_displayed.last()) > length)
        enqueue(m_displayed.last());
    while (!m_displayed.isEmpty() && maxEdge(m_displayed.first()) < 0)
        enqueue(m_displayed.first());
    return added;
}

void VQInfiniteScrollView::recenterIfNecessary(bool forced)
{
    const double length = contentLength();
    const double visible = pageLength();
    if (!(visible > 0) || !(length > 0))
        return;
    const double half = (length - visible) * 0.5;
    // The remainder moves the centre onto a page boundary. With 100-long pages, 7 tiles give half
    // = 300 and remainder 0; 6 tiles give 250 plus 50, again 300.
    const double centre = half + double(std::fmod(float(half), float(visible)));
    const double offset = scrollOffset();
    // The limit works out as two page lengths. With 7 tiles of 100 the centre is 300 and the limit
    // 200, so offset 550 recenters and offset 500 does not.
    if (!forced && !(std::abs(offset - centre) > length / (tiles() * 0.5)))
        return;
    // Holds even for a forced call: moving the offset under a running paged scroll would upset the
    // page it is heading for.
    if ((horizontalPagingEnabled() || verticalPagingEnabled()) && (isLiveScrolling() || dependantIsLiveScrolling())) {
        KR_LOG_AREA(kWeekDebugLogArea, KRLogLevel::Debug,
                    QStringLiteral("[VQInfiniteScrollView:%1] no recentering during live scroll").arg(debugName()));
        return;
    }
    KR_LOG_AREA(kWeekDebugLogArea, KRLogLevel::Debug,
                QStringLiteral("[VQInfiniteScrollView:%1] - recentering document view").arg(debugName()));
    const double shift = centre - offset;
    // Also ends the recursion below: a follower that recenters this view in turn finds it already
    // at the centre.
    if (shift == 0)
        return;
    QPointF target = contentOffset();
    (m_direction == Horizontal ? target.rx() : target.ry()) = centre;
    // Shift the page frames first, then move the offset: nothing moves on screen.
    for (VQInfiniteScrollViewReusableView* page : std::as_const(m_displayed)) {
        // Page and offset move by the same amount. From offset 550 to 300 the shift is -250, so a
        // page at 500 goes to 250 and still starts 50 before the offset.
        const double pos = minEdge(page) + shift;
        setPageFrame(page, pos, 0);
    }
    setInhibitScrollingCalls(true);
    applyOffset(target);
    setInhibitScrollingCalls(false);
    // The move is not reported, so followers on the scroll axis recenter with it: one still at
    // the old offset would push that offset back here, under pages placed for the new one.
    const int axis = m_direction == Horizontal ? vqscroll::kHorizontal : vqscroll::kVertical;
    for (VQScrollView* view : synchronizedViews(axis))
        if (auto* follower = qobject_cast<VQInfiniteScrollView*>(view); follower && follower->m_direction == m_direction)
            follower->recenterIfNecessary(true);
}

// Scans from both ends for the first and last page that overlap the visible rectangle; merely
// touching its edge does not count. With pages -2 to 2 displayed and 0 and 1 on screen, the
// location is 2, the length 2 and the result 0 to 1.
VQPageIndexRange VQInfiniteScrollView::calculateVisibleIndexesRange()
{
    const QRectF visible = visibleRect();
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < m_displayed.size(); ++i)
        if (documentFrame(m_displayed[i]).intersects(visible)) {
            first = i;
            break;
        }
    for (qsizetype i = m_displayed.size() - 1; i >= 0; --i)
        if (documentFrame(m_displayed[i]).intersects(visible)) {
            last = i;
            break;
        }
    if (first < 0) {
        // The returned range {0, 0} looks just like page 0 being visible, so kNotFound is what
        // tells the two apart.
        m_displayLocation = vqinfinite::kNotFound;
        m_displayLength = 0;
        return {0, 0};
    }
    m_displayLocation = uint64_t(first);
    m_displayLength = uint64_t(last + 1 - first);
    return {m_displayed[first]->indexInInfiniteScrollView(), m_displayed[last]->indexInInfiniteScrollView()};
}

void VQInfiniteScrollView::processLayout()
{
    if (m_inLayout) {
        KR_LOG_WARN(QStringLiteral("[VQInfiniteScrollView:%1] cannot call _processLayout recursively").arg(debugName()));
        return;
    }
    m_inLayout = true;
    gatherContentSize();
    // Kept for prepareForFrameChange, which runs when pageSize() may already be the new size.
    m_lastPageSize = pageSize();
    // Recentering goes before tiling, so that the new pages fill the ends around the final offset.
    recenterIfNecessary(false);
    const VQPageIndexRange added = tileViews();
    if (added.lastIndex >= added.firstIndex && dataSource())
        m_dataSource->didAddViewsInRange(this, added);
    const VQPageIndexRange visible = calculateVisibleIndexesRange();
    const bool changed = !(visible == m_visibleRange);
    m_visibleRange = visible;
    // Cleared before the signal, so a slot may start another layout without being turned away as
    // recursive.
    m_inLayout = false;
    if (changed)
        emit visibleIndexRangeDidChange(this);
}

void VQInfiniteScrollView::layoutSubviews()
{
    // Completions stay queued through these early returns and run after the next layout that does
    // tile.
    if (!dataSource() || isInLiveFrameChange())
        return;
    processLayout();
    if (m_pendingCompletions.empty())
        return;
    // Every reload's completion runs once, in call order, one turn after the layout that tiled.
    auto completions = std::move(m_pendingCompletions);
    m_pendingCompletions.clear();
    QTimer::singleShot(0, this, [completions = std::move(completions)] {
        for (const auto& c : completions)
            c();
    });
}

VQInfiniteScrollViewReusableView* VQInfiniteScrollView::viewAtIndex(int64_t index) const
{
    for (VQInfiniteScrollViewReusableView* page : m_displayed)
        if (page->indexInInfiniteScrollView() == index)
            return page;
    return nullptr;
}

QList<VQInfiniteScrollViewReusableView*> VQInfiniteScrollView::visibleViews() const
{
    if (m_displayLocation == vqinfinite::kNotFound)
        return {};
    QList<VQInfiniteScrollViewReusableView*> out;
    // After a reload and before the next layout, the range still names pages that are gone; the
    // lookup returns null for them and they are skipped.
    for (int64_t i = m_visibleRange.firstIndex; i <= m_visibleRange.lastIndex; ++i)
        if (auto* page = viewAtIndex(i))
            out.append(page);
    return out;
}

VQPageIndexRange VQInfiniteScrollView::tiledViewIndexesRange() const
{
    if (m_indexesInView.isEmpty())
        return {0, -1};
    const auto [lo, hi] = std::minmax_element(m_indexesInView.begin(), m_indexesInView.end());
    return {*lo, *hi};
}

// ---- reloading ----

void VQInfiniteScrollView::reload(bool forceLayout, std::function<void()> completion)
{
    for (VQInfiniteScrollViewReusableView* page : std::as_const(m_reusable)) {
        page->hide();
        page->setParent(nullptr);
        // Deletion waits for the event loop, as a reload may be started from a page's own event
        // handler. Unparenting takes the page out of the content view right away.
        page->deleteLater();
    }
    m_reusable.clear();
    for (VQInfiniteScrollViewReusableView* page : std::as_const(m_displayed)) {
        forgetDocumentFrame(page);
        page->hide();
        page->setParent(nullptr);
        page->deleteLater();
    }
    m_displayed.clear();
    m_indexesInView.clear();
    gatherContentSize();
    if (completion)
        m_pendingCompletions.push_back(std::move(completion));
    setNeedsLayout();
    if (forceLayout)
        layoutIfNeeded();
}

void VQInfiniteScrollView::goToViewAtIndex(int64_t index, std::function<void()> completion)
{
    // Only records the target; the page is placed at the current offset by the next layout, and
    // the completion follows one turn later.
    m_useBaseIndex = true;
    m_baseIndex = index;
    reload(false, std::move(completion));
}

void VQInfiniteScrollView::reloadContentSize()
{
    if (!gatherContentSize())
        return;
    // Positions along the axis stay; rewriting each frame gives the pages the new breadth.
    for (VQInfiniteScrollViewReusableView* page : std::as_const(m_displayed))
        setPageFrame(page, minEdge(page), 0);
    setNeedsLayout();
}

void VQInfiniteScrollView::pageSizeDidChange()
{
    const QSizeF page = pageSize();
    if (!(horizontalPagingEnabled() || verticalPagingEnabled()) || page.isEmpty())
        return;
    m_useBaseIndex = true;
    // The rebuild starts from the page that was first on screen, so the user stays at the same
    // place.
    m_baseIndex = m_visibleRange.firstIndex;
    QPointer<VQInfiniteScrollView> self(this);
    reload(true, [self] {
        if (!self)
            return;
        // processLayout is silent when the indexes are unchanged, yet the pages behind them are
        // all new, so listeners are told here.
        emit self->visibleIndexRangeDidChange(self);
        self->recenterIfNecessary(true);
    });
}

// ---- frame changes ----

VQInfiniteScrollViewReusableView* VQInfiniteScrollView::firstVisiblePage() const
{
    // The location can be out of date after a reload has emptied the list, hence the bounds check.
    if (m_displayLocation == vqinfinite::kNotFound || qsizetype(m_displayLocation) >= m_displayed.size())
        return nullptr;
    return m_displayed[qsizetype(m_displayLocation)];
}

void VQInfiniteScrollView::prepareForFrameChange(bool layoutNow)
{
    m_inLimitedFrameChange = true;
    // The cross-axis ratio is taken against the content as it was laid out, before this change.
    const QSizeF content = contentSize();
    const double crossRange = m_direction == Horizontal ? content.height() - m_lastPageSize.height()
                                                        : content.width() - m_lastPageSize.width();
    const double crossOffset = m_direction == Horizontal ? contentOffset().y() : contentOffset().x();
    // For a horizontal view with content 1000 high, a page height of 400 and offset 300, the ratio
    // is 300 / 600 = 0.5. If the height shrinks to 200, frameChanged sets the offset to 800 * 0.5
    // = 400.
    m_offsetRatio = crossRange > 0 ? crossOffset / crossRange : 0;
    m_offsetDiffRatio = {};
    if (VQInfiniteScrollViewReusableView* first = firstVisiblePage()) {
        const QPointF diff = documentFrame(first).topLeft() - contentOffset();
        // The first visible page's distance from the offset, as a share of the content. A page
        // starting 50 before the offset in content 500 long gives -0.1; when the content grows to
        // 1000, it starts 100 before, the same part of a page.
        if (content.width() != 0 && content.height() != 0)
            m_offsetDiffRatio = QPointF(diff.x() / content.width(), diff.y() / content.height());
        // During the change frameChanged moves only the visible pages, so the others would lie at
        // stale positions among them. endFrameChange shows them again.
        for (qsizetype i = 0; i < m_displayed.size(); ++i)
            if (i < qsizetype(m_displayLocation) || i >= qsizetype(m_displayLocation + m_displayLength))
                m_displayed[i]->hide();
    }
    setNeedsLayout();
    if (layoutNow)
        layoutIfNeeded();
}

void VQInfiniteScrollView::frameChanged()
{
    KR_LOG_AREA(kWeekDebugLogArea, KRLogLevel::Debug,
                QStringLiteral("[VQInfiniteScrollView:%1] frame changed to %2 x %3")
                    .arg(debugName()).arg(width()).arg(height()));
    gatherContentSize();
    const double length = pageLength();
    if (m_inLimitedFrameChange) {
        if (isInLiveFrameChange()) {
            const QSizeF content = contentSize();
            const QSizeF page = pageSize();
            const double crossRange = m_direction == Horizontal ? content.height() - page.height()
                                                                : content.width() - page.width();
            const double cross = std::max(0.0, crossRange) * m_offsetRatio;
            QPointF target = contentOffset();
            (m_direction == Horizontal ? target.ry() : target.rx()) = cross;
            setContentOffset(target);
        }
        if (firstVisiblePage()) {
            const double ratio = m_direction == Horizontal ? m_offsetDiffRatio.x() : m_offsetDiffRatio.y();
            double pos = scrollOffset() + ratio * contentLength();
            for (qsizetype i = qsizetype(m_displayLocation);
                 i < m_displayed.size() && i < qsizetype(m_displayLocation + m_displayLength); ++i) {
                setPageFrame(m_displayed[i], pos, 0);
                pos += length;
            }
        }
    } else if (!m_displayed.isEmpty()) {
        // With no ratios recorded, the first page keeps its edge and the rest are packed behind it
        // at the new length.
        double pos = minEdge(m_displayed.first());
        for (VQInfiniteScrollViewReusableView* page : std::as_const(m_displayed)) {
            setPageFrame(page, pos, 0);
            pos += length;
        }
    }
    setNeedsLayout();
    layoutIfNeeded();
}

void VQInfiniteScrollView::endFrameChange()
{
    // Several triggers can end the same change; the first does the work and later ones return
    // here.
    if (!m_inLimitedFrameChange)
        return;
    m_inLimitedFrameChange = false;
    if (VQInfiniteScrollViewReusableView* first = firstVisiblePage()) {
        const double length = pageLength();
        const qsizetype at = qsizetype(m_displayLocation);
        // The first visible page is the anchor. If it is at position 1 with edge 150 and pages are
        // 100 long, position 2 goes to 250 and position 0 to 50.
        double pos = minEdge(first);
        for (qsizetype i = at; i < m_displayed.size(); ++i, pos += length) {
            m_displayed[i]->show();
            setPageFrame(m_displayed[i], pos, 0);
        }
        pos = minEdge(first) - length;
        for (qsizetype i = at - 1; i >= 0; --i, pos -= length) {
            m_displayed[i]->show();
            setPageFrame(m_displayed[i], pos, 0);
        }
    }
    if (horizontalPagingEnabled() || verticalPagingEnabled())
        recenterIfNecessary(true);
    setNeedsLayout();
    layoutIfNeeded();
}

void VQInfiniteScrollView::resizeEvent(QResizeEvent* event)
{
    // A resize never pushes the offset to followers.
    const bool wasInhibited = inhibitedSynchronizationCalls();
    setInhibitedSynchronizationCalls(true);
    VQScrollView::resizeEvent(event);
    if (dataSource() && !m_displayed.isEmpty()) {
        // A burst of resizes is one live resize; it ends after a quiet period.
        if (!m_inLimitedFrameChange) {
            // Set only when no other change is under way: a resize within a full-screen change or
            // sidebar toggle starts no quiet timer, and that change's own end call finishes it.
            m_liveResize = true;
            prepareForFrameChange(false);
        }
        frameChanged();
        if (m_liveResize)
            m_liveResizeTimer.start();
    }
    // Puts back the caller's setting, which may already have been on.
    setInhibitedSynchronizationCalls(wasInhibited);
}

void VQInfiniteScrollView::windowWillChangeFullScreen()
{
    prepareForFrameChange(true);
    // Raised after prepareForFrameChange, so that its immediate layout still runs as an ordinary
    // one.
    m_inFullscreenChange = true;
}

void VQInfiniteScrollView::windowDidChangeFullScreen()
{
    m_inFullscreenChange = false;
    endFrameChange();
}

void VQInfiniteScrollView::splitViewWillToggleSidebar()
{
    prepareForFrameChange(true);
    m_inSidebarToggle = true;
}

void VQInfiniteScrollView::splitViewDidToggleSidebar()
{
    m_inSidebarToggle = false;
    endFrameChange();
}

void VQInfiniteScrollView::splitViewWillResize()
{
    // While the end timer runs, the resize is still the same one, and the ratios taken at its
    // start must not be overwritten.
    if (!hasSynchronizedScrollViews() || m_splitViewResizeTimer.isActive())
        return;
    prepareForFrameChange(true);
}

void VQInfiniteScrollView::splitViewDidResize()
{
    if (!hasSynchronizedScrollViews())
        return;
    m_splitViewResizeTimer.start(); // re-arming replaces the pending delay
}
