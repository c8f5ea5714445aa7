#pragma once
// The base of every sync engine: the factory that picks the engine for an account, the account
// snapshot, the operation's life in the one-at-a-time queue (start, cancel, completion, the start
// and end notices), the step machine with its watchdog, store access for engines, and the error
// reports with their rows and alerts (SyncOperationErrors.cpp).
//
// An engine is a table of named steps per operation type. The base runs them one after the other
// on the operation's serial queue "com.trelmont.corvane.syncqueue", each under a watchdog on the
// program's clock; once an error is recorded only final steps run; a step may ask to run again.
// Every step ends by calling syncStepDidComplete() exactly once, from any thread.
//
// A step that times out is cut off: its cancel handler (setStepCancelHandler, e.g. the request in
// flight) runs, its later syncStepDidComplete and its store blocks are dropped, and the operation
// reports finished only after that, so the queue never overlaps two operations' work.
//
// Threads: start() on a queue thread; steps on the sync queue; completions on any thread; the
// watchdog on its own thread; notices, the power assertion and the link calls on the main queue;
// store work on the store's background queue. m_mutex (recursive) guards arming a step, the step
// state and completion; completion holds it while it saves and tells the delegate, so nothing that
// runs inside a store block takes it. m_dataMutex is a leaf lock over the snapshot, the results and
// the error state; nothing is called while it is held. m_queueMutex is a leaf lock over the sync
// queue, which syncQueue() makes on first use from any thread (cancel() on the main thread among
// them, which must not wait for m_mutex while a completion holds it). m_stopMutex is a leaf lock
// over the step's cancel handler, for the same reason.
//
// cancel() first stops the running step's work (its cancel handler, on the watchdog thread), then
// completes: a step blocked in a wait (a Retry-After, a stalled download) would otherwise hold
// the completion, queued behind it on the sync queue, until its own watchdog.
#include "objectstore/Forward.h"
#include "sync/core/SyncCoreServices.h"
#include "sync/core/SyncErrors.h"
#include "sync/core/SyncTimer.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/notifications/NotificationCenter.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class KRCalCalendarStore;
class KRSyncAccount;

extern const QString kSyncQueueLabel;
// A step timeout of 0 or less means this many seconds.
constexpr int kDefaultSyncStepTimeout = 240;

class SyncOperationDelegate {
public:
    virtual ~SyncOperationDelegate() = default;
    virtual void syncOperationDidCompleteWithResults(const QVariantMap& results) = 0;
};

class SyncOperation : public SyncOperationDelegate, public std::enable_shared_from_this<SyncOperation> {
public:
    struct SyncStep {
        QString name;               // for the logs
        std::function<void()> run;  // the step's work; ends with syncStepDidComplete()
        int timeout = kDefaultSyncStepTimeout;
        bool isFinal = false;
    };
    using StepTable = std::map<QString, std::vector<SyncStep>>;
    using CompletionBlock = std::function<void(const QVariantMap& results)>;
    using StoreBlock = std::function<void(KRCalCalendarStore* store)>;
    using Maker = std::function<std::shared_ptr<SyncOperation>(const std::shared_ptr<KRSyncAccount>& account, const QString& type)>;

