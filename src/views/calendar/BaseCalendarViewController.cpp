/*
 * Carries each change from a notification to a view's hooks in stages: a handler filters it on the
 * posting thread, a block on the main queue reads the changed objects and calls the insert, update
 * and delete hooks, and a later block announces the end of the batch. Opening an item that is out
 * of range goes through a jump: the pending ID waits in m_idToOpenAfterDataLoads until
 * didJumpToDate takes it and tries again. Popover requests share m_slot; one that finds the slot
 * occupied is queued with its own arguments and runs again from the start once the slot is free.
 * The fetch builders keep no state and read only the calendar filter from the controller.
 */
#include "views/calendar/BaseCalendarViewController.h"
#include "platform/StaticInit.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/NavigationController.h"
#include "common/widgets/Popover.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "objectstore/Error.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"
#include "platform/time/WallClockTimer.h"
#include "store/KRCalCalendarStore.h"
#include "systemcalendar/EventKitController.h"
#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/VQTaskDictionaryBatch.h"
#include "views/focus/CalendarFilter.h"
#include "views/focus/SummaryViewController.h"

#include <QWidget>

using objectstore::ObjectList;
using objectstore::ObjectPtr;
using platform::TimeValue;

namespace {

// A flat 86400 seconds, fit for widening a fetch window but not for finding a day boundary, since
// a day with a clock change lasts 23 or 25 hours.
constexpr double kOneDay = 86400.0;
// KRTaskDefaultDates' registered rule: the base time itself.
constexpr qint64 kDefaultTaskDatesRule = KRTaskDueRule::Today;
using calendarviews::integerSetting;

// Both names are looked up in ClassRegistry by classIsKindOf, so they must match registered
// classes; otherwise the request ends in the "No editor" warning.
const QString kEventClass = QStringLiteral("KRCalEvent");
const QString kTaskClass = QStringLiteral("KRCalTask");

// Whether a stored class is `base` or derives from it.
template <class Base> bool classIsKindOf(const QString& className)
{
    // An empty name skips the registry. An empty or unknown factory leaves the prototype null, and
    // dynamic_cast of null gives null, so the answer is false and nothing throws.
    const auto factory = className.isEmpty() ? objectstore::ObjectFactory() : objectstore::ClassRegistry::factory(className);
    // The instance is built only to be cast: dynamic_cast accepts subclasses of Base too, which
    // comparing class names would not.
    const ObjectPtr prototype = factory ? factory() : nullptr;
    return dynamic_cast<const Base*>(prototype.get()) != nullptr;
}

// Next midnight of the display zone after now.
TimeValue nextMidnight()
{
    // Counts in days from the start of today rather than adding kOneDay: 24 hours after the
    // midnight that opens a 23-hour day is already 01:00 of the next day.
    const TimeValue today = startOfDayForTime(defaultTimeZone(), platform::Clock::now());
    return timeByAddingDays(today, 1);
}

} // namespace

namespace KRDDayChangeNotifier {

void ensureStarted()
{
    // Checked and set without a lock, which holds only because callers stay on the main thread.
    static platform::WallClockTimer* timer = nullptr; // main thread, process lifetime
    if (timer)
        return;
    timer = new platform::WallClockTimer;
    // Static because the timer's callback hands this same function to start() again at each
    // midnight; a local would be gone when the first one arrives.
    static std::function<void()> fire;
    fire = [] {
        platform::NotificationCenter::defaultCenter().post(NSCalendarDayChangedNotification);
        // Rearms from the current time, not from the last deadline. A callback that runs three
        // days late posts once and then aims at the coming midnight, without working through the
        // missed ones.
        timer->start(nextMidnight(), fire);
    };
    timer->start(nextMidnight(), fire);
}

} // namespace KRDDayChangeNotifier

