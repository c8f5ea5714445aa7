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
    std::lock_guard lock(m_pendingMutex);
    ++m_pendingBlocks;
}

void BlockRunner::blockEnded(const std::shared_ptr<std::atomic<bool>>& done)
{
    {
        std::lock_guard lock(m_pendingMutex);
        --m_pendingBlocks;
        if (done)
            done->store(true);
    }
    m_pendingCond.notify_all();
}

bool BlockRunner::idle()
{
    std::lock_guard lock(m_pendingMutex);
    return m_pendingBlocks == 0;
}

void BlockRunner::waitFor(const std::shared_ptr<std::atomic<bool>>& done)
{
    if (dispatch::isMainThread()) {
        waitOnMainServing([done] { return done->load(); });
        return;
    }
    std::unique_lock lock(m_pendingMutex);
    m_pendingCond.wait(lock, [&done] { return done->load(); });
}

void BlockRunner::waitUntilIdle()
{
    // A block that saves hops to the main thread for its merge: a waiting main thread serves
    // those hops instead of blocking them.
    if (dispatch::isMainThread()) {
        waitOnMainServing([this] { return idle(); });
        return;
    }
    std::unique_lock lock(m_pendingMutex);
    m_pendingCond.wait(lock, [this] { return m_pendingBlocks == 0; });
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
        std::lock_guard lock(m_hopMutex);
        m_hops.push_back(hop);
    }
    m_hopCond.notify_all();
    dispatch::mainQueue().async([this] { drainMainHops(); });
    std::unique_lock lock(m_hopMutex);
    m_hopCond.wait(lock, [&] { return hop->done; });
}

void BlockRunner::drainMainHops()
{
    for (;;) {
        std::shared_ptr<Hop> hop;
        {
            std::lock_guard lock(m_hopMutex);
            if (m_hops.empty())
                return;
            hop = m_hops.front();
            m_hops.pop_front();
        }
        hop->work();
        {
            std::lock_guard lock(m_hopMutex);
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
        std::unique_lock lock(m_hopMutex);
        m_hopCond.wait_for(lock, std::chrono::milliseconds(5), [this] { return !m_hops.empty(); });
    }
}
