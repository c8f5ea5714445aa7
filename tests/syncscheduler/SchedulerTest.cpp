// The scheduler's queue, triggers and gate: the interval job, the periodic pass and its
// count-down, start-up, the network coming back, sleep, and what the gate queues or asks.
#include "SchedulerFixture.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "store/CorvaneID.h"
#include "support/Check.h"
#include "support/FakeLogin1.h"
#include "sync/core/SyncCoreServices.h"
#include "sync/scheduler/SyncOperationQueue.h"

#include <QDBusConnection>

#include <thread>

using kr::test::FakeLogin1;

namespace {
// Scans the shared controller's jobs for the key. Null means no such job is registered, so callers
// assert the result before reading its interval or priority.
std::shared_ptr<CronTabOperation> job(const QString& key)
{
    for (const auto& op : CronTabController::defaultController().operations())
        if (op->key() == key)
            return op;
    return nullptr;
}
} // namespace

// Adds nothing to the fixture; it names the suite, and each test starts from SetUp's new
// controller and cleared recordings.
class Scheduler : public SchedulerFixture {};

TEST_F(Scheduler, IntervalRegistersReplacesAndRemovesThePeriodicJob)
{
    controller->setAutoSyncMinutes(15);
    ASSERT_TRUE(job(KRAutomaticSyncTimeCheck));
    // The setting is in minutes and the job's interval in seconds: 15 * 60 = 900.
    EXPECT_EQ(job(KRAutomaticSyncTimeCheck)->interval(), 900.0);
    EXPECT_EQ(job(KRAutomaticSyncTimeCheck)->priority(), 1u);

    // The same value again does nothing: a job removed behind its back stays removed.
    CronTabController::defaultController().removePeriodBlockWithKey(KRAutomaticSyncTimeCheck);
    controller->setAutoSyncMinutes(15);
    EXPECT_FALSE(job(KRAutomaticSyncTimeCheck));

    controller->setAutoSyncMinutes(30);
    ASSERT_TRUE(job(KRAutomaticSyncTimeCheck));
    EXPECT_EQ(job(KRAutomaticSyncTimeCheck)->interval(), 1800.0);
    // 1 (and off) must not leave the 30-minute job running.
    for (qint64 off : {1, -1, 0}) {
        // Puts a job back before each value, so every round shows that this value removes it
        // rather than finding it already gone.
        controller->setAutoSyncMinutes(30);
        controller->setAutoSyncMinutes(off);
        EXPECT_FALSE(job(KRAutomaticSyncTimeCheck)) << off;
    }
}

TEST_F(Scheduler, IntervalZeroRunsOnePassAndNoJob)
{
    // Makes the later 0 a real change, since setting the value already held does nothing.
    controller->setAutoSyncMinutes(-1);
    // With interval 0 a full sync one minute old is already due; under a 15-minute interval this
    // account would be left out.
    account<KRSyncAccountGoogleCalendar>(QStringLiteral("Due"), 1.0);
    controller->setAutoSyncMinutes(0);
    // Setting the interval only opens the count-down; the run comes later and has to be waited
    // for.
    EXPECT_TRUE(controller->isInAutoSyncWait());
    ASSERT_TRUE(spinUntil([] { return RecordingEngine::recorded().size() == 1; }));
    EXPECT_FALSE(job(KRAutomaticSyncTimeCheck));
}

