/*
 * Counts background blocks and passes their main-thread work over as hops. A background thread
 * queues a hop and sleeps until the main thread has run it, either from its dispatch queue or
 * while it waits in waitOnMainServing().
 */
#include "store/BlockRunner.h"

#include "platform/dispatch/Dispatch.h"

#include <chrono>
#include <mutex>

namespace dispatch = platform::dispatch;

BlockRunner::MainHops& BlockRunner::mainHops()
{
    static auto* hops = new MainHops();
    return *hops;
}

void BlockRunner::blockQueued()
{
    OrderedLock lock(m_pendingMutex);
    ++m_pendingBlocks;
}

void BlockRunner::blockEnded(const std::shared_ptr<std::atomic<bool>>& done)
{
    {
        // The flag is set under the mutex that waitFor() checks it under, so the wake-up can't
        // fall between check and wait.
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
    // A hop queued here would wait for the very thread that is waiting.
    if (dispatch::isMainThread()) {
        work();
        return;
    }
    auto hop = std::make_shared<Hop>();
    hop->work = work;
    MainHops& main = mainHops();
    {
        OrderedLock lock(main.mutex);
        main.hops.push_back(hop);
    }
    main.cond.notify_all();
    // Covers a main thread that isn't waiting in waitOnMainServing(); if the hop was already
    // served, this drain finds the queue empty.
    dispatch::mainQueue().async([] { drainMainHops(); });
    OrderedUniqueLock lock(main.mutex);
    while (!hop->done)
        main.cond.wait(lock);
}

void BlockRunner::drainMainHops()
{
    MainHops& main = mainHops();
    for (;;) {
        std::shared_ptr<Hop> hop;
        {
            OrderedLock lock(main.mutex);
            if (main.hops.empty())
                return;
            hop = main.hops.front();
            main.hops.pop_front();
        }
        hop->work();
        {
            OrderedLock lock(main.mutex);
            hop->done = true;
        }
        main.cond.notify_all();
    }
}

void BlockRunner::waitOnMainServing(const std::function<bool()>& finished)
{
    for (;;) {
        drainMainHops();
        if (finished())
            return;
        MainHops& main = mainHops();
        OrderedUniqueLock lock(main.mutex);
        // The end of a block signals m_pendingCond, not this condition, so `finished` is asked
        // again at least about every 5 ms.
        if (main.hops.empty())
            main.cond.wait_for(lock, std::chrono::milliseconds(5));
    }
}
