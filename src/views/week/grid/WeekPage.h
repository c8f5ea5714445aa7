#pragma once
// VQInternalCalendarWeekView: one page of the week grid. A timed page shows a column per day over
// the 24 hours (its height stands for one day); an all-day page shows rows of bars across the
// day columns. The page turns its layout's attributes into item views, draws the grid behind them,
// converts between points and times and hands gestures to its delegate, the week view.
//
// Threads: main thread only. The layout it reads may be preparing on the layout queue at the same
// time; the layouts hand out lists that a later preparation replaces, never changes.
#include "views/week/AllDayLayout.h"
#include "views/week/WeekLayout.h"
#include "views/week/widgets/InfiniteScrollView.h"
#include "views/week/widgets/ItemView.h"

#include <QFont>
#include <QPointer>

#include <memory>

class VQInternalCalendarWeekView;

// One line of the hour grid: its y in the page and whether it is dashed (between full hours).
struct VQHourMark {
    double y = 0;
    bool dashed = false;
    bool operator==(const VQHourMark&) const = default;
};

namespace weekpage {
// Sections of the grid; reloads take a mask of them.
enum Section : unsigned { kNoSection = 0, kTimedSection = 1, kAllDaySection = 2, kBothSections = 3 };
// Strip kept free at the right of every day column of a timed page.
constexpr double kColumnRightStrip = 10.0;
constexpr double kNoLimit = 3.4028234663852886e38;
constexpr double kSecondsPerDay = 86400.0;
// Dash of the lines between full hours: on, off.
constexpr double kDashOn = 4.0;
constexpr double kDashOff = 6.0;
constexpr double kLineWidth = 0.5;

double defaultHeightForAllDayEvent(const VQCalendarWeekViewTheme* theme);
// (count + 0.5) rows, or none for no items; zero without a theme.
QSizeF sizeAsAllDay(const VQCalendarWeekViewTheme* theme, unsigned count);
// Exactly `count` rows.
QSizeF actualSizeAsAllDay(const VQCalendarWeekViewTheme* theme, unsigned count);
// Lines per hour for a level of detail: 1, 2, 4, 6; none outside 0-3.
unsigned numberOfHourMarksForDetailLevel(unsigned level);
// The shortest bubble in whole minutes for a minute height and base font size.
int minimumBubbleDuration(double minuteHeight, int64_t baseFontSize);
// The same item: equal CorvaneIDs (or the same object).
bool sameItem(const VQCalendarItem* a, const VQCalendarItem* b);
// The platform font of a theme font.
QFont fontFor(const VQThemeFont& font);
// What an item view shows of its item on a day (all-day spans: day 0).
VQItemViewContent contentForItem(const VQCalendarItem& item, int64_t dayInterval, const VQCalendarItemLayoutAttributes* attributes);
} // namespace weekpage

// The page's requests; the week view implements all of them. `event` may be null.
class VQInternalCalendarWeekViewDelegate {
public:
    virtual ~VQInternalCalendarWeekViewDelegate() = default;
    virtual void internalBeginResize(VQInternalCalendarWeekView*, const VQItemPtr&, VQCalendarItemView*, unsigned edge, const QInputEvent*) = 0;
    virtual void internalBeginDragForItemCreation(VQInternalCalendarWeekView*, const QInputEvent*) = 0;
    virtual void internalBeginDragForItem(VQInternalCalendarWeekView*, const VQItemPtr&, VQCalendarItemView*, const QInputEvent*) = 0;
    virtual void internalShowContextualMenuForItems(VQInternalCalendarWeekView*, const VQItemList&, VQCalendarItemView*, const QInputEvent*) = 0;
    virtual void internalShowContextualMenu(VQInternalCalendarWeekView*, const QInputEvent*) = 0;
    // Item and view are null for a double click on empty space; `pagePoint` is where, in the page.
    virtual void internalDoubleClick(VQInternalCalendarWeekView*, const VQItemPtr&, VQCalendarItemView*, QPointF pagePoint, const QInputEvent*) = 0;
    virtual bool internalWillSelectItem(VQInternalCalendarWeekView*, const VQItemPtr&) = 0;
    virtual void internalDidSelectItem(VQInternalCalendarWeekView*, const VQItemPtr&) = 0;
    virtual bool internalWillDeselectItem(VQInternalCalendarWeekView*, const VQItemPtr&) = 0;
    virtual void internalDidDeselectItem(VQInternalCalendarWeekView*, const VQItemPtr&) = 0;
    virtual void internalDeselectAllItemsExceptItem(VQInternalCalendarWeekView*, const VQItemPtr&) = 0;
    virtual void internalDidCompleteItem(VQInternalCalendarWeekView*, const VQItemPtr&) = 0;
    virtual void internalQuickLookItem(VQInternalCalendarWeekView*, const VQItemPtr&, const QInputEvent*) = 0;
    virtual void internalUpdatedEventLayoutInformation(VQInternalCalendarWeekView*, VQCalendarWeekViewLayout*) = 0;
};

