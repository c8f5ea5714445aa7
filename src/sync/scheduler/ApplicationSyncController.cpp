/*
 * Decides when accounts sync and puts their operations on one queue. Cron blocks and a returning
 * network lead to _autoSyncPeriodic(), which picks the accounts that are due and starts a
 * countdown ending in syncAccount(). That method is the gate: it checks the store, a running
 * reset, the service's requested wait and the sign-in, then queues an operation or asks about a
 * first sync. Finished operations leave their waits in m_busy, which the gate reads next time.
 * Blocks that run later on the cron table or main queue hold weak pointers, so a shared_ptr must
 * own the controller.
 */
#include "sync/scheduler/ApplicationSyncController.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/StaticInit.h"

#include "sync/scheduler/SyncProgressPanel.h"
#include "sync/scheduler/SyncSchedulerSupport.h"

#include "sync/core/CronTabController.h"
#include "sync/core/SyncClock.h"
#include "sync/core/SyncCoreServices.h"

#include "common/caches/KRCache.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/host/HostServices.h"
#include "model/KRCalCalendar.h"
#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"

#include <algorithm>
#include <cmath>

using namespace objectstore;

namespace {
// Start value that differs from 0 and from any positive interval, so the first
// setAutoSyncMinutes() with one of those is not taken for a repeat. Being negative, it also makes
// reachabilityChanged() do nothing until an interval is set.
constexpr qint64 kIntervalNotSet = -100;
constexpr double kObserverDelay = 2.0;
constexpr double kReachabilityDelay = 1.0;
// Seconds in a week: 7 * 24 * 3600 = 604800.
constexpr double kWeeklyInterval = 604800.0;
constexpr quint64 kWeeklyPriority = 2;
constexpr quint64 kIntervalPriority = 1;
constexpr quint64 kReachabilityPriority = 1;

std::mutex g_sharedMutex;

// Guarded by g_sharedMutex. Made after the notification centre, so at exit it goes first and the
// controller's observer tokens still find the centre.
std::shared_ptr<ApplicationSyncController>& sharedSlot()
{
    platform::NotificationCenter::defaultCenter();
    static std::shared_ptr<ApplicationSyncController> slot;
    return slot;
}
std::mutex g_hooksMutex;
ApplicationSyncController::SubscribedCalendarRefresher g_refresher; // guarded by g_hooksMutex

using syncscheduler::scaledMs;
using syncscheduler::syncLogging;

// The caller builds the text even when logging is off; only the writing is skipped. Where building
// it should be avoided too, the caller tests syncLogging() first.
void syncLog(const QString& line)
{
    if (syncLogging())
        KR_LOG_INFO(line);
}

const char* yesNo(bool b) { return b ? "Y" : "N"; }
} // namespace

// ---- The shared instance ----

std::shared_ptr<ApplicationSyncController> ApplicationSyncController::shared()
{
    std::unique_lock lock(g_sharedMutex);
    auto& slot = sharedSlot();
    if (!slot) {
        slot = std::make_shared<ApplicationSyncController>();
        // A reference of its own, because after the unlock another thread may empty the slot
        // through resetShared().
        auto made = slot;
        // Unlocked before the base class is told: the mutex is not recursive, so a call back into
        // shared() from there would deadlock.
        lock.unlock();
        ApplicationSyncBaseController::setSharedSyncController(made);
        return made;
    }
    return slot;
}

void ApplicationSyncController::resetShared()
{
    // The instance is moved out under the lock but cancelled and released outside it, so work done
    // while stopping may call shared() without a deadlock. The slot is empty afterwards, and the
    // next shared() makes a new controller.
    std::shared_ptr<ApplicationSyncController> old;
    {
        std::lock_guard lock(g_sharedMutex);
        old = std::move(sharedSlot());
    }
    if (old)
        old->cancelAllSyncOperations();
    ApplicationSyncBaseController::setSharedSyncController(nullptr);
}

void ApplicationSyncController::setSubscribedCalendarRefresher(SubscribedCalendarRefresher refresher)
{
    // An empty function uninstalls the refresher; syncSubscribedCalendars() then only logs how
    // many calendars it found.
    std::lock_guard lock(g_hooksMutex);
    g_refresher = std::move(refresher);
}

