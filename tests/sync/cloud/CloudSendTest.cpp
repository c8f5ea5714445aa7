// The cloud engine's outgoing steps against a fake service on the loopback server: changed
// records in batches, held-back texts, refused batches, edits made while a batch is in flight,
// deletions, the clean-up of bad records and the preferences.
#include "objectstore/ManagedObjectContext.h"
#include "sync/cloud/SyncOperationKROnline.h"

#include "common/caches/KRCache.h"
#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"
#include "common/settings/KRDefaultKeys.h"
#include "contacts/ABStandin.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRSmartGroup.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "support/Check.h"
#include "support/HttpServer.h"
#include "support/TestClock.h"
#include "support/TestData.h"
#include "support/Wait.h"
#include "support/eds/EdsSession.h"
#include "sync/cloud/KROnlineRecordKinds.h"
#include "sync/core/SyncClock.h"
#include "sync/scheduler/ApplicationSyncController.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>

using kr::test::HttpReply;
using kr::test::HttpRoute;
using kr::test::HttpServer;

namespace {

// A delay holds the answer back after the request has arrived, which gives a test time to act
// while a batch is in flight.
HttpReply sendJsonReply(const QByteArray& body, int status = 200, int delayMs = 0)
{
    HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    r.delayMs = delayMs;
    return r;
}

HttpReply fixtureReply(const QString& name)
{
    HttpReply r;
    r.headers = {{"Content-Type", "application/json"}};
    const QString problem = r.setBodyFromFile(kr::test::dataPath(name));
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    return r;
}

// The text has to be a date that jsonToDate() accepts, such as "2024-05-01T10:00:00Z", as the
// result is unwrapped without a check.
platform::TimeValue at(const char* text) { return *KROnlineObjectTransformer::jsonToDate(QString::fromLatin1(text)); }

// A deletion names its records by repeating the parameter: "sessionID=S-1&id=a&id=b" gives a and
// b, in the order sent. Items are split before they are decoded, so "id=a%26id%3Db" stays the
// single value "a&id=b".
QStringList idsOf(const QByteArray& query)
{
    QStringList ids;
    for (const auto& [key, value] : QUrlQuery(QString::fromLatin1(query)).queryItems(QUrl::FullyDecoded))
        if (key == QStringLiteral("id"))
            ids << value;
    return ids;
}

} // namespace

// The table-driven tests call TearDown() and SetUp() between their cases, so both must work
// repeatedly on the same object. That is why the server is held by a pointer and why the
// operation, the notices and the routes waiting to be added are reset by hand. After run() the
// objects held by a test are refreshed, and their marks can be read directly.
class CloudSendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        wipe();
        KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555"));
        synccore::setDelayScale(0.05);
        server = std::make_unique<HttpServer>();
        // Drops wildcard routes that were prepared but not yet added, in case the previous round
        // ended without a run.
        fallbacks = {};
        ASSERT_EQ(server->start(), QString());
        SyncOperationKROnline::registerEngine({}); // nothing here queues an operation of its own
        KRDefaultKeys::sharedGroupDefaults().setValueForKey(server->url(QStringLiteral("/api")).toString(), KROnlineBaseURLKey);
        SyncOperationKROnline::setUserNotifier([this](const QString& title, const QString& text) {
            std::lock_guard g(noticeMutex);
            notices << title + QStringLiteral(" / ") + text;
        });
        account = store->insertNewObjectOfType<KRSyncAccountCloud>();
        account->setTitle(QStringLiteral("Cloud"));
        account->setUsername(QStringLiteral("ann@example.com"));
        account->setPassword(QStringLiteral("secret"));
        account->setEnabled(true);
        // A run that is not the first: no seeding of dates from the session.
        account->setValue(platform::Clock::now() - 3600, QStringLiteral("lastFullSyncDate"));
        // Items go out with their calendar's uid: without one they cannot be sent.
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("T: send"));
        calendar->setType(KRCalCalendarTypeLocal);
        ASSERT_FALSE(store->saveChanges().isError());
        // Gives the calendar a uid for the account without marking it for sending. Items can then
        // name their calendar, and no calendar upload is due in tests that count requests.
        account->addSyncInfoForObject(calendar, KRNeedsSyncClear);
        ASSERT_FALSE(store->saveChanges().isError());
    }

    // The operation is released before the server it talks to, and the store is emptied last. The
    // notices are cleared here because the next case may use the same object.
    void TearDown() override
    {
        SyncOperationKROnline::setUserNotifier({});
        op.reset();
        server.reset();
        {
            std::lock_guard g(noticeMutex);
            notices.clear();
        }
        wipe();
    }

    // Tags and calendars are deleted by their "T:" prefix, since the store also holds some that
    // are not the tests'. A new test therefore has to title its own this way or they stay behind.
    // The Inbox is spared for the same reason; the remaining kinds are emptied completely.
    void wipe()
    {
        for (const char* entity : {"KRSyncAccount", "KRAbstractSyncInfo", "KRDeletedItem", "KRUserMessage", "KRCalTask", "KRCalEvent",
                                   "KRCalNote", "KRCalAlarm", "KRCalAttachmentInfo", "KRCalAttendee", "KRContext", "KRBeacon", "KRLocation",
                                   "KRProject", "KRSmartGroup"})
            for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
                if (!std::dynamic_pointer_cast<KRInternalProject>(o)) // the Inbox stays
                    store->deleteObject(o);
        for (auto& tag : store->objectsForFetchRequest<KRTag>(store->KRModelStore::fetchRequestForAllObjectsOfType(QStringLiteral("KRTag"), true)))
            if (tag->storedTitle().startsWith(QStringLiteral("T:")))
                store->deleteObject(tag);
        for (auto& c : store->objectsForFetchRequest<KRCalCalendar>(store->KRModelStore::fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"), true)))
            if (c->title().startsWith(QStringLiteral("T:")))
                store->deleteObject(c);
        ASSERT_FALSE(store->saveChanges().isError());
    }

    void route(const char* method, const QString& path, const HttpReply& reply, int times = -1)
    {
        server->addRoute(HttpRoute{method, (QStringLiteral("/api/") + path).toUtf8(), std::nullopt, reply, times});
    }
    // Sign-in, a session, and answers for every kind not routed before.
    void service(const QVariantMap& sessionExtras = {})
    {
        // A test adds its special routes for sign-in or session before calling this, as the route
        // added first answers first.
        route("GET", QStringLiteral("users/auth"), fixtureReply(QStringLiteral("users-auth.json")));
        QVariantMap session{{QStringLiteral("sessionID"), QStringLiteral("S-1")},
                            {QStringLiteral("serverTime"), KROnlineObjectTransformer::dateToJson(platform::Clock::now())}};
        // Extras are merged over the two basic entries. A change date passed here is what makes a
        // full sync ask for that kind; without one the session announces no changes.
        session.insert(sessionExtras);
        route("GET", QStringLiteral("session/start"), sendJsonReply(QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("session"), session}}).toJson()));
        route("GET", QStringLiteral("session/end"), fixtureReply(QStringLiteral("session-end.json")));
        // The wildcards match any path, so they have to come after the routes of the test itself,
        // or a scripted refusal would never be reached. They are therefore kept as a function,
        // which the first run() calls after the test has finished its preparations.
        fallbacks = [this] {
            route("POST", QStringLiteral("*"), fixtureReply(QStringLiteral("send/batch-ok.json")));
            route("DELETE", QStringLiteral("*"), fixtureReply(QStringLiteral("send/batch-ok.json")));
            route("GET", QStringLiteral("*"), sendJsonReply("{}"));
        };
    }

    // A service that keeps what is posted, per kind, and hands it back on fetch.
    struct Memory {
        // Taken by the route handlers while a run is going on and by the test when it reads what
        // was kept.
        std::mutex mutex;
        QHash<QString, QVariantList> records; // by kind, in the order posted
        // The raw text of the posts, joined per kind. Parsing into a QVariantMap sorts the keys,
        // so the order of the fields on the wire can be checked here alone.
        QHash<QString, QByteArray> bodies;
    };
    // Adds a storing POST and a serving GET route for each record kind, then the ordinary service.
    // The handlers share ownership of the memory, so it lasts as long as the routes do. A GET
    // returns what was posted of its kind, whatever its query asks for.
    std::shared_ptr<Memory> serviceKeepingRecords()
    {
        auto memory = std::make_shared<Memory>();
        const QByteArray confirmed = fixtureReply(QStringLiteral("send/batch-ok.json")).body;
        QVariantMap sessionDates;
        for (const auto& kind : KROnlineRecordKinds::kinds()) {
            const QString name = kind.name;
            const QByteArray path = (QStringLiteral("/api/") + name).toUtf8();
            // Each kind gets a change date in the session, so a full sync finds something new in
            // each of them and fetches it.
            sessionDates.insert(kind.editDateKey, QStringLiteral("2024-05-01T10:00:00Z"));
            // The reply is left empty because the handler builds the answer: it appends the posted
            // records to those of earlier batches and then confirms them like the ordinary
            // fixture.
            server->addRoute(HttpRoute{"POST", path, std::nullopt, {}, -1, [memory, name, confirmed](const kr::test::HttpRequest& r) {
                                           std::lock_guard g(memory->mutex);
                                           memory->records[name] += QJsonDocument::fromJson(r.body).toVariant().toMap().value(name).toList();
                                           memory->bodies[name] += r.body;
                                           return sendJsonReply(confirmed);
                                       }});
            server->addRoute(HttpRoute{"GET", path, std::nullopt, {}, -1, [memory, name](const kr::test::HttpRequest&) {
                                           std::lock_guard g(memory->mutex);
                                           return sendJsonReply(QJsonDocument::fromVariant(QVariantMap{{name, memory->records.value(name)},
                                                                                                   {QStringLiteral("lastSeen"), QStringLiteral("2024-05-01T10:00:00Z")}})
                                                                .toJson());
                                       }});
        }
        service(sessionDates);
        return memory;
    }

    // Copies the matching requests in order of arrival, so index 0 is the first batch. The path
    // has to match exactly, and the query is not looked at.
    QList<kr::test::HttpRequest> requests(const char* method, const QString& path) const
    {
        QList<kr::test::HttpRequest> out;
        for (const auto& r : server->requests())
            if (r.method == method && r.path == (QStringLiteral("/api/") + path).toUtf8())
                out << r;
        return out;
    }
    // Reads the list under the kind's name, as in {"tasks": [...]}. A body that is not JSON or
    // lacks the name gives an empty list, so a wrong form shows up as a wrong count.
    static QVariantList recordsIn(const kr::test::HttpRequest& request, const QString& kind)
    {
        return QJsonDocument::fromJson(request.body).toVariant().toMap().value(kind).toList();
    }

    // Runs one operation to its end; `during` runs on this thread once `when` holds.
    QVariantMap run(const QString& type, const std::function<void(SyncOperationKROnline&)>& prepare = {},
                    const std::function<bool()>& when = {}, const std::function<void()>& during = {})
    {
        // The wildcard routes are added once, by the first run of a test. They stay on the server
        // for later runs, and clearing the function keeps them from being added twice.
        if (fallbacks) {
            fallbacks();
            fallbacks = {};
        }
        std::atomic<bool> done{false};
        QVariantMap results;
        std::mutex m;
        op = SyncOperationKROnline::makeForAccount(account, type, [&](const QVariantMap& r) {
            std::lock_guard g(m);
            results = r;
            done = true;
        });
        EXPECT_NE(op, nullptr);
        if (!op)
            return {};
        if (prepare)
            prepare(*op);
        worker->async([o = op] { o->start(); });
        // Waits until the condition holds, typically that a request has arrived, and then acts
        // while the operation is still running. A caller that passes a condition has to pass the
        // action too, because it is called without a check.
        if (when) {
            EXPECT_TRUE(kr::test::waitFor(when, 15000));
            during();
        }
        EXPECT_TRUE(kr::test::waitFor([&] { return done.load(); }, 30000));
        // A plain wait of 50 ms after the end.
        kr::test::waitFor([] { return false; }, 50); // the main queue's alerts
        std::lock_guard g(m);
        // The operation saved its changes on its own. Refreshing makes the objects and records
        // that the test already holds show them, so needsSync() and the like can be checked
        // without fetching again.
        store->managedObjectContext()->refreshAllObjects();
        return results;
    }

    // The task is not saved here; track() saves it before it adds the sync record.
    std::shared_ptr<KRCalTask> task(const QString& title)
    {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(title);
        t->setCalendar(calendar);
        return t;
    }
    // Gives each object a record of the account that needs sending, and saves.
    std::vector<std::shared_ptr<KRAbstractSyncInfo>> track(const objectstore::ObjectList& objects)
    {
        // The objects are saved before they get their records, and the records are saved
        // afterwards. The result has the order of the input: records[i] belongs to objects[i],
        // which the tests rely on when they compare by index.
        EXPECT_FALSE(store->saveChanges().isError());
        std::vector<std::shared_ptr<KRAbstractSyncInfo>> records;
        for (const auto& o : objects)
            records.push_back(account->addSyncInfoForObject(o, KRNeedsSyncSet));
        EXPECT_FALSE(store->saveChanges().isError());
        return records;
    }
    // What a second device holds before its first sync: neither the objects nor their records,
    // and no tombstones for them.
    void forgetLocally(const objectstore::ObjectList& objects, const std::vector<std::shared_ptr<KRAbstractSyncInfo>>& records)
    {
        // While the account is ignored, deleting the objects leaves no tombstones for it.
        // Otherwise the next run would ask the service to delete the very records it is meant to
        // read back.
        store->setSyncAccountsToIgnore({account});
        for (const auto& o : objects)
            store->deleteObject(o);
        // Some records may already have gone together with their objects, so those marked as
        // deleted are passed over.
        for (const auto& r : records)
            if (!r->isDeleted())
                store->deleteObject(r);
        ASSERT_FALSE(store->saveChanges().isError());
        // Ends the exception, so that deletions made later are noted for the account again.
        store->setSyncAccountsToIgnore({});
    }
    // Counts the tombstones of the whole store, whichever account or kind they belong to.
    int tombstoneCount() const
    {
        return int(store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QStringLiteral("KRDeletedItem"), true)).size());
    }

    kr::test::ClockRestorer clock;
    std::unique_ptr<HttpServer> server;
    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRSyncAccountCloud> account;
    std::shared_ptr<KRCalCalendar> calendar;
    std::shared_ptr<SyncOperationKROnline> op;
    std::shared_ptr<platform::dispatch::SerialQueue> worker = platform::dispatch::SerialQueue::create(QStringLiteral("test worker"));
    std::function<void()> fallbacks;
    std::mutex noticeMutex;
    QStringList notices;
};

