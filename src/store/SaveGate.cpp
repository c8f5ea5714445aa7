/*
 * Admits one save at a time by using the start time as the busy flag: enter() sets it, leave()
 * resets it and wakes everyone waiting on the shared condition. Fetches and counts wait on the
 * same condition, but only while the recorded store type differs from theirs. Each successful
 * enter() needs a leave(), or later saves run into their timeout.
 */
#include "store/SaveGate.h"

#include "common/logging/KRLog.h"
#include "platform/dispatch/Dispatch.h"
#include "store/BlockRunner.h"

#include <chrono>
#include <mutex>

bool SaveGate::enter(int storeType, bool afterMerge, const QString& storeName)
{
    using Clock = std::chrono::steady_clock;
    const bool onMain = platform::dispatch::isMainThread();
    const auto began = Clock::now();
    const auto deadline = began + std::chrono::milliseconds(m_timeoutMs.load());
    auto nextReport = began + std::chrono::seconds(2);
    OrderedUniqueLock lock(m_mutex);
    while (!afterMerge && m_startTime != platform::noDateTime) {
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        if (now >= nextReport) {
            KR_LOG_WARN(QStringLiteral("saveChanges [%1] is still waiting for another save (%2 s)")
                            .arg(storeName)
                            .arg(std::chrono::duration_cast<std::chrono::seconds>(now - began).count()));
            nextReport = now + std::chrono::seconds(2);
        }
        if (onMain) {
            // A background save may need the main thread before it ends.
            lock.unlock();
            // Runs without the mutex: a hop may call the gate itself, and the mutex isn't
            // recursive.
            BlockRunner::drainMainHops();
            lock.lock();
            // A notify sent while unlocked is missed, so the short wait bounds that delay to about
            // 5 ms and gets back to the hops.
            m_cond.wait_for(lock, std::chrono::milliseconds(5));
        } else {
            // Wakes for whichever comes first, the next warning or the deadline; the loop then
            // tests the gate again.
            m_cond.wait_until(lock, std::min(deadline, nextReport));
        }
    }
    m_startTime = platform::currentTime();
    m_storeType = storeType;
    return true;
}

void SaveGate::TEST_hold(int storeType)
{
    OrderedLock lock(m_mutex);
    m_startTime = platform::currentTime();
    m_storeType = storeType;
}

void SaveGate::leave()
{
    {
        OrderedLock lock(m_mutex);
        m_startTime = platform::noDateTime;
        m_storeType = 0;
    }
    // Wakes all, because waiters want different things: a save needs the gate idle, a fetch only
    // its own kind.
    m_cond.notify_all();
}

bool SaveGate::isSaving()
{
    OrderedLock lock(m_mutex);
    return m_startTime != platform::noDateTime;
}

// Both fields are read under one lock, so they describe the same save.
SaveGate::State SaveGate::state()
{
    OrderedLock lock(m_mutex);
    return {m_startTime, m_storeType};
}

void SaveGate::waitWhileOtherKindSaves(int storeType, const QString& what, const QString& storeName)
{
    OrderedUniqueLock lock(m_mutex);
    if (m_startTime == platform::noDateTime || m_storeType == storeType)
        return;
    const double began = platform::currentTime();
    KR_LOG_WARN(QStringLiteral("[%1] %2 is waiting on a merge operation to complete. Store Type(%3) started saving at: %4.  Currently it's %5")
                    .arg(storeName, what)
                    .arg(m_storeType)
                    .arg(m_startTime, 0, 'f')
                    .arg(began, 0, 'f'));
    // No time limit here: the fetch resumes only when the gate is idle or a save of its own kind
    // holds it.
    while (m_startTime != platform::noDateTime && m_storeType != storeType)
        m_cond.wait(lock);
    KR_LOG_WARN(QStringLiteral("%1 can now proceed with the fetch (waited %2 seconds)").arg(what).arg(platform::currentTime() - began, 0, 'f'));
}

void SaveGate::waitBeforeCount(int storeType)
{
    OrderedUniqueLock lock(m_mutex);
    while (m_startTime != platform::noDateTime && m_storeType != storeType) {
        KR_LOG_WARN(QStringLiteral("countOfObjectsForFetchRequest is waiting on a merge operation to complete"));
        // A wake-up before the timeout starts a fresh two seconds, so back-to-back saves can hold
        // a count longer.
        if (m_cond.wait_for(lock, std::chrono::seconds(2)) == std::cv_status::timeout) {
            // The save belongs to another store: count anyway, leave its state alone.
            KR_LOG_ERROR(QStringLiteral("countOfObjectsForFetchRequest timed out waiting for merge to complete!  Proceeding with count."));
            return;
        }
    }
}
