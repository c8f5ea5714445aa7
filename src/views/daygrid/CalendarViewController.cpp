// The loading half of the day-grid controller: fetches, view state, store changes and settings.
#include "views/daygrid/CalendarViewController.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRModelSupport.h"
#include "model/KRItemSorting.h"
#include "objectstore/Error.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "systemcalendar/EventKitController.h"
#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/VQTaskDictionaryBatch.h"
#include "views/calendar/BaseCalendarViewController.h"
#include "views/daygrid/CalendarItemDayParser.h"
#include "views/focus/CalendarFilter.h"
#include "views/week/ItemProfiler.h"

#include <algorithm>

using objectstore::ObjectList;
using objectstore::ObjectPtr;
using platform::TimeValue;

namespace {

// One day in seconds. The event and note requests below are widened by this much on both sides of
// the view's window; the task request gets the window as it is.
constexpr double kOneDay = 86400.0;

// Settings whose change reloads a view that shows tasks.
const QStringList kTaskSettings{KRDefaultKeys::KRColorTaskOverdue,
                                KRDefaultKeys::KRTasksCalendarShowOverdueOnToday,
                                KRDefaultKeys::KRTasksCalendarShowCompletedTasks,
                                KRDefaultKeys::KRTasksShowInCalendarStyle,
                                KRDefaultKeys::KRTasksFadedIfStartDateIsFuture,
                                KRDefaultKeys::KREKReminderSupportOn};

// Filters by dynamic cast, so null entries and objects of other kinds drop out without an error.
// The order is kept, and the result shares ownership with the input list.
template <class T> std::vector<std::shared_ptr<T>> itemsOfClass(const ObjectList& objects)
{
    std::vector<std::shared_ptr<T>> out;
    for (const ObjectPtr& o : objects)
        if (auto item = std::dynamic_pointer_cast<T>(o))
            out.push_back(item);
    return out;
}

// The way back from itemsOfClass: the same objects in the same order, shared and not copied, so
// keys recorded by item address still match.
template <class T> ObjectList asObjects(const std::vector<std::shared_ptr<T>>& items) { return ObjectList(items.begin(), items.end()); }

// A per-day dictionary of store items as IDs.
// Keys already built for the items' dictionaries are reused: building one costs a CorvaneID.
template <class T>
KRDCalendarView::IDsByDay idsByDay(const DayDictionary<T>& days, const calendarviews::KeysByItem* known = nullptr)
{
    KRDCalendarView::IDsByDay out;
    for (const auto& [day, items] : days) {
        // Indexing creates the day's entry even if no item of that day yields an ID. mergeDay
        // takes the mere presence of a day as a change.
        QStringList& ids = out[day];
        ids.reserve(qsizetype(items.size()));
        for (const auto& item : items) {
            // The lookup goes by item address, so it finds a key only if the dictionaries were
            // built from these same objects. An item that is not found gets its ID made here, and
            // one without an ID is left out.
            if (known)
                if (const auto key = known->constFind(item.get()); key != known->cend()) {
                    ids.append(*key);
                    continue;
                }
            if (const CorvaneIDPtr id = CorvaneID::CorvaneIDFromObject(item))
                ids.append(id->stringValue());
        }
    }
    return out;
}

// Only the days of the window: the task request also returns open tasks due after it, which
// must not cost item dictionaries.
template <class T> DayDictionary<T> daysInWindow(DayDictionary<T> days, TimeValue first, TimeValue last)
{
    // Both end days stay: lower_bound keeps the first day and upper_bound keeps the last. With a
    // window from day 12 to day 18, entries for 9, 12, 18 and 20 shrink to 12 and 18.
    days.erase(days.begin(), days.lower_bound(CalendarItemDayParser::dayNumberForTime(first)));
    days.erase(days.upper_bound(CalendarItemDayParser::dayNumberForTime(last)), days.end());
    return days;
}

// The items filed on any day, each once: only they get item dictionaries.
template <class T> ObjectList filedItems(const DayDictionary<T>& days)
{
    ObjectList out;
    // An item that spans several days is filed under each of them, so it is recognised here by
    // address. The raw pointers stay valid because the day dictionary holds the items throughout.
    // The output order is that of first appearance.
    QSet<const T*> seen;
    for (const auto& [day, items] : days)
        for (const auto& item : items)
            if (!seen.contains(item.get())) {
                seen.insert(item.get());
                out.push_back(item);
            }
    return out;
}

// Deletions are read as bare IDs, while insertions and updates come as objects. A change set
// without the key gives an empty list.
QList<objectstore::ObjectID> deletedIDsOf(const QVariantMap& changes)
{
    QList<objectstore::ObjectID> out;
    for (const QVariant& v : changes.value(KRDeletedObjectIDsKey).toList())
        out.append(v.value<objectstore::ObjectID>());
    return out;
}

// Builds the by-ID map key from a store ID alone, for deleted items that cannot be asked for it.
// The result is empty when no wrapper can be made, and updateViewWithChanges skips such keys.
QString wrapperKey(const objectstore::ObjectID& id)
{
    const CorvaneIDPtr wrapper = CorvaneID::CorvaneIDWrapperForManagedObjectID(id);
    return wrapper ? wrapper->stringValue() : QString();
}

// The same key for a live object. Updated items are matched against the by-ID maps with it; an
// empty string means the object has no ID.
QString keyOf(const ObjectPtr& o)
{
    const CorvaneIDPtr id = CorvaneID::CorvaneIDFromObject(o);
    return id ? id->stringValue() : QString();
}

} // namespace

KRDCalendarViewController::KRDCalendarViewController(QObject* parent) : QTViewController(parent) {}

KRDCalendarViewController::~KRDCalendarViewController()
{
    // Fetches still on the fetch queue answer nobody: the store skips their hand-over.
    cancelActiveFetches();
    stopObservingPreferenceChanges();
    m_observers.clear();
    // Last of all the token goes: blocks already waiting on the main queue hold only a weak
    // pointer to it, find it expired and leave the controller alone.
    m_alive.reset();
}

bool KRDCalendarViewController::isTabVisible() const
{
    auto* self = const_cast<KRDCalendarViewController*>(this);
    return self->isViewLoaded() && self->view()->isVisible();
}

