// The HTTP client against the loopback server: the code map, time-outs on the program's clock,
// Retry-After, redirect and scheme rules, the body limit, downloads, uploads and the redacted log,
// and the answers a hostile or broken server gives: redirect chains, redirects inward, interim
// answers with nothing after them, corrupt and cut compressed bodies, bodies without end (with the
// memory they cost). A scripted server writes the framings and kept connections byte for byte.
#include "platform/http/HttpClient.h"
#include "platform/time/Clock.h"

#include "support/Check.h"
#include "support/HttpServer.h"
#include "support/TestClock.h"
#include "support/TestData.h"
#include "support/Wait.h"

#include <QFile>
#include <QHostInfo>
#include <QJsonObject>
#include <QTimeZone>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace platform::http;
using kr::test::HttpReply;
using kr::test::HttpRoute;
using kr::test::HttpServer;

namespace {

// Each TEST_F gets a fresh fixture, so routes, the server's request log and the client's kept
// connections start empty. Most of the tests script answers with reply() and route(), then drive
// the client through fetch() or get(); those that must act while a request is still open call
// client.send() themselves.
class HttpClientTest : public ::testing::Test {
protected:
    // The server must be listening before a test asks it for url(), because the address holds the
    // port it was given.
    void SetUp() override { KR_ASSERT_OK(server.start()); }

    // Fields not set here, such as stall or resetAfterBytes, keep their defaults; tests that need
    // them change the returned value before they hand it to route().
    HttpReply reply(int status, const QByteArray& body = {}, kr::test::HttpHeaders headers = {})
    {
        HttpReply r;
        r.status = status;
        r.body = body;
        r.headers = std::move(headers);
        return r;
    }
    // With a positive count the route serves that many answers and then gives way to the next one
    // for the same path. "/busy" below relies on this: 429 once, 503 once, then 500 for the rest.
    // The default of -1 sets no such count.
    void route(const QByteArray& path, const HttpReply& r, int times = -1) { server.addRoute({"GET", path, std::nullopt, r, times}); }

    // Sends and waits for the completion.
    Response fetch(const Request& request)
    {
        // The completion writes into this local, so the function has to stay here until the answer
        // is in. The check is an EXPECT because gtest's fatal assertions can't be used in a
        // function that returns a value; without an answer the failure is recorded and the caller
        // goes on with a default Response.
        std::optional<Response> out;
        client.send(request, [&](const Response& r) { out = r; });
        EXPECT_TRUE(kr::test::waitFor([&] { return out.has_value(); }, 20000));
        return out.value_or(Response{});
    }
    Response get(const QUrl& url)
    {
        Request r;
        r.url = url;
        return fetch(r);
    }
    Response getAtMost(const QUrl& url, qint64 maxBodyBytes)
    {
        Request r;
        r.url = url;
        r.maxBodyBytes = maxBodyBytes;
        return fetch(r);
    }

    // Members are destroyed in reverse order: the client goes first and ends whatever it still has
    // open, while the server it talks to and the clock its time-outs run on still exist. Keep this
    // order when adding members.
    kr::test::ClockRestorer clock;
    HttpServer server;
    HttpClient client;
};

// The codes are written as numbers, so a changed constant in the header shows up here.
// SslHandshakeFailedError appears twice because the socket error alone doesn't settle the code: it
// gives -1200 without the untrusted flag and -1202 with it.
TEST(HttpClientRules, TransportErrorsMapToURLLoadingCodes)
{
    const struct {
        QAbstractSocket::SocketError socket;
        bool untrusted;
        qint64 code;
    } cases[] = {
        {QAbstractSocket::HostNotFoundError, false, -1003},       {QAbstractSocket::ConnectionRefusedError, false, -1004},
        {QAbstractSocket::RemoteHostClosedError, false, -1005},   {QAbstractSocket::SocketTimeoutError, false, -1001},
        {QAbstractSocket::NetworkError, false, -1009},            {QAbstractSocket::ProxyConnectionRefusedError, false, -1004},
        {QAbstractSocket::SslHandshakeFailedError, false, -1200}, {QAbstractSocket::SslHandshakeFailedError, true, -1202},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpClient::urlErrorCode(c.socket, c.untrusted), c.code) << c.socket;
}

TEST(HttpClientRules, OnlyHttpsOrLoopbackHttpUnlessPlainHttpIsAllowed)
{
    const struct {
        const char* url;
        bool allowPlain;
        qint64 code; // 0: allowed
    } cases[] = {
        {"https://example.com/a", false, 0},
        {"http://127.0.0.1:8080/a", false, 0},
        {"http://localhost/a", false, 0},
        {"http://[::1]/a", false, 0},
        {"http://example.com/a", false, -1022},
        {"http://example.com/a", true, 0},
        {"file:///etc/passwd", true, -1002},
        {"ftp://example.com/a.ics", true, -1002},
        {"webcal://example.com/a.ics", true, -1002},
        {"https:///nohost", true, -1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpClient::checkAddress(QUrl(QString::fromLatin1(c.url)), c.allowPlain).code, c.code) << c.url;
}

TEST(HttpClientRules, RetryAfterReadsSecondsAndHttpDates)
{
    // Dates are measured from this moment, 12:00:00 UTC, so 12:02:30 gives 150 seconds. A date
    // already past gives 0, meaning no wait, which is not the same as nullopt, the result for text
    // that is neither a count nor a date, for a negative count and for an empty value.
    const double now = QDateTime(QDate(2026, 3, 8), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();
    EXPECT_EQ(HttpClient::parseRetryAfter("120", now), 120);
    EXPECT_EQ(HttpClient::parseRetryAfter(" 0 ", now), 0);
    EXPECT_EQ(HttpClient::parseRetryAfter("Sun, 08 Mar 2026 12:02:30 GMT", now), 150);
    EXPECT_EQ(HttpClient::parseRetryAfter("Sun, 08 Mar 2026 11:00:00 GMT", now), 0); // past
    EXPECT_EQ(HttpClient::parseRetryAfter("soon", now), std::nullopt);
    EXPECT_EQ(HttpClient::parseRetryAfter("-5", now), std::nullopt);
    EXPECT_EQ(HttpClient::parseRetryAfter("", now), std::nullopt);
}

TEST_F(HttpClientTest, StatusesAndBodiesReachTheCallerWithoutError)
{
    route("/ok", reply(200, "hello", {{"Content-Type", "text/plain"}}));
    route("/missing", reply(404, "<h1>gone</h1>"));
    // Relative request addresses are resolved against this base: "ok" against "/" becomes "/ok".
    // The later requests in this test use absolute addresses, which the base leaves as they are.
    client.setBaseUrl(server.url(QStringLiteral("/")));
    Request relative;
    relative.url = QUrl(QStringLiteral("ok"));
    const Response ok = fetch(relative);
    EXPECT_TRUE(ok.error.isNull());
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "hello");
    const Response missing = get(server.url(QStringLiteral("/missing")));
    // A 404 is a complete answer, so error stays null and the caller reads status and body. The
    // error field is for requests that got no usable answer at all.
    EXPECT_TRUE(missing.error.isNull()) << missing.error.message.toStdString();
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "<h1>gone</h1>");
    // Qt files a plain 400 apart from the other client errors.
    route("/refused", reply(400, R"({"error":"invalid_grant"})"));
    const Response refused = get(server.url(QStringLiteral("/refused")));
    EXPECT_TRUE(refused.error.isNull()) << refused.error.message.toStdString();
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"invalid_grant"})");
}

