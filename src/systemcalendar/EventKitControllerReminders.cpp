// The reminder half of the controller: the mirroring switch, the update road, the reminder-list
// rows, the import with the capture-list conversion, and the write-backs of the task model.
#include "systemcalendar/EventKitController.h"

#include "common/caches/KRCache.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/host/HostServices.h"
#include "model/KRCalCalendar.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "systemcalendar/SystemCalendarItems.h"
#include "systemcalendar/SystemReminders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <condition_variable>

using namespace objectstore;
using platform::TimeValue;
using platform::eventstore::EntityType;

namespace systemcalendar {

namespace {

#define EK_LOG(message) KR_LOG_AREA(KRLoggingEK, KRLogLevel::Info, message)

KRSharedUserDefaultsController& reminderSettings() { return KRDefaultKeys::sharedGroupDefaults(); }

void toMainThread(std::function<void()> block) { platform::dispatch::mainQueue().async(std::move(block)); }

bool onMainThreadNow() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// An entry that is no string and can't be turned into one comes out as an empty string.
QStringList identifierList(const QVariantList& list)
{
    QStringList out;
    for (const QVariant& v : list)
        out << v.toString();
    return out;
}

// Plain case-sensitive comparison by code unit, independent of the locale. Every sort and binary
// search by identifier here has to use this one order; with two different orders the searches
// would miss rows that exist.
bool keyLess(const QString& a, const QString& b) { return QString::compare(a, b) < 0; }

// Rows and reminders sorted by key, searched by binary search.
template <class It, class Key> It lowerBoundByKey(It begin, It end, const QString& key, Key keyOf)
{
    // Gives the first item whose key is not less than the wanted one, not necessarily a match.
    // With keys a, c, c, e a search for c lands on index 1 and a search for d on index 3, which is
    // e. The caller must therefore check for the end and compare the key itself.
    return std::lower_bound(begin, end, key, [&](const auto& item, const QString& k) { return keyLess(keyOf(item), k); });
}

// The pause before another try when the persistent store is closed. The log message at that place
// spells out the same 5 seconds, so change both together.
constexpr int kReminderRetryMs = 5000;

} // namespace

// Signalled when an update ends (or finds mirroring off).
struct EventKitController::UpdateWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false; // guarded by mutex
    // The flag is set under the mutex so that a waiter can't test it, find it false and then miss
    // the wake-up. The notification comes after the unlock, so a woken thread doesn't run straight
    // into a held mutex.
    void signal()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
    }
    // Returns at once with true when the signal came before the wait, and false when the time runs
    // out first. Nothing sets done back, so one object serves a single update.
    bool waitFor(double seconds)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done; });
    }
};

// ---- access and switching ----

void EventKitController::startReminders()
{
    // A store of its own: pending reminder removals are withdrawn without touching event writes.
    m_eventKitReminderStore = std::make_unique<EventStore>(nullptr, EventStore::Watch::No, EventStore::Opening::OnFirstUse);
    // Kept in a member because enabledReminders() tests this stored status and doesn't ask the
    // system itself. It is read again when the switch is turned on.
    m_ekAuthorizationStatusReminder = currentAuthorizationStatusForEntityType(int(EntityType::Reminder));
    m_reminderSupportObservation =
        reminderSettings().observeKey(KRDefaultKeys::KREKReminderSupportOn, [this](const QString&) { ekReminderSettingsChanged(); });
}

// Zeroing both times gets this pass through the guards of the delayed start: a last fetch at 0
// lies far outside the minimum interval, and a start stamp of 0 means that no update is running.
void EventKitController::firstReminderPass()
{
    m_lastUpdateStartedTimeReminder = 0;
    m_lastEKFetchTimeReminder = 0;
    m_setupRefreshNotificationReminder = true;
    startDelayedEKReminderCacheUpdate();
    // Rows left from a run with mirroring on are removed while it is off.
    toMainThread([this] {
        auto* store = KRCalCalendarStore::defaultCalendarStore();
        if (!enabledReminders() && store && !store->fetchObjects<KRProjectEK>({}, {}, false, 1).empty())
            ekReminderSettingsChanged();
    });
}

EventStore& EventKitController::eventKitReminderStore() { return *m_eventKitReminderStore; }

// Needs the queue, the switch and the stored authorization together. It is evaluated anew at each
// call, so work that was queued while mirroring was on notices when it has been turned off since.
bool EventKitController::enabledReminders() const
{
    return m_mainEventKitQueue && reminderSettings().boolForKey(KRDefaultKeys::KREKReminderSupportOn) &&
           m_ekAuthorizationStatusReminder.load() == platform::eventstore::Authorized;
}

// Empty also before startReminders() has made the store. An empty result is thus no proof that the
// user has no lists, and code that deletes rows has to allow for that.
QList<Calendar> EventKitController::allReminderCalendars() const
{
    return m_eventKitReminderStore ? m_eventKitReminderStore->calendarsForEntityType(EntityType::Reminder) : QList<Calendar>{};
}

// No value means that nothing is ignored and no filter is needed. With lists A, B, C and B ignored
// the result is A, C. When all of them are ignored the result is an empty list, which is not the
// same as no value.
std::optional<QStringList> EventKitController::ekReminderCalendarsFilter() const
{
    const QStringList ignored = identifierList(reminderSettings().arrayForKey(KRDefaultKeys::KREventKitReminderListsToIgnore));
    if (ignored.isEmpty())
        return std::nullopt;
    QStringList out;
    for (const Calendar& list : allReminderCalendars())
        if (!ignored.contains(list.calendarIdentifier))
            out << list.calendarIdentifier;
    return out;
}

