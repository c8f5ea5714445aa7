/*
 * Mirrors the system's calendars into the local store as KRCalCalendarEK rows and keeps the rows,
 * the ignore list and the lookup caches in step with the system and the settings.
 * defaultController() makes the one controller and start() hooks up its observers; the system
 * stores open later on a serial queue, then the first passes run on the main thread. A settings
 * change leads through turnEventsOn() or turnEventsOff() to refreshEventKitStore(), which drops
 * the mirrored rows and, with mirroring on, rebuilds them through rowUpdate(). Links from filters
 * to calendars go to a file before the rows are deleted and are reattached by identifier after a
 * full update.
 */
#include "systemcalendar/EventKitController.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/StaticInit.h"

#include "common/caches/KRCache.h"
#include "common/files/FileLocations.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/host/HostServices.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRProject.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "platform/time/Clock.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "store/ManagedObjectExtensions.h"
#include "systemcalendar/SystemCalendarItems.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

using namespace objectstore;
using platform::eventstore::EntityType;

namespace systemcalendar {

namespace {

const QString kMinCacheDateKey = QStringLiteral("CorvaneMDMinEKCacheDate");
const QString kMaxCacheDateKey = QStringLiteral("CorvaneMDEKCacheDate");

// Set once by defaultController() and not cleared here. It is atomic because exists() reads it
// without going through the call_once.
std::atomic<EventKitController*> g_controller{nullptr};

KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }

#define EK_LOG(message) KR_LOG_AREA(KRLoggingEK, KRLogLevel::Info, message)

// Object URIs of mirrored system calendars.
bool isObjectIDForAnEKCalendar(const QUrl& url) { return url.scheme() == QLatin1String("krek"); }

// Needs a living QCoreApplication: the instance is dereferenced without a test.
bool isMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Queues the block even when the caller is already on the main thread, so the caller's remaining
// statements don't wait for it and must not rely on its result.
void onMainThread(std::function<void()> block) { platform::dispatch::mainQueue().async(std::move(block)); }

// An entry that has no text form becomes an empty string and is not dropped, so the result has as
// many entries as the list.
QStringList stringList(const QVariantList& list)
{
    QStringList out;
    for (const QVariant& v : list)
        out << v.toString();
    return out;
}

QVariantList variantList(const QStringList& list)
{
    QVariantList out;
    for (const QString& s : list)
        out << s;
    return out;
}

// Title order ignores case, and the stable sort leaves rows with equal titles in fetch order.
// Saving and restoring the filter links both walk the rows through this function, so both choose
// the last row when several carry one identifier.
std::vector<std::shared_ptr<KRCalCalendarEK>> rowsSortedByTitle(KRModelStore* store)
{
    auto rows = store->fetchObjects<KRCalCalendarEK>();
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return QString::compare(a->title(), b->title(), Qt::CaseInsensitive) < 0;
    });
    return rows;
}

} // namespace

// ---- construction ----

EventKitController& EventKitController::defaultController()
{
    // The pointer is stored before start() runs, so exists() is already true during start-up,
    // while other threads calling this function wait until start() has returned. start() itself
    // must not call defaultController() on its own thread: entering the same call_once again would
    // deadlock.
    static std::once_flag once;
    std::call_once(once, [] {
        auto* controller = new EventKitController; // lives as long as the process
        g_controller.store(controller);
        controller->start();
    });
    return *g_controller.load();
}

// Answers without making a controller, for code such as the cache removal that has something to
// tell a running controller but no reason to start one.
bool EventKitController::exists() { return g_controller.load() != nullptr; }

// Only the status and the two queues are set here. The event store, the observers and the ignore
// list come with start(), which defaultController() calls right afterwards.
EventKitController::EventKitController()
{
    m_ekAuthorizationStatus = currentAuthorizationStatusForEntityType(int(EntityType::Event));
    m_mainEventKitQueue = platform::dispatch::SerialQueue::create(kEKMainQueueLabel);
    m_eventKitUpdateQueue = platform::dispatch::SerialQueue::create(kEKUpdateQueueLabel);
}

