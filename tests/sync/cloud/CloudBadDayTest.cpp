// The cloud engine against the stand-in of its service on a bad day, each case in three zones: the
// task fetch cut off on its second or third page (subtasks listed before their parents), a send
// whose answer was lost, and the service's clock ten minutes ahead of or behind ours when both
// sides edited a task.
#include "CloudTestSupport.h"
#include "FakeCloudService.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRSyncAccount.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStore.h"
#include "support/QStringPrinting.h"
#include "support/TestClock.h"
#include "sync/BadDayZones.h"
#include "sync/cloud/KROnlineRecordKinds.h"
#include "sync/core/SyncClock.h"
#include "sync/core/SyncErrors.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using cloudtest::FakeCloudService;
using googleservice::Fault;
using kr::test::HttpReply;
using objectstore::ObjectPtr;

namespace {

const QString kTasks = QStringLiteral("tasks");
// The task keys the seeded records carry; after a sync both sides agree on each.
const QStringList kComparedKeys = {QStringLiteral("title"), QStringLiteral("note"), QStringLiteral("dueDate"),
                                   QStringLiteral("dueDateHasTime"), QStringLiteral("priority"), QStringLiteral("parent")};

// An empty string stands for a run without an error. Tests compare against it, so a failed
// comparison prints the domain, code and message instead of a bare false.
QString errorOf(const QVariantMap& results)
{
    const auto e = results.value(kSyncResultError).value<SyncError>();
    return e.isNull() ? QString() : QStringLiteral("%1 %2 %3").arg(e.domain).arg(e.code).arg(e.message());
}

HttpReply contentReply(int status, const QByteArray& contentType, const QByteArray& body)
{
    return HttpReply{status, {{"Content-Type", contentType}}, body};
}

} // namespace