class VQInternalCalendarWeekView : public VQInfiniteScrollViewReusableView, public VQCalendarItemViewDelegate {
    Q_OBJECT
public:
    explicit VQInternalCalendarWeekView(std::shared_ptr<VQCalendarWeekViewLayout> layout = nullptr, QWidget* parent = nullptr);
    ~VQInternalCalendarWeekView() override;

    void setEventLayout(std::shared_ptr<VQCalendarWeekViewLayout> layout);
    const std::shared_ptr<VQCalendarWeekViewLayout>& eventLayout() const { return m_layout; }
    void setDateRange(const VQCalendarDateRange& range);
    const VQCalendarDateRange& dateRange() const { return m_range; }
    bool hasDateRange() const { return m_range.fromDate().has_value(); }
    void setTheme(std::shared_ptr<VQCalendarWeekViewTheme> theme);
    const std::shared_ptr<VQCalendarWeekViewTheme>& theme() const { return m_theme; }
    // `delegate` must also be a QObject; held weakly.
    void setDelegate(VQInternalCalendarWeekViewDelegate* delegate);
    VQInternalCalendarWeekViewDelegate* delegate() const;
    void setIsAllDay(bool allDay);
    bool isAllDay() const { return m_isAllDay; }
    const VQIndexSet& weekendDayIndexes() const { return m_weekendDays; }
    const QList<VQCalendarItemView*>& dayEventViews() const { return m_views; }
    VQItemList selectionEvents() const { return m_selected; }
    VQCalendarItemView* eventViewBeingResized() const { return m_resizing; }
    int lastDrawnMinimumBubbleDuration() const { return m_lastBubble; }
    void prepareForReuse() override;

    // ---- item views ----
    void updateLayoutFromChangedAttributes();
    VQCalendarItemView* dequeueEventViewForEvent(const VQItemPtr& item, const VQCalendarDateRange& range, int64_t dayInterval);
    void recycleEventViews(const QList<VQCalendarItemView*>& views);
    // The item's own view when it is on some page, else a view of this page showing the same item.
    VQCalendarItemView* eventViewForEvent(const VQItemPtr& item) const;
    void setHiddenForAllRelatedEvents(bool hidden, const VQItemPtr& item);
    void setDraggingForAllRelatedEvents(bool dragging, const VQItemPtr& item);

    // ---- geometry (page coordinates) ----
    double dayWidth() const;
    double hourHeight() const { return height() / 24.0; }
    double minuteHeight() const { return hourHeight() / 60.0; }
    QRectF frameForDate(platform::TimeValue date) const;
    QPointF pointForDate(platform::TimeValue date) const;
    platform::TimeValue timeForPoint(QPointF point, bool* isAllDay = nullptr) const;
    QRectF rectForLayoutAttributes(const VQCalendarItemLayoutAttributes& attributes, bool timed) const;
    // The part of the page inside its scroll view's visible area; the whole page outside one.
    QRectF visibleRect() const;
    // The visible days; invalid (no dates) when they are no valid range.
    VQCalendarDateRange visibleDateRange() const;

