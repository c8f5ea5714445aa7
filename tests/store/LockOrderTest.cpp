// The store's lock order, as debug builds check it.
#include "store/StoreInternals.h"

#include <gtest/gtest.h>

#include <mutex>

#ifndef NDEBUG
TEST(StoreLockOrder, TakingAnEarlierLockWhileHoldingALaterOneAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto& S = StoreInternals::get();
    {
        // In order, and one after another: fine.
        std::lock_guard creation(S.creationMutex);
        std::lock_guard save(S.saveMutex);
        std::lock_guard pending(S.pendingMutex);
    }
    { std::lock_guard pending(S.pendingMutex); }
    { std::lock_guard file(S.fileMutex); }
    EXPECT_DEATH(
        {
            std::lock_guard save(S.saveMutex);
            std::lock_guard file(S.fileMutex);
        },
        "taking fileMutex \\(rank 1\\) while holding saveMutex \\(rank 2\\)");
    EXPECT_DEATH(
        {
            std::lock_guard pending(S.pendingMutex);
            std::lock_guard again(S.pendingMutex);
        },
        "taking pendingMutex .* while holding pendingMutex");
}
#endif
