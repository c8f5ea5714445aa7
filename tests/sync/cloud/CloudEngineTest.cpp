// The cloud engine against a fake service on the loopback server: sign-in, sessions, the request
// watchdog with its resends, session restarts and their limit, the service's error answers, busy
// answers, first-sync seeding and what the request log may show.
#include "objectstore/ManagedObjectContext.h"
#include "sync/cloud/SyncOperationKROnline.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRSyncAccount.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "support/HttpServer.h"
#include "support/TestClock.h"
#include "support/TestData.h"
#include "sync/core/SyncClock.h"
#include "sync/scheduler/ApplicationSyncController.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using kr::test::HttpReply;
using kr::test::HttpRoute;
using kr::test::HttpServer;

namespace {

// The blanks at both ends must be trimmed off before sign-in. The plus and the ampersand inside
// must be escaped: a raw ampersand would cut the query after "Ann+Lee", and servers commonly read
// a raw plus as a blank.
const QString kUserName = QStringLiteral("  Ann+Lee&Co@example.com \t");
const QString kTrimmedUserName = QStringLiteral("Ann+Lee&Co@example.com");
const QString kPassword = QStringLiteral("correct horse battery staple");

// Processes this thread's Qt events in slices of at most 5 ms until the condition holds or the
// time is up. The condition is asked once more on return, so one that came true in the last slice
// still counts. A condition that stays false turns the call into a plain wait that keeps events
// moving, as the tests for absent alerts use it.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

HttpReply json(const QByteArray& body, int status = 200)
{
    HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

// setBodyFromFile() answers with a description of the problem, empty on success. A fixture that
// cannot be read is reported here, though the reply is still returned and the test goes on.
HttpReply fixture(const QString& name, const QByteArray& type = "application/json", int status = 200)
{
    HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", type}};
    const QString problem = r.setBodyFromFile(kr::test::dataPath(name));
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    return r;
}

// Cuts the raw query at its ampersands before decoding, so an address sent with a bare ampersand
// would come out short and fail the comparison. The 6 is the length of "email="; "email=a%2Bb"
// gives "a+b". A query without that parameter gives an empty string.
QString emailSent(const QByteArray& query)
{
    for (const QByteArray& item : query.split('&'))
        if (item.startsWith("email="))
            return QUrl::fromPercentEncoding(item.mid(6));
    return {};
}

} // namespace

// GoogleTest builds a fresh object for each test, so the server and counters start new, while the
// calendar store is shared and has to be emptied. run() starts an operation on the worker queue as
// the main thread keeps processing events. The operation stays in op afterwards, for tests that
// look at its error, log or clock difference.
class CloudEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        wipe();
        KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555"));
        synccore::setDelayScale(0.05);
        ASSERT_EQ(server.start(), QString());
        // Operations that the engine creates itself, such as a retry, go to the shared scheduler
        // through this function. Those made by run() bypass it and start on the worker. The
        // scheduler is looked up when an operation is queued, not here.
        SyncOperationKROnline::registerEngine([](const std::shared_ptr<SyncOperation>& op) { ApplicationSyncController::shared()->addSyncOperation(op); });
        // Points the engine to the fake service. The address is taken from the server after
        // start(), so a test that replaces the server has to write this setting again.
        KRDefaultKeys::sharedGroupDefaults().setValueForKey(server.url(QStringLiteral("/api")).toString(), KROnlineBaseURLKey);
        SyncOperationKROnline::setSignInAlert([this](SyncOperationKROnline&) { ++signInAlerts; });
        SyncOperationKROnline::setUserNotifier([this](const QString& title, const QString& text) {
            // The lock lets the notice arrive on another thread than the one reading the list;
            // tests take the same mutex before they compare.
            std::lock_guard g(noticeMutex);
            notices << title + QStringLiteral(" / ") + text;
        });
        account = store->insertNewObjectOfType<KRSyncAccountCloud>();
        account->setTitle(QStringLiteral("Cloud"));
        account->setUsername(kUserName);
        account->setPassword(kPassword);
        account->setEnabled(true);
        ASSERT_FALSE(store->saveChanges().isError());
    }

    void TearDown() override
    {
        // Both handlers capture this fixture, so they are replaced with empty functions before it
        // goes away.
        SyncOperationKROnline::setSignInAlert({});
        SyncOperationKROnline::setUserNotifier({});
        wipe();
    }

    // Deletes the accounts, sync records, tombstones and messages that a run may leave in the
    // shared store, then saves. It runs before a test as well as after it, since a leftover
    // account or record would change the counts. The entities are fetched through the base class's
    // version of the request.
    void wipe()
    {
        for (const char* entity : {"KRSyncAccount", "KRAbstractSyncInfo", "KRDeletedItem", "KRUserMessage"})
            for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
                store->deleteObject(o);
        ASSERT_FALSE(store->saveChanges().isError());
    }

    // A times of -1 leaves the route in place without limit. With a count it is used up, and the
    // next route added for the same method and path answers from then on. Tests use this to script
    // a refusal first and a success after it.
    void route(const char* method, const QString& path, const HttpReply& reply, int times = -1)
    {
        server.addRoute(HttpRoute{method, (QStringLiteral("/api/") + path).toUtf8(), std::nullopt, reply, times});
    }
    // Sets up the four answers of an ordinary run: sign-in, session start, session end and the
    // calendar upload. The times argument limits the session start alone; the others answer as
    // often as asked.
    void signInAndSession(double skewSeconds = 0, const QString& sessionID = QStringLiteral("S-1"), int times = -1)
    {
        route("GET", QStringLiteral("users/auth"), fixture(QStringLiteral("users-auth.json")));
        sessionRoute(skewSeconds, sessionID, times);
        route("GET", QStringLiteral("session/end"), fixture(QStringLiteral("session-end.json")));
        acceptCalendarSends();
    }
    // A sync sends the travel calendar the sign-in attaches to the account.
    void acceptCalendarSends() { route("POST", QStringLiteral("calendars"), fixture(QStringLiteral("send/batch-ok.json"))); }
    // The server time is worked out when the route is added, not when the request arrives. A test
    // that checks the measured difference therefore has to set the clock first. The session
    // carries two deletion dates and one change date, which decide what a full sync stores and
    // fetches.
    void sessionRoute(double skewSeconds, const QString& sessionID, int times = -1)
    {
        const QVariantMap session{{QStringLiteral("sessionID"), sessionID},
                                  {QStringLiteral("serverTime"), KROnlineObjectTransformer::dateToJson(platform::Clock::now() + skewSeconds)},
                                  {QStringLiteral("lastTaskDelete"), QStringLiteral("2024-03-01T10:00:00Z")},
                                  {QStringLiteral("lastNoteDelete"), QStringLiteral("2024-03-02T10:00:00Z")},
                                  {QStringLiteral("lastTaskEdit"), QStringLiteral("2024-03-03T10:00:00Z")}};
        route("GET", QStringLiteral("session/start"), json(QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("session"), session}}).toJson()), times);
    }
    // Counts requests by exact path, whatever their method or query, so a POST and a GET to the
    // same path add up.
    int requestsTo(const QString& path) const
    {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == (QStringLiteral("/api/") + path).toUtf8();
        return n;
    }

    // Runs one operation of the type to its end; `prepare` sees it before it starts.
    // The run's recorded error; quiet ones (network, web pages) stay out of the results.
    std::optional<SyncError> errorOf(const QVariantMap&) const { return op ? op->syncError() : std::nullopt; }

    // Makes the operation, lets the caller adjust it, starts it on the worker and processes
    // main-thread events until the completion callback has fired. The callback writes the results
    // and the flag under the mutex, and the return takes the same mutex before it copies them. A
    // run that does not end within 15 s is reported as a failed expectation.
    QVariantMap run(const QString& type, const std::function<void(SyncOperationKROnline&)>& prepare = {})
    {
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
        // The lambda holds its own reference, so the operation lives through start() whatever
        // happens to the member.
        worker->async([o = op] { o->start(); });
        EXPECT_TRUE(spinUntil([&] { return done.load(); }));
        std::lock_guard g(m);
        return results;
    }

    // Declared first and so destroyed last, after the server, the operation and the worker: the
    // test clock stays in force until they are gone.
    kr::test::ClockRestorer clock;
    HttpServer server;
    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRSyncAccountCloud> account;
    std::shared_ptr<SyncOperationKROnline> op;
    std::shared_ptr<platform::dispatch::SerialQueue> worker = platform::dispatch::SerialQueue::create(QStringLiteral("test worker"));
    std::atomic<int> signInAlerts{0};
    std::mutex noticeMutex;
    QStringList notices;
};