// ---- Changed records ----

TEST_F(CloudSendTest, TwentySixTasksGoAsTwentyFiveAndOneAndAreConfirmed)
{
    service();
    objectstore::ObjectList tasks;
    // One more than a batch holds, which makes 26 the smallest number that needs a second request.
    for (int i = 0; i < 26; ++i)
        tasks.push_back(task(QStringLiteral("Task %1").arg(i)));
    const auto records = track(tasks);

    const QVariantMap results = run(kSyncTypeUploadOnly);
    EXPECT_FALSE(op->syncError());
    const auto posts = requests("POST", QStringLiteral("tasks"));
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(recordsIn(posts[0], QStringLiteral("tasks")).size(), 25);
    EXPECT_EQ(recordsIn(posts[1], QStringLiteral("tasks")).size(), 1);
    EXPECT_EQ(posts[0].query, "sessionID=S-1");
    const QVariantMap first = recordsIn(posts[0], QStringLiteral("tasks")).first().toMap();
    EXPECT_FALSE(first.value(QStringLiteral("uid")).toString().isEmpty());
    EXPECT_FALSE(first.value(QStringLiteral("lastUpdated")).toString().isEmpty());
    // A confirmed batch clears both marks, in the second batch as well as in the first. A record
    // left with either one would be offered again by the next run.
    for (const auto& r : records) {
        EXPECT_FALSE(r->needsSync());
        EXPECT_FALSE(r->pendingSync());
    }
}

// The limit is tested on both sides and for two fields. A title of 499 characters goes and one of
// 500 does not. The address is 20 characters plus 480, again exactly 500, so its short title does
// not save that task. Held-back records keep their mark and do not count as an error.
TEST_F(CloudSendTest, TextsOfFiveHundredCharactersAreHeldBackAndTheWalkMovesOn)
{
    service();
    struct Case {
        QString title;
        QString url;
        bool sent;
    };
    const Case cases[] = {
        {QString(499, u'a'), {}, true},
        {QString(500, u'b'), {}, false},
        {QStringLiteral("short"), QStringLiteral("https://example.com/") + QString(480, u'c'), false},
    };
    objectstore::ObjectList tasks;
    for (const Case& c : cases) {
        auto t = task(c.title);
        if (!c.url.isEmpty())
            t->setValue(c.url, QStringLiteral("url"));
        tasks.push_back(t);
    }
    // A full batch and more of held-back records must not keep the step on one kind.
    for (int i = 0; i < 26; ++i)
        tasks.push_back(task(QString(600, u'x')));
    const auto records = track(tasks);
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setTitle(QStringLiteral("T: after tasks"));
    track({tag});

    run(kSyncTypeUploadOnly);
    EXPECT_FALSE(op->syncError());
    QStringList sentUids;
    for (const auto& post : requests("POST", QStringLiteral("tasks")))
        for (const QVariant& r : recordsIn(post, QStringLiteral("tasks")))
            sentUids << r.toMap().value(QStringLiteral("uid")).toString();
    // The first three records belong to the table, and the 26 after them are expected to be held
    // back as well. What was not sent must still need syncing, so the two checks are each other's
    // opposite.
    for (size_t i = 0; i < records.size(); ++i) {
        const bool sent = i < std::size(cases) ? cases[i].sent : false;
        EXPECT_EQ(sentUids.contains(records[i]->uid()), sent) << i;
        EXPECT_EQ(records[i]->needsSync(), !sent) << i;
    }
    EXPECT_EQ(requests("POST", QStringLiteral("tags")).size(), 1);
    std::lock_guard g(noticeMutex);
    // 28 records are held back in this run, two from the table and 26 from the loop, but the user
    // is told once and not once per record.
    EXPECT_EQ(notices.size(), 1);
}

