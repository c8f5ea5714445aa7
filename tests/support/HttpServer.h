#pragma once
// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests of web-service clients.
// It answers by routes the test adds, or by a handler for fakes that keep state (method + path, optionally + query): a status, headers (such
// as Retry-After, Date, Content-Type), a body inline or from a fixture file, a delay before the
// answer, a stall (the request is read and never answered) or a reset (part of the body is sent,
// then the connection is dropped). A request no route matches gets 404. Every request is logged.
//
// Keep-alive is the default (a request with "Connection: close" ends its connection after the
// answer); request bodies come with Content-Length or chunked. Answers on one connection go out in
// order.
//
// By default the server runs on a thread of its own, so a test that blocks its main thread in a
// synchronous client still gets answers. Threading::CallerThread keeps it on the thread that
// starts it, for tests that drive everything from one event loop; that thread must then run its
// event loop (waitFor, QEventLoop, QSignalSpy::wait) while the client waits.
//
// Thread rules: start, stop and the destructor on the thread that made it; routes and the log
// from any thread.
#include "support/Wait.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace kr::test {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray path;  // as sent, without the query
    QByteArray query; // as sent, without the "?"
    HttpHeaders headers;
    QByteArray body; // chunked bodies decoded

    // The first value of the header, names compared without case; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

struct HttpReply {
    int status = 200;
    HttpHeaders headers; // Content-Length and Connection are added unless given
    QByteArray body;
    int delayMs = 0;
    bool stall = false;
    qint64 resetAfterBytes = -1; // >= 0: send that much of the body, then reset the connection
    // Set: no Content-Length, and the body (64 KiB of "x" when empty) is sent over and over until
    // the client goes away.
    bool endless = false;

    // Reads the body from a fixture file: empty when done, else one line naming the file.
    [[nodiscard]] QString setBodyFromFile(const QString& path);
    // The body gzip-compressed, with its Content-Encoding (Content-Length counts the compressed bytes).
    void setGzippedBody(const QByteArray& plain);
};

struct HttpRoute {
    QByteArray method;
    QByteArray path; // a final "*" matches any rest (names the client makes up)
    std::optional<QByteArray> query; // set: the query must be exactly this
    HttpReply reply;
    int times = -1; // how many requests the route answers; -1: every one
    // Set: the answer is made from the request (fakes that keep state); `reply` is not used.
    // Runs on the server's thread, outside the server's lock.
    std::function<HttpReply(const HttpRequest&)> respond;
};

class HttpServer {
public:
    enum class Threading { OwnThread, CallerThread };

    explicit HttpServer(Threading threading = Threading::OwnThread);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Empty when listening, else one line saying why not.
    [[nodiscard]] QString start();
    void stop();

    quint16 port() const { return m_port; }
    // http://127.0.0.1:<port> followed by pathAndQuery.
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;
    // The same on another address of this machine (the server listens on all of them after
    // listenOnAllAddresses()).
    QUrl urlOn(const QString& host, const QString& pathAndQuery = QStringLiteral("/")) const;
    // Before start(): listen on every address of the machine, not only on 127.0.0.1.
    void listenOnAllAddresses() { m_allAddresses = true; }
    // An address of this machine that is not loopback, or empty when it has none.
    static QString nonLoopbackAddress();

    // `from`, then `hops` - 1 more paths, each answering 302 to the next; the last goes to `to`.
    void addRedirectChain(const QByteArray& from, int hops, const QUrl& to);
    // Bytes handed to the system for all clients so far (what a client could have read).
    qint64 bytesSent() const { return m_bytesSent.load(); }
    void countSent(qint64 bytes) { m_bytesSent += bytes; }

    // Routes are tried in the order added; one that has answered its `times` is passed over.
    void addRoute(const HttpRoute& route);
    // Asked after the routes, on the server's thread; nullopt gives 404.
    using Handler = std::function<std::optional<HttpReply>(const HttpRequest& request)>;
    void setHandler(Handler handler);
    // The route for a request, or nullopt for 404; counts the use. Called by the connections.
    std::optional<HttpReply> takeReply(const HttpRequest& request);

    QList<HttpRequest> requests() const;
    bool waitForRequests(int count, int timeoutMs = kDefaultWaitMs) const;
    void logRequest(const HttpRequest& request);

private:
    const Threading m_threading;
    std::unique_ptr<QThread> m_thread;
    QObject* m_listener = nullptr; // lives on m_thread (or the caller's thread)
    quint16 m_port = 0;
    bool m_allAddresses = false;
    std::atomic<qint64> m_bytesSent{0};

    mutable QMutex m_mutex;
    QList<HttpRoute> m_routes;     // guarded by m_mutex
    Handler m_handler;             // guarded by m_mutex
    QList<HttpRequest> m_requests; // guarded by m_mutex
};

} // namespace kr::test