TEST_F(CloudEngineTest, SignInSendsTrimmedEmailAndDigestAndLogsNeither)
{
    signInAndSession();
    const QVariantMap results = run(kSyncTypeVerifyUser);
    EXPECT_FALSE(errorOf(results));
    EXPECT_EQ(results.value(kKROResultUserAuthResponse).toMap().value(QStringLiteral("id")).toString(), QStringLiteral("u-1"));

    // An assertion and not an expectation, because the next line takes the first request from the
    // list.
    ASSERT_EQ(requestsTo(QStringLiteral("users/auth")), 1);
    const auto request = server.requests().first();
    const QUrlQuery query(QString::fromLatin1(request.query));
    EXPECT_EQ(emailSent(request.query), kTrimmedUserName) << request.query.toStdString();
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(kPassword.toUtf8(), QCryptographicHash::Md5).toHex());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("phash")), digest);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("charset"), "utf-8");
    EXPECT_FALSE(request.query.contains(kPassword.toUtf8()));

    const QString log = op->requestLog().join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral("users/auth"))) << log.toStdString();
    // The address is searched for in two pieces. Escaped, it would read
    // "Ann%2BLee%26Co%40example.com", and a search for the plain address would miss it in the log.
    for (const QString& secret : {kPassword, digest, QStringLiteral("Ann"), QStringLiteral("example.com")})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString() << " in " << log.toStdString();
    // A short password and a long one both give 32 lower-case digits.
    EXPECT_EQ(SyncOperationKROnline::passwordDigest(QStringLiteral("a")), QStringLiteral("0c9669ec677a29edba9daea8a68227df"));
    EXPECT_EQ(SyncOperationKROnline::passwordDigest(QString(500, u'x')).size(), 32);
}