void EventKitController::start()
{
    {
        // The ignore list is held twice: m_ignoreList belongs to row updates under
        // m_rowUpdateLock, and m_ignoreListShown is the copy for readers under m_filterMutex.
        // Where both locks are needed, the row-update lock is taken first, here and in the filter
        // update; the opposite order could deadlock.
        std::lock_guard lock(m_rowUpdateLock);
        m_ignoreList = stringList(settings().arrayForKey(KRDefaultKeys::KREventKitCalendarsToIgnore));
        std::lock_guard filterLock(m_filterMutex);
        m_ignoreListShown = m_ignoreList;
    }
    m_supportObservation = settings().observeKey(KRDefaultKeys::KREventKitSupportOn, [this](const QString&) { ekSettingsChanged(); });
    // The user's exclusions are read again at the next filter update.
    m_ignoreObservation = settings().observeKey(KRDefaultKeys::KREventKitCalendarsToIgnore, [this](const QString&) {
        // Only a flag is set here. The filter update swaps it back to false and reads the list
        // under the row-update lock, so a list in use by a running update isn't replaced from this
        // callback.
        m_settingsChanged = true;
    });
    // Made here, on the main thread, so that its change notices arrive on the main thread. Its
    // registry opens after start-up (below), or with the first call that needs it.
    m_eventKitStore = std::make_unique<EventStore>(nullptr, EventStore::Watch::Yes, EventStore::Opening::OnFirstUse);
    // Observers of the notification are told before the controller starts its own handling, so
    // what they read from the mirrored rows at that moment may still be the state before the
    // change.
    connect(m_eventKitStore.get(), &EventStore::changed, this, [this] {
        platform::NotificationCenter::defaultCenter().post(EKEventStoreChangedNotification, this);
        receivedEKUpdateNotification();
    });
    m_databaseRefreshedToken = platform::NotificationCenter::defaultCenter().addObserver(
        DatabaseRefreshedNotification, nullptr, [this](const platform::Notification& n) { resetStoreAndClearCache(n); });
    m_eventKitStore->setCurrentUserAddresses({settings().stringForKey(KRDefaultKeys::KROwnerEmail)});
    // The window cached by an earlier run.
    const QVariantMap metadata = KRCalCalendarStore::hasDefaultCalendarStore() ? KRCalCalendarStore::Metadata() : QVariantMap();
    // The window counts only when both ends are present. The cache removal takes both keys out
    // together, so that a later run doesn't start with a window whose rows are gone.
    if (metadata.contains(kMinCacheDateKey) && metadata.contains(kMaxCacheDateKey)) {
        std::lock_guard lock(m_cacheDateLock);
        m_minCacheDate = platform::fromQDateTime(metadata.value(kMinCacheDateKey).toDateTime());
        m_maxCacheDate = platform::fromQDateTime(metadata.value(kMaxCacheDateKey).toDateTime());
    }
    startReminders();
    // Once the event loop runs (the program has started): the system stores that mirroring needs
    // are opened on the bridge's queue, then the first passes run on the main thread. With
    // mirroring off nothing is opened and the passes only clear rows left from an earlier run.
    onMainThread([this] {
        openSystemStoresThen([this] {
            firstReminderPass();
            // Access is always granted here; with mirroring off nothing is asked.
            m_setupRefreshNotification = true;
            startDelayedEKCacheUpdate(QString());
            // Queued once more, so the clean-up runs in a later turn of the event loop than the
            // first passes. m_firstPassesHaveRun therefore becomes true only after the clean-up
            // has looked for stray rows.
            onMainThread([this] {
                cleanUpStrayCachedDataIfEventKitSupportIsTurnedOff();
                m_firstPassesHaveRun = true;
            });
        });
    });
}

void EventKitController::openSystemStoresThen(std::function<void()> onMain)
{
    // Both switches are read once, at the call, and the queued block opens what they said then,
    // even if a setting changes before the block runs.
    const bool events = enabledEvents();
    const bool reminders = enabledReminders();
    if (!events && !reminders) {
        // With nothing to open, the continuation runs at once on the caller's thread, without a
        // queue in between. The function must therefore be called on the main thread for the
        // promise in the parameter's name to hold.
        onMain();
        return;
    }
    // The registry's open blocks for a round trip to the data server (starting it when it isn't
    // running) and loads its client libraries: not on the main thread.
    m_mainEventKitQueue->async([this, events, reminders, onMain = std::move(onMain)]() mutable {
        if (events)
            m_eventKitStore->open();
        if (reminders)
            m_eventKitReminderStore->open();
        onMainThread(std::move(onMain));
    });
}

int EventKitController::currentAuthorizationStatusForEntityType(int entityType)
{
    return EventStore::authorizationStatusForEntityType(EntityType(entityType));
}

QStringList EventKitController::EKClassTypes()
{
    return {QStringLiteral("KRCalCalendarEK"), QStringLiteral("KRCalEventEK"), QStringLiteral("KRProjectEK")};
}

// Compares the entity's exact name with the three listed ones, so an entity derived from one of
// them under another name doesn't count. Null gives false.
bool EventKitController::ObjectIsEKType(const ManagedObject* object)
{
    return object && EKClassTypes().contains(object->entity().name());
}

// Valid only once start() has made the store; the reference is taken without a null test.
EventStore& EventKitController::eventKitStore() { return *m_eventKitStore; }

// Mirroring counts as on only when the queue exists, the user's setting is on and the last known
// authorization status is Authorized. The status is the stored one; this call doesn't ask the
// system again.
bool EventKitController::enabledEvents() const
{
    return m_mainEventKitQueue && settings().boolForKey(KRDefaultKeys::KREventKitSupportOn) &&
           m_ekAuthorizationStatus.load() == platform::eventstore::Authorized;
}

// An empty list can mean that there is no store yet as well as that no calendar was listed. Row
// updates therefore don't take it as a reason to delete rows.
QList<Calendar> EventKitController::allEventEKCalendars() const
{
    return m_eventKitStore ? m_eventKitStore->calendarsForEntityType(EntityType::Event) : QList<Calendar>{};
}

// The block passes through the EventKit queue first, so it reaches the target queue only after the
// work queued before it has had its turn. The target is captured by reference and must outlive
// that wait.
void EventKitController::performBlockWhenMainEventKitQueueIsClear(std::function<void()> block, platform::dispatch::Queue& queue)
{
    m_mainEventKitQueue->async([block = std::move(block), &queue]() mutable { queue.async(std::move(block)); });
}

// ---- switching on and off ----

void EventKitController::ekSettingsChanged()
{
    if (settings().boolForKey(KRDefaultKeys::KREventKitSupportOn))
        turnEventsOn();
    else
        turnEventsOff();
}

