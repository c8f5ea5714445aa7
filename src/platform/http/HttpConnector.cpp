/*
 * Opens a connection in phases and hands the socket over through m_opened, or reports one error
 * there. start() picks the first hop, resolve() finds its addresses, and race() starts attempts
 * until won() takes the first to connect. From there control goes to sendConnect() and
 * readConnectAnswer(), straight to startTls(), or to finish(), as the route and scheme ask. m_done
 * marks the end for signals that come late, and m_socket is set from the win until finish() takes
 * it. Handlers of one phase are disconnected before the next phase adds its own, so a signal isn't
 * answered twice.
 */
#include "platform/http/HttpConnector.h"

#include "platform/http/HttpClient.h"
#include "platform/http/HttpTransfer.h"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>

namespace platform::http {

namespace {

// Set on a socket to an http proxy that carries plain http: its requests name whole addresses.
const char* const kAbsoluteFormProperty = "krProxyAbsoluteForm";
// Kept on the socket, since a connection can outlive its connector and carry further requests: the
// transfer reads both properties from whichever socket it is given.
const char* const kProxyAuthorizationProperty = "krProxyAuthorization";
// What OpenSSL calls the alert of a server that speaks none of the offered protocols.
const QString kNoApplicationProtocol = QStringLiteral("no application protocol");
const QByteArray kHttp11Protocol = QSslConfiguration::NextProtocolHttp1_1;

QByteArray authorityOf(const QUrl& url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 host holds colons itself; without brackets the port couldn't be told from the last
    // group.
    if (host.contains(':'))
        host = '[' + host + ']';
    // The port is named even when the address gives none, unlike in proxiedRequestTarget(),
    // because a CONNECT target must hold one.
    return host + ':' + QByteArray::number(portOfUrl(url));
}

// The families alternate, starting with the first address's (RFC 8305).
QList<QHostAddress> familiesInterleaved(const QList<QHostAddress>& addresses)
{
    if (addresses.isEmpty())
        return {};
    const auto family = addresses.first().protocol();
    // Order within a family is kept, and the longer list's rest follows at the end: v6a, v6b, v6c,
    // v4a becomes v6a, v4a, v6b, v6c.
    QList<QHostAddress> first, other, out;
    for (const QHostAddress& a : addresses)
        (a.protocol() == family ? first : other) << a;
    for (qsizetype i = 0; i < first.size() || i < other.size(); ++i) {
        if (i < first.size())
            out << first[i];
        if (i < other.size())
            out << other[i];
    }
    return out;
}

} // namespace

HttpConnector::HttpConnector(QObject* client, const QUrl& url, const ProxyRoute& route, Wanted wanted, Opened opened)
    : QObject(client), m_client(client), m_url(url), m_route(route), m_wanted(std::move(wanted)), m_opened(std::move(opened))
{
    m_stagger.setInterval(kStaggerMs);
    connect(&m_stagger, &QTimer::timeout, this, [this] {
        if (abandoned())
            return;
        // The timer runs on after the win, so that abandoned() is still asked during the tunnel
        // and the handshake; with m_socket set, a tick starts no further attempt.
        if (!m_socket)
            startNextAttempt();
    });
}

HttpConnector::~HttpConnector() = default; // attempts are children

QByteArray HttpConnector::proxiedRequestTarget(const QSslSocket* socket, const QUrl& url, const QByteArray& originForm)
{
    // A direct, socks5 or tunnelled connection lacks the property and keeps the origin form.
    // Otherwise path /a on host h, port 8080, becomes the scheme, then h:8080, then /a.
    if (!socket || !socket->property(kAbsoluteFormProperty).toBool())
        return originForm;
    // As the address names it: the port only when it is not the scheme's.
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return url.scheme().toLower().toLatin1() + "://" + host + originForm;
}

// Empty on a tunnelled socket, where won() sets no property: the credentials went with CONNECT and
// must not reach the server behind the proxy.
QByteArray HttpConnector::proxyAuthorization(const QSslSocket* socket)
{
    return socket ? socket->property(kProxyAuthorizationProperty).toByteArray() : QByteArray();
}

QString HttpConnector::handshakeFailure(const QString& host, const QString& socketError)
{
    // Matched as a part of the text, whatever its case, since the socket's message may hold more
    // words around it. Other messages pass through unchanged.
    if (socketError.contains(kNoApplicationProtocol, Qt::CaseInsensitive))
        return QStringLiteral("The server at %1 speaks only HTTP/2: it refused HTTP/1.1, the only protocol this client speaks, "
                              "in the secure handshake.")
            .arg(host);
    return socketError;
}

QSslSocket* HttpConnector::newSocket()
{
    // Parented to the connector, so a socket that isn't handed over is destroyed with it.
    auto* socket = new QSslSocket(this);
    // The bound on what a connection holds: unread bytes wait in the system, not here.
    socket->setReadBufferSize(HttpTransferState::kSocketReadBufferBytes);
    // The route is ours: Qt's own proxy choice would tunnel everything with CONNECT.
    socket->setProxy(QNetworkProxy::NoProxy);
    return socket;
}

void HttpConnector::start()
{
    // Started before the lookup, so an unwanted request is noticed while the name is still being
    // resolved. With nothing pending, a tick only asks abandoned().
    m_stagger.start();
    const quint16 port = portOfUrl(m_url);
    if (m_route.kind == ProxyRoute::Kind::Socks5) {
        // The proxy resolves the name: one attempt, by name.
        auto* socket = newSocket();
        // Replaces the NoProxy set by newSocket(); from here Qt speaks SOCKS5 itself, and
        // connected means the far host was reached through the proxy.
        socket->setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, m_route.host, m_route.port, m_route.user, m_route.password));
        m_attempts << socket;
        connect(socket, &QAbstractSocket::connected, this, [this, socket] { won(socket); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { attemptFailed(socket); });
        socket->connectToHost(m_url.host(), port);
        return;
    }
    m_host = m_route.isDirect() ? m_url.host() : m_route.host;
    m_port = m_route.isDirect() ? port : m_route.port;
    resolve();
}