// One instance serves one test in one zone. The fake service and the local store are the two
// sides, and run() is the only step that carries data between them, so a test edits either side,
// calls run() and compares.
class CloudBadDayTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        store = cloudtest::openStore();
        ASSERT_NE(store, nullptr);
        wipe();
        synccore::setDelayScale(0.05);
        // The refused session's sign-in alert and the end-of-run notice stay quiet.
        SyncOperationKROnline::setSignInAlert([](SyncOperationKROnline&) {});
        SyncOperationKROnline::setUserNotifier([](const QString&, const QString&) {});
        // The start reports its problem as text, so an empty string means that the server is up.
        // Its address is known only after that, which is why the base URL is set next, before an
        // account exists that could use it.
        ASSERT_EQ(fake.start(), QString());
        KRDefaultKeys::sharedGroupDefaults().setValueForKey(fake.baseUrl().toString(), KROnlineBaseURLKey);
        newAccount();
    }
    // The two hooks are static and outlive the fixture, so they are emptied here for the tests
    // that follow.
    void TearDown() override
    {
        wipe();
        SyncOperationKROnline::setSignInAlert({});
        SyncOperationKROnline::setUserNotifier({});
    }

    void wipe() { cloudtest::wipeSyncData(store); }
    // Replaces both the account and the task calendar, so pointers taken from them before the call
    // are out of date. The calendar's record gets the fixed uid by which the internal task
    // calendar is known in sync.
    void newAccount()
    {
        std::tie(account, taskCalendar) = cloudtest::newAccountWithTasks(store, FakeCloudService::kEmail, FakeCloudService::kPassword);
        account->addSyncInfoForObject(taskCalendar, KRNeedsSyncClear)->setUid(QStringLiteral("InternalTaskCalendarUID"));
        ASSERT_FALSE(store->saveChanges().isError());
    }

    // One full sync; its results.
    QVariantMap run()
    {
        // The callback writes to these locals by reference and sets the flag last, so once the
        // loop below sees it, the results are complete.
        std::atomic<bool> done{false};
        QVariantMap results;
        auto op = SyncOperationKROnline::makeForAccount(account, kSyncTypeFullTwoWay, [&](const QVariantMap& r) {
            results = r;
            done = true;
        });
        EXPECT_TRUE(op);
        if (!op)
            return {};
        // The operation starts on the worker queue while this thread goes on processing events, so
        // work queued to the test's thread can run during the sync. Waiting here without events
        // could hold up a run that needs them.
        worker->async([op] { op->start(); });
        QElapsedTimer t;
        t.start();
        // A run that never calls back ends the wait after 60 seconds and is reported by the check
        // below, instead of hanging the suite.
        while (!done && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_TRUE(done.load());
        store->managedObjectContext()->refreshObject(account, false);
        return results;
    }

    // Null when the account knows no object under this uid or the object is not a task, so callers
    // check before use.
    std::shared_ptr<KRCalTask> task(const QString& uid) const
    {
        return std::dynamic_pointer_cast<KRCalTask>(store->sourceObjectForUID(uid, QStringLiteral("KRCalTask"), account));
    }
    std::vector<std::shared_ptr<KRCalTask>> localTasks() const
    {
        std::vector<std::shared_ptr<KRCalTask>> out;
        // Projects are a kind of task in the model and come back from the same fetch; they are
        // left out so that the counts match the service's tasks.
        for (auto& t : store->fetchObjects<KRCalTask>())
            if (!std::dynamic_pointer_cast<KRProject>(t))
                out.push_back(t);
        return out;
    }
    // Counts tasks per title, so a task added twice shows as 2 rather than vanishing in a set.
    QMap<QString, int> localTitles() const
    {
        QMap<QString, int> out;
        for (const auto& t : localTasks())
            ++out[t->title()];
        return out;
    }

    // 150 tasks: 15 subtasks first in the service's order, their 15 parents last, so a fetch cut
    // off on page 2 or 3 has stored children whose parents it never saw.
    void seedTasks()
    {
        // The prefixes a, m and z, with zero-padded numbers such as "a-child-01", make the order
        // by uid put children first and parents last.
        for (int i = 1; i <= 15; ++i)
            fake.put(kTasks, {{QStringLiteral("uid"), QStringLiteral("a-child-%1").arg(i, 2, 10, QChar(u'0'))},
                              {QStringLiteral("title"), QStringLiteral("Child %1").arg(i)},
                              {QStringLiteral("parent"), QStringLiteral("z-parent-%1").arg(i, 2, 10, QChar(u'0'))},
                              {QStringLiteral("priority"), QStringLiteral("5")}});
        // The remainder by three picks the due date: 3 and 6 get a date-only one, 1 and 4 a timed
        // one, 2 and 5 none. Among the date-only ones, odd numbers such as 3 fall on 10 March and
        // even ones such as 6 on 29 September.
        for (int i = 1; i <= 120; ++i) {
            QVariantMap r{{QStringLiteral("uid"), QStringLiteral("m-task-%1").arg(i, 3, 10, QChar(u'0'))},
                          {QStringLiteral("title"), QStringLiteral("Task %1").arg(i)},
                          {QStringLiteral("note"), QStringLiteral("note of %1\nsecond line").arg(i)}};
            // Date-only dues on the spring-forward days of both zones, and timed ones.
            if (i % 3 == 0)
                r.insert({{QStringLiteral("dueDate"), i % 2 ? QStringLiteral("2024-03-10T00:00:00Z") : QStringLiteral("2024-09-29T00:00:00Z")},
                          {QStringLiteral("dueDateHasTime"), QStringLiteral("0")}});
            else if (i % 3 == 1)
                r.insert({{QStringLiteral("dueDate"), QStringLiteral("2024-03-10T10:30:00Z")}, {QStringLiteral("dueDateHasTime"), QStringLiteral("1")}});
            fake.put(kTasks, r);
        }
        for (int i = 1; i <= 15; ++i)
            fake.put(kTasks, {{QStringLiteral("uid"), QStringLiteral("z-parent-%1").arg(i, 2, 10, QChar(u'0'))},
                              {QStringLiteral("title"), QStringLiteral("Parent %1").arg(i)}});
    }

    // Each task of the service once here, with the same values and parent; the service's copies
    // as they were (no placeholder went out over a real record).
    void expectConverged(const QList<QVariantMap>& serviceBefore)
    {
        const auto service = fake.records(kTasks);
        ASSERT_EQ(service.size(), serviceBefore.size());
        // Records are compared by position, which relies on the service listing them in the same
        // order both times. The snapshot must therefore be taken after seeding and before the
        // first run.
        for (qsizetype i = 0; i < service.size(); ++i)
            for (const QString& key : kComparedKeys)
                EXPECT_EQ(service[i].value(key), serviceBefore[i].value(key)) << service[i].value(QStringLiteral("uid")).toString().toStdString() << " "
                                                                              << key.toStdString();
        const auto titles = localTitles();
        // The seeded titles are all different, so an equal number of titles, each counted once,
        // means that no task is missing, doubled or left as an extra placeholder.
        EXPECT_EQ(titles.size(), service.size());
        for (auto it = titles.cbegin(); it != titles.cend(); ++it)
            EXPECT_EQ(it.value(), 1) << it.key().toStdString();

        // The local task is turned into the record the engine would send, so both sides are
        // compared in the service's own format rather than through the model's types.
        const auto outgoing = KROnlineRecordKinds::outgoingBlock(kTasks);
        for (const QVariantMap& r : service) {
            const QString uid = r.value(QStringLiteral("uid")).toString();
            auto local = task(uid);
            ASSERT_TRUE(local) << uid.toStdString();
            const auto sent = outgoing(local, account, store);
            ASSERT_TRUE(sent) << uid.toStdString();
            for (const QString& key : kComparedKeys) {
                // A key that the service's record lacks is not compared; the local side may send a
                // default for it.
                if (!r.contains(key))
                    continue;
                QString want = r.value(key).toString(), got = sent->value(key).toString();
                // A date-only due is its day; the engine names it by the day's last second.
                if (key == QLatin1String("dueDate") && r.value(QStringLiteral("dueDateHasTime")) == QLatin1String("0")) {
                    // Ten characters keep the day: "2024-03-10T00:00:00Z" becomes "2024-03-10". A
                    // due date shifted to a neighbouring day by the zone still fails.
                    want.truncate(10);
                    got.truncate(10);
                }
                EXPECT_EQ(got, want) << uid.toStdString() << " " << key.toStdString();
            }
            if (r.contains(QStringLiteral("parent"))) {
                ASSERT_TRUE(local->parentTask()) << uid.toStdString();
                // Compared as objects: the parent must be the very task found under that uid, not
                // a second one with the same title.
                EXPECT_EQ(local->parentTask(), task(r.value(QStringLiteral("parent")).toString())) << uid.toStdString();
            }
        }
    }

    // Declared first, so the zone is in force before the other members are built and is put back
    // only after they are destroyed.
    badday::ZoneScope zone{GetParam()};
    kr::test::ClockRestorer clock;
    FakeCloudService fake;
    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRSyncAccountCloud> account;
    std::shared_ptr<KRInternalCalendar> taskCalendar;
    std::shared_ptr<platform::dispatch::SerialQueue> worker = platform::dispatch::SerialQueue::create(QStringLiteral("bad day test worker"));
};

