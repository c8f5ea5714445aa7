// The watchdog thread: it serves every sync watchdog and is joined at the program's end; a
// watchdog started after that starts it again.
#include "platform/dispatch/ProgramEnd.h"
#include "sync/core/SyncTimer.h"
#include "support/ThreadEndMark.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace {
thread_local std::optional<kr::test::ThreadEndMark> t_endMark;
} // namespace

TEST(SyncTimer, TheProgramsEndJoinsTheWatchdogThreadAndALaterWatchdogStartsItAgain)
{
    std::atomic<int> ended{0};
    std::atomic<int> fired{0};
    const auto fire = [&] {
        t_endMark.emplace(&ended);
        ++fired;
    };
    auto first = SyncTimer::start(0, fire);
    ASSERT_TRUE(kr::test::waitFor([&] { return fired.load() == 1; }));
    platform::dispatch::endProgramThreads();
    EXPECT_EQ(ended.load(), 1) << "the watchdog thread was left running";

    auto second = SyncTimer::start(0, fire);
    ASSERT_TRUE(kr::test::waitFor([&] { return fired.load() == 2; }));
    platform::dispatch::endProgramThreads();
    EXPECT_EQ(ended.load(), 2);
}
