// The sync operation: the factory, the step machine, the watchdog, cancellation, completion with
// its account updates and notices, the error reports with their rows and alerts.
#include "SyncFixture.h"

#include "shell/KRDistributedController.h"
#include "platform/dispatch/ProgramEnd.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/time/Clock.h"
#include "support/Check.h"
#include "support/FakeLogin1.h"
#include "support/FakeMainApplication.h"
#include "support/NotificationServer.h"
#include "support/Wait.h"
#include "sync/core/SyncClock.h"
#include "sync/core/SyncOperation.h"

#include <QDBusConnection>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace objectstore;
using kr::test::FakeLogin1;
using kr::test::FakeMainApplication;
using kr::test::NotificationServer;

namespace {

// An engine whose step table the test hands in before making it.
class TestEngine : public SyncOperation {
public:
    using Table = std::function<StepTable(TestEngine&)>;
    // The factory makes the engine and offers no way to pass a table, so it travels through this
    // static. SyncOperationTest::make() sets it just before the factory call and clears it right
    // after, which means the table has to be asked for during creation.
    static inline Table nextTable;
    QString kind;
    using SyncOperation::makeStep;

protected:
    // Without a table the engine takes the base class's steps; tests that care only about start,
    // completion and reports pass nullptr and use this path.
    StepTable defineSyncSteps() override { return nextTable ? nextTable(*this) : SyncOperation::defineSyncSteps(); }
};

// Keeps the results of each completion, so a test can check that the delegate was told exactly
// once and with which error.
struct Recorder : SyncOperationDelegate {
    std::vector<QVariantMap> results;
    void syncOperationDidCompleteWithResults(const QVariantMap& r) override { results.push_back(r); }
};

// The main application's protocol over the test bus, straight to the fake main application.
class BusLink : public SyncMainApplicationLink {
public:
    explicit BusLink(QDBusConnection bus) : m_bus(std::move(bus)) {}
    void syncStarted(const QString& uri) override { proxy().xpc_syncStartedNotification(uri); }
    void syncEnded() override { proxy().xpc_syncEndedNotification(); }
    void openSyncAccountLogin(const QString& uri) override { proxy().xpc_openSyncAccountLogin(uri); }

private:
    // Made anew for each call on the connection the link holds. The temporary lives until the end
    // of the calling statement, long enough to send the call.
    KRMainApplicationProxy proxy() { return KRMainApplicationProxy(m_bus, QString::fromLatin1(FakeMainApplication::kService), nullptr); }
    QDBusConnection m_bus;
};

// Account kinds SetUp registers an engine for. KRSyncAccountEvernote is left out, and the factory
// test relies on that.
const QString kEngineKinds[] = {QStringLiteral("KRSyncAccountGoogleCalendar"), QStringLiteral("KRSyncAccountGoogleTask"),
                                QStringLiteral("KRSyncAccountCloud"), QStringLiteral("KRSyncAccountToodledo")};

std::optional<SyncError> resultError(const QVariantMap& results)
{
    // A missing key gives an invalid QVariant, which becomes nullopt: a run without a reported
    // error can be told from one that carries an error with any code.
    const QVariant v = results.value(kSyncResultError);
    return v.isValid() ? std::optional(v.value<SyncError>()) : std::nullopt;
}

} // namespace

