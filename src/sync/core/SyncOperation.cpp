/*
 * Runs one sync of one account as a numbered list of steps and reports the outcome once. The
 * factory picks an engine's maker by account entity; start() queues the first step, each step
 * reports to syncStepDidComplete(), which repeats it or moves on, and the end of the list leads to
 * syncOperationDidComplete(). Cancel and watchdog timeout end in that same completion. Steps work
 * from a snapshot taken in setUp(), while store blocks look the live account up again. m_mutex
 * guards step progress and is taken before m_dataMutex (snapshot, error, results) or m_stopMutex
 * (cancel handler).
 */
#include "sync/core/SyncOperation.h"
#include "platform/StaticInit.h"

#include "sync/core/SyncClock.h"

#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRSyncAccount.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"

#include <QCoreApplication>
#include <QUrl>

#include <condition_variable>
#include <thread>

using namespace objectstore;
namespace dispatch = platform::dispatch;

namespace {

std::mutex g_factoryMutex;
std::map<QString, SyncOperation::Maker>& engines() // guarded by g_factoryMutex
{
    // A local static is built on the first call, so an engine can register from another file's
    // static initialiser, whatever order the files are initialised in.
    static std::map<QString, SyncOperation::Maker> table;
    return table;
}

// The factory's order of account kinds; the note service is deliberately absent.
const QStringList kEngineOrder{QStringLiteral("KRSyncAccountGoogleCalendar"), QStringLiteral("KRSyncAccountGoogleTask"),
                               QStringLiteral("KRSyncAccountCloud"), QStringLiteral("KRSyncAccountToodledo")};

const QString kLastFullSyncDateKey = QStringLiteral("lastFullSyncDate");
const QString kObjectIDKey = QStringLiteral("objectID");
const QString kTitleKey = QStringLiteral("title");

bool syncLogging() { return KRLogging::isEnabled(KRLoggingSync); }

bool isKindOf(const KRSyncAccount& account, const QString& entity)
{
    for (const objectstore::EntityDescription* e = &account.entity(); e; e = e->superentity())
        if (e->name() == entity)
            return true;
    return false;
}

} // namespace

// ---- Factory ----

void SyncOperation::registerEngine(const QString& accountEntity, Maker maker)
{
    std::lock_guard lock(g_factoryMutex);
    engines()[accountEntity] = std::move(maker);
}

void SyncOperation::unregisterEngine(const QString& accountEntity)
{
    std::lock_guard lock(g_factoryMutex);
    engines().erase(accountEntity);
}

std::shared_ptr<SyncOperation> SyncOperation::createSyncOperationWithAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                             std::weak_ptr<SyncOperationDelegate> delegate, const QString& type)
{
    if (!account)
        return nullptr;
    if (syncLogging())
        KR_LOG_INFO(QStringLiteral("********SYNC IS BEING STARTED FOR SYNC ACCOUNT %1 (%2):\n%3")
                        .arg(account->titleWithAccountName(), type, account->safeDescription()));
    Maker maker;
    {
        std::lock_guard lock(g_factoryMutex);
        for (const QString& kind : kEngineOrder) {
            if (!isKindOf(*account, kind))
                continue;
            if (auto it = engines().find(kind); it != engines().end())
                maker = it->second;
            // The first kind that matches the account's entity or one of its parents decides, even
            // when no engine is registered for it; later kinds are not tried.
            break;
        }
    }
    // The maker was copied under the lock and runs after its release, so it may itself use the
    // factory without blocking on g_factoryMutex.
    std::shared_ptr<SyncOperation> op = maker ? maker(account, type) : nullptr;
    if (!op) {
        KR_LOG_ERROR(QStringLiteral("[SyncOperation createSyncOperationWithAccount:]  Cannot create %1 sync operation with unknown account type: %2")
                         .arg(type, account->safeDescription()));
        return nullptr;
    }
    op->setDelegate(std::move(delegate));
    return op;
}

// Makes the operation its own delegate, so the results reach the block through
// syncOperationDidCompleteWithResults(). When no operation can be made the block is dropped
// without being called, so the caller has to test for null.
std::shared_ptr<SyncOperation> SyncOperation::createSyncOperationWithAccount(const std::shared_ptr<KRSyncAccount>& account, const QString& type,
                                                                             CompletionBlock completion)
{
    auto op = createSyncOperationWithAccount(account, std::weak_ptr<SyncOperationDelegate>(), type);
    if (op) {
        op->m_isOwnDelegate = true;
        op->m_syncCompletionBlock = std::move(completion);
    }
    return op;
}

// ---- Set-up ----