// Gives null both before the view is loaded and when the loaded view is of another class, so
// callers must test the result. Asking isViewLoaded first means view() is only called once there
// is a view.
KRDCalendarView* KRDCalendarViewController::calendarView() const
{
    auto* self = const_cast<KRDCalendarViewController*>(this);
    return self->isViewLoaded() ? qobject_cast<KRDCalendarView*>(self->view()) : nullptr;
}

QWidget* KRDCalendarViewController::loadView() { return makeCalendarView(); }

KRDCalendarView* KRDCalendarViewController::makeCalendarView() { return new KRDCalendarView; }

void KRDCalendarViewController::viewDidLoad()
{
    QTViewController::viewDidLoad();
    // beginObserving has no guard of its own against a second run, which would register the
    // notification handlers twice and double each reload.
    if (!m_observing)
        beginObserving();
    m_viewLoaded = true;
    if (KRDCalendarView* v = calendarView())
        v->setCalendarViewDataSource(this);
    // This starts no fetch. It only marks the view so that the first results replace its contents
    // instead of being added to them.
    _initializeCalendarView();
}

void KRDCalendarViewController::_initializeCalendarView()
{
    if (KRDCalendarView* v = calendarView())
        clearAllDataFromViewOnNextUpdate(v);
}

// Always defers, even when called on the main thread, so a caller's own work is finished before
// the block runs. The token is taken when queueing and tested when running. The weak pointer is
// tested but not locked, so the controller has to be destroyed on the same thread that runs these
// blocks.
void KRDCalendarViewController::onMainQueue(std::function<void(KRDCalendarViewController&)> block)
{
    std::weak_ptr<bool> alive = m_alive;
    platform::dispatch::mainQueue().async([this, alive, block = std::move(block)] {
        if (!alive.expired())
            block(*this);
    });
}

// ---- observers ----

void KRDCalendarViewController::beginObserving()
{
    m_observing = true;
    KRDDayChangeNotifier::ensureStarted();
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<bool> alive = m_alive;
    // Each registration is kept in m_observers, whose clearing in the destructor ends it. The
    // handlers captured here use the controller, so the token is tested before a handler is
    // entered, and the real work then moves to the main queue through onMainQueue, which tests it
    // again.
    auto observe = [&](const QString& name, std::function<void(const platform::Notification&)> handler) {
        m_observers.emplace_back(center, center.addObserver(name, nullptr, [alive, handler](const platform::Notification& n) {
                                     if (!alive.expired())
                                         handler(n);
                                 }));
    };
    // Asks whether a default store exists before naming it, so that a notification from some other
    // store is turned down without reaching for the default one.
    auto fromDefaultStore = [](const platform::Notification& n) {
        return KRCalCalendarStore::hasDefaultCalendarStore() && n.object == KRCalCalendarStore::defaultCalendarStore();
    };
    auto fromBridge = [](const platform::Notification& n) {
        return systemcalendar::EventKitController::exists() && n.object == &systemcalendar::EventKitController::defaultController();
    };
    // The notification is captured by value because the block runs in a later turn, after the
    // poster's call has returned. The other handlers need nothing from it once the sender has been
    // checked.
    observe(KRCalendarStoreChangedNotification, [this, fromDefaultStore](const platform::Notification& n) {
        if (fromDefaultStore(n))
            onMainQueue([n](KRDCalendarViewController& self) { self.calendarDataChanged(n); });
    });
    observe(NSCalendarDayChangedNotification,
            [this](const platform::Notification&) { onMainQueue([](KRDCalendarViewController& self) { self.calendarDayChanged(); }); });
    observe(DatabaseRefreshedNotification, [this, fromDefaultStore](const platform::Notification& n) {
        if (fromDefaultStore(n))
            onMainQueue([](KRDCalendarViewController& self) { self.reloadAllData(); });
    });
    for (const QString& name : {systemcalendar::KREventKitRefreshNotification, systemcalendar::KREventKitUpdateNotification})
        observe(name, [this, fromBridge](const platform::Notification& n) {
            if (fromBridge(n))
                onMainQueue([](KRDCalendarViewController& self) { self.reloadAllData(); });
        });
    observe(DateTimeTimeZoneChanged,
            [this](const platform::Notification&) { onMainQueue([](KRDCalendarViewController& self) { self.timeZoneChanged(); }); });
    beginObservingPreferenceChanges();
}

void KRDCalendarViewController::beginObservingPreferenceChanges()
{
    // Makes a repeated call harmless. After stopObservingPreferenceChanges the list is empty, so
    // observing can be started again.
    if (!m_settingsObservations.empty())
        return;
    std::weak_ptr<bool> alive = m_alive;
    QStringList keys = kTaskSettings;
    keys << KRDefaultKeys::KREventKitSupportOn;
    for (const QString& key : std::as_const(keys))
        m_settingsObservations.push_back(KRDefaultKeys::sharedGroupDefaults().observeKey(key, [this, alive](const QString& changed) {
            // The token has to be tested before onMainQueue is called, since that call already
            // uses the controller.
            if (!alive.expired())
                onMainQueue([changed](KRDCalendarViewController& self) { self.preferenceChanged(changed); });
        }));
}

void KRDCalendarViewController::stopObservingPreferenceChanges() { m_settingsObservations.clear(); }

void KRDCalendarViewController::preferenceChanged(const QString& key)
{
    // Tested apart from the task settings because it reloads the view even when tasks are hidden,
    // whereas a task setting matters only while they are shown.
    if (key == KRDefaultKeys::KREventKitSupportOn)
        reloadAllData();
    else if (kTaskSettings.contains(key) && showTasksInCalendar())
        reloadAllData();
}

// ---- loading ----

void KRDCalendarViewController::reloadAllData()
{
    if (KRDCalendarView* v = calendarView())
        loadDataForView(v, KRCalTemporaryCalendarStore::TemporaryStore());
}

