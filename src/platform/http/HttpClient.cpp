/*
 * Carries each request from send() to its completion on the client's own thread, and applies the
 * rules on which addresses, redirects and log lines are allowed. send() queues start(), which
 * resolves the address, logs a redacted line, lists the request in m_active and hands it to its
 * HttpTransferState. A connection comes from openConnection(), which settles the proxy route
 * (environment, then a shared cache, then the desktop's settings) before connectAlong() takes an
 * idle socket or has a new one made. Sockets handed to keepIdleConnection() wait in m_idle until
 * they are reused, age out or show activity. Process-wide state, the client list with its stop
 * flag and the cached routes, sits behind two mutexes because clients may live on different
 * threads.
 */
#include "platform/http/HttpClient.h"

#include "platform/http/HttpConnector.h"
#include "platform/http/HttpTransfer.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QLoggingCategory>
#include <QSet>
#include <QSslSocket>
#include <QTimeZone>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcHttp, "kr.http")

namespace platform::http {

namespace {

const QString kRedacted = QStringLiteral("<redacted>");

// Query keys and body fields never written to the log, whatever the engine adds.
const QStringList kBuiltInSecretKeys{
    QStringLiteral("password"), QStringLiteral("passwd"), QStringLiteral("pwd"), QStringLiteral("token"),
    QStringLiteral("access_token"), QStringLiteral("refresh_token"), QStringLiteral("id_token"), QStringLiteral("client_secret"),
    QStringLiteral("secret"), QStringLiteral("api_key"), QStringLiteral("apikey"), QStringLiteral("sessionid"),
    QStringLiteral("digest"), QStringLiteral("signature"), QStringLiteral("code"), QStringLiteral("key")};
// Words that make any key or header name secret.
const QStringList kSecretWords{QStringLiteral("password"), QStringLiteral("token"), QStringLiteral("secret"),
                               QStringLiteral("digest"), QStringLiteral("auth"), QStringLiteral("cookie"),
                               QStringLiteral("session")};

// A matching header is left out of the log line altogether, name included. The words match
// anywhere in the name, so "Proxy-Authorization" is caught by "auth"; "x-api-key" contains none of
// them and needs its own test.
bool isSecretHeader(const QByteArray& name)
{
    const QString lower = QString::fromLatin1(name).toLower();
    for (const QString& word : kSecretWords)
        if (lower.contains(word))
            return true;
    return lower == QLatin1String("x-api-key");
}

} // namespace

void Transfer::cancel()
{
    // The queued call holds its own reference to the state, so the handle may be dropped right
    // after cancel() without losing the abort. As the call is queued even on the client's own
    // thread, the completion does not run inside cancel().
    auto state = m_state;
    if (!state || state->finished.load() || !state->client)
        return;
    QMetaObject::invokeMethod(state->client, [state] { state->abortWith(URLErrorCancelled, QStringLiteral("cancelled")); }, Qt::QueuedConnection);
}

bool Transfer::isFinished() const { return m_state && m_state->finished.load(); }

namespace {
// Every client of the process, so that quitting can end their requests. g_clientsMutex guards
// both; it is taken alone (posting an event under it takes only Qt's queue lock).
QMutex g_clientsMutex;
QSet<HttpClient*> g_clients;
bool g_transfersStopped = false;

const QString kCancelled = QStringLiteral("cancelled");
} // namespace

HttpClient::HttpClient(QObject* parent) : QObject(parent)
{
    QMutexLocker lock(&g_clientsMutex);
    g_clients.insert(this);
}

HttpClient::~HttpClient()
{
    {
        // Leaving the list first means that stopAllTransfers() can no longer post to this client
        // once its teardown begins. The lock is released before cancelActive(), whose completions
        // may run caller code that creates or frees other clients and so needs the same mutex.
        QMutexLocker lock(&g_clientsMutex);
        g_clients.remove(this);
    }
    cancelActive();
    // A copy, because dropIdleConnection() erases from m_idle while the loop runs.
    const auto idle = m_idle.values();
    for (QSslSocket* socket : idle)
        dropIdleConnection(socket);
    // The client may go from inside one of its sockets' signals (a completion dropping the last
    // owner), and the socket's own code runs on after its handlers return: sockets leave the
    // client and are freed from the event loop, never at once.
    const auto sockets = findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly);
    for (QSslSocket* socket : sockets) {
        // No later signal of the socket may reach this half-destroyed client. The parent is
        // cleared because ~QObject would otherwise delete the socket as a child as soon as this
        // destructor's body ends.
        socket->disconnect(this);
        socket->setParent(nullptr);
        socket->deleteLater();
    }
}