// Turning on asks for access and does the rest in the answer: reset, update, then the repair of
// the task templates. Turning off just resets, which removes the list rows and starts no new
// update.
void EventKitController::ekReminderSettingsChanged()
{
    if (reminderSettings().boolForKey(KRDefaultKeys::KREKReminderSupportOn)) {
        EK_LOG(QStringLiteral("ekReminderSettingsChanged: Turning iOS Reminders ON"));
        m_ekAuthorizationStatusReminder = currentAuthorizationStatusForEntityType(int(EntityType::Reminder));
        m_eventKitReminderStore->requestAccessToEntityType(EntityType::Reminder, [this](bool, const QString&) {
            m_setupRefreshNotificationReminder = true;
            m_settingsChanged = true;
            // The reset must come before the update. It clears the start stamp right away, so in
            // the other order it would cancel the update that was just started.
            refreshEventKitReminderStore();
            updateEKReminderCacheData();
            // Goes to the same queue as the update requested above, because finding the default
            // project needs the list rows which that update writes.
            performBlockWhenMainEventKitQueueIsClear(
                [this] {
                    toMainThread([this] {
                        platform::NotificationCenter::defaultCenter().post(KREventKitReminderRefreshNotification, this);
                        if (auto* store = KRCalCalendarStore::defaultCalendarStore()) {
                            auto project = defaultEKProjectUsingStore(store);
                            for (auto& t : store->fetchObjects<KRCalTaskTemplate>(QStringLiteral("externalIdentifier == %@"),
                                                                                   {QStringLiteral("ekreminder")}))
                                if (project && !std::dynamic_pointer_cast<KRProjectEK>(t->project()))
                                    t->setProject(project);
                            store->saveChanges();
                        }
                    });
                },
                *m_eventKitUpdateQueue);
            // The reminders become the default place for tasks just when no usable choice is
            // stored; an existing one is left alone.
            if (!reminderSettings().URLForKey(KRDefaultTaskCalendarIDURLKey).isValid() || reminderSettings().URLForKey(KRDefaultTaskCalendarIDURLKey).isEmpty())
                reminderSettings().setObject(QUrl(kRemindersURL), KRDefaultTaskCalendarIDURLKey);
        });
    } else {
        EK_LOG(QStringLiteral("ekReminderSettingsChanged: Turning iOS Reminders OFF"));
        m_setupRefreshNotificationReminder = false;
        refreshEventKitReminderStore();
        // Takes back the value set when mirroring was turned on. Any other default the user has
        // chosen survives.
        if (reminderSettings().URLForKey(KRDefaultTaskCalendarIDURLKey) == QUrl(kRemindersURL))
            reminderSettings().removeObjectForKey(KRDefaultTaskCalendarIDURLKey);
    }
}

// ---- scheduling (main thread) ----

void EventKitController::startDelayedEKReminderCacheUpdate()
{
    if (!enabledReminders())
        return;
    // A timer already waiting covers this request too, so a burst of change notices ends in one
    // update.
    if (m_updateTimerReminder) {
        EK_LOG(QStringLiteral("_startDelayedEKReminderCacheUpdate called - but updateTime is already set.  Ignoring call."));
        return;
    }
    // Measured from the last fetch. A request inside the minimum interval is dropped and not
    // postponed.
    if (platform::currentTime() - m_lastEKFetchTimeReminder.load() <= kEKUpdateMinimumInterval)
        return;
    // An update is running and may have read its data before this change. The flag makes
    // finishReminderUpdate() start one more, however many requests came in meanwhile.
    if (m_lastUpdateStartedTimeReminder.load() != 0) {
        m_updateCacheOnFinishOfCacheUpdateForReminders = true;
        return;
    }
    // As long as this is false the update starts at the next turn of the event loop.
    // updateEKReminderCacheData() sets it, so later requests wait for the delay and are gathered.
    if (m_useTimerForUpdateReminders) {
        m_updateTimerReminder = std::make_unique<QTimer>();
        m_updateTimerReminder->setSingleShot(true);
        connect(m_updateTimerReminder.get(), &QTimer::timeout, this, [this] { updateEKReminderCacheData(); });
        m_updateTimerReminder->start(int(kEKUpdateDelaySeconds * 1000));
    } else {
        QTimer::singleShot(0, this, [this] { updateEKReminderCacheData(); });
    }
}

// Manual or not, the request passes the same guards as the others and can be dropped for the
// minimum interval.
void EventKitController::startEKReminderCacheUpdate()
{
    EK_LOG(QStringLiteral("Call made to manually kick off EK Reminder Cache update"));
    startDelayedEKReminderCacheUpdate();
}

// Nothing is stopped by force. The running update holds its own stamp and compares it at its
// checkpoints; once the stored one differs, it gives up and rolls back.
void EventKitController::cancelEKReminderCacheDataUpdate() { m_lastUpdateStartedTimeReminder = 0; }

void EventKitController::setSuspendEKCacheUpdates(bool on)
{
    // Raised before the cancel. In the other order a request arriving between the two steps could
    // start an update that nothing cancels.
    m_suspendEKCacheUpdates = on;
    if (on) {
        cancelEKReminderCacheDataUpdate();
        return;
    }
    // Reads and clears the note in one step, so any number of skipped updates is made up for by a
    // single one.
    if (m_skippedWhileSuspended.exchange(false))
        toMainThread([this] { updateEKReminderCacheData(); });
}

// A reset counts even with mirroring off, since it also runs when the switch is turned off. The
// start stamp counts just while mirroring is on.
bool EventKitController::reminderCacheIsBeingUpdated() const
{
    return (enabledReminders() && m_lastUpdateStartedTimeReminder.load() != 0) || m_isResettingCacheReminders.load();
}

// Starts an update and holds the calling thread until it ends or the time is nearly used up. When
// the guards reject the request or another update is running, it returns without waiting.
void EventKitController::cacheUpdateForBackgroundFetchWithTimeout(double limitSeconds)
{
    if (!enabledReminders() || platform::currentTime() - m_lastEKFetchTimeReminder.load() <= kEKUpdateMinimumInterval)
        return;
    if (m_lastUpdateStartedTimeReminder.load() != 0) {
        m_updateCacheOnFinishOfCacheUpdateForReminders = true;
        return;
    }
    updateEKReminderCacheData();
    std::shared_ptr<UpdateWait> wait;
    {
        std::lock_guard lock(m_updateWaitMutex);
        // The copy keeps the object alive if a newer update puts its own in the member while this
        // thread waits. It can be null when no update has got as far as making one.
        wait = m_updateWait;
    }
    // The slack is left to the caller for its own ending. A limit no longer than the slack means
    // no wait at all; the update goes on in either case, and also after a timeout.
    if (wait && limitSeconds > kEKBackgroundFetchSlack)
        wait->waitFor(limitSeconds - kEKBackgroundFetchSlack);
}

ReminderImportSummary EventKitController::lastReminderImport() const
{
    std::lock_guard lock(m_summaryMutex);
    return m_lastReminderImport;
}

// ---- one update ----