TEST_F(HttpClientTest, TransportFailuresCarryTheirCodes)
{
    // The connection is reset long before the 4000 bytes are through. What has arrived must not be
    // handed over as a short body with status 200; the request ends as a lost connection.
    HttpReply reset = reply(200, QByteArray(4000, 'x'));
    reset.resetAfterBytes = 100;
    route("/reset", reset);
    EXPECT_EQ(get(server.url(QStringLiteral("/reset"))).error.code, URLErrorNetworkConnectionLost);

    QTcpServer closed; // a port nobody listens on
    // Listening without naming a port lets the system choose a free one. Once the listener is
    // closed again, connecting to that port is refused at once, so the test needs no fixed port
    // number and no time-out.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const Response refused = get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    EXPECT_EQ(refused.error.domain, kURLErrorDomain);
    EXPECT_EQ(refused.error.code, URLErrorCannotConnectToHost);
}

// A file that can't be opened records a failure and yields empty data. A certificate or key made
// from that is null, which the handshake test asserts against before it starts a server.
QByteArray readData(const QString& name)
{
    QFile f(kr::test::dataPath(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll();
}

// A server's TLS side with the self-signed certificate of 127.0.0.1.
QSslConfiguration loopbackServerConfiguration()
{
    // This copies the process-wide default as it stands at the time of the call, so the additional
    // CA that the TLS test installs beforehand is carried into its servers too. That has no effect
    // on the certificate they present.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(readData(QStringLiteral("loopback-cert.pem"))));
    config.setPrivateKey(QSslKey(readData(QStringLiteral("loopback-key.pem")), QSsl::Rsa));
    return config;
}

// Live handshakes on loopback: a server whose certificate nobody vouches for, and one that answers
// the handshake with plain text.
TEST_F(HttpClientTest, FailedHandshakesCarryTheirTLSCodes)
{
    const QSslConfiguration config = loopbackServerConfiguration();
    // Without a certificate or key the handshake would fail as well, but for a reason the test
    // isn't about, so both are checked first.
    ASSERT_FALSE(config.localCertificate().isNull());
    ASSERT_FALSE(config.privateKey().isNull());
    QSslServer tls;
    tls.setSslConfiguration(config);
    ASSERT_TRUE(tls.listen(QHostAddress::LocalHost));
    const Response untrusted = get(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(tls.serverPort())));
    EXPECT_EQ(untrusted.error.domain, kURLErrorDomain);
    EXPECT_EQ(untrusted.error.code, URLErrorServerCertificateUntrusted);

    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost));
    // This server lives on the test's own thread, so its handlers run while fetch() waits. Passing
    // the server and the socket as context objects drops each connection together with the object
    // it uses.
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        QTcpSocket* socket = plain.nextPendingConnection();
        // The first bytes to arrive are the client's TLS greeting. Text in place of a TLS record
        // breaks the handshake before any certificate has been shown, so the code has to be
        // URLErrorSecureConnectionFailed and not the untrusted one.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
        });
    });
    const Response garbled = get(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(plain.serverPort())));
    EXPECT_EQ(garbled.error.domain, kURLErrorDomain);
    EXPECT_EQ(garbled.error.code, URLErrorSecureConnectionFailed);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC predefines the two macros tested above under its address and thread sanitizers. This one
