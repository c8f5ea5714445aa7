// The paged fetch of a full sync against a fake service on the loopback server: a first sync
// (no deletions, kinds in full, pages by cursor, the service's dates stored), a later one
// ("modAfter" one second after the stored date, equal dates skipped, deletions that spare the
// built-in calendars), a failed page that keeps the kind's date, and a cursor that repeats.
#include "objectstore/ManagedObjectContext.h"
#include "sync/cloud/KROnlineFetchSteps.h"
#include "sync/cloud/KROnlineIncomingMerge.h"

#include "CloudTestSupport.h"
#include "sync/cloud/KROnlineRecordKinds.h"
#include "sync/cloud/SyncOperationKROnline.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"
#include "support/HttpServer.h"
#include "support/InsertRefusal.h"
#include "support/TestClock.h"
#include "support/TestData.h"
#include "sync/core/SyncClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <array>

using kr::test::HttpReply;
using kr::test::HttpRoute;
using kr::test::HttpServer;
using objectstore::ObjectPtr;
using T = KROnlineObjectTransformer;

namespace {

using cloudtest::fileReply;
using cloudtest::jsonReply;

platform::TimeValue dateAt(const char* text) { return *T::jsonToDate(QString::fromLatin1(text)); }

} // namespace

class CloudFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = cloudtest::openStore();
        ASSERT_NE(store, nullptr);
        wipe();
        synccore::setDelayScale(0.05);
        ASSERT_EQ(server.start(), QString());
        KRDefaultKeys::sharedGroupDefaults().setValueForKey(server.url(QStringLiteral("/api")).toString(), KROnlineBaseURLKey);
        std::tie(account, taskCalendar) = cloudtest::newAccountWithTasks(store, QStringLiteral("ann@example.com"), QStringLiteral("pw"));
        route("GET", QStringLiteral("users/auth"), fileReply(QStringLiteral("users-auth.json")));
        route("GET", QStringLiteral("session/end"), fileReply(QStringLiteral("session-end.json")));
        // A full sync also sends (the travel calendar the sign-in attaches, at least).
        for (const auto& kind : KROnlineRecordKinds::kinds())
            route("POST", kind.name, fileReply(QStringLiteral("send/batch-ok.json")));
    }
    void TearDown() override { wipe(); }
    void wipe() { cloudtest::wipeSyncData(store); }
    void route(const char* method, const QString& path, const HttpReply& r, int times = -1)
    {
        server.addRoute(HttpRoute{method, (QStringLiteral("/api/") + path).toUtf8(), std::nullopt, r, times});
    }
    void session(const QVariantMap& dates)
    {
        QVariantMap s = dates;
        s.insert(QStringLiteral("sessionID"), QStringLiteral("S-1"));
        s.insert(QStringLiteral("serverTime"), T::dateToJson(platform::Clock::now()));
        route("GET", QStringLiteral("session/start"), jsonReply(QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("session"), s}}).toJson()));
    }
    QList<QUrlQuery> requestsOf(const QString& kind) const
    {
        QList<QUrlQuery> out;
        for (const auto& r : server.requests())
            if (r.method == "GET" && r.path == (QStringLiteral("/api/") + kind).toUtf8()) // fetches only
                out << QUrlQuery(QString::fromLatin1(r.query));
        return out;
    }
    std::optional<SyncError> run()
    {
        std::atomic<bool> done{false};
        op = SyncOperationKROnline::makeForAccount(account, kSyncTypeFullTwoWay, [&](const QVariantMap&) { done = true; });
        EXPECT_TRUE(op);
        if (!op)
            return std::nullopt;
        worker->async([o = op] { o->start(); });
        QElapsedTimer t;
        t.start();
        while (!done && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_TRUE(done.load());
        store->managedObjectContext()->refreshObject(account, false);
        return op->syncError();
    }
    std::shared_ptr<KRCalTask> task(const QString& uid) const
    {
        return std::dynamic_pointer_cast<KRCalTask>(store->sourceObjectForUID(uid, QStringLiteral("KRCalTask"), account));
    }
    QVariant storedDate(const char* key) const { return account->serverDateStates().value(QString::fromLatin1(key)); }

    kr::test::ClockRestorer clock;
    HttpServer server;
    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRSyncAccountCloud> account;
    std::shared_ptr<KRInternalCalendar> taskCalendar;
    std::shared_ptr<SyncOperationKROnline> op;
    std::shared_ptr<platform::dispatch::SerialQueue> worker = platform::dispatch::SerialQueue::create(QStringLiteral("fetch test worker"));
};

