// The HTTP client against answers a hostile or broken server gives: redirect chains, redirects
// inward, interim answers with nothing after them, corrupt and cut compressed bodies, and bodies
// without end.
#include "platform/http/HttpClient.h"

#include "support/Check.h"
#include "support/HttpServer.h"
#include "support/Wait.h"

#include <QHostInfo>
#include <QThread>

#include <gtest/gtest.h>

using namespace platform::http;
using kr::test::HttpReply;
using kr::test::HttpServer;

namespace {

// A ceiling for one answer, not a delay: waiting ends as soon as the callback has run.
constexpr int kAnswerWaitMs = 30000;

class HostileAnswersTest : public ::testing::Test {
protected:
    void SetUp() override { KR_ASSERT_OK(server.start()); }

    void route(const QByteArray& path, const HttpReply& reply) { server.addRoute({"GET", path, std::nullopt, reply, -1, {}}); }
    // Sends one request and waits for its response. A limit of 0 does not mean that no body is
    // allowed: the whole gzip case below passes 0 and gets all of its 34,000 bytes.
    Response get(const QUrl& url, qint64 maxBodyBytes = 0)
    {
        Request r;
        r.url = url;
        r.maxBodyBytes = maxBodyBytes;
        std::optional<Response> out;
        client.send(r, [&](const Response& response) { out = response; });
        EXPECT_TRUE(kr::test::waitFor([&] { return out.has_value(); }, kAnswerWaitMs));
        // After a timeout the tests go on with a blank Response, and the expectation above has
        // recorded the failure.
        return out.value_or(Response{});
    }
    int requestsFor(const QByteArray& path) const
    {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

    // Declared before the client, so it is destroyed after it, and the client never outlives the
    // server it talks to.
    HttpServer server;
    HttpClient client;
};

// Outside the fixture because the live redirect test at the end, which has no fixture, builds its
// replies with it too.
HttpReply answer(int status, const QByteArray& body = {}, kr::test::HttpHeaders headers = {})
{
    HttpReply r;
    r.status = status;
    r.body = body;
    r.headers = std::move(headers);
    return r;
}

TEST_F(HostileAnswersTest, RedirectChainsAreFollowedUpToTheLimit)
{
    route("/end", answer(200, "here"));
    // 10 is the longest chain that is followed; the 11 hops after the loop are the first to be
    // refused, so both sides of the limit are held in place.
    for (const int hops : {1, 3, 4, 10}) {
        // Each length has a path of its own, since the routes of earlier chains stay on the same
        // server.
        const QByteArray start = "/chain" + QByteArray::number(hops);
        server.addRedirectChain(start, hops, server.url(QStringLiteral("/end")));
        const Response r = get(server.url(QString::fromLatin1(start)));
        EXPECT_TRUE(r.error.isNull()) << hops << " hops: " << r.error.code << ' ' << r.error.message.toStdString();
        EXPECT_EQ(r.status, 200) << hops << " hops";
        EXPECT_EQ(r.body, "here") << hops << " hops";
        // The response carries the address that finally answered, not the one that was asked for.
        EXPECT_EQ(r.url, server.url(QStringLiteral("/end"))) << hops << " hops";
    }
    server.addRedirectChain("/chain11", 11, server.url(QStringLiteral("/end")));
    EXPECT_EQ(get(server.url(QStringLiteral("/chain11"))).error.code, URLErrorHTTPTooManyRedirects);
}

// Answers that are no whole final answer must never pass for one.
TEST_F(HostileAnswersTest, InterimCorruptAndCutAnswersAreFailures)
{
    // 17 bytes * 2000 = 34,000 bytes of text, which the decoder must give back exactly in the
    // undamaged case.
    const QByteArray plain = QByteArray("BEGIN:VCALENDAR\r\n").repeated(2000);
    HttpReply whole = answer(200);
    whole.setGzippedBody(plain);
    HttpReply corrupt = whole;
    // Only the middle third is damaged, at every seventh byte. XOR with a value other than zero is
    // sure to change a byte, so no step of the loop is without effect.
    for (qsizetype i = corrupt.body.size() / 3; i < corrupt.body.size() * 2 / 3; i += 7)
        corrupt.body[i] = char(corrupt.body[i] ^ 0x5a);
    HttpReply cut = whole;
    // The connection is reset after half of the compressed bytes, so the client sees a lost
    // connection and not damaged data.
    cut.resetAfterBytes = cut.body.size() / 2;
    HttpReply shortened = whole; // fewer bytes than the Content-Length, then the connection closes
    shortened.headers.emplaceBack("Content-Length", QByteArray::number(whole.body.size()));
    shortened.headers.emplaceBack("Connection", "close");
    // The length header still states the full size, so the client is left waiting for the missing
    // half when the connection closes.
    shortened.body.truncate(whole.body.size() / 2);
    const struct {
        const char* name;
        HttpReply reply;
        std::optional<qint64> error; // nullopt: the whole body arrives
    } cases[] = {
        {"whole gzip", whole, std::nullopt},
        {"corrupt gzip", corrupt, URLErrorCannotDecodeContentData},
        {"gzip reset midway", cut, URLErrorNetworkConnectionLost},
        {"gzip shorter than its length", shortened, URLErrorNetworkConnectionLost},
        // Qt reads past a 100 (Continue) itself, to a connection closed without an answer.
        {"100 and nothing after", answer(100, {}, {{"Connection", "close"}}), URLErrorNetworkConnectionLost},
        {"103 and nothing after", answer(103, {}, {{"Connection", "close"}}), URLErrorBadServerResponse},
    };
    int i = 0;
    for (const auto& c : cases) {
        // One path for each case: "/case0", "/case1" and so on, so that no reply can be taken for
        // another's.
        const QByteArray path = "/case" + QByteArray::number(i++);
        route(path, c.reply);
        const Response r = get(server.url(QString::fromLatin1(path)));
        // The undamaged case is the control. If it failed, the errors of the others might come
        // from gzip handling in general and not from the damage.
        if (!c.error) {
            EXPECT_TRUE(r.error.isNull()) << c.name << ": " << r.error.message.toStdString();
            EXPECT_EQ(r.body, plain) << c.name;
            continue;
        }
        EXPECT_EQ(r.error.code, *c.error) << c.name << ": " << r.status << ' ' << r.error.message.toStdString();
        // Part of the body may have arrived or been unpacked before the failure, but none of it
        // may be handed over, or a caller could store half a calendar.
        EXPECT_TRUE(r.body.isEmpty()) << c.name;
    }
}

// A body without end is stopped at the limit, having taken little more than that from the server.
TEST_F(HostileAnswersTest, AnEndlessBodyEndsAtTheLimit)
{
    HttpReply endless;
    endless.endless = true;
    route("/endless", endless);
    constexpr qint64 kCap = 1024 * 1024;
    // The error must name the size. A timeout or a lost connection would mean that something other
    // than the limit had ended the transfer.
    EXPECT_EQ(get(server.url(QStringLiteral("/endless")), kCap).error.code, URLErrorDataLengthExceedsMaximum);
    // Loopback socket buffers take a few MB.
    constexpr qint64 kSocketBuffers = 24 * 1024 * 1024;
    // The bound is 1 MiB + 24 MiB = 26,214,400 bytes. The server can have written more than the
    // client took, because the rest sits in socket buffers.
    EXPECT_LT(server.bytesSent(), kCap + kSocketBuffers);
}

// checkRedirect() is asked directly, without a client or a server, so the table can use public
// names and foreign addresses and nothing is contacted.
TEST(HttpClientRedirectRules, RedirectsNeverLeadInwardOrOffTheWeb)
{
    const struct {
        const char* from;
        const char* to;
        qint64 error; // 0: followed
    } cases[] = {
        {"https://feeds.example.com/a", "https://cdn.example.net/b", 0},
        {"https://feeds.example.com/a", "http://127.0.0.1/admin", URLErrorRedirectToNonExistentLocation},
        {"https://feeds.example.com/a", "http://127.8.9.10:8080/", URLErrorRedirectToNonExistentLocation},
        {"https://feeds.example.com/a", "http://localhost:631/", URLErrorRedirectToNonExistentLocation},
        {"https://feeds.example.com/a", "http://printer.localhost/", URLErrorRedirectToNonExistentLocation},
        {"https://feeds.example.com/a", "http://[::1]/", URLErrorRedirectToNonExistentLocation},
        {"https://feeds.example.com/a", "http://[::ffff:127.0.0.1]/", URLErrorRedirectToNonExistentLocation},
        {"https://feeds.example.com/a", "http://0.0.0.0:80/", URLErrorRedirectToNonExistentLocation},
        {"https://feeds.example.com/a", "http://169.254.169.254/latest/meta-data/", URLErrorRedirectToNonExistentLocation},
        {"https://feeds.example.com/a", "http://[fe80::1]/", URLErrorRedirectToNonExistentLocation},
        {"https://feeds.example.com/a", "http://192.168.1.1/", URLErrorRedirectToNonExistentLocation},
        {"https://feeds.example.com/a", "http://10.0.0.7/", URLErrorRedirectToNonExistentLocation},
        {"https://feeds.example.com/a", "http://172.20.0.1/", URLErrorRedirectToNonExistentLocation},
        {"https://feeds.example.com/a", "http://[fd00::5]/", URLErrorRedirectToNonExistentLocation},
        {"https://93.184.216.34/a", "http://10.1.2.3/", URLErrorRedirectToNonExistentLocation},
        {"https://feeds.example.com/a", "ftp://feeds.example.com/b", URLErrorUnsupportedURL},
        {"https://feeds.example.com/a", "file:///etc/passwd", URLErrorUnsupportedURL},
        // A feed in the user's own network may move within it; one on this machine anywhere.
        {"http://192.168.1.5/cal.ics", "https://192.168.1.5/cal.ics", 0},
        {"http://nas.lan/cal.ics", "http://192.168.1.6/cal.ics", URLErrorRedirectToNonExistentLocation},
        {"http://10.0.0.2/cal.ics", "http://127.0.0.1/cal.ics", URLErrorRedirectToNonExistentLocation},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:9090/b", 0},
        {"http://localhost/a", "https://feeds.example.com/b", 0},
    };
    // A followed redirect gives an error with code 0, so one comparison serves the allowed and the
    // refused rows.
    for (const auto& c : cases)
        EXPECT_EQ(HttpClient::checkRedirect(QUrl(QString::fromLatin1(c.from)), QUrl(QString::fromLatin1(c.to)), true).code, c.error)
            << c.from << " -> " << c.to;
}

// Live: a server reached on the machine's outward address sends the client to its own loopback
// address; nothing is asked there.
TEST(HttpClientRedirects, AnOutwardHostCannotSendTheClientToLoopback)
{
    const QString outward = HttpServer::nonLoopbackAddress();
    if (outward.isEmpty())
        GTEST_SKIP() << "this machine has no address but loopback";
    HttpServer server;
    // Comes before start(), since the server must be listening on the outward address as well as
    // on loopback for this test to reach it.
    server.listenOnAllAddresses();
    KR_ASSERT_OK(server.start());
    server.addRoute({"GET", "/feed.ics", std::nullopt, answer(302, {}, {{"Location", server.url(QStringLiteral("/private")).toEncoded()}}), -1, {}});
    // A real answer waits at the target, so a client that followed the redirect would succeed and
    // give itself away by its status, its body and the server's record.
    server.addRoute({"GET", "/private", std::nullopt, answer(200, "local secrets"), -1, {}});
    // The machine's own name, where it resolves to loopback, is loopback too.
    const QString ownName = QHostInfo::localHostName();
    const auto named = QHostInfo::fromName(ownName).addresses();
    // The lookup may find nothing, and first() must not be called on an empty list, so emptiness
    // is tested first.
    const bool nameIsLoopback = !named.isEmpty() && named.first().isLoopback();
    if (nameIsLoopback)
        server.addRoute({"GET", "/by-name.ics", std::nullopt, answer(302, {}, {{"Location", server.urlOn(ownName, QStringLiteral("/private")).toEncoded()}}), -1, {}});
    HttpClient client;
    // The outward address is reached over plain http. Allowing that leaves the redirect's target
    // as the reason for a refusal.
    client.setAllowPlainHttp(true);
    for (const char* path : {"/feed.ics", "/by-name.ics"}) {
        // Without a loopback name the route was never added, and the request would get some other
        // answer than the redirect under test.
        if (!nameIsLoopback && QByteArray(path) == "/by-name.ics")
            continue;
        Request r;
        // Asked on the outward address, so that the redirect leads from outside to loopback.
        // Starting from server.url() would make it loopback to loopback, which the rules allow.
        r.url = server.urlOn(outward, QString::fromLatin1(path));
        std::optional<Response> out;
        client.send(r, [&](const Response& response) { out = response; });
        ASSERT_TRUE(kr::test::waitFor([&] { return out.has_value(); }, kAnswerWaitMs)) << path;
        EXPECT_EQ(out->error.code, URLErrorRedirectToNonExistentLocation) << path;
        EXPECT_TRUE(out->body.isEmpty()) << path;
    }
    // The error alone does not show whether the client refused before or after connecting; the
    // server's own list of requests does.
    for (const auto& request : server.requests())
        EXPECT_NE(request.path, "/private");
}

} // namespace