// Requests still running end as cancelled, so every completion runs once.
void HttpClient::cancelActive()
{
    // Finishing requests take themselves out of m_active, so the loop walks a copy. The copy also
    // keeps each state alive until its abortWith() has returned.
    const auto active = m_active.values();
    for (const auto& state : active)
        state->abortWith(URLErrorCancelled, kCancelled);
}

// Holding the mutex throughout keeps every listed pointer valid while calls are posted, since a
// client must take the same mutex to leave the list. The aborts run later, each on its own
// client's thread, so this returns before the requests have ended.
void HttpClient::stopAllTransfers()
{
    QMutexLocker lock(&g_clientsMutex);
    g_transfersStopped = true;
    // A client freed meanwhile takes its queued call with it.
    for (HttpClient* client : std::as_const(g_clients))
        QMetaObject::invokeMethod(client, [client] { client->cancelActive(); }, Qt::QueuedConnection);
}

// Only lets later requests through: those already cancelled are not restarted, and cancelActive()
// calls still queued from the stop will run.
void HttpClient::resumeAllTransfers()
{
    QMutexLocker lock(&g_clientsMutex);
    g_transfersStopped = false;
}

// ---- Idle connections ----

namespace {
const char* const kIdleSinceProperty = "krIdleSince";
}

// Tries the kept sockets for this key until one is usable and discards those that fail, so a null
// result means none is left under the key.
QSslSocket* HttpClient::takeIdleConnection(const QString& origin, int maxIdleMs)
{
    while (QSslSocket* socket = m_idle.value(origin)) {
        m_idle.remove(origin, socket);
        // Must come before abort(): the disconnected signal would otherwise run the drop handler
        // set in keepIdleConnection() on a socket that is already being discarded here.
        QObject::disconnect(socket, nullptr, this, nullptr);
        // Both times come from QDeadlineTimer's clock in milliseconds, so a change of the wall
        // clock does not matter. A socket stored at 10000 and asked for at 11500 has been idle for
        // 1500, which is fresh under a limit of 2000 but not under 1000.
        const bool fresh = QDeadlineTimer::current().deadline() - socket->property(kIdleSinceProperty).toLongLong() < maxIdleMs;
        // Unread bytes on an idle connection belong to no request, and would be taken for the
        // start of the next answer.
        if (fresh && socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
            return socket;
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

void HttpClient::keepIdleConnection(const QString& origin, QSslSocket* socket)
{
    // The limit counts sockets under one key, which includes the proxy route, so direct and
    // proxied connections to a host are counted apart. With four already kept, a fifth is closed.
    if (m_idle.count(origin) >= kMaxIdleConnectionsPerOrigin || socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setProperty(kIdleSinceProperty, QDeadlineTimer::current().deadline());
    m_idle.insert(origin, socket);
    // Closed, failed or talking while idle: of no further use.
    const auto drop = [this, socket] { dropIdleConnection(socket); };
    connect(socket, &QAbstractSocket::disconnected, this, drop);
    connect(socket, &QAbstractSocket::errorOccurred, this, drop);
    connect(socket, &QIODevice::readyRead, this, drop);
}

void HttpClient::dropIdleConnection(QSslSocket* socket)
{
    // Searches by value, since the signal handlers know the socket but not its key. A socket that
    // is not in the map is still closed and freed.
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        if (it.value() == socket) {
            m_idle.erase(it);
            break;
        }
    }
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

// ---- New connections and their route ----

namespace {
// The desktop's proxy answer by origin, for all clients (a feed's fetcher makes a client per fetch).
struct SystemRoute {
    ProxyRoute route;
    qint64 until = 0; // QDeadlineTimer's clock
};
QMutex g_systemRoutesMutex;
// An entry past its time is passed over and then overwritten by the next answer for that origin.
QHash<QString, SystemRoute> g_systemRoutes; // guarded by g_systemRoutesMutex

// Scheme and host are lowered, the host is in its encoded form and the port is written out, so
// addresses that differ only in letter case, path or query share one route and one set of
// connections.
QString routeOrigin(const QUrl& url)
{
    return QStringLiteral("%1://%2:%3").arg(url.scheme().toLower(), url.host(QUrl::FullyEncoded).toLower()).arg(portOfUrl(url));
}
} // namespace

void HttpClient::openConnection(const QUrl& url, int maxIdleMs, std::function<bool()> wanted, Connected done)
{
    HttpError error;
    // Three outcomes: a route is used at once, an error ends the attempt, and neither of them
    // leads on to the desktop's answer.
    if (const auto route = ProxyRules::fromEnvironment(url, &error)) {
        connectAlong(url, *route, maxIdleMs, std::move(wanted), std::move(done));
        return;
    }
    if (error) {
        done(nullptr, {}, false, error);
        return;
    }
    const QString origin = routeOrigin(url);
    {
        QMutexLocker lock(&g_systemRoutesMutex);
        if (const auto it = g_systemRoutes.constFind(origin); it != g_systemRoutes.constEnd() && it->until > QDeadlineTimer::current().deadline()) {
            const ProxyRoute route = it->route;
            // Released before going on, because connectAlong() may call `done` at once, and that
            // code must not run under this mutex.
            lock.unlock();
            connectAlong(url, route, maxIdleMs, std::move(wanted), std::move(done));
            return;
        }
    }
    // The desktop's settings may take a while (a proxy script, a helper process): asked on a
    // pool thread, answered here. A client gone meanwhile takes its watcher with it.
    auto promise = std::make_shared<QPromise<ProxyRoute>>();
    auto* watcher = new QFutureWatcher<ProxyRoute>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, url, origin, maxIdleMs, wanted, done] {
        watcher->deleteLater();
        // A future that finished without a result gives a default route, which is then cached like
        // any other answer.
        const ProxyRoute route = watcher->future().resultCount() > 0 ? watcher->result() : ProxyRoute{};
        {
            QMutexLocker lock(&g_systemRoutesMutex);
            // Stored even when the request no longer wants its connection, so the next one to this
            // origin is spared the question. Requests that arrive before the first answer each ask
            // for themselves.
            g_systemRoutes.insert(origin, {route, QDeadlineTimer::current().deadline() + kSystemProxyCacheMs});
        }
        if (!wanted || wanted())
            connectAlong(url, route, maxIdleMs, wanted, done);
    });
    // Set only after the finished handler is connected, so that the end of the query cannot be
    // missed.
    watcher->setFuture(promise->future());
    promise->start();
    // The job captures the promise and the address but not the client, which may be gone before
    // the desktop answers.
    QThreadPool::globalInstance()->start([promise, url] {
        promise->addResult(ProxyRules::fromSystem(url));
        promise->finish();
    });
}

void HttpClient::connectAlong(const QUrl& url, const ProxyRoute& route, int maxIdleMs, std::function<bool()> wanted, Connected done)
{
    // The route is part of the key, so a connection made through one proxy is never handed to a
    // request that should go direct or through another.
    const QString key = routeOrigin(url) + route.key();
    if (QSslSocket* idle = takeIdleConnection(key, maxIdleMs)) {
        // A false result means the request ended meanwhile; the unused socket goes back under the
        // same key, its idle time counted from now.
        if (!done(idle, key, true, {}))
            keepIdleConnection(key, idle);
        return;
    }
    auto* connector = new HttpConnector(this, url, route, std::move(wanted), [key, done](QSslSocket* socket, const HttpError& error) {
        return done(socket, key, false, error);
    });
    connector->start();
}

void HttpClient::setRedactedKeys(const QStringList& keys)
{
    m_redactedKeys.clear();
    for (const QString& key : keys)
        m_redactedKeys << key.toLower();
}

bool HttpClient::isSecretKey(const QString& key) const
{
    const QString lower = key.toLower();
    // These two lists match whole names only, so "key" is secret but "keyword" is not. The words
    // below match anywhere, so "author" is redacted too, through "auth".
    if (kBuiltInSecretKeys.contains(lower) || m_redactedKeys.contains(lower))
        return true;
    for (const QString& word : kSecretWords)
        if (lower.contains(word))
            return true;
    return false;
}

// ---- Rules ----

bool HttpClient::isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Parses the text as a literal address and looks nothing up; a name gives a null address and
    // so counts as not loopback.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

namespace {
// Compared for equality only; the order of the values carries no meaning.
enum class Reach { Loopback, LinkLocal, Private, Public };

// Where an address leads by its text alone; names other than localhost count as public.
Reach reachOf(const QString& host)
{
    if (HttpClient::isLoopbackHost(host) || host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return Reach::Loopback;
    QHostAddress address(host);
    if (address.isNull())
        return Reach::Public;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped); // IPv4, or IPv6 mapping an IPv4 address
    if (mapped)
        address = QHostAddress(v4);
    if (address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6))
        return Reach::Loopback;
    if (address.isLinkLocal())
        return Reach::LinkLocal;
    static const QList<QPair<QHostAddress, int>> privateRanges{
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),     QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")), QHostAddress::parseSubnet(QStringLiteral("100.64.0.0/10")),
        QHostAddress::parseSubnet(QStringLiteral("fc00::/7")),       QHostAddress::parseSubnet(QStringLiteral("fec0::/10"))};
    for (const auto& range : privateRanges)
        if (address.isInSubnet(range))
            return Reach::Private;
    return Reach::Public;
}
} // namespace