    // ---- Factory ----
    // Engines register their maker under the account entity they serve ("KRSyncAccountToodledo").
    // The factory tries, in this order, Google Calendar, Google Tasks, the cloud and Toodledo;
    // every other kind (the note service included) gets none: a logged error and null.
    static void registerEngine(const QString& accountEntity, Maker maker);
    static void unregisterEngine(const QString& accountEntity);
    static std::shared_ptr<SyncOperation> createSyncOperationWithAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                         std::weak_ptr<SyncOperationDelegate> delegate, const QString& type);
    static std::shared_ptr<SyncOperation> createSyncOperationWithAccount(const std::shared_ptr<KRSyncAccount>& account, const QString& type,
                                                                         CompletionBlock completion);

    // Makes an engine of class T and runs the base set-up (snapshot, step table, results).
    template <class T, class... Args>
    static std::shared_ptr<T> make(const std::shared_ptr<KRSyncAccount>& account, const QString& type, Args&&... args)
    {
        std::shared_ptr<T> op(new T(std::forward<Args>(args)...));
        op->setUp(account, type);
        return op;
    }

    ~SyncOperation() override;

    // ---- Operation-queue contract ----
    void start();
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    bool isExecuting() const { return m_executing.load(); }
    bool isFinished() const { return m_finished.load(); }
    // Called once, on the completing thread, right after the operation reports finished.
    void setFinishedHandler(std::function<void()> handler);
    bool waitUntilFinished(double timeoutSeconds) const;

    // ---- State ----
    QString syncOperationType() const { return m_type; }
    bool syncOperationPerformsActualSync() const { return m_actualSync; }
    int syncStepNumber() const;
    int syncStepIteration() const;
    QVariantMap syncAccountDictionary() const;
    // The snapshot without credentials: object URI, kind, title, flags and dates only.
    QVariantMap secureSyncAccountDictionary() const;
    QVariantMap syncResults() const;
    std::optional<SyncError> syncError() const;
    QList<qint64> syncErrorsToClearOnSuccessfulSync() const;
    QVariantList syncErrorSummary() const;
    std::optional<platform::TimeValue> lastFullSyncDate() const;
    void setLastFullSyncDate(platform::TimeValue t);
    void setDelegate(std::weak_ptr<SyncOperationDelegate> delegate) { m_delegate = std::move(delegate); }

    // ---- For engines' steps ----
    void syncStepDidComplete();
    void setRepeatSyncStep(bool repeat);
    QVariantMap& stepDictionary() { return m_stepDictionary; }
    // Called (once, on the watchdog thread) when the running step times out or the operation is
    // cancelled; the engine stops its request in flight, or its wait, there. Cleared when the next
    // step starts; set after a cancel, it is called at once.
    void setStepCancelHandler(std::function<void()> handler);
    void addSyncErrorToClearOnSuccessfulSync(qint64 code);
    // The service answered 429 or 503 with Retry-After: the results carry the moment
    // (kSyncResultRetryNotBefore, the latest one given), and the scheduler starts no run of the
    // account before it.
    void noteServiceBusy(std::optional<qint64> retryAfterSeconds);
    // The running step's watchdog starts its full time-out again (a resent request).
    void restartStepWatchdog();
    // Runs the block on the operation's serial sync queue, after the blocks already there.
    void dispatchToSyncQueue(std::function<void()> block);

    // Store access: the block runs on the store's background queue with a store that does not
    // flag this account's records. A block of a step that has timed out does not run.
    void performBlock(StoreBlock block);
    void performBlockAndWait(const StoreBlock& block);
    void initializeStoreForSync(KRCalCalendarStore* store) const;
    std::shared_ptr<KRSyncAccount> syncAccountWithStore(KRCalCalendarStore* store) const;
    objectstore::ObjectPtr syncInfoObjectForUID(const QString& uid, const QString& className, KRCalCalendarStore* store) const;
    objectstore::ObjectPtr sourceObjectForUID(const QString& uid, const QString& className, KRCalCalendarStore* store) const;
    objectstore::ObjectPtr setUID(const QString& uid, const objectstore::ObjectPtr& object, KRCalCalendarStore* store) const;
    // A ready-made step: pending records of this account back to needing sync.
    void resetPendingObjects();

    // ---- Errors, alerts and results (SyncOperationErrors.cpp) ----
    void logSyncAlert(const QString& title, const QString& text, const QString& domain, qint64 code, bool terminal,
                      unsigned presentationOptions, KRCalCalendarStore* store);
    void logSyncAlert(const QString& title, const QString& text, const QString& domain, qint64 code, bool terminal, KRCalCalendarStore* store)
    {
        logSyncAlert(title, text, domain, code, terminal, KRSyncAlertRow, store);
    }
    void logSyncAlert(const QString& title, const QString& text, KRCalCalendarStore* store)
    {
        logSyncAlert(title, text, QString(), 0, false, KRSyncAlertRow, store);
    }
    void updateSummaryWithErrorDomain(const QString& domain, qint64 code);
    void deleteSyncErrorsOnSuccessfulSync();
    static int countOfSyncErrors();
    static void showAlertBoxWithMessage(const QString& message, const QString& title);
    void showLoginForAccount();
    void showGoogleOAuth() { showLoginForAccount(); }
    void syncStepTimedOut();
    // The process-wide count of muted network errors.
    static qint64 muteCounter();
    static void setMuteCounter(qint64 value);
    static constexpr qint64 kMuteLimit = 100;
    static constexpr int kRepeatedErrorThreshold = 10;
    // An error text fit for rows, notifications and logs: URLs keep scheme, host and path only,
    // registered secrets are replaced.
    static QString sanitizedErrorText(const QString& text);
    // The localized text of a message key with its one argument in place ("%@" or "%1"); a text
    // without a place for it gets ": argument" appended, so the argument is never lost.
    static QString localizedFormat(const QString& key, const QString& argument);

    // SyncOperationDelegate: the operation as its own delegate calls its completion block.
    void syncOperationDidCompleteWithResults(const QVariantMap& results) override;

    QString description() const;