// A refused batch of tags is passed over, and the run goes on to tasks and events without an
// error. A refused batch of tasks ends the run with the service's code 5, and the event is not
// sent.
TEST_F(CloudSendTest, ServiceErrorsEndTheRunOnlyForCriticalKinds)
{
    struct Case {
        QString refusedKind;
        bool ends;
    };
    for (const Case& c : {Case{QStringLiteral("tags"), false}, Case{QStringLiteral("tasks"), true}}) {
        SCOPED_TRACE(c.refusedKind.toStdString());
        TearDown();
        SetUp();
        service();
        route("POST", c.refusedKind, fixtureReply(QStringLiteral("send/error-5.json")));
        auto tag = store->insertNewObjectOfType<KRTag>();
        tag->setTitle(QStringLiteral("T: tag"));
        // These two records are checked at the end. The event is tracked separately, since its
        // fate is read from the requests and not from its marks.
        const auto records = track({tag, task(QStringLiteral("a task"))});
        auto event = store->insertNewObjectOfType<KRCalEvent>();
        event->setTitle(QStringLiteral("an event"));
        event->setCalendar(calendar);
        track({event});

        run(kSyncTypeUploadOnly);
        ASSERT_EQ(bool(op->syncError()), c.ends);
        if (c.ends) {
            EXPECT_EQ(op->syncError()->code, 5);
        }
        // Events come after tasks: sent only when the run went on.
        EXPECT_EQ(requests("POST", QStringLiteral("events")).size(), c.ends ? 0 : 1);
        // The refused batch stays in flight; the next run offers it again.
        for (const auto& r : records)
            EXPECT_EQ(r->pendingSync(), r->objectType() == (c.refusedKind == QStringLiteral("tags") ? QStringLiteral("KRTag") : QStringLiteral("KRCalTask")));
    }
}

// The change is made after the batch has left but before its answer arrives. Confirming the batch
// must clear the in-flight mark without clearing the need to sync, or the new title would stay on
// this device.
TEST_F(CloudSendTest, AnItemEditedWhileItsBatchIsInFlightIsSentAgain)
{
    service();
    // The delay of 1500 ms leaves room for the edit. The confirmation carries a date in 2030, far
    // later than the edit, so comparing dates would wrongly count the edit as already sent. The
    // route serves one request; the second run gets the ordinary confirmation.
    route("POST", QStringLiteral("tasks"), sendJsonReply(R"({"lastSeen":"2030-01-01T00:00:00Z"})", 200, 1500), 1);
    auto t = task(QStringLiteral("before"));
    const auto records = track({t});

    // The condition waits for the batch to reach the server. Changing the title before that would
    // put the new text into the first batch, and nothing would be tested.
    run(kSyncTypeUploadOnly, {}, [this] { return !requests("POST", QStringLiteral("tasks")).isEmpty(); },
        [&] {
            t->setTitle(QStringLiteral("edited"));
            ASSERT_FALSE(store->saveChanges().isError());
        });
    EXPECT_FALSE(op->syncError());
    EXPECT_TRUE(records[0]->needsSync());
    EXPECT_FALSE(records[0]->pendingSync());

    run(kSyncTypeUploadOnly);
    const auto posts = requests("POST", QStringLiteral("tasks"));
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(recordsIn(posts[1], QStringLiteral("tasks")).first().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("edited"));
    EXPECT_FALSE(records[0]->needsSync());
}

TEST_F(CloudSendTest, SendsNeverMoveTheServerDateStates)
{
    // The fetch of this run saw the service up to 10:00; another device's change at 10:30 must
    // still be fetched next run, whatever "lastSeen" the send's answer carries.
    const platform::TimeValue fetched = *KROnlineObjectTransformer::jsonToDate(QStringLiteral("2024-05-01T10:00:00Z"));
    account->setValue(QVariantMap{{QStringLiteral("lastTaskEdit"), fetched}, {QStringLiteral("lastTaskDelete"), fetched}},
                      QStringLiteral("serverDateStates"));
    ASSERT_FALSE(store->saveChanges().isError());
    service();
    route("POST", QStringLiteral("tasks"), sendJsonReply(R"({"lastSeen":"2024-05-01T11:00:00Z"})"));
    route("DELETE", QStringLiteral("tasks"), sendJsonReply(R"({"lastSeen":"2024-05-01T11:00:00Z"})"));
    auto gone = task(QStringLiteral("to delete"));
    const auto records = track({task(QStringLiteral("changed")), gone});
    // The tombstone is made directly from the record, so the run has a deletion to send without
    // the task being removed from the store first.
    KRDeletedItem::insertForRecord(store, *records[1], QStringLiteral("KRCalTask"), true);
    ASSERT_FALSE(store->saveChanges().isError());

    run(kSyncTypeFullTwoWay);
    EXPECT_FALSE(op->syncError());
    EXPECT_EQ(requests("POST", QStringLiteral("tasks")).size(), 1);
    EXPECT_EQ(requests("DELETE", QStringLiteral("tasks")).size(), 1);
    const QVariantMap states = account->serverDateStates();
    // Both dates must be exactly what the account held before, although the answers to the upload
    // and to the deletion each offered 11:00.
    EXPECT_EQ(states.value(QStringLiteral("lastTaskEdit")).toDouble(), fetched);
    EXPECT_EQ(states.value(QStringLiteral("lastTaskDelete")).toDouble(), fetched);
}

TEST_F(CloudSendTest, NotesAndVoiceNotesGoSeparatelyNotesFirst)
{
    service();
    auto note = store->insertNewObjectOfType<KRCalNote>();
    note->setTitle(QStringLiteral("a note"));
    note->setCalendar(calendar);
    auto voice = store->insertNewObjectOfType<KRCalNote>();
    voice->setTitle(QStringLiteral("a voice note"));
    voice->setCalendar(calendar);
    // Notes and voice notes are objects of the same class. This flag alone sends the second one to
    // a path of its own.
    voice->setIsVoiceNote(true);
    const auto records = track({note, voice});
    // Deleted meanwhile: its record is skipped without an error.
    auto vanished = store->insertNewObjectOfType<KRCalNote>();
    track({vanished});

    run(kSyncTypeUploadOnly);
    EXPECT_FALSE(op->syncError());
    QStringList order;
    for (const auto& r : server->requests())
        if (r.method == "POST")
            order << QString::fromLatin1(r.path);
    // indexOf() gives the first post to each path, and also -1 for a missing one, which would pass
    // as smaller. The two size checks below make sure that both were really sent.
    EXPECT_LT(order.indexOf(QStringLiteral("/api/notes")), order.indexOf(QStringLiteral("/api/voiceNotes")));
    const auto notes = requests("POST", QStringLiteral("notes"));
    const auto voiceNotes = requests("POST", QStringLiteral("voiceNotes"));
    ASSERT_EQ(notes.size(), 1);
    ASSERT_EQ(voiceNotes.size(), 1);
    EXPECT_EQ(recordsIn(voiceNotes[0], QStringLiteral("voiceNotes")).first().toMap().value(QStringLiteral("uid")).toString(), records[1]->uid());
}