// name then picks the measuring method in peakGrowth(); peakResidentBytes() is compiled just for
// the other method.
#define KR_SANITIZED_HEAP 1
// The sanitizer's runtime exports this function under its C name, hence the extern "C"
// declaration.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
// The process's peak resident memory in bytes, from the kernel.
qint64 peakResidentBytes()
{
    // The wanted line looks like "VmHWM:    12345 kB". mid(6) drops the label and its colon,
    // trimming and splitting at the space leave "12345", and the factor of 1024 turns that into
    // 12641280 bytes. The result is -1 when the file can't be opened or has no such line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}
#endif

// How much more memory the process held at most while `run` ran than before; nullopt when it
// can't be told. Under a sanitizer, the live heap sampled each millisecond: resident memory would
// count the freed blocks the sanitizer keeps and its shadow of them. Else the kernel's peak of
// resident memory, started anew.
std::optional<qint64> peakGrowth(const std::function<void()>& run)
{
#ifdef KR_SANITIZED_HEAP
    const qint64 before = qint64(__sanitizer_get_current_allocated_bytes());
    std::atomic<bool> done{false};
    // The peak starts at the level before the run, so the growth can't come out negative. Both
    // flags are atomic because the sampling thread and the calling thread share them.
    std::atomic<qint64> peak{before};
    std::thread sampler([&] {
        while (!done.load()) {
            // A plain load followed by a store is enough here, as the sampling thread is the only
            // one that writes the peak.
            peak = std::max(peak.load(), qint64(__sanitizer_get_current_allocated_bytes()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    run();
    // The flag has to be set before join(), or the sampler would never leave its loop. Reading the
    // peak after join() makes sure the last sample is in it.
    done = true;
    sampler.join();
    return peak.load() - before;
#else
    // Writing 5 to this file makes the kernel's VmHWM start again from the present resident size.
    // Without it, a higher peak left by an earlier test would hide the growth of this run. If the
    // file can't be opened or written the result is nullopt, and the callers then leave out their
    // memory check.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
        return std::nullopt;
    // QFile buffers what it is given, so the byte is sure to reach the kernel only with this
    // close. It must come before the first reading, which would otherwise still be the old peak.
    refs.close();
    const qint64 before = peakResidentBytes();
    run();
    return peakResidentBytes() - before;
#endif
}

// A TLS server on a thread of its own: each request is answered with `head` and `chunk`, and
// when endless with `chunk` again for as long as the client reads, as fast as it reads.
class TlsServer {
public:
    // The server object is made on the caller's thread and moved, and from then on it is used on
    // its own thread. The set-up call blocks until listen() has run there, so m_port is settled
    // when the constructor returns and url() and isListening() can read it without a lock. If
    // listening fails the port stays 0, which isListening() reports as false.
    TlsServer(const QByteArray& head, const QByteArray& chunk, bool endless)
    {
        // It has no parent because Qt won't move an object with a parent to another thread. The
        // destructor therefore deletes it by hand.
        m_server = new QSslServer;
        m_server->setSslConfiguration(loopbackServerConfiguration());
        m_server->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(m_server, [this, head, chunk, endless] {
            if (!m_server->listen(QHostAddress::LocalHost))
                return;
            m_port = m_server->serverPort();
            // In Qt this signal comes once a connection is in the queue, and QSslServer queues it
            // after the handshake. newConnection can come earlier, when nextPendingConnection()
            // has nothing to give yet.
            QObject::connect(m_server, &QTcpServer::pendingConnectionAvailable, m_server, [this, head, chunk, endless] {
                while (auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection())) {
                    auto topUp = [socket, chunk] {
                        // This keeps at least 256 KiB waiting while the client is connected: from
                        // empty, four chunks of 64 KiB. Both buffers are counted because bytes
                        // move from the plain one to the encrypted one. The bound matters to the
                        // test itself, since the server shares the process whose memory is
                        // measured. The state check ends the loop once the connection is gone,
                        // when writing no longer raises the count.
                        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() + socket->encryptedBytesToWrite() < 256 * 1024)
                            socket->write(chunk);
                    };
                    // Reading empties the socket's buffer; the request itself isn't looked at. For
                    // an endless answer this first top-up starts the flow, and
                    // encryptedBytesWritten then keeps it going each time some of it has left.
                    QObject::connect(socket, &QIODevice::readyRead, socket, [socket, head, chunk, endless, topUp] {
                        socket->readAll();
                        socket->write(head + chunk);
                        if (endless)
                            topUp();
                    });
                    if (endless) // the encrypted bytes leave later than the plain ones are taken
                        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, topUp);
                    // Sockets from nextPendingConnection() are children of the server. Releasing
                    // each one at its disconnect keeps them from piling up, and those still open
                    // go when the server is deleted.
                    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
        }, Qt::BlockingQueuedConnection);
    }
    ~TlsServer()
    {
        // The server and its sockets belong to the other thread's event loop, so they are deleted
        // there, and the blocking call makes sure this is over before the loop is told to quit.
        // The wait() after it is needed as well: destroying a QThread that is still running aborts
        // the program.
        QMetaObject::invokeMethod(m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(m_port)); }
    bool isListening() const { return m_port != 0; }

private:
    QThread m_thread;
    QSslServer* m_server;
    quint16 m_port = 0;
};

// Over TLS with a certificate the client trusts: answers arrive, and one without end holds no
// more than the limit either (the read buffer bounds the encrypted bytes as well).
TEST_F(HttpClientTest, AnswersOverTLSArriveAndAnEndlessOneIsBoundedToo)
{
    // The default configuration is shared by the whole process, so the guard below puts it back
    // even when an ASSERT leaves the test early. The fixture's client was built before the change,
    // so the test also depends on the client taking up the default when it connects and not when
    // it is constructed.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(QSslCertificate(readData(QStringLiteral("loopback-cert.pem"))));
    QSslConfiguration::setDefaultConfiguration(trusting);
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(before); });

    TlsServer hello("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello", false);
    ASSERT_TRUE(hello.isListening());
    const Response ok = get(hello.url());
    EXPECT_TRUE(ok.error.isNull()) << ok.error.message.toStdString();
    EXPECT_EQ(ok.body, "hello");

    constexpr qint64 kCap = 8 * 1024 * 1024;
    // With neither a length nor chunks, the body runs until the connection closes, and this server
    // doesn't close it. Nothing but the client's own limit can end the request.
    TlsServer endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", QByteArray(64 * 1024, 'x'), true);
    ASSERT_TRUE(endless.isListening());
    std::optional<Response> out;
    const auto grown = peakGrowth([&] {
        Request r;
        r.url = endless.url();
        r.maxBodyBytes = kCap;
        client.send(r, [&](const Response& resp) { out = resp; });
        QThread::msleep(1500); // the client's thread is busy from the start
        kr::test::waitFor([&] { return out.has_value(); }, 20000);
    });
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->error.code, URLErrorDataLengthExceedsMaximum) << out->error.message.toStdString();
    // The allowance is 16 MiB in all: the 8 MiB the client may keep and as much again for growing
    // buffers. What the server has queued counts too, as it runs in this process. Where the peak
    // can't be measured, the error code above is still checked.
    if (grown) {
        EXPECT_LT(*grown, kCap + 8 * 1024 * 1024) << "the peak grew by " << *grown / 1024 << " KiB";
    }
}

TEST_F(HttpClientTest, StallEndsAtTheTimeoutOnTheProgramsClockAndCancelEndsAtOnce)
{
    HttpReply stall;
    stall.stall = true;
    route("/stall", stall);
    std::optional<Response> out;
    Request r;
    r.url = server.url(QStringLiteral("/stall"));
    client.send(r, [&](const Response& resp) { out = resp; });
    // The clock may move only after the request has reached the server; moved earlier, it would
    // say nothing about a request that is already waiting for its answer.
    ASSERT_TRUE(server.waitForRequests(1));
    // The condition is never true, so this just lets events run for a moment. The request must
    // still be open afterwards, as the program's clock hasn't been advanced yet.
    kr::test::waitFor([] { return false; }, 50);
    EXPECT_FALSE(out.has_value());
    // One second past the default time-out ends the request without the test having to wait that
    // long.
    platform::Clock::advance(HttpClient::kDefaultTimeoutSeconds + 1);
    ASSERT_TRUE(kr::test::waitFor([&] { return out.has_value(); }));
    EXPECT_EQ(out->error.code, URLErrorTimedOut);

    std::optional<Response> cancelled;
    auto transfer = client.send(r, [&](const Response& resp) { cancelled = resp; });
    // The server's request log goes on from the first half of the test, so the second request
    // brings the count to 2.
    ASSERT_TRUE(server.waitForRequests(2));
    transfer->cancel();
    ASSERT_TRUE(kr::test::waitFor([&] { return cancelled.has_value(); }));
    EXPECT_EQ(cancelled->error.code, URLErrorCancelled);
    // The handle that send() returned stays usable after the completion has run and reports the
    // transfer as finished.
    EXPECT_TRUE(transfer->isFinished());
}

// Quitting ends every client's requests at once, whatever they wait for and whichever thread their
// client lives on, and refuses new ones until transfers resume.
TEST_F(HttpClientTest, StoppingAllTransfersEndsStalledRequestsOnEveryThread)
{
    HttpReply stall;
    stall.stall = true;
    route("/stall", stall);
    route("/ok", reply(200, "ok"));
    // Stopping applies to the clients of the whole process. The guard lifts it even if an ASSERT
    // ends the test early, or the tests that follow would see their requests refused.
    const auto resume = qScopeGuard([] { HttpClient::resumeAllTransfers(); });
    QThread feedThread;
    feedThread.start();
    auto* remote = new HttpClient;
    remote->moveToThread(&feedThread);
    // The completion belongs to a client on another thread, so its result is passed in an atomic.
    // 0 means no answer yet, 1 means finished without an error, and any other value is the error
    // code; a wrong success thus shows as 1 and not as endless waiting.
    std::atomic<qint64> remoteError{0};
    Request stalled;
    stalled.url = server.url(QStringLiteral("/stall"));
    remote->send(stalled, [&](const Response& resp) { remoteError = resp.error.isNull() ? 1 : resp.error.code; });
    std::optional<Response> local;
    client.send(stalled, [&](const Response& resp) { local = resp; });
    // Both requests have to be with the server before the stop, so that it ends stalled transfers
    // and doesn't merely refuse new ones.
    ASSERT_TRUE(server.waitForRequests(2));

    HttpClient::stopAllTransfers();
    ASSERT_TRUE(kr::test::waitFor([&] { return local.has_value() && remoteError.load() != 0; }));
    EXPECT_EQ(local->error.code, URLErrorCancelled);
    EXPECT_EQ(remoteError.load(), URLErrorCancelled);
    // "/ok" would answer at once, so a cancelled result here comes from the stop still being in
    // force. The same request succeeds after resumeAllTransfers(), which shows that the existing
    // client can be used again.
    EXPECT_EQ(get(server.url(QStringLiteral("/ok"))).error.code, URLErrorCancelled);

    HttpClient::resumeAllTransfers();
    EXPECT_EQ(get(server.url(QStringLiteral("/ok"))).body, "ok");
    // The client is deleted on the thread it lives on, and the blocking call ends before that
    // thread's event loop is stopped.
    QMetaObject::invokeMethod(remote, [remote] { delete remote; }, Qt::BlockingQueuedConnection);
    feedThread.quit();
    feedThread.wait();
}

// Interim answers are no progress: a server that sends them without end is timed out like a
// silent one, from its first interim answer on.
TEST_F(HttpClientTest, EndlessInterimAnswersEndAtTheTimeout)
{
    QTcpServer interim;
    QTimer again;
    // QPointer turns null when its socket is deleted, so the timer's handler can skip sockets that
    // no longer exist.
    QList<QPointer<QTcpSocket>> sockets;
    QObject::connect(&interim, &QTcpServer::newConnection, &interim, [&] {
        while (QTcpSocket* socket = interim.nextPendingConnection())
            sockets << socket;
    });
    QObject::connect(&again, &QTimer::timeout, &interim, [&] {
        for (const auto& socket : sockets)
            if (socket)
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    });
    again.start(10);
    ASSERT_TRUE(interim.listen(QHostAddress::LocalHost));
    constexpr double kTimeout = 30;
    Request r;
    r.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(interim.serverPort()));
    r.timeoutSeconds = kTimeout;
    std::optional<Response> out;
    client.send(r, [&](const Response& resp) { out = resp; });
    // The connection must be open before the clock moves, or the steps below would not be measured
    // against a server that is already sending.
    ASSERT_TRUE(kr::test::waitFor([&] { return !sockets.isEmpty(); }));
    // Each step is under the time-out, and interim answers arrive after each.
    for (int step = 0; step < 4 && !out; ++step) {
        // Each step is 12 s, so the total passes the 30 s limit at the third one, with 36 s. A
        // client that began its time-out anew with each interim answer would see gaps of 12 s at
        // most and still be waiting after the fourth step, at 48 s.
        platform::Clock::advance(kTimeout * 0.4);
        kr::test::waitFor([&] { return out.has_value(); }, 100);
    }
    ASSERT_TRUE(out.has_value()) << "still waiting after " << kTimeout * 1.6 << " s of interim answers";
    EXPECT_EQ(out->error.code, URLErrorTimedOut) << out->error.message.toStdString();
}

TEST_F(HttpClientTest, TooManyRequestsReportsRetryAfter)
{
    // The clock is set to 12:00:00 so that the date in the 503 answer, 12:01:00, comes out as 60
    // seconds. The 500 answer carries the same "30" as the 429 one, yet has to report nothing: the
    // header is not taken from every failing status.
    platform::Clock::set(platform::fromQDateTime(QDateTime(QDate(2026, 3, 8), QTime(12, 0), QTimeZone::utc())));
    route("/busy", reply(429, {}, {{"Retry-After", "30"}}), 1);
    route("/busy", reply(503, {}, {{"Retry-After", "Sun, 08 Mar 2026 12:01:00 GMT"}}), 1);
    route("/busy", reply(500, {}, {{"Retry-After", "30"}}));
    EXPECT_EQ(get(server.url(QStringLiteral("/busy"))).retryAfterSeconds, 30);
    EXPECT_EQ(get(server.url(QStringLiteral("/busy"))).retryAfterSeconds, 60);
    EXPECT_EQ(get(server.url(QStringLiteral("/busy"))).retryAfterSeconds, std::nullopt);
}

TEST_F(HttpClientTest, RedirectsFollowOnlyToPermittedAddresses)
{
    route("/moved", reply(301, {}, {{"Location", server.url(QStringLiteral("/ok")).toEncoded()}}));
    route("/ok", reply(200, "here"));
    route("/to-file", reply(302, {}, {{"Location", "file:///etc/passwd"}}));
    // Names under .invalid never resolve, so a client that tried the address would end with a
    // failed host lookup. Getting URLErrorRequiresSecureConnection shows that the address is
    // judged before anything is looked up.
    route("/to-remote-http", reply(302, {}, {{"Location", "http://example.invalid/x"}}));
    route("/loop", reply(302, {}, {{"Location", "/loop"}}));
    // Two addresses that point at each other, with different redirect statuses, can't be caught by
    // comparing a target with the address just asked.
    route("/loop-a", reply(302, {}, {{"Location", "/loop-b"}}));
    route("/loop-b", reply(307, {}, {{"Location", "/loop-a"}}));

    const Response moved = get(server.url(QStringLiteral("/moved")));
    EXPECT_TRUE(moved.error.isNull());
    EXPECT_EQ(moved.body, "here");
    // The response's url is the address that finally answered, not the one the caller asked for.
    EXPECT_EQ(moved.url, server.url(QStringLiteral("/ok")));
    EXPECT_EQ(get(server.url(QStringLiteral("/to-file"))).error.code, URLErrorUnsupportedURL);
    EXPECT_EQ(get(server.url(QStringLiteral("/to-remote-http"))).error.code, URLErrorRequiresSecureConnection);
    EXPECT_EQ(get(server.url(QStringLiteral("/loop"))).error.code, URLErrorHTTPTooManyRedirects);
    EXPECT_EQ(get(server.url(QStringLiteral("/loop-a"))).error.code, URLErrorHTTPTooManyRedirects);
    // Nothing was asked of the refused addresses.
    for (const auto& logged : server.requests())
        EXPECT_NE(logged.path, "/x");
}

TEST_F(HttpClientTest, BodiesOverTheLimitEndTheRequest)
{
    // This sets the limit for the client as a whole, where other tests set maxBodyBytes on a
    // single request. The limit is inclusive: a body of exactly 1000 bytes arrives whole.
    client.setMaxBodyBytes(1000);
    route("/big", reply(200, QByteArray(5000, 'x')));
    route("/fits", reply(200, QByteArray(1000, 'z')));
    EXPECT_EQ(get(server.url(QStringLiteral("/big"))).error.code, URLErrorDataLengthExceedsMaximum);
    EXPECT_EQ(get(server.url(QStringLiteral("/fits"))).body.size(), 1000);
}

TEST_F(HttpClientTest, JsonAnswersAreCheckedForTheirContentType)
{
    route("/json", reply(200, R"({"a":1})", {{"Content-Type", "application/json; charset=utf-8"}}));
    route("/html", reply(200, "<html></html>", {{"Content-Type", "text/html"}}));
    route("/broken", reply(200, "{\"a\":", {{"Content-Type", "application/json"}}));
    // The same variable serves all three calls, so a failing json() has to overwrite what the call
    // before left in it. The charset parameter of the first answer doesn't count against its type.
    // The last answer has the right type but its text breaks off, which gives a code of its own.
    HttpError error;
    EXPECT_EQ(get(server.url(QStringLiteral("/json"))).json(&error).object().value(QStringLiteral("a")).toInt(), 1);
    EXPECT_TRUE(error.isNull());
    get(server.url(QStringLiteral("/html"))).json(&error);
    EXPECT_TRUE(error.message.contains(QStringLiteral("unacceptable content-type: text/html"))) << error.message.toStdString();
    get(server.url(QStringLiteral("/broken"))).json(&error);
    EXPECT_EQ(error.code, ClientErrorUndecodableJSON);
}

TEST_F(HttpClientTest, DownloadsReplaceTheFileOnlyOnSuccess)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("blob"));
    // The first download gets the good answer and the next one the 500. Both write to the same
    // path, so "oops" would show up in the file if a failing answer were stored.
    route("/blob", reply(200, "contents"), 1);
    route("/blob", reply(500, "oops"));
    Request r;
    r.url = server.url(QStringLiteral("/blob"));
    r.downloadPath = path;
    EXPECT_TRUE(fetch(r).error.isNull());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "contents");
    // The file is closed and opened again because a replaced file is a new one under the same
    // name; the old handle could go on showing the old contents.
    f.close();
    EXPECT_EQ(fetch(r).status, 500);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "contents");
}

