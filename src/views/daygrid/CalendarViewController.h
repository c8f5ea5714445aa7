#pragma once
// The controller of a day-grid calendar view (KRDCalendarView). It fetches the events and tasks
// of the view's window of days in the background, turns them into the view's state (item
// dictionaries by CorvaneID, per-day ID lists, the all-day profile), keeps that state current as
// the store, the system calendars, the day, the display zone, the settings and the calendar
// filter change, and serves as the view's data source. Its other half (CalendarViewPopovers.cpp)
// shows item summaries and editors in one popover and opens items by CorvaneID.
//
// Loading: observers are registered when the view is first loaded; nothing is fetched until the
// first reloadAllData. A load cancels the view's running fetches; a cancelled fetch never
// delivers, and a delivery whose token is no longer the view's is dropped. A store change either
// starts one full load or is merged in place, never both.
//
// A base with hooks: a concrete controller makes its view (makeCalendarView), moves it to a date
// (jumpToDate) and may narrow what it shows.
//
// Thread rules: main thread. Notification and settings handlers may run on any thread and only
// hop to the main queue, holding the controller weakly.
#include "common/date/VQCalendarDateRange.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/Popover.h"
#include "common/widgets/ViewController.h"
#include "objectstore/Forward.h"
#include "platform/notifications/NotificationCenter.h"
#include "store/CorvaneID.h"
#include "store/KRFetchRequest.h"
#include "views/calendar/ItemPopoverSlot.h"
#include "views/daygrid/CalendarView.h"
#include "views/focus/CalendarFilter.h"

#include <QColor>
#include <QIcon>
#include <QPointer>

#include <functional>
#include <memory>

class KRCalTemporaryCalendarStore;

class KRDCalendarViewController : public QTViewController, public KRDCalendarViewDataSource {
    Q_OBJECT
public:
    static constexpr Qt::Edge kMinYEdge = calendarviews::kMinYEdge;
    static constexpr Qt::Edge kMaxXEdge = calendarviews::kMaxXEdge;

    explicit KRDCalendarViewController(QObject* parent = nullptr);
    ~KRDCalendarViewController() override;

    // ---- tab-bar item state, kept for the host ----
    bool viewLoaded() const { return m_viewLoaded; }
    bool isProcessing = false;
    bool isEdited = false;
    bool hasCloseButton = true;
    QString monthLabelText;
    QIcon icon, largeImage;
    qint64 objectCount = 0;
    QColor objectCountColor;
    QPointer<QWidget> calendarViewSwitcher;
    QObject* sidebarController() const { return nullptr; }
    // Whether the host shows this controller: with no main window of ours, whether its view is
    // loaded and on screen.
    bool isTabVisible() const;
    // No summary popover opens while set.
    bool suppressSummaryPopover = false;

    // The view when it is a calendar view; none before loading or for another kind of view.
    KRDCalendarView* calendarView() const;

    // ---- loading ----
    virtual void reloadAllData();
    void loadDataForView(KRDCalendarView* view, const std::shared_ptr<KRCalTemporaryCalendarStore>& tempStore);
    void cancelActiveFetches();
    bool isCurrentlyFetchingDataForView(const KRDCalendarView* view) const;
    void clearAllDataFromViewOnNextUpdate(KRDCalendarView* view);
    // The view's window; now to now without a view.
    VQCalendarDateRange viewDateRange() const;
    virtual VQCalendarDateRange visibleDateRange() const { return viewDateRange(); }
    virtual bool showTasksInCalendar() const { return true; }
    void setFilterController(KRDCalendarFilterController* filter);
    KRDCalendarFilterController* filterController() const { return m_filterController; }
    void eventFilterChanged() { reloadAllData(); }
    void taskFilterChanged();
    // Loads started so far (for tests and hosts).
    int loadCount() const { return m_loadCount; }