// Fixture for operations that run on a TestEngine in place of a real one. SetUp registers
// TestEngine for the known account kinds, make() hands in a step table and goes through the real
// factory, and run() starts the operation on a serial queue. What follows completion, such as
// notices and account changes, can arrive after run() returns, so tests spin the event loop before
// they check it.
class SyncOperationTest : public SyncFixture {
protected:
    void SetUp() override
    {
        SyncFixture::SetUp();
        KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555"));
        synccore::setDelayScale(0.05);
        // The lambda copies kind because the registration outlives the loop. Registering anew for
        // each test also brings back the Toodledo engine that the factory test takes out.
        for (const QString& kind : kEngineKinds)
            SyncOperation::registerEngine(kind, [kind](const std::shared_ptr<KRSyncAccount>& account, const QString& type) {
                auto op = SyncOperation::make<TestEngine>(account, type);
                op->kind = kind;
                return op;
            });
        // The counter is shared by all operations, so muted network errors of an earlier test
        // would otherwise count towards the limit in this one.
        SyncOperation::setMuteCounter(0);
        // A connection under its own name, to the bus whose address the environment gives. The
        // power assertion, the main application link and the notification center are all handed
        // this one.
        bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("sync-under-test"));
        SyncPowerAssertion::setBus(bus);
    }
    void TearDown() override
    {
        TestEngine::nextTable = nullptr;
        // The link and the notification center belong to the whole program; left in place, they
        // would carry the next test's notices to servers that ended with this test.
        synccore::setMainApplicationLink(nullptr);
        platform::UserNotificationCenter::defaultCenter().stop();
        SyncFixture::TearDown();
    }

    // A null table selects the base class's steps. The result is null when the account's kind has
    // no registered engine, since the cast of a null pointer stays null.
    std::shared_ptr<TestEngine> make(const std::shared_ptr<KRSyncAccount>& account, const QString& type, TestEngine::Table table,
                                     const std::shared_ptr<Recorder>& delegate = nullptr)
    {
        TestEngine::nextTable = std::move(table);
        auto op = std::dynamic_pointer_cast<TestEngine>(SyncOperation::createSyncOperationWithAccount(account, delegate, type));
        TestEngine::nextTable = nullptr;
        return op;
    }
    // Runs the operation as the queue would and waits for it to finish.
    static bool run(const std::shared_ptr<SyncOperation>& op)
    {
        // start() runs on this queue's thread while the caller waits below, and the block's copy
        // of op keeps the operation alive until then.
        auto worker = platform::dispatch::SerialQueue::create(QStringLiteral("test.syncOperationQueue"));
        worker->async([op] { op->start(); });
        // False means the operation did not finish within the limit; callers assert on it, so a
        // hang ends the test rather than blocking it.
        return op->waitUntilFinished(10);
    }
    std::shared_ptr<KRSyncAccount> account(const QString& title)
    {
        // Any kind in kEngineKinds would do, as they all lead to a TestEngine. The title matters
        // more: error rows are filed under it as key2.
        auto a = insert<KRSyncAccountToodledo>();
        a->setTitle(title);
        save();
        return a;
    }

    // QDBusConnection has no default constructor, so the member needs an initialiser; SetUp
    // assigns the working connection.
    QDBusConnection bus{QString()};
};

TEST_F(SyncOperationTest, FactoryPicksTheEngineByAccountKind)
{
    // The kinds share one engine class, so the kind string set by the registration shows which
    // entry the factory picked. Evernote has none: make() returns null and the row expects an
    // empty kind.
    const struct {
        std::shared_ptr<KRSyncAccount> account;
        QString kind;
    } cases[] = {
        {insert<KRSyncAccountGoogleCalendar>(), QStringLiteral("KRSyncAccountGoogleCalendar")},
        {insert<KRSyncAccountGoogleTask>(), QStringLiteral("KRSyncAccountGoogleTask")},
        {insert<KRSyncAccountCloud>(), QStringLiteral("KRSyncAccountCloud")},
        {insert<KRSyncAccountToodledo>(), QStringLiteral("KRSyncAccountToodledo")},
        {insert<KRSyncAccountEvernote>(), QString()},
    };
    save();
    for (const auto& c : cases) {
        auto op = make(c.account, kSyncTypeFullTwoWay, nullptr);
        EXPECT_EQ(op ? op->kind : QString(), c.kind) << qPrintable(c.account->entityName());
    }
    // Stays out for the rest of this test; the next SetUp registers it again.
    SyncOperation::unregisterEngine(QStringLiteral("KRSyncAccountToodledo"));
    EXPECT_FALSE(make(insert<KRSyncAccountToodledo>(), kSyncTypeFullTwoWay, nullptr)) << "a kind whose engine is not built";
}

