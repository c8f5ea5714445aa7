/*
 * Runs a scripted HTTP/1.1 server on a free port. The listener gives each accepted socket a
 * Connection, which buffers input, cuts out one request at a time, logs it, asks the server for a
 * reply and writes it, possibly late, cut off by a reset, without end, or not at all. Routes,
 * handler and request log are shared with the test behind one mutex; the parsing state belongs to
 * each connection. URLs are useful only between start() and stop(), as the port is known once the
 * listener is up.
 */
#include "support/HttpServer.h"

#include "platform/dispatch/HandOver.h"

#include <QFile>
#include <QNetworkInterface>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>
#include <zlib.h>

namespace kr::test {

namespace {

constexpr int kServerThreadStopMs = 5000;
constexpr int kFlushMs = 2000;
// An endless body keeps this much queued in the socket: written as fast as the client reads.
constexpr qint64 kEndlessQueueBytes = 256 * 1024;
// The listener's start on the server's thread, waited for by the thread that starts the server.
char g_listenHandOver;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool hasHeader(const HttpHeaders& headers, const QByteArray& name)
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The first match wins. An absent header and an empty one both give an empty value; hasHeader()
// tells them apart.
QByteArray headerValue(const HttpHeaders& headers, const QByteArray& name)
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// A chunked body from data[from]: the decoded body and where the message ends, or nullopt while
// incomplete. Chunk extensions and trailers are read past.
struct Chunked {
    QByteArray body;
    // Counted from the start of the data, not from the body, so the caller can remove that many
    // bytes from its buffer.
    qsizetype end = 0;
    bool malformed = false;
};
// Keeps nothing between calls: an incomplete body is decoded again from its first chunk when more
// data is in. "3\r\nabc\r\n0\r\n\r\n" read from 0 gives the body "abc" and end 13.
std::optional<Chunked> decodeChunked(const QByteArray& data, qsizetype from)
{
    Chunked out;
    qsizetype pos = from;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return std::nullopt;
        bool ok = false;
        // The size is hexadecimal and ends at any ';': "1a;x=1" means 26 bytes.
        const qsizetype size = data.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            out.malformed = true;
            return out;
        }
        pos = lineEnd + 2;
        if (size == 0)
            break;
        // The extra 2 waits for the CRLF behind the chunk's data as well, so pos never moves past
        // what has arrived.
        if (data.size() < pos + size + 2)
            return std::nullopt;
        out.body += data.mid(pos, size);
        pos += size + 2;
    }
    for (;;) { // trailers, up to the empty line
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return std::nullopt;
        const bool last = lineEnd == pos;
        pos = lineEnd + 2;
        if (last)
            break;
    }
    out.end = pos;
    return out;
}

// One client connection: reads requests, answers them in order.
class Connection : public QObject {
public:
    // A child of the socket, so it dies with it; the socket in turn deletes itself once
    // disconnected. For an endless body, each report of written bytes also refills the queue.
    Connection(QTcpSocket* socket, HttpServer* server) : QObject(socket), m_socket(socket), m_server(server)
    {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::readRequests);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
            m_server->countSent(bytes);
            if (!m_endlessChunk.isEmpty())
                topUp();
        });
    }