TEST_F(CloudEngineTest, RefusedSignInEndsTheSyncWithTheAlertAndARow)
{
    route("GET", QStringLiteral("users/auth"), fixture(QStringLiteral("error-22.json")));
    const QVariantMap results = run(kSyncTypeFullTwoWay);
    const auto error = errorOf(results);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, KROSyncErrorDomain);
    EXPECT_EQ(error->code, 22);
    EXPECT_TRUE(error->message().contains(QStringLiteral("Invalid e-mail or password"))) << error->message().toStdString();
    // The alert may come later than the completion callback, so events are processed until it has
    // been counted.
    EXPECT_TRUE(spinUntil([&] { return signInAlerts.load() == 1; }));
    EXPECT_GE(SyncOperation::countOfSyncErrors(), 1);
    // No session was opened, so none is closed.
    EXPECT_EQ(requestsTo(QStringLiteral("session/start")), 0);
    EXPECT_EQ(requestsTo(QStringLiteral("session/end")), 0);
}

TEST_F(CloudEngineTest, VerifyingARefusedSignInShowsNoAlert)
{
    route("GET", QStringLiteral("users/auth"), fixture(QStringLiteral("error-22.json")));
    const auto error = errorOf(run(kSyncTypeVerifyUser));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 22);
    // There is nothing to wait for when no alert is expected. A late one gets 100 ms to arrive
    // before the count is compared with zero.
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(signInAlerts.load(), 0);
}

TEST_F(CloudEngineTest, SessionMeasuresTheServerClock)
{
    for (double skew : {300.0, 301.0, -301.0}) {
        SCOPED_TRACE(skew);
        // A whole second survives the trip through the date text without a remainder, which the
        // exact comparison of the difference below depends on. Setting the clock also keeps it
        // from moving between adding the route and the measurement.
        platform::Clock::set(std::floor(platform::Clock::now()));
        server.stop();
        // Rebuilds the member in place so that the recorded requests and the routes of the
        // previous round are gone. The old unlimited session route was added earlier and would
        // otherwise go on answering with the old skew. The new server has to be started before its
        // address is stored.
        server.~HttpServer();
        new (&server) HttpServer();
        ASSERT_EQ(server.start(), QString());
        KRDefaultKeys::sharedGroupDefaults().setValueForKey(server.url(QStringLiteral("/api")).toString(), KROnlineBaseURLKey);
        signInAndSession(skew);
        route("POST", QStringLiteral("users/deleteData"), fixture(QStringLiteral("users-deleteData.json")));
        EXPECT_FALSE(errorOf(run(kSyncTypeResetServer)));
        EXPECT_DOUBLE_EQ(op->serverTimeDifferential(), skew);
        EXPECT_EQ(op->standardFetchURLParms(), QStringLiteral("?sessionID=S-1&bucketSize=50"));
    }
}

