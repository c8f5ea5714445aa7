/*
 * Runs operations one after another in the order they were added. Adding an operation and the end
 * of one both lead to startNextLocked, which moves the front of m_operations into m_running and
 * starts it on the worker; its finished handler brings control back to operationFinished.
 * Cancelling takes nothing out of the queue: a cancelled operation keeps its turn and has to
 * report finished before the next can start.
 */
#include "sync/scheduler/SyncOperationQueue.h"

#include <algorithm>

#include "sync/core/SyncOperation.h"

SyncOperationQueue::SyncOperationQueue(const QString& name) : m_name(name), m_worker(platform::dispatch::SerialQueue::create(name)) {}

SyncOperationQueue::~SyncOperationQueue()
{
    std::lock_guard lock(m_gate->mutex);
    m_gate->open = false;
}

void SyncOperationQueue::addOperation(const std::shared_ptr<SyncOperation>& operation)
{
    if (!operation)
        return;
    std::unique_lock lock(m_mutex);
    m_operations.push_back(operation);
    if (!m_running)
        startNextLocked(lock);
}

void SyncOperationQueue::startNextLocked(std::unique_lock<std::mutex>& lock)
{
    if (m_running || m_operations.empty())
        return;
    m_running = m_operations.front();
    m_operations.pop_front();
    auto op = m_running;
    // The handler gets a raw pointer because the operation keeps the handler: a shared one would
    // make the operation own itself.
    op->setFinishedHandler([this, gate = m_gate, raw = op.get()] {
        // The queue may be gone, or going, by the time a late operation finishes.
        std::lock_guard open(gate->mutex);
        if (gate->open)
            operationFinished(raw);
    });
    // m_running is already set, so an addOperation that comes in while the lock is open only
    // queues. What was read before this point may be outdated once the lock is taken again.
    lock.unlock();
    m_worker->async([op] { op->start(); });
    lock.lock();
}

void SyncOperationQueue::setFinishedObserver(std::function<void(const SyncOperation& operation)> observer)
{
    std::lock_guard lock(m_mutex);
    m_finishedObserver = std::move(observer);
}

void SyncOperationQueue::operationFinished(const SyncOperation* operation)
{
    std::unique_lock lock(m_mutex);
    // A repeated report from an operation that is no longer running is dropped, or it would start
    // a second one beside the current.
    if (m_running.get() != operation)
        return;
    if (m_finishedObserver)
        m_finishedObserver(*operation);
    // Keep the finished operation alive until the handler that called us has returned.
    auto finished = std::move(m_running);
    m_running.reset();
    startNextLocked(lock);
    std::vector<std::function<void()>> gone;
    // Checked after the next operation has moved into m_running, so that one counts too: when A
    // ends and a matching B has just started, the block waits for B, even if B was added after the
    // cancel.
    for (auto it = m_goneWaiters.begin(); it != m_goneWaiters.end();) {
        if (hasOperationLocked(it->match)) {
            ++it;
            continue;
        }
        gone.push_back(std::move(it->block));
        it = m_goneWaiters.erase(it);
    }
    lock.unlock();
    for (const auto& block : gone)
        block();
    m_worker->async([finished] {});
}

bool SyncOperationQueue::hasOperationLocked(const std::function<bool(const SyncOperation&)>& match) const
{
    return (m_running && match(*m_running)) || std::any_of(m_operations.begin(), m_operations.end(), [&](const auto& op) { return op && match(*op); });
}

void SyncOperationQueue::cancelOperations(const std::function<bool(const SyncOperation& operation)>& match, std::function<void()> whenGone)
{
    std::vector<std::shared_ptr<SyncOperation>> matching;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& op : m_operations)
            if (op && match(*op))
                matching.push_back(op);
        if (m_running && match(*m_running))
            matching.push_back(m_running);
        // Registered under the lock that the finishing operation takes: its end can't slip by.
        if (whenGone && !matching.empty())
            m_goneWaiters.push_back({match, std::exchange(whenGone, nullptr)});
    }
    // Cancelled outside m_mutex: an operation that finished within cancel() would need it in
    // operationFinished.
    for (const auto& op : matching)
        op->cancel();
    // Still set only when nothing matched; otherwise the exchange above emptied it.
    if (whenGone)
        whenGone();
}

void SyncOperationQueue::cancelAllOperations()
{
    std::deque<std::shared_ptr<SyncOperation>> waiting;
    std::shared_ptr<SyncOperation> running;
    {
        std::lock_guard lock(m_mutex);
        waiting = m_operations;
        running = m_running;
    }
    // Cancelled before start, each completes at once when its turn comes.
    for (auto& op : waiting)
        op->cancel();
    if (running)
        running->cancel();
}

int SyncOperationQueue::operationCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_operations.size()) + (m_running ? 1 : 0);
}

bool SyncOperationQueue::hasWaitingOperation(const std::function<bool(const SyncOperation& operation)>& match) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_operations.begin(), m_operations.end(), [&](const auto& op) { return op && match(*op); });
}