TEST_F(HttpClientTest, UploadsSendOnePartNamedFile)
{
    server.addRoute({"POST", "/upload", std::nullopt, reply(200, "{}"), -1});
    Request r;
    r.method = "POST";
    r.url = server.url(QStringLiteral("/upload"));
    r.file = Request::FilePart{QStringLiteral("note.txt"), "text/plain", "file body"};
    EXPECT_EQ(fetch(r).status, 200);
    // An ASSERT, as first() below must not be called on an empty list.
    ASSERT_EQ(server.requests().size(), 1);
    const auto sent = server.requests().first();
    EXPECT_TRUE(sent.header("Content-Type").startsWith("multipart/form-data; boundary="));
    EXPECT_TRUE(sent.body.contains("name=\"file\"; filename=\"note.txt\""));
    EXPECT_TRUE(sent.body.contains("file body"));
    EXPECT_EQ(sent.body.count("Content-Disposition"), 1);
}

TEST_F(HttpClientTest, TheLogHoldsNoSecrets)
{
    server.addRoute({"POST", "/login", std::nullopt, reply(200, "{}"), -1});
    // "pin" is the one key the caller adds. The others the test expects to be hidden, such as
    // access_token and passwordDigest, must be recognised without being listed.
    client.setRedactedKeys({QStringLiteral("pin")});
    Request r;
    r.method = "POST";
    QUrl url = server.url(QStringLiteral("/login?user=ann&access_token=TOKEN1&pin=PIN2&page=3"));
    url.setUserInfo(QStringLiteral("ann:USERPASS"));
    r.url = url;
    r.headers = {{"Authorization", "Bearer AUTHZ"}, {"Cookie", "sid=COOKIE"}, {"Content-Type", "application/json"}};
    // The secrets sit at the top level, in a nested object and in an object within a list, so
    // redaction has to walk the whole JSON value. The name stays readable.
    r.body = R"({"name":"Ann","password":"PASSWORD","nested":{"passwordDigest":"DIGEST","pin":"PIN3"},"list":[{"sessionToken":"ST"}]})";
    EXPECT_EQ(fetch(r).status, 200);
    const QString log = client.requestLog().join(QLatin1Char('\n'));
    // "ST" is looked for with its quotes because the bare letters also occur in "POST". The word
    // "Bearer" is on the list too: the value of the Authorization header is hidden as a whole,
    // scheme included.
    for (const char* secret : {"TOKEN1", "PIN2", "USERPASS", "AUTHZ", "Bearer", "COOKIE", "PASSWORD", "DIGEST", "PIN3", "\"ST\""})
        EXPECT_FALSE(log.contains(QString::fromLatin1(secret))) << secret << "\n" << log.toStdString();
    // Hiding everything would pass the loop above, so this one makes sure that harmless
    // parameters, fields and the path can still be read.
    for (const char* kept : {"user=ann", "page=3", "\"name\":\"Ann\"", "/login"})
        EXPECT_TRUE(log.contains(QString::fromLatin1(kept))) << kept << "\n" << log.toStdString();
    // The answer's line shows the same redacted address as the request's: its escapes ("%3C")
    // are never taken for placeholders of the line's other values.
    const QStringList lines = client.requestLog();
    const auto answer = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.contains(QLatin1String(" -> 200")); });
    ASSERT_NE(answer, lines.end()) << log.toStdString();
    const QString shownUrl = answer->left(answer->indexOf(QLatin1String(" -> ")));
    // This makes the next check count: without an escape in the address there would be nothing
    // that could be mistaken for a placeholder.
    EXPECT_TRUE(shownUrl.contains(QLatin1Char('%'))) << shownUrl.toStdString();
    EXPECT_TRUE(lines.first().contains(shownUrl)) << log.toStdString();

    Request form;
    form.method = "POST";
    form.url = server.url(QStringLiteral("/login"));
    form.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // A form body is redacted by its keys as the JSON one is. The check below looks for "=CS",
    // since the two letters alone could turn up elsewhere in the log.
    form.body = "user=ann&password=FORMPASS&client_secret=CS";
    fetch(form);
    const QString formLog = client.requestLog().join(QLatin1Char('\n'));
    EXPECT_FALSE(formLog.contains(QLatin1String("FORMPASS")));
    EXPECT_FALSE(formLog.contains(QLatin1String("=CS")));
}