SyncOperation::SyncOperation() = default;

// A completed operation has already removed its observers in signalCompletedOperation(); this
// covers one that is dropped earlier.
SyncOperation::~SyncOperation()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    for (auto token : m_observers)
        center.removeObserver(token);
    if (m_watchdogTimer)
        m_watchdogTimer->invalidate();
    for (const auto& timer : m_stopTimers)
        timer->invalidate();
}

// Fills the state the steps rely on, so it has to run before start(). The account-specific hook
// gets the snapshot before defineSyncSteps() is called, so a step table can depend on both.
void SyncOperation::setUp(const std::shared_ptr<KRSyncAccount>& account, const QString& type)
{
    m_type = type;
    // Only these two types count as real syncs: for others no started or ended notification is
    // posted, and a run without error doesn't clear recorded errors.
    m_actualSync = type == kSyncTypeFullTwoWay || type == kSyncTypeUploadOnly;
    m_syncStepNumber = 0;
    m_syncStepIteration = 1;
    m_syncAccountDictionary = syncAccountAsDictionary(account);
    if (account)
        setAccountSpecificDataForAccount(account, m_syncAccountDictionary);
    m_syncStepsDictionary = defineSyncSteps();
    m_syncErrorsToClearOnSuccessfulSync = {KRSyncErrorTimedOut};
    m_syncResults = {{kSyncResultOperationType, type}};
    m_startedInBackground = false;
}

SyncOperation::StepTable SyncOperation::defineSyncSteps()
{
    return {{kSyncTypeFullTwoWay, {}}, {kSyncTypeUploadOnly, {}}};
}

SyncOperation::SyncStep SyncOperation::makeStep(const QString& name, std::function<void()> run, int timeout, bool isFinal)
{
    return {name, std::move(run), timeout > 0 ? timeout : kDefaultSyncStepTimeout, isFinal};
}

// Copies the account into plain values, so later reads need neither the managed object nor its
// store. Null attributes are left out, so an attribute that is present has a value; a null account
// gives an empty map.
QVariantMap SyncOperation::syncAccountAsDictionary(const std::shared_ptr<KRSyncAccount>& account)
{
    QVariantMap snapshot;
    if (!account)
        return snapshot;
    for (const QString& name : account->entity().attributeNames()) {
        const QVariant v = account->valueForKey(name);
        if (v.isValid() && !v.isNull())
            snapshot.insert(name, v);
    }
    snapshot.insert(kObjectIDKey, QVariant::fromValue(account->objectID()));
    snapshot.insert(QStringLiteral("objectURI"), account->uriRepresentation());
    snapshot.insert(QStringLiteral("entityName"), account->entityName());
    if (const QString user = account->username(); !user.isEmpty())
        snapshot.insert(QStringLiteral("username"), user);
    if (const QString password = account->password(); !password.isEmpty()) {
        KRLogging::registerSecret(password); // whatever quotes it later, a log line never shows it
        snapshot.insert(QStringLiteral("password"), password);
    }
    return snapshot;
}

QVariantMap SyncOperation::secureSyncAccountDictionary() const
{
    // An allow-list: nothing that names or unlocks the account at its service.
    static const QStringList allowed{QStringLiteral("objectURI"), QStringLiteral("entityName"), kTitleKey,
                                     QStringLiteral("enabled"), QStringLiteral("automaticSyncEnabled"), QStringLiteral("firstTimeSync"),
                                     kLastFullSyncDateKey, QStringLiteral("lastWifiFullSyncDate")};
    std::lock_guard lock(m_dataMutex);
    QVariantMap out;
    for (const QString& key : allowed)
        if (m_syncAccountDictionary.contains(key))
            out.insert(key, m_syncAccountDictionary.value(key));
    return out;
}

QString SyncOperation::description() const
{
    std::lock_guard lock(m_dataMutex);
    return QStringLiteral("<SyncOperation %1 %2>").arg(m_type, m_syncAccountDictionary.value(QStringLiteral("objectURI")).toString());
}

void SyncOperation::conditionalLog(const QString& message) const
{
    if (syncLogging())
        KR_LOG_INFO(QStringLiteral("%1: %2").arg(description(), message));
}

// ---- Accessors ----