void EventKitController::turnEventsOn()
{
    EK_LOG(QStringLiteral("ekSettingsChanged: Turning iOS events ON"));
    // While the setup assistant is active, the status from the last check stays in force.
    if (!host::setupAssistantIsActive())
        m_ekAuthorizationStatus = currentAuthorizationStatusForEntityType(int(EntityType::Event));
    // The callback ignores the grant and the error text. Whether rows are rebuilt is decided later
    // by enabledEvents(), inside the refresh.
    m_eventKitStore->requestAccessToEntityType(EntityType::Event, [this](bool, const QString&) {
        onMainThread([this] {
            m_setupRefreshNotification = true;
            // Makes the next filter update read the ignore list from the settings again, since the
            // user may have edited it while mirroring was off.
            m_settingsChanged = true;
            // The rebuild is the first update: later changes wait for the delay.
            m_updateCacheRunFirstTimeForEvents = true;
            m_useTimerForUpdate = true;
            // No cached event window yet: the rows are rebuilt.
            refreshEventKitStore();
            platform::NotificationCenter::defaultCenter().post(KREventKitRefreshNotification, this);
        });
    });
}

void EventKitController::turnEventsOff()
{
    EK_LOG(QStringLiteral("ekSettingsChanged: Turning iOS events OFF"));
    // Must come first: it copies the default calendar's URL, which is cleared further down, and
    // the filter links, which go with the rows that refreshEventKitStore() deletes.
    preserveEKCalendarRelationships();
    m_setupRefreshNotification = false;
    m_updateCacheRunFirstTimeForEvents = false;
    settings().removeObjectForKey(KRDefaultKeys::KRFilterDictionary);
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    platform::NotificationCenter::defaultCenter().post(KRCalendarFilterChangedNotification, store);
    // A system calendar can't stay the default for new events.
    if (isObjectIDForAnEKCalendar(settings().URLForKey(KRDefaultCalendarIDURLKey))) {
        settings().setObject(QVariant(), KRDefaultCalendarIDURLKey);
        onMainThread([] {
            if (auto* s = KRCalCalendarStore::defaultCalendarStore())
                s->defaultEventCalendar();
        });
    }
    // The setting is already off, so enabledEvents() is false inside the refresh: the rows are
    // removed and none are built.
    refreshEventKitStore();
}

void EventKitController::refreshEventKitStore()
{
    // The exchange lets one caller through; calls that come before the queued block has finished
    // return without queuing a second reset. Every way through the block must reach the line that
    // clears the flag, or later refreshes would do nothing.
    if (m_isResettingCache.exchange(true))
        return;
    EK_LOG(QStringLiteral("EventKitController refreshEventKitStore"));
    clearCacheDates();
    m_mainEventKitQueue->async([this] {
        // The links are saved before the rows are deleted. After a switch-off this is the second
        // save, and it stops early because the file from the first one is still there.
        preserveEKCalendarRelationships();
        // The caches hold pointers to the rows about to be deleted, so they are emptied first.
        resetCalendarDictionaryCache();
        if (auto* store = KRCalCalendarStore::defaultCalendarStore()) {
            store->performBlockAndWait([this](KRCalCalendarStore* blockStore) {
                blockStore->setName(QStringLiteral("ekRefreshEventKitStore"));
                blockStore->setTracksChangesForSync(false);
                RemoveAllCacheObjectsInKRCacheForEntityType(EKEntityCalendars, blockStore);
                // Read when the block runs, not when it was queued: with mirroring off by then,
                // the removal above is the whole work.
                if (enabledEvents())
                    rowUpdate(blockStore, allEventEKCalendars());
            });
        }
        m_isResettingCache = false;
        onMainThread([this] { runDeferredEventUpdate(); });
    });
}

void EventKitController::RemoveAllCacheObjectsInKRCacheForEntityType(int kinds, KRCalCalendarStore* store)
{
    if (!store)
        return;
    // Both are remembered because the store may belong to a caller who goes on using it; they are
    // put back at the end.
    const bool wasControllerOperation = store->isEventKitControllerOperation();
    const QSet<ObjectID> ignoredAccounts = store->syncAccountsToIgnoreObjectIds();
    store->setEventKitControllerOperation(true);
    store->setTracksChangesForSync(false);
    if (kinds & EKEntityCalendars) {
        QVariantMap metadata = KRCalCalendarStore::Metadata();
        // The sum removes both keys before the test. With "||" a successful first removal would
        // leave the second key in the metadata. The metadata is written only if one of the keys
        // was there.
        if (metadata.remove(kMinCacheDateKey) + metadata.remove(kMaxCacheDateKey) > 0)
            KRCalCalendarStore::SetMetadata(metadata);
        store->saveChangesForcingSave(true);
        // Events are deleted before their calendars.
        for (auto& row : store->fetchObjects<KRCalEventEK>())
            store->deleteObject(row);
        for (auto& row : store->fetchObjects<KRCalCalendarEK>())
            store->deleteObject(row);
    }
    if (kinds & EKEntityReminderLists) {
        for (auto& project : store->fetchObjects<KRProjectEK>()) {
            std::shared_ptr<KRProject> inbox;
            for (auto& task : project->tasks()) {
                // Template tasks are moved to the inbox and so outlive the list; the list's other
                // tasks are deleted with it. The inbox is looked up only when a project has a
                // template, and once for that project.
                if (std::dynamic_pointer_cast<KRCalTaskTemplate>(task)) {
                    if (!inbox)
                        inbox = KRProject::InboxUsingCalendarStore(store);
                    task->setObject(inbox, QStringLiteral("project"));
                } else {
                    store->deleteObject(task);
                }
            }
            store->deleteObject(project);
        }
    }
    store->saveChanges();
    store->setEventKitControllerOperation(wasControllerOperation);
    // The kept rows of the running controller have just been deleted, so its row states must go.
    // The exists() test keeps a mere removal from starting a controller.
    if (exists())
        defaultController().forgetRowStates();
    // Put the store's sync tracking back: a store that lives on must flag sync records again.
    store->setSyncAccountsToIgnoreObjectIds(ignoredAccounts);
}