// The account has no full sync behind it, so the run takes its starting dates from the session.
// Both deletion dates are stored as they came, while lastTaskEdit makes the run fetch the tasks.
// That answer is an empty list without a "lastSeen", and no change date ends up in the account.
TEST_F(CloudEngineTest, FirstFullSyncSeedsTheDeletionDatesAndClosesItsSession)
{
    signInAndSession();
    route("GET", QStringLiteral("tasks"), json(R"({"tasks": []})")); // the session's one change date
    const QVariantMap results = run(kSyncTypeFullTwoWay, [](SyncOperationKROnline& o) { o.setDidNotSyncAllItems(true); });
    EXPECT_FALSE(errorOf(results));
    EXPECT_EQ(requestsTo(QStringLiteral("session/end")), 1);
    EXPECT_TRUE(server.requests().last().query.contains("sessionID=S-1"));

    // The run saved the account on its own, so the copy held here is refreshed before its dates
    // are read.
    store->managedObjectContext()->refreshObject(account, false);
    const QVariantMap states = account->serverDateStates();
    EXPECT_EQ(states.size(), 2); // deletion dates only; change dates are the fetch's
    EXPECT_EQ(KROnlineObjectTransformer::dateToJson(states.value(QStringLiteral("lastTaskDelete")).toDouble()),
              QStringLiteral("2024-03-01T10:00:00Z"));
    EXPECT_TRUE(account->hasLastFullSyncDate());
    std::lock_guard g(noticeMutex);
    EXPECT_EQ(notices, QStringList{QStringLiteral("Sync / SyncDidNotSyncAllItems")});
}

TEST_F(CloudEngineTest, UploadOnlyNeverFetchesAndSkipsTheNoticeWhenAllWasSent)
{
    signInAndSession();
    EXPECT_FALSE(errorOf(run(kSyncTypeUploadOnly)));
    QList<QByteArray> paths;
    // The calendar upload is a POST and is left out of the list. The three GETs that remain must
    // come in this order, without a fetch of tasks although the session reports a change date for
    // them.
    for (const auto& r : server.requests())
        if (r.method == "GET")
            paths << r.path;
    EXPECT_EQ(paths, (QList<QByteArray>{"/api/users/auth", "/api/session/start", "/api/session/end"}));
    std::lock_guard g(noticeMutex);
    EXPECT_TRUE(notices.isEmpty());
}

// For both error codes the requests run: sign-in, session S-1, deleteData refused, session S-2,
// deleteData again. That makes the restart the request at index 3. The single-use routes produce
// the sequence, and the second deleteData has to carry the new session in its body. It is also the
// last request, as this kind of run closes no session.
TEST_F(CloudEngineTest, InvalidSessionRestartsAndResendsWithTheNewSession)
{
    for (const char* answer : {"error-32.json", "error-33.json"}) {
        SCOPED_TRACE(answer);
        server.stop();
        server.~HttpServer();
        new (&server) HttpServer();
        ASSERT_EQ(server.start(), QString());
        KRDefaultKeys::sharedGroupDefaults().setValueForKey(server.url(QStringLiteral("/api")).toString(), KROnlineBaseURLKey);
        route("GET", QStringLiteral("users/auth"), fixture(QStringLiteral("users-auth.json")));
        sessionRoute(0, QStringLiteral("S-1"), 1);
        sessionRoute(0, QStringLiteral("S-2"), 1);
        route("POST", QStringLiteral("users/deleteData"), fixture(QString::fromLatin1(answer)), 1);
        route("POST", QStringLiteral("users/deleteData"), fixture(QStringLiteral("users-deleteData.json")));
        EXPECT_FALSE(errorOf(run(kSyncTypeResetServer)));
        EXPECT_EQ(requestsTo(QStringLiteral("session/start")), 2);
        ASSERT_EQ(requestsTo(QStringLiteral("users/deleteData")), 2);
        EXPECT_TRUE(server.requests().last().body.contains("\"S-2\"")) << server.requests().last().body.toStdString();
        EXPECT_EQ(op->standardFetchURLParms(), QStringLiteral("?sessionID=S-2&bucketSize=50"));
        // The restart sends the device name without blanks.
        EXPECT_FALSE(server.requests()[3].query.contains("%20"));
    }
}

