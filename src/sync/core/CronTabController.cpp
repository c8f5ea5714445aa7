/*
 * Runs blocks at set moments, once or at an interval, using a single timer armed for the earliest
 * job. The job list is kept sorted by due time, so arming looks only at its front; a pass runs
 * whatever is due, replaces repeating jobs with successors and arms again. Activation, wake-up and
 * clock changes start a new look at the list. The last run of a keyed job is stored in the shared
 * settings, which lets its countdown continue after a restart. Startup blocks wait in their own
 * list until launch has finished.
 */
#include "sync/core/CronTabController.h"

#include "sync/core/SyncClock.h"
#include "sync/core/SyncCoreServices.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>

namespace dispatch = platform::dispatch;

// ---- CronTabOperation ----

CronTabOperation::CronTabOperation(Block block, double interval, quint64 priority, QString key)
    : m_block(std::move(block)), m_interval(interval), m_priority(priority), m_key(std::move(key))
{
    // The stored date is the last run under this key, and the countdown resumes from it only if
    // the next moment still lies ahead. With an interval of 3600, a run 3000 seconds ago leaves
    // 600 to wait, while a run 5000 seconds ago gives a full 3600 from now.
    const platform::TimeValue now = platform::currentTime();
    if (!m_key.isEmpty()) {
        const QVariant stored = KRDefaultKeys::sharedGroupDefaults().objectForKey(m_key);
        if (stored.isValid() && !stored.isNull()) {
            if (stored.typeId() == QMetaType::QDateTime && stored.toDateTime().isValid()) {
                const platform::TimeValue next = platform::fromQDateTime(stored.toDateTime()) + m_interval;
                if (next > now)
                    m_performAfter = next;
            } else {
                KR_LOG_WARN(QStringLiteral("CronTabOperation: the value under %1 is not a date; the job starts a full interval from now").arg(m_key));
            }
        }
    }
    // 0 stands for "no moment taken from the settings". With an interval of 0 the job is due
    // immediately, which addOneTimeBlock relies on.
    if (m_performAfter == 0)
        m_performAfter = now + m_interval;
}

std::shared_ptr<CronTabOperation> CronTabOperation::operationWithBlock(Block block, double interval, quint64 priority, const QString& key)
{
    return std::shared_ptr<CronTabOperation>(new CronTabOperation(std::move(block), interval, priority, key));
}

QString CronTabOperation::description() const
{
    return QStringLiteral("%1 <CronTabOperation:%2> { interval: %3, timeLeft: %4 }")
        .arg(m_key)
        .arg(quintptr(this), 0, 16)
        .arg(m_interval, 0, 'f', 6)
        .arg(m_performAfter - platform::currentTime(), 0, 'f', 6);
}

// ---- CronTabController ----

CronTabController& CronTabController::defaultController()
{
    static CronTabController* controller = new CronTabController; // lives for the process
    return *controller;
}

CronTabController::CronTabController()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    auto reschedule = [this](const platform::Notification&) { rescheduleCurrentOperations(); };
    m_observers.emplace_back(center, center.addObserver(kApplicationDidBecomeActiveNotification, nullptr, reschedule));
    m_observers.emplace_back(center, center.addObserver(kWorkspaceDidWakeNotification, nullptr, reschedule));
    m_observers.emplace_back(center, center.addObserver(kApplicationDidFinishLaunchingNotification, nullptr,
                                                        [this](const platform::Notification&) { runStartupBlocks(); }));
    // The wall-clock timer follows clock changes itself; this re-sorts too.
    platform::Clock::addObserver([this] {
        // The job list has no lock, so a clock change reported on another thread is passed to the
        // main queue instead of touching the list there.
        if (dispatch::isMainThread())
            rescheduleCurrentOperations();
        else
            dispatch::mainQueue().async([this] { rescheduleCurrentOperations(); });
    });
    // A controller first made when the application is already active may have missed the launch
    // notification, and its startup blocks would then wait for nothing. Without a QGuiApplication
    // the flag stays false.
    m_startupHasBeenRun = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
                          QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void CronTabController::resetForTesting(bool startupHasBeenRun)
{
    m_operations.clear();
    m_startupBlocks.clear();
    m_startupHasBeenRun = startupHasBeenRun;
    m_startupScheduled = false;
    scheduleNextPerform();
}

void CronTabController::addPeriodicBlock(Block block, Block startupBlock, double interval, quint64 priority, const QString& key)
{
    // The waiting job with this key is taken out first, so adding under the same key again
    // replaces it instead of running both.
    if (!key.isEmpty())
        removePeriodBlockWithKey(key);
    if (startupBlock) {
        if (m_startupHasBeenRun)
            startupBlock();
        else
            m_startupBlocks.push_back(std::move(startupBlock));
    }
    scheduleOperations({CronTabOperation::operationWithBlock(std::move(block), interval, priority, key)});
}

void CronTabController::addOneTimeBlock(Block block, quint64 priority)
{
    if (!m_startupHasBeenRun) {
        // The priority is dropped here: blocks waiting for startup run in the order they were
        // added.
        m_startupBlocks.push_back(std::move(block));
        return;
    }
    // The interval of 0 makes the job due at once, so it normally runs before this call returns.
    // When called from inside a running pass, it waits for the look at the list that ends the
    // pass.
    scheduleOperations({CronTabOperation::operationWithBlock(std::move(block), 0, priority, QString())});
}