int SyncOperation::syncStepNumber() const { std::lock_guard lock(m_mutex); return m_syncStepNumber; }
int SyncOperation::syncStepIteration() const { std::lock_guard lock(m_mutex); return m_syncStepIteration; }
QVariantMap SyncOperation::syncAccountDictionary() const { std::lock_guard lock(m_dataMutex); return m_syncAccountDictionary; }
QVariantMap SyncOperation::syncResults() const { std::lock_guard lock(m_dataMutex); return m_syncResults; }
std::optional<SyncError> SyncOperation::syncError() const { std::lock_guard lock(m_dataMutex); return m_syncError; }
QList<qint64> SyncOperation::syncErrorsToClearOnSuccessfulSync() const { std::lock_guard lock(m_dataMutex); return m_syncErrorsToClearOnSuccessfulSync; }
QVariantList SyncOperation::syncErrorSummary() const { std::lock_guard lock(m_dataMutex); return m_syncErrorSummary; }

void SyncOperation::addSyncErrorToClearOnSuccessfulSync(qint64 code)
{
    std::lock_guard lock(m_dataMutex);
    m_syncErrorsToClearOnSuccessfulSync << code;
}

// Reads the snapshot, not the account. The value may be a QDateTime, as setLastFullSyncDate()
// stores it, or a number, which is taken as a TimeValue unchanged.
std::optional<platform::TimeValue> SyncOperation::lastFullSyncDate() const
{
    std::lock_guard lock(m_dataMutex);
    const QVariant v = m_syncAccountDictionary.value(kLastFullSyncDateKey);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (v.typeId() == QMetaType::QDateTime)
        return platform::fromQDateTime(v.toDateTime());
    return v.toDouble();
}

// Changes the snapshot alone. completeAccount() writes the date to the account, and only after a
// full two-way sync without error, so a failed run leaves the stored date as it was.
void SyncOperation::setLastFullSyncDate(platform::TimeValue t)
{
    std::lock_guard lock(m_dataMutex);
    m_syncAccountDictionary.insert(kLastFullSyncDateKey, platform::toQDateTime(t));
}

void SyncOperation::setRepeatSyncStep(bool repeat)
{
    std::lock_guard lock(m_mutex);
    m_repeatSyncStep = repeat;
}

void SyncOperation::setStepCancelHandler(std::function<void()> handler)
{
    {
        std::lock_guard lock(m_stopMutex);
        // cancel() sets its flag before it takes the handler under this mutex. So either the
        // handler is stored in time to be taken, or the flag is seen here and the handler is
        // stopped below; a cancel can't fall between the two.
        if (!isCancelled()) {
            m_stepCancelHandler = std::move(handler);
            return;
        }
    }
    // The cancel came before the step could be stopped: it stops now.
    stopStepWork(std::move(handler));
}

std::function<void()> SyncOperation::takeStepCancelHandler()
{
    std::lock_guard lock(m_stopMutex);
    return std::exchange(m_stepCancelHandler, nullptr);
}

// Hands the handler to a timer that is already due instead of calling it here. m_stopTimers keeps
// the timer, and the destructor invalidates it.
void SyncOperation::stopStepWork(std::function<void()> handler)
{
    if (!handler)
        return;
    // Due at once, whatever a test does with the program's clock meanwhile.
    constexpr double kAlreadyDue = -1.0e9;
    auto timer = SyncTimer::start(kAlreadyDue, std::move(handler));
    std::lock_guard lock(m_stopMutex);
    m_stopTimers.push_back(std::move(timer));
}

// A later error replaces an earlier one. With intoResults false the error still makes the
// remaining non-final steps be skipped, but it isn't put in the results handed to the delegate.
void SyncOperation::setSyncError(const SyncError& error, bool intoResults)
{
    std::lock_guard lock(m_dataMutex);
    m_syncError = error;
    if (intoResults)
        m_syncResults.insert(kSyncResultError, QVariant::fromValue(error));
}

void SyncOperation::noteServiceBusy(std::optional<qint64> retryAfterSeconds)
{
    if (!retryAfterSeconds || *retryAfterSeconds <= 0)
        return;
    const double notBefore = platform::Clock::now() + double(*retryAfterSeconds);
    std::lock_guard lock(m_dataMutex);
    // The latest time wins. With the clock at 1000, a Retry-After of 30 stores 1030; a reply at
    // 1005 that says 10 gives 1015, which is earlier, so 1030 stays.
    if (m_syncResults.value(kSyncResultRetryNotBefore, 0.0).toDouble() < notBefore)
        m_syncResults.insert(kSyncResultRetryNotBefore, notBefore);
}

void SyncOperation::setResult(const QString& key, const QVariant& value)
{
    std::lock_guard lock(m_dataMutex);
    m_syncResults.insert(key, value);
}

void SyncOperation::setFinishedHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_dataMutex);
    m_finishedHandler = std::move(handler);
}

