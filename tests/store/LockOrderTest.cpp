// The lock order (platform/threads/LockOrder.h), as debug builds check it across the store's locks.
#include "store/BlockRunner.h"
#include "store/SaveGate.h"
#include "store/StoreFile.h"
#include "store/StoreOpener.h"
#include "store/StoreRuntime.h"

#include <gtest/gtest.h>

#include <mutex>

// The parts keep their locks private; this test alone reaches them.
struct StoreLockAccess {
    static StoreRuntime& runtime() { return *StoreRuntime::shared(); }
    static OrderedMutex& close() { return runtime().file().m_closeMutex; }
    static OrderedMutex& file() { return runtime().file().m_fileMutex; }
    static OrderedMutex& open() { return runtime().opener().m_mutex; }
    static OrderedMutex& save() { return runtime().saveGate().m_mutex; }
    static OrderedMutex& pending() { return runtime().blocks().m_pendingMutex; }
    static OrderedMutex& hop() { return BlockRunner::mainHops().mutex; }
};
using L = StoreLockAccess;

#ifndef NDEBUG
TEST(StoreLockOrder, TakingAnEarlierLockWhileHoldingALaterOneAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        // In order, and one after another: fine.
        std::lock_guard close(L::close());
        std::lock_guard file(L::file());
        std::lock_guard open(L::open());
        std::lock_guard save(L::save());
        std::lock_guard pending(L::pending());
        std::lock_guard hop(L::hop());
    }
    { std::lock_guard pending(L::pending()); }
    { std::lock_guard file(L::file()); }
    EXPECT_DEATH(
        {
            std::lock_guard save(L::save());
            std::lock_guard file(L::file());
        },
        "taking fileMutex \\(rank 1\\) while holding saveMutex \\(rank 3\\)");
    EXPECT_DEATH(
        {
            std::lock_guard hop(L::hop());
            std::lock_guard pending(L::pending());
        },
        "taking pendingMutex \\(rank 4\\) while holding hopMutex \\(rank 5\\)");
    EXPECT_DEATH(
        {
            std::lock_guard pending(L::pending());
            std::lock_guard again(L::pending());
        },
        "taking pendingMutex .* while holding pendingMutex");
}
#endif

#ifndef NDEBUG
// The object store's writer is taken again by its holder (a save fetches on it): only its first
// lock is checked, and it counts as held until the last unlock.
TEST(StoreLockOrder, ARecursiveMutexIsCheckedOnItsFirstLockAndHeldUntilItsLast)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OrderedRecursiveMutex writer(EngineWriterRank, "writerMutex");
    OrderedMutex state(EngineStateRank, "stateMutex");
    {
        std::lock_guard outer(writer);
        std::lock_guard state1(state);
    }
    {
        std::lock_guard outer(writer);
        std::lock_guard inner(writer);
        writer.assertHeld();
    }
    { std::lock_guard s(state); }
    EXPECT_DEATH(
        {
            std::lock_guard outer(writer);
            { std::lock_guard inner(writer); }
            std::lock_guard s(L::save());
        },
        "taking saveMutex \\(rank 3\\) while holding writerMutex \\(rank 7\\)");
    EXPECT_DEATH(
        {
            std::lock_guard s(state);
            std::lock_guard w(writer);
        },
        "taking writerMutex \\(rank 7\\) while holding stateMutex \\(rank 8\\)");
    EXPECT_DEATH(writer.assertHeld(), "writerMutex is not held by this thread");
}
#endif