TEST_F(HttpClientTest, DestroyingTheClientEndsItsRequestsAsCancelled)
{
    HttpReply stall;
    stall.stall = true;
    route("/stall", stall);
    // Declared outside the block because the completion writes to it while the client is being
    // destroyed.
    std::optional<Response> out;
    {
        HttpClient local;
        Request r;
        r.url = server.url(QStringLiteral("/stall"));
        local.send(r, [&](const Response& resp) { out = resp; });
        ASSERT_TRUE(server.waitForRequests(1));
    }
    // Nothing waits between the end of the block and this line, so the completion has to run
    // inside the client's destructor and not in a later turn of the event loop.
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->error.code, URLErrorCancelled);
}

// A completion may drop the client's last owner while the socket that finished the answer is still
// inside its read handler, and Qt's socket code goes on using the socket after the handler returns:
// the client's sockets must outlive it until the event loop frees them. (Qt is not instrumented,
// so the sanitizer can't see its use of a freed socket; the sockets' lifetime is what is checked.)
TEST_F(HttpClientTest, AClientFreedByItsOwnCompletionLeavesItsSocketsToTheEventLoop)
{
    route("/kept", reply(200, "kept"));
    route("/closed", reply(200, "closed", {{"Connection", "close"}}));
    route("/missing", reply(404));
    // The three answers end in different ways: on a connection that may be kept, on one that is to
    // be closed, and with a 404 that has no body.
    for (const char* path : {"/kept", "/closed", "/missing"}) {
        auto owned = std::make_unique<HttpClient>();
        QList<QPointer<QSslSocket>> sockets;
        bool aliveAfterFree = false;
        bool done = false;
        Request r;
        r.url = server.url(QString::fromLatin1(path));
        owned->send(r, [&](const Response& resp) {
            EXPECT_TRUE(resp.error.isNull()) << path << ": " << resp.error.message.toStdString();
            // The sockets are found as children of the client, so they must be collected before it
            // is freed. QPointer then tells whether each one still exists without touching it.
            for (QSslSocket* socket : owned->findChildren<QSslSocket*>())
                sockets << socket;
            // This destroys the client from inside its own completion. The lines after it still
            // use the captures, so the running callable has to outlive the client. The sockets
            // must too, although a QObject normally takes its children with it.
            owned.reset();
            // The isEmpty() test is needed because all_of is true for an empty list, which would
            // let the check pass with no socket found.
            aliveAfterFree = !sockets.isEmpty() && std::all_of(sockets.begin(), sockets.end(), [](const auto& s) { return !s.isNull(); });
            done = true;
        });
        ASSERT_TRUE(kr::test::waitFor([&] { return done; })) << path;
        EXPECT_TRUE(aliveAfterFree) << path << ": a socket was freed inside its own handler";
        // The other half of the rule: once events have run, all the sockets must be gone, or each
        // client freed this way would leave some behind.
        EXPECT_TRUE(kr::test::waitFor([&] { return std::all_of(sockets.begin(), sockets.end(), [](const auto& s) { return s.isNull(); }); }))
            << path << ": the sockets outlived the event loop's turn";
    }
}