void EventKitController::updateEKReminderCacheData()
{
    // Off the main thread the timer is left alone, since a QTimer must be handled on the thread it
    // lives in. It then still fires later.
    if (m_updateTimerReminder && onMainThreadNow())
        m_updateTimerReminder.release()->deleteLater(); // a firing timer may be the caller
    m_useTimerForUpdateReminders = true;
    // This update answers the earlier requests for a follow-up. Requests that come from here on
    // set the flag again.
    m_updateCacheOnFinishOfCacheUpdateForReminders = false;
    m_updateCacheRunFirstTimeForReminders = true;
    // Tested before the stamp is taken: an update that can't begin must not look like a running
    // one, or later requests would wait for an end that never comes.
    if (!KRCalCalendarStore::persistentStoreIsOpen()) {
        EK_LOG(QStringLiteral("Call made to updateEKReminderCacheData but the Persistent Store is closed.  Will try again in 5 seconds."));
        QTimer::singleShot(kReminderRetryMs, this, [this] { updateEKReminderCacheData(); });
        return;
    }
    if (m_suspendEKCacheUpdates.load()) {
        EK_LOG(QStringLiteral("Skipping call to updateEKReminderCacheData - updates are currently suspended"));
        m_skippedWhileSuspended = true;
        return;
    }
    // A stamp of its own even when two updates start within one clock tick.
    TimeValue stamp = platform::currentTime();
    TimeValue previous = m_lastUpdateStartedTimeReminder.load();
    // With a previous stamp of 1000.0 and a clock still at 1000.0 the new stamp is 1000.000001.
    // The stamp is the identity of an update, so two equal ones could not be told apart.
    if (stamp <= previous)
        stamp = previous + 1e-6;
    // Storing the new stamp also retires an update still running: its own stamp is no longer the
    // current one, so it cancels itself at its next check.
    m_lastUpdateStartedTimeReminder = stamp;
    m_lastEKFetchTimeReminder = stamp;
    {
        std::lock_guard lock(m_updateWaitMutex);
        // A fresh object for each update, because a signalled one stays signalled. It is put in
        // place before the work is queued, so that even a very quick update finds it.
        m_updateWait = std::make_shared<UpdateWait>();
    }
    ++m_reminderUpdateCount;
    // The stamp travels by value with the block and tells this run later whether it is still the
    // current one.
    performBlockWhenMainEventKitQueueIsClear([this, stamp] { runReminderUpdate(stamp); }, *m_eventKitUpdateQueue);
}

// Each way out of runReminderUpdate() must pass here. Otherwise the stamp would stay set, waiting
// threads would sit out their time, and later requests would just raise the follow-up flag for an
// update that has already gone.
void EventKitController::finishReminderUpdate(TimeValue stamp)
{
    // Compare and clear: a newer update keeps its stamp.
    TimeValue expected = stamp;
    // If update 10 ends while 12 is stored, the comparison fails and 12 stays. A plain store of 0
    // would cancel the newer update.
    m_lastUpdateStartedTimeReminder.compare_exchange_strong(expected, 0);
    if (m_updateCacheOnFinishOfCacheUpdateForReminders.exchange(false))
        toMainThread([this] { updateEKReminderCacheData(); });
    std::shared_ptr<UpdateWait> wait;
    {
        std::lock_guard lock(m_updateWaitMutex);
        wait = m_updateWait;
    }
    if (wait)
        wait->signal();
}

// The program is ending: background work must not touch the store any more.
static bool programIsEnding() { return !QCoreApplication::instance() || QCoreApplication::closingDown(); }

// One fetch's hand-over from the reminder store's fetch thread to the update waiting for it.
struct EventKitController::ReminderAnswer {
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;  // guarded by mutex; found and reported are set before it and read after it
    bool abandoned = false; // the update stopped waiting; guarded by mutex
    EventStore::ReminderList found; // sorted by safe identifier; nullopt: the fetch failed
    QStringList reported;           // the lists the system listed at the answer
};

namespace {

// Sorted by safe identifier, each computed once.
void sortBySafeIdentifier(std::vector<EKReminder>& found)
{
    // Sorts pairs of key and position and moves each reminder once at the end. Keys c, a, b give
    // the positions 1, 2, 0. Being stable, it leaves reminders with the same identifier in the
    // order the fetch delivered.
    std::vector<std::pair<QString, size_t>> order;
    order.reserve(found.size());
    for (size_t i = 0; i < found.size(); ++i)
        order.emplace_back(safeExternalCalendarIdentifier(found[i]), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return keyLess(a.first, b.first); });
    std::vector<EKReminder> sorted;
    sorted.reserve(order.size());
    for (const auto& [key, index] : order)
        sorted.push_back(std::move(found[index]));
    found.swap(sorted);
}

