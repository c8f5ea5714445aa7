// Queries against a fake Calendar API on the loopback server: token renewal, refusals and "Date".
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/keychain/Keychain.h"
#include "platform/time/Clock.h"
#include "sync/gcal/GoogleClient.h"
#include "sync/oauth2/OAuth2KeychainStore.h"
#include "support/HttpServer.h"
#include "support/Wait.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using kr::test::HttpReply;

namespace {
// Each fixture test registers canned replies on a local HTTP server, sends GET queries through a
// GoogleClient whose API and token URLs both point there, then checks the result handed to the
// callback and the requests the server recorded. Routes have to be added before run(), which
// blocks until the client answers. The client shares its OAuth2Authentication with the fixture, so
// a test can alter the token state between SetUp and the query. The date test at the end calls a
// static function and needs no fixture.
const QString kItem = QStringLiteral("x-coredata://store/KRSyncAccountGoogleCalendar/p1");

HttpReply json(int status, const QByteArray& body, kr::test::HttpHeaders extra = {})
{
    extra.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=UTF-8")));
    return {status, extra, body};
}
} // namespace

class GoogleClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        keychain = std::make_shared<platform::keychain::FileKeychain>(dir.filePath(QStringLiteral("keychain.json")));
        platform::keychain::setShared(keychain);
        // start() reports an error as text, so an empty string means the server is up. A failure
        // here ends SetUp before any URL is built from the server.
        ASSERT_EQ(server.start(), QString());
        auth = std::make_shared<OAuth2Authentication>();
        auth->clientID = QStringLiteral("client");
        auth->tokenURL = server.url(QStringLiteral("/token"));
        auth->refreshToken = QStringLiteral("refresh-1");
        auth->accessToken = QStringLiteral("old-access");
        // An hour ahead, so the token looks valid locally and a renewal is caused by the server's
        // 401, not by the expiry date.
        auth->expirationDate = platform::toQDateTime(platform::Clock::now()).addSecs(3600);
        client = std::make_unique<GoogleClient>(http, auth, kItem, server.url(QStringLiteral("/calendar/v3/")));
    }
    // The shared keychain is global state; clearing it keeps one test's store from being seen by
    // the next.
    void TearDown() override { platform::keychain::setShared(nullptr); }

    GoogleClient::Result run(const QStringList& path)
    {
        std::optional<GoogleClient::Result> out;
        client->execute({"GET", path, {}, std::nullopt, {}}, [&](const GoogleClient::Result& r) { out = r; });
        // EXPECT is used because the fatal ASSERT macros only work in functions returning void.
        // After 20 seconds without an answer the test is marked failed and a default Result is
        // returned.
        EXPECT_TRUE(kr::test::waitFor([&] { return out.has_value(); }, 20000));
        return out.value_or(GoogleClient::Result{});
    }
    // With times at -1 the route keeps answering; a positive count uses it up, after which a later
    // route for the same path takes over.
    void route(const QByteArray& path, const HttpReply& reply, int times = -1)
    {
        server.addRoute({"GET", path, std::nullopt, reply, times});
    }
    void tokenAnswer(const QByteArray& body, int status = 200)
    {
        server.addRoute({"POST", "/token", std::nullopt, json(status, body), -1});
    }
    QList<kr::test::HttpRequest> requestsTo(const QByteArray& path) const
    {
        QList<kr::test::HttpRequest> out;
        for (const auto& r : server.requests())
            if (r.path == path)
                out << r;
        return out;
    }

    // Members are destroyed in reverse order: client goes before the http and auth it was built
    // with, and dir, which removes its folder, goes last.
    QTemporaryDir dir;
    std::shared_ptr<platform::keychain::FileKeychain> keychain;
    kr::test::HttpServer server;
    platform::http::HttpClient http;
    std::shared_ptr<OAuth2Authentication> auth;
    std::unique_ptr<GoogleClient> client;
};

TEST_F(GoogleClientTest, RefusedTokenIsRenewedOnceAndTheQueryResent)
{
    const QByteArray list = "/calendar/v3/users/me/calendarList";
    // Order matters: this route answers the first query with 401 and is then spent, so the resent
    // query gets the 200 below.
    route(list, json(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})"), 1);
    route(list, json(200, R"({"items":[]})"));
    tokenAnswer(R"({"access_token":"new-access","expires_in":3600})");

    const auto r = run({QStringLiteral("users"), QStringLiteral("me"), QStringLiteral("calendarList")});
    EXPECT_FALSE(r.failure.has_value());
    EXPECT_EQ(r.status, 200);
    const auto sent = requestsTo(list);
    // One refused query and one resend. This is an ASSERT because the lines below index both
    // entries.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer old-access");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer new-access");
    // The renewed token is in the keychain for the next run.
    OAuth2Authentication loaded;
    // Loading into a fresh object proves the token came from the store under kItem and not from
    // the auth object in memory.
    ASSERT_TRUE(OAuth2KeychainStore::authorizeFromKeychainForName(kItem, loaded));
    EXPECT_EQ(loaded.accessToken, QStringLiteral("new-access"));
    for (const QString& line : http.requestLog())
        EXPECT_FALSE(line.contains(QLatin1String("access")) && line.contains(QLatin1String("new-access"))) << line.toStdString();
}