TEST_F(CloudFetchTest, FirstSyncFetchesEveryDatedKindInFullPageByPage)
{
    session({{QStringLiteral("lastCalendarEdit"), QStringLiteral("2024-03-03T10:00:00Z")},
             {QStringLiteral("lastTaskEdit"), QStringLiteral("2024-03-03T10:00:00Z")},
             {QStringLiteral("lastTaskDelete"), QStringLiteral("2024-03-01T10:00:00Z")}});
    route("GET", QStringLiteral("calendars"), fileReply(QStringLiteral("calendars-page.json")), 1);
    route("GET", QStringLiteral("tasks"), fileReply(QStringLiteral("tasks-page1.json")), 1);
    route("GET", QStringLiteral("tasks"), fileReply(QStringLiteral("tasks-page2.json")), 1);
    EXPECT_FALSE(run());

    // No deletions, no kinds without a date, no "modAfter"; the cursor sent back as it came.
    for (const auto& r : server.requests())
        EXPECT_FALSE(r.query.contains("deleted=1")) << r.path.toStdString();
    const auto tasks = requestsOf(QStringLiteral("tasks"));
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_FALSE(tasks[0].hasQueryItem(QStringLiteral("modAfter")));
    EXPECT_FALSE(tasks[0].hasQueryItem(QStringLiteral("offset")));
    EXPECT_EQ(tasks[0].queryItemValue(QStringLiteral("bucketSize")), QStringLiteral("50"));
    EXPECT_EQ(tasks[1].queryItemValue(QStringLiteral("offset")), QStringLiteral("cursor-2"));
    EXPECT_EQ(requestsOf(QStringLiteral("calendars")).size(), 1);
    EXPECT_TRUE(requestsOf(QStringLiteral("contexts")).isEmpty());

    // The dates of each kind's last page; the deletion date seeded by the session.
    EXPECT_EQ(storedDate("lastTaskEdit").toDouble(), dateAt("2024-03-03T10:00:00Z"));
    EXPECT_EQ(storedDate("lastCalendarEdit").toDouble(), dateAt("2024-03-03T09:59:00Z"));
    EXPECT_TRUE(account->hasLastFullSyncDate());

    // Records landed: the parent named before it arrived is the same task afterwards.
    auto paint = task(QStringLiteral("task-1")), plumber = task(QStringLiteral("task-2")), hall = task(QStringLiteral("task-3"));
    ASSERT_TRUE(paint && plumber && hall);
    EXPECT_EQ(paint->parentTask(), hall);
    EXPECT_EQ(hall->title(), QStringLiteral("Paint the hall"));
    EXPECT_TRUE(hall->recurrenceRule());
    EXPECT_EQ(paint->calendar(), std::shared_ptr<KRCalCalendar>(taskCalendar));
    EXPECT_EQ(paint->dueTime(), dateAt("2024-03-05T16:00:00Z"));
    EXPECT_EQ(plumber->percentComplete(), 100);
    EXPECT_EQ(plumber->notes(), QStringLiteral("after 9\nbefore 5"));
    auto record = store->syncInfoForItem(paint, account);
    EXPECT_FALSE(record->needsSync());
    // The built-in calendar took the service's icon and kept its title.
    store->managedObjectContext()->refreshObject(taskCalendar, false);
    EXPECT_EQ(taskCalendar->icon(), QStringLiteral("check"));
    EXPECT_EQ(taskCalendar->title(), QStringLiteral("T: tasks"));
}