private:
    // Incomplete leaves the buffer as it was, to be parsed again from the start; Done has removed
    // exactly one request from it.
    enum class Parse { Incomplete, Done, Malformed };

    void readRequests()
    {
        // Input is collected even while an answer is pending. One read may hold several requests,
        // so the loop goes on until the buffer has no full one left or answer() sets m_busy.
        m_buffer += m_socket->readAll();
        while (!m_busy) {
            HttpRequest request;
            const Parse parsed = parseRequest(request);
            if (parsed == Parse::Incomplete)
                return;
            if (parsed == Parse::Malformed) {
                // Closes the connection, since after a malformed request there is no telling where
                // the next one starts.
                answer(HttpReply{400, {}, "malformed request", 0, false, -1}, true);
                return;
            }
            // Logged before a reply is chosen, so a test that has the response finds its request
            // in the log.
            m_server->logRequest(request);
            const bool close = request.header("connection").compare("close", Qt::CaseInsensitive) == 0;
            const std::optional<HttpReply> reply = m_server->takeReply(request);
            answer(reply.value_or(HttpReply{404, {}, "no route for " + request.method + ' ' + request.path, 0, false, -1}),
                   close);
        }
    }

    Parse parseRequest(HttpRequest& request)
    {
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return Parse::Incomplete;
        // The '\r' left by this split goes away with the trimming of each line.
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
            return Parse::Malformed;
        request.method = requestLine[0];
        const QByteArray target = requestLine[1];
        const qsizetype q = target.indexOf('?');
        request.path = q < 0 ? target : target.left(q);
        request.query = q < 0 ? QByteArray() : target.mid(q + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0)
                return Parse::Malformed;
            request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        const qsizetype bodyStart = headEnd + 4;
        // Chunked coding is looked at first, so a Content-Length beside it is ignored.
        if (request.header("transfer-encoding").toLower().contains("chunked")) {
            const auto chunked = decodeChunked(m_buffer, bodyStart);
            if (!chunked)
                return Parse::Incomplete;
            if (chunked->malformed)
                return Parse::Malformed;
            request.body = chunked->body;
            m_buffer.remove(0, chunked->end);
            return Parse::Done;
        }
        bool ok = true;
        const QByteArray lengthText = request.header("content-length");
        const qsizetype length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
        if (!ok || length < 0)
            return Parse::Malformed;
        // With the head's end at 40 the body starts at 44, and a length of 10 needs 54 bytes in
        // the buffer. Bytes after that belong to the next request and stay.
        if (m_buffer.size() < bodyStart + length)
            return Parse::Incomplete;
        request.body = m_buffer.mid(bodyStart, length);
        m_buffer.remove(0, bodyStart + length);
        return Parse::Done;
    }

    void answer(const HttpReply& reply, bool close)
    {
        if (reply.stall) {
            m_busy = true; // read, never answered: the connection stays open until the server stops
            return;
        }
        if (reply.delayMs <= 0) {
            send(reply, close);
            return;
        }
        // Holds back later requests on this connection, so that their answers can't overtake the
        // delayed one.
        m_busy = true;
        // Precise: a coarse timer may fire early, and the delay is a promised minimum.
        QTimer::singleShot(reply.delayMs, Qt::PreciseTimer, this, [this, reply, close] {
            // Cleared before send(), which may set it again when it closes the connection. The
            // last call then serves requests that came in during the delay. As the timer's context
            // is this object, nothing runs if the connection is gone by then.
            m_busy = false;
            send(reply, close);
            readRequests();
        });
    }

    void send(const HttpReply& reply, bool close)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        for (const auto& h : reply.headers)
            head += h.first + ": " + h.second + "\r\n";
        // A reply may bring its own Content-Length, even one that doesn't fit its body. An endless
        // body has none; its end is the end of the connection.
        if (!hasHeader(reply.headers, "Content-Length") && !reply.endless)
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        if (!hasHeader(reply.headers, "Connection"))
            head += close || reply.endless ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        head += "\r\n";
        if (reply.endless) {
            m_busy = true;
            m_endlessChunk = reply.body.isEmpty() ? QByteArray(64 * 1024, 'x') : reply.body;
            m_socket->write(head);
            topUp();
            return;
        }
        // The limit counts body bytes, and the head goes out whole: 0 sends the head alone, a
        // negative value means no reset. With a body of 100 bytes and a limit of 10, the client is
        // told 100 and gets 10.
        if (reply.resetAfterBytes >= 0) {
            m_socket->write(head + reply.body.left(reply.resetAfterBytes));
            reset();
            return;
        }
        m_socket->write(head + reply.body);
        if (close || headerValue(reply.headers, "Connection").compare("close", Qt::CaseInsensitive) == 0) {
            // No further request is answered, while disconnectFromHost() still sends what is
            // queued before it closes.
            m_busy = true;
            m_socket->disconnectFromHost();
        }
    }

    void topUp()
    {
        // From an empty queue, four chunks of 64 KiB reach the limit. The state check matters:
        // writes to a closed socket queue nothing, so the size alone would never end the loop.
        while (m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesToWrite() < kEndlessQueueBytes)
            m_socket->write(m_endlessChunk);
    }

    // The client sees the connection reset (RST) after what was written so far.
    void reset()
    {
        m_busy = true;
        // abort() throws away unsent data, so what was written must leave first.
        m_socket->waitForBytesWritten(kFlushMs);
        // Lingering switched on with a time of zero makes the close send an RST instead of the
        // usual orderly end.
        const linger abortive{1, 0};
        ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        m_socket->abort();
        // Deferred, because this code runs inside a child of the socket.
        m_socket->deleteLater();
    }

    QTcpSocket* m_socket;
    HttpServer* m_server;
    QByteArray m_buffer;
    bool m_busy = false; // an answer is pending (delay) or the connection answers no more
    QByteArray m_endlessChunk; // set: an endless body is being sent
};

class Listener : public QTcpServer {
public:
    explicit Listener(HttpServer* server) : m_server(server)
    {
        // Takes all the sockets waiting, not just one. Qt makes them children of the listener, so
        // deleting it ends their connections too.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                new Connection(socket, m_server);
        });
    }

private:
    HttpServer* m_server;
};

} // namespace

QByteArray HttpRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// Returns an empty string on success, else the error text, with the body left as it was.
QString HttpReply::setBodyFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("HttpServer: cannot read fixture %1: %2").arg(path, file.errorString());
    body = file.readAll();
    return {};
}

