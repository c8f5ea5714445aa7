#pragma once
// The base of the controllers that show calendar items for a window of days (the week view's
// controller, the focus day list). It
//  - turns store, system-calendar, day and display-zone changes into hook calls on the main queue;
//  - builds the fetch requests for a window of days, events filtered by the calendar filter;
//  - opens an item by its CorvaneID, jumping to the item's day first when it is not shown;
//  - owns the one popover, holding an item editor or an item summary, never both, with one slot
//    for a request made while it is open (the latest wins; a summary asked for during an editor
//    is dropped);
//  - files stored events, tasks and notes as item dictionaries by CorvaneID string.
// Most operations are hooks a subclass overrides; the base does little or nothing in them.
//
// Thread rules: construction, hooks, popovers and editors on the main thread. Notification
// handlers may run on any thread and read nothing of the interface there; each hop to the main
// queue holds the controller weakly. The fetch builders run on any thread and read the filter on
// the main thread (a synchronous hop when called elsewhere).
#include "common/date/VQCalendarDateRange.h"
#include "common/widgets/ViewController.h"
#include "objectstore/Forward.h"
#include "objectstore/ObjectID.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/time/TimeValue.h"
#include "store/CorvaneID.h"
#include "store/KRFetchRequest.h"
#include "views/calendar/ItemPopoverSlot.h"
#include "views/focus/CalendarFilter.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class KRCalCalendarStore;
class KRDisplaySummaryViewController;
class KRPopover;
class VQCalendarItem;
class QWidget;

// Posted (no object) when the calendar day of the display zone changes.
extern const QString NSCalendarDayChangedNotification;

// Posts NSCalendarDayChangedNotification at each midnight of the display zone (and at once when a
// clock set crosses one). Started once per process by the first calendar view controller.
namespace KRDDayChangeNotifier {
void ensureStarted();
} // namespace KRDDayChangeNotifier

class KRDBaseCalendarViewController : public QTViewController {
    Q_OBJECT
public:
    // Popover edges of the item requests: minimum y (below the anchor on screen) and maximum x.
    static constexpr Qt::Edge kMinYEdge = calendarviews::kMinYEdge;
    static constexpr Qt::Edge kMaxXEdge = calendarviews::kMaxXEdge;

    explicit KRDBaseCalendarViewController(QObject* parent = nullptr);
    ~KRDBaseCalendarViewController() override;

    // ---- hooks ----
    virtual void calendarDidInsertItems(const objectstore::ObjectList& inserted, platform::TimeValue timestamp);
    virtual void calendarDidUpdateItems(const objectstore::ObjectList& updated, platform::TimeValue timestamp);
    virtual void calendarDidDeleteItems(const QList<objectstore::ObjectID>& deleted, platform::TimeValue timestamp);
    virtual void calendarDataChanged() {}
    virtual void reloadAllData() {}
    virtual void calendarDayChanged() {}
    // Moves the view to the date; the base calls didJumpToDate at once.
    virtual void jumpToDate(platform::TimeValue date);
    // The days shown. The base shows the whole day of firstDateInView.
    virtual VQCalendarDateRange visibleDateRange() const;
    virtual bool showTasksInCalendar() const { return false; }
    virtual QObject* sidebarController() const { return nullptr; }
    // Opens the editor of an item that lies in the shown range; the base logs.
    virtual void _internalOpenEditorForCalendarItemWithCorvaneID(const CorvaneIDPtr& id);
    // Entries a view adds to (or overrides in) an item's dictionary.
    virtual std::optional<QVariantMap> viewSpecificDictionaryForEvent(const objectstore::ObjectPtr& event) const;
    virtual std::optional<QVariantMap> viewSpecificDictionaryForTask(const objectstore::ObjectPtr& task) const;
    virtual std::optional<QVariantMap> viewSpecificDictionaryForNote(const objectstore::ObjectPtr& note) const;
    // The classes whose changes matter, matched exactly.
    virtual QStringList classesOfInterestForCalendarChanges() const;
    // Tab-bar item interface: calendar views can always be closed.
    bool hasCloseButton() const { return true; }

    // ---- navigation ----
    platform::TimeValue firstDateInView() const { return m_firstDateInView; }
    void setFirstDateInView(platform::TimeValue t) { m_firstDateInView = t; }
    void jumpToToday();
    // Called by subclasses when a jump has finished and the new window's data is loaded; retries
    // a pending open.
    void didJumpToDate(platform::TimeValue date);
    void openCalendarItemWithCorvaneID(const CorvaneIDPtr& id);
    CorvaneIDPtr corvaneIDToOpenAfterDataLoads() const { return m_idToOpenAfterDataLoads; }