TEST_F(CloudFetchTest, LaterSyncAsksFromOneSecondAfterTheStoredDateAndDeletes)
{
    account->setLastFullSyncDate(dateAt("2024-03-01T00:00:00Z"));
    account->setValue(QVariantMap{{QStringLiteral("lastTaskEdit"), dateAt("2024-03-03T10:00:00Z")},
                                  {QStringLiteral("lastCalendarEdit"), dateAt("2024-03-03T10:00:00Z")},
                                  {QStringLiteral("lastTaskDelete"), dateAt("2024-03-01T10:00:00Z")}},
                      QStringLiteral("serverDateStates"));
    auto old = store->insertNewObjectOfType<KRCalTask>();
    old->setCalendar(taskCalendar);
    old->setTitle(QStringLiteral("Old"));
    ASSERT_FALSE(store->saveChanges().isError());
    auto r = account->addSyncInfoForObject(old, KRNeedsSyncClear);
    r->setUid(QStringLiteral("task-old"));
    ASSERT_FALSE(store->saveChanges().isError());

    session({{QStringLiteral("lastCalendarEdit"), QStringLiteral("2024-03-03T10:00:00Z")}, // equal: skipped
              {QStringLiteral("lastCalendarDelete"), QStringLiteral("2024-03-02T10:00:00Z")},
              {QStringLiteral("lastTaskEdit"), QStringLiteral("2024-03-03T10:05:00Z")},
              {QStringLiteral("lastTaskDelete"), QStringLiteral("2024-03-02T10:00:00Z")}});
    route("GET", QStringLiteral("calendars"), fileReply(QStringLiteral("calendars-deleted.json")), 1);
    route("GET", QStringLiteral("tasks"), fileReply(QStringLiteral("tasks-deleted.json")), 1);
    route("GET", QStringLiteral("tasks"), fileReply(QStringLiteral("tasks-page2.json")), 1);
    EXPECT_FALSE(run());

    const auto calendars = requestsOf(QStringLiteral("calendars"));
    ASSERT_EQ(calendars.size(), 1);
    EXPECT_EQ(calendars[0].queryItemValue(QStringLiteral("deleted")), QStringLiteral("1"));
    const auto tasks = requestsOf(QStringLiteral("tasks"));
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(tasks[0].queryItemValue(QStringLiteral("deleted")), QStringLiteral("1"));
    EXPECT_EQ(tasks[0].queryItemValue(QStringLiteral("modAfter"), QUrl::FullyDecoded), QStringLiteral("2024-03-01T10:00:01Z"));
    EXPECT_EQ(tasks[1].queryItemValue(QStringLiteral("modAfter"), QUrl::FullyDecoded), QStringLiteral("2024-03-03T10:00:01Z"));

    EXPECT_FALSE(task(QStringLiteral("task-old")));
    EXPECT_TRUE(task(QStringLiteral("task-3")));
    // Deleting the built-in calendars' uids leaves them alone.
    EXPECT_FALSE(taskCalendar->isDeleted());
    EXPECT_FALSE(store->fetchObjects<KRInternalCalendar>(QStringLiteral("title == %@"), {QStringLiteral("T: tasks")}).empty());
    EXPECT_EQ(storedDate("lastTaskDelete").toDouble(), dateAt("2024-03-02T10:00:00Z"));
    EXPECT_EQ(storedDate("lastCalendarDelete").toDouble(), dateAt("2024-03-02T10:00:00Z"));
}