// ---- calendar rows ----

bool EventKitController::updateEKCalendarCacheUsingStore(KRCalCalendarStore* store) { return rowUpdate(store, allEventEKCalendars()); }

bool EventKitController::updateEKCalendarCacheUsingStore(KRCalCalendarStore* store, const QList<Calendar>& systemCalendars)
{
    return rowUpdate(store, systemCalendars);
}

// Brings the store's calendar rows in line with the given list: first by the kept row state, else
// in full by fetching, matching, deleting and inserting. Returns false for a null store or when
// another thread is already updating, in which case nothing was done; true means the update ran,
// even if no row changed.
bool EventKitController::rowUpdate(KRCalCalendarStore* store, const QList<Calendar>& all)
{
    if (!store)
        return false;
    EK_LOG(QStringLiteral("_updateEKCalendarCacheUsingStore called with store: %1").arg(store->name()));
    // Only tried, not waited for. calendarDictionaryUsingStore() can arrive here holding the
    // dictionary lock while another thread holds this lock and wants the dictionary, so waiting
    // could deadlock. The filter update below takes this lock again on the same thread, so the
    // mutex has to be recursive.
    std::unique_lock lock(m_rowUpdateLock, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    m_isResettingCalendarCache = true;
    // Must run before the matching: it may change m_ignoreList, which decides below which rows
    // stay and which calendars get one.
    updateEKCalendarsFilterWithEventKitCalendars(all);
    if (rowUpdateFromState(store, all)) {
        m_isResettingCalendarCache = false;
        onMainThread([this] { runDeferredEventUpdate(); });
        return true;
    }

    // Phase 1: what the system has and what the store has.
    QList<Calendar> unmatched = all;
    const auto rows = store->fetchObjects<KRCalCalendarEK>();
    const platform::TimeValue started = platform::currentTime();
    EK_LOG(QStringLiteral("_updateEKCalendarCacheUsingStore found %1 ekCalendars and %2 cached calendars").arg(all.size()).arg(rows.size()));
    // An unloaded registry or a data server that doesn't answer lists nothing; deleting on that
    // would throw away every row with its colours, icons and filter links.
    const bool keepUnmatched = all.isEmpty();
    if (keepUnmatched && !rows.empty())
        KR_LOG_WARN(QStringLiteral("The system calendar lists no calendars: keeping %1 calendar rows").arg(rows.size()));

    // Phase 2: refresh the matched rows, delete the rest.
    int updated = 0, deleted = 0, inserted = 0;
    // Filled from the end because insert() replaces an earlier value, so the lowest index stays.
    // For identifiers A, B, A the steps are A to 2, B to 1, A to 0, and A ends at 0.
    QHash<QString, int> unmatchedByIdentifier; // the first calendar of each identifier
    for (int i = int(unmatched.size()) - 1; i >= 0; --i)
        unmatchedByIdentifier.insert(unmatched[i].calendarIdentifier, i);
    QList<bool> matched(unmatched.size(), false);
    for (const auto& row : rows) {
        const QString id = row->externalIdentifier();
        int match = -1;
        // An ignored calendar's row gets no match even though the system still lists the calendar,
        // so it is deleted below like the row of a calendar that is gone.
        if (m_ignoreList.isEmpty() || !m_ignoreList.contains(id)) {
            auto it = unmatchedByIdentifier.constFind(id);
            if (it != unmatchedByIdentifier.cend() && !matched[*it])
                match = *it;
        }
        if (match >= 0) {
            if (updateDataIfNecessaryFromEkCalendar(*row, unmatched[match]))
                ++updated;
            matched[match] = true;
        } else if (!keepUnmatched && row->dateForKey(QStringLiteral("createdDate")) < started) {
            EK_LOG(QStringLiteral("%1 removing ek calendar from cache: %2").arg(QLatin1String(Q_FUNC_INFO), id));
            // The extra data is kept outside the store under the calendar's identifier, so
            // deleting the row doesn't remove it.
            if (!id.isEmpty())
                KRCache::eventKitExtraDataCache().removeObjectForKey(id);
            store->deleteObject(row);
            ++deleted;
        }
    }
    // Goes backwards so that a removal doesn't shift the indexes still to be visited. With matched
    // true, false, true, index 2 goes first, then 0, and the calendar at index 1 is left for
    // insertion.
    for (int i = int(unmatched.size()) - 1; i >= 0; --i)
        if (matched[i])
            unmatched.removeAt(i);

    // Phase 3: rows for the new calendars, not to be written back to the system.
    EK_LOG(QStringLiteral("_updateEKCalendarCacheUsingStore now preparing to loop %1 eventKitCalendars").arg(unmatched.size()));
    // The flag stays on through the save, since the save is what carries the new rows out, and
    // then returns to the caller's value.
    const bool wasControllerOperation = store->isEventKitControllerOperation();
    store->setEventKitControllerOperation(true);
    for (const Calendar& calendar : unmatched) {
        if (!m_ignoreList.isEmpty() && m_ignoreList.contains(calendar.calendarIdentifier)) {
            EK_LOG(QStringLiteral("%1 skipping ek calendar: %2").arg(QLatin1String(Q_FUNC_INFO), calendar.calendarIdentifier));
            continue;
        }
        auto row = store->insertNewObjectOfType<KRCalCalendarEK>();
        if (!row)
            continue;
        row->setDate(platform::currentTime(), QStringLiteral("createdDate"));
        setEkCalendar(*row, calendar);
        ++inserted;
    }
    // A pass that found nothing to change doesn't save.
    if (updated + deleted + inserted > 0)
        store->saveChanges();
    store->setEventKitControllerOperation(wasControllerOperation);

    // Phase 4: what the next update may start from.
    // Kept for the default store only: block and temporary stores end with their block.
    RowState state;
    const bool keepState = !keepUnmatched && store == KRCalCalendarStore::defaultCalendarStore();
    if (keepState) {
        for (const auto& row : store->fetchObjects<KRCalCalendarEK>())
            state.rows.insert(row->externalIdentifier(), row);
        for (const Calendar& calendar : all)
            state.stamps.insert(calendar.calendarIdentifier, calendar);
        state.ignoreList = m_ignoreList;
    }
    lock.unlock();
    m_isResettingCalendarCache = false;
    onMainThread([this] { runDeferredEventUpdate(); });

    // Has to come before the new state is stored below, because the reset also clears m_rowStates.
    if (updated + deleted + inserted > 0)
        resetCalendarDictionaryCache();
    // The sizes differ when a listed calendar has no row of its own. With five calendars listed
    // and one ignored there are four rows and five stamps, so no state is kept and the next update
    // runs in full.
    if (keepState && state.rows.size() == state.stamps.size()) {
        std::lock_guard dictionaryLock(m_dictionaryLock);
        m_rowStates.insert(store->storeUID(), state);
    }
    // Queued after a full update only; the quick path adds no rows that could be waiting for their
    // saved links.
    onMainThread([this] { restoreEKCalendarRelationshipsIfNecessaryUsingStore(KRCalCalendarStore::defaultCalendarStore()); });
    EK_LOG(QStringLiteral("EK Calendar Cache Update Summary (%1 sec): %2 KRCalCalendarEK Objects Updated, %3 Inserted, %4 Deleted")
               .arg(platform::currentTime() - started)
               .arg(updated)
               .arg(inserted)
               .arg(deleted));
    return true;
}

// Only the calendars' values are compared: the rows change only through row updates (which keep
// the state), writes to the system (which drop it) and deletions (seen on the kept rows).
bool EventKitController::rowUpdateFromState(KRCalCalendarStore* store, const QList<Calendar>& all)
{
    // The quick path, without a fetch: true means the rows are up to date and rowUpdate() can
    // stop. When the state can't vouch for the rows it is erased and the result is false, and the
    // full update takes over. The lock is also taken by calendarDictionaryUsingStore() around a
    // row update on the same thread, so it has to be recursive.
    std::lock_guard lock(m_dictionaryLock);
    auto it = m_rowStates.find(store->storeUID());
    if (it == m_rowStates.end())
        return false;
    RowState& state = *it;
    // A row deleted or a context reset since (the object left its context) needs the full update.
    const bool rowsAlive = std::all_of(state.rows.cbegin(), state.rows.cend(),
                                       [](const auto& row) { return row && row->managedObjectContext() && !row->isDeleted(); });
    // Equal counts don't prove equal sets, but they rule out a plain addition or removal cheaply.
    // A changed ignore list also needs the full update, because it changes which calendars have
    // rows.
    if (!rowsAlive || all.isEmpty() || all.size() != state.stamps.size() || state.ignoreList != m_ignoreList) {
        m_rowStates.erase(it);
        return false;
    }
    QList<const Calendar*> changed;
    for (const Calendar& calendar : all) {
        auto stamp = state.stamps.constFind(calendar.calendarIdentifier);
        // Catches one calendar removed and another added at once: five stamps and five calendars
        // pass the size test, but the new identifier has no stamp.
        if (stamp == state.stamps.cend()) {
            m_rowStates.erase(it);
            return false;
        }
        if (!(*stamp == calendar))
            changed << &calendar;
    }
    if (changed.isEmpty())
        return true;
    // A few calendars changed: their rows alone are tested and copied.
    int updated = 0;
    for (const Calendar* calendar : std::as_const(changed)) {
        auto row = state.rows.value(calendar->calendarIdentifier);
        if (!row) {
            m_rowStates.erase(it);
            return false;
        }
        if (updateDataIfNecessaryFromEkCalendar(*row, *calendar))
            ++updated;
        // The stamp is replaced even if the row needed no change. Otherwise the same difference
        // would be found again at the next update.
        state.stamps.insert(calendar->calendarIdentifier, *calendar);
    }
    if (updated > 0) {
        const bool wasControllerOperation = store->isEventKitControllerOperation();
        store->setEventKitControllerOperation(true);
        store->saveChanges();
        store->setEventKitControllerOperation(wasControllerOperation);
        // The two lookups are emptied one by one instead of through
        // resetCalendarDictionaryCache(), which would also erase the row state that this function
        // has just brought up to date and still refers to.
        m_calendarDictionary.clear();
        m_corvaneIDMap.reset();
    }
    EK_LOG(QStringLiteral("EK Calendar Cache Update Summary: %1 KRCalCalendarEK Objects Updated from the kept rows").arg(updated));
    return true;
}

void EventKitController::updateEKCalendarsFilterWithEventKitCalendars(const QList<Calendar>& calendars)
{
    std::lock_guard lock(m_rowUpdateLock);
    // The exchange reads and clears the flag in one step, so a settings change that arrives after
    // it sets the flag anew and is picked up by the next update.
    if (m_settingsChanged.exchange(false))
        m_ignoreList = stringList(settings().arrayForKey(KRDefaultKeys::KREventKitCalendarsToIgnore));
    // The older form listed the calendars to read; it becomes the ignore list once.
    const QStringList toRead = stringList(settings().arrayForKey(KRDefaultKeys::KREventKitCalendarsToRead));
    // Turns a list of wanted calendars into one of unwanted ones. With calendars A, B and C and
    // only A to be read, the ignore list becomes B and C and the filter below holds A. An ignore
    // list that already has entries takes precedence, and the older setting is then left alone.
    if (m_ignoreList.isEmpty() && !toRead.isEmpty()) {
        for (const Calendar& c : calendars)
            if (!toRead.contains(c.calendarIdentifier) && !m_ignoreList.contains(c.calendarIdentifier))
                m_ignoreList << c.calendarIdentifier;
        settings().setObject(variantList(m_ignoreList), KRDefaultKeys::KREventKitCalendarsToIgnore);
        settings().removeObjectForKey(KRDefaultKeys::KREventKitCalendarsToRead);
    }
    // Stays empty when nothing is ignored, so an empty filter stands for no restriction and not
    // for showing no calendar.
    QList<Calendar> filter;
    if (!m_ignoreList.isEmpty()) {
        for (const Calendar& c : calendars)
            if (!m_ignoreList.contains(c.calendarIdentifier))
                filter << c;
        if (filter.isEmpty()) {
            // Ignoring every calendar would show nothing at all: the list is dropped.
            settings().removeObjectForKey(KRDefaultKeys::KREventKitCalendarsToIgnore);
            m_ignoreList.clear();
            filter = calendars;
        }
        EK_LOG(QStringLiteral("setting new ekCalendarsFilter: %1 calendars").arg(filter.size()));
    }
    // Filter and shown ignore list change under one lock, so a reader doesn't find one of them
    // half written. The lock is taken only now, after the settings work, to keep readers waiting
    // briefly.
    std::lock_guard filterLock(m_filterMutex);
    m_ekCalendarsFilter = filter;
    m_ignoreListShown = m_ignoreList;
}

std::optional<QList<Calendar>> EventKitController::ekCalendarsFilter() const
{
    std::lock_guard lock(m_filterMutex);
    return m_ekCalendarsFilter;
}

QStringList EventKitController::ignoredCalendarIdentifiers() const
{
    // Not under the row-update lock: a row update saves, and its save waits for the main thread,
    // where this is read during fetches.
    std::lock_guard lock(m_filterMutex);
    return m_ignoreListShown;
}

// Gives the store's rows by external identifier, from the cache or by a fetch. A miss on a store
// without rows runs a row update on the calling thread, so what looks like a lookup can write to
// the store. A null store gives an empty map.
EventKitController::RowMap EventKitController::calendarDictionaryUsingStore(KRCalCalendarStore* store)
{
    std::lock_guard lock(m_dictionaryLock);
    if (!store)
        return {};
    const QString uid = store->storeUID();
    // An empty cached map counts as a miss, so a store that had no rows at the last call is looked
    // at again.
    if (auto it = m_calendarDictionary.constFind(uid); it != m_calendarDictionary.cend() && !it->isEmpty())
        return *it;
    if (!dynamic_cast<KRCalTemporaryCalendarStore*>(store))
        EK_LOG(QStringLiteral("EventKitController: calendarDictionary cache miss"));
    auto rows = store->fetchObjects<KRCalCalendarEK>();
    if (rows.empty()) {
        KR_LOG_AREA(KRLoggingEK, KRLogLevel::Warning,
                    QStringLiteral("calendarDictionaryUsingStore found 0 ek calendars in the cache.  Refreshing and trying again."));
        // The result is not tested: if another thread is updating, the call returns false at once
        // and the second fetch takes whatever rows exist by then.
        rowUpdate(store, allEventEKCalendars());
        rows = store->fetchObjects<KRCalCalendarEK>();
    }
    RowMap map;
    for (auto& row : rows)
        map.insert(row->externalIdentifier(), row);
    m_calendarDictionary.insert(uid, map);
    EK_LOG(QStringLiteral("EventKitController: calendarDictionary cache now filled with %1 items").arg(map.size()));
    // There is one id map for all stores, filled from the first dictionary built after a reset.
    // Dictionaries of further stores don't add to it.
    if (!m_corvaneIDMap) {
        QHash<QString, CorvaneIDPtr> ids;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (auto id = CorvaneID::CorvaneIDFromObject(it.value()))
                ids.insert(it.key(), id);
        m_corvaneIDMap = ids;
    }
    return map;
}

// Null when no row carries the identifier, as for an ignored calendar. A dictionary miss can start
// a row update first.
std::shared_ptr<KRCalCalendarEK> EventKitController::krCalCalendarWithEKCalendar(const Calendar& calendar, KRCalCalendarStore* store)
{
    return calendarDictionaryUsingStore(store).value(calendar.calendarIdentifier);
}

std::shared_ptr<KRCalCalendarEK> EventKitController::krCalCalendarWithObjectURI(const QUrl& uri, KRCalCalendarStore* store)
{
    if (!store)
        return nullptr;
    // Searches freshly fetched rows and not the dictionary, so the second call below sees the rows
    // that the update in between has added.
    auto find = [&]() -> std::shared_ptr<KRCalCalendarEK> {
        for (auto& row : store->fetchObjects<KRCalCalendarEK>())
            if (objectURI(*row) == uri)
                return row;
        return nullptr;
    };
    if (auto row = find())
        return row;
    KR_LOG_AREA(KRLoggingEK, KRLogLevel::Warning, QStringLiteral("krCalCalendarWithObjectURI couldn't find object with URI: %1").arg(uri.toString()));
    // While the cache is being updated the rows may be incomplete, and the caller gets null
    // instead of a wait.
    if (cacheIsBeingUpdated())
        return nullptr;
    // The empty block returns once the work queued before it is done. It must not be reached from
    // a block on that same serial queue, which would then wait for itself.
    m_eventKitUpdateQueue->sync([] {});
    rowUpdate(store, allEventEKCalendars());
    return find();
}

// Reads only what calendarDictionaryUsingStore() has filled in: null for an unknown identifier,
// and for all identifiers between a reset and the next dictionary miss.
CorvaneIDPtr EventKitController::corvaneIDForEKCalendarExternalIdentifier(const QString& identifier) const
{
    std::lock_guard lock(m_dictionaryLock);
    return m_corvaneIDMap ? m_corvaneIDMap->value(identifier) : nullptr;
}

// Drops both things kept under the store's UID: the lookup dictionary and the row state. Other
// stores' entries and the shared id map stay.
void EventKitController::removeCalendarCacheForStore(KRCalCalendarStore* store)
{
    if (!store)
        return;
    EK_LOG(QStringLiteral("EventKitController: removing calendar cache for store %1").arg(store->name()));
    std::lock_guard lock(m_dictionaryLock);
    m_calendarDictionary.remove(store->storeUID());
    m_rowStates.remove(store->storeUID());
}

// Clears the states alone, so the next update of any store runs in full. The dictionaries are left
// as they are.
void EventKitController::forgetRowStates()
{
    std::lock_guard lock(m_dictionaryLock);
    m_rowStates.clear();
}

void EventKitController::resetCalendarDictionaryCache()
{
    EK_LOG(QStringLiteral("EventKitController: resetting calendar dictionary cache"));
    std::lock_guard lock(m_dictionaryLock);
    m_calendarDictionary.clear();
    m_corvaneIDMap.reset();
    m_rowStates.clear();
}

// ---- saved relationships ----

QString EventKitController::savedCalendarInfoPath()
{
    return QDir(expanded::cachesDirectory()).filePath(kSavedCalendarInfoFileName);
}

// Maps a calendar's identifier to the URIs of the filters that name it. Rows without filters or
// without an identifier are left out, as there would be nothing to restore or nothing to find them
// by. If rows share an identifier, the last in title order replaces the earlier ones.
QVariantMap EventKitController::collectSavedRelationships(KRModelStore* store) const
{
    QVariantMap saved;
    for (auto& row : rowsSortedByTitle(store)) {
        const auto filters = row->objectsForKey(QStringLiteral("filterSet"));
        if (filters.empty() || row->externalIdentifier().isEmpty())
            continue;
        QVariantList uris;
        for (auto& filter : filters)
            uris << ManagedObjectExtensions::objectURI(*filter).toString();
        saved.insert(row->externalIdentifier(), uris);
    }
    return saved;
}

void EventKitController::preserveEKCalendarRelationships()
{
    EK_LOG(QStringLiteral("preserveEKCalendarRelationships"));
    const QUrl defaultURL = settings().URLForKey(KRDefaultCalendarIDURLKey);
    if (isObjectIDForAnEKCalendar(defaultURL)) {
        // The default calendar is kept under a second settings key, apart from the file, so it is
        // saved even when the file from an earlier call makes the function return below.
        settings().setURL(defaultURL, KRDefaultEventKitCalendarIdentifierKey);
        EK_LOG(QStringLiteral("EventKitController: Preserving Default EK Calendar: %1").arg(defaultURL.toString()));
    }
    const QString path = savedCalendarInfoPath();
    if (QFile::exists(path))
        return; // the earlier set waits for its restore
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store)
        return;
    QVariantMap saved;
    // On the main thread the default store is read directly; on another thread the read goes
    // through a block store, and the wait makes the captured map complete before it is used.
    if (isMainThread()) {
        saved = collectSavedRelationships(store);
    } else {
        store->performBlockAndWait([&](KRCalCalendarStore* blockStore) {
            blockStore->setName(QStringLiteral("preserveEKCalendarRelationships"));
            blockStore->setTracksChangesForSync(false);
            saved = collectSavedRelationships(blockStore);
        });
    }
    if (saved.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QString error;
    const QByteArray bytes = platform::plist::writeXml(saved, &error);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile replaces the target only at commit(), so a failed write leaves no partial file.
    // That matters because the file's mere existence stops later calls from saving.
    QSaveFile file(path);
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        KR_LOG_ERROR(QStringLiteral("Failed to write saved filter for dict: %1").arg(error.isEmpty() ? file.errorString() : error));
    EK_LOG(QStringLiteral("done preserveEKCalendarRelationships"));
}

void EventKitController::restoreEKCalendarRelationshipsIfNecessaryUsingStore(KRCalCalendarStore* store)
{
    // A restore queued by an update that ran just before mirroring went off would take back
    // what the switch-off just kept, with no rows to give it to.
    if (!store || !enabledEvents())
        return;
    // The copy is moved back: the default key gets the URL and the second key is removed, so a
    // later restore doesn't override a default chosen in the meantime.
    const QUrl defaultURL = settings().URLForKey(KRDefaultEventKitCalendarIdentifierKey);
    if (defaultURL.isValid() && !defaultURL.isEmpty()) {
        EK_LOG(QStringLiteral("EventKitController: Restoring Default EK Calendar: %1").arg(defaultURL.toString()));
        settings().setURL(defaultURL, KRDefaultCalendarIDURLKey);
        settings().removeObjectForKey(KRDefaultEventKitCalendarIdentifierKey);
    }
    const QString path = savedCalendarInfoPath();
    if (!QFile::exists(path))
        return;
    const auto read = platform::plist::readFile(path);
    if (!read.ok || read.value.typeId() != QMetaType::QVariantMap) {
        // Left in place: maybe a later version reads it.
        KR_LOG_WARN(QStringLiteral("The saved calendar relationships in %1 don't read: %2").arg(path, read.error));
        return;
    }
    const QVariantMap saved = read.value.toMap();
    const auto rows = rowsSortedByTitle(store);
    // Identifiers lead back to the rows because the rows were made anew and their old objects are
    // gone. An entry such as id1 with filters f1 and f2 adds the new row of id1 to the "calendars"
    // of both filters; a filter that is no longer found is passed over.
    for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
        std::shared_ptr<KRCalCalendarEK> row;
        for (auto& r : rows)
            if (r->externalIdentifier() == it.key())
                row = r; // the last of equal ones
        if (!row)
            continue;
        for (const QVariant& uri : it.value().toList())
            if (auto filter = store->objectWithURI(QUrl(uri.toString())))
                filter->addObject(row, QStringLiteral("calendars"));
    }
    store->saveChanges();
    // Removed only after the links are saved to the store. Its absence also lets
    // preserveEKCalendarRelationships() write the next set.
    QFile::remove(path);
}