HttpError HttpClient::checkRedirect(const QUrl& from, const QUrl& to, bool allowPlainHttp)
{
    if (HttpError e = checkAddress(to, allowPlainHttp))
        return e;
    const Reach source = reachOf(from.host());
    const Reach target = reachOf(to.host());
    // A loopback source may redirect to any reach. A private source may go to another private
    // address but not to loopback or link-local. A source given as a name counts as Public, so
    // even a host on the local network, when addressed by name, may not redirect to 10.0.0.7.
    const bool inward = source != Reach::Loopback && (target == Reach::Loopback || target == Reach::LinkLocal ||
                                                       (target == Reach::Private && source == Reach::Public));
    if (inward)
        return {kURLErrorDomain, URLErrorRedirectToNonExistentLocation,
                QStringLiteral("A redirect from %1 to an address on this machine or its network is not followed.").arg(from.host()), {}};
    return {};
}

HttpError HttpClient::checkAddress(const QUrl& url, bool allowPlainHttp)
{
    // The tests run from general to specific and the first failure decides the code: an ftp
    // address without a host is reported as an unsupported scheme, not as a missing host.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid())
        return {kURLErrorDomain, URLErrorBadURL, QStringLiteral("The address is not valid."), {}};
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return {kURLErrorDomain, URLErrorUnsupportedURL, QStringLiteral("Only http and https addresses are fetched."), {}};
    if (url.host().isEmpty())
        return {kURLErrorDomain, URLErrorBadURL, QStringLiteral("The address has no host."), {}};
    if (scheme == QLatin1String("http") && !allowPlainHttp && !isLoopbackHost(url.host()))
        return {kURLErrorDomain, URLErrorRequiresSecureConnection, QStringLiteral("Only secure (https) connections are allowed to this service."), {}};
    return {};
}

