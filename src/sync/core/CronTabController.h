#pragma once
// The one timer for recurring work. Jobs are kept sorted (performAfter, then priority, then key);
// one wall-clock timer on the main thread is armed for the first, and every due job runs when it
// fires. A job with a key repeats and keeps its last run in the shared settings under that key,
// so its period survives restarts. Start-up blocks run once, 1.5 s after launching finished. The
// timer is re-armed when the clock changes, on wake and on activation.
//
// A job is due once its performAfter is not later than now; a moment already past is never armed
// as a timer but run in the same pass, so a due job can't spin the timer.
//
// Thread rules: main thread only; no lock.
#include "platform/notifications/NotificationCenter.h"
#include "platform/time/TimeValue.h"
#include "platform/time/WallClockTimer.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class CronTabOperation {
public:
    using Block = std::function<void()>;

    // performAfter: the stored last run under the key + interval when that is still ahead, else
    // now + interval. A stored value that is not a date counts as none (one log line).
    static std::shared_ptr<CronTabOperation> operationWithBlock(Block block, double interval, quint64 priority, const QString& key);

    const Block& block() const { return m_block; }
    double interval() const { return m_interval; }
    quint64 priority() const { return m_priority; }
    platform::TimeValue performAfter() const { return m_performAfter; }
    const QString& key() const { return m_key; }
    QString description() const;

private:
    CronTabOperation(Block block, double interval, quint64 priority, QString key);
    std::shared_ptr<const Block> m_blockIdentity;
    Block m_block;
    double m_interval = 0;
    quint64 m_priority = 0;
    platform::TimeValue m_performAfter = 0;
    QString m_key;

    friend class CronTabController;
};

class CronTabController {
public:
    using Block = CronTabOperation::Block;
    // Seconds after launching finished at which start-up blocks run.
    static constexpr double kStartupDelay = 1.5;

    static CronTabController& defaultController();

    // Replaces a job with the same key. A start-up block runs at once after the start-up run,
    // else waits for it.
    void addPeriodicBlock(Block block, Block startupBlock, double interval, quint64 priority, const QString& key);
    // Before the start-up run the block waits for it; afterwards it runs now.
    void addOneTimeBlock(Block block, quint64 priority);
    void removePeriodBlockWithKey(const QString& key);
    bool existsPeriodicWithKey(const QString& key) const;
    void removeAllBlocks();
    void rescheduleCurrentOperations();
    void scheduleOperations(const std::vector<std::shared_ptr<CronTabOperation>>& operations);
    bool shouldPerform(const CronTabOperation& operation) const;

    // Launching finished: the start-up blocks run kStartupDelay later (once).
    void runStartupBlocks();
    bool startupHasBeenRun() const { return m_startupHasBeenRun; }
    // For tests: the first job's moment and whether a timer is armed.
    std::vector<std::shared_ptr<CronTabOperation>> operations() const { return m_operations; }
    bool timerIsArmed() const { return m_timer && m_timer->isActive(); }
    // Forget every job and start-up block and wait for a fresh start-up run (tests).
    void resetForTesting(bool startupHasBeenRun);

private:
    CronTabController();
    void scheduleNextPerform();
    void performOperations();
    void sort();

    std::vector<Block> m_startupBlocks;
    bool m_startupHasBeenRun = false;
    bool m_startupScheduled = false;
    std::vector<std::shared_ptr<CronTabOperation>> m_operations;
    std::unique_ptr<platform::WallClockTimer> m_timer;
    bool m_performing = false;
    std::vector<platform::ObserverToken> m_observers;
};