// The 401 route never runs out, so the renewed token is refused as well. Exactly two requests show
// that the client gives up after one renewal instead of looping.
TEST_F(GoogleClientTest, ASecond401IsAFailure)
{
    const QByteArray list = "/calendar/v3/users/me/calendarList";
    route(list, json(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})"));
    tokenAnswer(R"({"access_token":"new-access","expires_in":3600})");
    const auto r = run({QStringLiteral("users"), QStringLiteral("me"), QStringLiteral("calendarList")});
    ASSERT_TRUE(r.failure.has_value());
    EXPECT_EQ(r.failure->code, 401);
    EXPECT_EQ(requestsTo(list).size(), 2);
}

TEST_F(GoogleClientTest, AnExpiredTokenWithARevokedGrantNeverReachesTheAPI)
{
    // The API would answer 200 if asked, so the empty request list at the end can only mean that
    // the failed renewal stopped the query.
    route("/calendar/v3/users/me/calendarList", json(200, R"({"items":[]})"));
    tokenAnswer(R"({"error":"invalid_grant"})", 400);
    // Ten seconds in the past makes the client renew before it sends the query, without waiting
    // for a 401.
    auth->expirationDate = platform::toQDateTime(platform::Clock::now()).addSecs(-10);
    const auto r = run({QStringLiteral("users"), QStringLiteral("me"), QStringLiteral("calendarList")});
    ASSERT_TRUE(r.failure.has_value());
    const auto message = GoogleRequests::messageForFailedQuery(*r.failure);
    EXPECT_TRUE(message.reauthorize);
    EXPECT_EQ(message.key, QStringLiteral("OAuth2 Authorization Failed Error"));
    EXPECT_TRUE(requestsTo("/calendar/v3/users/me/calendarList").isEmpty());
}

TEST_F(GoogleClientTest, RefusalsCarryStatusReasonAndRetryAfter)
{
    route("/calendar/v3/limited", json(403, R"({"error":{"code":403,"message":"Rate Limit Exceeded"}})"));
    route("/calendar/v3/busy", json(503, R"({"error":{"code":503,"message":"Backend Error"}})", {{"Retry-After", "30"}}));
    // Truncated JSON under status 200: the query has to fail even though HTTP reports success.
    route("/calendar/v3/garbled", json(200, "{\"items\": [ "));
    auto r = run({QStringLiteral("limited")});
    ASSERT_TRUE(r.failure.has_value());
    EXPECT_EQ(r.failure->code, 403);
    EXPECT_EQ(r.failure->detail, QStringLiteral("Rate Limit Exceeded"));
    r = run({QStringLiteral("busy")});
    ASSERT_TRUE(r.failure.has_value());
    EXPECT_EQ(r.retryAfterSeconds, 30);
    r = run({QStringLiteral("garbled")});
    EXPECT_TRUE(r.failure.has_value());
}

// Each path element is escaped on its own: "#" becomes %23, "@" becomes %40 and the "/" inside
// "x/y" becomes %2F. Left as they are, the slash would split the id into two segments and the "#"
// would start a URL fragment.
TEST_F(GoogleClientTest, IdsWithReservedCharactersStayOneSegment)
{
    route("/calendar/v3/calendars/*", json(200, "{}"));
    run({QStringLiteral("calendars"), QStringLiteral("a#b@group.calendar.google.com"), QStringLiteral("events"), QStringLiteral("x/y")});
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().path, "/calendar/v3/calendars/a%23b%40group.calendar.google.com/events/x%2Fy");
}

// The result is server time minus local time in seconds: 06:00:30 against 06:00:00 gives 30, and
// 05:59:00 gives -60. An empty or unreadable header gives no value instead of 0, which would claim
// that the clocks agree.
TEST(GoogleCalendarDate, ServerTimeDifferentialFromTheDateHeader)
{
    const platform::TimeValue local = platform::fromQDateTime(QDateTime(QDate(2026, 12, 14), QTime(6, 0, 0), Qt::UTC));
    struct Case {
        const char* header;
        std::optional<double> expected;
    };
    for (const Case& c : {Case{"Mon, 14 Dec 2026 06:00:30 GMT", 30.0}, Case{"Mon, 14 Dec 2026 05:59:00 GMT", -60.0},
                          Case{"", std::nullopt}, Case{"yesterday-ish", std::nullopt}})
        EXPECT_EQ(GoogleClient::serverTimeDifferentialFromDate(c.header, local), c.expected) << c.header;
}
