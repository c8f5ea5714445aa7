// How requests reach their servers: through the proxy the environment names (plain http as
// whole-address requests, https tunnelled by CONNECT, no_proxy honoured), past a black-holed
// first address by racing to the next, and a clear refusal from a server that speaks only HTTP/2.
// The proxy and the servers are real sockets on loopback; the race runs the client in a process
// whose /etc/hosts the test replaces in a private mount namespace.
#include "platform/http/HttpClient.h"

#include "support/EnvironmentOverride.h"
#include "support/HttpServer.h"
#include "support/TestData.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <memory>

using namespace platform::http;

namespace routetest {

const QByteArray kFeedBody = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
const QString kFeedHost = QStringLiteral("feeds.example");

QByteArray fixture(const QString& name)
{
    QFile f(kr::test::dataPath(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll();
}

// A forward proxy as most sites run one: CONNECT only to port 443, plain http as requests naming
// the whole address, host names looked up in its own table (the test's names never reach the
// system's resolver). Each request line and Proxy-Authorization is logged. Runs on the caller's
// thread, which pumps events while the client waits.
class TestProxy {
public:
    TestProxy() { QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); }); }
    ~TestProxy()
    {
        for (const auto& conn : std::as_const(m_connections)) {
            for (QTcpSocket* socket : {conn->client, conn->upstream})
                if (socket)
                    QObject::disconnect(socket, nullptr, nullptr, nullptr);
            delete conn->upstream;
            delete conn->client;
        }
    }
    quint16 start()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        return m_server.serverPort();
    }
    // "host:port" the proxy reaches at 127.0.0.1:localPort.
    void addHost(const QString& authority, quint16 localPort) { m_hosts.insert(authority.toLatin1(), localPort); }

    QList<QByteArray> requestLines;
    QList<QByteArray> authorizations;

private:
    struct Connection {
        QTcpSocket* client = nullptr;
        QTcpSocket* upstream = nullptr;
        QByteArray upstreamAuthority;
        QByteArray pending;   // from the client, not yet handled
        QByteArray toUpstream; // waiting for the upstream connection
        bool tunnel = false;
    };

    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            auto conn = std::make_shared<Connection>();
            conn->client = socket;
            m_connections << conn;
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, conn] { fromClient(*conn); });
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, [conn] {
                if (conn->upstream)
                    conn->upstream->disconnectFromHost();
            });
        }
    }

    void refuse(Connection& conn, const QByteArray& status)
    {
        conn.client->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        conn.client->disconnectFromHost();
    }

    void openUpstream(Connection& conn, const QByteArray& authority, quint16 port, bool tunnel)
    {
        delete conn.upstream;
        conn.upstream = new QTcpSocket;
        conn.upstreamAuthority = authority;
        QTcpSocket* upstream = conn.upstream;
        QTcpSocket* client = conn.client;
        QObject::connect(upstream, &QIODevice::readyRead, upstream, [upstream, client] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QAbstractSocket::disconnected, upstream, [client] { client->disconnectFromHost(); });
        QObject::connect(upstream, &QAbstractSocket::connected, upstream, [&conn, tunnel] {
            if (tunnel) {
                conn.client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                conn.tunnel = true;
                conn.toUpstream += std::exchange(conn.pending, {});
            }
            conn.upstream->write(std::exchange(conn.toUpstream, {}));
        });
        upstream->connectToHost(QHostAddress::LocalHost, port);
    }

    void fromClient(Connection& conn)
    {
        conn.pending += conn.client->readAll();
        if (conn.tunnel) {
            conn.upstream->write(std::exchange(conn.pending, {}));
            return;
        }
        qsizetype end;
        while (!conn.tunnel && (end = conn.pending.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = conn.pending.left(end + 4);
            conn.pending.remove(0, end + 4);
            const QList<QByteArray> lines = head.split('\n');
            const QByteArray requestLine = lines.first().trimmed();
            requestLines << requestLine;
            for (const QByteArray& line : lines)
                if (line.toLower().startsWith("proxy-authorization:"))
                    authorizations << line.mid(line.indexOf(':') + 1).trimmed();
            const QList<QByteArray> parts = requestLine.split(' ');
            if (parts.size() != 3)
                return refuse(conn, "400 Bad Request");
            if (parts[0] == "CONNECT") {
                if (!parts[1].endsWith(":443"))
                    return refuse(conn, "403 Forbidden");
                if (!m_hosts.contains(parts[1]))
                    return refuse(conn, "502 Bad Gateway");
                openUpstream(conn, parts[1], m_hosts.value(parts[1]), true);
                return;
            }
            const QUrl target(QString::fromLatin1(parts[1]));
            const QByteArray authority = target.host().toLatin1() + ':' + QByteArray::number(target.port(80));
            if (target.scheme() != QLatin1String("http") || !m_hosts.contains(authority))
                return refuse(conn, "502 Bad Gateway");
            QByteArray originForm = target.path(QUrl::FullyEncoded).toLatin1();
            if (target.hasQuery())
                originForm += '?' + target.query(QUrl::FullyEncoded).toLatin1();
            // What was meant for the proxy stays here.
            QByteArray forwarded = parts[0] + ' ' + originForm + ' ' + parts[2] + "\r\n";
            for (const QByteArray& line : lines.mid(1))
                if (!line.toLower().startsWith("proxy-"))
                    forwarded += line + '\n';
            if (!conn.upstream || conn.upstreamAuthority != authority)
                openUpstream(conn, authority, m_hosts.value(authority), false);
            if (conn.upstream->state() == QAbstractSocket::ConnectedState)
                conn.upstream->write(forwarded);
            else
                conn.toUpstream += forwarded;
        }
    }

    QTcpServer m_server;
    QHash<QByteArray, quint16> m_hosts;
    QList<std::shared_ptr<Connection>> m_connections;
};

