#pragma once
// VQCalendarWeekView: the assembled week grid. An all-day pane over a timed pane in a split view,
// the hour ruler at the left, the week title and a row of day titles above, and the current-time
// line. The three paging scroll views share page indexes (page 0 holds the theme's represented
// date) and scroll together; the timed pane and the ruler scroll together vertically.
//
// Threads: everything here runs on the main thread except the preparation of layouts. A reload
// asks the data source on the main thread, prepares the layouts on the process's one serial
// queue "com.week.layout.queue" and refreshes the pages on the main thread again, requests in
// the order they were made. A synchronous reload waits for its own turn on that queue, so no two
// preparations ever overlap. While the defer count is above 0 reloads are recorded and replayed
// once it comes back to 0.
//
// The data source and the delegate are held weakly; an unset operation counts as one the other
// side does not implement (`showPopoverForNewItemOfType` and `didCompleteItem` are expected).
#include "views/week/grid/WeekPage.h"
#include "views/week/widgets/HeaderViews.h"
#include "views/week/widgets/HourRuler.h"
#include "views/week/widgets/Label.h"
#include "views/week/widgets/TimeIndicator.h"

#include "platform/dispatch/Dispatch.h"

#include <QColor>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QDrag;
class VQCalendarWeekView;
class VQMutableCalendarItem;

namespace weekview {
constexpr double kDefaultTimelineWidth = 67.0;
constexpr double kMinimumDayTitlesHeight = 2.0;
// Seconds before the time that `dayStartsAtHour` -1 scrolls to.
constexpr double kScrollLeadSeconds = 2700.0;
constexpr double kMinimumScrollY = 1.0;
// Snapping after a flick: above these speeds move so many days.
constexpr double kFlickFast = 7500.0, kFlickMedium = 5000.0, kFlickSlow = 600.0;
constexpr int kFlickFastDays = 12, kFlickMediumDays = 8, kFlickSlowDays = 2;
// A double click on empty space makes its time a multiple of this.
constexpr double kDoubleClickRounding = 900.0;
// The "no date" time: a paste keeps the copied items' times.
constexpr double kNoPasteDate = 63113904000.0;
constexpr double kTimeLineStartInset = 2.5;
// The view reached by an arrow key grows by this much and back, each way in this time.
constexpr double kBounceScale = 1.15;
constexpr double kBounceSeconds = 0.1;
extern const QString kLayoutQueueLabel;
extern const QString kEventClass;
extern const QString kTaskClass;
// The edge a new-item popover opens on: the rectangle's right side.
constexpr int kPopoverEdgeRight = 2;
extern const QString kAllDayCaption;

// Mouse edits: moves and resizes snap to 5 minutes of absolute time in the timed pane, the press
// that creates an event to 15 minutes; the all-day pane works in whole days.
constexpr double kDragRounding = 300.0;
constexpr double kCreationRounding = 900.0;
// A creation begins after more than this much vertical movement.
constexpr double kCreationThreshold = 10.0;
// Autoscroll: this far per step while the pointer is this close to a pane's top or bottom.
constexpr double kAutoscrollStep = 20.0;
constexpr double kAutoscrollBand = 10.0;
constexpr int kAutoscrollIntervalMs = 33; // 1/30 s
// Shortest result of a resize; how close a resized edge may come to the pinned one.
constexpr double kMinimumTimedLength = 300.0;
constexpr double kMinimumAllDayLength = 86399.0;
// Used when the theme's default duration is 0.
constexpr double kFallbackItemDuration = 3600.0;
enum ResizeEdge : unsigned { kStartEdge = 1, kEndEdge = 2 };

// The process's layout queue, made on first use and kept to the end.
platform::dispatch::SerialQueue& layoutQueue();
// Page index of a day: floor((days from the represented day + its offset in its page) / page length).
int64_t pageIndexForDate(const VQCalendarWeekViewTheme& theme, platform::TimeValue date);
// Days a release at this velocity moves; nullopt for the slow rule.
std::optional<int> flickDays(double speed);
} // namespace weekview