// Polls m_finished against the steady clock, so changes to the wall clock don't shorten or stretch
// the wait. True can be returned before the finished handler has run or the ended notification is
// posted.
bool SyncOperation::waitUntilFinished(double timeoutSeconds) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!m_finished.load()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        if (dispatch::isMainThread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// ---- Life ----

void SyncOperation::start()
{
    if (isCancelled()) {
        syncOperationDidComplete();
        return;
    }
    m_executing = true;
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<SyncOperation> weak = shared_from_this();
    std::unique_lock data(m_dataMutex);
    m_observers.push_back(center.addObserver(kDatabaseWillCloseNotification, nullptr, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) {
            KR_LOG_WARN(QStringLiteral("[SyncOperation handleDatabaseWillClose]  Cancelling sync operation"));
            self->cancel();
        }
    }));
    for (const QString& name : {kApplicationWillTerminateNotification, kWorkspaceWillSleepNotification})
        m_observers.push_back(center.addObserver(name, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock())
                self->handleTerminate();
        }));
    data.unlock();

    const QVariantMap snapshot = syncAccountDictionary();
    auto self = shared_from_this();
    // The block holds the operation strongly, so it still exists when the main thread gets to it.
    // The steps don't wait for this: the first may run before the started notification is posted.
    dispatch::mainQueue().async([self, snapshot] {
        auto assertion = std::make_shared<SyncPowerAssertion>();
        QString failure;
        if (assertion->create(QStringLiteral("Corvane is Syncing"), &failure)) {
            std::lock_guard lock(self->m_dataMutex);
            self->m_powerAssertion = assertion;
        } else {
            KR_LOG_WARN(QStringLiteral("Sync is starting.  Our Mac is extra sleepy however...I wasn't able to assert "
                                       "kIOPMAssertionTypeNoIdleSleep for some reason (%1).")
                            .arg(failure));
        }
        if (self->m_actualSync) {
            const QUrl uri = snapshot.value(QStringLiteral("objectURI")).toUrl();
            platform::NotificationCenter::defaultCenter().post(KRSyncStatusStartedNotification, self.get(),
                                                               {{QStringLiteral("objectURI"), uri}});
            synccore::mainApplicationLink()->syncStarted(uri.toString());
        }
    });
    if (syncLogging()) {
        const QVariantMap secure = secureSyncAccountDictionary();
        KR_LOG_INFO(QStringLiteral("==================== %1 ====================").arg(QStringLiteral("SyncOperation")));
        if (secure.isEmpty())
            KR_LOG_INFO(QStringLiteral("[SyncOperation start]  %1 sync operation starting").arg(m_type));
        else
        {
            QStringList parts;
            for (auto it = secure.begin(); it != secure.end(); ++it)
                parts << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
            KR_LOG_INFO(QStringLiteral("[SyncOperation start]  %1 sync operation starting for account: { %2 }").arg(m_type, parts.join(QStringLiteral("; "))));
        }
    }
    startNextSyncStep();
}

void SyncOperation::handleTerminate()
{
    KR_LOG_WARN(QStringLiteral("[SyncOperation handleTerminate]  Cancelling sync operation"));
    cancel();
}

