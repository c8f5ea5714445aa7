// Periodic jobs: keyed jobs remember their last run, start-up blocks wait for the start-up run,
// due jobs run in order, and a clock set forward runs what fell due.
#include "SyncFixture.h"

#include "common/settings/KRDefaultKeys.h"
#include "platform/time/Clock.h"
#include "sync/core/CronTabController.h"
#include "sync/core/SyncClock.h"

#include <cmath>

namespace {
// Names both the job in the controller and the entry in the shared settings that holds its last
// run, so a test can write that date by hand before it adds the job.
const QString kJob = QStringLiteral("KRTestCronJob");
const QString kOther = QStringLiteral("KRTestCronOther");
constexpr double kHour = 3600;
} // namespace

class CronTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Due moments are compared with t0, so the clock is set to it before a job is added.
        platform::Clock::set(t0);
        synccore::setDelayScale(0.01);
        // Last-run dates sit in the shared settings, which the controller's reset does not clear
        // here; a date left by an earlier test would move the first due moment.
        for (const QString& k : {kJob, kOther})
            KRDefaultKeys::sharedGroupDefaults().removeObjectForKey(k);
        // The argument tells whether the start-up run counts as done. With true, blocks need not
        // wait for runStartupBlocks().
        cron.resetForTesting(true);
    }
    // The controller is shared by the whole program and the jobs capture locals of the test body
    // by reference, so they must not outlast the test.
    void TearDown() override { cron.resetForTesting(true); }
    void lastRun(const QString& key, platform::TimeValue t)
    {
        KRDefaultKeys::sharedGroupDefaults().setObject(platform::toQDateTime(t), key);
    }
    // The condition is never met, so this lets the event loop work for the full 20 ms, giving a
    // job that should not run the chance to show itself.
    static void turn() { spinUntil([] { return false; }, 20); }

    kr::test::ClockRestorer restorer;
    const platform::TimeValue t0 = std::floor(platform::Clock::now()); // whole seconds: settings keep milliseconds
    CronTabController& cron = CronTabController::defaultController();
};

TEST_F(CronTabTest, KeyedJobKeepsItsPeriodAcrossRestarts)
{
    // With a period of 4 h: last run 2 h ago leaves 2 h; 5 h ago is already overdue, so a full 4 h
    // starts from now; a last run 1 h ahead gives 1 + 4 = 5 h.
    const struct {
        platform::TimeValue stored;
        double expectedDelay;
    } cases[] = {{t0 - 2 * kHour, 2 * kHour}, {t0 - 5 * kHour, 4 * kHour}, {t0 + kHour, 5 * kHour}};
    for (const auto& c : cases) {
        lastRun(kJob, c.stored);
        // Adding under the same key replaces the job of the previous round and reads the stored
        // date again, as after a restart, so the size stays 1.
        cron.addPeriodicBlock([] {}, nullptr, 4 * kHour, 1, kJob);
        ASSERT_EQ(cron.operations().size(), 1u);
        EXPECT_NEAR(cron.operations()[0]->performAfter() - t0, c.expectedDelay, 0.01); // settings keep milliseconds
    }
    // A value that is not a date: a full interval from now.
    KRDefaultKeys::sharedGroupDefaults().setObject(QStringLiteral("yesterday"), kJob);
    cron.addPeriodicBlock([] {}, nullptr, 4 * kHour, 1, kJob);
    EXPECT_DOUBLE_EQ(cron.operations()[0]->performAfter() - t0, 4 * kHour);
}