TEST_F(SyncOperationTest, SnapshotCarriesCredentialsButItsSecureCopyDoesNot)
{
    auto a = insert<KRSyncAccountCloud>();
    a->setTitle(QStringLiteral("Mine"));
    a->setUsername(QStringLiteral("user-name-77"));
    a->setValue(QStringLiteral("mail-token-xyz"), QStringLiteral("taskMail"));
    save();
    auto op = make(a, kSyncTypeFullTwoWay, nullptr);
    EXPECT_EQ(op->syncAccountDictionary().value(QStringLiteral("username")).toString(), QStringLiteral("user-name-77"));
    EXPECT_FALSE(op->syncAccountDictionary().contains(QStringLiteral("password"))) << "empty credentials are left out";
    QString secure;
    const QVariantMap copy = op->secureSyncAccountDictionary();
    // Joins keys and values into one string, so a hidden text is found whether it turns up as a
    // field name or as a value.
    for (auto it = copy.begin(); it != copy.end(); ++it)
        secure += it.key() + QLatin1Char('=') + it.value().toString() + QLatin1Char(' ');
    // The list mixes the credentials themselves with names of fields: the encrypted fields and the
    // mail field must be missing altogether, not just blanked.
    for (const char* hidden : {"user-name-77", "mail-token-xyz", "usernameEncrypted", "passwordEncrypted", "taskMail"})
        EXPECT_FALSE(secure.contains(QLatin1String(hidden))) << hidden;
    // Shows that the copy still has content; an empty map would pass the checks above too.
    EXPECT_EQ(op->secureSyncAccountDictionary().value(QStringLiteral("title")).toString(), QStringLiteral("Mine"));
}

TEST_F(SyncOperationTest, StepsSkipAfterAnErrorRepeatAndRunFinalSteps)
{
    QStringList ran;
    // The steps run on the operation's queue while the test body belongs to the main thread, so
    // the list is guarded.
    std::mutex m;
    auto log = [&](const QString& s) {
        std::lock_guard lock(m);
        ran << s;
    };
    auto recorder = std::make_shared<Recorder>();
    // Four steps: one that repeats, one that fails, an ordinary one that the failure must skip,
    // and one marked final by the last argument, which runs in spite of the error.
    auto op = make(account(QStringLiteral("Steps")), kSyncTypeUploadOnly, [&](TestEngine& e) -> SyncOperation::StepTable {
        return {{kSyncTypeUploadOnly,
                 {TestEngine::makeStep(QStringLiteral("repeat"),
                                       [&] {
                                           log(QStringLiteral("repeat %1").arg(e.syncStepIteration()));
                                           // Iterations count from 1: the first and second ask for
                                           // another round, the third does not, which gives
                                           // "repeat 1" to "repeat 3".
                                           e.setRepeatSyncStep(e.syncStepIteration() < 3);
                                           e.syncStepDidComplete();
                                       }),
                  TestEngine::makeStep(QStringLiteral("fail"),
                                       [&] {
                                           log(QStringLiteral("fail"));
                                           // The true argument makes the report terminal: it
                                           // becomes the operation's error, and that is what
                                           // causes the next ordinary step to be skipped.
                                           e.logSyncAlert(QStringLiteral("Broken"), QStringLiteral("it broke"), QStringLiteral("TestDomain"), 42,
                                                          true, nullptr);
                                           e.setRepeatSyncStep(true); // an error stops repeating
                                           // A failed step must still report completion; until it
                                           // does, the operation stays in this step and cannot
                                           // reach the final one.
                                           e.syncStepDidComplete();
                                       }, -5),
                  TestEngine::makeStep(QStringLiteral("skipped"), [&] { log(QStringLiteral("skipped")); e.syncStepDidComplete(); }),
                  TestEngine::makeStep(QStringLiteral("final"), [&] { log(QStringLiteral("final")); e.syncStepDidComplete(); }, 0, true)}}};
    }, recorder);
    ASSERT_TRUE(op);
    ASSERT_TRUE(run(op));
    EXPECT_EQ(ran, (QStringList{QStringLiteral("repeat 1"), QStringLiteral("repeat 2"), QStringLiteral("repeat 3"), QStringLiteral("fail"),
                                QStringLiteral("final")}));
    // One entry although a step failed and a final step ran after it: the delegate hears of the
    // whole run once.
    ASSERT_EQ(recorder->results.size(), 1u);
    auto error = resultError(recorder->results[0]);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 42);
    // A timeout of zero or below turns into 240, so the -5 given to the failing step above does
    // not cut it off at once.
    EXPECT_EQ(TestEngine::makeStep(QStringLiteral("x"), [] {}, 0).timeout, 240);
    EXPECT_EQ(TestEngine::makeStep(QStringLiteral("x"), [] {}, -1).timeout, 240);
}