TEST_F(HttpClientTest, RedirectChainsAreFollowedUpToTheLimit)
{
    route("/end", reply(200, "here"));
    // Ten redirects are the most the client follows, and the chain of eleven after the loop has to
    // fail. Each length gets its own start address, so the chains don't share a first route.
    for (const int hops : {1, 3, 4, 10}) {
        const QByteArray start = "/chain" + QByteArray::number(hops);
        server.addRedirectChain(start, hops, server.url(QStringLiteral("/end")));
        const Response r = get(server.url(QString::fromLatin1(start)));
        EXPECT_TRUE(r.error.isNull()) << hops << " hops: " << r.error.code << ' ' << r.error.message.toStdString();
        EXPECT_EQ(r.status, 200) << hops << " hops";
        EXPECT_EQ(r.body, "here") << hops << " hops";
        EXPECT_EQ(r.url, server.url(QStringLiteral("/end"))) << hops << " hops";
    }
    server.addRedirectChain("/chain11", 11, server.url(QStringLiteral("/end")));
    EXPECT_EQ(get(server.url(QStringLiteral("/chain11"))).error.code, URLErrorHTTPTooManyRedirects);
}

// Answers that are no whole final answer must never pass for one.
TEST_F(HttpClientTest, InterimCorruptAndCutAnswersAreFailures)
{
    const QByteArray plain = QByteArray("BEGIN:VCALENDAR\r\n").repeated(2000);
    HttpReply whole = reply(200);
    whole.setGzippedBody(plain);
    HttpReply corrupt = whole;
    // Every seventh byte in the middle third is changed; XOR with a value other than zero alters
    // each byte it meets. The gzip header, the trailer and the number of bytes stay as they were,
    // so the answer is framed correctly and the fault can show only while inflating.
    for (qsizetype i = corrupt.body.size() / 3; i < corrupt.body.size() * 2 / 3; i += 7)
        corrupt.body[i] = char(corrupt.body[i] ^ 0x5a);
    HttpReply cut = whole;
    // The reset comes halfway through the compressed bytes. This and the shortened answer count as
    // lost connections, not as bad compression, because the bytes stopped before the announced
    // end.
    cut.resetAfterBytes = cut.body.size() / 2;
    HttpReply shortened = whole; // fewer bytes than the Content-Length, then the connection closes
    shortened.headers.emplaceBack("Content-Length", QByteArray::number(whole.body.size()));
    shortened.headers.emplaceBack("Connection", "close");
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
        {"100 and nothing after", reply(100, {}, {{"Connection", "close"}}), URLErrorBadServerResponse},
        {"103 and nothing after", reply(103, {}, {{"Connection", "close"}}), URLErrorBadServerResponse},
    };
    // A path for each case keeps the route of an earlier one from answering.
    int i = 0;
    for (const auto& c : cases) {
        const QByteArray path = "/case" + QByteArray::number(i++);
        route(path, c.reply);
        const Response r = get(server.url(QString::fromLatin1(path)));
        if (!c.error) {
            EXPECT_TRUE(r.error.isNull()) << c.name << ": " << r.error.message.toStdString();
            // The caller gets the inflated text, 34000 bytes from 2000 lines of 17, and not the
            // compressed bytes that were sent.
            EXPECT_EQ(r.body, plain) << c.name;
            continue;
        }
        EXPECT_EQ(r.error.code, *c.error) << c.name << ": " << r.status << ' ' << r.error.message.toStdString();
        // Whatever was inflated or received before the failure is withheld, so a caller that looks
        // at the body alone can't take a part for the whole.
        EXPECT_TRUE(r.body.isEmpty()) << c.name;
    }
}