TEST_F(CronTabTest, RunsWhenDueAndRepeats)
{
    lastRun(kJob, t0 - 2 * kHour);
    int runs = 0;
    cron.addPeriodicBlock([&] { ++runs; }, nullptr, 4 * kHour, 1, kJob);
    EXPECT_TRUE(cron.timerIsArmed());
    // Last run 2 h ago with a period of 4 h makes the job due at t0 + 2 h; this stops one second
    // short.
    platform::Clock::advance(2 * kHour - 1);
    turn();
    EXPECT_EQ(runs, 0);
    platform::Clock::advance(1); // exactly due
    ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
    // The run stores its own moment as the new last run, and the next due moment counts from
    // there.
    EXPECT_NEAR(platform::fromQDateTime(KRDefaultKeys::sharedGroupDefaults().dateForKey(kJob)), platform::Clock::now(), 0.01);
    ASSERT_EQ(cron.operations().size(), 1u);
    EXPECT_NEAR(cron.operations()[0]->performAfter() - platform::Clock::now(), 4 * kHour, 0.01);
    turn();
    EXPECT_EQ(runs, 1) << "no spin on the moment just passed";
}

TEST_F(CronTabTest, ReplacedJobDoesNotRunAndRemovingTheLastDropsTheTimer)
{
    int oldRuns = 0, newRuns = 0;
    cron.addPeriodicBlock([&] { ++oldRuns; }, nullptr, 60, 1, kJob);
    cron.addPeriodicBlock([&] { ++newRuns; }, nullptr, 60, 1, kJob);
    EXPECT_EQ(cron.operations().size(), 1u);
    // One second past the 60 s period of both blocks, so the replaced one would have been due as
    // well.
    platform::Clock::advance(61);
    ASSERT_TRUE(spinUntil([&] { return newRuns == 1; }));
    EXPECT_EQ(oldRuns, 0);
    cron.removePeriodBlockWithKey(kJob);
    EXPECT_FALSE(cron.existsPeriodicWithKey(kJob));
    EXPECT_FALSE(cron.timerIsArmed());
}

TEST_F(CronTabTest, JobsDueTogetherRunByPriorityThenKey)
{
    QStringList order;
    // Added in the reverse of the expected order, so neither the order of adding nor the key alone
    // gives the right result: priority 1 goes before 2, and KRTestCronA before KRTestCronOther.
    cron.addPeriodicBlock([&] { order << QStringLiteral("p2 ") + kJob; }, nullptr, 100, 2, kJob);
    cron.addPeriodicBlock([&] { order << QStringLiteral("p1 ") + kOther; }, nullptr, 100, 1, kOther);
    cron.addPeriodicBlock([&] { order << QStringLiteral("p1 KRTestCronA"); }, nullptr, 100, 1, QStringLiteral("KRTestCronA"));
    // A clock set forward past the moment: the re-arming pass runs them.
    platform::Clock::set(t0 + 1000);
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (QStringList{QStringLiteral("p1 KRTestCronA"), QStringLiteral("p1 ") + kOther, QStringLiteral("p2 ") + kJob}));
    // SetUp does not clear this key, so the test removes the date its job left.
    KRDefaultKeys::sharedGroupDefaults().removeObjectForKey(QStringLiteral("KRTestCronA"));
}

TEST_F(CronTabTest, StartupBlocksWaitForTheStartupRun)
{
    // Back to the state before the start-up run, in which blocks are held.
    cron.resetForTesting(false);
    QStringList ran;
    cron.addPeriodicBlock([] {}, [&] { ran << QStringLiteral("startup"); }, 100, 1, kJob);
    cron.addOneTimeBlock([&] { ran << QStringLiteral("once"); }, 1);
    turn();
    EXPECT_TRUE(ran.isEmpty());
    cron.runStartupBlocks();
    cron.runStartupBlocks(); // once only
    ASSERT_TRUE(spinUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (QStringList{QStringLiteral("startup"), QStringLiteral("once")}));
    // Afterwards both run during the call that adds them.
    cron.addOneTimeBlock([&] { ran << QStringLiteral("later once"); }, 1);
    cron.addPeriodicBlock([] {}, [&] { ran << QStringLiteral("later startup"); }, 100, 1, kOther);
    // No event loop turn lies between the adding calls and this check, so the blocks must have run
    // inside the calls.
    EXPECT_EQ(ran.mid(2), (QStringList{QStringLiteral("later once"), QStringLiteral("later startup")}));
    turn();
    EXPECT_EQ(ran.size(), 4);
}