TEST_F(Scheduler, PeriodicPassTakesAccountsWhoseIntervalHasPassed)
{
    // Starts from a whole second, so that "Fifteen" lies exactly 900 seconds back. A fraction of a
    // second could be rounded on the way and tip this boundary case to the wrong side.
    platform::Clock::set(std::floor(platform::Clock::now()));
    account<KRSyncAccountGoogleCalendar>(QStringLiteral("Fourteen"), 14.0);
    account<KRSyncAccountGoogleCalendar>(QStringLiteral("Fifteen"), 15.0);
    account<KRSyncAccountGoogleCalendar>(QStringLiteral("Never"), std::nullopt);
    auto past = account<KRSyncAccountGoogleCalendar>(QStringLiteral("DistantPast"), std::nullopt);
    // By elapsed time alone this date would be long overdue, yet the account is left out just like
    // the one with no date: the periodic pass does not make an account's first full sync.
    past->setLastFullSyncDate(NSDateExtensions::distantPast);
    // This account and the disabled one are both an hour old, well past the interval, so only
    // their switches can keep them out of the pass.
    auto off = account<KRSyncAccountGoogleCalendar>(QStringLiteral("AutoOff"), 60.0);
    off->setAutomaticSyncEnabled(false);
    auto disabled = account<KRSyncAccountGoogleCalendar>(QStringLiteral("Disabled"), 60.0);
    disabled->setEnabled(false);
    save();

    // The start-up run is over, so registering the job runs one pass at once.
    controller->setAutoSyncMinutes(15);
    // The count-down has to end first: waiting for idle alone could succeed before the pass has
    // queued anything.
    ASSERT_TRUE(spinUntil([this] { return !controller->isInAutoSyncWait(); }));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(runTitles(), QStringList{QStringLiteral("Fifteen")});
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(Scheduler, CountDownStartsToodledoFirstThenByTitle)
{
    // Keeps automatic sync off while the accounts are made, so that the change to 15 starts one
    // pass that finds all three.
    controller->setAutoSyncMinutes(-1);
    account<KRSyncAccountGoogleCalendar>(QStringLiteral("Zed"), 20.0);
    account<KRSyncAccountGoogleCalendar>(QStringLiteral("Alpha"), 20.0);
    // Inserted last and second by title (Alpha, Yak, Zed), so its coming first can only be due to
    // its kind. Zed before Alpha in the store likewise rules out insertion order for the other
    // two.
    account<KRSyncAccountToodledo>(QStringLiteral("Yak"), 20.0);
    controller->setAutoSyncMinutes(15);
    ASSERT_TRUE(spinUntil([] { return RecordingEngine::recorded().size() == 3; }));
    EXPECT_EQ(runTitles(), (QStringList{QStringLiteral("Yak"), QStringLiteral("Alpha"), QStringLiteral("Zed")}));
    for (const auto& r : RecordingEngine::recorded())
        EXPECT_EQ(r.type, kSyncTypeFullTwoWay);
}

TEST_F(Scheduler, CountDownThatFindsASyncRunningStartsNothing)
{
    controller->setAutoSyncMinutes(-1);
    account<KRSyncAccountGoogleCalendar>(QStringLiteral("Due"), 20.0);
    // Synced a minute ago, so the 15-minute pass would not choose it; its run can only come from
    // the direct request below.
    auto other = account<KRSyncAccountGoogleCalendar>(QStringLiteral("Other"), 1.0);
    controller->setAutoSyncMinutes(15);
    ASSERT_TRUE(controller->isInAutoSyncWait());
    // Held from within the count-down, so the requested run is still going when the count-down
    // ends and the pass has to give way.
    RecordingEngine::hold = true;
    controller->syncAccount(other, KRSyncOptionFullSync);
    ASSERT_TRUE(spinUntil([this] { return !controller->isInAutoSyncWait(); }));
    RecordingEngine::release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(runTitles(), QStringList{QStringLiteral("Other")});
    // Nothing is remembered, and a pass while syncing does nothing either.
    RecordingEngine::hold = true;
    controller->syncAccount(other, KRSyncOptionFullSync);
    // "Due" is still 20 minutes old and would qualify, so the refusal comes from the running sync.
    // TearDown releases the run that is left held here.
    EXPECT_FALSE(controller->_autoSyncPeriodic());
}

TEST_F(Scheduler, GateQueuesUploadOnlyForOptionOneAndFullSyncOtherwise)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("Cloud"), 1.0);
    for (quint64 options : {0, 1, 2, 3})
        controller->syncAccount(a, options);
    ASSERT_TRUE(waitIdle());
    const auto runs = RecordingEngine::recorded();
    // Requests for the same account are not merged: four calls give four runs in call order, which
    // lets the index pair each option with its type.
    ASSERT_EQ(runs.size(), 4u);
    // Only the exact value 1 selects upload-only. 3 has the same low bit set and still gives a
    // full sync, so the options do not act as a bit mask here.
    const QString expected[] = {kSyncTypeFullTwoWay, kSyncTypeUploadOnly, kSyncTypeFullTwoWay, kSyncTypeFullTwoWay};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(runs[i].type, expected[i]) << i;
    EXPECT_TRUE(controller->isConnected());
    // An account kind without an engine: nothing queued, no error shown.
    controller->syncAccount(account<KRSyncAccountEvernote>(QStringLiteral("Notes"), 1.0), KRSyncOptionFullSync);
    EXPECT_FALSE(controller->isSynching());
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(Scheduler, AServiceThatAskedToWaitIsNotCalledBeforeItsRetryAfter)
{
    auto busy = account<KRSyncAccountToodledo>(QStringLiteral("Busy"), 1.0);
    auto other = account<KRSyncAccountCloud>(QStringLiteral("Other"), 1.0);
    RecordingEngine::retryAfter = 120;
    controller->syncAccount(busy, KRSyncOptionFullSync);
    ASSERT_TRUE(waitIdle());
    // Cleared before the next runs, or each of them would ask for a new wait of its own.
    RecordingEngine::retryAfter.reset();

    // Every trigger passes the gate: neither a request nor the periodic pass reaches it early.
    platform::Clock::advance(119);
    // 119 of the 120 seconds have passed, so "Busy" is turned away by both calls, and the second
    // run recorded belongs to "Other".
    controller->syncAccount(busy, KRSyncOptionUploadOnly);
    controller->syncAllWithSyncType(KRSyncOptionFullSync);
    ASSERT_TRUE(waitIdle());
    auto runs = RecordingEngine::recorded();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].account, QStringLiteral("Other")) << "other accounts sync as before";

    // 119 + 2 = 121 seconds, just past the 120 asked for, so the next request goes through.
    platform::Clock::advance(2);
    controller->syncAccount(busy, KRSyncOptionFullSync);
    ASSERT_TRUE(waitIdle());
    runs = RecordingEngine::recorded();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[2].account, QStringLiteral("Busy"));
    EXPECT_FALSE(controller->busyUntil(busy->objectID())) << "a run without Retry-After clears the wait";
}