// An https server for feeds.example that answers every request with the feed.
class FeedTlsServer {
public:
    FeedTlsServer()
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(fixture(QStringLiteral("feeds-example-cert.pem"))));
        config.setPrivateKey(QSslKey(fixture(QStringLiteral("feeds-example-key.pem")), QSsl::Rsa));
        m_server.setSslConfiguration(config);
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, [this] {
            while (auto* socket = qobject_cast<QSslSocket*>(m_server.nextPendingConnection())) {
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QIODevice::readyRead, socket, [socket, request] {
                    *request += socket->readAll();
                    if (!request->contains("\r\n\r\n"))
                        return;
                    request->clear();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/calendar\r\nContent-Length: " +
                                  QByteArray::number(kFeedBody.size()) + "\r\n\r\n" + kFeedBody);
                });
            }
        });
    }
    quint16 start()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        return m_server.serverPort();
    }

private:
    QSslServer m_server;
};

// Every proxy variable unset for the test, and put back afterwards.
class ProxyEnvironment {
public:
    ProxyEnvironment()
    {
        for (auto* variable : m_variables)
            variable->set({});
    }
    void set(const char* name, const QByteArray& value)
    {
        for (size_t i = 0; i < std::size(kNames); ++i)
            if (qstrcmp(kNames[i], name) == 0)
                m_variables[i]->set(value);
    }

private:
    static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                             "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    kr::test::EnvironmentOverride m_http{kNames[0]}, m_httpUpper{kNames[1]}, m_https{kNames[2]}, m_httpsUpper{kNames[3]},
        m_all{kNames[4]}, m_allUpper{kNames[5]}, m_no{kNames[6]}, m_noUpper{kNames[7]};
    kr::test::EnvironmentOverride* m_variables[8] = {&m_http, &m_httpUpper, &m_https, &m_httpsUpper, &m_all, &m_allUpper, &m_no, &m_noUpper};
};

Response fetchWith(HttpClient& client, const QUrl& url)
{
    std::optional<Response> out;
    Request request;
    request.url = url;
    client.send(request, [&](const Response& r) { out = r; });
    EXPECT_TRUE(kr::test::waitFor([&] { return out.has_value(); }, 20000));
    return out.value_or(Response{});
}

class HttpRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Also on this machine's own name, for the requests that go direct.
        origin.listenOnAllAddresses();
        ASSERT_EQ(origin.start(), QString());
        origin.addRoute({"GET", "/feed.ics", std::nullopt, kr::test::HttpReply{200, {}, kFeedBody}, -1});
        proxyPort = proxy.start();
        tlsPort = tls.start();
        proxy.addHost(kFeedHost + QStringLiteral(":80"), origin.port());
        proxy.addHost(kFeedHost + QStringLiteral(":443"), tlsPort);
        QSslConfiguration trusting = m_defaultTls;
        trusting.addCaCertificate(QSslCertificate(fixture(QStringLiteral("feeds-example-cert.pem"))));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(m_defaultTls); }
    QByteArray proxyAt(const QByteArray& userInfo = {}) const
    {
        return "http://" + userInfo + "127.0.0.1:" + QByteArray::number(proxyPort);
    }

    const QSslConfiguration m_defaultTls = QSslConfiguration::defaultConfiguration();
    kr::test::HttpServer origin;
    FeedTlsServer tls;
    TestProxy proxy;
    quint16 proxyPort = 0;
    quint16 tlsPort = 0;
    ProxyEnvironment environment;
};

// Each variable for the scheme it governs, the lower-case name first, all_proxy for both, and
// no_proxy keeping a host off the proxy. feeds.example is known to the proxy only; the requests
// that go direct name this machine.
TEST_F(HttpRoutes, TheEnvironmentChoosesTheProxyPerRequest)
{
    struct Case {
        const char* name;
        QList<QPair<const char*, QByteArray>> variables;
        QString url;
        QByteArray proxiedLine; // empty: direct, the proxy sees nothing
    };
    const QByteArray proxyAddress = proxyAt();
    const QByteArray absolute = "GET http://feeds.example/feed.ics HTTP/1.1";
    const QByteArray tunnel = "CONNECT feeds.example:443 HTTP/1.1";
    const QString plainFeed = QStringLiteral("http://feeds.example/feed.ics");
    const QString secureFeed = QStringLiteral("https://feeds.example/feed.ics");
    const QString self = QHostInfo::localHostName();
    const QString plainHere = QStringLiteral("http://%1:%2/feed.ics").arg(self).arg(origin.port());
    const QString secureHere = QStringLiteral("https://%1:%2/feed.ics").arg(self).arg(tlsPort);
    const QList<Case> cases{
        {"http_proxy, plain http", {{"http_proxy", proxyAddress}}, plainFeed, absolute},
        {"HTTP_PROXY, plain http", {{"HTTP_PROXY", proxyAddress}}, plainFeed, absolute},
        {"lower case wins", {{"http_proxy", proxyAddress}, {"HTTP_PROXY", "http://127.0.0.1:1"}}, plainFeed, absolute},
        {"https_proxy, https", {{"https_proxy", proxyAddress}}, secureFeed, tunnel},
        {"HTTPS_PROXY, https", {{"HTTPS_PROXY", proxyAddress}}, secureFeed, tunnel},
        {"all_proxy, plain http", {{"all_proxy", proxyAddress}}, plainFeed, absolute},
        {"ALL_PROXY, https", {{"ALL_PROXY", proxyAddress}}, secureFeed, tunnel},
        {"no_proxy for other hosts", {{"https_proxy", proxyAddress}, {"no_proxy", "other.example,10.0.0.0/8"}}, secureFeed, tunnel},
        {"http_proxy leaves https alone", {{"http_proxy", proxyAddress}}, secureHere, {}},
        {"no_proxy by name", {{"http_proxy", proxyAddress}, {"no_proxy", "other.example, " + self.toLatin1()}}, plainHere, {}},
        {"NO_PROXY \"*\"", {{"all_proxy", proxyAddress}, {"NO_PROXY", "*"}}, plainHere, {}},
        {"a loopback host never", {{"all_proxy", proxyAddress}}, origin.url(QStringLiteral("/feed.ics")).toString(), {}},
    };
    const bool selfResolves = !QHostInfo::fromName(self).addresses().isEmpty();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEnvironment scoped;
        for (const auto& [name, value] : c.variables)
            scoped.set(name, value);
        proxy.requestLines.clear();
        HttpClient client;
        client.setAllowPlainHttp(true);
        const Response response = fetchWith(client, QUrl(c.url));
        if (c.proxiedLine.isEmpty()) {
            EXPECT_TRUE(proxy.requestLines.isEmpty()) << proxy.requestLines.value(0).toStdString();
            // Direct to this machine: the plain server answers; the TLS one's certificate is for another name.
            if (selfResolves && c.url.startsWith(QLatin1String("http:")))
                EXPECT_EQ(response.status, 200) << response.error.message.toStdString();
            continue;
        }
        EXPECT_FALSE(response.error) << response.error.message.toStdString();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, kFeedBody);
        EXPECT_EQ(proxy.requestLines, QList<QByteArray>{c.proxiedLine});
    }
}