qint64 HttpClient::urlErrorCode(int socketError, bool sslUntrusted)
{
    // sslUntrusted matters only for a failed handshake; the other socket errors map the same way
    // whatever its value.
    switch (static_cast<QAbstractSocket::SocketError>(socketError)) {
    case QAbstractSocket::HostNotFoundError:
        return URLErrorCannotFindHost;
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyNotFoundError:
        return URLErrorCannotConnectToHost;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::ProxyConnectionClosedError:
        return URLErrorNetworkConnectionLost;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return URLErrorTimedOut;
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::TemporaryError:
        return URLErrorNotConnectedToInternet;
    case QAbstractSocket::SslHandshakeFailedError:
        return sslUntrusted ? URLErrorServerCertificateUntrusted : URLErrorSecureConnectionFailed;
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return URLErrorSecureConnectionFailed;
    case QAbstractSocket::ProxyProtocolError:
        return URLErrorBadServerResponse;
    default:
        return URLErrorUnknown;
    }
}

std::optional<qint64> HttpClient::parseRetryAfter(const QByteArray& value, double nowUnix)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const qint64 seconds = text.toLongLong(&isNumber);
    // "120" gives 120, while "-5" gives nullopt rather than being tried as a date.
    if (isNumber)
        return seconds < 0 ? std::nullopt : std::optional<qint64>(seconds);
    // The HTTP date form ("Sun, 08 Mar 2026 12:01:00 GMT"), else any RFC 2822 date.
    QString date = QString::fromLatin1(text);
    QDateTime at;
    if (date.endsWith(QLatin1String(" GMT"))) {
        // Read in the C locale, because the English day and month names must parse whatever the
        // user's language. The last four characters, " GMT", are cut off since the pattern has no
        // zone.
        at = QLocale::c().toDateTime(date.chopped(4), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
        // The parsed time carries local time until this line, which keeps the clock reading and
        // declares it UTC. Without it the wait would be wrong by the user's offset from UTC.
        at.setTimeZone(QTimeZone::utc());
    }
    if (!at.isValid())
        at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    // With the date 12:01:00 GMT and a present time of 12:00:00 the wait is 60; at 12:05:00 it
    // would be -240 and is returned as 0.
    const qint64 wait = at.toSecsSinceEpoch() - static_cast<qint64>(nowUnix);
    return wait < 0 ? 0 : wait;
}