TEST_F(CloudEngineTest, SessionRestartsStopAtTheLimit)
{
    signInAndSession();
    route("POST", QStringLiteral("users/deleteData"), fixture(QStringLiteral("error-32.json")));
    const auto error = errorOf(run(kSyncTypeResetServer));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().contains(QStringLiteral("Too Many Session Restarts Error"))) << error->message().toStdString();
    // One session opened normally plus one for each permitted restart, and each is followed by a
    // single deleteData. The refusal is routed without limit, so the engine's own limit is what
    // ends the run.
    EXPECT_EQ(requestsTo(QStringLiteral("session/start")), 1 + SyncOperationKROnline::kMaxSessionRestarts);
    EXPECT_EQ(requestsTo(QStringLiteral("users/deleteData")), 1 + SyncOperationKROnline::kMaxSessionRestarts);
}

// The invalid session is reported by the closing request itself. A restart would open a session
// merely to close it, so the run ends without an error and without a second session/start.
TEST_F(CloudEngineTest, InvalidSessionWhileClosingIsNotRestarted)
{
    route("GET", QStringLiteral("users/auth"), fixture(QStringLiteral("users-auth.json")));
    sessionRoute(0, QStringLiteral("S-1"));
    route("GET", QStringLiteral("session/end"), fixture(QStringLiteral("error-32.json")));
    acceptCalendarSends();
    EXPECT_FALSE(errorOf(run(kSyncTypeUploadOnly)));
    EXPECT_EQ(requestsTo(QStringLiteral("session/start")), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("session/end")), 1);
}

TEST_F(CloudEngineTest, StalledRequestIsResentTwiceThenEndsWithTheTimeoutText)
{
    // From here the clock moves by advance() alone, so the test decides when a request times out
    // and needs no real minutes.
    platform::Clock::set(platform::Clock::now());
    HttpReply stall;
    stall.stall = true;
    route("GET", QStringLiteral("users/auth"), stall);
    std::atomic<bool> done{false};
    QVariantMap results;
    std::mutex m;
    // Written out instead of using run(), because the clock has to be moved while the operation is
    // still under way.
    op = SyncOperationKROnline::makeForAccount(account, kSyncTypeVerifyUser, [&](const QVariantMap& r) {
        std::lock_guard g(m);
        results = r;
        done = true;
    });
    worker->async([o = op] { o->start(); });
    // Three attempts of 120 s outlast the step's 240 s: each resend restarts the step's watchdog.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // The attempt has to reach the server before the clock jumps. An advance made too early
        // would not count against this attempt, and the loop would fall out of step with the
        // resends.
        ASSERT_TRUE(spinUntil([&] { return int(server.requests().size()) >= attempt; })) << attempt;
        spinUntil([] { return false; }, 50);
        platform::Clock::advance(SyncOperationKROnline::kRequestTimeoutSeconds + 1);
    }
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    std::lock_guard g(m);
    const auto error = errorOf(results);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -999);
    EXPECT_TRUE(error->message().contains(QStringLiteral("Request Timeout Error Message"))) << error->message().toStdString();
    // The first request and two resends. The third timeout ends the run, so no fourth request may
    // appear.
    EXPECT_EQ(server.requests().size(), 3);
}

