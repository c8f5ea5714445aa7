#pragma once
// The HTTP client every web service uses. It speaks HTTP/1.1 over its own connections (kept open
// between requests to the same origin), so that it can bound what it reads (HttpTransfer.h).
//
// - Addresses: https, or plain http only to loopback hosts, unless the client is made for feeds
//   that the user names by address (allowPlainHttp); never any other scheme. Redirects follow the
//   same rule; a redirect elsewhere ends the request. Up to kMaxRedirects redirects are followed,
//   never from a host beyond this machine to one on it, nor from a public host into a private
//   network (a feed must not reach the services of the network it is read in).
// - Each request has a transfer time-out (no data for that long ends it with -1001). It follows
//   platform::Clock, so tests move the clock instead of waiting.
// - Bodies larger than maxBodyBytes end the request with -1103 instead of filling memory; a
//   download goes to its file as it arrives. A request never holds more than its limit plus one
//   socket read buffer, whatever the server sends, and reads only as fast as its thread takes it.
// - Only complete final answers count: a 1xx without a final answer, a malformed head or framing,
//   a body that can't be decoded, or one cut short (compressed or not) is a transport failure.
// - Credentials in the address answer a 401 that asks for Basic ones; they, and Authorization and
//   Cookie headers, never follow a redirect to another origin.
// - Each request's proxy is chosen as it is sent (ProxyRules.h): the proxy variables of the
//   environment, else the desktop's settings. New connections race the host's addresses and
//   offer only HTTP/1.1 in TLS (HttpConnector.h).
// - Nothing is cached. Transport failures carry the URL-loading codes of HttpError.
// - 429 and 503 answers carry their Retry-After (seconds or an HTTP date) as seconds from now.
// - The request log never holds Authorization headers, cookies, user info, or the query keys and
//   body fields named secret (a built-in list plus each engine's own).
//
// Thread rules: the client lives on the thread that made it, which runs an event loop; send() and
// Transfer::cancel() may be called from any thread and are carried over to it. Completions run on
// the client's thread, exactly once per request. The log is guarded by m_logMutex; the idle
// connections and the requests in flight are used on the client's thread only. The desktop's
// proxy answers are shared by all clients (g_systemRoutes in HttpClient.cpp, guarded by
// g_systemRoutesMutex, which is never held while another lock is taken). The process's list of
// clients (for stopAllTransfers) has a lock of its own, taken alone.
#include "platform/http/HttpTypes.h"
#include "platform/http/ProxyRules.h"

#include <QHash>
#include <QMultiHash>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QSslSocket;