// ---- Construction ----

ApplicationSyncController::ApplicationSyncController()
{
    m_autoSyncMinutes = kIntervalNotSet;
    // No HTTP response is cached in the helper: Qt keeps none unless a network manager is given
    // a cache, and the helper gives none.
    m_setupTimer.setSingleShot(true);
    // The timers are members and end with the controller, so their lambdas hold plain this. A weak
    // pointer could not be taken here: weak_from_this() is still empty while the constructor runs.
    QObject::connect(&m_setupTimer, &QTimer::timeout, [this] { setupNotifications(); });
    m_setupTimer.start(scaledMs(kObserverDelay));
    m_autoSyncTimer.setSingleShot(true);
    m_autoSyncTimer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&m_autoSyncTimer, &QTimer::timeout, [this] { _autosyncHandler(); });
    // Operations queued by other paths than the gate name their service's wait too.
    m_queue.setFinishedObserver([busy = m_busy](const SyncOperation& operation) { busy->take(operation.syncResults(), false); });
}

ApplicationSyncController::~ApplicationSyncController()
{
    m_autoSyncTimer.stop();
    // The connection's context object is the shared SyncReachability, not this controller, so Qt
    // would not cut it when the controller dies and the lambda would run on a dead pointer.
    QObject::disconnect(m_reachabilityConnection);
}

void ApplicationSyncController::setupNotifications()
{
    // A second run would register each observer again, and every notification would then be
    // handled twice.
    if (m_notificationsSetUp)
        return;
    m_notificationsSetUp = true;
    // Matters when the method is called directly, before the delay has passed.
    m_setupTimer.stop();
    auto& center = platform::NotificationCenter::defaultCenter();
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    auto add = [&](const QString& name, const void* object, platform::NotificationCenter::Handler handler) {
        m_observers.emplace_back(center, center.addObserver(name, object, std::move(handler)));
    };
    add(KRCalendarStoreChangedNotification, store, [this](const platform::Notification& n) {
        // Updated and inserted objects are handed on as one list. Only the inserted ones are
        // searched for an account, since a new account is what may make the network watch
        // necessary.
        ObjectList changed = managedObjectsFromVariant(n.userInfo.value(NSUpdatedObjectsKey));
        const ObjectList inserted = managedObjectsFromVariant(n.userInfo.value(NSInsertedObjectsKey));
        changed.insert(changed.end(), inserted.begin(), inserted.end());
        if (std::any_of(inserted.begin(), inserted.end(), [](const auto& o) { return std::dynamic_pointer_cast<KRSyncAccount>(o) != nullptr; }))
            platform::dispatch::mainQueue().async([] { SyncReachability::shared().startMonitoring(); });
        _handleNotificationOfChangeForAutoSync(changed);
    });
    add(KRSettingToBeSyncedByCloud, nullptr, [this](const platform::Notification&) { _handleSettingsAutoSync(); });
    add(DatabaseRefreshedNotification, nullptr, [this](const platform::Notification& n) { handleDatabaseRefresh(n.userInfo); });
    add(kDatabaseWillCloseNotification, nullptr, [this](const platform::Notification&) { cancelAllSyncOperations(); });
    add(kWorkspaceWillSleepNotification, nullptr, [this](const platform::Notification&) { receiveSleepNote(); });
    add(kWorkspaceDidWakeNotification, nullptr, [](const platform::Notification&) {
        if (KRLogging::areas() != 0)
            KR_LOG_INFO(QStringLiteral("ApplicationSyncController receiveWakeNote"));
    });
    // The network is watched once the store holds an account (here, when one is inserted, or at
    // the first account sync): before that nothing syncs, and the watch loads the desktop's
    // network libraries, a few MB the helper would hold for nothing.
    auto& reachability = SyncReachability::shared();
    // Connected before the watch is started below, so a status reported during the start is not
    // lost. The connection is kept for the destructor.
    m_reachabilityConnection = QObject::connect(&reachability, &SyncReachability::statusChanged, &reachability,
                                                [this](SyncReachability::Status s) { reachabilityChanged(s); });
    if (!allAccounts().empty())
        reachability.startMonitoring();
}

// ---- The queue ----

