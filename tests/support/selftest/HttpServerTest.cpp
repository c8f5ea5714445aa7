/*
 * Tests the scripted HTTP server over loopback connections: route choice, request log, fixtures,
 * chunked bodies, answer order, stalls and resets. The routing test uses QNetworkAccessManager and
 * waits for each reply, which lets it cover both threading modes. The tests about timing and raw
 * bytes use a blocking socket through exchange() against a server with the default threading.
 * Routes are registered before the first request that needs them.
 */
#include "support/Check.h"
#include "support/HttpServer.h"
#include "support/TestData.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

using namespace kr::test;

namespace {

// A blocking client on the test's own thread: it only gets answers if the server runs elsewhere.
// Reads until `until` arrives, the connection ends or timeoutMs pass.
QByteArray exchange(QTcpSocket& socket, const QByteArray& request, const QByteArray& until, int timeoutMs = 5000)
{
    socket.write(request);
    socket.waitForBytesWritten(timeoutMs);
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    // The result may lack the awaited text, since a timeout or a closed connection also ends the
    // loop; callers must check what they got. Because readAll() runs before the state is tested
    // again, bytes that arrive just before a close are kept.
    while (!got.contains(until) && !timer.hasExpired(timeoutMs) && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(50);
        got += socket.readAll();
    }
    return got;
}

// Leaves the query and the use count at their defaults; a test that needs them sets them on the
// result.
HttpRoute route(const QByteArray& method, const QByteArray& path, HttpReply reply)
{
    HttpRoute r;
    r.method = method;
    r.path = path;
    r.reply = std::move(reply);
    return r;
}

} // namespace