// Looks for the next step to run, from m_syncStepNumber on. After an error it passes over ordinary
// steps and runs only final ones: with steps 0, 1 and final 2 and an error in 0, step 1 is
// skipped, 2 runs, and at 3 the operation completes without counting as a success.
void SyncOperation::startNextSyncStep()
{
    std::unique_lock lock(m_mutex);
    const QString title = syncAccountDictionary().value(kTitleKey).toString();
    if (m_syncStepsDictionary.empty()) {
        if (syncLogging())
            KR_LOG_INFO(QStringLiteral("[SyncOperation startNextSyncStep]  WARNING: No sync steps defined for account: %1").arg(title));
        lock.unlock();
        syncOperationDidComplete();
        return;
    }
    static const std::vector<SyncStep> kNoSteps;
    auto it = m_syncStepsDictionary.find(m_type);
    const std::vector<SyncStep>& steps = it == m_syncStepsDictionary.end() ? kNoSteps : it->second;
    for (;;) {
        const bool hasError = syncError().has_value();
        if (m_syncStepNumber >= int(steps.size())) {
            const bool success = !hasError && m_actualSync;
            lock.unlock();
            if (success)
                deleteSyncErrorsOnSuccessfulSync();
            syncOperationDidComplete();
            return;
        }
        const SyncStep& step = steps[size_t(m_syncStepNumber)];
        if (step.isFinal || !hasError) {
            if (syncLogging())
                KR_LOG_INFO(QStringLiteral("[SyncOperation startNextSyncStep]  Account: %1, Starting %2sync step %3 (iteration: %4): %5  ****")
                                .arg(title, step.isFinal ? QStringLiteral("final ") : QString())
                                .arg(m_syncStepNumber)
                                .arg(m_syncStepIteration)
                                .arg(step.name));
            // What the previous step left behind is cleared before the new one starts. A repeated
            // step passes here too, so it begins with an empty m_stepDictionary and has to ask
            // again if it wants yet another iteration.
            m_stepDictionary.clear();
            m_repeatSyncStep = false;
            {
                std::lock_guard stop(m_stopMutex);
                m_stepCancelHandler = nullptr;
            }
            m_stepTimedOut = false;
            if (isFinished())
                return;
            if (isCancelled()) {
                // A cancel that came before start() was under way found nothing to complete.
                lock.unlock();
                syncOperationDidComplete();
                return;
            }
            // Each start gets a new number, iterations included, so store blocks and watchdogs
            // that carry an older number are recognised as stale.
            const quint64 generation = ++m_stepGeneration;
            m_stepTimeout = step.timeout > 0 ? step.timeout : kDefaultSyncStepTimeout;
            // Armed before the step is queued, so time spent waiting on the sync queue counts
            // against the timeout.
            armStepWatchdog(generation);
            SyncStep copy = step;
            auto self = shared_from_this();
            syncQueue()->async([self, copy, generation] { self->runStep(copy, generation); });
            return;
        }
        if (syncLogging())
            KR_LOG_INFO(QStringLiteral("[SyncOperation startNextSyncStep]  Account: %1, Skipping sync step %2: %3")
                            .arg(title)
                            .arg(m_syncStepNumber)
                            .arg(step.name));
        ++m_syncStepNumber;
    }
}

// Runs on the sync queue. The return of step.run() doesn't end the step: work may go on elsewhere,
// and syncStepDidComplete() is what moves the operation forward. A step that doesn't report is
// ended by its watchdog.
void SyncOperation::runStep(const SyncStep& step, quint64 generation)
{
    if (!stepIsCurrent(generation))
        return;
    if (isCancelled()) {
        // Cancelled while queued: the step would only start work to be stopped.
        syncOperationDidComplete();
        return;
    }
    step.run();
}

// Reads atomics instead of taking m_mutex. Store blocks call this, and completion holds m_mutex
// while it waits for the store, so a store block waiting for that lock could deadlock.
bool SyncOperation::stepIsCurrent(quint64 generation) const
{
    return generation == m_stepGeneration.load() && !m_stepTimedOut.load() && !isFinished() && !m_completed.load();
}

// Ends the current step. The call doesn't say which step it comes from, so a step has to report
// its end once; a second report would count for the step that follows.
void SyncOperation::syncStepDidComplete()
{
    // A step cut off by its watchdog has no say any more (tested before the lock: completion may
    // hold it while it waits for the store).
    if (m_stepTimedOut.load() || isFinished() || m_completed.load())
        return;
    std::unique_lock lock(m_mutex);
    if (m_stepTimedOut.load() || isFinished() || m_completed.load())
        return;
    if (m_watchdogTimer) {
        m_watchdogTimer->invalidate();
        m_watchdogTimer.reset();
    }
    if (syncLogging())
        KR_LOG_INFO(QStringLiteral("[SyncOperation syncStepDidComplete]  Account: %1, Completed sync step %2 (iteration: %3)\n")
                        .arg(syncAccountDictionary().value(kTitleKey).toString())
                        .arg(m_syncStepNumber)
                        .arg(m_syncStepIteration));
    // A failed step isn't repeated, even if it asked to be, so an error can't keep the operation
    // in a loop.
    if (syncError())
        m_repeatSyncStep = false;
    if (isCancelled()) {
        lock.unlock();
        syncOperationDidComplete();
        return;
    }
    // Repeating keeps the number and counts the iteration: step 3, iteration 1 becomes step 3,
    // iteration 2. Moving on gives step 4, iteration 1.
    if (m_repeatSyncStep) {
        ++m_syncStepIteration;
    } else {
        ++m_syncStepNumber;
        m_syncStepIteration = 1;
    }
    lock.unlock();
    startNextSyncStep();
}

