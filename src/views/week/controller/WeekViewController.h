#pragma once
// KRDCalendarWeekViewController: the controller of one week grid. It is the grid's data source
// (items of page ranges from its item cache, fetched from the default store) and its delegate
// (selection, editors, summaries, menus, and the store writes of drags, resizes and completion).
//
// Loading: a range not in the cache is fetched once at a time; asynchronous fetches run on the
// store's background queue and ask the grid to reload the range when they land. A full reload
// fills a new cache range after range while the old one keeps serving and swaps it in at the
// end; a full reload asked for meanwhile, or a store change that may have missed a range being
// fetched, runs one more after it (sections OR-ed). Store changes reach the current cache and
// the one being filled.
//
// Time: a minute timer keeps the theme's represented date on the clock while the view is shown
// (the one-day timeline keeps its day); day, clock and zone changes fold into one reload 0.3 s
// after the last.
//
// Placeholders: a new event from a double click or the empty-space menu shows in the grid (in
// the cache only) while its editor is open; when the popover has closed, it goes, and a saved
// event comes back as a store change.
//
// Thread rules: main thread, except the fetch jobs on the store's background queue. Those never
// touch the controller: they get a copy of what they need and hold the caches they fill; their
// results reach the controller through the main queue while it lives.
#include "views/calendar/BaseCalendarViewController.h"
#include "views/calendar/EmptyMenu.h"
#include "views/groups/menus/EventRowMenuController.h"
#include "views/groups/menus/TaskRowMenuController.h"
#include "views/week/VQItemCache.h"
#include "views/week/grid/WeekView.h"

#include "common/widgets/Popover.h"
#include "platform/time/WallClockTimer.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class VQMutableCalendarItem;

namespace weekcontroller {
// Theme properties whose change empties the cache: they change which items a range holds.
const QSet<QString>& cacheInvalidatingKeys();
// The start of the minute after t.
platform::TimeValue nextWholeMinute(platform::TimeValue t);
// t itself, or t moved into the next minute when it is 55 s or more into its own.
platform::TimeValue timeRoundedToNextMinuteIfCloseEnough(platform::TimeValue t);
// Day, clock and zone changes closer together than this make one reload.
constexpr int kCurrentDateReloadDelayMs = 300;
constexpr double kMinuteSeconds = 60.0;
constexpr double kCloseToNextMinuteSeconds = 55.0;
// Sections of a reload (timed, all-day, both).
constexpr unsigned kTimed = weekpage::kTimedSection, kAllDay = weekpage::kAllDaySection, kBoth = weekpage::kBothSections;
} // namespace weekcontroller