// Starting at the current time makes visibleDateRange cover today until the first jump.
KRDBaseCalendarViewController::KRDBaseCalendarViewController(QObject* parent)
    : QTViewController(parent), m_firstDateInView(platform::Clock::now())
{
    KRDDayChangeNotifier::ensureStarted();
    m_slot.setDidCloseObserver([this] { emit popoverClosed(); });
    auto& center = platform::NotificationCenter::defaultCenter();
    // Handlers capture a weak reference, so a registered observer never keeps the controller
    // alive.
    std::weak_ptr<bool> alive = m_alive;
    // The handlers run on the posting thread; each only hops to the main queue.
    auto observe = [&](const QString& name, std::function<void(const platform::Notification&)> handler) {
        // The null object subscribes to every sender, so a handler that cares about the source has
        // to compare n.object itself, as the store and system-calendar handlers do.
        m_observers.emplace_back(center, center.addObserver(name, nullptr, [alive, handler](const platform::Notification& n) {
                                     if (!alive.expired())
                                         handler(n);
                                 }));
    };
    observe(KRCalendarStoreChangedNotification, [this](const platform::Notification& n) { _internalCalendarDataChangedNotification(n); });
    observe(DatabaseRefreshedNotification, [this](const platform::Notification&) { scheduleReload(); });
    // exists() is asked first, so defaultController() is called only when there is one to compare
    // with.
    auto fromBridge = [](const platform::Notification& n) {
        return systemcalendar::EventKitController::exists() && n.object == &systemcalendar::EventKitController::defaultController();
    };
    observe(systemcalendar::KREventKitRefreshNotification, [this, fromBridge](const platform::Notification& n) {
        if (fromBridge(n))
            scheduleReload();
    });
    observe(systemcalendar::KREventKitUpdateNotification, [this, fromBridge](const platform::Notification& n) {
        if (fromBridge(n))
            scheduleReload();
    });
    observe(NSCalendarDayChangedNotification, [this](const platform::Notification&) { scheduleDayChange(); });
    // A new zone moves both the current day and the bounds of the window. calendarDayChanged takes
    // one hop and the reload two, so the day hook runs before reloadAllData.
    observe(DateTimeTimeZoneChanged, [this](const platform::Notification&) {
        scheduleDayChange();
        scheduleReload();
    });
}

KRDBaseCalendarViewController::~KRDBaseCalendarViewController()
{
    // Observers are removed first so that no new notifications are taken on; resetting m_alive
    // then turns the blocks still waiting on the main queue into no-ops.
    m_observers.clear();
    m_alive.reset();
}

// ---- notifications ----

void KRDBaseCalendarViewController::onMainQueue(std::function<void(KRDBaseCalendarViewController&)> block)
{
    std::weak_ptr<bool> alive = m_alive;
    // Always asynchronous, even from the main thread, so a block never runs inside its caller. The
    // check is made on the main queue, where the controller is also destroyed, so it still holds
    // when the block starts.
    platform::dispatch::mainQueue().async([this, alive, block = std::move(block)] {
        if (!alive.expired())
            block(*this);
    });
}

void KRDBaseCalendarViewController::_internalCalendarDataChangedNotification(const platform::Notification& n)
{
    // Changes from any store but the default one are ignored. Asking hasDefaultCalendarStore()
    // first avoids fetching a default store that isn't there.
    if (!KRCalCalendarStore::hasDefaultCalendarStore() || n.object != KRCalCalendarStore::defaultCalendarStore())
        return;
    // This virtual is called on the posting thread, so an override must not touch widgets or other
    // main-thread state.
    const QStringList classes = classesOfInterestForCalendarChanges();
    if (KRCalCalendarStore::ObjectTypesModifiedInNotification(n, &classes).isEmpty())
        return;
    // One timestamp for the three hooks, read before the hop.
    const TimeValue timestamp = platform::Clock::now();
    // The block outlives this call, so it needs its own copy; the reference belongs to the poster.
    // Without a view the change is dropped, not kept for later, so a view created afterwards has
    // to load its data itself.
    const platform::Notification copy = n;
    onMainQueue([copy, timestamp](KRDBaseCalendarViewController& self) {
        if (!self.view())
            return;
        // The objects are read a turn after the save; another writer (the main application, a
        // sync) may have deleted a row by then. The view then loads what the file holds.
        try {
            self.deliverCalendarChanges(copy, timestamp);
        } catch (const objectstore::ObjectInaccessibleException& e) {
            // The exception may come after some hooks have already run, leaving the view with half
            // the change set. A full reload replaces that state, where repeating the delivery
            // could apply changes twice.
            KR_LOG_INFO(QStringLiteral("Calendar view: a changed item is gone (%1); reloading").arg(QString::fromUtf8(e.what())));
            self.scheduleReload();
        }
    });
}