// Turns fractional seconds into a point on the steady clock. The cast is needed because the clock
// counts whole ticks, and the steady clock keeps a change of the system time from stretching or
// cutting the wait.
std::chrono::steady_clock::time_point secondsFromNow(double seconds)
{
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

// Carries one update from the list rows to the saved tasks and blocks its thread meanwhile. List
// rows come first because the import looks up each reminder's project among them.
void EventKitController::runReminderUpdate(TimeValue stamp)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    // Tested again here, as time may have passed in the queue since the update was requested.
    if (!enabledReminders() || !store || programIsEnding()) {
        finishReminderUpdate(stamp);
        return;
    }
    // Phase 1: the list rows.
    store->performBlockAndWait([this](KRCalCalendarStore* blockStore) {
        blockStore->setName(QStringLiteral("updateEKReminderCacheData (EKCalendars)"));
        blockStore->setTracksChangesForSync(false);
        blockStore->setEventKitControllerOperation(true);
        updateEKProjectsCacheUsingStore(blockStore);
    });
    // A cancelled update stops before the fetch, so no answer arrives that nobody wants.
    if (!reminderUpdateIsCurrent(stamp)) {
        finishReminderUpdate(stamp);
        return;
    }

    // Phase 2: the fetch, on the reminder store's thread, sorted there and handed over.
    auto answer = std::make_shared<ReminderAnswer>();
    // Read once, so the deadline and the number in the warning agree even if the setting changes
    // during the run.
    const double waitSeconds = m_reminderFetchWaitSeconds.load();
    // Fixed before the fetch starts. The wait inside the store block and the one after it draw on
    // the same total.
    const auto deadline = secondsFromNow(waitSeconds);
    // The answer is held by shared pointer because the fetch may come back long after this method
    // has returned.
    m_eventKitReminderStore->fetchRemindersMatching(ekReminderCalendarsFilter(), [this, answer](EventStore::ReminderList found) {
        // Moves the fetch time to the moment of the answer. The import uses it as the limit for
        // deletions, and the delayed start as the beginning of its minimum interval.
        m_lastEKFetchTimeReminder = platform::currentTime();
        if (found)
            sortBySafeIdentifier(*found);
        QStringList reported;
        // Noted together with the answer, so that an empty result can be told apart from lists
        // that have vanished or are not loaded.
        for (const Calendar& list : allReminderCalendars())
            reported << list.calendarIdentifier;
        bool late = false;
        {
            std::lock_guard lock(answer->mutex);
            answer->found = std::move(found);
            answer->reported = std::move(reported);
            answer->answered = true;
            // Read under the same lock that sets answered. Either the update sees the answer or
            // this callback sees that the update gave up, so an answer is neither imported by both
            // nor lost between them.
            late = answer->abandoned;
        }
        answer->cv.notify_all();
        if (late)
            importLateReminderAnswer(answer);
    });
    // True as soon as the answer is there, also when the given time has already passed; false when
    // the time runs out without one.
    auto answeredBy = [&answer](std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(answer->mutex);
        return answer->cv.wait_until(lock, until, [&] { return answer->answered; });
    };

    // Phase 3: the task rows are read while the fetch runs, and the answer imported over them
    // in the same block. The block keeps the store's queue at most kEKReminderRowsHoldSeconds.
    // The update ends once the import is saved, before the block's store is taken down.
    bool imported = false;
    store->performBlockAndWait([&](KRCalCalendarStore* blockStore) {
        if (programIsEnding())
            return;
        auto rows = readReminderRows(blockStore);
        ++m_reminderRowReads;
        // Takes the earlier limit. With a hold of 2 s and a total wait of 60 s, for example, the
        // block lets go of the store after 2 s and the remaining 58 s are waited for outside it,
        // where other users of the store aren't held up.
        if (!answeredBy(std::min(deadline, secondsFromNow(kEKReminderRowsHoldSeconds))))
            return;
        // Needed just on this road, where the rows are older than the answer. The other roads read
        // them after it has arrived.
        if (answer->found)
            addRowsSavedSinceRead(blockStore, rows, *answer->found);
        applyReminderAnswer(blockStore, *answer, std::move(rows), stamp);
        imported = true;
        finishReminderUpdate(stamp);
    });
    if (imported)
        return;

    // Phase 4: a slow fetch: waited for up to the end, imported over rows read then.
    if (programIsEnding()) {
        // nothing more to do
    } else if (answeredBy(deadline)) {
        // The rows read earlier are gone with their block, and the store may have changed since.
        // No rows are passed, so the import reads them anew.
        store->performBlockAndWait([&](KRCalCalendarStore* blockStore) { applyReminderAnswer(blockStore, *answer, std::nullopt, stamp); });
    } else {
        bool late = false;
        {
            std::lock_guard lock(answer->mutex);
            // A last look under the lock: the answer may have come between the timeout and this
            // line. Without it such an answer would find abandoned still false and be imported by
            // nobody.
            late = answer->answered; // came in just now
            answer->abandoned = !late;
        }
        if (late)
            store->performBlockAndWait([&](KRCalCalendarStore* blockStore) { applyReminderAnswer(blockStore, *answer, std::nullopt, stamp); });
        else
            KR_LOG_WARN(QStringLiteral("The system reminder fetch did not answer in %1 s: this update ends, a later answer still imports").arg(waitSeconds));
    }
    finishReminderUpdate(stamp);
}

// A row saved elsewhere after the rows were read (a task made here and written to the system
// while the fetch ran) would otherwise get a second row from the answer.
void EventKitController::addRowsSavedSinceRead(KRCalCalendarStore* blockStore, std::vector<std::shared_ptr<KRCalTask>>& rows,
                                               const std::vector<EKReminder>& sorted) const
{
    // Collects the identifiers in the answer that have no row yet and asks the store once more for
    // just those. Reminders without an identifier can't be matched and are passed over.
    QVariantList unknown;
    for (const EKReminder& r : sorted) {
        const QString key = safeExternalCalendarIdentifier(r);
        auto it = lowerBoundByKey(rows.begin(), rows.end(), key, [](const auto& row) { return row->externalIdentifier(); });
        if (!key.isEmpty() && (it == rows.end() || (*it)->externalIdentifier() != key))
            unknown << key;
    }
    // The usual outcome when nothing new was made in the meantime, and it saves the second fetch.
    if (unknown.isEmpty())
        return;
    for (auto& row : blockStore->fetchObjects<KRCalTask>(QStringLiteral("isEKReminder == YES AND externalIdentifier IN %@"), {QVariant(unknown)})) {
        const QString key = row->externalIdentifier();
        // Inserted at its sorted place. The import searches these rows by bisection and would make
        // duplicates if the order were broken.
        rows.insert(lowerBoundByKey(rows.begin(), rows.end(), key, [](const auto& r) { return r->externalIdentifier(); }), std::move(row));
    }
}

// The common end of the in-time, slow and late roads. Rows are passed when the caller read them in
// this same store block; no value lets the import read them itself.
void EventKitController::applyReminderAnswer(KRCalCalendarStore* blockStore, const ReminderAnswer& answer,
                                             std::optional<std::vector<std::shared_ptr<KRCalTask>>> rows, TimeValue stamp)
{
    ReminderImportSummary summary;
    if (!answer.found) {
        // A failed fetch (or lists not loaded) is no empty answer: nothing is deleted.
        KR_LOG_WARN(QStringLiteral("The system reminders could not be read: keeping every reminder row"));
        summary.skipped = true;
    } else if (rows) {
        summary = importReminders(blockStore, std::move(*rows), *answer.found, stamp, answer.reported);
    } else {
        summary = importReminders(blockStore, *answer.found, stamp, answer.reported);
    }
    // Held just for the copy, not during the import, so lastReminderImport() doesn't have to wait
    // for a long run.
    std::lock_guard lock(m_summaryMutex);
    m_lastReminderImport = summary;
}

// Runs on the fetch thread after the update has given up waiting. The answer is still imported,
// provided mirroring is on and no other update has begun.
void EventKitController::importLateReminderAnswer(std::shared_ptr<ReminderAnswer> answer)
{
    ++m_lateReminderAnswers;
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    if (!enabledReminders() || !store || programIsEnding())
        return;
    // A stamp of its own, taken only while no update runs: a newer update fetches afresh.
    TimeValue stamp = std::max(platform::currentTime(), 1e-6);
    TimeValue idle = 0;
    // Tests for idle and claims the stamp in one step. With a separate test and store, an update
    // could start in between and have its stamp overwritten. The lower bound of 1e-6 above keeps
    // the claimed stamp from being 0, which means idle.
    if (!m_lastUpdateStartedTimeReminder.compare_exchange_strong(idle, stamp)) {
        EK_LOG(QStringLiteral("A late reminder fetch answer is dropped: a newer update is running"));
        return;
    }
    EK_LOG(QStringLiteral("Importing a late reminder fetch answer"));
    store->performBlockAndWait([&](KRCalCalendarStore* blockStore) { applyReminderAnswer(blockStore, *answer, std::nullopt, stamp); });
    finishReminderUpdate(stamp);
}