// A body without end, or a small one that inflates without end, is stopped at the limit; the
// client holds little more than the limit meanwhile, even while its thread is busy elsewhere and
// the server could send far more.
TEST_F(HttpClientTest, BodiesWithoutEndHoldNoMoreThanTheLimit)
{
    constexpr qint64 kCap = 8 * 1024 * 1024;
    // The body's buffer grows by doubling (briefly old and new at once) and a read buffer or two.
    constexpr qint64 kMargin = 8 * 1024 * 1024;
    HttpReply endless;
    endless.endless = true;
    route("/endless", endless);
    HttpReply bomb = reply(200);
    // 64 MiB of zeros shrink to a small fraction of that, so the bytes on the wire stay far below
    // the cap while the inflated body is eight times as large. The limit must therefore count
    // inflated bytes. The reply is built before the measurement begins, so its memory isn't taken
    // for growth.
    bomb.setGzippedBody(QByteArray(qsizetype(64) * 1024 * 1024, '\0'));
    route("/bomb", bomb);
    for (const char* path : {"/endless", "/bomb"}) {
        const qint64 sentBefore = server.bytesSent();
        std::optional<Response> out;
        const auto grown = peakGrowth([&] {
            Request r;
            r.url = server.url(QString::fromLatin1(path));
            r.maxBodyBytes = kCap;
            client.send(r, [&](const Response& resp) { out = resp; });
            // This lets the answer get under way, so that the pause after it falls in the middle
            // of a body. The second condition covers an answer that ends before that many bytes
            // were sent.
            kr::test::waitFor([&] { return server.bytesSent() > sentBefore + 64 * 1024 || out.has_value(); }, 10000);
            QThread::msleep(1500); // the client's thread is busy
            kr::test::waitFor([&] { return out.has_value(); }, 20000);
        });
        ASSERT_TRUE(out.has_value()) << path;
        EXPECT_EQ(out->error.code, URLErrorDataLengthExceedsMaximum) << path;
        if (!grown)
            GTEST_SKIP() << "this kernel can't start a new peak of resident memory";
        EXPECT_LT(*grown, kCap + kMargin) << path << ": the peak grew by " << *grown / 1024 << " KiB";
    }
    // What the system's socket buffers took on both ends (their maximum sizes, loopback's window).
    constexpr qint64 kSocketBuffers = 40 * 1024 * 1024;
    // With the compressed body taken off, this is about what the endless answer sent: under 48
    // MiB, the 8 MiB cap plus 40 MiB for the system's buffers. A client that kept reading after
    // the limit and threw the bytes away would pass the memory check but not this one.
    EXPECT_LT(server.bytesSent() - bomb.body.size(), kCap + kSocketBuffers);
}

// Answers written byte for byte, for the framing the loopback server never uses.
class ScriptedServer : public QTcpServer {
public:
    explicit ScriptedServer(QByteArray answer) : m_answer(std::move(answer))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Requests without bodies: one answer for each empty line.
                    const int requests = int(socket->readAll().count("\r\n\r\n"));
                    for (int i = 0; i < requests; ++i)
                        socket->write(m_answer);
                    // disconnectFromHost() sends what is still waiting before it closes, so the
                    // scripted bytes arrive complete and the end of the connection comes after
                    // them.
                    if (closeAfterAnswer)
                        socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(serverPort())); }

    // Closing is the default because some scripted answers have no other end, such as the HTTP/1.0
    // body and the chunks that break off. The test of kept connections turns it off.
    bool closeAfterAnswer = true;
    int connections = 0;

private:
    QByteArray m_answer;
};