// Works on the controller's own view and its three tokens. Clearing a token does more than mark
// the fetch as finished: deliverEvents and deliverTasks compare their token with the view's, so a
// late answer to a cancelled fetch no longer matches and is dropped.
void KRDCalendarViewController::cancelActiveFetches()
{
    KRDCalendarView* v = calendarView();
    if (!v || !KRCalCalendarStore::hasDefaultCalendarStore())
        return;
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    // The loop takes the tokens by address so that it can clear them in the view itself. The store
    // needs the token's text, so cancelling comes before clearing.
    for (QString* token : {&v->activeEventFetchToken, &v->activeTaskFetchToken, &v->activeNoteFetchToken}) {
        if (!token->isEmpty())
            store->cancelFetchRequest(*token);
        token->clear();
    }
}

// A fetch counts as running until its result has been put into the view, because the deliver
// methods clear the token after the update.
bool KRDCalendarViewController::isCurrentlyFetchingDataForView(const KRDCalendarView* view) const
{
    return view && (!view->activeEventFetchToken.isEmpty() || !view->activeTaskFetchToken.isEmpty() || !view->activeNoteFetchToken.isEmpty());
}

// Leaves the shown items in place and only raises the flags. storeFetchResult lowers the flag of
// one kind when that kind's next result has replaced the old contents, so the grid does not go
// blank while a fetch is under way.
void KRDCalendarViewController::clearAllDataFromViewOnNextUpdate(KRDCalendarView* view)
{
    if (!view)
        return;
    view->clearEventsOnNextViewUpdate = true;
    view->clearTasksOnNextViewUpdate = true;
    view->clearNotesOnNextViewUpdate = true;
}

VQCalendarDateRange KRDCalendarViewController::viewDateRange() const
{
    // There are three cases: a day-grid view gives its own range, a loaded view of another class
    // gives an empty range, and with no view loaded the range is the current moment, starting and
    // ending at now.
    if (const KRDCalendarView* v = calendarView())
        return v->dateRange();
    if (isViewLoaded())
        return {};
    const TimeValue now = platform::Clock::now();
    return VQCalendarDateRange(now, now);
}

void KRDCalendarViewController::setFilterController(KRDCalendarFilterController* filter)
{
    // Setting the same filter again leaves its two flags as they are. Null is accepted and means
    // that events are fetched unfiltered. Nothing is reloaded here.
    if (filter == m_filterController)
        return;
    m_filterController = filter;
    if (filter) {
        filter->setShowTaskFilter(false);
        filter->setShowEventFilter(true);
    }
}

void KRDCalendarViewController::taskFilterChanged()
{
    // With tasks hidden the filter has no effect on the grid. Otherwise the whole view is
    // reloaded, events included.
    if (showTasksInCalendar())
        reloadAllData();
}

// Starts a full load and returns before it is done. The event and task fetches run separately and
// may answer in either order; each answer passes through its deliver method, which checks the
// token, and then through updateViewWithEvents or updateViewWithTasks, which replaces the
// contents. Without a view or a default store nothing changes, not even a fetch already running.
void KRDCalendarViewController::loadDataForView(KRDCalendarView* view, const std::shared_ptr<KRCalTemporaryCalendarStore>& tempStore)
{
    if (!view || !KRCalCalendarStore::hasDefaultCalendarStore())
        return;
    // A load replaces whatever is still on its way.
    cancelActiveFetches();
    ++m_loadCount;
    m_keyTexts.beginLoad();
    // Has to come before the fetches. If one of them does not start, the view is updated with an
    // empty list right below; without the flag that would count as adding nothing, and the old
    // items would stay.
    clearAllDataFromViewOnNextUpdate(view);
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    std::weak_ptr<bool> alive = m_alive;

    // When no request can be made, the shown events stay and their clear flag remains raised for
    // the next result.
    if (KRFetchRequestPtr events = eventFetchRequest()) {
        events->tempStore = tempStore;
        // The callback is created before the fetch call returns its token, so both share a string
        // that is filled in afterwards. A callback that ran before the assignment would see an
        // empty token, which deliverEvents refuses.
        auto token = std::make_shared<QString>();
        *token = store->fetchEventsAndOccurrencesInBackgroundForFetchRequest(events, [this, alive, token](const ObjectList& found) {
            if (!alive.expired())
                deliverEvents(*token, found);
        });
        view->activeEventFetchToken = *token;
        // No callback will come in this case, so the events are emptied here instead.
        if (token->isEmpty()) // nothing was started
            updateViewWithEvents(view, {});
    }
    if (showTasksInCalendar()) {
        if (KRFetchRequestPtr tasks = taskFetchRequest()) {
            auto token = std::make_shared<QString>();
            *token = store->fetchObjectsInBackgroundForFetchRequest(tasks, [this, alive, token](const ObjectList& found) {
                if (!alive.expired())
                    deliverTasks(*token, found);
            });
            view->activeTaskFetchToken = *token;
            if (token->isEmpty())
                updateViewWithTasks(view, {});
        }
    } else {
        // Hidden tasks need no fetch; the tasks of an earlier load are removed at once.
        updateViewWithTasks(view, {});
    }
    // Says that a load was started, not that its results are in; isCurrentlyFetchingDataForView
    // answers the latter.
    view->dataLoaded = true;
}

void KRDCalendarViewController::deliverEvents(const QString& token, const ObjectList& events)
{
    KRDCalendarView* v = calendarView();
    // A fetch that is no longer the view's (replaced, or the view is gone) delivers nothing.
    if (!v || token.isEmpty() || v->activeEventFetchToken != token)
        return;
    updateViewWithEvents(v, events);
    // Cleared after the update, so the view still counts as fetching while its contents are being
    // replaced. An event result leaves the task token alone, and the other way round.
    v->activeEventFetchToken.clear();
    openWaitingItemOfKind(KRDCalendarItemKind::Event);
}

void KRDCalendarViewController::deliverTasks(const QString& token, const ObjectList& tasks)
{
    KRDCalendarView* v = calendarView();
    // The same test as for events, against the task token: if two loads follow each other quickly,
    // only the answer to the second is shown.
    if (!v || token.isEmpty() || v->activeTaskFetchToken != token)
        return;
    updateViewWithTasks(v, tasks);
    v->activeTaskFetchToken.clear();
    openWaitingItemOfKind(KRDCalendarItemKind::Task);
}