TEST_F(SyncOperationTest, AStepThatNeverCompletesIsCutOffBeforeTheNextOperation)
{
    const platform::TimeValue t0 = platform::Clock::now();
    // Sets the clock to a fixed moment, so the step's 30 s limit is reached by the advances below
    // and not by the test's own running time.
    platform::Clock::set(t0);
    // Atomic because steps and handlers write them from other threads while the main thread polls.
    std::atomic<bool> stepStarted{false}, nextStepRan{false}, requestCancelled{false}, lateWriteRan{false};
    std::atomic<bool> cancelledBeforeFinish{false}, finishHandled{false};
    std::shared_ptr<TestEngine> op = make(account(QStringLiteral("Hangs")), kSyncTypeFullTwoWay, [&](TestEngine& e) -> SyncOperation::StepTable {
        return {{kSyncTypeFullTwoWay,
                 {TestEngine::makeStep(QStringLiteral("hang"),
                                       [&] {
                                           // Set before stepStarted, since the main thread moves
                                           // the clock as soon as it sees that flag, and the
                                           // handler has to be in place when the time limit
                                           // strikes.
                                           e.setStepCancelHandler([&] { requestCancelled = true; });
                                           stepStarted = true; // and never completes
                                       }, 30),
                  TestEngine::makeStep(QStringLiteral("next"), [&] { nextStepRan = true; e.syncStepDidComplete(); })}}};
    });
    op->setFinishedHandler([&] {
        // Read here to catch the order: the step's cancel handler must have run before the
        // finished handler. finishHandled is set last, so this result is ready once the main
        // thread sees the flag.
        cancelledBeforeFinish = requestCancelled.load();
        finishHandled = true;
    });
    auto worker = platform::dispatch::SerialQueue::create(QStringLiteral("test.syncOperationQueue"));
    worker->async([op] { op->start(); });
    ASSERT_TRUE(spinUntil([&] { return stepStarted.load(); }));
    // 29 s of the 30 s limit. The short spin afterwards gives a watchdog that fires too early time
    // to show.
    platform::Clock::advance(29);
    spinUntil([] { return false; }, 50);
    EXPECT_FALSE(op->isFinished());
    // 29 + 2 = 31 s, past the limit.
    platform::Clock::advance(2);
    ASSERT_TRUE(op->waitUntilFinished(10));
    // The handler runs just after the operation counts as finished.
    ASSERT_TRUE(spinUntil([&] { return finishHandled.load(); }));
    EXPECT_TRUE(requestCancelled);
    EXPECT_TRUE(cancelledBeforeFinish) << "the request in flight stops before the queue moves on";
    ASSERT_TRUE(op->syncError());
    EXPECT_EQ(op->syncError()->code, KRSyncErrorTimedOut);

    // The cut-off step answers late: nothing happens.
    op->syncStepDidComplete();
    // After the cut-off the block is dropped instead of run, so a late answer cannot write to the
    // store.
    op->performBlockAndWait([&](KRCalCalendarStore*) { lateWriteRan = true; });
    spinUntil([] { return false; }, 50);
    EXPECT_FALSE(nextStepRan);
    EXPECT_FALSE(lateWriteRan);
}

TEST_F(SyncOperationTest, CancelBeforeStartAndTwice)
{
    int started = 0, ended = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::ObserverToken s(center, center.addObserver(KRSyncStatusStartedNotification, nullptr, [&](const auto&) { ++started; }));
    platform::ObserverToken e(center, center.addObserver(KRSyncStatusEndedNotification, nullptr, [&](const auto&) { ++ended; }));
    auto recorder = std::make_shared<Recorder>();
    auto op = make(account(QStringLiteral("Cancelled")), kSyncTypeFullTwoWay, nullptr, recorder);
    // Cancelled before it is started. It still goes through run() below, because the operation
    // completes, with one result and one end notice, even though its work never begins.
    op->cancel();
    op->cancel();
    ASSERT_TRUE(run(op));
    // A cancel after the end must not produce a second result or a second notice.
    op->cancel();
    ASSERT_TRUE(spinUntil([&] { return ended == 1; }));
    // Waiting for the first end notice does not rule out another; this leaves time for one to
    // arrive and be counted.
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(ended, 1);
    ASSERT_EQ(recorder->results.size(), 1u);
    auto error = resultError(recorder->results[0]);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, KRSyncErrorDomain);
    EXPECT_EQ(error->code, KRSyncErrorCancelled);
    EXPECT_EQ(error->message(), QStringLiteral("Sync operation cancelled"));
}