TEST_F(CloudEngineTest, ErrorAnswersBecomeReportedErrors)
{
    struct Case {
        const char* name;
        HttpReply reply;
        QString domain;
        qint64 code;
    };
    // Twenty bytes leave the beginning of a JSON text, which cannot be decoded. The next reply
    // instead drops the connection after five bytes, so the two cases separate a bad body from a
    // broken transfer.
    HttpReply truncated = fixture(QStringLiteral("users-auth.json"));
    truncated.body.truncate(20);
    HttpReply reset = fixture(QStringLiteral("users-auth.json"));
    reset.resetAfterBytes = 5;
    const QString client = platform::http::kHttpClientErrorDomain;
    // An error object passes its own id on as the code, except that id 0 and an undecodable error
    // become 701. An answer that decodes but holds no user gives 700. The HTML page has status 500
    // as well, yet it is reported by its content type; a 500 with a JSON body is reported by its
    // status.
    const std::vector<Case> cases = {
        {"id 0", json(R"({"error": {"id": 0, "msg": "boom"}})"), KROSyncErrorDomain, 701},
        {"undecodable", fixture(QStringLiteral("error-nojson.json")), KROSyncErrorDomain, 701},
        {"user exists", json(R"({"error": {"id": 25, "msg": "x"}})"), KROSyncErrorDomain, 25},
        {"session active", json(R"({"error": {"id": 31, "msg": "x"}})"), KROSyncErrorDomain, 31},
        {"unknown id", json(R"({"error": {"id": 4711, "msg": "x"}})"), KROSyncErrorDomain, 4711},
        {"no user", json(R"({"user": {}})"), KROSyncErrorDomain, 700},
        {"wrong shape", json(R"([1, 2])"), KROSyncErrorDomain, 700},
        {"html page", fixture(QStringLiteral("error-500.html"), "text/html", 500), client, platform::http::ClientErrorUnacceptableContentType},
        {"truncated", truncated, client, platform::http::ClientErrorUndecodableJSON},
        {"reset", reset, platform::http::kURLErrorDomain, platform::http::URLErrorNetworkConnectionLost},
        {"status 500", json(R"({"ok": false})", 500), QStringLiteral("net.halvard.HTTPStatus"), 500},
        // A wait past the step is the server's word that it is down for a while: reported, never resent.
        {"busy for longer than the step", [] {
             HttpReply r = json("{}", 503);
             r.headers << qMakePair(QByteArray("Retry-After"), QByteArray("1000"));
             return r;
         }(), QStringLiteral("net.halvard.HTTPStatus"), 503},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each answer is good for one request, so the next case reaches its own route and not the
        // one before.
        server.addRoute(HttpRoute{"GET", "/api/users/auth", std::nullopt, c.reply, 1});
        const auto error = errorOf(run(kSyncTypeVerifyUser));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, c.domain);
        EXPECT_EQ(error->code, c.code);
        EXPECT_FALSE(error->message().isEmpty());
    }
    store->managedObjectContext()->refreshObject(account, false);
    EXPECT_TRUE(account->serverDateStates().isEmpty()); // nothing stored changed
}

// The counterpart of the 1000 s case above: a wait of 1 s fits into the step, so the request is
// sent again after it and the second answer completes the sign-in. The result is two requests and
// no error.
TEST_F(CloudEngineTest, BusyAnswerIsWaitedOutAndResent)
{
    HttpReply busy = json("{}", 429);
    busy.headers << qMakePair(QByteArray("Retry-After"), QByteArray("1"));
    route("GET", QStringLiteral("users/auth"), busy, 1);
    route("GET", QStringLiteral("users/auth"), fixture(QStringLiteral("users-auth.json")));
    EXPECT_FALSE(errorOf(run(kSyncTypeVerifyUser)));
    EXPECT_EQ(requestsTo(QStringLiteral("users/auth")), 2);
}