class KRDCalendarWeekViewController : public KRDBaseCalendarViewController,
                                      public EmptyMenuControllerDelegate,
                                      public EventRowMenuControllerDelegate,
                                      public TaskRowMenuControllerDelegate {
    Q_OBJECT
public:
    explicit KRDCalendarWeekViewController(QObject* parent = nullptr);
    ~KRDCalendarWeekViewController() override;

    // The theme a new controller's grid takes; a subclass gives its own.
    virtual std::shared_ptr<VQCalendarWeekViewTheme> defaultTheme() const;
    const std::shared_ptr<VQCalendarWeekViewTheme>& theme() const { return m_theme; }
    // The grid once the view is loaded; never loads it.
    VQCalendarWeekView* calendarWeekView() const { return m_weekView; }

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    bool onlyUpdateTimeForRepresentedDate() const { return m_onlyUpdateTime; }
    void setOnlyUpdateTimeForRepresentedDate(bool on) { m_onlyUpdateTime = on; }
    // When the minute timer fires next; none while it is off.
    std::optional<platform::TimeValue> minuteTimerFireTime() const;

    // ---- navigation ----
    void jumpToDate(platform::TimeValue date) override;
    VQCalendarDateRange visibleDateRange() const override;
    void goToPrevious();
    void goToNext();
    // The date changer's segments: 0 back a page, 1 today, 2 forward a page.
    void takeActionFromDateChangeSegment(int segment);
    void updateTitleWithDate(std::optional<platform::TimeValue> date);

    // ---- store changes and reloads ----
    void calendarDidInsertItems(const objectstore::ObjectList& inserted, platform::TimeValue timestamp) override;
    void calendarDidUpdateItems(const objectstore::ObjectList& updated, platform::TimeValue timestamp) override;
    void calendarDidDeleteItems(const QList<objectstore::ObjectID>& deleted, platform::TimeValue timestamp) override;
    void calendarDataChanged() override;
    void reloadAllData() override;
    void calendarDayChanged() override;
    void taskFilterChanged() override;
    bool showTasksInCalendar() const override;
    void clearCache();
    const std::shared_ptr<VQItemCache>& itemCache() const { return m_itemCache; }
    bool isReloadingItems() const { return m_reloading; }
    // Full reload of the tiled ranges into a new cache, then of these sections.
    void performReloadForSection(unsigned sections);
    // The theme's change handler.
    void themeDidChange(const QSet<QString>& keys);

    // ---- the grid's data source ----
    std::shared_ptr<VQCalendarWeekItemsSource> itemsInDateRange(const VQCalendarDateRange& range, bool async);
    QList<std::shared_ptr<VQCalendarWeekItemsSource>> sourcesForItem(const VQItemPtr& item, const QList<VQCalendarDateRange>& ranges) const;
    std::shared_ptr<VQCalendarWeekViewLayout> layoutForSection(unsigned section) const;
    VQItemPtr addNewItem(const VQItemPtr& item);
    // Writes a moved or resized item (or a copy of it) to the store; the stored item, or none
    // when nothing was stored (the user has been told why).
    VQItemPtr updateItem(const VQItemPtr& item, const VQItemPtr& newItem, bool asCopy);
    bool deleteItems(const VQItemList& items);
    void duplicateItems(const VQItemList& items);
    // The item among the tiled pages' events or tasks, fetched afresh.
    VQItemPtr itemInTiledViewsWithCorvaneID(const CorvaneIDPtr& id);

    // ---- the grid's delegate ----
    bool canBeginDragOrResize(const VQItemPtr& item) const;
    void beginEditingItem(const VQItemPtr& item);
    void showSummaryViewForItem(const VQItemPtr& item);
    void didCompleteItem(const VQItemPtr& item);
    void doubleClickWithSuggestedTime(platform::TimeValue time);
    void showPopoverForNewItemOfType(const QString& itemClass, QWidget* view, const QRect& rect, Qt::Edge preferredEdge,
                                     platform::TimeValue referenceTime, bool useExactTime) override;
    void showContextualMenuForItems(const VQItemList& items, QWidget* pageView, const QInputEvent* event);
    void showContextualMenuForEvent(const QInputEvent* event, QWidget* pageView);
    void closeEditorsIfNeeded();
    void _internalOpenEditorForCalendarItemWithCorvaneID(const CorvaneIDPtr& id) override;
    const VQItemPtr& editingCalendarItem() const { return m_editingItem; }
    const VQItemPtr& placeholderItem() const { return m_placeholder; }

    // ---- menus (made on first use) ----
    EventRowMenuController* eventMenuController();
    TaskRowMenuController* taskMenuController();
    EmptyMenuController* emptyMenuController();
    QMenu* lastShownMenu() const { return m_lastMenu; }


    // How a failed store write is told to the user; the default is a window-modal message.
    using ErrorPresenter = std::function<void(const QString& message)>;
    void setErrorPresenter(ErrorPresenter presenter) { m_presentError = std::move(presenter); }

    // ---- menu delegates ----
    bool emptyMenuAnswers(EmptyMenuCommand command) const override;
    void paste(EmptyMenuController& sender) override;
    void createNewEvent(EmptyMenuController& sender) override;
    void createNewTask(EmptyMenuController& sender) override;
    void colorDay(EmptyMenuController& sender) override;
    void removeColorDay(EmptyMenuController& sender) override;
    QWidget* delegateWindow() override;
    void paste() override;

signals:
    // A full reload began with these sections.
    void fullReloadStarted(unsigned sections);
    // The current-date reload ran (after a day, clock or zone change).
    void currentDateReloaded();

protected:
    QWidget* loadView() override;

private:
    // ---- set-up and time (WeekViewController.cpp) ----
    void beginAutoUpdateCurrentTimeline();
    void minuteChanged();
    platform::TimeValue dateForRepresentedDateWithNewDate(platform::TimeValue date) const;
    void scheduleCurrentDateReload();
    void movePages(int direction);
    void performReloadOnAllSectionsWithCurrentDate();
    void timeZoneChanged();
    // ---- loading ----
    struct FetchPlan;
    FetchPlan fetchPlanFor(const VQCalendarDateRange& range) const;
    void loadRanges(QList<VQCalendarDateRange> ranges, std::shared_ptr<VQItemCache> cache, unsigned sections);
    void finishFullReload(const std::shared_ptr<VQItemCache>& cache, unsigned sections);
    void applyChange(const VQItemPtr& from, const VQItemPtr& to, platform::TimeValue timestamp);
    // Runs the block on the main queue while the controller lives.
    void later(std::function<void(KRDCalendarWeekViewController&)> block);
    // ---- editing (WeekViewControllerEditing.cpp) ----
    std::shared_ptr<VQMutableCalendarItem> makePlaceholder(platform::TimeValue start, bool allDay) const;
    void placeAndEdit(const std::shared_ptr<VQMutableCalendarItem>& placeholder, unsigned section);
    void popoverDidCloseForGrid();
    VQItemPtr updateEvent(const objectstore::ObjectPtr& object, KRCalCalendarStore* store, const VQItemPtr& newItem);
    VQItemPtr updateTask(const objectstore::ObjectPtr& object, KRCalCalendarStore* store, const VQItemPtr& newItem);
    VQItemPtr copyItem(const VQItemPtr& item);
    // Rolls the store back, logs and tells the user.
    void reportStoreFailure(KRCalCalendarStore* store, const QString& what, const QString& error);
    QRect itemViewRect(QWidget* view) const;

    std::shared_ptr<VQCalendarWeekViewTheme> m_theme;
    VQThemeHandlerToken m_themeHandler;
    QPointer<VQCalendarWeekView> m_weekView;
    std::shared_ptr<VQCalendarWeekViewDataSource> m_dataSource;
    std::shared_ptr<VQCalendarWeekViewDelegate> m_delegate;
    std::shared_ptr<VQItemCache> m_itemCache = std::make_shared<VQItemCache>();
    // The cache a full reload fills; null when none runs.
    std::shared_ptr<VQItemCache> m_reloadCache;
    bool m_reloading = false;
    // Sections of reloads asked for while one ran: run once more with these.
    unsigned m_pendingSections = 0;
    bool m_onlyUpdateTime = false;
    platform::WallClockTimer m_minuteTimer;
    bool m_minuteTimerOn = false;
    std::shared_ptr<std::function<void()>> m_minuteStep;
    QTimer m_currentDateReload;
    int m_clockObserver = 0;
    std::vector<platform::ObserverToken> m_observers;
    VQItemPtr m_editingItem;
    VQItemPtr m_placeholder;
    std::unique_ptr<EventRowMenuController> m_eventMenu;
    std::unique_ptr<TaskRowMenuController> m_taskMenu;
    std::unique_ptr<EmptyMenuController> m_emptyMenu;
    QPointer<QMenu> m_lastMenu;
    ErrorPresenter m_presentError;
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
};

// The day timeline of the helper's popover: one day per page, no headers, no horizontal
// paging, and the shown day stays while the time follows the clock.
class KRDCalendarFocusDayViewTimelineController : public KRDCalendarWeekViewController {
    Q_OBJECT
public:
    using KRDCalendarWeekViewController::KRDCalendarWeekViewController;
    std::shared_ptr<VQCalendarWeekViewTheme> defaultTheme() const override;
    // Shows that day from now on; the time line keeps following the clock's time of day.
    void showDay(platform::TimeValue day);

protected:
    QWidget* loadView() override;
};