    // ---- fetch requests for a window (any thread) ----
    // Extend widens the window by a day on each side. The calendar filter, when set, is ANDed in.
    KRFetchRequestPtr eventFetchRequestForViewWithStartTime(platform::TimeValue start, platform::TimeValue end, bool extend,
                                                            KRCalCalendarStore* store);
    KRFetchRequestPtr eventFetchRequestForViewWithStartTime(platform::TimeValue start, platform::TimeValue end);
    // The same with a filter read beforehand (for jobs that must not touch the controller).
    static KRFetchRequestPtr eventFetchRequestForWindow(platform::TimeValue start, platform::TimeValue end, bool extend,
                                                        KRCalCalendarStore* store, const std::optional<QList<CorvaneIDPtr>>& filter);
    KRFetchRequestPtr taskFetchRequestForViewWithStartTime(platform::TimeValue start, platform::TimeValue end,
                                                           KRCalCalendarStore* store);
    KRFetchRequestPtr noteFetchRequestForViewWithStartTime(platform::TimeValue start, platform::TimeValue end,
                                                           KRCalCalendarStore* store);

    // ---- item dictionaries, by CorvaneID string ----
    QHash<QString, QVariantMap> dictionaryForEvents(const objectstore::ObjectList& events) const;
    QHash<QString, QVariantMap> dictionaryForTasks(const objectstore::ObjectList& tasks) const;
    QHash<QString, QVariantMap> dictionaryForNotes(const objectstore::ObjectList& notes) const;
    using VQItemList = QList<std::shared_ptr<VQCalendarItem>>;
    static void _parseVQCalendarItems(const VQItemList& items, VQItemList* events, VQItemList* tasks);

    // ---- filter ----
    void setFilterController(KRDCalendarFilterController* filter);
    KRDCalendarFilterController* filterController() const { return m_filterController; }
    virtual void eventFilterChanged() { reloadAllData(); }
    virtual void taskFilterChanged() { reloadAllData(); }

    // ---- the popover ----
    void showSummaryViewForCorvaneID(const CorvaneIDPtr& id, const QRect& rect, QWidget* view, Qt::Edge preferredEdge);
    void dismissSummaryView();
    bool isSummaryPopoverShowing() const { return m_slot.isSummaryShowing(); }
    bool isEditorShowing() const { return m_slot.isEditorShowing(); }
    // itemClass: a stored class name; events and tasks (and their subclasses) get an editor,
    // other classes nothing. A no-date reference time starts at firstDateInView.
    virtual void showPopoverForNewItemOfType(const QString& itemClass, QWidget* view, const QRect& rect, Qt::Edge preferredEdge,
                                             platform::TimeValue referenceTime, bool useExactTime);
    // The new-event editor for an event a view placed: its start, end and all-day flag.
    void showPopoverForNewEvent(const KRDNewEventValues& values, QWidget* view, const QRect& rect, Qt::Edge preferredEdge);
    void openEventEditorFromView(QWidget* view);
    void openTaskEditorFromView(QWidget* view);
    // Opens the editor of a stored item (a summary or editor open closes first and the call
    // repeats after); false when the editor refuses the item, which then shows nothing.
    bool openEditorForItem(const CorvaneIDPtr& id, KRDItemEditorKind kind, QWidget* view, const QRect& rect, Qt::Edge preferredEdge);
    // Sent by the editor when it asks to be closed.
    void cancelEditor();
    void _closeEditorsIfNeeded();
    bool popoverShouldClose() { return m_slot.shouldClose(); }
    void viewWillDisappear(bool animated) override;

    KRPopover* editingPopover() const { return m_slot.popover(); }
    KRDItemEditor* editorController() const { return m_slot.editor(); }
    bool hasQueuedRequest() const { return m_slot.hasQueuedRequest(); }

signals:
    // The popover (editor or summary) has closed and its content is gone.
    void popoverClosed();

private:
    // Notification handlers (any thread).
    void _internalCalendarDataChangedNotification(const platform::Notification& n);
    // The change set to the hooks; throws when another writer deleted one of its rows meanwhile.
    void deliverCalendarChanges(const platform::Notification& n, platform::TimeValue timestamp);
    void scheduleReload();
    void scheduleDayChange();
    // Runs the block on the main queue while the controller lives.
    void onMainQueue(std::function<void(KRDBaseCalendarViewController&)> block);
    // Closes what the popover shows and runs the request after, while the controller lives.
    void queueUntilClosed(std::function<void(KRDBaseCalendarViewController&)> request);
    std::optional<QList<CorvaneIDPtr>> eventFilterOnMainThread();

    platform::TimeValue m_firstDateInView;
    QPointer<KRDCalendarFilterController> m_filterController;
    KRDItemPopoverSlot m_slot{this};
    CorvaneIDPtr m_idToOpenAfterDataLoads;
    // True while didJumpToDate retries an open: the retry never jumps again.
    bool m_retryingOpen = false;
    std::vector<platform::ObserverToken> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
