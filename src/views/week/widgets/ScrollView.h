#pragma once
// VQScrollView: a scroll area whose offset is its own double, not the scroll bars' integers.
//
// Contract:
// - Main thread only. The viewport is the clip view (`contentView()`); children placed with
//   `setDocumentFrame` sit at their document position minus the offset and move with it.
// - The offset may lie outside the content: followers take their leader's value unclamped. Only
//   direct user scrolling is clamped to the content. Scroll bars only show the position.
// - Followers: a record (view, axis) moves that view with this one on the axis. Records hold their
//   views weakly; a record whose view is gone is skipped. Loops end because a view that is pushing
//   (`inhibitedSynchronizationCalls`) does not push again and equal offsets are left alone.
// - Paging: when a phased gesture ends on a paging axis the offset snaps to `pageAlignedOrigin`.
//   A classic wheel (no phases) suspends snapping on that axis until the next phased event.
// - Layout is requested (`setNeedsLayout`) and runs one event-loop turn later or at
//   `layoutIfNeeded`; subclasses do their work in `layoutSubviews`.
#include <QAbstractScrollArea>
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <vector>

class QVariantAnimation;

namespace vqscroll {
// Axis numbers used wherever an axis is passed.
enum Axis : int { kHorizontal = 1, kVertical = 2 };
// At or above this absolute velocity a paging gesture goes on to the next page.
constexpr double kFastPagingVelocity = 400.0;
// Points per second of `setContentOffset(p, animated)`, counted on x only.
constexpr double kAnimatedPointsPerSecond = 600.0;
constexpr double kScrollToViewDuration = 0.23;
} // namespace vqscroll

class VQScrollView;

// The clip view: the viewport. Holds nothing of its own; the scroll view owns offset and size.
class VQClipView : public QWidget {
    Q_OBJECT
public:
    explicit VQClipView(QWidget* parent = nullptr);
};

class VQScrollView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit VQScrollView(QWidget* parent = nullptr);
    ~VQScrollView() override;

    QPointF contentOffset() const { return m_offset; }
    // Set at once; equal offsets change nothing and report nothing.
    void setContentOffset(QPointF offset);
    // Animated over |dx| / 600 s; a move only in y takes 0 s.
    void setContentOffset(QPointF offset, bool animated);
    void setContentOffset(QPointF offset, bool animated, double duration,
                          std::function<void()> completion = {});
    // The synchronisation setter: not clamped; with `forSync` this view pushes to its own records again.
    void setContentOffsetForSync(QPointF offset, bool forSync);
    // Duration in seconds of the last animated move started, for callers that chain moves.
    double lastAnimationDuration() const { return m_lastAnimationDuration; }

    QSizeF contentSize() const { return m_contentSize; }
    // Negative sizes are ignored.
    void setContentSize(QSizeF size);
    // The visible area.
    QSizeF pageSize() const;
    QWidget* contentView() const { return viewport(); }

    // Places a child of the clip view at a rectangle in document coordinates.
    void setDocumentFrame(QWidget* child, const QRectF& frame);
    QRectF documentFrame(QWidget* child) const;
    void forgetDocumentFrame(QWidget* child);
    // The visible rectangle in document coordinates.
    QRectF visibleRect() const { return QRectF(m_offset, pageSize()); }

    void setHorizontalPagingEnabled(bool on);
    void setVerticalPagingEnabled(bool on);
    bool horizontalPagingEnabled() const { return m_horizontalPaging; }
    bool verticalPagingEnabled() const { return m_verticalPaging; }
    bool isPagingSuspended(int axis) const;
    // The origin a paging gesture ends at. A page-alignment handler, when set, answers instead.
    // Non-finite arguments answer the current origin: no move.
    double pageAlignedOrigin(int axis, double proposedDestination, double currentOrigin, double initialOrigin,
                             double velocity) const;
    using PageAlignmentHandler = std::function<double(VQScrollView*, int, double, double, double, double)>;
    void setPageAlignmentHandler(PageAlignmentHandler handler) { m_pageAlignment = std::move(handler); }

    void setShowsHorizontalScrollIndicator(bool on);
    void setShowsVerticalScrollIndicator(bool on);
    void setDirectionalLockEnabled(bool on) { m_directionalLock = on; }
    bool isDirectionalLockEnabled() const { return m_directionalLock; }

    void addScrollViewToSynchronize(VQScrollView* view, int axis);
    void removeScrollViewToSynchronize(VQScrollView* view, int axis);
    bool hasSynchronizedScrollViews() const { return !m_records.empty(); }
    bool isSynchronizingScrollView(const VQScrollView* view) const;
    // The views of the live records; with an axis, only those that follow on it.
    QList<VQScrollView*> synchronizedViews(int axis = 0) const;

    // Brings a widget below the clip view into sight; its top left comes to the middle.
    void scrollToView(QWidget* view, bool animated, std::function<void()> completion = {});
    static VQScrollView* enclosingScrollView(const QWidget* view);

    bool isLiveScrolling() const { return m_liveScrolling; }
    bool dependantIsLiveScrolling() const { return m_dependantLiveScrolling; }
    void setIsLiveScrolling(bool on);
    void setDependantIsLiveScrolling(bool on);
    bool inhibitedSynchronizationCalls() const { return m_inhibitSync; }
    void setInhibitedSynchronizationCalls(bool on) { m_inhibitSync = on; }
    bool inhibitScrollingCalls() const { return m_inhibitScrolling; }
    void setInhibitScrollingCalls(bool on) { m_inhibitScrolling = on; }

    void setDebugName(const QString& name) { m_debugName = name; }
    QString debugName() const { return m_debugName; }

    void setNeedsLayout();
    void layoutIfNeeded();
    virtual void pageSizeDidChange() { setNeedsLayout(); }

signals:
    void didScroll(VQScrollView* view);
    void willBeginLiveScrolling(VQScrollView* view);
    void didEndLiveScrolling(VQScrollView* view);

protected:
    virtual void layoutSubviews() {}
    virtual void contentOffsetChanged() {}
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int, int) override {}
    // Moves the offset without clamping and reports the scroll.
    void applyOffset(QPointF offset);
    void placeChildren();

private:
    struct SyncRecord {
        QPointer<VQScrollView> view;
        int axis = 0;
    };
    void didScrollInternal();
    void syncScrollViews();
    void syncLiveScrollValue(bool on);
    void updateScrollBars();
    void endGesture(const QPointF& velocity);
    QPointF clampedToContent(QPointF p) const;

    QPointF m_offset;
    QPointF m_previousOffset{-1, -1};
    QSizeF m_contentSize;
    QString m_debugName;
    std::vector<SyncRecord> m_records;
    QHash<QWidget*, QRectF> m_documentFrames;
    PageAlignmentHandler m_pageAlignment;
    QPointer<QVariantAnimation> m_animation;
    QPointF m_gestureStart;
    QPointF m_lastDelta;
    double m_lastAnimationDuration = 0;
    bool m_horizontalPaging = false;
    bool m_verticalPaging = false;
    bool m_horizontalSuspended = false;
    bool m_verticalSuspended = false;
    bool m_directionalLock = false;
    bool m_inhibitSync = false;
    bool m_inhibitScrolling = false;
    bool m_liveScrolling = false;
    bool m_dependantLiveScrolling = false;
    bool m_layoutPending = false;
    bool m_inGesture = false;
    bool m_updatingBars = false;
};