TEST_F(HttpClientTest, AnswersAreFramedByLengthChunksOrTheConnectionsEnd)
{
    // An empty header pair means that no header is checked. In the first case the chunks give 5
    // bytes, "hello", and 6 bytes, " world"; the extension and the trailer are dropped. HEAD
    // announces 50 bytes but must not wait for them. Two different lengths are refused even though
    // either could be read. A chunk that promises 5 bytes and brings 3 is a lost connection, while
    // a head that never reaches its empty line is a bad answer.
    const struct {
        const char* name;
        QByteArray answer;
        std::optional<qint64> error; // nullopt: `body` arrives
        QByteArray body;
        QByteArray method = "GET";
        QPair<QByteArray, QByteArray> header = {};
    } cases[] = {
        {"chunks with extensions and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n", std::nullopt,
         "hello world"},
        {"bare line feeds, a folded header", "HTTP/1.1 200 OK\nX-A: one\n two\nContent-Length: 2\n\nok", std::nullopt, "ok", "GET",
         {"X-A", "one two"}},
        {"HTTP/1.0 to the connection's end", "HTTP/1.0 200 OK\r\n\r\nuntil the end", std::nullopt, "until the end"},
        {"a repeated header", "HTTP/1.1 200 OK\r\nX-B: 1\r\nx-b: 2\r\nContent-Length: 0\r\n\r\n", std::nullopt, "", "GET", {"X-B", "1, 2"}},
        {"HEAD with a length and no body", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n", std::nullopt, "", "HEAD"},
        {"not HTTP", "SSH-2.0-x\r\n\r\n", URLErrorBadServerResponse, {}},
        {"lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", URLErrorBadServerResponse, {}},
        {"a chunk size that is no number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", URLErrorBadServerResponse, {}},
        {"chunks cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", URLErrorNetworkConnectionLost, {}},
        {"a head without end", "HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(100 * 1024, 'a'), URLErrorBadServerResponse, {}},
    };
    for (const auto& c : cases) {
        // Each case has its own server and so its own port, which keeps a connection from an
        // earlier case out of this one.
        ScriptedServer scripted(c.answer);
        ASSERT_TRUE(scripted.listen(QHostAddress::LocalHost));
        Request r;
        r.method = c.method;
        r.url = scripted.url();
        const Response out = fetch(r);
        if (c.error) {
            EXPECT_EQ(out.error.code, *c.error) << c.name << ": " << out.error.message.toStdString();
            continue;
        }
        EXPECT_TRUE(out.error.isNull()) << c.name << ": " << out.error.message.toStdString();
        EXPECT_EQ(out.body, c.body) << c.name;
        if (!c.header.first.isEmpty()) {
            // A header sent twice under names that differ only in case is found under one name,
            // with the values joined: "1, 2".
            EXPECT_EQ(out.header(c.header.first), c.header.second) << c.name;
        }
    }
}

// Connections stay open between requests to one origin; one the server closed meanwhile is
// replaced without the caller noticing.
TEST_F(HttpClientTest, ConnectionsAreKeptAndAClosedOneIsReplaced)
{
    ScriptedServer keeping("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    keeping.closeAfterAnswer = false;
    ASSERT_TRUE(keeping.listen(QHostAddress::LocalHost));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(get(keeping.url()).body, "ok");
    // Three answers over one connection. The Content-Length makes this possible, as it tells the
    // client where an answer ends without a close.
    EXPECT_EQ(keeping.connections, 1);

    // Says it keeps the connection, and closes it.
    ScriptedServer closing("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok");
    ASSERT_TRUE(closing.listen(QHostAddress::LocalHost));
    // From the second round on, the client may hold a connection that the server has closed or is
    // about to close. Neither may surface as an error; the request has to be sent again on a new
    // connection.
    for (int i = 0; i < 3; ++i) {
        const Response out = get(closing.url());
        EXPECT_TRUE(out.error.isNull()) << out.error.message.toStdString();
        EXPECT_EQ(out.body, "ok");
    }
}

// As curl does: a 303 (or a 301 or 302 after a POST) asks again with GET and no body, and
// credentials given for one origin never reach another.
TEST_F(HttpClientTest, RedirectsChangeTheMethodAndKeepCredentialsAtTheirOrigin)
{
    // The second server has the same host but another port, which is enough to make it another
    // origin.
    HttpServer other;
    KR_ASSERT_OK(other.start());
    other.addRoute({"GET", "/landing", std::nullopt, reply(200, "there"), -1, {}});
    server.addRoute({"POST", "/form", std::nullopt, reply(303, {}, {{"Location", "/done"}}), -1, {}});
    route("/done", reply(200, "done"));
    route("/near", reply(307, {}, {{"Location", "/done"}}));
    route("/away", reply(302, {}, {{"Location", other.url(QStringLiteral("/landing")).toEncoded()}}));

    Request form;
    form.method = "POST";
    form.url = server.url(QStringLiteral("/form"));
    form.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    form.body = "a=1";
    EXPECT_EQ(fetch(form).body, "done");
    ASSERT_TRUE(server.waitForRequests(2));
    // Entry 0 is the POST to "/form" and entry 1 the request that followed the 303.
    EXPECT_EQ(server.requests().at(1).method, "GET");
    EXPECT_TRUE(server.requests().at(1).body.isEmpty());

    Request signedIn;
    signedIn.headers = {{"Authorization", "Bearer T"}};
    signedIn.url = server.url(QStringLiteral("/near"));
    EXPECT_EQ(fetch(signedIn).body, "done");
    // The redirect from "/near" stays on the same origin, so the header goes along. The one from
    // "/away" leads to the other server, where the request arrives without it.
    EXPECT_EQ(server.requests().last().header("Authorization"), "Bearer T");
    signedIn.url = server.url(QStringLiteral("/away"));
    EXPECT_EQ(fetch(signedIn).body, "there");
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_TRUE(other.requests().first().header("Authorization").isEmpty());
}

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
    for (const auto& c : cases)
        EXPECT_EQ(HttpClient::checkRedirect(QUrl(QString::fromLatin1(c.from)), QUrl(QString::fromLatin1(c.to)), true).code, c.error)
            << c.from << " -> " << c.to;
}

// Live: a server reached on the machine's outward address sends the client to its own loopback
// address; nothing is asked there.
TEST_F(HttpClientTest, AnOutwardHostCannotSendTheClientToLoopback)
{
    const QString outward = HttpServer::nonLoopbackAddress();
    if (outward.isEmpty())
        GTEST_SKIP() << "this machine has no address but loopback";
    HttpServer outwardServer;
    // It has to answer on the outward address, where the client starts, and on loopback, where the
    // redirect points. Otherwise a followed redirect could fail for want of a listener and look
    // like a refusal.
    outwardServer.listenOnAllAddresses();
    KR_ASSERT_OK(outwardServer.start());
    outwardServer.addRoute({"GET", "/feed.ics", std::nullopt, reply(302, {}, {{"Location", outwardServer.url(QStringLiteral("/private")).toEncoded()}}), -1, {}});
    outwardServer.addRoute({"GET", "/private", std::nullopt, reply(200, "local secrets"), -1, {}});
    // The machine's own name, where it resolves to loopback, is loopback too.
    const QString ownName = QHostInfo::localHostName();
    const auto named = QHostInfo::fromName(ownName).addresses();
    // Some systems map their own name to a loopback address and others to an outward one. The
    // second route makes sense only in the first case, so both the route and its request depend on
    // this.
    const bool nameIsLoopback = !named.isEmpty() && named.first().isLoopback();
    if (nameIsLoopback)
        outwardServer.addRoute({"GET", "/by-name.ics", std::nullopt, reply(302, {}, {{"Location", outwardServer.urlOn(ownName, QStringLiteral("/private")).toEncoded()}}), -1, {}});
    // The outward address is plain HTTP and not loopback, so without this the first request would
    // be refused before any redirect came back.
    client.setAllowPlainHttp(true);
    for (const char* path : {"/feed.ics", "/by-name.ics"}) {
        if (!nameIsLoopback && QByteArray(path) == "/by-name.ics")
            continue;
        const Response out = get(outwardServer.urlOn(outward, QString::fromLatin1(path)));
        EXPECT_EQ(out.error.code, URLErrorRedirectToNonExistentLocation) << path;
        EXPECT_TRUE(out.body.isEmpty()) << path;
    }
    // The error code alone doesn't show when the refusal came. The server's own log proves that
    // "/private" was never asked for.
    for (const auto& request : outwardServer.requests())
        EXPECT_NE(request.path, "/private");
}

} // namespace