// ---- the import ----

CorvaneIDPtr EventKitController::importProjectForKey(const QString& key) const
{
    const QString text = reminderSettings().stringForKey(key);
    // A setting that is missing or empty gives null, which the callers take as no conversion being
    // set up.
    return text.isEmpty() ? nullptr : CorvaneID::CorvaneIDFromString(text);
}

ReminderImportSummary EventKitController::importReminders(KRCalCalendarStore* store, const std::vector<EKReminder>& sorted, TimeValue stamp,
                                                          const QStringList& reported)
{
    return importReminders(store, readReminderRows(store), sorted, stamp, reported);
}

// Delivers the rows in keyLess order of their external identifier, which importReminders() takes
// for granted in its searches.
std::vector<std::shared_ptr<KRCalTask>> EventKitController::readReminderRows(KRCalCalendarStore* store) const
{
    // The change test reads these of every row: fetched with the rows, not one by one.
    objectstore::FetchRequest rowsRequest = *store->taskFetchRequestForAllReminders();
    rowsRequest.setRelationshipKeyPathsForPrefetching({QStringLiteral("project"), QStringLiteral("notesInfo"), QStringLiteral("recurrenceRule")});
    std::vector<std::shared_ptr<KRCalTask>> rows = store->objectsForFetchRequest<KRCalTask>(rowsRequest);
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return keyLess(a->externalIdentifier(), b->externalIdentifier()); });
    return rows;
}