TEST_F(Scheduler, AnOperationMadeOutsideTheGateHonoursItsServicesWait)
{
    // The note service's engine is made by its caller, not the factory, and has no delegate here.
    auto notes = account<KRSyncAccountEvernote>(QStringLiteral("Notes"), 1.0);
    // Builds a new operation for each attempt and hands it straight to the queueing call, so
    // syncAccount's own checks play no part.
    const auto make = [&] { return SyncOperation::make<RecordingEngine>(notes, kSyncTypeFullTwoWay); };
    RecordingEngine::retryAfter = 120;
    ASSERT_TRUE(controller->addAccountSyncOperation(make()));
    ASSERT_TRUE(waitIdle());
    RecordingEngine::retryAfter.reset();
    ASSERT_TRUE(controller->busyUntil(notes->objectID())) << "the wait is kept without a delegate";

    platform::Clock::advance(119);
    // The return value tells the caller that the operation was refused, and nothing is left in the
    // queue.
    EXPECT_FALSE(controller->addAccountSyncOperation(make()));
    EXPECT_FALSE(controller->isSynching());
    platform::Clock::advance(2);
    EXPECT_TRUE(controller->addAccountSyncOperation(make()));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(runTitles(), (QStringList{QStringLiteral("Notes"), QStringLiteral("Notes")}));
}

TEST_F(Scheduler, GateRefusesDisabledOrSignedOutAccountsWithTheAlert)
{
    auto disabled = account<KRSyncAccountToodledo>(QStringLiteral("Disabled"), 1.0);
    disabled->setEnabled(false);
    auto signedOut = account<KRSyncAccountToodledo>(QStringLiteral("SignedOut"), 1.0);
    // Each account fails one condition only: this one is enabled but has no password, which stands
    // for the sign-in, while the other has a password but is disabled.
    signedOut->setPassword(QString());
    save();
    controller->syncAccount(disabled, KRSyncOptionFullSync);
    controller->syncAccount(signedOut, KRSyncOptionUploadOnly);
    // Checked without spinning first: the refusal and its alert both happen within the call.
    EXPECT_FALSE(controller->isSynching());
    ASSERT_EQ(alerts.size(), 2);
    // A disabled account gets the same text as a signed-out one; only the title tells them apart.
    EXPECT_EQ(alerts[0], disabled->titleWithAccountName() + QLatin1Char('|') + kNotAuthenticatedMessage);
    EXPECT_EQ(alerts[1], signedOut->titleWithAccountName() + QLatin1Char('|') + kNotAuthenticatedMessage);
}