void KRDBaseCalendarViewController::deliverCalendarChanges(const platform::Notification& n, TimeValue timestamp)
{
    // Collects all three sets before calling any hook, so an object that fails while they are
    // being gathered leaves the hooks uncalled.
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    const QVariantMap info = store->userInfoTreatingRootEventsWithExceptionsAsDeleted(n.userInfo);
    const ObjectList inserted = KRCalCalendarStore::objectsForKey(info, NSInsertedObjectsKey);
    const ObjectList updated = KRCalCalendarStore::objectsForKey(info, NSUpdatedObjectsKey);
    QList<objectstore::ObjectID> deleted;
    for (const QVariant& v : info.value(KRDeletedObjectIDsKey).toList())
        deleted.append(v.value<objectstore::ObjectID>());
    // A root event whose own start became an exception is reported as deleted, so views drop
    // it rather than keep showing it as it was.
    for (const ObjectPtr& o : KRCalCalendarStore::objectsForKey(info, NSDeletedObjectsKey))
        if (!deleted.contains(o->objectID()))
            deleted.append(o->objectID());
    // Hooks run in the order insert, update, delete, and an empty set calls none. A save with two
    // new items and one deleted gives one insert call with both, one delete call, and no update
    // call.
    if (!inserted.empty())
        calendarDidInsertItems(inserted, timestamp);
    if (!updated.empty())
        calendarDidUpdateItems(updated, timestamp);
    if (!deleted.isEmpty())
        calendarDidDeleteItems(deleted, timestamp);
    // Queued rather than called, so it comes a turn after the hooks have returned. It follows even
    // when all three sets were empty, but not when a hook threw.
    onMainQueue([](KRDBaseCalendarViewController& s) { s.calendarDataChanged(); });
}

// The second hop puts the reload behind whatever was queued by the time the first block runs, such
// as pending change deliveries. Calls are not merged: two calls give two reloads.
void KRDBaseCalendarViewController::scheduleReload()
{
    onMainQueue([](KRDBaseCalendarViewController& self) {
        if (self.view())
            self.onMainQueue([](KRDBaseCalendarViewController& s) { s.reloadAllData(); });
    });
}

void KRDBaseCalendarViewController::scheduleDayChange()
{
    // Unlike scheduleReload, this does not check for a view, so an override of calendarDayChanged
    // must cope with having none.
    onMainQueue([](KRDBaseCalendarViewController& self) { self.calendarDayChanged(); });
}

// ---- hooks ----

void KRDBaseCalendarViewController::calendarDidInsertItems(const ObjectList&, TimeValue) {}
void KRDBaseCalendarViewController::calendarDidUpdateItems(const ObjectList&, TimeValue) {}
void KRDBaseCalendarViewController::calendarDidDeleteItems(const QList<objectstore::ObjectID>&, TimeValue) {}

void KRDBaseCalendarViewController::jumpToDate(TimeValue date)
{
    // The base shows one day: it moves there at once.
    m_firstDateInView = date;
    // Must follow the assignment: the retried open tests visibleDateRange, which is computed from
    // m_firstDateInView, and would otherwise still see the old day.
    didJumpToDate(date);
}