// Every kind as the service gets it and as a device without the objects reads it back: a fake
// that keeps what each kind's POST carried and serves it as that kind's page.
TEST_F(CloudSendTest, EveryKindGoesOutInItsOwnFormAndReadsBackTheSame)
{
    // The test sends one object or more of each kind, empties the store of them, fetches them back
    // and encodes them again. Sent and re-encoded records must agree, so a field that is lost or
    // changed in either direction shows up as a difference in the JSON text.
    const auto memory = serviceKeepingRecords();

    // The built-in calendars stay on the reading device; everything else is read back.
    auto taskCalendar = store->insertNewObjectOfType<KRInternalCalendar>();
    taskCalendar->setTitle(QStringLiteral("T: tasks"));
    taskCalendar->setType(KRCalCalendarTypeInternalForSyncAccount);
    taskCalendar->setInternalID(0);
    auto notesCalendar = store->insertNewObjectOfType<KRInternalCalendar>();
    notesCalendar->setTitle(QStringLiteral("T: notes"));
    notesCalendar->setType(KRCalCalendarTypeInternalForSyncAccount);
    notesCalendar->setInternalID(1);
    account->setDefaultTaskCalendar(taskCalendar);
    account->setDefaultNotesCalendar(notesCalendar);
    const auto builtIn = track({taskCalendar, notesCalendar});
    // track() gives both calendars a uid first. It is then replaced by the fixed one, and the save
    // inside the next track() call stores it.
    builtIn[0]->setUid(QStringLiteral("InternalTaskCalendarUID"));
    builtIn[1]->setUid(QStringLiteral("InternalNotesCalendarUID"));

    auto context = store->insertNewObjectOfType<KRContext>();
    context->setValue(QStringLiteral("Office"), QStringLiteral("title"));
    context->setValue(qint64(4), QStringLiteral("sequence"));
    auto beacon = store->insertNewObjectOfType<KRBeacon>();
    beacon->setValue(QStringLiteral("Desk"), QStringLiteral("title"));
    beacon->setValue(QStringLiteral("F7826DA6-4FA2-4E98-8024-BC5B71E0893E"), QStringLiteral("proximityUUID"));
    beacon->setValue(qint64(7), QStringLiteral("beaconMajor"));
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setTitle(QStringLiteral("T: errands"));
    tag->setColor(QColor(255, 128, 0));
    auto project = store->insertNewObjectOfType<KRProject>();
    project->setTitle(QStringLiteral("Garden"));
    project->setEndTime(at("2024-06-01T09:00:00Z"));
    auto parent = store->insertNewObjectOfType<KRCalTask>();
    parent->setCalendar(taskCalendar);
    parent->setTitle(QStringLiteral("Spring work"));
    auto child = store->insertNewObjectOfType<KRCalTask>();
    child->setCalendar(taskCalendar);
    child->setTitle(QStringLiteral("Water plants"));
    // The child refers to the parent, the project, the context and the tag, so its record depends
    // on four others. On the way back these references have to be found again by uid, not merely
    // the plain fields.
    child->setParentTask(parent);
    child->setStartDateIncludesTimeInteger(true);
    child->setStartTime(at("2024-05-03T07:30:00Z"));
    child->setIsAllDayFlag(false);
    child->setEndTime(at("2024-05-03T09:00:00Z"));
    child->setProject(project);
    child->setContext(context);
    child->setObjects({tag}, QStringLiteral("tags"));
    child->setPriority(5);
    child->setNotes(QStringLiteral("line one\nline two"));
    child->setValue(QStringLiteral("https://example.com/a"), QStringLiteral("url"));
    auto event = store->insertNewObjectOfType<KRCalEvent>();
    event->setCalendar(calendar);
    event->setTitle(QStringLiteral("Dentist"));
    event->setStartTime(at("2024-05-04T08:00:00Z"));
    event->setEndTime(at("2024-05-04T09:00:00Z"));
    event->setStartDateTimeZone(QStringLiteral("Europe/Paris"));
    event->setMeetingSequence(2);
    auto note = store->insertNewObjectOfType<KRCalNote>();
    note->setCalendar(notesCalendar);
    note->setTitle(QStringLiteral("Ideas"));
    note->setNotes(QStringLiteral("a note"));
    note->setProject(project);
    auto voice = store->insertNewObjectOfType<KRCalNote>();
    voice->setCalendar(notesCalendar);
    voice->setTitle(QStringLiteral("Memo"));
    voice->setIsVoiceNote(true);
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    alarm->setObject(child, QStringLiteral("task"));
    alarm->setValue(qint64(900), QStringLiteral("relativeTrigger"));
    alarm->setValue(QStringLiteral("Glass"), QStringLiteral("sound"));
    auto attendee = store->insertNewObjectOfType<KRCalAttendee>();
    attendee->setObject(event, QStringLiteral("event"));
    attendee->setValue(QStringLiteral("Bo"), QStringLiteral("commonName"));
    attendee->setValue(QStringLiteral("bo@example.com"), QStringLiteral("email"));
    attendee->setValue(qint64(1), QStringLiteral("status"));
    auto delegate = store->insertNewObjectOfType<KRCalDelegatedPerson>();
    delegate->setObject(child, QStringLiteral("task"));
    delegate->setValue(QStringLiteral("Cy"), QStringLiteral("commonName"));
    delegate->setValue(qint64(2), QStringLiteral("delegatedStatus"));
    auto location = store->insertNewObjectOfType<KRLocation>();
    location->setObject(event, QStringLiteral("event"));
    location->setObject(beacon, QStringLiteral("beacon"));
    location->setValue(QStringLiteral("Clinic"), QStringLiteral("title"));
    location->setValue(48.85, QStringLiteral("latitude"));
    location->setValue(2.35, QStringLiteral("longitude"));
    // This order matches the list of kinds below, and records has it too: index 5 is the parent
    // task, 6 the child, 2 the beacon, 12 the delegate and 13 the location. An object added here
    // needs its kind at the same place in that list. Projects travel under the name "folders".
    const objectstore::ObjectList objects{calendar, context, beacon, tag,   project,  parent,   child,
                                          event,    note,    voice,  alarm, attendee, delegate, location};
    const QStringList kindsSent{QStringLiteral("calendars"), QStringLiteral("contexts"),  QStringLiteral("beacons"),   QStringLiteral("tags"),
                                QStringLiteral("folders"),   QStringLiteral("tasks"),     QStringLiteral("tasks"),     QStringLiteral("events"),
                                QStringLiteral("notes"),     QStringLiteral("voiceNotes"), QStringLiteral("alarms"),   QStringLiteral("attendees"),
                                QStringLiteral("delegates"), QStringLiteral("locations")};
    calendar->setValue(at("2020-01-01T00:00:00Z"), QStringLiteral("createdDate")); // a missing one is read as "now"
    const auto records = track(objects);
    account->addSyncInfoForObject(calendar, KRNeedsSyncSet);
    ASSERT_FALSE(store->saveChanges().isError());

    run(kSyncTypeUploadOnly);
    ASSERT_FALSE(op->syncError());
    QHash<QString, QVariantMap> sent; // by uid
    {
        std::lock_guard g(memory->mutex);
        // Collects what the service received, by uid, so that the later comparison does not depend
        // on batches or on the order within a kind.
        for (const auto& [kind, list] : memory->records.asKeyValueRange())
            for (const QVariant& r : list)
                sent.insert(r.toMap().value(QStringLiteral("uid")).toString(), r.toMap());
        // "uid" and "lastUpdated" lead each record on the wire.
        for (const auto& r : records)
            EXPECT_TRUE(memory->bodies.value(kindsSent[&r - &records[0]]).contains(QStringLiteral(R"({"uid":"%1","lastUpdated":")").arg(r->uid()).toUtf8()))
                << kindsSent[&r - &records[0]].toStdString();
    }
    // An assertion for each object, because the comparisons further down would otherwise set an
    // empty record against the one read back.
    for (size_t i = 0; i < objects.size(); ++i)
        ASSERT_TRUE(sent.contains(records[i]->uid())) << kindsSent[int(i)].toStdString();
    // Each kind in its own form, not a least common one.
    EXPECT_EQ(sent.value(records[6]->uid()).value(QStringLiteral("cal")), QStringLiteral("InternalTaskCalendarUID"));
    // Relations go over the wire as the uid of the other object's record: the child names its
    // parent, the delegate its task and the location its beacon.
    EXPECT_EQ(sent.value(records[6]->uid()).value(QStringLiteral("parent")), records[5]->uid());
    EXPECT_EQ(sent.value(records[6]->uid()).value(QStringLiteral("note")), QStringLiteral("line one\nline two"));
    EXPECT_EQ(sent.value(records[12]->uid()).value(QStringLiteral("task")), records[6]->uid());
    EXPECT_EQ(sent.value(records[13]->uid()).value(QStringLiteral("beacon")), records[2]->uid());

    // The reading device: the same account without the objects (and no tombstones for them).
    QStringList uids;
    // The uids are copied out before the records are deleted, as they are the sole link between
    // what was sent and what comes back.
    for (const auto& r : records)
        uids << r->uid();
    forgetLocally(objects, records);
    ASSERT_EQ(tombstoneCount(), 0);

    run(kSyncTypeFullTwoWay);
    ASSERT_FALSE(op->syncError());
    for (int i = 0; i < uids.size(); ++i) {
        SCOPED_TRACE(kindsSent[i].toStdString());
        // The kind supplies the class that receives its records, which is needed to look the
        // object up by uid.
        const auto* kind = KROnlineRecordKinds::kindNamed(kindsSent[i]);
        const objectstore::ObjectPtr back = store->sourceObjectForUID(uids[i], kind->receivingClass, account);
        ASSERT_TRUE(back);
        // Encodes the fetched object with the same function that an upload uses, so the two
        // records can be compared field by field.
        const auto again = KROnlineRecordKinds::outgoingBlock(kindsSent[i])(back, account, store);
        ASSERT_TRUE(again);
        QVariantMap expected = sent.value(uids[i]);
        // The encoded text is parsed into a map, like the record that was sent. Maps keep their
        // keys sorted, so the compact texts below can be compared without regard to the order of
        // the fields.
        QVariantMap actual = QJsonDocument::fromJson("[" + again->toJson() + "]").toVariant().toList().value(0).toMap();
        // This date tells when a record was last changed and not what it contains, so it is taken
        // out of both sides before the comparison.
        expected.remove(QStringLiteral("lastUpdated"));
        actual.remove(QStringLiteral("lastUpdated"));
        EXPECT_EQ(QJsonDocument::fromVariant(actual).toJson(QJsonDocument::Compact).toStdString(),
                  QJsonDocument::fromVariant(expected).toJson(QJsonDocument::Compact).toStdString());
    }
}

// The rule of a smart group refers to a project and a context as objects, which do not exist on
// the reading device until they are fetched. The test therefore compares which tasks the group
// selects before and after, and not the text of its rule.
TEST_F(CloudSendTest, ASmartGroupComesBackToAnEmptiedStoreSelectingTheSameTasks)
{
    serviceKeepingRecords();
    auto taskCalendar = store->insertNewObjectOfType<KRInternalCalendar>();
    taskCalendar->setTitle(QStringLiteral("T: tasks"));
    taskCalendar->setType(KRCalCalendarTypeInternalForSyncAccount);
    taskCalendar->setInternalID(0);
    account->setDefaultTaskCalendar(taskCalendar);
    track({taskCalendar})[0]->setUid(QStringLiteral("InternalTaskCalendarUID"));
    auto project = store->insertNewObjectOfType<KRProject>();
    project->setTitle(QStringLiteral("Garden"));
    auto context = store->insertNewObjectOfType<KRContext>();
    context->setValue(QStringLiteral("Phone"), QStringLiteral("title"));
    objectstore::ObjectList objects{project, context};
    struct Row {
        const char* title;
        bool inProject, inContext;
    };
    // Each row tests a part of the rule. "Buy milk" and "buy seeds" match by project and title,
    // whatever the case of the first letter. "Prune roses" has the project but not the title, and
    // "Buy bread" the title but not the project. "Call Bo" comes in through the context alone.
    for (const Row& r : {Row{"Buy milk", true, false}, Row{"buy seeds", true, false}, Row{"Prune roses", true, false},
                         Row{"Call Bo", false, true}, Row{"Buy bread", false, false}}) {
        auto t = task(QString::fromLatin1(r.title));
        t->setCalendar(taskCalendar);
        if (r.inProject)
            t->setProject(project);
        if (r.inContext)
            t->setContext(context);
        objects.push_back(t);
    }
    auto records = track(objects);
    // Made as the rule editor makes it, over saved objects.
    auto group = store->insertNewObjectOfType<KRSmartGroup>();
    group->setTitle(QStringLiteral("Errands"));
    group->setPredicate(objectstore::Predicate::fromFormat(QStringLiteral("(project == %@ AND title BEGINSWITH[cd] \"buy\") OR context == %@"),
                                                           {objectstore::objectVariant(project), objectstore::objectVariant(context)}));
    objects.push_back(group);
    // The group is tracked last, after the objects its rule names have been saved. Its uid is
    // therefore the last in the list, which is how it is found again below.
    records.push_back(track({group}).front());
    QStringList uids;
    for (const auto& r : records)
        uids << r->uid();
    auto titlesSelectedBy = [](const std::shared_ptr<KRSmartGroup>& g) {
        QStringList titles;
        for (const auto& o : g->matchingObjects())
            titles << o->stringForKey(QStringLiteral("title"));
        // The order in which matches are found is not part of the test. Sorting is by character
        // code, so "Call Bo" comes before "buy seeds" in the expected list.
        titles.sort();
        return titles;
    };
    const QStringList selected = titlesSelectedBy(group);
    ASSERT_EQ(selected, (QStringList{QStringLiteral("Buy milk"), QStringLiteral("Call Bo"), QStringLiteral("buy seeds")}));
    run(kSyncTypeUploadOnly);
    ASSERT_FALSE(op->syncError());

    // The reading device holds none of it, not even the records.
    forgetLocally(objects, records);

    run(kSyncTypeFullTwoWay);
    ASSERT_FALSE(op->syncError());
    auto back = std::dynamic_pointer_cast<KRSmartGroup>(store->sourceObjectForUID(uids.last(), QStringLiteral("KRSmartGroup"), account));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title(), QStringLiteral("Errands"));
    EXPECT_EQ(titlesSelectedBy(back), selected);
}

// ---- Deletions ----

TEST_F(CloudSendTest, ThirtyDeletedEventsGoAsTwentyFiveAndFiveAndVoiceNotesApart)
{
    service();
    objectstore::ObjectList events;
    for (int i = 0; i < 30; ++i) {
        auto e = store->insertNewObjectOfType<KRCalEvent>();
        e->setTitle(QStringLiteral("Event %1").arg(i));
        events.push_back(e);
    }
    auto note = store->insertNewObjectOfType<KRCalNote>();
    auto voice = store->insertNewObjectOfType<KRCalNote>();
    voice->setIsVoiceNote(true);
    events.push_back(note);
    events.push_back(voice);
    const auto records = track(events);
    // A tombstone is made from each record: indexes 0 to 29 are events, 30 is the note and 31 the
    // voice note. The last two use the same class name, so it cannot tell them apart when the
    // deletions are sent.
    for (size_t i = 0; i < records.size(); ++i)
        KRDeletedItem::insertForRecord(store, *records[i], i < 30 ? QStringLiteral("KRCalEvent") : QStringLiteral("KRCalNote"), true);
    // The objects themselves are still in the store. Without clearing the marks the run would
    // upload them as changed as well as report them deleted.
    for (const auto& r : records)
        r->setNeedsSync(false);
    ASSERT_FALSE(store->saveChanges().isError());

    run(kSyncTypeUploadOnly);
    EXPECT_FALSE(op->syncError());
    const auto deletes = requests("DELETE", QStringLiteral("events"));
    ASSERT_EQ(deletes.size(), 2);
    EXPECT_EQ(idsOf(deletes[0].query).size(), 25);
    EXPECT_EQ(idsOf(deletes[1].query).size(), 5);
    EXPECT_TRUE(deletes[0].query.startsWith("sessionID=S-1&id="));
    ASSERT_EQ(requests("DELETE", QStringLiteral("notes")).size(), 1);
    ASSERT_EQ(requests("DELETE", QStringLiteral("voiceNotes")).size(), 1);
    // Each path gets its own uid and not the other's: the voice note must not be named in the
    // deletion of ordinary notes.
    EXPECT_EQ(idsOf(requests("DELETE", QStringLiteral("notes"))[0].query), QStringList{records[30]->uid()});
    EXPECT_EQ(idsOf(requests("DELETE", QStringLiteral("voiceNotes"))[0].query), QStringList{records[31]->uid()});
    // The answers confirm the deletions, and a confirmed tombstone is removed. One left behind
    // would be sent again by the next run.
    EXPECT_EQ(tombstoneCount(), 0);
}

// Unlike a refused batch of tasks, a refused deletion does not end the run. The second batch of
// events goes out after the first was refused, and the deletion of the task follows and succeeds.
TEST_F(CloudSendTest, RefusedDeletionsStayForTheNextSyncAndTheWalkGoesOn)
{
    service();
    route("DELETE", QStringLiteral("events"), fixtureReply(QStringLiteral("send/error-5.json")));
    objectstore::ObjectList objects;
    for (int i = 0; i < 30; ++i)
        objects.push_back(store->insertNewObjectOfType<KRCalEvent>());
    objects.push_back(task(QStringLiteral("later kind")));
    const auto records = track(objects);
    // The uid "a&id=b" must arrive as one value.
    records[0]->setUid(QStringLiteral("a&id=b"));
    for (size_t i = 0; i < records.size(); ++i) {
        KRDeletedItem::insertForRecord(store, *records[i], i < 30 ? QStringLiteral("KRCalEvent") : QStringLiteral("KRCalTask"), true);
        records[i]->setNeedsSync(false);
    }
    ASSERT_FALSE(store->saveChanges().isError());

    run(kSyncTypeUploadOnly);
    EXPECT_FALSE(op->syncError());
    const auto deletes = requests("DELETE", QStringLiteral("events"));
    ASSERT_EQ(deletes.size(), 2);
    QStringList ids = idsOf(deletes[0].query) + idsOf(deletes[1].query);
    EXPECT_EQ(ids.size(), 30);
    EXPECT_TRUE(ids.contains(QStringLiteral("a&id=b")));
    EXPECT_EQ(requests("DELETE", QStringLiteral("tasks")).size(), 1);
    // Of 31 tombstones the task's is confirmed and removed. The 30 for events stay, so the next
    // sync can send them again.
    EXPECT_EQ(tombstoneCount(), 30);
}

// ---- Bad records ----

TEST_F(CloudSendTest, BadRecordsGoInBatchesAndLeaveOnlyAfterACleanAnswer)
{
    struct Case {
        const char* name;
        HttpReply reply;
        bool removed;
    };
    // The service can refuse in two ways, with an error object in an ordinary answer or with a
    // failing HTTP status. Neither may count as a confirmation.
    const Case cases[] = {
        {"clean", fixtureReply(QStringLiteral("send/batch-ok.json")), true},
        {"error object", fixtureReply(QStringLiteral("send/error-5.json")), false},
        {"HTTP 500", sendJsonReply("<html>", 500), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        service();
        route("DELETE", QStringLiteral("alarms"), c.reply);
        objectstore::ObjectList alarms;
        for (int i = 0; i < 30; ++i)
            alarms.push_back(store->insertNewObjectOfType<KRCalAlarm>());
        auto records = track(alarms);
        QStringList uids;
        // The alarms are not to be uploaded as changes, so their marks are cleared and the run
        // deals with them as bad records alone. The uids are collected in the same order for the
        // comparison below.
        for (auto& r : records) {
            r->setNeedsSync(false);
            uids << r->uid();
        }
        ASSERT_FALSE(store->saveChanges().isError());

        // The uids are handed over before the operation starts, as if an earlier step had found
        // these records to be bad.
        run(kSyncTypeFullTwoWay, [&](SyncOperationKROnline& o) {
            for (const QString& uid : uids)
                o.addBadObjectUid(uid, QStringLiteral("alarms"));
        });
        EXPECT_FALSE(op->syncError());
        const auto deletes = requests("DELETE", QStringLiteral("alarms"));
        ASSERT_EQ(deletes.size(), 2);
        // Joining both batches has to give the original list, so no uid is lost, repeated or moved
        // when 30 are split into 25 and 5.
        EXPECT_EQ(idsOf(deletes[0].query) + idsOf(deletes[1].query), uids);
        const auto left = store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QStringLiteral("KRCalAlarm"), true));
        // After a clean answer the alarms leave this store too. After a refusal the 30 stay. The
        // run ends without an error in each of the three cases.
        EXPECT_EQ(left.size(), c.removed ? 0u : 30u);
    }
}