protected:
    SyncOperation();
    // The base set-up: type, snapshot, step table, cleared codes [600], results.
    void setUp(const std::shared_ptr<KRSyncAccount>& account, const QString& type);
    // The engine's step table; the base has empty lists for the two actual-sync types.
    virtual StepTable defineSyncSteps();
    // Called once when the operation completes, before the account is updated and the delegate
    // told (on the completing thread, m_mutex held: post work elsewhere rather than wait).
    virtual void syncOperationWillComplete() {}
    virtual void setAccountSpecificDataForAccount(const std::shared_ptr<KRSyncAccount>& account, QVariantMap& snapshot)
    {
        (void)account;
        (void)snapshot;
    }
    static SyncStep makeStep(const QString& name, std::function<void()> run, int timeout = 0, bool isFinal = false);
    void conditionalLog(const QString& message) const;
    void setSyncError(const SyncError& error, bool intoResults);
    void setResult(const QString& key, const QVariant& value);

private:
    static QVariantMap syncAccountAsDictionary(const std::shared_ptr<KRSyncAccount>& account);
    void startNextSyncStep();
    void runStep(const SyncStep& step, quint64 generation);
    void syncOperationDidComplete();
    void completeAccount(KRCalCalendarStore* store);
    void signalCompletedOperation();
    void handleTerminate();
    // Runs a store block only while `generation` is the running step's and it has not timed out.
    bool stepIsCurrent(quint64 generation) const;
    void armStepWatchdog(quint64 generation);
    // Takes the running step's cancel handler, so that it runs at most once.
    std::function<void()> takeStepCancelHandler();
    // Runs a cancel handler on the watchdog thread, never on the caller's: the main thread must
    // not wait for what the handler locks (an engine holds its frame across a store save).
    void stopStepWork(std::function<void()> handler);

    mutable std::recursive_mutex m_mutex; // see the header comment
    std::mutex m_queueMutex; // leaf: guards m_syncQueue
    std::shared_ptr<platform::dispatch::SerialQueue> m_syncQueue;
    // The sync queue, made on first use.
    std::shared_ptr<platform::dispatch::SerialQueue> syncQueue();
    std::atomic<bool> m_executing{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_completed{false};
    bool m_repeatSyncStep = false;
    bool m_actualSync = false;
    bool m_startedInBackground = false;
    int m_syncStepNumber = 0;
    int m_syncStepIteration = 1;
    std::atomic<quint64> m_stepGeneration{0}; // raised for every step run
    std::atomic<bool> m_stepTimedOut{false};  // the running step's watchdog fired
    std::mutex m_stopMutex; // leaf: guards m_stepCancelHandler and m_stopTimers
    std::function<void()> m_stepCancelHandler;
    std::vector<std::shared_ptr<SyncTimer>> m_stopTimers; // run cancel handlers; the watchdog thread holds timers weakly
    StepTable m_syncStepsDictionary;
    QVariantMap m_syncAccountDictionary;
    QVariantMap m_stepDictionary;
    std::shared_ptr<SyncTimer> m_watchdogTimer;
    int m_stepTimeout = kDefaultSyncStepTimeout; // the running step's, for restartStepWatchdog
    // ---- guarded by m_dataMutex ----
    mutable std::mutex m_dataMutex;
    std::optional<SyncError> m_syncError;
    QList<qint64> m_syncErrorsToClearOnSuccessfulSync;
    QVariantList m_syncErrorSummary;
    std::weak_ptr<SyncOperationDelegate> m_delegate;
    bool m_isOwnDelegate = false;
    QString m_type;
    QVariantMap m_syncResults;
    CompletionBlock m_syncCompletionBlock;
    std::function<void()> m_finishedHandler;
    std::shared_ptr<SyncPowerAssertion> m_powerAssertion;
    std::vector<platform::NotificationCenter::Token> m_observers;
};