void KRDCalendarViewController::openWaitingItemOfKind(KRDCalendarItemKind kind)
{
    // The waiting ID is held until the fetch of its own kind has delivered: an event ID is not
    // opened when the tasks arrive first. It stays in place for the right call.
    if (!m_idToOpenAfterDataLoads || calendarItemKindForClass(m_idToOpenAfterDataLoads->objectType()) != kind)
        return;
    // Taken out before the block is queued, so the next load of this kind does not open the same
    // item again.
    const CorvaneIDPtr id = std::exchange(m_idToOpenAfterDataLoads, nullptr);
    onMainQueue([id](KRDCalendarViewController& self) { self._internalOpenEditorForCalendarItemWithCorvaneID(id); });
}

// ---- requests ----

KRFetchRequestPtr KRDCalendarViewController::eventFetchRequestForViewWithStartTime(TimeValue start, TimeValue end)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    // A window from 1,000,000 to 1,604,800 is asked for as 913,600 to 1,691,200. The day parser
    // later gets the unpadded window.
    KRFetchRequestPtr request = store->eventFetchRequestWithStartDate(start - kOneDay, end + kOneDay);
    if (!request)
        return nullptr;
    // Without a filter controller, or when it gives no calendar list, the request stays
    // unrestricted by calendar. Otherwise an event must satisfy both the time predicate and the
    // calendar one; the calendar predicate stands alone if the request had none.
    if (m_filterController)
        if (const CalendarFilterList filter = m_filterController->eventCalendarFilter()) {
            auto calendars = store->predicateForCalendarFilter(*filter);
            request->setPredicate(request->predicate() ? objectstore::Predicate::andPredicate({request->predicate(), calendars}) : calendars);
        }
    // Asks for the tags along with the events instead of leaving them to be read event by event.
    request->setRelationshipKeyPathsForPrefetching({QStringLiteral("tags")});
    return request;
}

KRFetchRequestPtr KRDCalendarViewController::taskFetchRequestForViewWithStartTime(TimeValue start, TimeValue end)
{
    // No padding here. The result can hold open tasks due after the window, which daysInWindow
    // cuts off on a full load.
    return KRCalCalendarStore::defaultCalendarStore()->taskFetchRequestForCalendarViewsShowingTasksBetween(start, end);
}

KRFetchRequestPtr KRDCalendarViewController::noteFetchRequestForViewWithStartTime(TimeValue start, TimeValue end)
{
    KRFetchRequestPtr request = KRCalCalendarStore::defaultCalendarStore()->noteFetchRequestWithNotesPinnedOnDateBetween(start - kOneDay, end + kOneDay);
    if (request)
        request->setRelationshipKeyPathsForPrefetching({QStringLiteral("tags")});
    return request;
}

// Serves two uses: loadDataForView runs the request, while mergeCalendarDataChange only takes its
// predicate, so that a change is judged by the same rules as a load. Null without a day-grid view.
KRFetchRequestPtr KRDCalendarViewController::eventFetchRequest()
{
    const KRDCalendarView* v = calendarView();
    return v ? eventFetchRequestForViewWithStartTime(v->firstTimeInView(), v->lastTimeInView()) : nullptr;
}

KRFetchRequestPtr KRDCalendarViewController::taskFetchRequest()
{
    const KRDCalendarView* v = calendarView();
    return v ? taskFetchRequestForViewWithStartTime(v->firstTimeInView(), v->lastTimeInView()) : nullptr;
}

// Needed for its predicate when changes are merged; loadDataForView itself starts no note fetch.
KRFetchRequestPtr KRDCalendarViewController::noteFetchRequest()
{
    const KRDCalendarView* v = calendarView();
    return v ? noteFetchRequestForViewWithStartTime(v->firstTimeInView(), v->lastTimeInView()) : nullptr;
}

// ---- view state ----

KRDCalendarView::ItemsByID KRDCalendarViewController::dictionaryForEvents(const ObjectList& events, calendarviews::KeysByItem* keys) const
{
    // Each calendar's values are read once for the batch, not once per event.
    const VQSharedCalendarCopies calendars;
    // The calendars object is not passed on, but it must live until this call returns, since it is
    // what makes the values shared within the batch.
    return calendarviews::fileFlatDictionaries(events, [](const ObjectPtr& e) { return VQFlatItemDictionaryForEvent(e); },
                            [this](const ObjectPtr& e) { return viewSpecificDictionaryForEvent(e); }, keys, &m_keyTexts);
}

KRDCalendarView::ItemsByID KRDCalendarViewController::dictionaryForTasks(const ObjectList& tasks, calendarviews::KeysByItem* keys) const
{
    // Read once for all tasks. An unset or unreadable setting gives an invalid colour, which is
    // passed on as no colour at all.
    const QColor overdue = krmodel::colorWithArray(KRDefaultKeys::sharedGroupDefaults().objectForKey(KRDefaultKeys::KRColorTaskOverdue).toList());
    const std::optional<QColor> overdueColor = overdue.isValid() ? std::optional<QColor>(overdue) : std::nullopt;
    // The clock, each calendar and project and the attribute descriptions are read once for the batch.
    const VQTaskDictionaryBatch batch;
    return calendarviews::fileFlatDictionaries(tasks, [overdueColor](const ObjectPtr& t) { return VQFlatItemDictionaryForTask(t, overdueColor); },
                            [this](const ObjectPtr& t) { return viewSpecificDictionaryForTask(t); }, keys, &m_keyTexts);
}

KRDCalendarView::ItemsByID KRDCalendarViewController::dictionaryForNotes(const ObjectList& notes, calendarviews::KeysByItem* keys) const
{
    return calendarviews::fileFlatDictionaries(notes, [](const ObjectPtr& n) { return VQFlatItemDictionaryForNote(n); },
                            [this](const ObjectPtr& n) { return viewSpecificDictionaryForNote(n); }, keys, &m_keyTexts);
}