TEST(HttpServer, AnswersByRouteFromAFixtureAndLogsTheRequestOnEitherThread)
{
    for (const auto threading : {HttpServer::Threading::OwnThread, HttpServer::Threading::CallerThread}) {
        SCOPED_TRACE(threading == HttpServer::Threading::OwnThread ? "own thread" : "caller's thread");
        HttpServer server(threading);
        KR_ASSERT_OK(server.start());
        HttpReply busy;
        busy.status = 503;
        busy.headers = {{"Retry-After", "120"}, {"Date", "Sun, 13 Dec 2026 22:00:00 GMT"}};
        // Two routes share a method and path. This narrower one is added first and may be used
        // once, so the first post gets 503 and the second, with the same target, falls through to
        // the fixture with 200.
        HttpRoute once = route("POST", "/v1/events", busy);
        once.query = "calendar=work";
        once.times = 1;
        server.addRoute(once);
        HttpReply events;
        events.headers = {{"Content-Type", "application/json"}};
        KR_ASSERT_OK(events.setBodyFromFile(dataPath(QStringLiteral("events.json"))));
        server.addRoute(route("POST", "/v1/events", events));

        QNetworkAccessManager client;
        const auto post = [&](const QString& target) {
            QNetworkRequest request(server.url(target));
            request.setRawHeader("X-Request-Id", "r1");
            request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
            std::unique_ptr<QNetworkReply> reply(client.post(request, QByteArray("hello")));
            EXPECT_TRUE(waitFor([&] { return reply->isFinished(); }));
            return reply;
        };
        const auto first = post(QStringLiteral("/v1/events?calendar=work"));
        EXPECT_EQ(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);
        EXPECT_EQ(first->rawHeader("Retry-After"), "120");
        // A scripted Date header must arrive unchanged, so a test can fix the server's idea of the
        // time.
        EXPECT_EQ(first->rawHeader("Date"), "Sun, 13 Dec 2026 22:00:00 GMT");
        const auto second = post(QStringLiteral("/v1/events?calendar=work"));
        EXPECT_EQ(second->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        EXPECT_EQ(second->readAll(), "{\"items\":[{\"id\":\"e1\",\"summary\":\"Dentist\"}]}\n");
        const auto unknown = post(QStringLiteral("/v2/nothing"));
        EXPECT_EQ(unknown->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

        const auto log = server.requests();
        // The request that matched no route is logged too, which makes three.
        ASSERT_EQ(log.size(), 3);
        EXPECT_EQ(log[0].method, "POST");
        EXPECT_EQ(log[0].path, "/v1/events");
        EXPECT_EQ(log[0].query, "calendar=work");
        // Sent as "X-Request-Id" and looked up in lower case: header names are matched without
        // regard to case.
        EXPECT_EQ(log[0].header("x-request-id"), "r1");
        EXPECT_EQ(log[0].body, "hello");
        EXPECT_EQ(log[2].path, "/v2/nothing");
    }
}

TEST(HttpServer, AMissingFixtureIsNamed)
{
    HttpReply reply;
    const QString error = reply.setBodyFromFile(QStringLiteral("/nonexistent/fixture.json"));
    // Only the start is compared, because the reason that follows depends on the system.
    EXPECT_TRUE(error.startsWith(QStringLiteral("HttpServer: cannot read fixture /nonexistent/fixture.json"))) << error.toStdString();
}

TEST(HttpServer, ReadsChunkedBodiesAndAnswersKeptAliveRequestsInOrder)
{
    HttpServer server;
    KR_ASSERT_OK(server.start());
    HttpReply slow;
    slow.body = "slow ok";
    slow.delayMs = 300;
    server.addRoute(route("PUT", "/a", slow));
    HttpReply fast;
    fast.body = "fast ok";
    server.addRoute(route("GET", "/b", fast));

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    QElapsedTimer timer;
    timer.start();
    // Two requests in one write, the first with a chunked body: the delayed first answer still
    // comes first.
    const QByteArray answers = exchange(socket,
        "PUT /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5;note=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n"
        "GET /b HTTP/1.1\r\nHost: x\r\n\r\n",
        "fast ok");
    // The timer started before the request was sent, so the 300 ms delay is a sure lower limit.
    // exchange() waited for "fast ok", the later of the two answers.
    EXPECT_GE(timer.elapsed(), 300);
    const qsizetype slowAt = answers.indexOf("slow ok");
    const qsizetype fastAt = answers.indexOf("fast ok");
    EXPECT_TRUE(slowAt >= 0 && fastAt > slowAt) << answers.toStdString();
    EXPECT_EQ(answers.count("Connection: keep-alive"), 2);
    ASSERT_EQ(server.requests().size(), 2);
    // The chunks of 5 and 6 bytes join to the 11 bytes "hello world". The chunk extension "note=1"
    // and the trailer must not end up in the body.
    EXPECT_EQ(server.requests()[0].body, "hello world");
}

TEST(HttpServer, StallsAndResetsAsScripted)
{
    HttpServer server;
    KR_ASSERT_OK(server.start());
    HttpReply stall;
    stall.stall = true;
    server.addRoute(route("GET", "/stall", stall));
    HttpReply reset;
    reset.body = QByteArray(4096, 'x');
    reset.resetAfterBytes = 100;
    server.addRoute(route("GET", "/reset", reset));

    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(stalled.waitForConnected(5000));
    // The server has to stay silent, so this runs its full 500 ms; the short limit keeps the test
    // quick.
    EXPECT_TRUE(exchange(stalled, "GET /stall HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1", 500).isEmpty());
    // A stall differs from a drop: the connection stays open, and the request is logged although
    // no answer was sent.
    EXPECT_EQ(stalled.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.requests().size(), 1);

    QTcpSocket dropped;
    dropped.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(dropped.waitForConnected(5000));
    // The awaited text never comes, so the loop ends when the server drops the connection, or
    // after 5 seconds if it doesn't.
    const QByteArray partial = exchange(dropped, "GET /reset HTTP/1.1\r\nHost: x\r\n\r\n", "never sent");
    EXPECT_TRUE(partial.contains("Content-Length: 4096\r\n")) << partial.toStdString();
    // The headers promise 4096 bytes but exactly 100 follow, so the limit counts body bytes and
    // leaves the headers out.
    EXPECT_TRUE(partial.endsWith("\r\n\r\n" + QByteArray(100, 'x'))) << partial.size();
    // Tells a real drop from a timeout in exchange(), which would leave the socket connected.
    EXPECT_EQ(dropped.state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(dropped.error(), QAbstractSocket::RemoteHostClosedError);
}
