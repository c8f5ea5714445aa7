#pragma once
// Background blocks of one file's default store and the main-thread hops they need.
//
// Counts the blocks queued or running (a close waits for none; one count per file, in its
// StoreRuntime), and runs work on the main thread for a background thread (a block's merge). The
// hops are process-wide, as the main thread is: a main thread that waits for background work of
// any file serves them meanwhile (waitOnMainServing), so waiting for a block that merges never
// deadlocks.
// Locks: pendingMutex, then hopMutex (platform/threads/LockOrder.h); neither is held while work runs.
#include "platform/threads/OrderedMutex.h"
#include "platform/threads/LockOrder.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>

class BlockRunner {
public:
    BlockRunner() = default;

    // A block was queued; a matching blockEnded() follows when it returns.
    void blockQueued();
    void blockEnded(const std::shared_ptr<std::atomic<bool>>& done = {});
    bool idle();
    // Waits until the flag is set (or, without one, until no block is pending); on the main
    // thread serving hops meanwhile.
    void waitFor(const std::shared_ptr<std::atomic<bool>>& done);
    void waitUntilIdle();

    // Runs work on the main thread and waits for it; at once on the main thread.
    static void runOnMainAndWait(const std::function<void()>& work);
    // Main thread: runs queued hops until `finished` says so.
    static void waitOnMainServing(const std::function<bool()>& finished);
    static void drainMainHops();

private:
    struct Hop {
        std::function<void()> work;
        bool done = false; // MainHops::mutex
    };
    // The process's hops; never destroyed (a block may still hop while the process exits).
    struct MainHops {
        OrderedMutex mutex{MainHopRank, "hopMutex"};
        std::condition_variable_any cond;
        std::deque<std::shared_ptr<Hop>> hops GUARDED_BY(mutex);
    };
    static MainHops& mainHops();

    OrderedMutex m_pendingMutex{PendingBlocksRank, "pendingMutex"};
    std::condition_variable_any m_pendingCond;
    int m_pendingBlocks GUARDED_BY(m_pendingMutex) = 0;

    friend struct StoreLockAccess;
};