    // ---- selection ----
    void deselectAllEventsExceptEvent(const VQItemPtr& item);
    void selectAllRelatedEventsWithEvent(const VQItemPtr& item);
    void deselectAllRelatedEventsWithEvent(const VQItemPtr& item);
    VQCalendarItemView* moveSelectionUp(VQCalendarItemView* start) const;
    VQCalendarItemView* moveSelectionDown(VQCalendarItemView* start) const;
    VQCalendarItemView* moveSelectionRight(VQCalendarItemView* start) const;
    VQCalendarItemView* moveSelectionLeft(VQCalendarItemView* start) const;
    bool needsSort() const { return m_needsSort; }
    // The lines drawn for a dirty band (y, height) of a page with this hour height; none past hour 24.
    static QList<VQHourMark> hourMarks(double hourHeight, unsigned level, double dirtyY, double dirtyHeight);
    QString description() const;

    // ---- VQCalendarItemViewDelegate ----
    bool calendarItemViewWillSelect(VQCalendarItemView*, const QInputEvent*) override;
    void calendarItemViewDidSelect(VQCalendarItemView*, const QInputEvent*) override;
    bool calendarItemViewWillDeselect(VQCalendarItemView*, const QInputEvent*) override;
    void calendarItemViewDidDeselect(VQCalendarItemView*, const QInputEvent*) override;
    void calendarItemViewDidDoubleClick(VQCalendarItemView*, const QInputEvent*) override;
    void calendarItemViewShowContextualMenu(VQCalendarItemView*, const QInputEvent*) override;
    void calendarItemViewDidSelectCompletion(VQCalendarItemView*) override;
    void calendarItemViewBeginResizing(VQCalendarItemView*, const QInputEvent*, unsigned edge) override;
    void calendarItemViewBeginDragging(VQCalendarItemView*, const QInputEvent*) override;
    void calendarItemViewQuickLook(VQCalendarItemView*, const QInputEvent*) override;

    // Runs the layout pass now when one is pending.
    void layoutIfNeeded();
    void setNeedsLayout();

protected:
    void drawRect(QPainter& painter, const QRect& dirtyRect) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void layoutSubviews();
    void layoutAsAllDayEvents();
    void layoutAsTimedEvents();
    // Calls `place` for every view with attributes except the one being resized; hides the rest.
    void forEachPlacedView(const std::function<void(VQCalendarItemView*, VQCalendarItemLayoutAttributes&)>& place);
    void sortItemViews();
    void updateMinimumBubbleDuration();
    VQLayoutAttributesPtr attributesForView(VQCalendarItemView* view) const;
    // Grid drawing phases.
    void drawWorkHours(QPainter& painter, const QRectF& dirty) const;
    void drawWeekends(QPainter& painter, const QRectF& dirty) const;
    void drawHourLines(QPainter& painter, const QRectF& dirty) const;
    void drawDaySeparators(QPainter& painter, const QRectF& dirty) const;
    // Horizontal position in the coordinates shared by every page of the pane.
    double paneX(const VQCalendarItemView* view) const;
    VQCalendarItemView* moveVertically(VQCalendarItemView* start, bool up) const;
    VQCalendarItemView* moveHorizontally(VQCalendarItemView* start, bool right) const;
    void internalDeselectAllExcept(const VQItemPtr& item);

    std::shared_ptr<VQCalendarWeekViewLayout> m_layout;
    std::shared_ptr<VQCalendarWeekViewTheme> m_theme;
    VQThemeHandlerToken m_themeHandler;
    VQCalendarDateRange m_range;
    VQIndexSet m_weekendDays;
    QPointer<QObject> m_delegateObject;
    VQInternalCalendarWeekViewDelegate* m_delegate = nullptr;
    bool m_isAllDay = false;
    QList<VQCalendarItemView*> m_views;
    VQItemList m_selected;
    VQCalendarItemView* m_resizing = nullptr;
    int m_lastBubble = 0;
    bool m_needsSort = false;
    bool m_layoutPending = false;
};
