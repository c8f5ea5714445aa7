#pragma once
// The one object of the helper that decides when each account syncs. It owns the queue every
// sync operation goes through (one at a time) and the gate every request to sync an account
// passes: store open and not migrating, account enabled and authenticated, the first-sync
// question, then one "Upload-only" or "Full-two-way" operation on the queue.
//
// Triggers: start-up (every enabled account, and the weekly subscribed-calendar job), the
// periodic job every "KRAutomaticSyncInterval" minutes (count-down of 1 s, Toodledo accounts
// first), the network coming back (one pass 1 s later), store changes (an upload 1.75 s after the
// last one, ApplicationSyncControllerAutoSync.cpp), cloud preferences, the main application's
// requests and the first-sync answer (ApplicationSyncControllerReset.cpp).
//
// Faults mended here: an interval of 1 or less removes the periodic job; a reset refused while a
// sync runs, or stopped by a failed backup, still calls its finish block (with the outcome) and
// tells the user; the gate queues nothing for an account whose reset body runs, nor for one whose
// service asked (Retry-After on 429 or 503) not to be called again yet.
//
// Thread rules: main thread, except isSynching/isHelperSynching (any thread; they read the
// queue's count under its lock). m_autoSyncMutex guards m_notificationSet and the ignore sets;
// m_busy->mutex guards m_busy->until (written by finishing operations on their own threads; the
// queue's finished observer shares m_busy, so it never reaches a controller being destroyed).
// Short fixed delays go through synccore::scaledDelay; the periodic job follows platform::Clock.
#include "objectstore/Forward.h"
#include "objectstore/ObjectID.h"
#include "sync/core/ApplicationSyncBaseController.h"
#include "sync/core/SyncOperation.h"
#include "sync/scheduler/SyncOperationQueue.h"
#include "sync/scheduler/SyncReachability.h"

#include "sync/core/SyncControlling.h"
#include "model/KRSyncAccount.h"
#include "common/settings/KRDefaultKeys.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <type_traits>
#include <memory>
#include <mutex>
#include <vector>

class KRCalCalendar;
class KRCalCalendarStore;
class SyncProgressPanel;

inline const QString& KRAutomaticSyncInterval = KRDefaultKeys::KRAutomaticSyncInterval;
inline const QString& KRAutomaticSyncTimeCheck = KRDefaultKeys::KRAutomaticSyncTimeCheck;
inline const QString& KRWeeklySubscribedCalendarSync = KRDefaultKeys::KRWeeklySubscribedCalendarSync;
inline const QString& KRNetworkSyncErrorFlag = KRDefaultKeys::KRNetworkSyncErrorFlag;
extern const QString kSyncOperationQueueName;
extern const QString kResetSyncNotificationID;
extern const QString kEraseLocalDataAction;
extern const QString kCorvaneIDKey;
extern const QString kNotAuthenticatedMessage;

// Options of syncAccount: only "upload only" is told apart.
enum KRSyncOptions : quint64 { KRSyncOptionUploadOnly = 1, KRSyncOptionFullSync = 3 };
// Answers to the first-sync question.
enum KRFirstSyncAnswer : int { KRFirstSyncErase = 0, KRFirstSyncMerge = 1, KRFirstSyncMarkUnsynced = 2, KRFirstSyncJustSync = 3 };

// How a reset procedure (erase, merge, mark unsynced) ended.
enum class ResetOutcome { Done, Busy, BackupFailed, AccountGone, StoreClosed };