// The exchange lets the first call through and turns later ones away. Completion waits for the
// store, so on the main thread it is sent to the sync queue; on other threads it runs within the
// call.
void SyncOperation::cancel()
{
    if (isFinished() || m_cancelled.exchange(true))
        return;
    // The step's work stops first: a step waiting on the sync queue holds the completion below.
    stopStepWork(takeStepCancelHandler());
    if (dispatch::isMainThread()) {
        // Read under the lock: a step starting on another thread may be making it.
        const auto queue = syncQueue();
        // Not started yet: start() completes it.
        if (!isExecuting())
            return;
        auto self = shared_from_this();
        queue->async([self] { self->syncOperationDidComplete(); });
        return;
    }
    if (isExecuting())
        syncOperationDidComplete();
}

// Runs after the watchdog has marked the step as timed out, so a late syncStepDidComplete() is
// ignored. The cancel at the end leads to completion, which adds the cancelled error only if no
// error is recorded yet.
void SyncOperation::syncStepTimedOut()
{
    logSyncAlert(platform::strings::localizedString(QStringLiteral("Sync Timed Out")),
                 platform::strings::localizedString(QStringLiteral("Sync Timed Out Error")), KRSyncErrorDomain, KRSyncErrorTimedOut, true,
                 KRSyncAlertRow, nullptr);
    // Stop the step's work before anything else may start.
    const std::function<void()> stopWork = takeStepCancelHandler();
    {
        std::lock_guard lock(m_mutex);
        m_watchdogTimer.reset();
    }
    // Called directly, not through a timer, so it has returned before cancel() starts the
    // completion. The handler slot is already empty, so cancel() doesn't run it again.
    if (stopWork)
        stopWork();
    cancel();
}

// ---- Completion ----

void SyncOperation::syncOperationDidComplete()
{
    // Held until the delegate has been told. A second caller waits here and then finds the
    // operation completed, while step calls see m_completed and leave without waiting.
    std::unique_lock lock(m_mutex);
    if (isFinished() || m_completed.exchange(true))
        return;
    // Called before the results are read, so results set there are still passed on, and an error
    // recorded there is kept instead of the cancelled one.
    syncOperationWillComplete();
    {
        std::lock_guard data(m_dataMutex);
        if (isCancelled() && !m_syncError) {
            SyncError cancelled{KRSyncErrorDomain, KRSyncErrorCancelled, {{QStringLiteral("error"), QStringLiteral("Sync operation cancelled")}}};
            m_syncError = cancelled;
            m_syncResults.insert(kSyncResultError, QVariant::fromValue(cancelled));
        }
        if (m_syncAccountDictionary.contains(kObjectIDKey))
            m_syncResults.insert(kSyncResultObjectID, m_syncAccountDictionary.value(kObjectIDKey));
    }

    // Waiting here also lets a store block of a cut-off step finish before the next operation runs.
    KRCalCalendarStore::defaultCalendarStore()->performBlockAndWait([this](KRCalCalendarStore* store) {
        // This block goes to the calendar store directly. The operation's own
        // performBlockAndWait() would drop it, because m_completed is already set and
        // stepIsCurrent() is false from then on.
        initializeStoreForSync(store);
        store->setName(QStringLiteral("Corvane Sync: complete sync operation"));
        completeAccount(store);
        store->saveChangesWaitingUntilMergeComplete();
    });

    const QVariantMap results = syncResults();
    const std::optional<SyncError> error = syncError();
    // The account has been saved by now. The receiver is called with m_mutex held and before
    // m_finished is set, so it must not wait for the operation to finish.
    if (m_isOwnDelegate) {
        conditionalLog(QStringLiteral("[SyncOperation syncOperationDidComplete]: Notifying delegate: self"));
        syncOperationDidCompleteWithResults(results);
    } else if (auto delegate = m_delegate.lock()) {
        conditionalLog(QStringLiteral("[SyncOperation syncOperationDidComplete]: Notifying delegate"));
        delegate->syncOperationDidCompleteWithResults(results);
    }
    if (error)
        KR_LOG_INFO(QStringLiteral("[SyncOperation syncOperationDidComplete]  Sync operation completed with error: %1 %2 \"%3\"")
                        .arg(error->domain)
                        .arg(error->code)
                        .arg(sanitizedErrorText(error->message())));
    else if (syncLogging())
        KR_LOG_INFO(QStringLiteral("[SyncOperation syncOperationDidComplete]  Sync operation completed"));
    if (syncLogging())
        KR_LOG_INFO(QStringLiteral("-------------------- %1 --------------------").arg(QStringLiteral("SyncOperation")));
    // A run without a final error can still have collected errors in its summary. Entries that
    // reached kRepeatedErrorThreshold are counted, and the main thread shows one alert box for
    // each.
    if (!error) {
        int repeated = 0;
        for (const QVariant& entry : syncErrorSummary())
            if (entry.toMap().value(QStringLiteral("count")).toInt() >= kRepeatedErrorThreshold)
                ++repeated;
        if (repeated > 0)
            dispatch::mainQueue().async([repeated] {
                for (int i = 0; i < repeated; ++i)
                    showAlertBoxWithMessage(platform::strings::localizedString(QStringLiteral("Sync Alerts Error")),
                                            platform::strings::localizedString(QStringLiteral("Sync Alerts")));
            });
    }
    lock.unlock();
    signalCompletedOperation();
}