void ApplicationSyncController::addSyncOperation(const std::shared_ptr<SyncOperation>& operation) { m_queue.addOperation(operation); }

// Applies the service's wait, but none of the gate's checks of store, reset and sign-in. False
// means that nothing was queued: the operation was null or the wait is still running.
bool ApplicationSyncController::addAccountSyncOperation(const std::shared_ptr<SyncOperation>& operation)
{
    if (!operation)
        return false;
    const ObjectID account = operation->syncAccountDictionary().value(kSyncResultObjectID).value<ObjectID>();
    if (const auto until = busyUntil(account); until && platform::Clock::now() < *until) {
        KR_LOG_INFO(QStringLiteral("%1 operation not queued: its service asked to wait %2 more seconds")
                        .arg(operation->syncOperationType())
                        .arg(qint64(std::ceil(*until - platform::Clock::now()))));
        return false;
    }
    addSyncOperation(operation);
    return true;
}

// Cancels just the operations whose account dictionary carries this ID; those of other accounts go
// on. An empty whenStopped is passed on as an empty function.
void ApplicationSyncController::cancelSyncOperationsOfAccount(const ObjectID& account, std::function<void()> whenStopped)
{
    std::function<void()> onMain;
    if (whenStopped)
        onMain = [whenStopped = std::move(whenStopped)] {
            // whenStopped is promised the main thread, whichever thread the queue reports on: it
            // is called directly when already there, otherwise posted.
            if (platform::dispatch::isMainThread())
                whenStopped();
            else
                platform::dispatch::mainQueue().async(whenStopped);
        };
    m_queue.cancelOperations(
        [account](const SyncOperation& operation) {
            return operation.syncAccountDictionary().value(kSyncResultObjectID).value<ObjectID>() == account;
        },
        std::move(onMain));
}

// Also the answer to a closing database, which is why it clears the account cache as well as the
// queue: cached accounts belong to the store that is going away. receiveSleepNote() cancels the
// queue alone.
void ApplicationSyncController::cancelAllSyncOperations()
{
    m_queue.cancelAllOperations();
    voidAutoSync();
    clearSyncAccountCache();
}

// ---- Store state ----

bool ApplicationSyncController::storeIsUsable() const
{
    // Both tests are needed, as a store can be open while its migration is still running.
    return KRCalCalendarStore::persistentStoreIsOpen() && !KRCalCalendarStore::MigrationIsInProgress();
}

bool ApplicationSyncController::setupAssistantIsActive() { return host::setupAssistantIsActive(); }

// ---- Start-up and the interval ----

void ApplicationSyncController::startupSync()
{
    std::weak_ptr<ApplicationSyncController> weak = weak_from_this();
    CronTabController::defaultController().addPeriodicBlock(
        [weak] {
            if (auto self = weak.lock())
                self->syncSubscribedCalendars();
        },
        [weak] {
            if (auto self = weak.lock())
                self->syncAllWithSyncType(KRSyncOptionFullSync);
        },
        kWeeklyInterval, kWeeklyPriority, KRWeeklySubscribedCalendarSync);
    auto& defaults = KRDefaultKeys::sharedGroupDefaults();
    defaults.setInteger(0, KRNetworkSyncErrorFlag);
    const QVariant stored = defaults.objectForKey(KRAutomaticSyncInterval);
    bool ok = false;
    const qint64 minutes = stored.toLongLong(&ok);
    // A setting never stored is an invalid variant: the conversion fails, minutes is 0 and the
    // code goes on to setAutoSyncMinutes(0). A stored "15" gives 15. A stored "abc" is valid but
    // no number, so the interval in force stays.
    if (!ok && stored.isValid()) {
        KR_LOG_WARN(QStringLiteral("startupSync: \"%1\" is not a number of minutes; automatic sync stays as it is").arg(KRAutomaticSyncInterval));
        return;
    }
    setAutoSyncMinutes(minutes);
}