TEST_F(Scheduler, FirstSyncQuestionIsAskedOnceAndWithdrawnAtTheNextAccountCheck)
{
    // A fatal assertion inside the helper returns only from the helper; the wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(startNotifications());
    auto& center = platform::UserNotificationCenter::defaultCenter();

    auto fresh = account<KRSyncAccountGoogleCalendar>(QStringLiteral("Fresh"), std::nullopt);
    auto renamed = account<KRSyncAccountGoogleCalendar>(QStringLiteral("Renamed"), 5.0);
    renamed->setLastSyncUserName(QStringLiteral("someone-else@example.org"));
    auto marked = account<KRSyncAccountGoogleCalendar>(QStringLiteral("Marked"), std::nullopt);
    marked->setFirstTimeSync(true);
    save();

    controller->syncAccount(fresh, KRSyncOptionFullSync);
    ASSERT_TRUE(server->waitForNotifications(1));
    // The question takes the place of the run: nothing is queued while it is open.
    EXPECT_FALSE(controller->isSynching());
    const auto asked = server->notifications()[0];
    EXPECT_EQ(asked.summary, fresh->titleWithAccountName());
    EXPECT_TRUE(asked.actions.contains(kEraseLocalDataAction));
    const auto delivered = center.deliveredNotifications();
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].identifier, kResetSyncNotificationID);
    // The notification carries the account's identifier, which ties the question to the account it
    // was asked for.
    EXPECT_EQ(delivered[0].userInfo.value(kCorvaneIDKey).toString(), CorvaneID::CorvaneIDFromObject(fresh)->stringValue());

    // A user name unlike the last synced one asks again (the earlier question goes first).
    controller->syncAccount(renamed, KRSyncOptionFullSync);
    ASSERT_TRUE(server->waitForNotifications(2));
    // An account already marked for its first sync is queued; the question is withdrawn.
    controller->syncAccount(marked, KRSyncOptionFullSync);
    // Two withdrawals in all: the question for "Fresh" when "Renamed" was checked, and the one for
    // "Renamed" when "Marked" was.
    ASSERT_TRUE(server->waitForCloseRequests(2));
    EXPECT_FALSE(controller->hasFirstTimeSyncNotification());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(runTitles(), QStringList{QStringLiteral("Marked")});
}