class ApplicationSyncController : public ApplicationSyncBaseController,
                                  public SyncOperationDelegate,
                                  public KRSyncControlling,
                                  public std::enable_shared_from_this<ApplicationSyncController> {
public:
    using FinishBlock = std::function<void(ResetOutcome)>;
    // Refreshes one subscribed calendar (queued on the sync queue by whoever sets it).
    using SubscribedCalendarRefresher = std::function<void(const std::shared_ptr<KRCalCalendar>& calendar)>;

    // Makes the shared instance (the base's sharedSyncController answers with it too).
    static std::shared_ptr<ApplicationSyncController> shared();
    // Drops the shared instance (tests, helper shutdown).
    static void resetShared();

    ApplicationSyncController();
    ~ApplicationSyncController() override;

    // The weekly job "KRWeeklySubscribedCalendarSync" refreshes subscribed calendars through
    // this; unset, the refresh only logs.
    static void setSubscribedCalendarRefresher(SubscribedCalendarRefresher refresher);
    // Automatic backup before an erase or merge; returns the archive's path, empty on failure.
    // Default: the store's automatic backup of the whole database.
    static void setBackupHandler(std::function<QString()> handler);

    // ---- The queue ----
    void addSyncOperation(const std::shared_ptr<SyncOperation>& operation);
    // An account's operation made outside the gate (the note service's engine, which the factory
    // never makes): refused (false, not queued) while the account's service asked to wait, else
    // queued. Every operation that finishes on the queue with a Retry-After, whatever its
    // delegate, sets its account's wait.
    bool addAccountSyncOperation(const std::shared_ptr<SyncOperation>& operation);
    bool isSynching() const { return m_queue.operationCount() > 0; }
    bool isHelperSynching() const override { return isSynching(); }
    void cancelAllSyncOperations() override;
    // The account's operations, queued and running (a wait for a busy server ends at once);
    // `whenStopped` runs on the main thread once none of them is left.
    void cancelSyncOperationsOfAccount(const objectstore::ObjectID& account, std::function<void()> whenStopped = {});
    SyncOperationQueue& syncOperationQueue() { return m_queue; }

    // ---- Triggers ----
    // Observers of store, settings, sleep and network; made 2.0 s after construction.
    void setupNotifications();
    void startupSync() override;
    void setAutoSyncMinutes(qint64 minutes) override;
    qint64 autoSyncMinutes() const { return m_autoSyncMinutes; }
    bool _autoSyncPeriodic();
    void syncPeriodic();
    void setupSyncCountDownWithAccounts(std::vector<std::shared_ptr<KRSyncAccount>> accounts);
    bool isInAutoSyncWait() const { return m_isInAutoSyncWait; }
    void syncSubscribedCalendars() override;
    bool syncAllWithSyncType(quint64 type) override;
    bool canSyncAtLeastOnceAccount() const;
    bool suspended() const override { return m_suspended; }
    void setSuspended(bool on) override { m_suspended = on; }
    bool isConnected() const { return m_isConnected == 1; }
    bool isConnectedViaWifi() const { return m_isConnectedViaWifi; }

    // ---- The gate ----
    void syncAccount(const objectstore::ObjectPtr& account, quint64 options) override;
    void syncAccount(const std::shared_ptr<KRSyncAccount>& account, quint64 options);
    template <class T>
        requires(!std::is_same_v<T, KRSyncAccount> && !std::is_same_v<T, objectstore::ManagedObject>)
    void syncAccount(const std::shared_ptr<T>& account, quint64 options)
    {
        syncAccount(std::shared_ptr<KRSyncAccount>(account), options);
    }
    void syncOperationDidCompleteWithResults(const QVariantMap& results) override;
    // Until when the account's service asked to be left alone (none when it did not).
    std::optional<platform::TimeValue> busyUntil(const objectstore::ObjectID& account) const;

    // ---- Automatic sync after store changes (ApplicationSyncControllerAutoSync.cpp) ----
    // Classes whose changes count; the class must be exactly one of these.
    static const QSet<QString>& autoSyncClasses();
    void _handleNotificationOfChangeForAutoSync(const objectstore::ObjectList& changed);
    void _handleNotificationOfChangeForAutoSync(const objectstore::ObjectID& id);
    void _autosyncHandler();
    void pushIgnoreObjectIDForAutosync(const objectstore::ObjectID& id);
    void popIgnoreObjectIDForAutosync(const objectstore::ObjectID& id);
    void voidAutoSync();
    void _handleSettingsAutoSync();
    QSet<objectstore::ObjectID> notificationSet() const;
    bool autoSyncTimerIsArmed() const { return m_autoSyncTimer.isActive(); }

    // ---- First sync and account reset (ApplicationSyncControllerReset.cpp) ----
    static bool nextSyncWillBeFirstTimeForAccount(const KRSyncAccount& account);
    void showFirstTimeSyncForAccount(const std::shared_ptr<KRSyncAccount>& account);
    bool hasFirstTimeSyncNotification() const { return m_firstTimeSyncNotificationShown; }
    void handleFirstTimeSyncForAccount(const objectstore::ObjectPtr& account, int answer) override;
    static void setFirstSync(bool firstSync, const std::shared_ptr<KRSyncAccount>& account, KRModelStore* store);
    void eraseLocalAndSync(const std::shared_ptr<KRSyncAccount>& account, FinishBlock finish);
    void mergeSync(const std::shared_ptr<KRSyncAccount>& account, FinishBlock finish);
    void setAllDataAsUnsynched(const std::shared_ptr<KRSyncAccount>& account, FinishBlock finish);
    bool isResettingAccount(const objectstore::ObjectID& id) const { return m_resettingAccounts.contains(id); }
    SyncProgressPanel* progressPanel() const;

private:
    struct Reset;
    enum class Procedure { Erase, Merge, MarkUnsynced };

    // Triggers
    void reachabilityChanged(SyncReachability::Status status);
    void receiveSleepNote();
    void handleDatabaseRefresh(const QVariantMap& userInfo);
    bool storeIsUsable() const;
    static bool setupAssistantIsActive();
    static std::vector<std::shared_ptr<KRSyncAccount>> sortedForCountDown(std::vector<std::shared_ptr<KRSyncAccount>> accounts);

    // Auto sync
    void armAutoSyncTimer(double seconds);
    bool autoSyncAllowedForAnyAccount() const;

    // Reset
    void startProcedure(Procedure procedure, const std::shared_ptr<KRSyncAccount>& account, FinishBlock finish);
    void runProcedureBody(Procedure procedure, const objectstore::ObjectID& accountID, const QString& title);
    void finishResetSync(const objectstore::ObjectID& accountID, ResetOutcome outcome);
    void showProgress(double fraction, const QString& status);

    SyncOperationQueue m_queue{kSyncOperationQueueName};
    qint64 m_autoSyncMinutes = 0;
    qint64 m_autosyncPeriodicWaitInSeconds = 1;
    bool m_isInAutoSyncWait = false;
    std::atomic<bool> m_suspended{false};
    qint8 m_isConnected = -1;
    bool m_isConnectedViaWifi = false;
    bool m_notificationsSetUp = false;
    std::vector<platform::ObserverToken> m_observers;
    QMetaObject::Connection m_reachabilityConnection;
    QTimer m_setupTimer;

    // Auto sync
    QTimer m_autoSyncTimer;
    mutable std::mutex m_autoSyncMutex; // guards the three sets below
    QSet<objectstore::ObjectID> m_notificationSet;
    QSet<objectstore::ObjectID> m_objectIDsToIgnoreForAutosync;
    QSet<objectstore::ObjectID> m_objectIDsIgnoredForAutosync;

    // First sync and resets
    bool m_firstTimeSyncNotificationShown = false;
    FinishBlock m_resetSyncBlock;
    QSet<objectstore::ObjectID> m_resettingAccounts;
    std::unique_ptr<SyncProgressPanel> m_statusHud;

    // Retry-After of each account's service, as a time value
    struct BusyWaits {
        std::mutex mutex;
        QHash<objectstore::ObjectID, platform::TimeValue> until;
        // The wait the results name, if any; `clearWithout`: a run without one ends the wait.
        void take(const QVariantMap& results, bool clearWithout);
    };
    std::shared_ptr<BusyWaits> m_busy = std::make_shared<BusyWaits>();
};