void ApplicationSyncController::setAutoSyncMinutes(qint64 minutes)
{
    // startupSync() runs again after a database refresh; with an unchanged interval this return
    // keeps it from registering the period again or running another pass.
    if (minutes == m_autoSyncMinutes)
        return;
    m_autoSyncMinutes = minutes;
    auto& cron = CronTabController::defaultController();
    // Values up to 1 leave no periodic block. 0 alone runs one pass at once, if the store is
    // usable and the setup assistant is not active. A value of 15 goes on to register a period of
    // 15 * 60 = 900 seconds.
    if (minutes <= 1) {
        // Off (or a single pass) must not leave the earlier period running.
        cron.removePeriodBlockWithKey(KRAutomaticSyncTimeCheck);
        if (minutes == 0 && storeIsUsable() && !setupAssistantIsActive())
            _autoSyncPeriodic();
        return;
    }
    std::weak_ptr<ApplicationSyncController> weak = weak_from_this();
    cron.addPeriodicBlock(
        [weak] {
            if (auto self = weak.lock())
                self->_autoSyncPeriodic();
        },
        [weak] {
            auto self = weak.lock();
            // Tested when the block runs, not when it is registered: by then the interval may have
            // changed, the store closed or the assistant opened.
            if (self && self->m_autoSyncMinutes >= 0 && KRCalCalendarStore::persistentStoreIsOpen() && !setupAssistantIsActive())
                self->_autoSyncPeriodic();
        },
        double(minutes * 60), kIntervalPriority, KRAutomaticSyncTimeCheck);
}

// ---- The periodic pass ----

bool ApplicationSyncController::_autoSyncPeriodic()
{
    // Gives up while a sync runs, while suspended, or without a usable store. True means that due
    // accounts were handed to the countdown, not that they have synced.
    if (isSynching() || m_suspended || !storeIsUsable())
        return false;
    const platform::TimeValue now = platform::currentTime();
    syncLog(QStringLiteral("_autoSyncPeriodic : Not Synching"));
    std::vector<std::shared_ptr<KRSyncAccount>> due;
    for (const auto& account : allAccounts()) {
        // An account without a real date of a full sync is left out, so a timed pass does not
        // begin the first sync of an account.
        if (!account->hasLastFullSyncDate() || account->lastFullSyncDate() <= NSDateExtensions::distantPast)
            continue;
        // With a last sync at 10:00 and 15 minutes, the account is passed over until 10:15 and is
        // due at exactly 10:15. With an interval of 0 it is due as soon as its last sync lies in
        // the past.
        if (now < account->lastFullSyncDate() + double(m_autoSyncMinutes * 60))
            continue;
        // The gate shows an alert for an account that is disabled or not signed in; filtering here
        // keeps a timed pass from raising it.
        if (account->enabled() && account->automaticSyncEnabled() && account->isAuthenticated()) {
            syncLog(QStringLiteral("_autoSyncPeriodic : Yes adding to accounts to sync %1").arg(account->titleWithAccountName()));
            due.push_back(account);
        }
    }
    if (due.empty()) {
        syncLog(QStringLiteral("_autoSyncPeriodic : Do Nothing"));
        return false;
    }
    syncLog(QStringLiteral("_autoSyncPeriodic : Starting Sync Counter"));
    setupSyncCountDownWithAccounts(std::move(due));
    return true;
}

void ApplicationSyncController::syncPeriodic()
{
    // Makes the next countdown start without delay; setupSyncCountDownWithAccounts() sets the wait
    // back to 1 afterwards.
    m_autosyncPeriodicWaitInSeconds = 0;
    _autoSyncPeriodic();
}

std::vector<std::shared_ptr<KRSyncAccount>> ApplicationSyncController::sortedForCountDown(std::vector<std::shared_ptr<KRSyncAccount>> accounts)
{
    // Accounts with SyncsFirst come first, and each group is ordered by title: B (first), A, C
    // (first) becomes B, C, A. Equal titles keep their incoming order because the sort is stable.
    std::stable_sort(accounts.begin(), accounts.end(), [](const auto& a, const auto& b) {
        const bool ta = KRSyncCapabilities::has(*a, KRSyncCapabilities::SyncsFirst);
        const bool tb = KRSyncCapabilities::has(*b, KRSyncCapabilities::SyncsFirst);
        if (ta != tb)
            return ta;
        return a->titleWithAccountName() < b->titleWithAccountName();
    });
    return accounts;
}