TEST_F(Scheduler, QueueRunsOneAtATimeAndAnswersSyncingFromAnyThread)
{
    auto a = account<KRSyncAccountGoogleCalendar>(QStringLiteral("A"), 1.0);
    auto b = account<KRSyncAccountGoogleTask>(QStringLiteral("B"), 1.0);
    RecordingEngine::hold = true;
    controller->syncAccount(a, KRSyncOptionFullSync);
    controller->syncAccount(b, KRSyncOptionFullSync);
    ASSERT_TRUE(spinUntil([] { return RecordingEngine::recorded().size() == 1; }));
    // That something does not happen shows only after some time, so B gets 100 ms in which it
    // could wrongly start.
    turn(100);
    EXPECT_EQ(runTitles(), QStringList{QStringLiteral("A")}) << "B waits for A";
    bool fromThread = false;
    // The join puts the thread's write before the read below, so a plain bool is enough.
    std::thread([&] { fromThread = controller->isHelperSynching(); }).join();
    EXPECT_TRUE(fromThread);
    RecordingEngine::release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(runTitles(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    std::thread([&] { fromThread = controller->isHelperSynching(); }).join();
    EXPECT_FALSE(fromThread);
}

// The running operation finishes on another thread while the queue is destroyed: its finished
// handler (which starts the next operation) and the destructor meet on the queue's gate. Many
// rounds, since which one comes first varies.
TEST_F(Scheduler, AnOperationFinishingWhileItsQueueIsDestroyedIsSafe)
{
    auto a = account<KRSyncAccountCloud>(QStringLiteral("Race"), 1.0);
    // Takes the engine's mutex because the recording step may add to the list from another thread.
    auto heldCount = [] {
        std::lock_guard lock(RecordingEngine::mutex);
        return RecordingEngine::held.size();
    };
    for (int round = 0; round < 60; ++round) {
        {
            // Needed in every round, because release() turns hold off again.
            std::lock_guard lock(RecordingEngine::mutex);
            RecordingEngine::hold = true;
        }
        auto queue = std::make_unique<SyncOperationQueue>(QStringLiteral("com.trelmont.corvane.test.race"));
        // Kept in a local pointer so that it outlives the queue and can still be asked whether it
        // finished.
        auto first = SyncOperation::make<RecordingEngine>(a, kSyncTypeFullTwoWay);
        queue->addOperation(first);
        queue->addOperation(SyncOperation::make<RecordingEngine>(a, kSyncTypeFullTwoWay));
        // The second operation waits behind the first, so one held run means the first is running
        // and the second is still queued when the race begins.
        ASSERT_TRUE(spinUntil([&] { return heldCount() == 1; })) << "round " << round;
        std::thread finisher([] { RecordingEngine::release(); });
        queue.reset();
        finisher.join();
        // Whichever side came first, the running operation must still reach its finished state.
        ASSERT_TRUE(spinUntil([&] { return first->isFinished(); })) << "round " << round;
    }
    RecordingEngine::clear();
}

TEST_F(Scheduler, SleepCancelsEveryQueuedAndRunningOperation)
{
    FakeLogin1 login1;
    KR_ASSERT_OK(login1.start());
    QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("scheduler-sleep"));
    // The test's bus takes the place of the system bus. The setting is static and would outlast
    // the test, so the system bus is put back at the end.
    SyncPowerAssertion::setBus(bus);
    SyncSleepWatcher watcher;
    ASSERT_TRUE(watcher.start());

    auto a = account<KRSyncAccountGoogleCalendar>(QStringLiteral("A"), 1.0);
    auto b = account<KRSyncAccountGoogleCalendar>(QStringLiteral("B"), 1.0);
    RecordingEngine::hold = true;
    controller->syncAccount(a, KRSyncOptionFullSync);
    controller->syncAccount(b, KRSyncOptionFullSync);
    ASSERT_TRUE(spinUntil([] { return RecordingEngine::recorded().size() == 1; }));
    // In login1's signal, true announces that sleep is about to begin; false would mean waking up.
    login1.emitPrepareForSleep(true);
    // Hold is still on and nothing releases A, so the queue can only become idle by cancellation.
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(runTitles(), QStringList{QStringLiteral("A")}) << "B was cancelled before it started";
    watcher.stop();
    SyncPowerAssertion::setBus(QDBusConnection::systemBus());
    QDBusConnection::disconnectFromBus(QStringLiteral("scheduler-sleep"));
}

TEST_F(Scheduler, NetworkRegainedRunsOnePassASecondLaterUnlessSyncIsOff)
{
    controller->setAutoSyncMinutes(15);
    ASSERT_TRUE(spinUntil([this] { return !controller->isInAutoSyncWait(); }));
    // Made after the first count-down has ended, so the pass started by setting the interval
    // cannot have taken it.
    account<KRSyncAccountGoogleCalendar>(QStringLiteral("Due"), 20.0);

    SyncReachability::shared().setOverride(SyncReachability::Status{false, false});
    SyncReachability::shared().reportChange();
    // The one-second delay runs at a tenth, about 100 ms, so 300 ms leaves ample time for an
    // unwanted pass to show up.
    turn(300);
    EXPECT_TRUE(RecordingEngine::recorded().empty()) << "lost, not regained";

    SyncReachability::shared().setOverride(SyncReachability::Status{true, true});
    SyncReachability::shared().reportChange();
    ASSERT_TRUE(spinUntil([] { return RecordingEngine::recorded().size() == 1; }));
    ASSERT_TRUE(waitIdle());

    controller->setAutoSyncMinutes(-1);
    // The network is still there and a change is reported again, but with automatic sync off no
    // pass follows.
    SyncReachability::shared().reportChange();
    turn(300);
    EXPECT_EQ(RecordingEngine::recorded().size(), 1u);
    // The gate saw Wi-Fi.
    EXPECT_TRUE(controller->isConnectedViaWifi());
}

TEST_F(Scheduler, TheNetworkIsWatchedOnceTheStoreHoldsAnAccount)
{
    auto& reachability = SyncReachability::shared();
    auto restart = [this, &reachability] {
        // The monitor is shared and outlives the controller, so it has to be stopped by hand for
        // the new controller to begin unwatched.
        reachability.stopMonitoringForTesting();
        controller = std::make_shared<ApplicationSyncController>();
        controller->setupNotifications();
    };
    restart();
    turn();
    EXPECT_FALSE(reachability.isMonitoring()) << "nothing syncs without an account";

    account<KRSyncAccountGoogleCalendar>(QStringLiteral("New"));
    EXPECT_TRUE(spinUntil([&] { return reachability.isMonitoring(); })) << "an inserted account starts the watch";

    restart();
    // Checked without spinning, unlike the case above, where the watch starts in answer to the
    // insertion.
    EXPECT_TRUE(reachability.isMonitoring()) << "a start with accounts watches at once";
}

TEST_F(Scheduler, StartupSyncRegistersTheWeeklyJobAndSyncsEveryEnabledAccount)
{
    auto& defaults = KRDefaultKeys::sharedGroupDefaults();
    defaults.setInteger(20, KRAutomaticSyncInterval);
    // A non-zero value left from before, so the check for 0 below shows that start-up clears the
    // flag.
    defaults.setInteger(7, KRNetworkSyncErrorFlag);
    account<KRSyncAccountGoogleCalendar>(QStringLiteral("On"), 1.0);
    auto pending = account<KRSyncAccountGoogleCalendar>(QStringLiteral("Pending"), 1.0);
    pending->setFirstTimeSync(true);
    auto disabled = account<KRSyncAccountGoogleCalendar>(QStringLiteral("Disabled"), 1.0);
    disabled->setEnabled(false);
    save();

    controller->startupSync();
    ASSERT_TRUE(job(KRWeeklySubscribedCalendarSync));
    // A week in seconds: 7 * 24 * 3600 = 604800.
    EXPECT_EQ(job(KRWeeklySubscribedCalendarSync)->interval(), 604800.0);
    EXPECT_EQ(job(KRWeeklySubscribedCalendarSync)->priority(), 2u);
    EXPECT_EQ(defaults.integerForKey(KRNetworkSyncErrorFlag), 0);
    EXPECT_EQ(controller->autoSyncMinutes(), 20);
    ASSERT_TRUE(waitIdle());
    // "On" was synced a minute ago and runs all the same, so start-up does not wait for the
    // 20-minute interval. The account awaiting its first sync and the disabled one are passed
    // over.
    EXPECT_EQ(runTitles(), QStringList{QStringLiteral("On")});

    // A stored interval that is no number changes nothing.
    defaults.setObject(QStringLiteral("often"), KRAutomaticSyncInterval);
    controller->startupSync();
    EXPECT_EQ(controller->autoSyncMinutes(), 20);
    // The defaults are shared, so the text value is removed rather than left for later tests.
    defaults.removeObjectForKey(KRAutomaticSyncInterval);
}

TEST_F(Scheduler, SubscribedCalendarsWithoutAnAccountGoToTheRegisteredRefresh)
{
    auto feed = calendar(QStringLiteral("Feed"));
    feed->setType(KRCalCalendarTypeSubscription);
    auto owned = calendar(QStringLiteral("Owned feed"));
    owned->setType(KRCalCalendarTypeSubscription);
    calendar(QStringLiteral("Local"));
    save();
    auto a = account<KRSyncAccountGoogleCalendar>(QStringLiteral("Owner"), 1.0);
    // The link to an account is the only thing that sets this calendar apart from "Feed"; "Local"
    // has no account either but is not a subscription.
    owned->addObject(a, QStringLiteral("syncAccounts"));
    save();

    QStringList refreshed;
    ApplicationSyncController::setSubscribedCalendarRefresher([&](const std::shared_ptr<KRCalCalendar>& c) { refreshed << c->title(); });
    controller->syncSubscribedCalendars();
    // The handler is static and captures a local list by reference, so it must be removed before
    // the test returns.
    ApplicationSyncController::setSubscribedCalendarRefresher({});
    EXPECT_EQ(refreshed, QStringList{QStringLiteral("Feed")});
}

TEST_F(Scheduler, SyncAllReportsWhetherAnyAccountWasPassedOn)
{
    EXPECT_FALSE(controller->syncAllWithSyncType(1)) << "no accounts";
    account<KRSyncAccountToodledo>(QStringLiteral("T"), 1.0);
    // The account was synced a minute ago and is still passed on: a request for all accounts does
    // not look at the interval.
    EXPECT_TRUE(controller->syncAllWithSyncType(1));
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(RecordingEngine::recorded().size(), 1u);
    // Given to syncAccount, the value 1 means upload-only; here it still ends in a full two-way
    // sync.
    EXPECT_EQ(RecordingEngine::recorded()[0].type, kSyncTypeFullTwoWay) << "the type asked for is not used";
}