// ---- Preferences ----

class CloudPreferencesTest : public CloudSendTest {
protected:
    // The moment at which the service's preferences were last changed, where a case says that they
    // are newer. The marks of local changes are given as seconds before or after it.
    static constexpr const char* kServerEdit = "2024-06-01T12:05:00Z";
};

TEST_F(CloudPreferencesTest, FollowTheTableOfOutcomes)
{
    struct Case {
        const char* name;
        bool serverNewer;
        std::optional<platform::TimeValue> localMark; // none: no local change
        const char* fetchAnswer; // fixture of the preferences fetch
        bool fetched, sent;
        const char* valueAfter; // the shared cache's entry after the run
    };
    const platform::TimeValue edit = at(kServerEdit);
    // The preferences are fetched when the service's date is newer, and sent when there is a local
    // change and no fetch failed. After a fetch the later side wins: a local change at 12:10 beats
    // the service's 12:05, one at 12:00 loses to it, and a tie goes to the service. The result is
    // sent even where the service's value won.
    const Case cases[] = {
        {"nothing anywhere", false, std::nullopt, "preferences.json", false, false, "local"},
        {"local change only", false, edit - 60, "preferences.json", false, true, "local"},
        {"service newer only", true, std::nullopt, "preferences.json", true, false, "service"},
        {"local change after the service's", true, edit + 300, "preferences.json", true, true, "local"},
        {"local change before the service's", true, edit - 300, "preferences.json", true, true, "service"},
        {"local change at the service's time", true, edit, "preferences.json", true, true, "service"},
        {"fetch refused", true, edit + 300, "error-5.json", true, false, "local"},
        {"preferences not a dictionary", true, edit + 300, "preferences-not-a-dictionary.json", true, false, "local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        KRCache& cache = KRCache::sharedCache();
        // Filling the cache for the test must not count as a change by the user. The flag stays
        // set until the cache has finished its work, and is lifted after that so the run meets the
        // ordinary state.
        cache.ignorePreferenceChanges = true;
        cache.removeAllObjects();
        cache.setObject(QStringLiteral("local"), QStringLiteral("TestPreference"));
        cache.setObject(QColor(0, 0, 255), QStringLiteral("UIColorTest"));
        cache.waitUntilIdle();
        cache.ignorePreferenceChanges = false;
        // The time of the local change is kept per cache name in the account's server state.
        // Without an entry, and with the flag below unset, there is nothing to send.
        QVariantMap state;
        if (c.localMark)
            state.insert(KRSyncAccountCloud::kUpdatedPreferenceKeys, QVariantMap{{KRCacheSharedCache, *c.localMark}});
        account->setServerState(state);
        account->setValue(bool(c.localMark), QStringLiteral("preferencesNeedSync"));
        // The account last saw the preferences an hour before the service's change, at 11:05. A
        // session that reports 11:05 again has nothing new, so no fetch follows; one that reports
        // 12:05 leads to a fetch.
        account->setValue(QVariantMap{{QStringLiteral("lastPreferencesEdit"), edit - 3600}}, QStringLiteral("serverDateStates"));
        ASSERT_FALSE(store->saveChanges().isError());

        QVariantMap extras;
        extras.insert(QStringLiteral("lastPreferencesEdit"), QString::fromLatin1(c.serverNewer ? kServerEdit : "2024-06-01T11:05:00Z"));
        service(extras);
        route("GET", QStringLiteral("preferences"),
              fixtureReply(QStringLiteral("send/") + QString::fromLatin1(c.fetchAnswer)));
        route("POST", QStringLiteral("preferences"), sendJsonReply(R"({"lastSeen":"2024-06-01T13:00:00Z"})"));

        run(kSyncTypeFullTwoWay);
        EXPECT_FALSE(op->syncError());
        EXPECT_EQ(requests("GET", QStringLiteral("preferences")).size(), c.fetched ? 1 : 0);
        const auto posts = requests("POST", QStringLiteral("preferences"));
        // An assertion, because the first post is opened below whenever one is expected.
        ASSERT_EQ(posts.size(), c.sent ? 1 : 0);
        EXPECT_EQ(cache.objectForKey(QStringLiteral("TestPreference")).toString(), QString::fromLatin1(c.valueAfter));
        if (c.sent) {
            // The body nests three levels: "preferences", then the name of the cache, then the
            // keys with their values.
            const QVariantMap group = QJsonDocument::fromJson(posts[0].body).toVariant().toMap().value(QStringLiteral("preferences")).toMap().value(KRCacheSharedCache).toMap();
            EXPECT_EQ(group.value(QStringLiteral("TestPreference")).toString(), QString::fromLatin1(c.valueAfter));
            EXPECT_FALSE(account->boolForKey(QStringLiteral("preferencesNeedSync")));
            EXPECT_FALSE(account->serverState().contains(KRSyncAccountCloud::kUpdatedPreferenceKeys));
            // Here the answer to the upload does move the stored date, to its "lastSeen" of 13:00,
            // unlike the dates of tasks after a send.
            EXPECT_EQ(account->serverDateStates().value(QStringLiteral("lastPreferencesEdit")).toDouble(), at("2024-06-01T13:00:00Z"));
            if (QString::fromLatin1(c.valueAfter) == QStringLiteral("local"))
                EXPECT_EQ(group.value(QStringLiteral("UIColorTest")).toString(), QStringLiteral("{0.000, 0.000, 1.000, 1.000}"));
        } else {
            // Where nothing was sent the flag must be as it was before the run. A failed fetch
            // therefore keeps the local change waiting for the next sync.
            EXPECT_EQ(account->boolForKey(QStringLiteral("preferencesNeedSync")), bool(c.localMark));
        }
        if (QString::fromLatin1(c.valueAfter) == QStringLiteral("service"))
            EXPECT_EQ(cache.objectForKey(QStringLiteral("UIColorTest")).value<QColor>(), QColor(255, 0, 0));
    }
}

// ---- Attachments ----

class CloudFilesTest : public CloudSendTest {
protected:
    // The documents folder is redirected to the temporary one before any attachment is made, since
    // attachments are looked up below it. The owner is saved and tracked here because attachment
    // records name it by its uid.
    void SetUp() override
    {
        CloudSendTest::SetUp();
        ASSERT_TRUE(documents.isValid());
        krmodel::setDocumentsDirectoryOverride(documents.path());
        owner = task(QStringLiteral("with attachments"));
        track({owner});
    }
    void TearDown() override
    {
        CloudSendTest::TearDown();
        krmodel::setDocumentsDirectoryOverride({});
    }
    // A picture or recording in the documents folder (or at `path`), attached to the owner.
    std::shared_ptr<KRAbstractSyncInfo> attach(const QString& name, const QString& path = {})
    {
        const QString file = path.isEmpty() ? QDir(documents.path()).filePath(name) : path;
        // An existing file is left alone, which lets a test hand over a link that it prepared
        // itself. A new file gets its own name as content.
        if (!QFileInfo::exists(file)) {
            QFile f(file);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("bytes of " + name.toUtf8());
        }
        auto attachment = store->insertNewObjectOfType<KRCalAttachmentInfo>();
        attachment->setRelationshipPath(file);
        attachment->setCalendarItem(owner);
        // Returns the sync record and not the attachment, because the tests look at its marks and
        // its remote key.
        return track({attachment}).front();
    }
    // Hands out the given number of addresses in a single answer, however many were asked for.
    // Each address confirms with its own blob key, B1, B2 and so on, so a test can provide fewer
    // addresses than there are files.
    void uploadAddresses(int count)
    {
        QVariantList urls;
        for (int i = 1; i <= count; ++i) {
            urls << server->url(QStringLiteral("/upload/%1").arg(i)).toString();
            server->addRoute(HttpRoute{"POST", QStringLiteral("/upload/%1").arg(i).toUtf8(), std::nullopt,
                                       sendJsonReply(QStringLiteral(R"({"blobKey":"B%1","fileName":"f%1"})").arg(i).toUtf8())});
        }
        route("GET", QStringLiteral("users/getUploadURLs"), sendJsonReply(QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("uploadURLs"), urls}}).toJson()));
    }
    // Uploads go to addresses outside "/api/", so requests() with its fixed prefix cannot find
    // them.
    QList<kr::test::HttpRequest> uploads() const
    {
        QList<kr::test::HttpRequest> out;
        for (const auto& r : server->requests())
            if (r.path.startsWith("/upload/"))
                out << r;
        return out;
    }

    // One folder serves the whole test, including the cases that call TearDown() and SetUp() in
    // between.
    QTemporaryDir documents;
    std::shared_ptr<KRCalTask> owner;
};