// ---- The log ----

QString HttpClient::redactedUrl(const QUrl& url) const
{
    QUrl out = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment | (m_logsQueries ? QUrl::None : QUrl::RemoveQuery));
    if (out.hasQuery()) {
        QUrlQuery query(out);
        // Items stay percent-encoded so the logged address keeps its form, but each name is
        // decoded for the test; otherwise "%70assword" would pass as harmless.
        auto items = query.queryItems(QUrl::FullyEncoded);
        for (auto& [key, value] : items)
            if (isSecretKey(QUrl::fromPercentEncoding(key.toUtf8())))
                value = kRedacted;
        query.setQueryItems(items);
        out.setQuery(query);
    }
    return out.toString(QUrl::FullyEncoded);
}

namespace {
// Walks the whole tree. A secret name loses its entire value, even an object or array, while other
// values are searched further: in {"user":{"token":"a","id":7}} only "a" is replaced. Array
// elements have no name and are judged by the objects inside them.
QJsonValue redactJson(const QJsonValue& value, const std::function<bool(const QString&)>& secret)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = secret(it.key()) ? QJsonValue(kRedacted) : redactJson(it.value(), secret);
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = redactJson(*it, secret);
        return array;
    }
    return value;
}
} // namespace

QString HttpClient::redactedBody(const QByteArray& body, const QByteArray& contentType) const
{
    if (body.isEmpty())
        return {};
    const auto secret = [this](const QString& key) { return isSecretKey(key); };
    const QByteArray type = contentType.toLower();
    if (type.contains("json")) {
        // A body that claims to be JSON but does not parse is never quoted; it falls through to
        // the byte count at the end, as do content types not handled here.
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (doc.isObject())
            return QString::fromUtf8(QJsonDocument(redactJson(doc.object(), secret).toObject()).toJson(QJsonDocument::Compact));
        if (doc.isArray())
            return QString::fromUtf8(QJsonDocument(redactJson(doc.array(), secret).toArray()).toJson(QJsonDocument::Compact));
    } else if (type.contains("x-www-form-urlencoded")) {
        QUrlQuery form(QString::fromUtf8(body));
        auto items = form.queryItems(QUrl::FullyEncoded);
        for (auto& [key, value] : items)
            if (secret(QUrl::fromPercentEncoding(key.toUtf8())))
                value = kRedacted;
        form.setQueryItems(items);
        return form.toString(QUrl::FullyEncoded);
    }
    return QStringLiteral("<%1 bytes>").arg(body.size());
}