// Lays out the all-day area for all events of a result. When keys are given, view->eventsByID must
// already hold the dictionaries of this result, because the all-day flag is read from there.
void KRDCalendarViewController::_updateAllDayEventProfileForView(KRDCalendarView* view, const ObjectList& events,
                                                                  const calendarviews::KeysByItem* keys)
{
    // The flag the event's dictionary holds (the same rule on the same values); an event without
    // one is asked.
    auto allDayOrMultiDay = [&](const KRCalEvent* event, const VQStoredItemAdapter::Item& item) {
        // A miss at any of these steps (no keys, no key for the event, no dictionary, no flag)
        // falls through to asking the event itself.
        if (keys)
            if (const auto key = keys->constFind(event); key != keys->cend())
                if (const auto d = view->eventsByID.constFind(*key); d != view->eventsByID.cend())
                    if (const QVariant* flag = d->find(vqkeys::isAllDayOrMultiDay))
                        return flag->toBool();
        return VQStoredItemAdapter::isAllDayOrMultiDay(item);
    };
    // Only the events the profiler takes (multi-day and travel events count as all-day) are
    // sorted: the sort is stable, so they keep the order they have among all events.
    std::vector<std::shared_ptr<KRCalEvent>> sorted;
    for (const ObjectPtr& o : events)
        if (auto event = std::dynamic_pointer_cast<KRCalEvent>(o)) {
            const VQStoredItemAdapter::Item item = event;
            if (allDayOrMultiDay(event.get(), item) || VQStoredItemAdapter::isTravelEvent(item))
                sorted.push_back(std::move(event));
        }
    KRSortEventsMultiDayFirst(sorted);
    QList<VQStoredItemAdapter::Item> items(sorted.begin(), sorted.end()), allDay;
    allDay.reserve(21);
    VQProfileDictionary profile;
    profile.entries.reserve(27);
    // The first call picks the all-day items into allDay, which is empty until then, and the
    // second lays out what was picked. Both write into the same profile, so their order is fixed.
    ItemProfiler::determineAllDayItems(items, {}, allDay, profile, true, true, false, view->firstTimeInView(),
                                       _numberOfColumnsToUseInAllDayItemProfileForView(view), VQProfilerSettings::current());
    ItemProfiler::profileItems(allDay, profile, false, 0);
    // On a full load the flag is still up, because storeFetchResult lowers it only afterwards, and
    // the old profile is dropped. Otherwise the new entries are merged in and replace those with
    // the same key.
    if (view->clearEventsOnNextViewUpdate)
        view->allDayItemProfile = profile.entries;
    else
        view->allDayItemProfile.insert(profile.entries);
}

namespace {

// The dictionaries of a map a full load replaces, moved out for the new load's builders; the map
// keeps its keys. A map shared with another holder gives none (moving out would copy it).
std::vector<VQItemDictionary> dictionariesToRecycle(KRDCalendarView::ItemsByID& replaced)
{
    std::vector<VQItemDictionary> out;
    if (!replaced.isDetached())
        return out;
    out.reserve(size_t(replaced.size()));
    // The values left behind under the keys are moved-from, so the old map must not be read after
    // this, only freed.
    for (auto it = replaced.begin(); it != replaced.end(); ++it)
        out.push_back(std::move(it.value()));
    return out;
}

} // namespace

// The target map is empty while build runs, so build cannot find the old entries in it.
void KRDCalendarViewController::replaceItems(KRDCalendarView::ItemsByID& items, const std::function<KRDCalendarView::ItemsByID()>& build)
{
    // The new dictionaries are built into the arrays of the ones they replace: the old entries are
    // released on memory the build writes next, with no array allocated or freed per item. What is
    // left of the old map (its keys, dictionaries no builder took) is freed later. Only the tasks
    // take this road: theirs are freed in the middle of a load (the event request's later steps
    // keep the main thread busy), while the events' retired dictionaries are freed in the next
    // load's first gap, when the main thread waits for the store's queue.
    KRDCalendarView::ItemsByID replaced = std::exchange(items, {});
    {
        // The inner block ends the life of the recycled arrays before the old map is handed on;
        // build has to run inside it to make use of them.
        const VQRecycledItemDictionaries recycled(dictionariesToRecycle(replaced));
        items = build();
    }
    retireLater(std::move(replaced));
}

void KRDCalendarViewController::retireLater(KRDCalendarView::ItemsByID&& replaced)
{
    // Freeing a full load's dictionaries costs about what a fifth of building them does: it waits
    // until the update is done, for a turn of the main queue, which usually comes while the next
    // fetch runs on the store's queue.
    if (replaced.isEmpty())
        return;
    // Only the first map of a batch queues the clean-up. If an update retires events and then
    // tasks before the queue gets its turn, the sizes are 1 and 2, and one block frees both. The
    // list is then empty, so the next map queues a new block.
    m_retired.push_back(std::move(replaced));
    if (m_retired.size() == 1)
        onMainQueue([](KRDCalendarViewController& self) { self.m_retired.clear(); });
}

void KRDCalendarViewController::storeFetchResult(KRDCalendarView* view, const ObjectList& items, bool& clearFlag,
                                                 const std::function<void()>& replace)
{
    // Without the clear flag a result only adds to what is shown.
    if (!clearFlag) {
        // Treats the result as a set of inserted objects, so adding shares the merge path with
        // store changes. An empty result changes nothing there.
        updateViewWithChanges(view, {{NSInsertedObjectsKey, objectstore::objectVariantList(items)}});
        return;
    }
    replace();
    view->setNeedsDisplayAll();
    // Lowered only after replace has run, because _updateAllDayEventProfileForView reads the
    // events' flag to choose between replacing and merging. The parameter is a reference to the
    // view's own flag.
    clearFlag = false;
}