TEST_F(CloudFetchTest, AFailedPageKeepsTheKindsDateAndThePagesBefore)
{
    account->setValue(QVariantMap{{QStringLiteral("lastTaskEdit"), dateAt("2024-03-03T09:00:00Z")}}, QStringLiteral("serverDateStates"));
    ASSERT_FALSE(store->saveChanges().isError());
    session({{QStringLiteral("lastTaskEdit"), QStringLiteral("2024-03-03T10:00:00Z")}});
    route("GET", QStringLiteral("tasks"), fileReply(QStringLiteral("tasks-page1.json")), 1);
    route("GET", QStringLiteral("tasks"), jsonReply("<html>busy</html>", 500));
    const auto error = run();
    ASSERT_TRUE(error);
    EXPECT_EQ(storedDate("lastTaskEdit").toDouble(), dateAt("2024-03-03T09:00:00Z"));
    EXPECT_TRUE(task(QStringLiteral("task-1")));
    EXPECT_EQ(requestsOf(QStringLiteral("session/end")).size(), 1);
}

// The file refuses a task of the first page: the store rolls that page back, so the run ends
// before the kind's last page moves its date past it, and the next run brings the task.
TEST_F(CloudFetchTest, APageWhoseSaveFailsEndsTheRunAndComesAgain)
{
    session({{QStringLiteral("lastTaskEdit"), QStringLiteral("2024-03-03T10:00:00Z")}});
    // Each run asks from the first page again.
    server.setHandler([pages = std::array{fileReply(QStringLiteral("tasks-page1.json")), fileReply(QStringLiteral("tasks-page2.json"))}](
                          const kr::test::HttpRequest& r) -> std::optional<HttpReply> {
        if (r.method != "GET" || r.path != "/api/tasks")
            return std::nullopt;
        return pages[QUrlQuery(QString::fromLatin1(r.query)).hasQueryItem(QStringLiteral("offset")) ? 1 : 0];
    });
    kr::test::InsertRefusal refusal(KRCalCalendarStore::coreDataStoreURL(), QStringLiteral("ZKRCALTASK"), QStringLiteral("ZTITLE"),
                                    QStringLiteral("Call the plumber"));
    const auto error = run();
    refusal.end();
    ASSERT_TRUE(error);
    EXPECT_FALSE(task(QStringLiteral("task-2")));
    EXPECT_FALSE(storedDate("lastTaskEdit").isValid());
    EXPECT_EQ(requestsOf(QStringLiteral("tasks")).size(), 1) << "no later page is fetched";

    EXPECT_FALSE(run());
    EXPECT_TRUE(task(QStringLiteral("task-2"))) << "the refused page comes again";
    EXPECT_TRUE(task(QStringLiteral("task-1")));
    EXPECT_EQ(storedDate("lastTaskEdit").toDouble(), dateAt("2024-03-03T10:00:00Z"));
}

TEST_F(CloudFetchTest, ARepeatedCursorEndsTheFetch)
{
    session({{QStringLiteral("lastTaskEdit"), QStringLiteral("2024-03-03T10:00:00Z")}});
    route("GET", QStringLiteral("tasks"), jsonReply(R"({"tasks":[{"uid":"loop-1","title":"again"}],"offset":"same"})"));
    const auto error = run();
    ASSERT_TRUE(error);
    EXPECT_EQ(requestsOf(QStringLiteral("tasks")).size(), 2);
    EXPECT_FALSE(storedDate("lastTaskEdit").isValid());
}