// A step that blocks the sync queue in a wait (a Retry-After, a stalled download) is stopped by a
// cancel from the main thread, as at quit: its cancel handler runs off the main thread, whether
// the step set it before the cancel or after, and the operation ends without the step's watchdog.
TEST_F(SyncOperationTest, ACancelStopsAStepWaitingOnTheSyncQueue)
{
    const platform::TimeValue t0 = platform::Clock::now();
    platform::Clock::set(t0); // the watchdog never fires
    // Covers both orders, because a request may be set up just after the cancel came; the handler
    // must then be called all the same, or the step would wait on.
    for (const bool handlerAfterCancel : {false, true}) {
        SCOPED_TRACE(handlerAfterCancel ? "handler set after the cancel" : "handler set before the cancel");
        struct Gate {
            std::mutex mutex;
            std::condition_variable cv;
            bool open = false;
        };
        // Shared by the step and its cancel handler, so the mutex and condition outlive this round
        // of the loop if one of them is still at work.
        auto gate = std::make_shared<Gate>();
        // handlerOnMain starts out true, so the check below also fails if the handler never runs.
        std::atomic<bool> waiting{false}, handlerOnMain{true}, nextStepRan{false}, gaveUp{false};
        std::shared_ptr<TestEngine> op = make(account(QStringLiteral("Waits")), kSyncTypeFullTwoWay, [&](TestEngine& e) -> SyncOperation::StepTable {
            return {{kSyncTypeFullTwoWay,
                     {TestEngine::makeStep(QStringLiteral("wait"),
                                           [&, gate] {
                                               waiting = true;
                                               // Runs in the second round alone: it holds the step
                                               // back until the cancel is visible, for about 10 s
                                               // at most (10000 sleeps of 1 ms), so that the
                                               // handler is set afterwards.
                                               for (int i = 0; handlerAfterCancel && !e.isCancelled() && i < 10000; ++i)
                                                   std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                               // Set before the step locks the gate: the handler
                                               // takes the same mutex, and one called within this
                                               // very call would otherwise lock against its own
                                               // thread.
                                               e.setStepCancelHandler([&, gate] {
                                                   handlerOnMain = platform::dispatch::isMainThread();
                                                   // open changes under the lock, so the change cannot
                                                   // slip in between the waiting step's check and its
                                                   // sleep and be missed.
                                                   std::lock_guard lock(gate->mutex);
                                                   gate->open = true;
                                                   gate->cv.notify_all();
                                               });
                                               std::unique_lock lock(gate->mutex);
                                               // The condition is tested before the first sleep, so
                                               // a gate opened earlier ends the wait at once.
                                               // wait_for returns false if the gate is still shut
                                               // after 30 s, which sets gaveUp.
                                               gaveUp = !gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->open; });
                                               // Releases the gate before the operation moves on,
                                               // so that the mutex is not held through whatever
                                               // completion sets off.
                                               lock.unlock();
                                               e.syncStepDidComplete();
                                           }),
                      TestEngine::makeStep(QStringLiteral("next"), [&] { nextStepRan = true; e.syncStepDidComplete(); })}}};
        });
        auto worker = platform::dispatch::SerialQueue::create(QStringLiteral("test.syncOperationQueue"));
        worker->async([op] { op->start(); });
        ASSERT_TRUE(spinUntil([&] { return waiting.load(); }));
        // Called on the main thread while the step blocks the sync queue, so the cancel cannot
        // rely on that queue to reach the step.
        op->cancel();
        ASSERT_TRUE(op->waitUntilFinished(20));
        EXPECT_FALSE(gaveUp);
        EXPECT_FALSE(handlerOnMain);
        EXPECT_FALSE(nextStepRan);
        ASSERT_TRUE(op->syncError());
        EXPECT_EQ(op->syncError()->code, KRSyncErrorCancelled);
    }
}