void KRDCalendarViewController::updateViewWithEvents(KRDCalendarView* view, const ObjectList& events)
{
    storeFetchResult(view, events, view->clearEventsOnNextViewUpdate, [&] {
        // The remembered looks start afresh with each full replacement, so calendars without a
        // fetched event are forgotten; rememberCalendarLooks fills them in again below.
        m_calendarLooks.clear();
        const auto days = CalendarItemDayParser::DictionaryOfEvents(itemsOfClass<KRCalEvent>(events), view->firstTimeInView(), view->lastTimeInView());
        calendarviews::KeysByItem keys;
        // The new dictionaries are finished before the exchange, so the view holds the old map
        // until then. The two steps below rely on this one: the profile reads eventsByID, and the
        // day lists reuse keys.
        retireLater(std::exchange(view->eventsByID, dictionaryForEvents(filedItems(days), &keys)));
        _updateAllDayEventProfileForView(view, events, &keys);
        // An event over three days ends up as one dictionary in eventsByID and as the same ID in
        // three day lists.
        view->eventDictionary = idsByDay(days, &keys);
    });
    rememberCalendarLooks(events);
}

void KRDCalendarViewController::updateViewWithTasks(KRDCalendarView* view, const ObjectList& tasks)
{
    ObjectList shown = tasks;
    if (!showTasksInCalendar()) {
        // Forces the replacing path when tasks are hidden. With an empty list the adding path
        // would return early and leave old tasks on the grid.
        view->clearTasksOnNextViewUpdate = true;
        shown.clear();
    }
    storeFetchResult(view, shown, view->clearTasksOnNextViewUpdate, [&] {
        const auto days = daysInWindow(CalendarItemDayParser::DictionaryOfTasks(itemsOfClass<KRCalTask>(shown), view->firstTimeInView(), view->lastTimeInView()),
                                       view->firstTimeInView(), view->lastTimeInView());
        calendarviews::KeysByItem keys;
        // The callback fills keys as it builds, so the day lists can only be made after this call.
        replaceItems(view->tasksByID, [&] { return dictionaryForTasks(filedItems(days), &keys); });
        view->taskDictionary = idsByDay(days, &keys);
    });
}

void KRDCalendarViewController::updateViewWithNotes(KRDCalendarView* view, const ObjectList& notes)
{
    storeFetchResult(view, notes, view->clearNotesOnNextViewUpdate, [&] {
        const auto days = CalendarItemDayParser::DictionaryOfNotes(itemsOfClass<KRCalNote>(notes), view->firstTimeInView(), view->lastTimeInView());
        calendarviews::KeysByItem keys;
        // Notes are retired like events, without recycling their arrays.
        retireLater(std::exchange(view->notesByID, dictionaryForNotes(filedItems(days), &keys)));
        view->noteDictionary = idsByDay(days, &keys);
    });
}

// Merges a change set into what is shown without fetching. It leaves the all-day profile alone,
// which is why reloadOrUpdateViewWithChanges sends changes to all-day events to a full load
// instead. A view whose window has no dates yet is left untouched.
void KRDCalendarViewController::updateViewWithChanges(KRDCalendarView* view, const QVariantMap& changes)
{
    if (!view || platform::isNoDate(view->firstTimeInView()) || platform::isNoDate(view->lastTimeInView()))
        return;
    const ObjectList inserted = KRCalCalendarStore::objectsForKey(changes, NSInsertedObjectsKey);
    const ObjectList updated = KRCalCalendarStore::objectsForKey(changes, NSUpdatedObjectsKey);
    const QList<objectstore::ObjectID> deleted = deletedIDsOf(changes);
    if (inserted.empty() && updated.empty() && deleted.isEmpty())
        return;
    rememberCalendarLooks(inserted);
    rememberCalendarLooks(updated);

    // 1. Everything updated or deleted leaves the by-ID maps; what still shows comes back below.
    QSet<QString> removed;
    // Updated items are treated as removed first, because the change may have moved them to
    // another day or out of the window; only their new state decides where they appear again.
    for (const ObjectPtr& o : updated)
        if (const QString key = keyOf(o); !key.isEmpty())
            removed.insert(key);
    for (const objectstore::ObjectID& id : deleted)
        if (const QString key = wrapperKey(id); !key.isEmpty())
            removed.insert(key);
    for (const QString& key : std::as_const(removed)) {
        // A deleted ID does not say here which kind of item it was, so it is taken out of all
        // three maps; removing a missing key does nothing.
        view->eventsByID.remove(key);
        view->tasksByID.remove(key);
        view->notesByID.remove(key);
    }

    // 2. The new and changed items by kind, filed by day.
    ObjectList changed = inserted;
    changed.insert(changed.end(), updated.begin(), updated.end());
    const auto events = itemsOfClass<KRCalEvent>(changed);
    // With tasks hidden no task is filed, but updated and deleted ones have still left tasksByID
    // above.
    const auto tasks = showTasksInCalendar() ? itemsOfClass<KRCalTask>(changed) : std::vector<std::shared_ptr<KRCalTask>>();
    const auto notes = itemsOfClass<KRCalNote>(changed);
    const TimeValue first = view->firstTimeInView(), last = view->lastTimeInView();
    calendarviews::KeysByItem keys;
    // The dictionaries come first because they fill keys, which idsByDay reuses below. One table
    // serves all three kinds, as it is indexed by object address.
    const auto eventItems = dictionaryForEvents(asObjects(events), &keys);
    const auto taskItems = dictionaryForTasks(asObjects(tasks), &keys);
    const auto noteItems = dictionaryForNotes(asObjects(notes), &keys);
    const auto newEvents = idsByDay(CalendarItemDayParser::DictionaryOfEvents(events, first, last), &keys);
    // Days outside the window are not cut off here as they are on a full load: the day loop below
    // never visits them, so their entries go unused.
    const auto newTasks = idsByDay(CalendarItemDayParser::DictionaryOfTasks(tasks, first, last), &keys);
    const auto newNotes = idsByDay(CalendarItemDayParser::DictionaryOfNotes(notes, first, last), &keys);

    // 3. Day by day: drop the removed IDs, append the new ones.
    auto mergeDay = [&](qint64 day, KRDCalendarView::IDsByDay& days, KRDCalendarView::ItemsByID& byID, const KRDCalendarView::IDsByDay& fresh,
                        const KRDCalendarView::ItemsByID& freshItems) {
        // The result tells whether the day needs redrawing. If a day lists A, B and C and B was
        // updated but stays on that day, B is first dropped, leaving A and C, and then appended,
        // giving A, C, B.
        bool dayChanged = false;
        if (auto it = days.find(day); it != days.end()) {
            const qsizetype before = it->size();
            it->removeIf([&](const QString& id) { return removed.contains(id); });
            dayChanged = it->size() < before;
        }
        const auto added = fresh.constFind(day);
        if (added == fresh.cend())
            return dayChanged;
        QStringList& ids = days[day];
        for (const QString& id : *added) {
            const auto item = freshItems.constFind(id);
            if (item == freshItems.cend())
                continue; // no dictionary could be made for it
            // The dictionary goes into the view only while a visible day is merged, so a changed
            // item now outside the window does not return to the map. An item on several days is
            // written again with the same value.
            byID.insert(id, *item);
            // Guards against an ID that is already listed, such as an item reported as inserted
            // that an earlier fetch had brought in.
            if (!ids.contains(id))
                ids.append(id);
        }
        return true;
    };
    QList<TimeValue> changedDays;
    const icu::TimeZone& zone = defaultTimeZone();
    // Stepping from noon to noon keeps a clock change of an hour from skipping or repeating a day.
    // For a window from Monday 00:00 to Wednesday 23:59 the loop visits three days. The last day
    // counts only if the window reaches its noon.
    for (TimeValue midday = middayForTime(zone, first); midday <= last; midday = timeByAddingDays(midday, 1)) {
        const qint64 day = dayNumberForTime(zone, midday);
        bool dayChanged = mergeDay(day, view->eventDictionary, view->eventsByID, newEvents, eventItems);
        if (showTasksInCalendar())
            dayChanged |= mergeDay(day, view->taskDictionary, view->tasksByID, newTasks, taskItems);
        dayChanged |= mergeDay(day, view->noteDictionary, view->notesByID, newNotes, noteItems);
        if (dayChanged)
            changedDays.append(midday);
    }

    // 4. Redraw the changed days.
    for (TimeValue midday : std::as_const(changedDays))
        view->setNeedsDisplayInRect(view->rectForTime(midday));
}