// The items and the edits: the week view controller.
struct VQCalendarWeekViewDataSource {
    std::function<std::shared_ptr<VQCalendarWeekItemsSource>(VQCalendarWeekView*, const VQCalendarDateRange&, bool async)> itemsInDateRange;
    std::function<QList<std::shared_ptr<VQCalendarWeekItemsSource>>(VQCalendarWeekView*, const VQItemPtr&, const QList<VQCalendarDateRange>&)> sourcesForItem;
    std::function<std::shared_ptr<VQCalendarWeekViewLayout>(VQCalendarWeekView*, unsigned section)> layoutForSection;
    std::function<VQItemPtr(VQCalendarWeekView*, const VQItemPtr&)> addNewItem;
    std::function<VQItemPtr(VQCalendarWeekView*, const VQItemPtr&, const VQItemPtr&, bool asCopy)> updateItem;
    std::function<bool(VQCalendarWeekView*, const VQItemList&)> deleteItems;
    std::function<void(VQCalendarWeekView*, const VQItemList&)> duplicateItems;
    std::function<void(VQCalendarWeekView*, const VQItemList&)> copyItems;
    std::function<bool(VQCalendarWeekView*, const VQItemList&)> cutItems;
};

// User requests and notices: the week view controller.
struct VQCalendarWeekViewDelegate {
    std::function<void(VQCalendarWeekView*, const VQItemPtr&, const QInputEvent*)> beginEditingItem;
    std::function<void(VQCalendarWeekView*, const VQItemPtr&, const QInputEvent*)> showSummaryViewForItem;
    std::function<void(VQCalendarWeekView*, const VQItemList&, QWidget*, const QInputEvent*)> showContextualMenuForItems;
    std::function<void(VQCalendarWeekView*, const QInputEvent*, QWidget*)> showContextualMenuForEvent;
    std::function<void(VQCalendarWeekView*, platform::TimeValue, QPointF, const QInputEvent*)> doubleClickWithSuggestedTime;
    std::function<bool(VQCalendarWeekView*, const VQItemPtr&)> willSelectItem;
    std::function<void(VQCalendarWeekView*, const VQItemPtr&)> didSelectItem;
    std::function<bool(VQCalendarWeekView*, const VQItemPtr&)> willDeselectItem;
    std::function<void(VQCalendarWeekView*, const VQItemPtr&)> didDeselectItem;
    std::function<void(VQCalendarWeekView*, const VQCalendarDateRange&)> didScrollToDateRange;
    std::function<void(VQCalendarWeekView*, const VQItemPtr&)> didCompleteItem;
    // False refuses a drag or a resize of the item before it starts.
    std::function<bool(VQCalendarWeekView*, const VQItemPtr&)> canBeginDragForItem;
    std::function<bool(VQCalendarWeekView*, const VQItemPtr&)> canBeginResizingItem;
    // Item class ("KRCalEvent" or "KRCalTask"), view, rectangle in it, edge, reference time, exact time.
    std::function<void(const QString&, QWidget*, QRectF, int, platform::TimeValue, bool)> showPopoverForNewItemOfType;
};

namespace weekdrag {
// Time rounded to the nearest multiple of `step` seconds of absolute time.
platform::TimeValue rounded(platform::TimeValue t, double step);
// Seconds between the grabbed time and the item's reference time (an event's start, a task's due).
double grabOffset(const VQCalendarItem& item, platform::TimeValue grabbed, bool allDayPage);
// Moves the edited copy for the time under the pointer.
struct DragContext {
    bool allDayPage = false;
    double offset = 0;
    bool sourceWasInAllDayPane = false;
    double defaultDuration = 3600;
};
void applyDrag(VQMutableCalendarItem& edited, const VQCalendarItem& source, platform::TimeValue pointerTime, const DragContext& context);
// Changes the edited copy's grabbed edge for the pointer time `t` (already offset and rounded on
// timed pages).
void applyResize(VQMutableCalendarItem& edited, const VQCalendarItem& source, unsigned edge, platform::TimeValue t, bool allDayPage);
// The pane's new vertical offset for a pointer at y (pane coordinates) in a pane of this height.
double autoscrollOffset(double offset, double pointerY, double paneHeight);
} // namespace weekdrag

