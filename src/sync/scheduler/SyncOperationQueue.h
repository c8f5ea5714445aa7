#pragma once
// The queue every sync operation of every account goes through: one operation runs at a time.
// A sync operation starts its steps on its own queue and reports finished later, so the next one
// starts from the finished handler of the one before, never while a cut-off step still works.
//
// Thread rules: add, cancel and count from any thread; m_mutex guards m_operations and m_running.
// Operations start on the queue's own worker thread. A finished handler holds m_gate->mutex while
// it works on the queue, and the destructor closes the gate under it, so a handler never runs into
// a queue being destroyed (lock order: m_gate->mutex, then m_mutex). The finished observer runs
// under m_mutex and must not call back into the queue.
#include "platform/dispatch/Dispatch.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class SyncOperation;

class SyncOperationQueue {
public:
    explicit SyncOperationQueue(const QString& name);
    ~SyncOperationQueue();

    void addOperation(const std::shared_ptr<SyncOperation>& operation);
    // Queued operations and the running one; the running one stops itself.
    void cancelAllOperations();
    // The operations that match, queued and running. `whenGone`, if given, runs once no operation
    // that matches is left: at once on this thread when none was, else on the thread that
    // finishes the last of them (outside the queue's lock).
    void cancelOperations(const std::function<bool(const SyncOperation& operation)>& match, std::function<void()> whenGone = {});
    // Queued plus running.
    int operationCount() const;
    // Whether a waiting (not the running) operation matches.
    bool hasWaitingOperation(const std::function<bool(const SyncOperation& operation)>& match) const;
    QString name() const { return m_name; }
    // Called with every operation that finishes on the queue, before the next one starts.
    void setFinishedObserver(std::function<void(const SyncOperation& operation)> observer);

private:
    void startNextLocked(std::unique_lock<std::mutex>& lock);
    void operationFinished(const SyncOperation* operation);
    bool hasOperationLocked(const std::function<bool(const SyncOperation&)>& match) const;

    const QString m_name;
    std::shared_ptr<platform::dispatch::SerialQueue> m_worker;
    mutable std::mutex m_mutex;
    std::deque<std::shared_ptr<SyncOperation>> m_operations; // waiting, in order
    std::shared_ptr<SyncOperation> m_running;
    std::function<void(const SyncOperation&)> m_finishedObserver; // guarded by m_mutex
    struct GoneWaiter {
        std::function<bool(const SyncOperation&)> match;
        std::function<void()> block;
    };
    std::vector<GoneWaiter> m_goneWaiters; // guarded by m_mutex
    // Finished handlers outlive the queue: they reach it only through the open gate.
    struct Gate {
        std::mutex mutex;
        bool open = true;
    };
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};