void ApplicationSyncController::setupSyncCountDownWithAccounts(std::vector<std::shared_ptr<KRSyncAccount>> accounts)
{
    if (setupAssistantIsActive())
        return;
    // Stays set until the delayed block below ends, by its early return or after its last account.
    m_isInAutoSyncWait = true;
    if (syncLogging())
        KR_LOG_VERBOSE(QStringLiteral("setupSyncCountDownWithAccounts: Reachable - starting count down"));
    // Accounts travel as IDs: one deleted during the wait is simply gone.
    std::vector<ObjectID> ids;
    for (const auto& a : accounts)
        ids.push_back(a->objectID());
    std::weak_ptr<ApplicationSyncController> weak = weak_from_this();
    // The delay is read now, so setting the wait to 1 at the end of this method affects only later
    // countdowns.
    platform::dispatch::mainQueue().after(synccore::scaledDelay(double(m_autosyncPeriodicWaitInSeconds)), [weak, ids] {
        auto self = weak.lock();
        if (!self)
            return;
        // Checked again because a sync or the setup assistant may have started during the wait.
        // The accounts are then dropped, and a later pass finds them if they are still due.
        if (self->isSynching() || setupAssistantIsActive()) {
            self->m_isInAutoSyncWait = false;
            return;
        }
        std::vector<std::shared_ptr<KRSyncAccount>> live;
        auto* store = KRCalCalendarStore::defaultCalendarStore();
        for (const auto& id : ids)
            if (auto a = std::dynamic_pointer_cast<KRSyncAccount>(store->objectWithID(id)); a && !a->isDeleted())
                live.push_back(a);
        syncLog(QStringLiteral("_startupSyncTimer "));
        for (const auto& account : sortedForCountDown(std::move(live))) {
            syncLog(QStringLiteral("_startupSyncTimer : %1").arg(account->titleWithAccountName()));
            // Each account goes through the whole gate again, so one disabled or signed out during
            // the wait is still stopped there.
            self->syncAccount(account, KRSyncOptionFullSync);
        }
        self->m_isInAutoSyncWait = false;
    });
    m_autosyncPeriodicWaitInSeconds = 1;
}

// ---- Subscribed calendars ----

void ApplicationSyncController::syncSubscribedCalendars()
{
    SubscribedCalendarRefresher refresher;
    {
        // Only the copy is made under the lock. The refresher runs without it, so it may take its
        // time or install another refresher.
        std::lock_guard lock(g_hooksMutex);
        refresher = g_refresher;
    }
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    // Only subscriptions without any sync account are fetched; a calendar that belongs to an
    // account is not refreshed here.
    const auto calendars = store->fetchObjects<KRCalCalendar>(QStringLiteral("type = %@ AND syncAccounts.@count == 0"),
                                                              {KRCalCalendarTypeSubscription}, true);
    if (!refresher) {
        if (!calendars.empty())
            KR_LOG_INFO(QStringLiteral("syncSubscribedCalendars: %1 subscribed calendars, no refresh installed").arg(calendars.size()));
        return;
    }
    for (const auto& calendar : calendars)
        refresher(calendar);
}

// ---- Sync all ----

bool ApplicationSyncController::syncAllWithSyncType(quint64)
{
    // The argument is ignored and a full sync is asked for each time. True means that at least one
    // account was handed to the gate, which may still have refused it.
    bool any = false;
    for (const auto& account : allAccounts()) {
        if (account->enabled() && !account->firstTimeSync()) {
            syncAccount(account, KRSyncOptionFullSync);
            any = true;
        }
    }
    return any;
}

bool ApplicationSyncController::canSyncAtLeastOnceAccount() const
{
    // Same test as in syncAllWithSyncType(), so it tells beforehand whether that call would find
    // an account. Change both together.
    const auto accounts = allAccounts();
    return std::any_of(accounts.begin(), accounts.end(), [](const auto& a) { return a->enabled() && !a->firstTimeSync(); });
}

// ---- The gate ----

void ApplicationSyncController::syncAccount(const ObjectPtr& account, quint64 options)
{
    // A null pointer and an object of another type both end as null here, so both take the warning
    // path.
    auto typed = std::dynamic_pointer_cast<KRSyncAccount>(account);
    if (!typed) {
        KR_LOG_WARN(QStringLiteral("syncAccount: not a sync account; nothing queued"));
        return;
    }
    syncAccount(typed, options);
}