// What the empty-space menu tells its delegate: the time and the place it was opened at.
class VQEmptyMenuSender {
public:
    virtual ~VQEmptyMenuSender() = default;
    virtual platform::TimeValue selectedTime() const = 0;
    virtual QPointF menuPoint() const = 0;
};

// Day colours, stored and announced elsewhere; the week view only asks.
struct VQDayColorService {
    std::function<std::optional<QColor>(platform::TimeValue)> colorForTime;
    std::function<void(QWidget*, QRectF, std::optional<QColor>, platform::TimeValue)> pickNewColor;
    std::function<void(platform::TimeValue)> removeColorForTime;
};

class VQCalendarWeekView : public VQLayerBackedView, public VQInfiniteScrollViewDataSource, public VQInternalCalendarWeekViewDelegate {
    Q_OBJECT
public:
    explicit VQCalendarWeekView(std::shared_ptr<VQCalendarWeekViewLayout> timedLayout = nullptr,
                                std::shared_ptr<VQCalendarWeekViewLayout> allDayLayout = nullptr, QWidget* parent = nullptr);
    ~VQCalendarWeekView() override;

    // ---- configuration ----
    void setTimedLayout(std::shared_ptr<VQCalendarWeekViewLayout> layout);
    void setAllDayLayout(std::shared_ptr<VQCalendarWeekViewLayout> layout);
    const std::shared_ptr<VQCalendarWeekViewLayout>& timedLayout() const { return m_timedLayout; }
    const std::shared_ptr<VQCalendarWeekViewLayout>& allDayLayout() const { return m_allDayLayout; }
    void setTheme(std::shared_ptr<VQCalendarWeekViewTheme> theme);
    const std::shared_ptr<VQCalendarWeekViewTheme>& theme() const { return m_theme; }
    void noteThemeChangedExternally();
    void setDataSource(std::weak_ptr<VQCalendarWeekViewDataSource> source) { m_dataSource = std::move(source); }
    void setDelegate(std::weak_ptr<VQCalendarWeekViewDelegate> delegate) { m_delegate = std::move(delegate); }
    void setDayColorService(std::weak_ptr<VQDayColorService> service) { m_dayColors = std::move(service); }
    void setHeaderHidden(bool hidden);
    bool headerHidden() const { return m_headerHidden; }
    void setDayHeadersHidden(bool hidden);
    bool dayHeadersHidden() const { return m_dayHeadersHidden; }
    void setHorizontalScrollingEnabled(bool enabled);
    bool horizontalScrollingEnabled() const { return m_horizontalScrolling; }
    static double defaultTimelineWidth() { return weekview::kDefaultTimelineWidth; }

    // ---- parts ----
    VQCalendarWeekSplitView* splitView() const { return m_splitView; }
    VQInfiniteScrollView* weekScrollView() const { return m_weekScrollView; }
    VQInfiniteScrollView* weekHeaderScrollView() const { return m_weekHeaderScrollView; }
    VQInfiniteScrollView* weekDayTitlesHeaderScrollView() const { return m_dayTitlesScrollView; }
    VQLayerBackedView* calendarContainerView() const { return m_containerView; }
    VQLayerBackedView* headerContainerView() const { return m_headerContainerView; }
    VQInternalCalendarWeekTitleView* weekTitleView() const { return m_titleView; }
    VQInternalCalendarDayTimelineView* dayTimelineView() const { return m_timelineView; }
    VQCalenderTimeIndicatorView* timeIndicatorView() const { return m_timeIndicator; }
    VQLabel* allDayLabelField() const { return m_allDayLabel; }
    VQLabel* isoLabel() const { return m_isoLabel; }
    VQLayerBackedView* cornerHidingView() const { return m_cornerView; }
    VQDateChanger* dateChanger() const { return m_titleView->dateChanger(); }