// Brings the task rows in line with one answer and saves. Both rows and sorted must be in keyLess
// order by identifier. Rows with a partner are refreshed, older rows without one are deleted, and
// reminders left over are inserted or converted.
ReminderImportSummary EventKitController::importReminders(KRCalCalendarStore* store, std::vector<std::shared_ptr<KRCalTask>> rows,
                                                          const std::vector<EKReminder>& sorted, TimeValue stamp, const QStringList& reported)
{
    ReminderImportSummary summary;
    const QElapsedTimer clock = [] { QElapsedTimer t; t.start(); return t; }();
    store->setName(QStringLiteral("updateEKCacheData (EKReminders)"));
    store->setTracksChangesForSync(false);
    store->setEventKitControllerOperation(true);
    auto projectForList = [this, store](const QString& list) -> std::shared_ptr<KRProject> { return krProjectWithEKCalendar(list, store); };

    // Phase 1: the rows, sorted by identifier (read by the caller).
    summary.rowsBefore = int(rows.size());
    EK_LOG(QStringLiteral("EventKitController: found %1 KRCalTaskEK records").arg(rows.size()));
    // Computed once for all phases: keys[j] always belongs to sorted[j].
    std::vector<QString> keys;
    keys.reserve(sorted.size());
    for (const EKReminder& r : sorted)
        keys.push_back(safeExternalCalendarIdentifier(r));
    // Marks reminders that have refreshed an existing row in phase 2, so that phase 3 handles the
    // remaining ones.
    std::vector<bool> used(sorted.size(), false);
    const TimeValue answered = m_lastEKFetchTimeReminder.load();
    const bool emptyAnswer = sorted.empty();
    // Asked after each row and each new reminder, so a cancelled update stops quickly. The result
    // is kept in the summary, which ends the loops and later leads to the rollback.
    auto cancelled = [&] {
        if (reminderUpdateIsCurrent(stamp))
            return false;
        EK_LOG(QStringLiteral("EK Reminder Cache Update was cancelled.  Abandoning this update process."));
        summary.cancelled = true;
        return true;
    };

    // Phase 2: refresh or delete each row.
    std::vector<bool> removed(rows.size(), false);
    for (size_t i = 0; i < rows.size() && !summary.cancelled; ++i) {
        auto& row = rows[i];
        const QString key = row->externalIdentifier();
        // Finds the first of a run of equal keys. With keys a, b, b, c and a row b it lands on
        // index 1; the loop then takes 1 and 2, and where the two differ the last one decides what
        // the row holds.
        auto it = std::lower_bound(keys.begin(), keys.end(), key, keyLess);
        if (it != keys.end() && *it == key && !key.isEmpty()) {
            // Every reminder of this identifier refreshes the one row.
            for (auto j = size_t(it - keys.begin()); j < keys.size() && keys[j] == key; ++j) {
                if (updateDataIfNecessaryFromEkReminder(*row, sorted[j], projectForList))
                    ++summary.updated;
                used[j] = true;
            }
        } else if (row->dateForKey(QStringLiteral("createdDate")) < answered) {
            // An empty answer deletes only rows of lists the system still reports.
            const auto project = row->project();
            const bool listReported = project && reported.contains(project->externalIdentifier());
            // If the answer holds at least one reminder, an old unmatched row goes. If it is
            // empty, the row goes just when its list is among those reported; a row without a
            // project then stays.
            if (!emptyAnswer || listReported) {
                if (!key.isEmpty())
                    KRCache::eventKitExtraDataCache().removeObjectForKey(key);
                store->deleteObject(row);
                // The row is marked and not taken out here, because removed and rows share their
                // indexes until the loop is done.
                removed[i] = true;
                ++summary.deleted;
            }
        }
        cancelled();
    }
    if (!summary.cancelled) {
        std::vector<std::shared_ptr<KRCalTask>> kept;
        for (size_t i = 0; i < rows.size(); ++i)
            if (!removed[i])
                kept.push_back(rows[i]);
        // Deleted rows must leave before phase 3, or a new reminder could be matched with one. The
        // order is kept, so the searches still work.
        rows.swap(kept);
    }

    // Phase 3: new reminders, converted when they sit in the capture list.
    struct Conversion {
        std::shared_ptr<KRCalTask> task;
        EKReminder reminder;
    };
    std::vector<Conversion> conversions;
    if (!summary.cancelled) {
        auto builtIn = KRCalCalendar::KRBuiltInReminderCalendarUsingStore(store);
        const CorvaneIDPtr from = importProjectForKey(KRDefaultKeys::KREKReminderConvertFromReminderList);
        const CorvaneIDPtr to = importProjectForKey(KRDefaultKeys::KREKReminderConvertToKRSyncAccount);
        auto target = to ? std::dynamic_pointer_cast<KRProject>(store->fetchObjectWithID(to)) : nullptr;
        auto targetCalendar = to && !to->projectCalendarID().isNull() ? std::dynamic_pointer_cast<KRCalCalendar>(store->objectWithID(to->projectCalendarID()))
                                                                      : nullptr;
        // Conversion needs both settings, a target project that can be found and its calendar. If
        // one is missing, reminders of the capture list are mirrored like all the others.
        bool armed = from && !from->safeIdentifier().isEmpty() && target && targetCalendar;
        if (armed) {
            // A list the program can't remove from would only be copied again and again.
            const auto capture = m_eventKitReminderStore->calendarWithIdentifier(from->safeIdentifier());
            if (!capture || !capture->allowsContentModifications || capture->immutable) {
                KR_LOG_WARN(QStringLiteral("The capture list %1 is missing or read-only: no conversion").arg(from->safeIdentifier()));
                armed = false;
            }
        }
        for (size_t j = 0; j < sorted.size() && !summary.cancelled; ++j) {
            if (used[j])
                continue;
            const EKReminder& r = sorted[j];
            // Counts the reminders without an earlier row, not the whole answer.
            ++summary.scanned;
            if (r.completed)
                ++summary.completed;
            // Without an identifier the row could not be found again by the next update, which
            // would then insert the same reminder once more.
            if (keys[j].isEmpty()) {
                KR_LOG_WARN(QStringLiteral("A system reminder without identifier is left out: %1").arg(r.title));
                continue;
            }
            // Searches also among the rows inserted by this loop. If two new reminders share the
            // identifier x, the first makes the row and the second refreshes it.
            auto match = lowerBoundByKey(rows.begin(), rows.end(), keys[j], [](const auto& row) { return row->externalIdentifier(); });
            if (match != rows.end() && (*match)->externalIdentifier() == keys[j]) {
                if (updateDataIfNecessaryFromEkReminder(**match, r, projectForList))
                    ++summary.updated;
                continue;
            }
            auto task = store->insertNewObjectOfType<KRCalTask>();
            if (!task)
                continue;
            if (armed && r.calendarIdentifier == from->safeIdentifier()) {
                EK_LOG(QStringLiteral("Converting %1 to a KR Task").arg(r.title));
                copyDataFromEkReminder(*task, r, false, projectForList);
                task->setCalendar(targetCalendar);
                task->setIsEKReminder(false);
                // Cut loose from the system reminder, which is about to be removed. With the
                // identifier and the reminder mark left on, a later update would find no partner
                // for the task and delete it.
                task->setValue(QVariant(), QStringLiteral("externalIdentifier"));
                task->setProject(target);
                // The reminder is kept beside its task because it can be removed from the system
                // just after the save has succeeded.
                conversions.push_back({task, r});
            } else {
                copyDataFromEkReminder(*task, r, true, projectForList);
                task->setCalendar(builtIn);
                task->setIsEKReminder(true);
                // Keeps the rows sorted for the remaining searches of this loop.
                rows.insert(lowerBoundByKey(rows.begin(), rows.end(), keys[j], [](const auto& row) { return row->externalIdentifier(); }), task);
                ++summary.inserted;
            }
            cancelled();
        }
    }

    // Phase 4: save, or roll back a cancelled update. Converted reminders leave the system only
    // after their tasks are saved; a removal that fails takes its task back out, so the next
    // update converts the reminder once more instead of leaving two copies.
    if (summary.cancelled) {
        EK_LOG(QStringLiteral("EventKitController rolling back updateEKCacheData changes since the update was cancelled"));
        // Nothing has been saved up to here, so dropping the pending changes undoes the whole run.
        // The counts in the returned summary then describe work that was thrown away.
        store->reset();
        m_eventKitReminderStore->reset();
        return summary;
    }
    // A run without changes skips the save and goes on as a success. When the save fails, the
    // method returns before the removal loop, so the captured reminders stay in the system and can
    // be converted next time.
    if (Error error = store->hasChanges() ? store->saveChanges() : Error(); error.isError()) {
        KR_LOG_WARN(QStringLiteral("The reminder import could not be saved: %1").arg(error.description()));
        store->reset();
        m_eventKitReminderStore->reset();
        return summary;
    }
    bool rolledBack = false;
    for (const Conversion& c : conversions) {
        QString error;
        if (m_eventKitReminderStore->removeReminder(c.reminder, true, &error)) {
            ++summary.converted;
            continue;
        }
        KR_LOG_WARN(QStringLiteral("Couldn't delete the Reminder: %1 due to error: %2").arg(c.reminder.title, error));
        ++summary.failedRemovals;
        // Just noted as deleted here; one save after the loop covers all failed removals.
        store->deleteObject(c.task);
        rolledBack = true;
    }
    // Comes after the removals, so that one which failed is withdrawn and doesn't linger in the
    // reminder store.
    m_eventKitReminderStore->reset();
    if (rolledBack)
        store->saveChanges();
    EK_LOG(QStringLiteral("EK Reminder Cache Update (%1 sec): %2 scanned, %3 rows before, %4 updated, %5 imported, %6 inserted, %7 deleted, "
                          "%8 completed")
               .arg(clock.elapsed() / 1000.0)
               .arg(summary.scanned)
               .arg(summary.rowsBefore)
               .arg(summary.updated)
               .arg(summary.converted)
               .arg(summary.inserted)
               .arg(summary.deleted)
               .arg(summary.completed));
    return summary;
}