// Stamps the account after a full two-way sync without error. A date already in the snapshot is
// written as it stands; a missing one or distantPast becomes the current time.
void SyncOperation::completeAccount(KRCalCalendarStore* store)
{
    auto account = syncAccountWithStore(store);
    if (!account || m_type != kSyncTypeFullTwoWay || syncError())
        return;
    const auto date = lastFullSyncDate();
    const platform::TimeValue stamp = !date || *date == NSDateExtensions::distantPast ? platform::currentTime() : *date;
    if (syncLogging())
        KR_LOG_INFO(QStringLiteral("[SyncOperation syncOperationDidComplete]  Setting lastFullSyncDate to %1")
                        .arg(platform::toQDateTime(stamp).toString(Qt::ISODate)));
    account->setLastFullSyncDate(stamp);
    account->setFirstTimeSync(false);
    account->setLastSyncUserName(account->username());
}

// Marks the operation finished and then calls the handler, so the handler finds m_finished set.
// The local self keeps the operation alive even if the handler drops the last outside reference.
void SyncOperation::signalCompletedOperation()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    std::function<void()> finished;
    {
        std::lock_guard lock(m_dataMutex);
        for (auto token : m_observers)
            center.removeObserver(token);
        m_observers.clear();
        finished = std::move(m_finishedHandler);
        m_finishedHandler = nullptr;
    }
    auto self = shared_from_this();
    const bool actual = m_actualSync;
    dispatch::mainQueue().after(synccore::scaledDelay(1.0), [self, actual] {
        std::shared_ptr<SyncPowerAssertion> held;
        {
            std::lock_guard lock(self->m_dataMutex);
            held = std::move(self->m_powerAssertion);
        }
        if (held)
            held->release();
        if (actual) {
            synccore::mainApplicationLink()->syncEnded();
            platform::NotificationCenter::defaultCenter().post(KRSyncStatusEndedNotification, self.get());
        }
    });
    m_executing = false;
    m_finished = true;
    if (finished)
        finished();
}

void SyncOperation::syncOperationDidCompleteWithResults(const QVariantMap& results)
{
    if (m_syncCompletionBlock)
        m_syncCompletionBlock(results);
}

// ---- Store access ----

void SyncOperation::initializeStoreForSync(KRCalCalendarStore* store) const
{
    if (!store)
        return;
    // Set for each block, and to an empty list when the account isn't found, so a list from an
    // earlier block on the shared store doesn't stay in force.
    auto account = syncAccountWithStore(store);
    store->setSyncAccountsToIgnore(account ? ObjectList{account} : ObjectList{});
}

// Null when the snapshot has no usable ID or the lookup finds no sync account. The result comes
// from this store's context, so look it up in each block instead of keeping it.
std::shared_ptr<KRSyncAccount> SyncOperation::syncAccountWithStore(KRCalCalendarStore* store) const
{
    const QVariant id = syncAccountDictionary().value(kObjectIDKey);
    if (!store || !id.isValid() || !id.canConvert<ObjectID>())
        return nullptr;
    auto object = store->managedObjectContext()->existingObjectWithID(id.value<ObjectID>());
    return std::dynamic_pointer_cast<KRSyncAccount>(object);
}

// The generation is read at the call and compared when the block runs. A block queued in
// generation 4 that runs once generation 5 has started is dropped; so is one still waiting when
// the operation completes.
void SyncOperation::performBlock(StoreBlock block)
{
    const quint64 generation = m_stepGeneration.load();
    auto self = shared_from_this();
    KRCalCalendarStore::defaultCalendarStore()->performBlock([self, generation, block = std::move(block)](KRCalCalendarStore* store) {
        if (!self->stepIsCurrent(generation)) {
            KR_LOG_WARN(QStringLiteral("[SyncOperation performBlock]  Dropping the store work of a step that was cut off"));
            return;
        }
        self->initializeStoreForSync(store);
        block(store);
    });
}