TEST_P(CloudBadDayTest, APageCutOffFailsTheRunAndTheNextRunConvergesWithEveryParent)
{
    seedTasks();
    // One snapshot serves all the cases, because none of them may change the service's records.
    const auto serviceBefore = fake.records(kTasks);
    HttpReply reset;
    // The reply breaks off after 40 bytes, so the client has seen the start of a page but not its
    // end.
    reset.resetAfterBytes = 40;
    struct Case {
        const char* name;
        int page;
        std::vector<Fault> faults;
    };
    const QString page = QStringLiteral("/api/tasks");
    const Case cases[] = {
        {"500 with a web page", 2, {{"GET", page, contentReply(500, "text/html", "<html><body>Server Error</body></html>")}}},
        {"503 with the service's error", 3,
         {{"GET", page, contentReply(503, "application/json", R"({"error":{"id":4,"msg":"Service unavailable"}})")}}},
        {"a page cut short", 2, {{"GET", page, contentReply(200, "application/json", R"({"tasks":[{"uid":"m-task-050","title":)")}}},
        {"an empty 200 body", 3, {{"GET", page, contentReply(200, "application/json", "")}}},
        {"the connection reset mid-page", 2, {{"GET", page, reset, 1, 0, true}}},
        // The session runs out and the service refuses a new one.
        {"the session refused", 3,
         {{"GET", page, contentReply(200, "application/json", R"({"error":{"id":33,"msg":"Session expired"}})")},
          {"GET", QStringLiteral("/api/session/start"), contentReply(200, "application/json", R"({"error":{"id":22,"msg":"Refused"}})"), 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Fault f : c.faults) {
            if (f.pathContains == page)
                f.skip = c.page - 1;
            fake.addFault(f);
        }
        EXPECT_NE(errorOf(run()), QString()) << "the run that stopped says so";
        // Fewer than the 150 seeded tasks shows that the fault struck before the fetch was
        // complete, so the next run really has something to make up for.
        EXPECT_LT(localTasks().size(), size_t(150));

        platform::Clock::advance(5);
        // The faults were used up by the run before, so this one meets a healthy service and must
        // finish what was left half done.
        ASSERT_EQ(errorOf(run()), QString());
        expectConverged(serviceBefore);
        // Only the local side is cleared. The service keeps its 150 tasks, and the next case
        // begins with a first sync of a new account.
        wipe();
        newAccount();
    }
    EXPECT_EQ(fake.unknownRequests(), QStringList());
}

TEST_P(CloudBadDayTest, ASendWhoseAnswerWasLostIsNotAddedTwice)
{
    // A clean first run comes before the tasks are made, so the fault below meets the sending of
    // new tasks and not the setup of the account.
    ASSERT_EQ(errorOf(run()), QString());
    for (const char* title : {"Lost A", "Lost B"}) {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setCalendar(taskCalendar);
        t->setTitle(QString::fromLatin1(title));
    }
    ASSERT_FALSE(store->saveChanges().isError());
    HttpReply reset;
    reset.resetAfterBytes = 0;
    // The service applies the post and then drops the connection before the first byte, so it
    // holds the tasks while the client must take the send as failed.
    fake.addFault({"POST", QStringLiteral("/api/tasks"), reset, 1, 0, true});
    EXPECT_NE(errorOf(run()), QString());
    platform::Clock::advance(5);
    ASSERT_EQ(errorOf(run()), QString());
    platform::Clock::advance(5);
    // The further run shows that the result is stable and that a copy does not turn up one sync
    // later.
    ASSERT_EQ(errorOf(run()), QString());

    QMap<QString, int> service;
    for (const QVariantMap& r : fake.records(kTasks))
        ++service[r.value(QStringLiteral("title")).toString()];
    const QMap<QString, int> once{{QStringLiteral("Lost A"), 1}, {QStringLiteral("Lost B"), 1}};
    // Comparing whole maps catches a missing title, a doubled one and an unexpected one alike.
    EXPECT_EQ(service, once);
    EXPECT_EQ(localTitles(), once);
}

TEST_P(CloudBadDayTest, TheLaterEditWinsWhicheverClockIsAhead)
{
    for (const double skew : {-600.0, 600.0}) {
        SCOPED_TRACE(skew);
        fake.skewSeconds = skew;
        // The store is not cleared between the two rounds, so each skew gets its own uid:
        // "plan--600" and "plan-600".
        const QString uid = QStringLiteral("plan-%1").arg(skew);
        fake.put(kTasks, {{QStringLiteral("uid"), uid}, {QStringLiteral("title"), QStringLiteral("Plan")}});
        ASSERT_EQ(errorOf(run()), QString());
        auto local = task(uid);
        ASSERT_TRUE(local);
        // An absent record yields an empty title, which fails the comparison instead of stopping
        // the test.
        auto title = [&] { return fake.record(kTasks, uid).value_or(QVariantMap()).value(QStringLiteral("title")).toString(); };
        auto editOnWeb = [&](const QString& text) { fake.editOnWeb(kTasks, uid, [&](QVariantMap& r) { r.insert(QStringLiteral("title"), text); }); };

        // Edited on the web a second after the sync: the edit arrives.
        platform::Clock::advance(1);
        // With the service ten minutes behind, this edit's stamp lies almost ten minutes before
        // the sync by our clock. An engine that compared the two directly would take the edit for
        // old and miss it.
        editOnWeb(QStringLiteral("Plan, web soon after"));
        platform::Clock::advance(1);
        ASSERT_EQ(errorOf(run()), QString());
        EXPECT_EQ(local->title(), QStringLiteral("Plan, web soon after"));

        // The web edit first, the local one half a minute later: the local one wins, both sides.
        platform::Clock::advance(30);
        editOnWeb(QStringLiteral("Plan, web"));
        platform::Clock::advance(30);
        // With the service 600 seconds ahead, the web edit made 30 seconds earlier is stamped
        // about 570 seconds after this one. Uncorrected stamps would let the web edit win.
        local->setTitle(QStringLiteral("Plan, here"));
        ASSERT_FALSE(store->saveChanges().isError());
        ASSERT_EQ(errorOf(run()), QString());
        EXPECT_EQ(local->title(), QStringLiteral("Plan, here"));
        EXPECT_EQ(title(), QStringLiteral("Plan, here"));

        // The local edit first, the web one later: the web one wins, both sides.
        platform::Clock::advance(30);
        local->setTitle(QStringLiteral("Plan, here again"));
        ASSERT_FALSE(store->saveChanges().isError());
        platform::Clock::advance(30);
        // The opposite trap: with the service 600 seconds behind, this edit is stamped about 570
        // seconds before the local one, although it was made 30 seconds after it.
        editOnWeb(QStringLiteral("Plan, web again"));
        platform::Clock::advance(1);
        ASSERT_EQ(errorOf(run()), QString());
        EXPECT_EQ(local->title(), QStringLiteral("Plan, web again"));
        EXPECT_EQ(title(), QStringLiteral("Plan, web again"));
    }
}

// Without this line the parameterized tests would have no zones to run in. Slashes in zone names
// become underscores, since test names may not contain them.
KR_BAD_DAY_ZONES(CloudBadDayTest);