// A page merged while the user edits the same task: the page applies where the user did not
// edit, the edit stays, and once saved it goes to the service.
TEST_F(CloudFetchTest, APageNeverReplacesAnEditInProgressAndTheEditIsSent)
{
    auto hall = store->insertNewObjectOfType<KRCalTask>();
    hall->setCalendar(taskCalendar);
    hall->setTitle(QStringLiteral("Paint"));
    ASSERT_FALSE(store->saveChanges().isError());
    auto calendarRecord = account->addSyncInfoForObject(taskCalendar, KRNeedsSyncClear);
    calendarRecord->setUid(QStringLiteral("InternalTaskCalendarUID"));
    auto record = account->addSyncInfoForObject(hall, KRNeedsSyncClear);
    record->setUid(QStringLiteral("task-3"));
    record->setLastModified(dateAt("2024-03-01T00:00:00Z")); // older than the page's copy
    ASSERT_FALSE(store->saveChanges().isError());

    hall->setTitle(QStringLiteral("Paint the hall blue")); // the user's edit, not saved yet
    session({{QStringLiteral("lastTaskEdit"), QStringLiteral("2024-03-03T10:00:00Z")}});
    route("GET", QStringLiteral("tasks"), fileReply(QStringLiteral("tasks-page2.json")), 1);
    EXPECT_FALSE(run());
    ASSERT_EQ(task(QStringLiteral("task-3")), hall);
    EXPECT_EQ(hall->title(), QStringLiteral("Paint the hall blue"));
    EXPECT_TRUE(hall->recurrenceRule()) << "the page applied where the user did not edit";

    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_TRUE(record->needsSync());
    EXPECT_FALSE(run());
    QStringList sentTitles;
    for (const auto& r : server.requests())
        if (r.method == "POST" && r.path == "/api/tasks")
            for (const QVariant& sent : QJsonDocument::fromJson(r.body).toVariant().toMap().value(QStringLiteral("tasks")).toList())
                if (sent.toMap().value(QStringLiteral("uid")) == QStringLiteral("task-3"))
                    sentTitles << sent.toMap().value(QStringLiteral("title")).toString();
    // A change-driven sync of an earlier test's scheduler may send it too: every copy counts.
    EXPECT_FALSE(sentTitles.isEmpty());
    for (const QString& title : std::as_const(sentTitles))
        EXPECT_EQ(title, QStringLiteral("Paint the hall blue"));
    store->managedObjectContext()->refreshObject(record, false);
    EXPECT_FALSE(record->needsSync());
}

// A page of plain records, which the engine writes as rows: the main store sees the new task and
// the changed one, keeps the user's edit in progress over the page's title, and the edit is sent.
TEST_F(CloudFetchTest, APlainPageWrittenAsRowsKeepsAnEditInProgress)
{
    ASSERT_TRUE(KROnlineIncomingMerge::writesTaskRowsByDefault());
    // Made and stamped before the page's copy (the main store stamps the record with its clock).
    platform::Clock::set(dateAt("2024-03-01T00:00:00Z"));
    auto hall = store->insertNewObjectOfType<KRCalTask>();
    hall->setCalendar(taskCalendar);
    hall->setTitle(QStringLiteral("Paint"));
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_TRUE(KRProject::InboxUsingCalendarStore(store)); // the rows file tasks into the Inbox
    auto record = account->addSyncInfoForObject(hall, KRNeedsSyncClear);
    record->setUid(QStringLiteral("task-3"));
    ASSERT_FALSE(store->saveChanges().isError());
    platform::Clock::set(dateAt("2024-03-04T00:00:00Z"));

    hall->setTitle(QStringLiteral("Paint the hall blue")); // the user's edit, not saved yet
    session({{QStringLiteral("lastTaskEdit"), QStringLiteral("2024-03-03T10:00:00Z")}});
    route("GET", QStringLiteral("tasks"), fileReply(QStringLiteral("tasks-plain.json")), 1);
    EXPECT_FALSE(run());
    ASSERT_EQ(task(QStringLiteral("task-3")), hall);
    EXPECT_EQ(hall->title(), QStringLiteral("Paint the hall blue"));
    EXPECT_EQ(hall->dueTime(), dateAt("2024-03-06T16:00:00Z")) << "the page applied where the user did not edit";
    auto door = task(QStringLiteral("task-9"));
    ASSERT_TRUE(door);
    EXPECT_EQ(door->title(), QStringLiteral("Sand the door"));
    EXPECT_EQ(door->notes(), QStringLiteral("fine grit"));
    EXPECT_EQ(door->calendar(), std::shared_ptr<KRCalCalendar>(taskCalendar));
    EXPECT_FALSE(store->syncInfoForItem(door, account)->needsSync());

    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_TRUE(record->needsSync());
}