TEST_F(SyncOperationTest, SuccessfulFullSyncStampsTheAccount)
{
    const platform::TimeValue now = platform::Clock::now();
    // With the clock set, the stamp can be compared with now exactly.
    platform::Clock::set(now);
    // A full sync fills in a missing date and replaces a very old one, but keeps one that is just
    // 500 s old. An upload is no full sync and leaves the account as it was. firstTimeAfter also
    // tells whether the user name is recorded: it stays empty where the flag stays true.
    const struct {
        QString type;
        std::optional<platform::TimeValue> before;
        std::optional<platform::TimeValue> after;
        bool firstTimeAfter;
    } cases[] = {
        {kSyncTypeFullTwoWay, std::nullopt, now, false},
        {kSyncTypeFullTwoWay, -63114076800.0, now, false},
        {kSyncTypeFullTwoWay, now - 500, now - 500, false},
        {kSyncTypeUploadOnly, std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto a = account(QStringLiteral("Stamped"));
        a->setUsername(QStringLiteral("the-user"));
        // Without a value the setter is not called at all, so the account has no date rather than
        // a zero one.
        if (c.before)
            a->setLastFullSyncDate(*c.before);
        a->setFirstTimeSync(true);
        save();
        auto op = make(a, c.type, nullptr);
        ASSERT_TRUE(run(op));
        // The account is updated in connection with completion and may lag behind run(), so the
        // event loop gets a moment before the checks.
        spinUntil([] { return false; }, 20);
        EXPECT_EQ(a->hasLastFullSyncDate(), c.after.has_value()) << qPrintable(c.type);
        if (c.after)
            EXPECT_EQ(a->lastFullSyncDate(), *c.after);
        EXPECT_EQ(a->firstTimeSync(), c.firstTimeAfter);
        EXPECT_EQ(a->lastSyncUserName(), c.firstTimeAfter ? QString() : QStringLiteral("the-user"));
    }
}

TEST_F(SyncOperationTest, NoticesAssertionAndMainApplicationCalls)
{
    // An earlier test's operations may still be sending their end notices (which name no
    // account): let them go out before this test's main application takes its name.
    ASSERT_TRUE(platform::dispatch::waitUntilQueuesAreIdle(30));
    spinUntil([] { return false; }, 200);
    FakeLogin1 login1;
    KR_ASSERT_OK(login1.start());
    FakeMainApplication mainApp;
    KR_ASSERT_OK(mainApp.start());
    synccore::setMainApplicationLink(std::make_shared<BusLink>(bus));

    auto a = account(QStringLiteral("Noticed"));
    auto op = make(a, kSyncTypeFullTwoWay, nullptr);
    // Its type does not count as an actual sync. It is made here so that the observer below can
    // recognise both operations.
    auto refresh = make(a, QStringLiteral("Refresh-subscribed-calendar"), nullptr);
    // Only this test's operations count: an earlier test's delayed end notice may still arrive.
    std::atomic<bool> finished{false};
    bool finishedBeforeEnd = false;
    int ended = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::ObserverToken e(center, center.addObserver(KRSyncStatusEndedNotification, nullptr, [&](const auto& n) {
        if (n.object != op.get() && n.object != refresh.get())
            return;
        // Records whether the finished handler had already run when the end notice came; finishing
        // has to come first.
        finishedBeforeEnd = finished.load();
        ++ended;
    }));
    // The main application's calls since this account's sync started (the end notice names no
    // account, and an earlier test's may come first).
    const QString uri = a->uriRepresentation().toString();
    // Each start call switches counting on or off by its account, and later calls belong to the
    // latest start. For start(other), end, start(ours), end, the count of end calls is 1: the
    // first falls under the other account.
    auto callsFor = [&](const QString& member) {
        int n = 0;
        bool ours = false;
        for (const auto& c : mainApp.calls()) {
            if (c.member == QLatin1String("xpc_syncStartedNotification"))
                ours = c.arguments.value(0).toString() == uri;
            if (ours && c.member == member)
                ++n;
        }
        return n;
    };
    auto noticeCount = [&] { return callsFor(QStringLiteral("xpc_syncStartedNotification")) + callsFor(QStringLiteral("xpc_syncEndedNotification")); };
    op->setFinishedHandler([&] { finished = true; });
    ASSERT_TRUE(run(op));
    ASSERT_TRUE(spinUntil([&] { return ended == 1; }));
    EXPECT_TRUE(finishedBeforeEnd);
    // The assertion is visible as an inhibitor at the fake login service: taken once for the run
    // and, as checked below, released again.
    ASSERT_TRUE(login1.waitForInhibitors(1));
    EXPECT_EQ(login1.inhibitors()[0].what, QStringLiteral("idle"));
    EXPECT_EQ(login1.inhibitors()[0].mode, QStringLiteral("block"));
    EXPECT_TRUE(login1.waitForRelease(0));
    ASSERT_TRUE(spinUntil([&] { return noticeCount() >= 2; }));
    EXPECT_EQ(callsFor(QStringLiteral("xpc_syncStartedNotification")), 1);
    EXPECT_EQ(callsFor(QStringLiteral("xpc_syncEndedNotification")), 1);

    // Not an actual sync: the assertion all the same, no notices.
    ASSERT_TRUE(run(refresh));
    ASSERT_TRUE(login1.waitForInhibitors(2));
    // A wrong notice would come late, so this leaves time for it; the counts must then still be
    // those of the first operation.
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(ended, 1);
    // The text is built only when the check fails, and lists the recorded calls with their first
    // argument.
    EXPECT_EQ(noticeCount(), 2) << [&] {
        QStringList seen;
        for (const auto& c : mainApp.calls())
            seen << c.member + u' ' + c.arguments.value(0).toString();
        return seen.join(u'\n').toStdString();
    }();
}

TEST_F(SyncOperationTest, WithoutLogindTheSyncRunsAnyway)
{
    // No FakeLogin1 is started in this test. Failing to get the power assertion must neither stop
    // the run nor turn into its error.
    auto op = make(account(QStringLiteral("No logind")), kSyncTypeUploadOnly, nullptr);
    ASSERT_TRUE(run(op));
    EXPECT_FALSE(op->syncError());
}

TEST_F(SyncOperationTest, ReportTable)
{
    NotificationServer server;
    KR_ASSERT_OK(server.start());
    ASSERT_TRUE(platform::UserNotificationCenter::defaultCenter().start(bus));
    auto op = make(account(QStringLiteral("Reports")), kSyncTypeFullTwoWay, nullptr);
    // Asks for a row and a notification together, so a missing one below is due to the muting
    // rules and not to the caller's choice.
    const unsigned both = KRSyncAlertRow | KRSyncAlertNotification;
    // Saves first, so that the count takes in reports logged just before.
    auto rows = [&] {
        save();
        return SyncOperation::countOfSyncErrors();
    };

    // The first 100 network errors in a row are muted, but end the run.
    for (int i = 0; i < 100; ++i)
        op->logSyncAlert(QStringLiteral("Offline"), QStringLiteral("no network"), NSURLErrorDomain, KRURLErrorNotConnectedToInternet, true, both, nullptr);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(SyncOperation::muteCounter(), 100);
    ASSERT_TRUE(op->syncError());
    // The error ends the run inside the operation but is kept out of the results, so the delegate
    // does not hear of a muted one.
    EXPECT_FALSE(op->syncResults().contains(kSyncResultError));

    // A fetcher error 700 is never shown.
    op->logSyncAlert(QStringLiteral("Fetcher"), QStringLiteral("x"), kGTMSessionFetcherErrorDomain, 700, true, both, nullptr);
    // This report sits between the 100th and 101st network errors and must not reset the counter;
    // starting again from 0 would mute the next one.
    EXPECT_EQ(rows(), 0);

    // The 101st is shown as the caller asked.
    op->logSyncAlert(QStringLiteral("Offline"), QStringLiteral("no network at https://api.example.org/v1/x?token=SECRET123#frag"),
                     NSURLErrorDomain, KRURLErrorNotConnectedToInternet, true, both, nullptr);
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(op->syncResults().contains(kSyncResultError));
    ASSERT_TRUE(server.waitForNotifications(1));
    EXPECT_EQ(server.notifications()[0].summary, QStringLiteral("Offline"));
    // The address is kept up to its path, while the query with the token and the fragment are cut
    // before the text is shown.
    EXPECT_TRUE(server.notifications()[0].body.contains(QStringLiteral("https://api.example.org/v1/x")));
    EXPECT_FALSE(server.notifications()[0].body.contains(QStringLiteral("SECRET123")));
    // The stored rows take the same shortened text; a row stays in the store after the
    // notification is gone.
    for (auto& m : store->fetchObjects<KRUserMessage>())
        EXPECT_FALSE(m->text().contains(QStringLiteral("SECRET123")));

    // -1202 past the limit is an ordinary report: a row, the counter back to 0.
    auto other = make(account(QStringLiteral("Other")), kSyncTypeFullTwoWay, nullptr);
    other->logSyncAlert(QStringLiteral("Certificate"), QStringLiteral("untrusted"), NSURLErrorDomain, KRURLErrorServerCertificateUntrusted,
                        false, both, nullptr);
    // One row from the 101st network error plus this one. The operation is a different one, which
    // shows that the mute counter is not kept per operation.
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(SyncOperation::muteCounter(), 0);
    EXPECT_FALSE(other->syncError()) << "recorded only when terminal";

    // A web page instead of data: nothing shown, but the run ends.
    other->logSyncAlert(QStringLiteral("Bad answer"), QStringLiteral("Request failed: unacceptable content-type: text/html"), QString(), 3,
                        false, both, nullptr);
    EXPECT_EQ(rows(), 2);
    // The caller passed false for terminal, yet the run ends: the content type in the message
    // decides here.
    ASSERT_TRUE(other->syncError());
    EXPECT_FALSE(other->syncResults().contains(kSyncResultError));

    // OAuth2: fixed title and text, whatever the caller passed.
    auto third = make(account(QStringLiteral("Third")), kSyncTypeFullTwoWay, nullptr);
    third->logSyncAlert(QStringLiteral("mine"), QStringLiteral("mine too"), kOAuth2ErrorDomain, -1, false, both, nullptr);
    EXPECT_EQ(rows(), 3);
    // Rows are found by the account title in key2, while key1 marks them as sync errors.
    auto oauth = store->fetchObjects<KRUserMessage>(QStringLiteral("key2 == %@"), {QStringLiteral("Third")});
    ASSERT_EQ(oauth.size(), 1u);
    EXPECT_EQ(oauth[0]->title(), QStringLiteral("Failed User Authorization"));
    EXPECT_EQ(oauth[0]->key1(), QStringLiteral("SyncError"));
    // Passed as non-terminal too, but an authorization failure is reported in the results, unlike
    // the web page case above.
    EXPECT_TRUE(third->syncResults().contains(kSyncResultError));
    for (const auto& n : server.notifications())
        (void)n;
}

TEST_F(SyncOperationTest, SuccessClearsOnlyThisAccountsRowsOfClearedCodes)
{
    auto mine = account(QStringLiteral("Mine"));
    account(QStringLiteral("Theirs"));
    // Two differences from the row that should go: Mine 600 is cleared by the successful run, Mine
    // 5 stays for its code, and Theirs 600 stays for its account.
    for (const auto& [key2, code] : {std::pair{"Mine", 600}, std::pair{"Mine", 5}, std::pair{"Theirs", 600}})
        KRUserMessage::logMessageWithKey1(QStringLiteral("SyncError"), QString::fromLatin1(key2), QStringLiteral("t"), QStringLiteral("x"), code, 0, store);
    save();
    ASSERT_EQ(SyncOperation::countOfSyncErrors(), 3);
    auto op = make(mine, kSyncTypeFullTwoWay, nullptr);
    ASSERT_TRUE(run(op));
    spinUntil([] { return false; }, 20);
    QStringList left;
    for (auto& m : store->fetchObjects<KRUserMessage>())
        left << QStringLiteral("%1 %2").arg(m->key2()).arg(m->code());
    // The fetch asks for no order, so the list is sorted before it is compared.
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("Mine 5"), QStringLiteral("Theirs 600")}));
}