// Neither a sign-in nor a session is routed, so each of the three operations has to manage with
// its own request. The checks on the last request come directly after the run they belong to.
TEST_F(CloudEngineTest, AccountPaneOperationsSendTheirRequests)
{
    route("GET", QStringLiteral("users/dataStatistics"), json(R"({"tasks": 12, "events": 3})"));
    route("GET", QStringLiteral("users/taskMail"), json(R"({"taskMail": "ann.x7@mail.example"})"));
    route("PUT", QStringLiteral("users"), json(R"({"user": {"id": "u-9"}})"));

    EXPECT_EQ(run(kSyncTypeDataStatistics).value(kKROResultDataStatistics).toMap().value(QStringLiteral("tasks")).toInt(), 12);
    EXPECT_EQ(run(kSyncTypeFetchTaskmail, [](SyncOperationKROnline& o) { o.setGenerateNewTaskmail(true); }).value(kKROResultTaskmail).toString(),
              QStringLiteral("ann.x7@mail.example"));
    EXPECT_TRUE(server.requests().last().query.endsWith("generateNew=yes"));
    EXPECT_FALSE(errorOf(run(kSyncTypeCreateNewUser, [](SyncOperationKROnline& o) {
        o.setCreateNewUserDict({{QStringLiteral("email"), QStringLiteral("new@example.com")}, {QStringLiteral("password"), QStringLiteral("pw-123")}});
    })));
    EXPECT_TRUE(server.requests().last().body.contains("pw-123")); // the service needs it; the log must not show it
    const QString log = op->requestLog().join(u'\n');
    EXPECT_FALSE(log.contains(QStringLiteral("pw-123"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("new@example.com"))) << log.toStdString();
}

TEST_F(CloudEngineTest, EngineSetUp)
{
    op = SyncOperationKROnline::makeForAccount(account, kSyncTypeFullTwoWay, {});
    ASSERT_TRUE(op);
    EXPECT_EQ(op->alertPresentationStyle(), 1);
    const QList<qint64> cleared = op->syncErrorsToClearOnSuccessfulSync();
    for (qint64 code : {-999, 700, 19, 22, 31, 32, 33, -1003})
        EXPECT_TRUE(cleared.contains(code)) << code;
    // A record without a uid could not be named in a deletion, so it is not collected at all.
    op->addBadObjectUid(QString(), QStringLiteral("tasks"));
    EXPECT_TRUE(op->badObjects().isEmpty());
    op->addBadObjectUid(QStringLiteral("t1"), QStringLiteral("tasks"));
    EXPECT_EQ(op->badObjects().value(QStringLiteral("tasks")).toList().size(), 1);
    // The second argument is a change and not a new total: 3 and then -1 leave 2.
    op->updateSyncObjectCountForKey(QStringLiteral("tasks fetched"), 3);
    op->updateSyncObjectCountForKey(QStringLiteral("tasks fetched"), -1);
    EXPECT_EQ(op->syncObjectCountDict().value(QStringLiteral("tasks fetched")).toLongLong(), 2);
    // A raw plus may be read as a blank by the service, and a raw number sign would end the query
    // and start the fragment.
    EXPECT_EQ(SyncOperationKROnline::encodeQuery(QStringLiteral("a+b&c#d")).contains(u'+'), false);
    EXPECT_FALSE(SyncOperationKROnline::encodeQuery(QStringLiteral("a#b")).contains(u'#'));
}

// The pane's operations and retries go to the queue the engine was registered with, never
// to one the engine finds itself; an engine without a queue makes none of them.
TEST_F(CloudEngineTest, PaneOperationsGoToTheQueueGivenAtRegistration)
{
    std::vector<std::shared_ptr<SyncOperation>> queued;
    SyncOperationKROnline::registerEngine([&queued](const std::shared_ptr<SyncOperation>& o) { queued.push_back(o); });
    const auto verify = SyncOperationKROnline::verifyUserWithAccount(account, true, {});
    const auto retry = SyncOperationKROnline::retryCloudSyncForAccount(account);
    ASSERT_TRUE(verify && retry);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0], verify);
    EXPECT_EQ(queued[1], retry);
    EXPECT_EQ(verify->alertPresentationStyle(), KRSyncAlertNotification);

    // Replaces the function above, which refers to the local list, before that list goes out of
    // scope. Without a queue the two calls below return no operation, and the list stays at two
    // entries. The two queued earlier were collected and not started, which is why the server has
    // seen no request.
    SyncOperationKROnline::registerEngine({});
    EXPECT_FALSE(SyncOperationKROnline::dataStatisticsWithAccount(account, {}));
    EXPECT_FALSE(SyncOperationKROnline::retryCloudSyncForAccount(account));
    EXPECT_EQ(queued.size(), 2u);
    EXPECT_EQ(server.requests().size(), 0) << "nothing queued, nothing sent";
}

TEST_F(CloudEngineTest, RetryQueuesAFullSyncOnTheSchedulersQueue)
{
    signInAndSession();
    route("GET", QStringLiteral("tasks"), json(R"({"tasks": []})"));
    auto retried = SyncOperationKROnline::retryCloudSyncForAccount(account);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->syncOperationType(), kSyncTypeFullTwoWay);
    // The retry offers no completion callback here, so the end is read from the operation itself.
    EXPECT_TRUE(spinUntil([&] { return retried->isFinished(); }));
    EXPECT_FALSE(retried->syncError());
    EXPECT_EQ(requestsTo(QStringLiteral("session/start")), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("tasks")), 1) << "a full sync fetches";

    auto other = store->insertNewObjectOfType<KRSyncAccountEvernote>();
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_FALSE(SyncOperationKROnline::retryCloudSyncForAccount(other)) << "only a cloud account gets a cloud sync";
    // The scheduler made for this would sync later tests' accounts on its own.
    ApplicationSyncController::resetShared();
}