VQCalendarDateRange KRDBaseCalendarViewController::visibleDateRange() const
{
    // Both ends come from the same moment: 15:00 on 5 March gives the start of 5 March to the end
    // of 5 March in the display zone.
    return VQCalendarDateRange(startOfDayForTime(defaultTimeZone(), m_firstDateInView), endOfDayForTime(defaultTimeZone(), m_firstDateInView));
}

void KRDBaseCalendarViewController::_internalOpenEditorForCalendarItemWithCorvaneID(const CorvaneIDPtr& id)
{
    KR_LOG_INFO(QString::asprintf("%s", Q_FUNC_INFO) + QStringLiteral(" %1").arg(id ? id->stringValue() : QString()));
}

std::optional<QVariantMap> KRDBaseCalendarViewController::viewSpecificDictionaryForEvent(const ObjectPtr&) const { return std::nullopt; }
std::optional<QVariantMap> KRDBaseCalendarViewController::viewSpecificDictionaryForTask(const ObjectPtr&) const { return std::nullopt; }
std::optional<QVariantMap> KRDBaseCalendarViewController::viewSpecificDictionaryForNote(const ObjectPtr&) const { return std::nullopt; }

QStringList KRDBaseCalendarViewController::classesOfInterestForCalendarChanges() const
{
    // Because matching is exact, the EK classes need entries of their own beside the plain ones. A
    // stored class left out of this list changes without any hook being called.
    return {QStringLiteral("KRCalEvent"),    QStringLiteral("KRCalTask"),     QStringLiteral("KRCalEventException"),
            QStringLiteral("KRCalEventOccurrence"), QStringLiteral("KRCalCalendar"), QStringLiteral("KRCalEventEK"),
            QStringLiteral("KRCalCalendarEK"), QStringLiteral("KRCalNote")};
}

// ---- navigation ----

void KRDBaseCalendarViewController::jumpToToday() { jumpToDate(platform::Clock::now()); }

void KRDBaseCalendarViewController::didJumpToDate(TimeValue)
{
    if (!m_idToOpenAfterDataLoads)
        return;
    // The pending ID is cleared before the retry, so a jump made during it finds nothing to open
    // and cannot loop.
    const CorvaneIDPtr id = std::exchange(m_idToOpenAfterDataLoads, nullptr);
    m_retryingOpen = true;
    openCalendarItemWithCorvaneID(id);
    m_retryingOpen = false;
}

void KRDBaseCalendarViewController::openCalendarItemWithCorvaneID(const CorvaneIDPtr& id)
{
    // The only place a pending ID can be stored. With 5 March shown and an item on 12 March, the
    // ID is kept and jumpToDate moves to 12 March; didJumpToDate then calls this again, the date
    // is now in range, and the editor opens.
    calendarviews::openItemOrJumpToIt(
        id, showTasksInCalendar(), [this](TimeValue date) { return visibleDateRange().containsDate(date); }, m_retryingOpen,
        m_idToOpenAfterDataLoads, [this](const CorvaneIDPtr& shown) { _internalOpenEditorForCalendarItemWithCorvaneID(shown); },
        [this](TimeValue date) { jumpToDate(date); });
}

// ---- fetch requests ----

std::optional<QList<CorvaneIDPtr>> KRDBaseCalendarViewController::eventFilterOnMainThread()
{
    // Stays empty when there is no filter controller, which means "don't filter" and differs from
    // a filter holding an empty list.
    std::optional<QList<CorvaneIDPtr>> filter;
    std::weak_ptr<bool> alive = m_alive;
    auto read = [&, alive] {
        if (!alive.expired() && m_filterController)
            filter = m_filterController->eventCalendarFilter();
    };
    // A synchronous hop from the main thread would wait for itself forever, hence the direct call.
    // Elsewhere the caller blocks until the main queue gets to it, so it must hold nothing the
    // main thread is waiting for. The wait is also what lets the closure write to the local by
    // reference.
    if (platform::dispatch::isMainThread())
        read();
    else
        platform::dispatch::mainQueue().sync(read);
    return filter;
}

