#pragma once
// VQInfiniteScrollView: pages without end along one axis.
//
// Contract (main thread only):
// - The document is ten page lengths long (one when scrolling is off) and covered by page views
//   that the data source supplies by index; index i + 1 lies right after index i. Page views are
//   children of the clip view; recycled ones stay there hidden until the data source reuses them.
// - When the offset drifts more than two pages from the centre (five pages), the offset and every
//   page view move back together, unreported: what is on screen does not move.
// - Reload completions run once each, in the order given, after the layout that tiled.
// - Frame changes keep the first visible page and the cross-axis position ratio. A burst of resizes
//   counts as one live change that ends after a quiet period; no page is added or recycled while
//   a change is live. Split-view divider drags end 0.05 s after the last resize notice.
// - The data source and the delegate are held weakly (they must be QObjects).
#include "views/week/widgets/ScrollView.h"

#include "common/widgets/LayerBackedView.h"

#include <QSet>
#include <QTimer>

#include <cstdint>
#include <limits>

// First and last page index, both inclusive; (0, -1) none, (-1, -1) not computed yet, (0, 0) none visible.
struct VQPageIndexRange {
    int64_t firstIndex = 0;
    int64_t lastIndex = -1;
    friend bool operator==(const VQPageIndexRange&, const VQPageIndexRange&) = default;
};

namespace vqinfinite {
constexpr double kTilesWhenScrolling = 10.0;
constexpr int kSplitViewResizeEndMs = 50;
// A resize with no other resize for this long ends a live frame change.
constexpr int kLiveResizeQuietMs = 150;
constexpr uint64_t kNotFound = uint64_t(std::numeric_limits<int64_t>::max());
} // namespace vqinfinite

class VQInfiniteScrollViewReusableView : public VQLayerBackedView {
    Q_OBJECT
public:
    explicit VQInfiniteScrollViewReusableView(QWidget* parent = nullptr, bool wantsContentView = true);
    int64_t indexInInfiniteScrollView() const { return m_index; }
    void setIndexInInfiniteScrollView(int64_t index) { m_index = index; }
    VQLayerBackedView* contentView() const { return m_contentView; }
    // Sent when a recycled view is taken for reuse.
    virtual void prepareForReuse() {}

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    VQLayerBackedView* m_contentView = nullptr;
    int64_t m_index = 0;
};

class VQInfiniteScrollView;

class VQInfiniteScrollViewDataSource {
public:
    virtual ~VQInfiniteScrollViewDataSource() = default;
    // Normally from `dequeueReusableView()`, new only when that answers nullptr.
    virtual VQInfiniteScrollViewReusableView* reusableViewForIndex(VQInfiniteScrollView* view, int64_t index) = 0;
    // The extent across the scroll axis; below zero means the page size across it.
    virtual double contentLength(VQInfiniteScrollView*) { return -1; }
    virtual void didAddViewsInRange(VQInfiniteScrollView*, VQPageIndexRange) {}
};

class VQInfiniteScrollView : public VQScrollView {
    Q_OBJECT
public:
    enum ScrollDirection { Horizontal = 0, Vertical = 1 };
    explicit VQInfiniteScrollView(QWidget* parent = nullptr);
    ~VQInfiniteScrollView() override;

    // `source` must also be a QObject; it is held weakly.
    void setDataSource(VQInfiniteScrollViewDataSource* source);
    VQInfiniteScrollViewDataSource* dataSource() const;
    void setScrollDirection(ScrollDirection direction);
    ScrollDirection scrollDirection() const { return m_direction; }
    void setScrollingEnabled(bool on);
    bool scrollingEnabled() const { return m_scrollingEnabled; }

    void reloadData() { reload(false, {}); }
    void reloadDataCompleteWithHandler(std::function<void()> completion) { reload(false, std::move(completion)); }
    void goToViewAtIndex(int64_t index, std::function<void()> completion = {});
    void reloadContentSize();