void ApplicationSyncController::syncAccount(const std::shared_ptr<KRSyncAccount>& account, quint64 options)
{
    if (!account || account->isDeleted() || !account->managedObjectContext()) {
        KR_LOG_WARN(QStringLiteral("syncAccount: the account is gone; nothing queued"));
        return;
    }
    // 1-2: the network as seen now.
    m_isConnected = 1;
    SyncReachability::shared().startMonitoring();
    const auto status = SyncReachability::shared().status();
    // Recorded for the log line below; none of the gate's later checks depends on it, so being
    // offline does not stop an account here.
    m_isConnectedViaWifi = status.reachable && status.viaWifi;
    syncLog(QStringLiteral("[ApplicationSyncController syncAccount:delegate:options:]  isConnected = %1, isConnectedViaWifi = %2")
                .arg(int(m_isConnected))
                .arg(int(m_isConnectedViaWifi)));
    // 3: the store.
    if (!storeIsUsable()) {
        if (syncLogging())
            KR_LOG_WARN(QStringLiteral("syncAccount %1 did not sync because canDesktopSync or persistentStoreIsOpen is NO").arg(account->safeDescription()));
        syncOperationDidCompleteWithResults({});
        return;
    }
    // An account whose local data is being reset waits until the reset has finished.
    if (m_resettingAccounts.contains(account->objectID())) {
        KR_LOG_INFO(QStringLiteral("syncAccount %1 did not sync: its local data is being reset").arg(account->titleWithAccountName()));
        return;
    }
    // The service asked not to be called before then: a sync now would only be refused again.
    if (const auto until = busyUntil(account->objectID()); until && platform::Clock::now() < *until) {
        // The rest is rounded up, so 12.6 seconds are logged as 13 and a last fraction of a second
        // as 1.
        KR_LOG_INFO(QStringLiteral("syncAccount %1 did not sync: its service asked to wait %2 more seconds")
                        .arg(account->titleWithAccountName())
                        .arg(qint64(std::ceil(*until - platform::Clock::now()))));
        // The empty map carries no account ID, so take() returns at once and the wait stays.
        // Results naming this account but no new wait would delete the very wait just respected.
        syncOperationDidCompleteWithResults({});
        return;
    }
    // 4: the account.
    if (!account->enabled() || !account->isAuthenticated()) {
        host::showAlert(account->titleWithAccountName(), kNotAuthenticatedMessage);
        KR_LOG_INFO(QStringLiteral("********SYNC IS **NOT** being STARTED because isSynching: %1    enabled: %2    authenticated: %3")
                        .arg(QLatin1String(yesNo(isSynching())), QLatin1String(yesNo(account->enabled())),
                             QLatin1String(yesNo(account->isAuthenticated()))));
        syncOperationDidCompleteWithResults({});
        return;
    }
    // 5: a question asked earlier goes, whatever the answer now.
    const bool first = nextSyncWillBeFirstTimeForAccount(*account);
    // The notification is removed only if this controller has shown it, and the flag is cleared so
    // that the next call does not ask again for its removal.
    if (m_firstTimeSyncNotificationShown) {
        platform::UserNotificationCenter::defaultCenter().removeDeliveredNotificationWithIdentifier(kResetSyncNotificationID);
        m_firstTimeSyncNotificationShown = false;
    }
    // 6-7: queue, or ask first.
    if (!first || account->firstTimeSync()) {
        // Reached when no first sync is ahead, or when firstTimeSync() is already set on the
        // account. The options are compared as a whole, not as a mask: only exactly
        // KRSyncOptionUploadOnly uploads only, and any other value gives a full two-way sync.
        const QString type = options == KRSyncOptionUploadOnly ? kSyncTypeUploadOnly : kSyncTypeFullTwoWay;
        // Weak, so that a queued operation does not keep the controller alive. shared_from_this()
        // throws if no shared_ptr owns the controller.
        std::weak_ptr<SyncOperationDelegate> delegate = std::static_pointer_cast<SyncOperationDelegate>(shared_from_this());
        if (auto op = SyncOperation::createSyncOperationWithAccount(account, delegate, type))
            addSyncOperation(op);
        return;
    }
    // Nothing is queued on this path; the question is put to the user instead.
    showFirstTimeSyncForAccount(account);
}