TEST_F(CloudFilesTest, PicturesGoUpOneAddressRequestThenOneRecordBatch)
{
    service();
    // One address fewer than there are files, so a file has to be left over in this run.
    uploadAddresses(3);
    const auto pictures = std::vector{attach(QStringLiteral("a.jpg")), attach(QStringLiteral("b.png")), attach(QStringLiteral("c.wav"))};
    const auto noAddressLeft = attach(QStringLiteral("d.gif"));
    auto link = store->insertNewObjectOfType<KRCalAttachmentInfo>();
    link->setRelationshipPath(QStringLiteral("https://example.com/page"));
    link->setCalendarItem(owner);
    // An attachment that is a web address has no file to upload. It takes no part in the number of
    // addresses asked for.
    const auto linkRecord = track({link}).front();

    run(kSyncTypeUploadOnly);
    EXPECT_FALSE(op->syncError());
    const auto addressRequests = requests("GET", QStringLiteral("users/getUploadURLs"));
    ASSERT_EQ(addressRequests.size(), 1);
    const QUrlQuery query(QString::fromLatin1(addressRequests[0].query));
    // Four files are waiting, including the one that will get no address, and the link is not
    // counted. One request covers them together.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("count")), QStringLiteral("4"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("userid")), QStringLiteral("u-1"));
    ASSERT_EQ(uploads().size(), 3);
    for (const auto& upload : uploads()) {
        EXPECT_TRUE(upload.header("Content-Type").startsWith("multipart/form-data; boundary=")) << upload.header("Content-Type").toStdString();
        EXPECT_TRUE(upload.body.contains("Content-Disposition: form-data; name=\"file\"; filename=\""));
    }

    const auto batches = requests("POST", QStringLiteral("attachments"));
    ASSERT_EQ(batches.size(), 1);
    const QVariantList records = recordsIn(batches[0], QStringLiteral("attachments"));
    // A record is sent for an attachment once its file is up, so three records follow three
    // uploads.
    ASSERT_EQ(records.size(), 3);
    for (const QVariant& r : records) {
        const QVariantMap record = r.toMap();
        EXPECT_TRUE(record.value(QStringLiteral("blobInfo")).toMap().value(QStringLiteral("blobKey")).toString().startsWith(u'B'));
        // The "keep" argument leaves the mark of the owner's record as it is, so the call serves
        // here to read its uid.
        EXPECT_EQ(record.value(QStringLiteral("item")).toString(), account->addSyncInfoForObject(owner, KRNeedsSyncKeep)->uid());
    }
    for (const auto& p : pictures) {
        EXPECT_FALSE(p->needsSync());
        EXPECT_FALSE(p->pendingSync());
        // The upload's answer is kept with the record as its remote key.
        EXPECT_TRUE(std::dynamic_pointer_cast<KRCalAttachmentSyncInfo>(p)->remoteKey().contains(QStringLiteral("blobKey")));
    }
    // Not up in this run: no record, and the mark stays for the next sync.
    EXPECT_TRUE(noAddressLeft->needsSync());
    EXPECT_TRUE(linkRecord->needsSync());
}