// Chooses between a merge and a full load. The all-day area is laid out as a whole from all
// events, and the merge does not recompute it, so a change that touches it needs a full load.
void KRDCalendarViewController::reloadOrUpdateViewWithChanges(KRDCalendarView* view, const QVariantMap& changes)
{
    if (!view || platform::isNoDate(view->firstTimeInView()) || platform::isNoDate(view->lastTimeInView()))
        return;
    const ObjectList inserted = KRCalCalendarStore::objectsForKey(changes, NSInsertedObjectsKey);
    const ObjectList updated = KRCalCalendarStore::objectsForKey(changes, NSUpdatedObjectsKey);
    const QList<objectstore::ObjectID> deleted = deletedIDsOf(changes);
    if (inserted.empty() && updated.empty() && deleted.isEmpty())
        return;

    // One full load per change set, and no merge into the state it replaces.
    auto fullLoad = [&] { loadDataForView(view, KRCalTemporaryCalendarStore::TemporaryStore()); };
    for (const objectstore::ObjectID& id : deleted)
        if (view->allDayItemProfile.contains(wrapperKey(id))) {
            fullLoad();
            return;
        }
    const VQCalendarDateRange range = view->dateRange();
    ObjectList changed = inserted;
    changed.insert(changed.end(), updated.begin(), updated.end());
    for (const auto& event : itemsOfClass<KRCalEvent>(changed)) {
        // Looks at the new state and the old one. An event that was all-day and now has a time is
        // no longer all-day itself, but its key is still in the profile, so the area has to be
        // laid out again.
        const bool counts = event->isAllDayOrMultiDay() || view->allDayItemProfile.contains(keyOf(event));
        if (counts && range.intersectsWithStartDate(event->occurrenceDate(), event->endDate())) {
            fullLoad();
            return;
        }
    }
    updateViewWithChanges(view, changes);
}

void KRDCalendarViewController::_checkChangesForAlternateEKCorvaneIDInView(const QVariantMap& changes, KRDCalendarView* view)
{
    // Finds inserted EventKit events that are already shown under another form of their ID and
    // takes the old entry out, so that the event does not appear twice once the new one is merged.
    for (const ObjectPtr& o : KRCalCalendarStore::objectsForKey(changes, NSInsertedObjectsKey)) {
        if (!std::dynamic_pointer_cast<KRCalEventEK>(o))
            continue;
        const CorvaneIDPtr id = CorvaneID::CorvaneIDFromObject(o);
        if (!id)
            continue;
        // A copy of the keys, since the map is changed below while the found key is still in use.
        // It is taken afresh for each inserted event, so it reflects earlier removals.
        const QStringList keys = view->eventsByID.keys();
        const auto stale = std::find_if(keys.cbegin(), keys.cend(), [&](const QString& key) {
            return CorvaneID::CorvaneIDFromString(key)->isEqualUsingModifiedKRCalEventEKTest(*id);
        });
        if (stale == keys.cend())
            continue;
        view->eventsByID.remove(*stale);
        for (QStringList& ids : view->eventDictionary)
            ids.removeAll(*stale);
    }
}

// ---- data source ----

void KRDCalendarViewController::calendarViewUpdateViewForDeletionOfIdentifier(KRDCalendarView& view, const QString& id)
{
    // The intervals have to be asked for while the item is still in the view; after the removal
    // its ID no longer leads to any day.
    view.setDayIntervalsNeedsDisplay(view.dayIntervalsContainingCorvaneID(id));
    view.removeItemWithID(id);
}

std::optional<QList<QVariantMap>> KRDCalendarViewController::calendarItemDictionariesForIDs(const QStringList& ids)
{
    const KRDCalendarView* v = calendarView();
    QList<QVariantMap> out;
    if (!v)
        return out;
    // IDs the view does not know are skipped, so the result can be shorter than the input and
    // cannot be matched to it by position. Without a view the result is an empty list, not an
    // absent one.
    for (const QString& id : ids)
        if (auto info = v->calendarItemInfoForObjectID(id)) {
            info->insert(vqkeys::corvaneID, QVariant::fromValue(CorvaneID::CorvaneIDFromString(id)));
            out.append(*info);
        }
    return out;
}