    // ---- requests for the view's window ----
    KRFetchRequestPtr eventFetchRequestForViewWithStartTime(platform::TimeValue start, platform::TimeValue end);
    KRFetchRequestPtr taskFetchRequestForViewWithStartTime(platform::TimeValue start, platform::TimeValue end);
    KRFetchRequestPtr noteFetchRequestForViewWithStartTime(platform::TimeValue start, platform::TimeValue end);
    KRFetchRequestPtr eventFetchRequest();
    KRFetchRequestPtr taskFetchRequest();
    KRFetchRequestPtr noteFetchRequest();

    // ---- view state ----
    KRDCalendarView::ItemsByID dictionaryForEvents(const objectstore::ObjectList& events, calendarviews::KeysByItem* keys = nullptr) const;
    KRDCalendarView::ItemsByID dictionaryForTasks(const objectstore::ObjectList& tasks, calendarviews::KeysByItem* keys = nullptr) const;
    KRDCalendarView::ItemsByID dictionaryForNotes(const objectstore::ObjectList& notes, calendarviews::KeysByItem* keys = nullptr) const;
    virtual std::optional<QVariantMap> viewSpecificDictionaryForEvent(const objectstore::ObjectPtr&) const { return std::nullopt; }
    virtual std::optional<QVariantMap> viewSpecificDictionaryForTask(const objectstore::ObjectPtr&) const { return std::nullopt; }
    virtual std::optional<QVariantMap> viewSpecificDictionaryForNote(const objectstore::ObjectPtr&) const { return std::nullopt; }
    virtual int _numberOfColumnsToUseInAllDayItemProfileForView(const KRDCalendarView*) const { return 1; }
    // `keys`, when given, names the events filed in view->eventsByID: their dictionaries' all-day
    // flags are taken instead of asking each event again.
    void _updateAllDayEventProfileForView(KRDCalendarView* view, const objectstore::ObjectList& events,
                                          const calendarviews::KeysByItem* keys = nullptr);
    // `items` becomes what `build` makes, built into the arrays of the dictionaries it replaces.
    void replaceItems(KRDCalendarView::ItemsByID& items, const std::function<KRDCalendarView::ItemsByID()>& build);
    // Frees dictionaries a load replaced once the main queue comes round again.
    void retireLater(KRDCalendarView::ItemsByID&& replaced);
    void updateViewWithEvents(KRDCalendarView* view, const objectstore::ObjectList& events);
    void updateViewWithTasks(KRDCalendarView* view, const objectstore::ObjectList& tasks);
    void updateViewWithNotes(KRDCalendarView* view, const objectstore::ObjectList& notes);
    // Changes: NSInsertedObjectsKey, NSUpdatedObjectsKey (objects), KRDeletedObjectIDsKey (IDs).
    void updateViewWithChanges(KRDCalendarView* view, const QVariantMap& changes);
    void reloadOrUpdateViewWithChanges(KRDCalendarView* view, const QVariantMap& changes);
    void _checkChangesForAlternateEKCorvaneIDInView(const QVariantMap& changes, KRDCalendarView* view);

    // ---- data source ----
    void calendarViewUpdateViewForDeletionOfIdentifier(KRDCalendarView& view, const QString& id) override;
    std::optional<QList<QVariantMap>> calendarItemDictionariesForIDs(const QStringList& ids) override;
    std::optional<QStringList> corvaneIDsForAllSelectedItems() override;

    // ---- notifications (main thread) ----
    void calendarDataChanged(const platform::Notification& notification);
    void mergeCalendarDataChange(const platform::Notification& notification); // may throw for a gone row
    virtual void calendarDayChanged();
    void timeZoneChanged();
    void expandRecurrenceCacheForNotification(const platform::Notification& notification);
    void preferenceChanged(const QString& key);