void CronTabController::removePeriodBlockWithKey(const QString& key)
{
    auto it = std::find_if(m_operations.begin(), m_operations.end(), [&](const auto& op) { return op->key() == key; });
    if (it == m_operations.end())
        return;
    m_operations.erase(it);
    scheduleNextPerform();
}

bool CronTabController::existsPeriodicWithKey(const QString& key) const
{
    return std::any_of(m_operations.begin(), m_operations.end(), [&](const auto& op) { return op->key() == key; });
}

void CronTabController::removeAllBlocks()
{
    m_operations.clear();
    scheduleNextPerform();
}

void CronTabController::rescheduleCurrentOperations()
{
    sort();
    scheduleNextPerform();
}

void CronTabController::scheduleOperations(const std::vector<std::shared_ptr<CronTabOperation>>& operations)
{
    m_operations.insert(m_operations.end(), operations.begin(), operations.end());
    sort();
    scheduleNextPerform();
}

bool CronTabController::shouldPerform(const CronTabOperation& operation) const
{
    return operation.performAfter() <= platform::currentTime();
}

void CronTabController::sort()
{
    // Due time comes before priority: a job due at 10 with priority 5 runs ahead of one due at 20
    // with priority 1. At equal times the lower number goes first, then the key, and full ties
    // keep their order of adding.
    std::stable_sort(m_operations.begin(), m_operations.end(), [](const auto& a, const auto& b) {
        if (a->performAfter() != b->performAfter())
            return a->performAfter() < b->performAfter();
        if (a->priority() != b->priority())
            return a->priority() < b->priority();
        return a->key() < b->key();
    });
}

void CronTabController::scheduleNextPerform()
{
    // A pass in progress arms once it has scheduled the successors.
    if (m_performing)
        return;
    if (m_operations.empty()) {
        m_timer.reset();
        return;
    }
    const auto first = m_operations.front();
    if (first->performAfter() > platform::currentTime()) {
        // A timer set earlier than needed is left alone. If it is set for 100 and removals have
        // moved the front job to 160, the pass at 100 finds nothing due and ends by looking at the
        // front again.
        if (m_timer && m_timer->isActive() && m_timer->fireTime() <= first->performAfter())
            return;
        if (!m_timer)
            m_timer = std::make_unique<platform::WallClockTimer>();
        m_timer->start(first->performAfter(), [this] { performOperations(); });
        if (KRLogging::areas() != 0)
            KR_LOG_VERBOSE(QStringLiteral("CronTabOperation Scheduled: %1").arg(first->description()));
        return;
    }
    // Due now: run in this pass; a moment already past is never armed as a timer. The pass
    // re-arms for the successors, whose moments lie ahead.
    if (m_timer)
        m_timer->stop();
    performOperations();
}

void CronTabController::performOperations()
{
    // A block may let the timer fire or otherwise lead back here while it runs; the nested call
    // does nothing, and the outer pass arms again when it ends.
    if (m_performing)
        return;
    m_performing = true;
    std::vector<std::shared_ptr<CronTabOperation>> done, successors;
    // Blocks may add or remove jobs, which would invalidate iterators into m_operations, so the
    // pass walks a copy whose shared pointers also keep the running job alive.
    const auto snapshot = m_operations;
    for (const auto& op : snapshot) {
        if (!shouldPerform(*op))
            continue;
        if (op->block())
            op->block()();
        // Written after the block has run and before the successor is built, because the
        // successor's constructor reads this date. A block that ends at 1000 with an interval of
        // 3600 is next due at about 4600, however late it started.
        if (!op->key().isEmpty())
            KRDefaultKeys::sharedGroupDefaults().setObject(platform::toQDateTime(platform::currentTime()), op->key());
        done.push_back(op);
        // Only a job with both an interval and a key repeats; any other leaves the list after one
        // run.
        if (op->interval() > 0 && !op->key().isEmpty())
            successors.push_back(CronTabOperation::operationWithBlock(op->block(), op->interval(), op->priority(), op->key()));
    }
    // Jobs are matched by pointer, not by key, so one that a block has just added under the same
    // key stays in the list.
    std::erase_if(m_operations, [&](const auto& op) { return std::find(done.begin(), done.end(), op) != done.end(); });
    // This must be cleared before scheduleOperations, or scheduleNextPerform would return early
    // and no timer would be armed. The call is needed even without successors, for the jobs still
    // waiting.
    m_performing = false;
    scheduleOperations(successors);
}

void CronTabController::runStartupBlocks()
{
    if (m_startupScheduled || m_startupHasBeenRun)
        return;
    // Marks the delay as running, so a second launch notification before it ends does not queue
    // the startup blocks twice.
    m_startupScheduled = true;
    dispatch::mainQueue().after(synccore::scaledDelay(kStartupDelay), [this] {
        // Set before the blocks run, so that one adding further blocks has them run or scheduled
        // directly instead of put in a list that is no longer read.
        m_startupHasBeenRun = true;
        auto blocks = std::move(m_startupBlocks);
        m_startupBlocks.clear();
        for (auto& b : blocks)
            if (b)
                b();
    });
}