KRFetchRequestPtr KRDBaseCalendarViewController::eventFetchRequestForViewWithStartTime(TimeValue start, TimeValue end, bool extend,
                                                                                       KRCalCalendarStore* store)
{
    return eventFetchRequestForWindow(start, end, extend, store, eventFilterOnMainThread());
}

KRFetchRequestPtr KRDBaseCalendarViewController::eventFetchRequestForWindow(TimeValue start, TimeValue end, bool extend,
                                                                            KRCalCalendarStore* store,
                                                                            const std::optional<QList<CorvaneIDPtr>>& filter)
{
    if (!store)
        store = KRCalCalendarStore::defaultCalendarStore();
    // With extend, a window from 5 March 00:00 to 6 March 00:00 is fetched as 4 March 00:00 to 7
    // March 00:00, when no clock change falls between.
    const double widen = extend ? kOneDay : 0;
    KRFetchRequestPtr request = store->eventFetchRequestWithStartDate(start - widen, end + widen);
    // A null request is passed on, so callers have to check for it.
    if (!request)
        return nullptr;
    // The store's own predicate carries the date window, so the calendar filter is joined to it
    // and not set in its place. An empty list still goes to the store as a filter.
    if (filter) {
        auto calendars = store->predicateForCalendarFilter(*filter);
        request->setPredicate(request->predicate() ? objectstore::Predicate::andPredicate({request->predicate(), calendars}) : calendars);
    }
    request->setRelationshipKeyPathsForPrefetching({QStringLiteral("tags")});
    return request;
}

KRFetchRequestPtr KRDBaseCalendarViewController::eventFetchRequestForViewWithStartTime(TimeValue start, TimeValue end)
{
    // The short form always widens the window by a day on each side.
    return eventFetchRequestForViewWithStartTime(start, end, true, KRCalCalendarStore::defaultCalendarStore());
}

KRFetchRequestPtr KRDBaseCalendarViewController::taskFetchRequestForViewWithStartTime(TimeValue start, TimeValue end,
                                                                                      KRCalCalendarStore* store)
{
    if (!store)
        store = KRCalCalendarStore::defaultCalendarStore();
    // Tasks get neither the extra day nor the calendar filter; the window goes to the store as
    // given.
    return store->taskFetchRequestForCalendarViewsShowingTasksBetween(start, end);
}

KRFetchRequestPtr KRDBaseCalendarViewController::noteFetchRequestForViewWithStartTime(TimeValue start, TimeValue end,
                                                                                      KRCalCalendarStore* store)
{
    if (!store)
        store = KRCalCalendarStore::defaultCalendarStore();
    // Notes are always widened by a day on each side, with no flag to turn it off, and the
    // calendar filter is not applied.
    KRFetchRequestPtr request = store->noteFetchRequestWithNotesPinnedOnDateBetween(start - kOneDay, end + kOneDay);
    if (request)
        request->setRelationshipKeyPathsForPrefetching({QStringLiteral("tags")});
    return request;
}

// ---- item dictionaries ----

using calendarviews::fileDictionaries;

QHash<QString, QVariantMap> KRDBaseCalendarViewController::dictionaryForEvents(const ObjectList& events) const
{
    // VQItemDictionaryForEvent gives none for an event without a context or a calendar.
    return fileDictionaries(events, [](const ObjectPtr& e) { return VQItemDictionaryForEvent(e); },
                            [this](const ObjectPtr& e) { return viewSpecificDictionaryForEvent(e); });
}

QHash<QString, QVariantMap> KRDBaseCalendarViewController::dictionaryForTasks(const ObjectList& tasks) const
{
    // Nothing below names this object; it takes effect by being alive while the dictionaries are
    // built, so it must be declared before the call and last until it returns.
    const VQTaskDictionaryBatch batch; // each calendar and project read once
    return fileDictionaries(tasks, [](const ObjectPtr& t) { return VQItemDictionaryForTask(t); },
                            [this](const ObjectPtr& t) { return viewSpecificDictionaryForTask(t); });
}