void HttpReply::setGzippedBody(const QByteArray& plain)
{
    z_stream z{};
    constexpr int kGzipWindowBits = 15 + 16; // zlib's way of asking for the gzip wrapper
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() gives the worst-case size, so a single deflate() call with Z_FINISH has room
    // for everything; total_out then trims the body to the real length.
    body.resize(qsizetype(deflateBound(&z, uLong(plain.size()))) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(body.data());
    z.avail_out = uInt(body.size());
    deflate(&z, Z_FINISH);
    body.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    // send() takes Content-Length from the body, and so states the compressed size.
    headers.emplaceBack("Content-Encoding", "gzip");
}

HttpServer::HttpServer(Threading threading) : m_threading(threading) {}

HttpServer::~HttpServer()
{
    stop();
}

QString HttpServer::start()
{
    // A second start while running changes nothing and reports success.
    if (m_listener)
        return {};
    auto* listener = new Listener(this);
    m_listener = listener;
    if (m_threading == Threading::OwnThread) {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("HttpServer"));
        // Moved before it listens, so the listening socket and the connections it accepts live on
        // the server's thread.
        listener->moveToThread(m_thread.get());
        // The listener is deleted as its thread finishes, which is why stop() deletes it directly
        // only when there is no thread.
        QObject::connect(m_thread.get(), &QThread::finished, listener, &QObject::deleteLater);
        m_thread->start();
    }
    // Waited for on a lock the thread checker sees: the port is read on this thread afterwards.
    QString error;
    platform::dispatch::invokeAndWait<&g_listenHandOver>(listener, [&] {
        // Port 0 lets the system pick a free one, so servers running side by side don't collide.
        if (listener->listen(m_allAddresses ? QHostAddress::AnyIPv4 : QHostAddress::LocalHost, 0))
            m_port = listener->serverPort();
        else
            error = QStringLiteral("HttpServer: cannot listen on 127.0.0.1: ") + listener->errorString();
    });
    // Undoes the half-made start, so that start() can be tried again.
    if (!error.isEmpty())
        stop();
    return error;
}

void HttpServer::stop()
{
    if (m_thread) {
        m_thread->quit();
        m_thread->wait(kServerThreadStopMs);
        m_thread.reset();
    } else {
        delete m_listener;
    }
    m_listener = nullptr;
    m_port = 0;
}

QUrl HttpServer::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

QUrl HttpServer::urlOn(const QString& host, const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("http://%1:%2%3").arg(host).arg(m_port).arg(pathAndQuery));
}

// Empty when the machine has no IPv4 address besides loopback; callers must expect that.
QString HttpServer::nonLoopbackAddress()
{
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    return {};
}

// From "/a" with 3 hops: /a leads to /a/hop1, that to /a/hop2, and that to the target. With 0 hops
// no route is added.
void HttpServer::addRedirectChain(const QByteArray& from, int hops, const QUrl& to)
{
    for (int i = 0; i < hops; ++i) {
        const QByteArray path = i == 0 ? from : from + "/hop" + QByteArray::number(i);
        const QByteArray next = i + 1 < hops ? from + "/hop" + QByteArray::number(i + 1) : to.toEncoded();
        HttpReply hop;
        hop.status = 302;
        hop.headers = {{"Location", next}};
        addRoute({"GET", path, std::nullopt, hop, -1, {}});
    }
}

void HttpServer::addRoute(const HttpRoute& route)
{
    QMutexLocker lock(&m_mutex);
    m_routes.append(route);
}

// The first matching route in the order added wins, then the handler; nullopt becomes a 404. A
// used-up route is skipped, so a 503 with times 1 followed by a 200 with times -1 answers 503 once
// and 200 from then on.
std::optional<HttpReply> HttpServer::takeReply(const HttpRequest& request)
{
    std::function<HttpReply(const HttpRequest&)> respond;
    {
        QMutexLocker lock(&m_mutex);
        for (HttpRoute& route : m_routes) {
            const bool pathMatches = route.path.endsWith('*') ? request.path.startsWith(route.path.chopped(1)) : route.path == request.path;
            if (route.times == 0 || route.method != request.method || !pathMatches || (route.query && *route.query != request.query))
                continue;
            if (route.times > 0)
                --route.times;
            if (!route.respond)
                return route.reply;
            // Copied out and called after the lock is freed, so it may use the server, for
            // instance addRoute() or requests(), without deadlock. The handler below is treated
            // the same way.
            respond = route.respond;
            break;
        }
    }
    if (respond)
        return respond(request);
    Handler handler;
    {
        QMutexLocker lock(&m_mutex);
        handler = m_handler;
    }
    if (!handler)
        return std::nullopt;
    return handler(request);
}

void HttpServer::setHandler(Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_handler = std::move(handler);
}

void HttpServer::logRequest(const HttpRequest& request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

QList<HttpRequest> HttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

bool HttpServer::waitForRequests(int count, int timeoutMs) const
{
    // requests() locks for each check alone, so the server's thread can go on logging during the
    // wait.
    return waitFor([&] { return requests().size() >= count; }, timeoutMs);
}

} // namespace kr::test