// Credentials in the proxy's address go to the proxy only, for both kinds of request, and never
// into the log. A proxy that tunnels only to 443 refuses another port with an error naming it.
TEST_F(HttpRoutes, ProxyCredentialsAndRefusals)
{
    environment.set("all_proxy", proxyAt("user:s3cret@"));
    HttpClient client;
    client.setAllowPlainHttp(true);
    EXPECT_EQ(fetchWith(client, QUrl(QStringLiteral("http://feeds.example/feed.ics"))).status, 200);
    EXPECT_EQ(fetchWith(client, QUrl(QStringLiteral("https://feeds.example/feed.ics"))).status, 200);
    const QByteArray expected = "Basic " + QByteArray("user:s3cret").toBase64();
    EXPECT_EQ(proxy.authorizations, (QList<QByteArray>{expected, expected}));
    // The origin never sees what was meant for the proxy.
    for (const auto& request : origin.requests())
        EXPECT_TRUE(request.header("Proxy-Authorization").isEmpty());
    EXPECT_FALSE(client.requestLog().join(QLatin1Char('\n')).contains(QLatin1String("s3cret")));

    const Response refused = fetchWith(client, QUrl(QStringLiteral("https://feeds.example:8443/feed.ics")));
    EXPECT_EQ(refused.error.code, URLErrorCannotConnectToHost);
    EXPECT_TRUE(refused.error.message.contains(QLatin1String("403"))) << refused.error.message.toStdString();

    environment.set("all_proxy", "ftp://127.0.0.1:21");
    const Response unusable = fetchWith(client, QUrl(QStringLiteral("https://feeds.example/feed.ics")));
    EXPECT_EQ(unusable.error.code, URLErrorCannotConnectToHost);
    EXPECT_TRUE(unusable.error.message.contains(QLatin1String("proxy"))) << unusable.error.message.toStdString();
}

// ---- A server that speaks only HTTP/2 ----

// The protocols a TLS ClientHello offers by ALPN; nullopt until the whole hello is in.
std::optional<QList<QByteArray>> offeredProtocols(const QByteArray& in)
{
    constexpr int kRecordHeader = 5, kHandshakeHeader = 4, kVersionAndRandom = 34;
    constexpr quint16 kAlpnExtension = 16;
    const auto u8 = [&](qsizetype at) { return at < in.size() ? quint8(in[at]) : 0; };
    const auto u16 = [&](qsizetype at) { return quint16(u8(at) << 8 | u8(at + 1)); };
    if (in.size() < kRecordHeader || in.size() < kRecordHeader + u16(3))
        return std::nullopt;
    qsizetype at = kRecordHeader + kHandshakeHeader + kVersionAndRandom;
    at += 1 + u8(at);  // session id
    at += 2 + u16(at); // cipher suites
    at += 1 + u8(at);  // compression methods
    const qsizetype end = at + 2 + u16(at);
    QList<QByteArray> protocols;
    for (at += 2; at + 4 <= end;) {
        const quint16 type = u16(at), length = u16(at + 2);
        if (type == kAlpnExtension)
            for (qsizetype p = at + 6; p < at + 4 + length; p += 1 + u8(p))
                protocols << in.mid(p + 1, u8(p));
        at += 4 + length;
    }
    return protocols;
}