QHash<QString, QVariantMap> KRDBaseCalendarViewController::dictionaryForNotes(const ObjectList& notes) const
{
    return fileDictionaries(notes, [](const ObjectPtr& n) { return VQItemDictionaryForNote(n); },
                            [this](const ObjectPtr& n) { return viewSpecificDictionaryForNote(n); });
}

// Appends without clearing, in the order of the input. Either list may be null when the caller
// doesn't want that kind; null items and items that are neither event nor task are skipped.
void KRDBaseCalendarViewController::_parseVQCalendarItems(const VQItemList& items, VQItemList* events, VQItemList* tasks)
{
    for (const auto& item : items) {
        if (!item)
            continue;
        if (item->calendarItemIsEvent()) {
            if (events)
                events->append(item);
        } else if (item->calendarItemIsTask()) {
            if (tasks)
                tasks->append(item);
        }
    }
}

// ---- filter ----

void KRDBaseCalendarViewController::setFilterController(KRDCalendarFilterController* filter)
{
    if (filter == m_filterController)
        return;
    // Held by a QPointer, so a filter controller that is destroyed reads as none and later fetches
    // go unfiltered. This function asks for no reload itself.
    m_filterController = filter;
    if (filter) {
        // These views filter events by calendar and never tasks.
        filter->setShowTaskFilter(false);
        filter->setShowEventFilter(true);
    }
}

// ---- the popover ----

void KRDBaseCalendarViewController::queueUntilClosed(std::function<void(KRDBaseCalendarViewController&)> request)
{
    // The slot and its popover's connections end with the controller.
    m_slot.closeAndQueue([this, request = std::move(request)] { request(*this); });
}

void KRDBaseCalendarViewController::showSummaryViewForCorvaneID(const CorvaneIDPtr& id, const QRect& rect, QWidget* view, Qt::Edge preferredEdge)
{
    Q_UNUSED(preferredEdge) // summaries open on the right
    m_slot.showSummaryWhenFree(id, rect, view);
}

void KRDBaseCalendarViewController::dismissSummaryView() { m_slot.dismissSummary(); }

void KRDBaseCalendarViewController::showPopoverForNewItemOfType(const QString& itemClass, QWidget* view, const QRect& rect,
                                                                Qt::Edge preferredEdge, TimeValue referenceTime, bool useExactTime)
{
    if (m_slot.isShowingAnything()) {
        // The anchor may be destroyed before the popover has closed. The QPointer then turns null,
        // and the repeated call gets a null view instead of a dangling one.
        QPointer<QWidget> anchor = view;
        // Everything is captured by value, since the request runs after this call has returned. It
        // goes through the virtual method again, so a subclass override sees the repeat as well.
        queueUntilClosed([=](KRDBaseCalendarViewController& self) {
            self.showPopoverForNewItemOfType(itemClass, anchor, rect, preferredEdge, referenceTime, useExactTime);
        });
        return;
    }
    const TimeValue base = platform::isNoDate(referenceTime) ? m_firstDateInView : referenceTime;
    std::optional<KRDItemEditorKind> kind;
    if (classIsKindOf<KRCalEvent>(itemClass))
        kind = KRDItemEditorKind::Event;
    else if (classIsKindOf<KRCalTask>(itemClass))
        kind = KRDItemEditorKind::Task;
    if (!kind) {
        KR_LOG_WARN(QStringLiteral("No editor for new items of class %1").arg(itemClass));
        return;
    }
    // Captures locals by reference, so it may run only while showEditor is still executing and
    // must not be stored.
    auto setup = [&](KRDItemEditor& editor) {
        if (*kind == KRDItemEditorKind::Event) {
            editor.setupEditorWithNewEvent(base, useExactTime);
        } else {
            // Read each time an editor opens, so a changed setting applies to the next new task.
            // With the fallback rule the task starts from base unchanged.
            const qint64 rule = integerSetting(KRDefaultKeys::KRTaskDefaultDates, kDefaultTaskDatesRule);
            editor.setupEditorWithNewTask(KRCalTask::DefaultTimeHandler(int(rule), base));
        }
        editor.refuseFirstResponder();
    };
    m_slot.showEditor(KRDItemEditors::makeEditor(*kind), setup, rect, view, preferredEdge, [this] { cancelEditor(); });
}