void EventKitController::cleanUpStrayCachedDataIfEventKitSupportIsTurnedOff()
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    // A reset underway (switching off) removes the rows itself: turning off a second time would
    // save the calendars' filter links again while they are being deleted.
    if (!store || enabledEvents() || m_isResettingCache.load())
        return;
    // Counting is enough to decide, so the rows aren't loaded here; the removal fetches them
    // itself when there are some.
    const int calendars = store->countOfObjectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendarEK")));
    const int events = store->countOfObjectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEventEK")));
    if (calendars > 0 || events > 0) {
        KR_LOG_WARN(QStringLiteral("Found stray cached EK Events or EK Calendars while Apple Calendar support is turned off. Cleaning up."));
        ekSettingsChanged();
    }
}

} // namespace systemcalendar

namespace systemcalendar {
const QString kEKMainQueueLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.ek");
const QString kEKUpdateQueueLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.ekupdates");
// Posted by the controller for each change notice of its event store, ahead of its own update.
const QString EKEventStoreChangedNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("EKEventStoreChangedNotification");
const QString KREventKitUpdateNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitUpdateNotification");
// Posted when the refresh has been queued, not when it is done, so an observer can't count on
// finding the rebuilt rows yet.
const QString KREventKitRefreshNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitRefreshNotification");
const QString KREventKitSettingsChanged KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitSettingsChanged");
// Posted with the default store as its sender when mirroring is switched off, after the filter
// dictionary has left the settings.
const QString KRCalendarFilterChangedNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalendarFilterChangedNotification");
// The content is an XML property list whose root is a map from calendar identifier to filter URIs,
// despite the file's extension. A root of another type is refused at the restore and the file
// stays in place.
const QString kSavedCalendarInfoFileName KR_CONSTANT_LEVEL(0) = QStringLiteral("ekcalendarsavedfilterinfo.array");
const QString kCorvaneIDMapKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitCorvaneIDtoEKCalendarKey");
const QString KREventKitErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("EventKitControllerErrorDomain");
const QString kEKCacheDataStoreName KR_CONSTANT_LEVEL(0) = QStringLiteral("ekCacheDataStore");
const QString KREventKitReminderRefreshNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitReminderRefreshNotification");
const QString KREKReminderSettingsChanged KR_CONSTANT_LEVEL(0) = QStringLiteral("KREKReminderSettingsChanged");
const QString kRemindersURL KR_CONSTANT_LEVEL(0) = QStringLiteral("reminders://");
} // namespace systemcalendar
