/*
 * Drives the replaceable program clock and the timer that follows it, so hours can pass in a test
 * without waiting. The clock is process-wide: set() freezes it, setRunning() lets it go on from a
 * given moment, advance() shifts it, and useSystemTime() gives it back. A timer waits for a moment
 * on this clock, and its callback arrives while spin() waits, so a timer test moves the clock
 * first and spins afterwards.
 */
#include "platform/time/Clock.h"
#include "platform/time/WallClockTimer.h"
#include "support/TestClock.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using platform::Clock;
using platform::TimeValue;

namespace {
class ClockTest : public ::testing::Test {
protected:
    static bool spin(const std::function<bool()>& done, int ms = kr::test::kDefaultWaitMs)
    {
        return kr::test::waitFor(done, ms);
    }
    // As a fixture member it is built before each test body and destroyed after it, even when a
    // fatal check ends the body early.
    kr::test::ClockRestorer restorer;
};
} // namespace

TEST_F(ClockTest, SystemClockAgreesWithQt)
{
    Clock::useSystemTime();
    EXPECT_FALSE(Clock::isSet());
    EXPECT_NEAR(platform::currentTime(), platform::fromQDateTime(QDateTime::currentDateTimeUtc()), 2.0);
}

TEST_F(ClockTest, SetFreezesAdvanceMovesAndRunningKeepsPace)
{
    Clock::set(1000.0);
    QThread::msleep(20);
    EXPECT_EQ(platform::currentTime(), 1000.0);
    Clock::advance(86400.0);
    EXPECT_EQ(platform::currentTime(), 87400.0);
    EXPECT_EQ(platform::currentDateTimeUtc(), platform::toQDateTime(87400.0));

    Clock::setRunning(5000.0);
    QThread::msleep(30);
    const TimeValue t = platform::currentTime();
    EXPECT_GT(t, 5000.0);
    // The ten-second margin allows for a slow machine; the lower bound is what shows the clock
    // running.
    EXPECT_LT(t, 5010.0);
    Clock::advance(60.0);
    EXPECT_GE(platform::currentTime(), t + 60.0);
}

TEST_F(ClockTest, ObserversHearEveryMoveUntilRemoved)
{
    int calls = 0;
    const int token = Clock::addObserver([&] { ++calls; });
    Clock::set(10.0);
    Clock::advance(1.0);
    Clock::useSystemTime();
    Clock::removeObserver(token);
    Clock::set(20.0);
    // Setting, advancing and returning to system time count as one move each; the last set() comes
    // after the removal.
    EXPECT_EQ(calls, 3);
}

TEST_F(ClockTest, WallClockTimerFiresWhenTheClockIsMovedPastItsMoment)
{
    Clock::set(100000.0);
    platform::WallClockTimer timer;
    bool fired = false;
    timer.start(100000.0 + 6 * 3600, [&] { fired = true; }); // six hours away
    EXPECT_FALSE(spin([&] { return fired; }, 100));
    // One second short: the clock reads 121599 and the timer is due at 121600.
    Clock::advance(6 * 3600 - 1);
    EXPECT_FALSE(spin([&] { return fired; }, 100));
    Clock::advance(1);
    EXPECT_TRUE(spin([&] { return fired; }));
    EXPECT_FALSE(timer.isActive());
}

TEST_F(ClockTest, WallClockTimerMovedByAnotherThreadStillFiresOnItsOwn)
{
    Clock::set(0.0);
    platform::WallClockTimer timer;
    std::atomic<bool> fired{false};
    Qt::HANDLE firedOn = nullptr;
    // The flag is written last, so a reader that sees it true also sees the thread id.
    timer.start(3600.0, [&] { firedOn = QThread::currentThreadId(); fired = true; });
    std::thread mover([] { Clock::advance(7200.0); });
    mover.join();
    EXPECT_TRUE(spin([&] { return fired.load(); }));
    EXPECT_EQ(firedOn, QThread::currentThreadId());
}

TEST_F(ClockTest, StoppedOrDestroyedTimersStayQuiet)
{
    Clock::set(0.0);
    bool fired = false;
    {
        platform::WallClockTimer timer;
        timer.start(10.0, [&] { fired = true; });
        timer.stop();
        Clock::advance(20.0);
        spin([] { return false; }, 50);
        // The clock stands at 20 here, so the later advance to 40 passes this timer's moment after
        // its destruction.
        timer.start(30.0, [&] { fired = true; });
    } // destroyed while armed
    Clock::advance(20.0);
    spin([] { return false; }, 50);
    EXPECT_FALSE(fired);
}