void KRDBaseCalendarViewController::showPopoverForNewEvent(const KRDNewEventValues& values, QWidget* view, const QRect& rect,
                                                          Qt::Edge preferredEdge)
{
    if (m_slot.isShowingAnything()) {
        QPointer<QWidget> anchor = view;
        queueUntilClosed([=](KRDBaseCalendarViewController& self) { self.showPopoverForNewEvent(values, anchor, rect, preferredEdge); });
        return;
    }
    // The values already carry the times, so neither firstDateInView nor the default task rule
    // plays a part here.
    auto setup = [&](KRDItemEditor& editor) {
        editor.setupEditorWithNewEventValues(values);
        editor.refuseFirstResponder();
    };
    m_slot.showEditor(KRDItemEditors::makeEditor(KRDItemEditorKind::Event), setup, rect, view, preferredEdge, [this] { cancelEditor(); });
}

bool KRDBaseCalendarViewController::openEditorForItem(const CorvaneIDPtr& id, KRDItemEditorKind kind, QWidget* view, const QRect& rect,
                                                     Qt::Edge preferredEdge)
{
    if (!id)
        return false;
    if (m_slot.isShowingAnything()) {
        QPointer<QWidget> anchor = view;
        queueUntilClosed([=](KRDBaseCalendarViewController& self) { self.openEditorForItem(id, kind, anchor, rect, preferredEdge); });
        // True here means only that the request was queued. The result of the later call is
        // dropped, so a refusal at that point shows up only in the log.
        return true;
    }
    auto editor = KRDItemEditors::makeEditor(kind);
    // The result is unused; the call makes sure the editor has its view before setupEditorWithItem
    // fills it.
    editor->viewController()->view();
    // Done before the editor reaches the slot, unlike for new items, so a refused item never opens
    // a popover.
    if (!editor->setupEditorWithItem(id)) {
        KR_LOG_WARN(QStringLiteral("The editor refused %1").arg(id->stringValue()));
        return false;
    }
    m_slot.showEditor(std::move(editor), [](KRDItemEditor& opened) { opened.refuseFirstResponder(); }, rect, view, preferredEdge,
                      [this] { cancelEditor(); });
    return true;
}

void KRDBaseCalendarViewController::openEventEditorFromView(QWidget* view)
{
    // No date is passed, so the new event starts from firstDateInView. The popover is anchored to
    // the whole view, or to an empty rectangle when the view is null.
    showPopoverForNewItemOfType(kEventClass, view, view ? view->rect() : QRect(), kMinYEdge, platform::noDateTime, false);
}

void KRDBaseCalendarViewController::openTaskEditorFromView(QWidget* view)
{
    // As for a new event, but firstDateInView then goes through the default task date rule.
    showPopoverForNewItemOfType(kTaskClass, view, view ? view->rect() : QRect(), kMinYEdge, platform::noDateTime, false);
}

void KRDBaseCalendarViewController::_closeEditorsIfNeeded() { m_slot.closeEditorIfNeeded(); }

void KRDBaseCalendarViewController::viewWillDisappear(bool animated)
{
    QTViewController::viewWillDisappear(animated);
    _closeEditorsIfNeeded();
}

void KRDBaseCalendarViewController::cancelEditor() { m_slot.cancelEditor(navigationController()); }

// The timer's post and the controllers' observers meet through this name alone, so both must use
// this constant.
const QString NSCalendarDayChangedNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("NSCalendarDayChangedNotification");