// ---- Phase 1: the first hop's addresses ----

void HttpConnector::resolve()
{
    // An address written as a number needs no lookup and makes a race of one.
    if (const QHostAddress literal(m_host); !literal.isNull()) {
        race({literal});
        return;
    }
    // Passing this as context drops the answer if the connector is destroyed before the lookup
    // ends.
    QHostInfo::lookupHost(m_host, this, [this](const QHostInfo& info) {
        if (abandoned())
            return;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            finish({kURLErrorDomain, URLErrorCannotFindHost,
                    m_route.isDirect() ? info.errorString() : QStringLiteral("The proxy %1 was not found: %2").arg(m_route.displayName(), info.errorString()),
                    {}});
            return;
        }
        race(info.addresses());
    });
}

// ---- Phase 2: the race ----

void HttpConnector::race(const QList<QHostAddress>& addresses)
{
    m_pending = familiesInterleaved(addresses);
    startNextAttempt();
}

void HttpConnector::startNextAttempt()
{
    // Nothing pending is normal: the lookup may still run, or the last address has been started
    // and its attempt is in flight.
    if (m_pending.isEmpty())
        return;
    const QHostAddress address = m_pending.takeFirst();
    auto* socket = newSocket();
    m_attempts << socket;
    connect(socket, &QAbstractSocket::connected, this, [this, socket] { won(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { attemptFailed(socket); });
    m_stagger.start(); // the next one kStaggerMs from now, unless this one fails first
    socket->connectToHost(address, m_port);
}

void HttpConnector::attemptFailed(QSslSocket* socket)
{
    if (m_done || !m_attempts.contains(socket))
        return;
    const QString message = m_route.isDirect() ? socket->errorString()
                                               : QStringLiteral("The proxy %1 could not be reached: %2").arg(m_route.displayName(), socket->errorString());
    // Read before abort() and kept, because other attempts may still win. If none does, the
    // failure that came last is the one reported.
    m_lastError = {kURLErrorDomain, HttpClient::urlErrorCode(socket->error(), false), message, {}};
    m_attempts.removeOne(socket);
    // Disconnected first, so that abort() can't call back in here; deleted later, because this
    // runs inside the socket's own signal.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
    // A failure doesn't wait for the stagger. With nothing pending but attempts in flight, neither
    // branch runs and those attempts decide.
    if (!m_pending.isEmpty())
        startNextAttempt();
    else if (m_attempts.isEmpty())
        finish(m_lastError);
}

void HttpConnector::won(QSslSocket* socket)
{
    if (m_done || abandoned())
        return;
    m_socket = socket;
    m_attempts.removeOne(socket);
    // Cleared so that no address of this race can be started once there is a winner.
    m_pending.clear();
    for (QSslSocket* other : std::as_const(m_attempts)) {
        disconnect(other, nullptr, this, nullptr);
        other->abort();
        other->deleteLater();
    }
    m_attempts.clear();
    // The race's handlers go before the next phase connects its own; otherwise a later error would
    // reach attemptFailed() too.
    disconnect(socket, nullptr, this, nullptr);
    const bool https = usesTls(m_url);
    if (m_route.kind == ProxyRoute::Kind::Http && https) {
        sendConnect();
        return;
    }
    // Plain http through the proxy needs no tunnel. The socket is marked instead, and each request
    // written on it names the whole address and carries the proxy's credentials.
    if (m_route.kind == ProxyRoute::Kind::Http) {
        socket->setProperty(kAbsoluteFormProperty, true);
        socket->setProperty(kProxyAuthorizationProperty, m_route.authorization());
    }
    if (https)
        startTls();
    else
        finish({});
}

// ---- Phase 3: the tunnel through an http proxy ----

void HttpConnector::sendConnect()
{
    const QByteArray target = authorityOf(m_url);
    QByteArray head = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (const QByteArray auth = m_route.authorization(); !auth.isEmpty())
        head += "Proxy-Authorization: " + auth + "\r\n";
    head += "\r\n";
    connect(m_socket, &QIODevice::readyRead, this, [this] { readConnectAnswer(); });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] {
        finish({kURLErrorDomain, URLErrorCannotConnectToHost,
                QStringLiteral("The proxy %1 closed the connection to %2: %3").arg(m_route.displayName(), m_url.host(), m_socket->errorString()), {}});
    });
    m_socket->write(head);
}