    // ---- layout and geometry (week view coordinates unless said) ----
    void setNeedsLayout();
    void layoutIfNeeded();
    void layoutTimeIndicator();
    double heightForVisibleAllDaySection();
    void adjustHeightOfAllDaySection();
    void delayAdjustHeightOfAllDaySection();
    QRectF frameForDate(platform::TimeValue date) const;
    unsigned calendarSectionAtPoint(QPointF point) const;
    // A point in the timed pane's document coordinates.
    std::optional<platform::TimeValue> dateForPoint(QPointF documentPoint) const;
    double verticalOffsetForTime(std::optional<platform::TimeValue> date) const;
    double adjustedVerticalOffsetForTime(platform::TimeValue date) const;
    QSizeF dayContentSize() const;
    double timedContentLength() const;
    // The time line's opacity target and whether it got there by a fade.
    double timeIndicatorAlpha() const { return m_timeLineAlpha; }
    bool timeIndicatorFaded() const { return m_timeLineFaded; }

    // ---- paging, scrolling, ranges ----
    void scrollToDate(platform::TimeValue date, bool animated = false);
    void scrollToRepresentedDate(bool animated = false);
    void setRepresentedDate(platform::TimeValue date, bool scrollTo = false);
    void updateWeekViewForNewDateRange();
    VQCalendarDateRange visibleDateRange() const;
    VQCalendarDateRange tiledDateRange() const;
    QList<VQCalendarDateRange> visibleDateRanges() const;
    QList<VQCalendarDateRange> tiledDateRanges() const;
    VQCalendarDateRange dateRangeForTiledViewAtIndex(int64_t index) const;
    VQCalendarDateRange pageDateRangeContainingDate(platform::TimeValue date) const;
    bool isLiveScrolling() const;
    // Where a paging scroll comes to rest: whole days from the current origin by the velocity.
    double pageAlignedOrigin(double currentOrigin, double velocity) const;

    // ---- reloading ----
    void reloadItemsInDateRange(const VQCalendarDateRange& range, bool async, unsigned sections = weekpage::kBothSections);
    void reloadItemsAsync(bool async, unsigned sections = weekpage::kBothSections);
    void incrementReloadDeferCount();
    void decrementReloadDeferCount();
    int reloadDeferCount() const { return m_deferCount; }

    // ---- selection and keys ----
    VQItemList selectionItems() const;
    std::optional<platform::TimeValue> lastClickedDate() const { return m_lastClickedDate; }
    void deselectAllEventsExceptEvent(const VQItemPtr& item);
    void moveRight();
    void moveLeft();
    void moveUp();
    void moveDown();
    void scrollItemToVisible(const VQItemPtr& item);
    VQInternalCalendarWeekView* weekViewAfterWeekView(VQInternalCalendarWeekView* page) const;
    VQInternalCalendarWeekView* weekViewBeforeWeekView(VQInternalCalendarWeekView* page) const;

    // ---- edit actions; `sender` is the empty-space menu or null (Edit menu, keys) ----
    void duplicate();
    void deleteSelection();
    void cut();
    void copy();
    void paste(const VQEmptyMenuSender* sender = nullptr);
    // The time `paste` inserts at.
    platform::TimeValue pasteTime(const VQEmptyMenuSender* sender) const;
    void createNewEvent(const VQEmptyMenuSender& sender);
    void createNewTask(const VQEmptyMenuSender& sender);
    void colorDay(const VQEmptyMenuSender& sender);
    void removeColorDay(const VQEmptyMenuSender& sender);
    QWidget* delegateWindow() const { return window(); }