    VQInfiniteScrollViewReusableView* dequeueReusableView();
    VQInfiniteScrollViewReusableView* viewAtIndex(int64_t index) const;
    QList<VQInfiniteScrollViewReusableView*> visibleViews() const;
    QList<VQInfiniteScrollViewReusableView*> tiledViews() const { return m_displayed; }
    const QSet<VQInfiniteScrollViewReusableView*>& reusableViews() const { return m_reusable; }
    VQPageIndexRange visibleIndexesRange() const { return m_visibleRange; }
    VQPageIndexRange tiledViewIndexesRange() const;

    void recenterIfNecessary(bool forced = false);
    bool isInLiveFrameChange() const { return m_liveResize || m_inFullscreenChange || m_inSidebarToggle; }

    // Live changes reported by the window and split views around this view.
    void windowWillChangeFullScreen();
    void windowDidChangeFullScreen();
    void splitViewWillToggleSidebar();
    void splitViewDidToggleSidebar();
    // Divider drags: the first will-resize prepares, 0.05 s after the last did-resize ends.
    void splitViewWillResize();
    void splitViewDidResize();
    // Whether the split view (compared by identity) holds this view or one it moves.
    bool isHeldBy(const void* splitView) const;

    void pageSizeDidChange() override;

signals:
    void visibleIndexRangeDidChange(VQInfiniteScrollView* view);
    void viewWillAppear(VQInfiniteScrollView* view, VQInfiniteScrollViewReusableView* page);
    void viewDidAppear(VQInfiniteScrollView* view, VQInfiniteScrollViewReusableView* page);
    void viewWillDisappear(VQInfiniteScrollView* view, VQInfiniteScrollViewReusableView* page);
    void viewDidDisappear(VQInfiniteScrollView* view, VQInfiniteScrollViewReusableView* page);

protected:
    void layoutSubviews() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Tiling.
    bool gatherContentSize();
    double tiles() const { return m_scrollingEnabled ? vqinfinite::kTilesWhenScrolling : 1.0; }
    double pageLength() const;
    double contentLength() const;
    double contentBreadth() const;
    double scrollOffset() const;
    VQInfiniteScrollViewReusableView* queryDataSource(int64_t index);
    double placeOnMaxEdge(double edge, int64_t index);
    double placeOnMinEdge(double edge, int64_t index);
    void setPageFrame(VQInfiniteScrollViewReusableView* page, double minEdge, double crossPos);
    double minEdge(VQInfiniteScrollViewReusableView* page) const;
    double maxEdge(VQInfiniteScrollViewReusableView* page) const;
    void enqueue(VQInfiniteScrollViewReusableView* page);
    VQPageIndexRange tileViews();
    VQPageIndexRange calculateVisibleIndexesRange();
    void processLayout();
    void reload(bool forceLayout, std::function<void()> completion);
    // Frame changes.
    void prepareForFrameChange(bool layoutNow);
    void frameChanged();
    void endFrameChange();
    VQInfiniteScrollViewReusableView* firstVisiblePage() const;

    QPointer<QObject> m_dataSourceObject;
    VQInfiniteScrollViewDataSource* m_dataSource = nullptr;
    ScrollDirection m_direction = Horizontal;
    bool m_scrollingEnabled = true;
    VQPageIndexRange m_visibleRange{-1, -1};
    uint64_t m_displayLocation = vqinfinite::kNotFound;
    uint64_t m_displayLength = 0;
    QSet<int64_t> m_indexesInView;
    bool m_useBaseIndex = false;
    int64_t m_baseIndex = 0;
    // Completions of reloads not yet followed by a tiling layout, in call order.
    std::vector<std::function<void()>> m_pendingCompletions;
    bool m_inLayout = false;
    bool m_inLimitedFrameChange = false;
    QPointF m_offsetDiffRatio;
    double m_offsetRatio = 0;
    // The page size at the last layout: a resize has already changed `pageSize()`.
    QSizeF m_lastPageSize;
    bool m_liveResize = false;
    bool m_inFullscreenChange = false;
    bool m_inSidebarToggle = false;
    QTimer m_splitViewResizeTimer;
    QTimer m_liveResizeTimer;
    QList<VQInfiniteScrollViewReusableView*> m_displayed;
    QSet<VQInfiniteScrollViewReusableView*> m_reusable;
};