std::optional<QStringList> KRDCalendarViewController::corvaneIDsForAllSelectedItems()
{
    const KRDCalendarView* v = calendarView();
    return v ? v->selectedObjectIDs().values() : QStringList();
}

// ---- notifications ----

namespace {

// What a calendar gives the dictionaries of its events: title, colour and zone.
QString calendarLook(const KRCalCalendar& calendar)
{
    // Joined into one string so that a single comparison covers all three, for example "Work",
    // "#ff3366cc" and "Europe/Paris" on separate lines. The colour includes its alpha, so a change
    // of opacity counts too.
    return calendar.title() + QLatin1Char('\n') + calendar.color().name(QColor::HexArgb) + QLatin1Char('\n') + calendar.effectiveTimeZone();
}

} // namespace

void KRDCalendarViewController::rememberCalendarLooks(const ObjectList& events)
{
    const KRCalCalendar* last = nullptr;
    for (const ObjectPtr& o : events) {
        const auto* event = dynamic_cast<const KRCalEvent*>(o.get());
        const std::shared_ptr<KRCalCalendar> calendar = event ? event->calendar() : nullptr;
        // Skips runs of events from the same calendar. A calendar that comes up again after
        // another one is simply stored once more under the same key.
        if (!calendar || calendar.get() == last)
            continue;
        last = calendar.get();
        if (const CorvaneIDPtr id = CorvaneID::CorvaneIDFromObject(calendar))
            m_calendarLooks.insert(id->stringValue(), calendarLook(*calendar));
    }
}

bool KRDCalendarViewController::calendarLooksChanged(const platform::Notification& notification)
{
    bool changed = false;
    for (const ObjectPtr& o : KRCalCalendarStore::objectsForKey(notification.userInfo, NSUpdatedObjectsKey)) {
        const auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(o);
        const CorvaneIDPtr id = calendar ? CorvaneID::CorvaneIDFromObject(o) : nullptr;
        const auto known = id ? m_calendarLooks.find(id->stringValue()) : m_calendarLooks.end();
        // Only calendars remembered from the view's events are compared; an updated calendar that
        // gave the view nothing causes no reload.
        if (known == m_calendarLooks.end())
            continue;
        const QString look = calendarLook(*calendar);
        if (*known != look) {
            *known = look;
            // There is no early return: the remaining calendars must have their looks renewed too,
            // or a later notification with the same values would trigger another reload.
            changed = true;
        }
    }
    return changed;
}

void KRDCalendarViewController::calendarDataChanged(const platform::Notification& notification)
{
    // The change set's objects are read a turn after the save; another writer (the main
    // application, a sync) may have deleted a row by then. The view then loads what the file holds.
    try {
        mergeCalendarDataChange(notification);
    } catch (const objectstore::ObjectInaccessibleException& e) {
        KR_LOG_INFO(QStringLiteral("Calendar view: a changed item is gone (%1); reloading").arg(QString::fromUtf8(e.what())));
        if (KRDCalendarView* v = calendarView())
            loadDataForView(v, KRCalTemporaryCalendarStore::TemporaryStore());
    }
}

void KRDCalendarViewController::mergeCalendarDataChange(const platform::Notification& notification)
{
    KRDCalendarView* v = calendarView();
    // A calendar's own change (colour, title) names none of its events, yet their dictionaries
    // carry its values; a full load serves the whole change set.
    if (v && calendarLooksChanged(notification)) {
        loadDataForView(v, KRCalTemporaryCalendarStore::TemporaryStore());
    } else if (v) {
        // The store reads only the keys of the shown items.
        KRCalCalendarStore::ShownItems shown;
        // The values are left null because only the keys are used, which saves looking up the
        // object of each shown item.
        auto keysOf = [](const KRDCalendarView::ItemsByID& items) {
            QHash<QString, ObjectPtr> out;
            for (auto it = items.cbegin(); it != items.cend(); ++it)
                out.insert(it.key(), nullptr);
            return out;
        };
        shown.insert(QStringLiteral("eventChanges"), keysOf(v->eventsByID));
        shown.insert(QStringLiteral("taskChanges"), keysOf(v->tasksByID));
        shown.insert(QStringLiteral("noteChanges"), keysOf(v->notesByID));
        // These requests are not run; their predicates decide which of the changed objects belong
        // to the view.
        const auto eventRequest = eventFetchRequest(), taskRequest = taskFetchRequest(), noteRequest = noteFetchRequest();
        const QVariantMap changes = KRCalCalendarStore::ChangesToCalendarItems(
            shown, notification, eventRequest ? eventRequest->predicate() : nullptr, taskRequest ? taskRequest->predicate() : nullptr,
            noteRequest ? noteRequest->predicate() : nullptr);
        if (!changes.isEmpty()) {
            // Has to come before the merge, which adds the new IDs: the test would otherwise also
            // meet the freshly inserted events among the shown ones.
            _checkChangesForAlternateEKCorvaneIDInView(changes, v);
            reloadOrUpdateViewWithChanges(v, changes);
        }
    }
    // Runs after a full load and after a merge, and also when there is no day-grid view.
    expandRecurrenceCacheForNotification(notification);
}

void KRDCalendarViewController::expandRecurrenceCacheForNotification(const platform::Notification& notification)
{
    const VQCalendarDateRange range = viewDateRange();
    // A loaded view of another class gives an empty range, and then nothing is expanded.
    if (range.fromDate() && range.toDate() && KRCalCalendarStore::hasDefaultCalendarStore())
        KRCalCalendarStore::defaultCalendarStore()->CacheExpansionForNewEventsFromNotification(notification, *range.fromDate(), *range.toDate());
}

void KRDCalendarViewController::calendarDayChanged()
{
    // A view on a past or future week does not contain the new day and keeps its contents.
    if (viewDateRange().containsDate(platform::Clock::now()))
        reloadAllData();
}

void KRDCalendarViewController::timeZoneChanged()
{
    // The day numbers items are filed under depend on the time zone, so the old contents must not
    // be merged with new results. Should the load not start for lack of a store, the flags stay
    // raised and the next result still replaces everything.
    _initializeCalendarView();
    reloadAllData();
}