// Two separate conditions for an upload: the address must not be plain http on another host, and
// the file must really lie in the documents folder. In both cases nothing is uploaded, no record
// is posted and the mark stays, while the run itself ends without an error.
TEST_F(CloudFilesTest, FilesGoOnlyFromTheDocumentsFolderToSecureAddresses)
{
    QTemporaryDir outside;
    const QString secret = QDir(outside.path()).filePath(QStringLiteral("secret.jpg"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("private");
    }
    struct Case {
        const char* name;
        bool plainAddress;
        bool linkedOutside;
    };
    for (const Case& c : {Case{"plain http to another host", true, false}, Case{"a link leading outside", false, true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        service();
        if (c.plainAddress)
            route("GET", QStringLiteral("users/getUploadURLs"), sendJsonReply(R"({"uploadURLs":["http://example.com/upload"]})"));
        else
            uploadAddresses(1);
        // The link lies in the documents folder, but what it points to does not. Comparing the
        // path of the link alone would let the file through; its target has to be looked at.
        const QString link = QDir(documents.path()).filePath(QStringLiteral("link.jpg"));
        if (c.linkedOutside)
            ASSERT_TRUE(QFile::link(secret, link));
        const auto record = attach(QStringLiteral("link.jpg"), c.linkedOutside ? link : QString());

        run(kSyncTypeUploadOnly);
        EXPECT_FALSE(op->syncError());
        EXPECT_TRUE(uploads().isEmpty());
        EXPECT_TRUE(requests("POST", QStringLiteral("attachments")).isEmpty());
        EXPECT_TRUE(record->needsSync());
    }
}

TEST_F(CloudFilesTest, NothingMovesOffWifiForAWifiOnlyAccount)
{
    account->setValue(true, QStringLiteral("syncAttachmentsViaWifiOnly"));
    ASSERT_FALSE(store->saveChanges().isError());
    service();
    uploadAddresses(1);
    const auto record = attach(QStringLiteral("a.jpg"));
    run(kSyncTypeUploadOnly);
    EXPECT_FALSE(op->syncError());
    // The check comes before the request for addresses, so nothing about the attachment reaches
    // the service. The mark stays, and the file can go in a later sync.
    EXPECT_TRUE(requests("GET", QStringLiteral("users/getUploadURLs")).isEmpty());
    EXPECT_TRUE(uploads().isEmpty());
    EXPECT_TRUE(record->needsSync());
    // The Wi-Fi check made the shared scheduler; left alive it would start change-driven syncs of
    // later tests' accounts beside their own runs.
    ApplicationSyncController::resetShared();
}

// The extension is compared exactly, including its case: "jpg" is known, while "JPG" and "jpeg"
// are not. Whatever is not in the table, and a name without an extension, gets the general binary
// type.
TEST(CloudUploads, MimeTypesByExactExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a.jpg", "image/jpeg"}, {"a.JPG", "application/octet-stream"}, {"a.png", "image/png"}, {"a.gif", "image/gif"},
        {"a.wav", "audio/vnd.wave"}, {"a.mp4", "audio/mp4"}, {"a.aiff", "audio/aiff"}, {"a.caf", "audio/x-caf"},
        {"a.jpeg", "application/octet-stream"}, {"noextension", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(SyncOperationKROnline::mimeTypeForUpload(QString::fromLatin1(name)), QByteArray(type)) << name;
}

TEST_F(CloudFilesTest, DownloadsStayInTheResourcesFolderAndArriveWhole)
{
    // The file name comes from the service and is cut down to its last part, so "../../evil.jpg"
    // is stored as "evil.jpg". A name of two dots or an empty one leaves nothing usable, and the
    // file is not even requested. The body has 5 bytes, so an announced size of 99 means an
    // incomplete download, and it is dropped.
    struct Case {
        const char* name;
        QString fileName;
        int announcedSize;
        QString expectedFile; // empty: nothing written, the attachment stays unresolved
        bool requested;
    };
    const Case cases[] = {
        {"plain name", QStringLiteral("photo.jpg"), 5, QStringLiteral("photo.jpg"), true},
        {"climbing name", QStringLiteral("../../evil.jpg"), 5, QStringLiteral("evil.jpg"), true},
        {"dot-dot alone", QStringLiteral(".."), 5, {}, false},
        {"empty name", QString(), 5, {}, false},
        {"short body", QStringLiteral("short.jpg"), 99, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Removed at the start of each case, so that a file from the case before is not taken for
        // a download of this one.
        ASSERT_TRUE(QDir(account->resourcesDirectory()).removeRecursively());
        service();
        // The key "K 1" contains a blank, which has to arrive escaped in the path. An engine that
        // sends it otherwise misses this route.
        server->addRoute(HttpRoute{"GET", "/api/download/K%201", std::nullopt, sendJsonReply("hello")});
        auto attachment = store->insertNewObjectOfType<KRCalAttachmentInfo>();
        attachment->setRelationshipPath(QStringLiteral(":picture"));
        attachment->setCalendarItem(owner);
        auto record = std::dynamic_pointer_cast<KRCalAttachmentSyncInfo>(track({attachment}).front());
        // The attachment is already known to the service, so it is not offered for upload. The
        // remote key set below is what tells the run where to fetch it.
        record->setNeedsSync(false);
        const QVariantMap blob{{QStringLiteral("blobKey"), QStringLiteral("K 1")}, {QStringLiteral("fileName"), c.fileName},
                               {QStringLiteral("size"), c.announcedSize}};
        record->setRemoteKey(QString::fromUtf8(QJsonDocument::fromVariant(blob).toJson()));
        ASSERT_FALSE(store->saveChanges().isError());

        run(kSyncTypeFullTwoWay);
        EXPECT_FALSE(op->syncError());
        EXPECT_EQ(requests("GET", QStringLiteral("download/K%201")).size(), c.requested ? 1 : 0);
        const QString folder = account->resourcesDirectory();
        ASSERT_FALSE(folder.isEmpty());
        QStringList everything;
        // Walks the whole documents folder including hidden files, so a partial or temporary file
        // left behind is found as well as one in the wrong place.
        for (QDirIterator it(documents.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            everything << QDir(documents.path()).relativeFilePath(it.next());
        // From the resources folder, two levels up is the folder that holds the documents folder.
        // This is where the climbing name would land if it were used as it came.
        QStringList outsideDocuments = QDir(QFileInfo(documents.path()).dir()).entryList({QStringLiteral("evil.jpg")});
        EXPECT_TRUE(outsideDocuments.isEmpty());
        if (c.expectedFile.isEmpty()) {
            EXPECT_TRUE(everything.isEmpty()) << everything.join(u',').toStdString();
            EXPECT_EQ(attachment->storedRelationshipPath(), QStringLiteral(":picture"));
        } else {
            // Exactly one file, in the resources folder. The attachment itself stores the bare
            // file name and not the full path.
            EXPECT_EQ(everything, QStringList{QFileInfo(folder).fileName() + u'/' + c.expectedFile});
            QFile f(QDir(folder).filePath(c.expectedFile));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "hello");
            EXPECT_EQ(attachment->storedRelationshipPath(), c.expectedFile);
        }
    }
}

// ---- Contacts, on a real address book ----

class CloudContactsTest : public CloudFilesTest {
protected:
    void SetUp() override
    {
        CloudFilesTest::SetUp();
        kr::test::EdsSession& eds = kr::test::EdsSession::shared();
        KR_ASSERT_OK(eds.error());
        // The counter gives each address book its own name, also when SetUp() runs again for the
        // next case of the same test.
        static int n = 0;
        QString uid;
        KR_ASSERT_OK(eds.createSource(kr::test::EdsSession::Kind::AddressBook, QStringLiteral("Cloud people %1").arg(++n), &uid));
        ESource* source = eds.refSource(uid);
        ASSERT_TRUE(source);
        e_source_registry_set_default_address_book(eds.registry(), source);
        // refSource() hands over a reference, which is given back once the source has been made
        // the default.
        g_object_unref(source);
        // A client opened earlier would still point to the previous book, so both threads let go
        // of theirs after the default has changed.
        releaseBooks();
        ASSERT_TRUE(ABStandin::addressBook());
    }
    void TearDown() override
    {
        releaseBooks();
        CloudFilesTest::TearDown();
    }
    // Each thread's book client follows the new default book.
    void releaseBooks()
    {
        platform::eventstore::DefaultBook::releaseForCurrentThread();
        // The clients are kept per thread, so the worker has to release its own. The call waits
        // for this, and the worker holds no old client when the test goes on.
        worker->sync([] { platform::eventstore::DefaultBook::releaseForCurrentThread(); });
    }
    // The note is made of one-byte characters, so its length sets the size of the card closely
    // enough to test the batch limits. A cloud uid is kept as a labelled entry among the person's
    // web addresses, which is also where the tests read it back.
    static ABContact::Ptr person(const QString& name, qsizetype noteBytes = 0, const QString& cloudUid = {})
    {
        auto c = ABContact::contact();
        c->setFirstname(name);
        if (noteBytes > 0)
            c->setNote(QString(noteBytes, u'n'));
        if (!cloudUid.isEmpty())
            c->setUrlDictionaries({QVariantMap{{QStringLiteral("label"), QStringLiteral("Corvane")}, {QStringLiteral("value"), cloudUid}}});
        QString error;
        EXPECT_TRUE(c->addContactToAddressBook(&error)) << qPrintable(error);
        return c;
    }
    // A path of "abPerson:" with a record id names a person in the local book, while ":contact"
    // stands for one that has not been linked yet. The sync record is returned, since it holds the
    // remote key.
    std::shared_ptr<KRCalAttachmentSyncInfo> contactAttachment(const QString& path)
    {
        auto attachment = store->insertNewObjectOfType<KRCalAttachmentInfo>();
        attachment->setRelationshipPath(path);
        attachment->setCalendarItem(owner);
        return std::dynamic_pointer_cast<KRCalAttachmentSyncInfo>(track({attachment}).front());
    }
};

TEST_F(CloudContactsTest, CardsGoInBatchesBoundBySizeAndPeopleKeepTheirCloudUid)
{
    struct Case {
        const char* name;
        std::vector<qsizetype> noteBytes;
        std::vector<int> batches; // contacts per request
    };
    // Two limits apply to a batch, its size and a count of 25. Two cards of 200 KB go together,
    // but a third would make 600 KB and starts a new request. A single card of 600 KB still goes,
    // on its own, and the small one follows separately. Thirty small cards are split by count.
    const Case cases[] = {
        {"three of 200 KB", {200000, 200000, 200000}, {2, 1}},
        {"one of 600 KB with a small one", {600000, 10}, {1, 1}},
        {"thirty small ones", std::vector<qsizetype>(30, 10), {25, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        service();
        std::vector<ABContact::Ptr> people;
        std::vector<std::shared_ptr<KRCalAttachmentSyncInfo>> records;
        for (size_t i = 0; i < c.noteBytes.size(); ++i) {
            people.push_back(person(QStringLiteral("P%1").arg(i), c.noteBytes[i]));
            records.push_back(contactAttachment(QStringLiteral("abPerson:") + people.back()->recordIDString()));
        }
        // A path naming no one: an alert, and the others still go.
        const auto nobody = contactAttachment(QStringLiteral("abPerson:0"));

        run(kSyncTypeUploadOnly);
        EXPECT_FALSE(op->syncError());
        // The number of contacts per request, in the order sent, is compared with the table.
        std::vector<int> sizes;
        QStringList sentUids;
        for (const auto& post : requests("POST", QStringLiteral("contacts"))) {
            const QVariantList batch = recordsIn(post, QStringLiteral("contacts"));
            sizes.push_back(int(batch.size()));
            for (const QVariant& entry : batch) {
                sentUids << entry.toMap().value(QStringLiteral("uid")).toString();
                EXPECT_TRUE(entry.toMap().value(QStringLiteral("vCard")).toString().startsWith(QStringLiteral("BEGIN:VCARD")));
            }
        }
        EXPECT_EQ(sizes, c.batches);
        // The worker changed the people while the run was on. A new client on this thread makes
        // the check read the address book and not an older copy.
        releaseBooks();
        for (size_t i = 0; i < people.size(); ++i) {
            // The person now holds the uid the service got, and the record keeps it.
            auto again = ABContact::contactWithRecordIDString(people[i]->recordIDString());
            ASSERT_TRUE(again);
            // Picks the labelled entry out of the person's web addresses; it stays empty if the
            // run stored none.
            QString held;
            for (const QVariant& url : again->urlDictionaries())
                if (url.toMap().value(QStringLiteral("label")).toString() == QStringLiteral("Corvane"))
                    held = url.toMap().value(QStringLiteral("value")).toString();
            EXPECT_TRUE(sentUids.contains(held)) << i;
            EXPECT_EQ(records[i]->remoteKey(), held);
            EXPECT_FALSE(records[i]->needsSync());
        }
        // The attachment that names no one is not offered again, because its mark is cleared. It
        // also gets no remote key.
        EXPECT_FALSE(nobody->needsSync());
        EXPECT_TRUE(nobody->remoteKey().isEmpty());
        // The attachment records follow, naming their contacts.
        int attachmentRecords = 0;
        for (const auto& post : requests("POST", QStringLiteral("attachments")))
            for (const QVariant& r : recordsIn(post, QStringLiteral("attachments"))) {
                EXPECT_TRUE(sentUids.contains(r.toMap().value(QStringLiteral("contactUid")).toString()));
                ++attachmentRecords;
            }
        // One attachment record for each person found. The attachment without a person is left
        // out, so the number equals the people and not the records.
        EXPECT_EQ(attachmentRecords, int(people.size()));
    }
}

// Three attachments wait for a contact. The first uid already belongs to a person in the book, so
// it is linked without a request. The second is fetched and becomes a new person. The answer to
// the third is about another contact, so that attachment stays unlinked.
TEST_F(CloudContactsTest, FetchedContactsAreLinkedToTheirPersonOrFetchedOnce)
{
    service();
    const auto known = person(QStringLiteral("Known"), 0, QStringLiteral("cloud-7"));
    const QString card = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Fetched Person\r\nN:Person;Fetched;;;\r\nEND:VCARD");
    // The route is bound to an exact query, so each uid gets its own answer, and a request for
    // several at once would match neither route.
    server->addRoute(HttpRoute{"GET", "/api/contacts", QByteArray("sessionID=S-1&id=cloud-8"),
                               sendJsonReply(QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("contacts"),
                                                                                QVariantList{QVariantMap{{QStringLiteral("uid"), QStringLiteral("cloud-8")},
                                                                                                         {QStringLiteral("vCard"), card}}}}})
                                             .toJson())});
    // An answer for another contact: the entry still leaves the list.
    server->addRoute(HttpRoute{"GET", "/api/contacts", QByteArray("sessionID=S-1&id=cloud-9"),
                               sendJsonReply(R"({"contacts":[{"uid":"someone-else","vCard":"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:X\r\nEND:VCARD"}]})")});
    std::vector<std::shared_ptr<KRCalAttachmentInfo>> attachments;
    for (const char* cloudUid : {"cloud-7", "cloud-8", "cloud-9"}) {
        auto record = contactAttachment(QStringLiteral(":contact"));
        // The attachments came from the service in this scenario, so they must not be uploaded;
        // what they lack is the person.
        record->setNeedsSync(false);
        record->setRemoteKey(QString::fromLatin1(cloudUid));
        attachments.push_back(std::dynamic_pointer_cast<KRCalAttachmentInfo>(record->sourceObject()));
    }
    ASSERT_FALSE(store->saveChanges().isError());

    run(kSyncTypeFullTwoWay);
    EXPECT_FALSE(op->syncError());
    QStringList asked;
    for (const auto& r : requests("GET", QStringLiteral("contacts")))
        asked << QString::fromLatin1(r.query);
    // The two unknown contacts are asked for one at a time and once each, and the known one is not
    // asked for.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("sessionID=S-1&id=cloud-8"), QStringLiteral("sessionID=S-1&id=cloud-9")}));
    EXPECT_EQ(attachments[0]->storedRelationshipPath(), QStringLiteral("abPerson:") + known->recordIDString());
    ASSERT_TRUE(attachments[1]->storedRelationshipPath().startsWith(QStringLiteral("abPerson:")));
    releaseBooks();
    // The 9 is the length of "abPerson:"; what follows is the id of the person in the address
    // book.
    auto fetched = ABContact::contactWithRecordIDString(attachments[1]->storedRelationshipPath().mid(9));
    ASSERT_TRUE(fetched);
    // The card's N field gives the family name first, so in "Person;Fetched" the first name is the
    // second part.
    EXPECT_EQ(fetched->firstname(), QStringLiteral("Fetched"));
    EXPECT_EQ(attachments[2]->storedRelationshipPath(), QStringLiteral(":contact"));
}

TEST_F(CloudSendTest, FullSyncCountsAndLogsItsSendsOnlyWithSyncLogging)
{
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
    KRLogging::addLogger(sink, true);
    // The logging areas are shared by the whole process. They are remembered here and put back at
    // the end.
    const int areas = KRLogging::areas();
    for (const bool logging : {true, false}) {
        SCOPED_TRACE(logging);
        TearDown();
        SetUp();
        // Sets or clears the sync bit alone and leaves the other areas as they were.
        KRLogging::setAreas(logging ? (areas | KRLoggingSync) : (areas & ~KRLoggingSync));
        service();
        objectstore::ObjectList tasks;
        for (int i = 0; i < 26; ++i)
            tasks.push_back(task(QStringLiteral("Task %1").arg(i)));
        track(tasks);
        // The sink keeps the lines of the first round, so the second may look only at what was
        // added after this point. This holds while the buffer has not reached its 4096 lines,
        // beyond which its size no longer grows.
        const size_t before = sink->last_formatted().size();

        run(kSyncTypeFullTwoWay);
        EXPECT_FALSE(op->syncError());
        EXPECT_TRUE(account->hasLastFullSyncDate());
        QStringList lines;
        const auto all = sink->last_formatted();
        for (size_t i = before; i < all.size(); ++i)
            lines << QString::fromStdString(all[i]);
        const QString log = lines.join(u'\n');
        // The label is padded on the left to 32 characters: "Sent tasks" has 10, so 22 blanks come
        // before it, followed by ": 26".
        const QString countLine = QStringLiteral("Sent tasks").rightJustified(32) + QStringLiteral(": 26");
        EXPECT_EQ(log.contains(QStringLiteral("Sync Object Counts:")), logging);
        EXPECT_EQ(log.contains(countLine), logging) << log.toStdString();
        // Without sync logging the sends are not even counted, so the entry is missing and reads
        // as 0, although the 26 tasks were due in both rounds.
        EXPECT_EQ(op->syncObjectCountDict().value(QStringLiteral("Sent tasks")).toInt(), logging ? 26 : 0);
    }
    KRLogging::setAreas(areas);
}