// Moves the tasks already mirrored from the capture list to the target project, working on the
// stored rows without a new fetch. It has to be called on the main thread; from another one it
// logs an error and does nothing.
void EventKitController::importAllRemindersIntoCorvaneProjectNow()
{
    const CorvaneIDPtr from = importProjectForKey(KRDefaultKeys::KREKReminderConvertFromReminderList);
    const CorvaneIDPtr to = importProjectForKey(KRDefaultKeys::KREKReminderConvertToKRSyncAccount);
    auto* defaultStore = KRCalCalendarStore::defaultCalendarStore();
    if (!onMainThreadNow() || !from || !to || !defaultStore) {
        KR_LOG_ERROR(QStringLiteral("importAllRemindersIntoCorvaneProjectNow could not import because the projects were not set"));
        return;
    }
    defaultStore->performBlock([this, from, to](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("importAllRemindersIntoCorvaneProjectNow (EKReminders)"));
        // Change tracking for sync is not switched off here, unlike in the regular import.
        store->setEventKitControllerOperation(true);
        auto list = krProjectWithEKCalendar(from->safeIdentifier(), store);
        // The projects are looked up in the block's own store, since objects of one store must not
        // be used in another. Just the identifiers are carried over.
        auto target = std::dynamic_pointer_cast<KRProject>(store->fetchObjectWithID(to));
        auto calendar = to->projectCalendarID().isNull() ? nullptr : std::dynamic_pointer_cast<KRCalCalendar>(store->objectWithID(to->projectCalendarID()));
        if (!list || !target) {
            KR_LOG_ERROR(QStringLiteral("importAllRemindersIntoCorvaneProjectNow could not import because the projects were not set"));
            return;
        }
        const auto tasks = store->objectsForFetchRequest<KRCalTask>(*store->taskFetchRequestWithTasksInProject(list, true));
        EK_LOG(QStringLiteral("Importing all reminders from %1 to %2").arg(list->title(), target->title()));
        for (const auto& task : tasks) {
            // The calendar is set by hand just for an inbox as target; otherwise the task keeps
            // its calendar at this point.
            if (target->isInbox())
                task->setCalendar(calendar);
            task->setProjectAndUpdateSyncAccountForProject(target);
        }
        store->saveChanges();
        EK_LOG(QStringLiteral("Finished importing %1 reminders").arg(tasks.size()));
        // Showing the overlay is user interface work and has to happen on the main thread.
        toMainThread([] { host::showOverlay(krmodel::localized(QStringLiteral("Import Complete!"))); });
    });
}

// ---- full reset ----

void EventKitController::refreshEventKitReminderStore()
{
    // Sets the mark and tests the old value in one step, so overlapping requests lead to a single
    // reset.
    if (m_isResettingCacheReminders.exchange(true))
        return;
    EK_LOG(QStringLiteral("EventKitController refreshEventKitReminderStore"));
    // A running update is told to give up first, as the rows it works with are about to be
    // removed.
    cancelEKReminderCacheDataUpdate();
    m_mainEventKitQueue->async([this] {
        // The dictionary holds the very row objects that are removed below and must not hand them
        // out any more.
        resetProjectDictionaryCache();
        if (auto* store = KRCalCalendarStore::defaultCalendarStore()) {
            store->performBlockAndWait([](KRCalCalendarStore* blockStore) {
                blockStore->setName(QStringLiteral("ekReminderRefreshEventKitStore"));
                blockStore->setTracksChangesForSync(false);
                RemoveAllCacheObjectsInKRCacheForEntityType(EKEntityReminderLists, blockStore);
            });
        }
        // Lowered before the new update is requested, so the reset counts as over and another one
        // can be accepted.
        m_isResettingCacheReminders = false;
        if (enabledReminders())
            toMainThread([this] { updateEKReminderCacheData(); });
    });
}

// ---- reminder-list rows ----