void HttpConnector::readConnectAnswer()
{
    if (m_done || abandoned())
        return;
    // Line by line: what follows the answer's head is the server's, for the handshake.
    while (m_socket->canReadLine()) {
        // Reading by line stops exactly at the blank line, so bytes after the head stay in the
        // socket for TLS.
        const QByteArray line = m_socket->readLine(kMaxProxyAnswerBytes);
        m_proxyAnswer += line;
        if (line != "\r\n" && line != "\n")
            continue;
        const QList<QByteArray> status = m_proxyAnswer.left(m_proxyAnswer.indexOf('\n')).trimmed().split(' ');
        // "HTTP/1.1 200 OK" splits into three parts and gives 200. A line of another shape gives 0
        // and ends in the refusal below.
        const int code = status.size() >= 2 && status[0].startsWith("HTTP/1.") ? status[1].toInt() : 0;
        if (code >= 200 && code < 300) {
            disconnect(m_socket, nullptr, this, nullptr);
            startTls();
        } else if (code == 407) {
            finish({kURLErrorDomain, URLErrorCannotConnectToHost,
                    QStringLiteral("The proxy %1 asks for credentials (status 407).").arg(m_route.displayName()), {}});
        } else {
            finish({kURLErrorDomain, URLErrorCannotConnectToHost,
                    QStringLiteral("The proxy %1 refused a connection to %2 (status %3).").arg(m_route.displayName(), m_url.host()).arg(code), {}});
        }
        return;
    }
    // The unfinished line still in the socket counts as well: 16000 bytes kept and 385 waiting
    // make 16385, one over the limit.
    if (m_proxyAnswer.size() + m_socket->bytesAvailable() > kMaxProxyAnswerBytes)
        finish({kURLErrorDomain, URLErrorBadServerResponse, QStringLiteral("The proxy %1 sent no answer one could read.").arg(m_route.displayName()), {}});
}

// ---- Phase 4: TLS ----

void HttpConnector::startTls()
{
    QSslConfiguration config = m_socket->sslConfiguration();
    config.setAllowedNextProtocols({kHttp11Protocol});
    m_socket->setSslConfiguration(config);
    // The socket was connected to a bare address or to the proxy, so the certificate must be
    // checked against the host of the URL instead.
    m_socket->setPeerVerifyName(m_url.host());
    // Only notes the reason and ignores no error, so the handshake still fails. errorOccurred
    // comes afterwards and uses the flag to choose the error code.
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& e : errors)
            if (e.error() != QSslError::NoError && e.error() != QSslError::UnspecifiedError)
                m_sslUntrusted = true;
    });
    connect(m_socket, &QSslSocket::encrypted, this, [this] {
        const QByteArray chosen = m_socket->sslConfiguration().nextNegotiatedProtocol();
        // An empty choice means that the server didn't take part in ALPN, which is accepted as
        // HTTP/1.1.
        if (!chosen.isEmpty() && chosen != kHttp11Protocol) {
            finish({kURLErrorDomain, URLErrorBadServerResponse,
                    QStringLiteral("The server at %1 chose the protocol \"%2\", which was not offered.").arg(m_url.host(), QString::fromLatin1(chosen.left(40))),
                    {}});
            return;
        }
        finish({});
    });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        finish({kURLErrorDomain, HttpClient::urlErrorCode(error, m_sslUntrusted), handshakeFailure(m_url.host(), m_socket->errorString()), {}});
    });
    m_socket->startClientEncryption();
}

// ---- The end ----

bool HttpConnector::abandoned()
{
    // True also after finish(), so callers can stop on either ground. An unset m_wanted means that
    // the request is wanted until the end. Giving up here doesn't call m_opened.
    if (m_done)
        return true;
    if (!m_wanted || m_wanted())
        return false;
    m_done = true;
    m_stagger.stop();
    deleteLater(); // the attempts and the winner go with it
    return true;
}

void HttpConnector::finish(const HttpError& error)
{
    if (m_done)
        return;
    m_done = true;
    m_stagger.stop();
    for (QSslSocket* attempt : std::as_const(m_attempts))
        disconnect(attempt, nullptr, this, nullptr);
    // Null when the failure came before a winner; the attempts left over are children and go with
    // the connector.
    QSslSocket* socket = std::exchange(m_socket, nullptr);
    if (socket) {
        disconnect(socket, nullptr, this, nullptr);
        if (!error) {
            // Moved to the client before the hand-over, or the deleteLater() below would destroy
            // the connection in use.
            socket->setParent(m_client);
            if (!m_opened(socket, {})) {
                socket->abort();
                socket->deleteLater();
            }
        }
    }
    if (error)
        m_opened(nullptr, error);
    // Deferred, because finish() often runs inside a signal of a socket that is still a child.
    deleteLater();
}

} // namespace platform::http