namespace platform::http {

class HttpTransferState;

// The handle of one request in flight.
class Transfer {
public:
    explicit Transfer(std::shared_ptr<HttpTransferState> state) : m_state(std::move(state)) {}
    // Ends the request with -999, unless it has already finished.
    void cancel();
    bool isFinished() const;

private:
    std::shared_ptr<HttpTransferState> m_state;
};

class HttpClient : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const Response&)>;

    static constexpr int kDefaultTimeoutSeconds = 60;
    static constexpr qint64 kDefaultMaxBodyBytes = 50LL * 1024 * 1024;
    static constexpr int kMaxRedirects = 10;
    static constexpr int kLogCapacity = 200;
    static constexpr int kMaxIdleConnectionsPerOrigin = 4;
    // An idle connection older than this is not used again (a server or network may have dropped it).
    static constexpr int kIdleConnectionMs = 30 * 1000;
    // A request that must not be sent twice (POST, PATCH) takes only a connection idle for less
    // than this: a server seldom closes one so soon, so the one resend on a closed kept
    // connection (as Qt's own client does) is then rare for them.
    static constexpr int kFreshIdleConnectionMs = 2 * 1000;
    // How long the desktop's proxy answer for an origin is used before it is asked again.
    static constexpr int kSystemProxyCacheMs = 30 * 1000;

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // Relative request URLs resolve against it.
    void setBaseUrl(const QUrl& base) { m_baseUrl = base; }
    QUrl baseUrl() const { return m_baseUrl; }
    void setTimeoutSeconds(double seconds) { m_timeoutSeconds = seconds; }
    double timeoutSeconds() const { return m_timeoutSeconds; }
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }
    qint64 maxBodyBytes() const { return m_maxBodyBytes; }
    // Plain http to any host (subscribed feeds); otherwise only to loopback hosts.
    void setAllowPlainHttp(bool allow) { m_allowPlainHttp = allow; }
    bool allowPlainHttp() const { return m_allowPlainHttp; }
    // Query keys and body fields (JSON or form) to redact in the log, beside the built-in ones.
    void setRedactedKeys(const QStringList& keys);
    // Off: the log shows addresses without any query (addresses whose query may hold anything).
    void setLogsQueries(bool on) { m_logsQueries = on; }

    // Starts the request; `done` runs once on the client's thread.
    std::shared_ptr<Transfer> send(const Request& request, Completion done);

    // At quit: every client's requests end as cancelled (-999), whatever they are waiting for,
    // and later ones are cancelled at once, until resumeAllTransfers(). Any thread.
    static void stopAllTransfers();
    static void resumeAllTransfers();

    // The last kLogCapacity requests, one redacted line each, oldest first.
    QStringList requestLog() const;

    // ---- Rules, also used by callers that check an address before sending ----
    // Null when the client may fetch the address, else the error (-1002 bad scheme, -1000 no
    // host, -1022 plain http to a remote host without allowPlainHttp).
    static HttpError checkAddress(const QUrl& url, bool allowPlainHttp);
    static bool isLoopbackHost(const QString& host);
    // Null when a redirect from `from` may go to `to`: the address rules, and never from a host
    // beyond this machine to a loopback or link-local one, nor from a public address or name to a
    // private range (-1010). Judges the host's text; a redirect to a name is also judged by the
    // addresses the name resolves to.
    static HttpError checkRedirect(const QUrl& from, const QUrl& to, bool allowPlainHttp);
    // The URL-loading code of a socket error (QAbstractSocket::SocketError); sslUntrusted: the
    // handshake failed on the certificate's trust rather than on the protocol.
    static qint64 urlErrorCode(int socketError, bool sslUntrusted);
    // Seconds from now for a Retry-After value (seconds or an HTTP date); nullopt when it reads
    // as neither. A date in the past gives 0.
    static std::optional<qint64> parseRetryAfter(const QByteArray& value, double nowUnixSeconds);
    // The URL without user info, with the secret query values replaced; the line written to the log.
    QString redactedUrl(const QUrl& url) const;
    QString redactedBody(const QByteArray& body, const QByteArray& contentType) const;

private:
    void start(const std::shared_ptr<HttpTransferState>& state);
    void cancelActive();
    void appendLog(const QString& line);
    bool isSecretKey(const QString& key) const;
    // Calls `decide` (perhaps at once) with checkRedirect's verdict, after looking up a name.
    void vetRedirect(const QUrl& from, const QUrl& to, std::function<void(const HttpError&)> decide);
    // Idle connections by origin ("scheme://host:port"), children of the client.
    // One idle for less than maxIdleMs, or null.
    QSslSocket* takeIdleConnection(const QString& origin, int maxIdleMs);
    void keepIdleConnection(const QString& origin, QSslSocket* socket);
    void dropIdleConnection(QSslSocket* socket);
    // A request's connection: a kept one to the same origin along the same proxy route (idle for
    // under maxIdleMs), else a new one (HttpConnector). `done` gets the socket and its key for
    // keeping it afterwards, or the error, perhaps at once; it returns false when the request no
    // longer wants the connection. `wanted` is asked while a new connection is being made.
    using Connected = std::function<bool(QSslSocket* socket, const QString& key, bool reused, const HttpError& error)>;
    void openConnection(const QUrl& url, int maxIdleMs, std::function<bool()> wanted, Connected done);
    void connectAlong(const QUrl& url, const ProxyRoute& route, int maxIdleMs, std::function<bool()> wanted, Connected done);

    QMultiHash<QString, QSslSocket*> m_idle;
    // Requests started and not yet complete; they remove themselves.
    QHash<HttpTransferState*, std::shared_ptr<HttpTransferState>> m_active;
    QUrl m_baseUrl;
    double m_timeoutSeconds = kDefaultTimeoutSeconds;
    qint64 m_maxBodyBytes = kDefaultMaxBodyBytes;
    bool m_allowPlainHttp = false;
    bool m_logsQueries = true;
    QStringList m_redactedKeys; // lower case

    mutable QMutex m_logMutex;
    QStringList m_log; // guarded by m_logMutex
    friend class HttpTransferState;
};

} // namespace platform::http