std::optional<platform::TimeValue> ApplicationSyncController::busyUntil(const ObjectID& account) const
{
    // Returns a copy taken under the lock. The time may already have passed, since entries are not
    // removed on expiry, so callers compare it with the clock.
    std::lock_guard lock(m_busy->mutex);
    const auto it = m_busy->until.constFind(account);
    return it == m_busy->until.constEnd() ? std::nullopt : std::optional<platform::TimeValue>(*it);
}

// Results with a retry time replace the account's entry. Without one, clearWithout decides: the
// queue's observer passes false and leaves an earlier wait standing, while the gate's completion
// passes true and removes it. Results without an account ID change nothing.
void ApplicationSyncController::BusyWaits::take(const QVariantMap& results, bool clearWithout)
{
    const ObjectID account = results.value(kSyncResultObjectID).value<ObjectID>();
    if (account.isNull())
        return;
    std::lock_guard lock(mutex);
    if (results.contains(kSyncResultRetryNotBefore))
        until.insert(account, results.value(kSyncResultRetryNotBefore).toDouble());
    else if (clearWithout)
        until.remove(account);
}

void ApplicationSyncController::syncOperationDidCompleteWithResults(const QVariantMap& results)
{
    // A run the gate started that ends without a Retry-After clears the account's wait.
    m_busy->take(results, true);
    syncLog(QStringLiteral("[ApplicationSyncController syncOperationDidCompleteWithResults:]  Error = %1")
                .arg(results.value(QStringLiteral("syncError")).toString()));
}

// ---- Machine and store events ----

void ApplicationSyncController::reachabilityChanged(SyncReachability::Status status)
{
    if (!status.reachable)
        return;
    // A negative interval means that automatic sync is off or not yet set, so a returning network
    // starts nothing.
    if (m_autoSyncMinutes < 0 || !KRCalCalendarStore::persistentStoreIsOpen())
        return;
    syncLog(QStringLiteral("Reachability changed so we are going to do an autosync periodic: %1")
                .arg(status.viaWifi ? QStringLiteral("Wi-Fi") : QStringLiteral("WWAN")));
    std::weak_ptr<ApplicationSyncController> weak = weak_from_this();
    // Waits first, then queues a one-time cron block. The pass takes only accounts that are due,
    // so a network that comes and goes does not sync an account again within its interval.
    platform::dispatch::mainQueue().after(synccore::scaledDelay(kReachabilityDelay), [weak] {
        CronTabController::defaultController().addOneTimeBlock(
            [weak] {
                if (auto self = weak.lock())
                    self->_autoSyncPeriodic();
            },
            kReachabilityPriority);
    });
}

void ApplicationSyncController::receiveSleepNote()
{
    if (KRLogging::areas() != 0)
        KR_LOG_INFO(QStringLiteral("ApplicationSyncController receiveSleepNote"));
    m_queue.cancelAllOperations();
}

void ApplicationSyncController::handleDatabaseRefresh(const QVariantMap& userInfo)
{
    // A refresh carrying this flag leaves the cache and the timers as they are.
    if (userInfo.value(ReloadAllOfType).toBool())
        return;
    // Cleared before startupSync(), which can start a pass at once; that pass should not work with
    // accounts cached before the refresh.
    clearSyncAccountCache();
    startupSync();
}

const QString kSyncOperationQueueName KR_CONSTANT_LEVEL(0) = QStringLiteral("syncOperationQueue");
// The gate withdraws the question by this identifier, so it must be posted under the same one.
const QString kResetSyncNotificationID KR_CONSTANT_LEVEL(0) = QStringLiteral("Alert-ResetSync");
const QString kEraseLocalDataAction KR_CONSTANT_LEVEL(0) = QStringLiteral("eraseLocalData");
const QString kCorvaneIDKey KR_CONSTANT_LEVEL(0) = QStringLiteral("corvaneID");
const QString kNotAuthenticatedMessage KR_CONSTANT_LEVEL(0) = QStringLiteral("This account cannot start syncing because it is not yet authenticated.");