TEST_F(SyncOperationTest, TenReportsOfOneKindGiveOneSyncAlertsNotice)
{
    NotificationServer server;
    KR_ASSERT_OK(server.start());
    ASSERT_TRUE(platform::UserNotificationCenter::defaultCenter().start(bus));
    // The ten reports are non-terminal and share one title, domain and code, so they can be
    // gathered into a single notice.
    auto op = make(account(QStringLiteral("Noisy")), kSyncTypeUploadOnly, [](TestEngine& e) -> SyncOperation::StepTable {
        return {{kSyncTypeUploadOnly, {TestEngine::makeStep(QStringLiteral("noisy"), [&e] {
                     for (int i = 0; i < 10; ++i)
                         e.logSyncAlert(QStringLiteral("Item refused"), QStringLiteral("refused"), QStringLiteral("TestDomain"), 7, false, nullptr);
                     e.syncStepDidComplete();
                 })}}};
    });
    ASSERT_TRUE(run(op));
    EXPECT_FALSE(op->syncError()) << "non-terminal reports let the run succeed";
    ASSERT_TRUE(server.waitForNotifications(1));
    // Leaves time for further notices to arrive, so the count of one is not merely the first to
    // get through.
    spinUntil([] { return false; }, 100);
    ASSERT_EQ(server.notifications().size(), 1);
    // The collective title takes the place of the reports' own "Item refused".
    EXPECT_EQ(server.notifications()[0].summary, QStringLiteral("Sync Alerts"));
    save();
    // Only the notices are gathered: the ten reports still leave ten rows.
    EXPECT_EQ(SyncOperation::countOfSyncErrors(), 10);
}