void EventKitController::updateEKProjectsCacheUsingStore(KRCalCalendarStore* store)
{
    if (!store)
        return;
    // A second caller doesn't wait while another pass is doing the same work. It returns at once,
    // possibly before the rows are fresh.
    std::unique_lock lock(m_ekProjectCacheUpdateLock, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    // Remembered and put back at the end, because a caller may already have set the mark for its
    // own larger operation.
    const bool wasControllerOperation = store->isEventKitControllerOperation();
    store->setEventKitControllerOperation(true);
    QList<Calendar> lists = allReminderCalendars();
    const auto rows = store->fetchObjects<KRProjectEK>();
    // The limit for deletions: a row created while this pass is running is not older than this and
    // stays, even if its list is not in the snapshot above.
    const TimeValue started = platform::currentTime();

    // Phase 1: the ignore list; one naming every list is dropped.
    const QStringList ignored = identifierList(reminderSettings().arrayForKey(KRDefaultKeys::KREventKitReminderListsToIgnore));
    if (!ignored.isEmpty()) {
        int count = 0;
        for (const Calendar& list : lists)
            count += ignored.contains(list.calendarIdentifier) ? 1 : 0;
        // With lists A and B and an ignore list A, B, X the count is 2 of 2, so the setting is
        // removed and both are mirrored. With just A ignored the count is 1 and B remains.
        if (count == lists.size())
            reminderSettings().removeObjectForKey(KRDefaultKeys::KREventKitReminderListsToIgnore);
        else
            lists.removeIf([&](const Calendar& list) { return ignored.contains(list.calendarIdentifier); });
    }
    // A registry that lists nothing says nothing about the rows.
    const bool keepUnmatched = allReminderCalendars().isEmpty();

    // Phase 2: refresh or delete the rows; insert the new lists.
    int updated = 0, inserted = 0, deleted = 0;
    for (const auto& row : rows) {
        const QString id = row->externalIdentifier();
        const auto match = std::find_if(lists.begin(), lists.end(), [&](const Calendar& c) { return c.calendarIdentifier == id; });
        if (match == lists.end()) {
            if (!keepUnmatched && row->dateForKey(QStringLiteral("createdDate")) < started) {
                // The reminder tasks go before their list row. Templates and tasks that are no
                // system reminders are spared.
                for (auto& task : row->tasks())
                    if (!std::dynamic_pointer_cast<KRCalTaskTemplate>(task) && task->isEKReminder())
                        store->deleteObject(task);
                store->deleteObject(row);
                ++deleted;
            }
            continue;
        }
        if (updateDataIfNecessaryFromEkCalendar(*row, *match))
            ++updated;
        // A matched list is taken out, so what is left after the loop is new. It also means that a
        // second row with the same identifier finds no partner and is treated as unmatched.
        lists.erase(match);
    }
    for (const Calendar& list : std::as_const(lists)) {
        auto row = store->insertNewObjectOfType<KRProjectEK>();
        if (!row)
            continue;
        // Stamped with the start of this pass, so this same pass would not count the row as an old
        // one.
        row->setDate(started, QStringLiteral("createdDate"));
        setEkCalendar(*row, list);
        ++inserted;
    }
    if (updated + inserted + deleted > 0)
        store->saveChanges();
    store->setEventKitControllerOperation(wasControllerOperation);
    // Released first, so this method doesn't wait for the dictionary lock while holding the one
    // addEKCalendarToProjectCache() blocks on.
    lock.unlock();
    if (updated + inserted + deleted > 0)
        resetProjectDictionaryCache();
    EK_LOG(QStringLiteral("EK Project Cache Update Summary: %1 ProjectEK Objects Updated, %2 Inserted, %3 Deleted").arg(updated).arg(inserted).arg(deleted));
}

// Keeps one map per store, found by its UID, because row objects belong to the store they were
// fetched from. The caller gets its own copy and can read it without the lock.
EventKitController::ProjectMap EventKitController::projectDictionaryUsingStore(KRCalCalendarStore* store)
{
    std::lock_guard lock(m_projectDictionaryLock);
    if (!store)
        return {};
    const QString uid = store->storeUID();
    // An empty map counts as a miss. Otherwise a lookup made before the first lists arrived would
    // hide them until the next reset.
    if (auto it = m_projectDictionary.constFind(uid); it != m_projectDictionary.cend() && !it->isEmpty())
        return *it;
    EK_LOG(QStringLiteral("EventKitController: projectDictionary cache miss"));
    auto rows = store->fetchObjects<KRProjectEK>();
    if (rows.empty()) {
        EK_LOG(QStringLiteral("projectDictionaryUsingStore found 0 ek projects in the cache.  Refreshing and trying again."));
        // Called with the dictionary lock held, and the refresh may clear the dictionary, which
        // takes that lock again. The mutex therefore has to be one that the same thread may lock
        // twice.
        updateEKProjectsCacheUsingStore(store);
        rows = store->fetchObjects<KRProjectEK>();
    }
    ProjectMap map;
    for (auto& row : rows)
        map.insert(row->externalIdentifier(), row);
    m_projectDictionary.insert(uid, map);
    return map;
}

void EventKitController::resetProjectDictionaryCache()
{
    EK_LOG(QStringLiteral("EventKitController: resetting project dictionary cache"));
    std::lock_guard lock(m_projectDictionaryLock);
    m_projectDictionary.clear();
}

// Null for an identifier that has no list row, and also without a store.
std::shared_ptr<KRProjectEK> EventKitController::krProjectWithEKCalendar(const QString& listIdentifier, KRCalCalendarStore* store)
{
    return projectDictionaryUsingStore(store).value(listIdentifier);
}

std::shared_ptr<KRProjectEK> EventKitController::defaultEKProjectUsingStore(KRCalCalendarStore* store)
{
    if (!enabledReminders() || !store)
        return nullptr;
    const auto list = m_eventKitReminderStore->defaultCalendarForNewReminders();
    return list ? krProjectWithEKCalendar(list->calendarIdentifier, store) : nullptr;
}

// Compares the URI built from each row's identifier. If none fits, the list rows are refreshed
// once and searched again, except while an update is running, which is bringing in the rows
// anyway.
std::shared_ptr<KRProjectEK> EventKitController::krProjectWithObjectURI(const QUrl& uri, KRCalCalendarStore* store)
{
    if (!store)
        return nullptr;
    auto find = [&]() -> std::shared_ptr<KRProjectEK> {
        for (auto& row : store->fetchObjects<KRProjectEK>())
            if (objectURIForIdentifier(row->externalIdentifier()) == uri)
                return row;
        return nullptr;
    };
    if (auto row = find())
        return row;
    EK_LOG(QStringLiteral("krProjectWithObjectURI couldn't find object with URI: %1").arg(uri.toString()));
    if (cacheIsBeingUpdated())
        return nullptr;
    updateEKProjectsCacheUsingStore(store);
    return find();
}

// Adds the row for a single list without waiting for the next full pass. Here the lock is waited
// for, since the row has to be made; the full pass just leaves when the lock is taken.
std::shared_ptr<KRProjectEK> EventKitController::addEKCalendarToProjectCache(const Calendar& list, KRCalCalendarStore* store)
{
    if (!store)
        return nullptr;
    std::shared_ptr<KRProjectEK> row;
    {
        std::lock_guard lock(m_ekProjectCacheUpdateLock);
        const bool was = store->isEventKitControllerOperation();
        store->setEventKitControllerOperation(true);
        row = store->insertNewObjectOfType<KRProjectEK>();
        if (row)
            setEkCalendar(*row, list);
        store->saveChanges();
        store->setEventKitControllerOperation(was);
    }
    resetProjectDictionaryCache();
    return row;
}

// ---- write-backs of the task model ----

void EventKitController::updateReminder(KRCalTask* task)
{
    if (!task || !enabledReminders())
        return;
    // Null when the task's store is of another kind; the default project is then looked up in
    // another way below.
    auto* store = dynamic_cast<KRCalCalendarStore*>(task->store());
    ReminderSaveContext context;
    context.listForProject = [this](const std::shared_ptr<KRProject>& project) -> std::optional<Calendar> {
        // A task without a project, or with one whose identifier the system doesn't know, yields
        // no list.
        return project ? m_eventKitReminderStore->calendarWithIdentifier(project->externalIdentifier()) : std::nullopt;
    };
    // The project must come from the task's own store. The default store is used as a substitute
    // just on the main thread; elsewhere there is no default project.
    context.defaultProject = [this, store]() -> std::shared_ptr<KRProject> {
        if (store)
            return defaultEKProjectUsingStore(store);
        return onMainThreadNow() ? defaultEKProjectUsingStore(KRCalCalendarStore::defaultCalendarStore()) : nullptr;
    };
    saveChangesToEKStore(*task, *m_eventKitReminderStore, true, context);
}

void EventKitController::deleteReminder(KRCalTask* task)
{
    if (!task || task->externalIdentifier().isEmpty())
        return;
    // A reminder the system no longer has counts as deleted already.
    auto reminder = m_eventKitReminderStore->reminderWithIdentifier(task->externalIdentifier());
    if (!reminder)
        return;
    QString error;
    // The caller learns nothing of a failure; it is logged and the reminder stays in the system.
    if (!m_eventKitReminderStore->removeReminder(*reminder, true, &error))
        KR_LOG_WARN(QStringLiteral("The reminder \"%1\" could not be removed: %2").arg(reminder->title, error));
}

void EventKitController::updateProject(KRProjectEK* project)
{
    if (!project || !enabledReminders())
        return;
    saveChangesToEKStore(*project, *m_eventKitReminderStore, true);
    // The map is keyed by identifier, so it is rebuilt from the stored rows at the next lookup.
    resetProjectDictionaryCache();
}

void EventKitController::deleteProject(KRProjectEK* project)
{
    if (!project || project->externalIdentifier().isEmpty())
        return;
    QString error;
    if (!m_eventKitReminderStore->removeCalendar(project->externalIdentifier(), &error))
        KR_LOG_WARN(QStringLiteral("The reminder list \"%1\" could not be removed: %2").arg(project->title(), error));
    // Cleared after a failed removal as well, which costs no more than one new fetch of the rows.
    resetProjectDictionaryCache();
}

} // namespace systemcalendar