// As such a server does: a hello offering protocols but not "h2" gets the fatal alert
// no_application_protocol; one offering none is read as HTTP/2 and the connection ends.
TEST(HttpRoutesHttp2, AServerSpeakingOnlyHttp2RefusesClearly)
{
    const QByteArray kNoApplicationProtocolAlert("\x15\x03\x03\x00\x02\x02\x78", 7);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QList<QByteArray> offered;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        auto hello = std::make_shared<QByteArray>();
        QObject::connect(socket, &QIODevice::readyRead, socket, [socket, hello, &offered, &kNoApplicationProtocolAlert] {
            *hello += socket->readAll();
            const auto protocols = offeredProtocols(*hello);
            if (!protocols)
                return;
            offered = *protocols;
            if (!offered.isEmpty() && !offered.contains("h2"))
                socket->write(kNoApplicationProtocolAlert);
            socket->disconnectFromHost();
        });
    });
    HttpClient client;
    const Response response = fetchWith(client, QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort())));
    EXPECT_EQ(offered, QList<QByteArray>{"http/1.1"});
    EXPECT_EQ(response.error.code, URLErrorSecureConnectionFailed);
    EXPECT_TRUE(response.error.message.contains(QLatin1String("HTTP/2"))) << response.error.message.toStdString();
}

// ---- Racing addresses ----

// A listening socket on [::1]:port whose accept queue is full: the system drops further
// connection attempts without an answer, as a filtered address does.
class BlackHole {
public:
    explicit BlackHole(quint16 port)
    {
        m_listener = ::socket(AF_INET6, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_listener, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 0) != 0)
            return;
        for (auto& filler : m_fillers) {
            filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(QHostAddress::LocalHostIPv6, port);
        }
        kr::test::waitFor([] { return false; }, 300);
        m_ok = true;
    }
    ~BlackHole()
    {
        if (m_listener >= 0)
            ::close(m_listener);
    }
    bool ok() const { return m_ok; }

private:
    int m_listener = -1;
    std::unique_ptr<QTcpSocket> m_fillers[3];
    bool m_ok = false;
};

// racing.test names [::1] first (black-holed) and then 127.0.0.1 (the server). Without the race
// the connection would wait on [::1] for minutes; the probe's own time-out is 5 s.
TEST(HttpRoutesRace, AHostWhoseFirstAddressBlackHolesConnectsByItsSecond)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (::geteuid() != 0 || unshare.isEmpty())
        GTEST_SKIP() << "replacing /etc/hosts in a mount namespace needs root and unshare";
    kr::test::HttpServer server;
    ASSERT_EQ(server.start(), QString());
    server.addRoute({"GET", "/feed.ics", std::nullopt, kr::test::HttpReply{200, {}, kFeedBody}, -1});
    BlackHole hole(server.port());
    ASSERT_TRUE(hole.ok()) << "[::1] has no free port " << server.port();

    QTemporaryDir dir;
    const QString hosts = dir.filePath(QStringLiteral("hosts"));
    QFile file(hosts);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("::1 racing.test\n127.0.0.1 racing.test\n");
    file.close();
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/kr_http_probe");
    ASSERT_TRUE(QFile::exists(probe)) << probe.toStdString();

    QProcess process;
    process.start(unshare, {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
                            QStringLiteral("-c"), QStringLiteral("mount --bind \"$0\" /etc/hosts && exec \"$@\""), hosts, probe,
                            QStringLiteral("http://racing.test:%1/feed.ics").arg(server.port()), QStringLiteral("5")});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith(QLatin1String("status=200 error=0 "))) << out.toStdString() << process.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("body=BEGIN:VCALENDAR")));
    std::cout << "racing.test answered: " << out.trimmed().toStdString() << std::endl;
}

} // namespace routetest