// The call may wait behind other store work, so the step is checked here as well. A dropped block
// looks like a finished one to the caller, since nothing is returned either way.
void SyncOperation::performBlockAndWait(const StoreBlock& block)
{
    const quint64 generation = m_stepGeneration.load();
    KRCalCalendarStore::defaultCalendarStore()->performBlockAndWait([this, generation, &block](KRCalCalendarStore* store) {
        if (!stepIsCurrent(generation)) {
            KR_LOG_WARN(QStringLiteral("[SyncOperation performBlockAndWait]  Dropping the store work of a step that was cut off"));
            return;
        }
        initializeStoreForSync(store);
        block(store);
    });
}

ObjectPtr SyncOperation::syncInfoObjectForUID(const QString& uid, const QString& className, KRCalCalendarStore* store) const
{
    auto account = syncAccountWithStore(store);
    return store && account ? store->syncInfoObjectForUID(uid, className, account) : nullptr;
}

ObjectPtr SyncOperation::sourceObjectForUID(const QString& uid, const QString& className, KRCalCalendarStore* store) const
{
    auto account = syncAccountWithStore(store);
    return store && account ? store->sourceObjectForUID(uid, className, account) : nullptr;
}

// Ties a UID to an object. A record the account already has for this UID and entity is reused;
// otherwise the account adds one for the object. Null when the store, account or object is
// missing.
ObjectPtr SyncOperation::setUID(const QString& uid, const ObjectPtr& object, KRCalCalendarStore* store) const
{
    auto account = syncAccountWithStore(store);
    if (!store || !account || !object)
        return nullptr;
    auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->syncInfoObjectForUID(uid, object->entityName(), account));
    if (!record)
        record = account->addSyncInfoForObject(object, KRNeedsSyncClear);
    if (record)
        record->setUid(uid);
    return record;
}

// A complete step in itself, since it reports its own end. Pending objects go back to needing
// sync, and the changes are saved and merged before the next step can start.
void SyncOperation::resetPendingObjects()
{
    performBlockAndWait([this](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("Corvane Sync: reset pending objects"));
        auto account = syncAccountWithStore(store);
        if (account) {
            const ObjectList pending = store->objectsForFetchRequest(store->syncInfoFetchRequestForPendingObjectsOnAccount(account));
            conditionalLog(QStringLiteral("[SyncOperation resetPendingObjects]  Pending objects found: %1").arg(pending.size()));
            for (const auto& o : pending)
                if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(o)) {
                    record->setNeedsSync(true);
                    record->setPendingSync(false);
                }
        }
        store->saveChangesWaitingUntilMergeComplete();
    });
    syncStepDidComplete();
}

// Caller holds m_mutex.
void SyncOperation::armStepWatchdog(quint64 generation)
{
    if (m_watchdogTimer)
        m_watchdogTimer->invalidate();
    std::weak_ptr<SyncOperation> weak = shared_from_this();
    m_watchdogTimer = SyncTimer::start(m_stepTimeout, [weak, generation] {
        auto self = weak.lock();
        if (!self)
            return;
        {
            // Decided under the operation's lock, so a completion racing the watchdog wins
            // or loses as a whole.
            std::lock_guard guard(self->m_mutex);
            // Invalidating can come too late for a timer that is already firing, so the handler
            // checks that its step is still the current one.
            if (generation != self->m_stepGeneration.load() || self->m_stepTimedOut.load() || self->m_completed.load())
                return;
            self->m_stepTimedOut = true;
        }
        self->syncStepTimedOut();
    });
}

// Gives the current step its full timeout again, counted from now: with 120 seconds, a restart at
// 100 moves the limit to 220. The generation stays the same, so the step's store work remains
// valid. Without an armed timer, as between two steps, nothing happens.
void SyncOperation::restartStepWatchdog()
{
    std::lock_guard guard(m_mutex);
    if (m_stepTimedOut.load() || m_completed.load() || !m_watchdogTimer)
        return;
    armStepWatchdog(m_stepGeneration.load());
}

// Made on first use under a mutex of its own, since a cancel on the main thread and a step
// starting elsewhere can ask for it at once. The caller may already hold m_mutex, as
// startNextSyncStep() does.
std::shared_ptr<platform::dispatch::SerialQueue> SyncOperation::syncQueue()
{
    std::lock_guard guard(m_queueMutex);
    if (!m_syncQueue)
        m_syncQueue = platform::dispatch::SerialQueue::create(kSyncQueueLabel);
    return m_syncQueue;
}

// The block runs after what is already on the serial queue. It isn't tied to a step's generation,
// so it also runs when that step has ended meanwhile.
void SyncOperation::dispatchToSyncQueue(std::function<void()> block) { syncQueue()->async(std::move(block)); }

const QString kSyncQueueLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.syncqueue");