void HttpClient::appendLog(const QString& line)
{
    qCDebug(lcHttp).noquote() << line;
    // The lock is needed because requestLog() may be called from another thread while the client's
    // thread adds lines.
    QMutexLocker lock(&m_logMutex);
    m_log << line;
    while (m_log.size() > kLogCapacity)
        m_log.removeFirst();
}

QStringList HttpClient::requestLog() const
{
    QMutexLocker lock(&m_logMutex);
    return m_log;
}

// ---- Sending ----

std::shared_ptr<Transfer> HttpClient::send(const Request& request, Completion done)
{
    auto state = std::make_shared<HttpTransferState>(this, request, std::move(done));
    // Always queued: the completion never runs inside send().
    QMetaObject::invokeMethod(this, [this, state] { start(state); }, Qt::QueuedConnection);
    return std::make_shared<Transfer>(state);
}

void HttpClient::start(const std::shared_ptr<HttpTransferState>& state)
{
    // A request that has already finished is neither logged nor begun.
    if (state->finished.load())
        return;
    const Request& r = state->request();
    // Usual URL resolution applies, so the base's final slash matters: "items" against a base path
    // "/v1/" gives "/v1/items", but against "/v1" it gives "/items".
    const QUrl url = r.url.isRelative() && m_baseUrl.isValid() ? m_baseUrl.resolved(r.url) : r.url;

    QByteArray contentType;
    QStringList shownHeaders;
    for (const auto& [name, value] : r.headers) {
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            contentType = value;
        if (!isSecretHeader(name))
            shownHeaders << QStringLiteral("%1: %2").arg(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    const QString body = r.file ? QStringLiteral("<file %1, %2 bytes>").arg(r.file->fileName, QString::number(r.file->data.size()))
                                : redactedBody(r.body, contentType);
    appendLog(QStringLiteral("%1 %2%3%4")
                  .arg(QString::fromLatin1(r.method), redactedUrl(url),
                       shownHeaders.isEmpty() ? QString() : QStringLiteral(" [") + shownHeaders.join(QStringLiteral(", ")) + QLatin1Char(']'),
                       body.isEmpty() ? QString() : QStringLiteral(" body: ") + body));

    // Listed before begin(), so that a request ending at once finds its entry to remove; inserted
    // afterwards, it would stay listed.
    m_active.insert(state.get(), state);
    state->begin(url, r.timeoutSeconds > 0 ? r.timeoutSeconds : m_timeoutSeconds, r.maxBodyBytes > 0 ? r.maxBodyBytes : m_maxBodyBytes);
    QMutexLocker lock(&g_clientsMutex);
    // Read after the request is listed, which leaves no gap: a stop set before this point is seen
    // here, and one set later has posted a cancelActive() that runs on this thread after start()
    // returns and finds the request in m_active.
    const bool stopped = g_transfersStopped;
    // The abort may run the completion, which may create or free a client and would then wait for
    // this same mutex.
    lock.unlock();
    if (stopped)
        state->abortWith(URLErrorCancelled, kCancelled);
}

void HttpClient::vetRedirect(const QUrl& from, const QUrl& to, std::function<void(const HttpError&)> decide)
{
    const HttpError e = checkRedirect(from, to, m_allowPlainHttp);
    // No lookup is needed when the text alone already refuses, when the source is loopback and may
    // go to any reach, or when the target is a literal address that has just been judged.
    if (e || reachOf(from.host()) == Reach::Loopback || !QHostAddress(to.host()).isNull()) {
        decide(e);
        return;
    }
    // A name is judged by the addresses it has now.
    QHostInfo::lookupHost(to.host(), this, [this, decide, from, to](const QHostInfo& info) {
        for (const QHostAddress& address : info.addresses()) {
            // The copy exists only for the check: it puts the resolved address in place of the
            // name so that checkRedirect() can judge it as a literal.
            QUrl resolved = to;
            resolved.setHost(address.toString());
            if (const HttpError refusal = checkRedirect(from, resolved, m_allowPlainHttp)) {
                decide(refusal);
                return;
            }
        }
        decide({});
    });
}

} // namespace platform::http