    // ---- popovers (CalendarViewPopovers.cpp) ----
    void showSummaryViewForCorvaneID(const CorvaneIDPtr& id, const QRect& rect, QWidget* view, Qt::Edge preferredEdge);
    void dismissSummaryView();
    bool isSummaryPopoverShowing() const { return m_slot.isSummaryShowing(); }
    bool isEditorShowing() const { return m_slot.isEditorShowing(); }
    // itemClass: a stored class name; events and tasks (subclasses included) get an editor.
    void showPopoverForNewItemOfType(const QString& itemClass, QWidget* view, const QRect& rect, Qt::Edge preferredEdge,
                                     platform::TimeValue referenceTime, bool useExactTime);
    void showPopoverForCorvaneID(const CorvaneIDPtr& id, QWidget* view, const QRect& rect, Qt::Edge preferredEdge);
    void openEventEditorFromView(QWidget* view);
    void openTaskEditorFromView(QWidget* view);
    void openCalendarItemWithCorvaneID(const CorvaneIDPtr& id);
    virtual void _internalOpenEditorForCalendarItemWithCorvaneID(const CorvaneIDPtr& id);
    void jumpToToday();
    // Brings the date into view; the base only logs and calls didJumpToDate.
    virtual void jumpToDate(platform::TimeValue date);
    void didJumpToDate(platform::TimeValue date);
    void cancelEditor();
    void _closeEditorsIfNeeded();
    bool showTasksInSingleDayPopover() const { return showTasksInCalendar(); }
    QStringList focusViewSectionsToShowInMoreButtonPopoverForDate(platform::TimeValue date) const;
    bool popoverShouldClose() { return m_slot.shouldClose(); }
    void viewWillDisappear(bool animated) override;
    KRPopover* editingPopover() const { return m_slot.popover(); }
    KRDItemEditor* editorController() const { return m_slot.editor(); }
    CorvaneIDPtr corvaneIDToOpenAfterDataLoads() const { return m_idToOpenAfterDataLoads; }
    bool hasQueuedRequest() const { return m_slot.hasQueuedRequest(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    // Makes the controller's view; the base makes a bare calendar view.
    virtual KRDCalendarView* makeCalendarView();
    void _initializeCalendarView();

private:
    void beginObserving();
    void beginObservingPreferenceChanges();
    void stopObservingPreferenceChanges();
    void onMainQueue(std::function<void(KRDCalendarViewController&)> block);
    void deliverEvents(const QString& token, const objectstore::ObjectList& events);
    void deliverTasks(const QString& token, const objectstore::ObjectList& tasks);
    void openWaitingItemOfKind(KRDCalendarItemKind kind);
    // Replaces one kind's state when its clear flag is set (then clears it), else merges the
    // items in as inserted.
    void storeFetchResult(KRDCalendarView* view, const objectstore::ObjectList& items, bool& clearFlag,
                          const std::function<void()>& replace);
    void queueUntilClosed(std::function<void(KRDCalendarViewController&)> request);
    // Notes the look of the events' calendars, which their dictionaries carry.
    void rememberCalendarLooks(const objectstore::ObjectList& events);
    // Whether a noted calendar's look differs in the change set (and notes the new one).
    bool calendarLooksChanged(const platform::Notification& notification);

    bool m_viewLoaded = false;
    bool m_observing = false;
    int m_loadCount = 0;
    QPointer<KRDCalendarFilterController> m_filterController;
    std::vector<platform::ObserverToken> m_observers;
    std::vector<KRSettingsObservation> m_settingsObservations;

    KRDItemPopoverSlot m_slot{this};
    CorvaneIDPtr m_idToOpenAfterDataLoads;
    // True while didJumpToDate retries an open: a retry never jumps again.
    bool m_retryingOpen = false;
    // The look (calendarLook) of each calendar whose events were loaded, by its CorvaneID text.
    QHash<QString, QString> m_calendarLooks;
    // The items' key texts, kept from one full load to the next.
    mutable calendarviews::KeyTexts m_keyTexts;
    // Dictionaries replaced by a load, freed by a later turn of the main queue (retireLater).
    std::vector<KRDCalendarView::ItemsByID> m_retired;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