    // ---- drags, resizes and creation ----
    // The view that shows the item, or null (logged).
    VQCalendarItemView* viewForCalendarItem(const VQItemPtr& item) const;
    VQInternalCalendarWeekView* timedViewForDateRange(const VQCalendarDateRange& range) const;
    VQInternalCalendarWeekView* allDayViewForDateRange(const VQCalendarDateRange& range) const;
    // Hands a move, copy (with a source) or creation (without) to the data source and reloads
    // the days concerned; the stored item or null.
    VQItemPtr processEventUpdate(const VQItemPtr& source, const VQItemPtr& updated, bool asCopy);
    // Recomputes the dragged copy for a point in the container; false over no page.
    bool updateForDraggingEventAtPoint(QPointF containerPoint);
    const VQItemPtr& draggingSourceEvent() const { return m_dragSource; }
    const std::shared_ptr<VQMutableCalendarItem>& mutableDraggingEvent() const { return m_dragEdited; }
    bool isDragInProgress() const { return m_dragActive; }
    bool isResizing() const { return m_resize.has_value(); }
    const QList<VQCalendarItemView*>& draggingViews() const { return m_previews; }
    bool isAutoscrolling() const;
    // The end of the drag session, dropped or not.
    void draggingSessionEnded();
    // Runs a drag; the default executes it and ends the session. Tests keep it open and send
    // crafted drop events instead (a real drag needs a real pointer).
    using DragExecutor = std::function<void(VQCalendarWeekView*, QDrag*)>;
    static void setDragExecutor(DragExecutor executor);
    // Replaces the pasteboard insertion (the store's paste); for the helper's start-up and tests.
    static void setPasteHandler(std::function<void(platform::TimeValue)> handler);

    // ---- VQInfiniteScrollViewDataSource ----
    VQInfiniteScrollViewReusableView* reusableViewForIndex(VQInfiniteScrollView* view, int64_t index) override;
    double contentLength(VQInfiniteScrollView* view) override;

    // ---- VQInternalCalendarWeekViewDelegate ----
    void internalBeginResize(VQInternalCalendarWeekView* page, const VQItemPtr& item, VQCalendarItemView* view, unsigned edge,
                             const QInputEvent* event) override;
    void internalBeginDragForItemCreation(VQInternalCalendarWeekView* page, const QInputEvent* event) override;
    void internalBeginDragForItem(VQInternalCalendarWeekView* page, const VQItemPtr& item, VQCalendarItemView* view,
                                  const QInputEvent* event) override;
    void internalShowContextualMenuForItems(VQInternalCalendarWeekView*, const VQItemList&, VQCalendarItemView*, const QInputEvent*) override;
    void internalShowContextualMenu(VQInternalCalendarWeekView*, const QInputEvent*) override;
    void internalDoubleClick(VQInternalCalendarWeekView*, const VQItemPtr&, VQCalendarItemView*, QPointF, const QInputEvent*) override;
    bool internalWillSelectItem(VQInternalCalendarWeekView*, const VQItemPtr&) override;
    void internalDidSelectItem(VQInternalCalendarWeekView*, const VQItemPtr&) override;
    bool internalWillDeselectItem(VQInternalCalendarWeekView*, const VQItemPtr&) override;
    void internalDidDeselectItem(VQInternalCalendarWeekView*, const VQItemPtr&) override;
    void internalDeselectAllItemsExceptItem(VQInternalCalendarWeekView*, const VQItemPtr& item) override { deselectAllEventsExceptEvent(item); }
    void internalDidCompleteItem(VQInternalCalendarWeekView*, const VQItemPtr&) override;
    void internalQuickLookItem(VQInternalCalendarWeekView*, const VQItemPtr&, const QInputEvent*) override;
    void internalUpdatedEventLayoutInformation(VQInternalCalendarWeekView*, VQCalendarWeekViewLayout*) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Construction phases.
    void buildViews();
    void configurePagingScrollView(VQInfiniteScrollView* view, const QString& name, bool verticalBounce);
    void lineUpSync();
    void layoutSubviews();
    double titleHeight() const;
    double dayTitlesHeight() const;
    // Theme.
    void themeChanged(const QSet<QString>& keys);
    void updateFromThemeChange();
    void representedDateDidChange();
    void reloadAndGoToCurrentLocation();
    // Reloads.
    struct ReloadRequest;
    void finishReload(const ReloadRequest& request);
    bool cachedAllDayHeightIncludesDateRange(const VQCalendarDateRange& range) const;
    void clearCachedAllDayHeightInfo();
    // Selection.
    VQItemList selectedEventsInVisibleDateRange(VQInfiniteScrollView* pane) const;
    VQCalendarItemView* startViewForMove(bool last, VQInternalCalendarWeekView** page) const;
    void moveHorizontally(bool right);
    void moveVertically(bool up);
    void foundNextSelectionView(VQCalendarItemView* view, VQInternalCalendarWeekView* page, bool canScroll);
    void bounceEventView(VQCalendarItemView* view);
    QList<VQInternalCalendarWeekView*> pagesOf(VQInfiniteScrollView* pane, bool visibleOnly) const;
    VQInternalCalendarWeekView* pageContainingDocumentPoint(VQInfiniteScrollView* pane, QPointF point) const;
    std::shared_ptr<VQCalendarWeekViewDelegate> delegateObject() const { return m_delegate.lock(); }
    // Drags (WeekViewDrag.cpp).
    VQInternalCalendarWeekView* pageAtContainerPoint(QPointF point) const;
    // Accepts (with the operation) or refuses a drag over the view; false when refused.
    bool judgeDrag(QDropEvent* event);
    void buildPreviews(VQInternalCalendarWeekView* target, QPointF pagePoint, bool hidden);
    void removePreviews();
    void markSourceDragging(bool dragging);
    void setSourceHidden(bool hidden);
    void startAutoscroll();
    void stopAutoscroll();
    void autoscrollStep(QPointF containerPoint);
    void endDragState();
    // Resizes and creation (WeekViewResize.cpp).
    struct ResizeState {
        QPointer<VQInternalCalendarWeekView> page;
        QPointer<VQCalendarItemView> itemView;
        bool creating = false;
        bool waiting = false; // a creation before its first significant movement
        double pressY = 0;
        unsigned edge = 0;
        double offset = 0;
        bool started = false;
        QPointF lastGlobal;
    };
    void beginResize(ResizeState state);
    void resizeMoved(QPointF global);
    void resizeReleased();
    void resizeTick();

