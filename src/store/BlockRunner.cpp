#include "store/BlockRunner.h"

#include "platform/dispatch/Dispatch.h"

#include <chrono>
#include <mutex>

namespace dispatch = platform::dispatch;

BlockRunner& BlockRunner::get()
{
    static BlockRunner* runner = new BlockRunner();
    return *runner;
}

void BlockRunner::blockQueued()
{
    OrderedLock lock(m_pendingMutex);
    ++m_pendingBlocks;
}

void BlockRunner::blockEnded(const std::shared_ptr<std::atomic<bool>>& done)
{
    {
        OrderedLock lock(m_pendingMutex);
        --m_pendingBlocks;
        if (done)
            done->store(true);
    }
    m_pendingCond.notify_all();
}

bool BlockRunner::idle()
{
    OrderedLock lock(m_pendingMutex);
    return m_pendingBlocks == 0;
}

void BlockRunner::waitFor(const std::shared_ptr<std::atomic<bool>>& done)
{
    if (dispatch::isMainThread()) {
        waitOnMainServing([done] { return done->load(); });
        return;
    }
    OrderedUniqueLock lock(m_pendingMutex);
    while (!done->load())
        m_pendingCond.wait(lock);
}

void BlockRunner::waitUntilIdle()
{
    // A block that saves hops to the main thread for its merge: a waiting main thread serves
    // those hops instead of blocking them.
    if (dispatch::isMainThread()) {
        waitOnMainServing([this] { return idle(); });
        return;
    }
    OrderedUniqueLock lock(m_pendingMutex);
    while (m_pendingBlocks != 0)
        m_pendingCond.wait(lock);
}

void BlockRunner::runOnMainAndWait(const std::function<void()>& work)
{
    if (dispatch::isMainThread()) {
        work();
        return;
    }
    auto hop = std::make_shared<Hop>();
    hop->work = work;
    {
        OrderedLock lock(m_hopMutex);
        m_hops.push_back(hop);
    }
    m_hopCond.notify_all();
    dispatch::mainQueue().async([this] { drainMainHops(); });
    OrderedUniqueLock lock(m_hopMutex);
    while (!hop->done)
        m_hopCond.wait(lock);
}

void BlockRunner::drainMainHops()
{
    for (;;) {
        std::shared_ptr<Hop> hop;
        {
            OrderedLock lock(m_hopMutex);
            if (m_hops.empty())
                return;
            hop = m_hops.front();
            m_hops.pop_front();
        }
        hop->work();
        {
            OrderedLock lock(m_hopMutex);
            hop->done = true;
        }
        m_hopCond.notify_all();
    }
}

void BlockRunner::waitOnMainServing(const std::function<bool()>& finished)
{
    for (;;) {
        drainMainHops();
        if (finished())
            return;
        OrderedUniqueLock lock(m_hopMutex);
        if (m_hops.empty())
            m_hopCond.wait_for(lock, std::chrono::milliseconds(5));
    }
}
