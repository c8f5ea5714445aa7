#pragma once
// Opens one new connection for a request, along its proxy route, and hands it over ready for the
// request's head: connected, tunnelled and encrypted as the address and route need.
//
// - Addresses race (RFC 8305): the host's addresses (or the proxy's) are tried in turn, the
//   families alternating, a new attempt kStaggerMs after the last one started or at once when
//   one fails; the first to connect wins and the others end. A host whose first address
//   black-holes connects by its next one after kStaggerMs, instead of after the system's time-out.
// - Through an http proxy, https goes by CONNECT; plain http goes straight to the proxy, and the
//   request names its whole address (proxiedRequestTarget). A socks5 proxy connects by name.
// - TLS offers ALPN "http/1.1" only, so a server that speaks only HTTP/2 refuses in the handshake
//   and the error says so, instead of the connection failing later without a reason.
//
// Thread rules: on the client's thread; a child of the client. It ends itself when done, when the
// request no longer wants it (`wanted` false, asked at each step and every kStaggerMs), or with
// the client.
#include "platform/http/HttpTypes.h"
#include "platform/http/ProxyRules.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>

class QSslSocket;

namespace platform::http {

class HttpConnector : public QObject {
    Q_OBJECT
public:
    static constexpr int kStaggerMs = 250;
    // The most a proxy's answer to CONNECT may hold before the tunnel.
    static constexpr qint64 kMaxProxyAnswerBytes = 16 * 1024;

    // Takes the connection (a socket reparented to the client) or the error; returns false when
    // the request no longer wants it, and the connector then closes it.
    using Opened = std::function<bool(QSslSocket* socket, const HttpError& error)>;
    using Wanted = std::function<bool()>;

    HttpConnector(QObject* client, const QUrl& url, const ProxyRoute& route, Wanted wanted, Opened opened);
    ~HttpConnector() override;
    void start();

    // The request line's target for a request on `socket`: the whole address when the socket goes
    // to an http proxy for plain http, else `originForm` (path and query).
    static QByteArray proxiedRequestTarget(const QSslSocket* socket, const QUrl& url, const QByteArray& originForm);
    // The Proxy-Authorization a request on `socket` carries, or empty.
    static QByteArray proxyAuthorization(const QSslSocket* socket);
    // The message of a failed handshake: one naming HTTP/2 when the server refused http/1.1.
    static QString handshakeFailure(const QString& host, const QString& socketError);

private:
    // ---- Phases ----
    void resolve();
    void race(const QList<QHostAddress>& addresses);
    void startNextAttempt();
    void attemptFailed(QSslSocket* socket);
    void won(QSslSocket* socket);
    void sendConnect();
    void readConnectAnswer();
    void startTls();
    void finish(const HttpError& error);
    bool abandoned();
    QSslSocket* newSocket();

    QObject* m_client;
    QUrl m_url;
    ProxyRoute m_route;
    Wanted m_wanted;
    Opened m_opened;
    QString m_host; // what the first hop connects to: the proxy or the address's host
    quint16 m_port = 0;
    QList<QHostAddress> m_pending; // addresses not yet tried, in the order to try
    QList<QSslSocket*> m_attempts; // attempts in flight, children of the connector
    QSslSocket* m_socket = nullptr; // the winner
    QTimer m_stagger;
    HttpError m_lastError;
    QByteArray m_proxyAnswer;
    bool m_sslUntrusted = false;
    bool m_done = false;
};

} // namespace platform::http