    VQItemPtr m_dragSource;
    std::shared_ptr<VQMutableCalendarItem> m_dragEdited;
    weekdrag::DragContext m_dragContext;
    bool m_dragActive = false;
    bool m_dragRefusedLogged = false;
    QList<VQCalendarItemView*> m_previews;
    QTimer* m_autoscrollTimer = nullptr;
    QPointF m_lastDragPoint;
    std::optional<ResizeState> m_resize;
    QTimer* m_resizeTimer = nullptr;

    std::shared_ptr<VQCalendarWeekViewLayout> m_timedLayout;
    std::shared_ptr<VQCalendarWeekViewLayout> m_allDayLayout;
    std::shared_ptr<VQCalendarWeekViewTheme> m_theme;
    VQThemeHandlerToken m_themeHandler;
    std::weak_ptr<VQCalendarWeekViewDataSource> m_dataSource;
    std::weak_ptr<VQCalendarWeekViewDelegate> m_delegate;
    std::weak_ptr<VQDayColorService> m_dayColors;

    VQLayerBackedView* m_containerView = nullptr;
    VQCalendarWeekSplitView* m_splitView = nullptr;
    VQInfiniteScrollView* m_weekHeaderScrollView = nullptr;
    VQInfiniteScrollView* m_weekScrollView = nullptr;
    VQInfiniteScrollView* m_dayTitlesScrollView = nullptr;
    VQInternalCalendarDayTimelineView* m_timelineView = nullptr;
    VQCalenderTimeIndicatorView* m_timeIndicator = nullptr;
    VQLayerBackedView* m_headerContainerView = nullptr;
    VQInternalCalendarWeekTitleView* m_titleView = nullptr;
    VQLayerBackedView* m_cornerView = nullptr;
    VQLabel* m_allDayLabel = nullptr;
    VQLabel* m_isoLabel = nullptr;
    VQCalendarWeekViewDeferer* m_deferer = nullptr;

    bool m_headerHidden = false;
    bool m_dayHeadersHidden = false;
    bool m_horizontalScrolling = true;
    bool m_layoutPending = false;
    bool m_inSelectionPropagation = false;
    int m_deferCount = 0;
    double m_allDayHeightCache = 0;
    VQPageIndexRange m_allDayHeightIndexRange{0, 0};
    double m_timeLineAlpha = 0;
    bool m_timeLineFaded = false;
    VQItemList m_selectedItems;
    std::optional<platform::TimeValue> m_lastClickedDate;
};
