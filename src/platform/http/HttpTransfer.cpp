/*
 * Carries one request to its end: it gets a connection, writes the request, feeds the answer to a
 * parser and delivers one Response. begin() leads to sendTo(), whose callback attaches the socket
 * and writes; readAnswer() then drives onHead(), onBody() and onEnd(). Redirects, a 401 and a
 * dropped idle connection go back to sendTo() with the same state object, which resets what
 * belongs to a single answer. Success and failure both end in complete(), where the finished flag
 * lets one caller through. Callbacks hold the state weakly and compare their socket with m_socket,
 * so signals of a connection already let go do nothing.
 */
#include "platform/http/HttpTransfer.h"

#include "platform/http/HttpConnector.h"

#include "platform/time/Clock.h"
#include "platform/time/WallClockTimer.h"

#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>

#include <utility>

namespace platform::http {

namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;

bool isHttps(const QUrl& url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }

// The scheme's port stands in for a missing one, so an https address without a port and one with
// 443 share an origin.
int portOf(const QUrl& url) { return url.port(isHttps(url) ? kHttpsPort : kHttpPort); }

// Idle connections are shared by scheme, host and port.
QString originOf(const QUrl& url)
{
    return QStringLiteral("%1://%2:%3").arg(url.scheme().toLower(), url.host(QUrl::FullyEncoded).toLower(), QString::number(portOf(url)));
}

bool namesHeader(const QByteArray& name, const char* wanted) { return name.compare(wanted, Qt::CaseInsensitive) == 0; }

// The first match counts, and a missing header looks the same as an empty one.
QByteArray valueOf(const HttpHeaderList& headers, const char* name)
{
    for (const auto& [key, value] : headers)
        if (namesHeader(key, name))
            return value;
    return {};
}

// Takes out every header of that name, whatever its case, so no second copy of a credential is
// left behind.
void removeHeader(HttpHeaderList& headers, const char* name)
{
    headers.removeIf([name](const auto& header) { return namesHeader(header.first, name); });
}

// A caller's header can't add lines of its own to the request.
QByteArray oneLine(QByteArray value) { return value.replace('\r', ' ').replace('\n', ' '); }

// The language the server may answer in: the system's, then any.
QByteArray acceptLanguage()
{
    // de_DE gives "de-DE,en,*", en_US gives "en-US,*" without a second English entry, and the C
    // locale, which names no language, gives "en,*".
    const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == QLatin1String("C"))
        return "en,*";
    if (locale.startsWith(QLatin1String("en-")))
        return locale.toLatin1() + ",*";
    return locale.toLatin1() + ",en,*";
}

// Other 3xx answers, such as 304, are delivered to the caller as they are.
bool isFollowedRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

QString tooLarge(qint64 maxBytes) { return QStringLiteral("The answer is larger than %1 bytes.").arg(maxBytes); }

} // namespace

HttpTransferState::HttpTransferState(HttpClient* owner, const Request& request, HttpClient::Completion done)
    : client(owner), m_request(request), m_done(std::move(done))
{
}

// Only the connection is let go here. complete() can't be used, since shared_from_this() no longer
// works in a destructor.
HttpTransferState::~HttpTransferState() { releaseConnection(false); }

void HttpTransferState::begin(const QUrl& url, double timeoutSeconds, qint64 maxBodyBytes)
{
    m_url = url;
    // The first entry is the address asked for: the loop check starts from it and complete() logs
    // under it.
    m_visited << url;
    m_timeoutSeconds = timeoutSeconds;
    m_maxBytes = maxBodyBytes;
    m_timer = std::make_unique<platform::WallClockTimer>();
    // A refused address completes the request at once, so the completion can run before begin()
    // returns.
    if (HttpError e = HttpClient::checkAddress(url, client->allowPlainHttp())) {
        abortWith(e.code, e.message);
        return;
    }
    sendTo();
}

// ---- The connection ----

// Sends the request to m_url on an idle connection to its origin, or a new one.
void HttpTransferState::sendTo()
{
    // The parser must know of HEAD beforehand: such an answer may state a length, yet no body
    // follows.
    m_parser.expectAnswer(m_request.method == "HEAD");
    m_answerBytes = 0;
    // 0 means "no final answer yet" to armTimeout() and connectionEnded(). This and m_interimSince
    // are reset before the timer is armed, or an earlier answer's interim time would cut this
    // round short.
    m_status = 0;
    m_interimStatus = 0;
    m_interimSince.reset();
    m_headers.clear();
    armTimeout();
    const QByteArray& method = m_request.method;
    // POST and PATCH aren't idempotent in HTTP, so a repeat could act twice; openConnection() gets
    // a different idle bound for them.
    const bool idempotent = method != "POST" && method != "PATCH";
    // A new connection comes connected (and encrypted): its failures are the connector's to report.
    const std::weak_ptr<HttpTransferState> weak = weak_from_this();
    // Holds the state weakly, so that waiting for a connection doesn't keep a dropped transfer
    // alive.
    const auto wanted = [weak] {
        const auto self = weak.lock();
        return self && !self->finished.load();
    };
    client->openConnection(m_url, idempotent ? HttpClient::kIdleConnectionMs : HttpClient::kFreshIdleConnectionMs, wanted,
                           [weak](QSslSocket* socket, const QString& key, bool reused, const HttpError& error) {
                               const auto self = weak.lock();
                               // False tells the giver that the socket wasn't taken, so closing it
                               // stays with the giver; an error that was handled returns true.
                               if (!self || self->finished.load())
                                   return false;
                               if (error) {
                                   self->abortWith(error.code, error.message);
                                   return true;
                               }
                               // Stored before the request is written: the key files the
                               // connection as idle later, and the reuse flag decides whether a
                               // lost connection is tried again.
                               self->m_connectionKey = key;
                               self->m_reusedConnection = reused;
                               self->attach(socket);
                               self->writeRequest();
                               return true;
                           });
}

void HttpTransferState::attach(QSslSocket* socket)
{
    m_socket = socket;
    // Each callback holds the state while it runs, and ignores a connection no longer its own.
    const std::weak_ptr<HttpTransferState> weak = weak_from_this();
    auto on = [weak, socket](auto&& fn) {
        return [weak, socket, fn](auto&&... args) {
            if (const auto self = weak.lock(); self && self->m_socket == socket && !self->finished.load())
                fn(*self, args...);
        };
    };
    // The socket is its own context object here, which lets releaseConnection() remove these
    // handlers without holding on to each connection.
    QObject::connect(socket, &QIODevice::readyRead, socket, on([](HttpTransferState& s) { s.readAnswer(); }));
    // Sent bytes count as progress, so a long upload doesn't time out while it moves.
    QObject::connect(socket, &QIODevice::bytesWritten, socket, on([](HttpTransferState& s, qint64) { s.armTimeout(); }));
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     on([](HttpTransferState& s, QAbstractSocket::SocketError e) { s.connectionEnded(e); }));
    // A close can raise both errorOccurred and disconnected. Whichever comes second finds the
    // transfer finished or on another socket, and is ignored.
    QObject::connect(socket, &QAbstractSocket::disconnected, socket,
                     on([](HttpTransferState& s) { s.connectionEnded(QAbstractSocket::RemoteHostClosedError); }));
}

void HttpTransferState::writeRequest()
{
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    // A request line can't have an empty target. The fragment is left out, as it isn't for the
    // server.
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    // Asked of the socket and not of the route, so a reused proxy connection gets the right form
    // too.
    target = HttpConnector::proxiedRequestTarget(m_socket, m_url, target);
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    // The port appears only when the address spells it out: h stays h, and h with port 8080
    // becomes h:8080.
    if (m_url.port() != -1)
        host += ':' + QByteArray::number(m_url.port());

    QByteArray body = m_request.body;
    QByteArray formType;
    if (m_request.file) {
        // A random 64-bit number makes it very unlikely that the file's own bytes contain the
        // boundary.
        QByteArray boundary = "kr-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        QString fileName = m_request.file->fileName;
        // A quote or line break in the name would end the quoted value or the header line early.
        fileName.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        // The form takes the place of m_request.body. Content-Length is counted from this finished
        // text, so the parts around the file are included.
        body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toUtf8() +
               "\"\r\nContent-Type: " + oneLine(m_request.file->contentType) + "\r\n\r\n" + m_request.file->data + "\r\n--" +
               boundary + "--\r\n";
        formType = "multipart/form-data; boundary=" + boundary;
    }

    QByteArray head = m_request.method + ' ' + target + " HTTP/1.1\r\n";
    auto add = [&head](const QByteArray& name, const QByteArray& value) { head += oneLine(name) + ": " + oneLine(value) + "\r\n"; };
    add("Host", host);
    bool hasAuthorization = false;
    // Headers that frame the message are skipped: a caller's length or connection header could
    // contradict the one written below, and the server would misread where the request ends.
    for (const auto& [name, value] : m_request.headers) {
        // The client frames the message itself.
        if (namesHeader(name, "Host") || namesHeader(name, "Content-Length") || namesHeader(name, "Transfer-Encoding") ||
            namesHeader(name, "Connection") || (!formType.isEmpty() && namesHeader(name, "Content-Type")))
            continue;
        hasAuthorization = hasAuthorization || namesHeader(name, "Authorization");
        add(name, value);
    }
    auto addDefault = [&](const char* name, const QByteArray& value) {
        if (valueOf(m_request.headers, name).isEmpty())
            add(name, value);
    };
    addDefault("User-Agent", "Mozilla/5.0");
    // Asked for here, bodies come as sent: the client checks their length and inflates them.
    addDefault("Accept-Encoding", "gzip, deflate");
    addDefault("Accept-Language", acceptLanguage());
    if (!formType.isEmpty())
        add("Content-Type", formType);
    const QByteArray& method = m_request.method;
    // A POST, PUT or PATCH with nothing to send still states a length of 0, while a GET without a
    // body states none.
    if (!body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH")
        add("Content-Length", QByteArray::number(body.size()));
    // Set once a 401 has asked for Basic, so the address's credentials aren't sent unasked. A
    // caller's own Authorization header takes precedence.
    if (m_triedCredentials && !hasAuthorization) {
        const QByteArray credentials = m_url.userName(QUrl::FullyDecoded).toUtf8() + ':' + m_url.password(QUrl::FullyDecoded).toUtf8();
        add("Authorization", "Basic " + credentials.toBase64());
    }
    // Non-empty only on a connection that carries plain http through a proxy.
    if (const QByteArray proxyAuthorization = HttpConnector::proxyAuthorization(m_socket); !proxyAuthorization.isEmpty())
        add("Proxy-Authorization", proxyAuthorization);
    add("Connection", "keep-alive");
    head += "\r\n";
    m_socket->write(head + body);
}

// Takes what the socket holds, one read buffer at a time, and hands it to the parser.
void HttpTransferState::readAnswer()
{
    // The steps below can end in complete(), which takes this transfer out of the client's active
    // ones; the copy keeps it alive until the function returns.
    const auto self = shared_from_this();
    if (m_readBuffer.size() != kSocketReadBufferBytes)
        m_readBuffer.resize(kSocketReadBufferBytes);
    while (m_socket && !finished.load() && m_socket->bytesAvailable() > 0) {
        QSslSocket* socket = m_socket;
        const qint64 read = socket->read(m_readBuffer.data(), m_readBuffer.size());
        if (read <= 0)
            return;
        m_answerBytes += read;
        armTimeout();
        qsizetype pos = 0;
        for (;;) {
            QByteArrayView body;
            // body is a view into m_readBuffer, valid until the next read, and pos moves on
            // through the buffer. One read can therefore yield a head, several body pieces and the
            // end.
            const ResponseParser::Step step = m_parser.next(m_readBuffer.constData(), qsizetype(read), pos, body);
            bool goOn = true;
            switch (step) {
            case ResponseParser::Step::NeedMore:
                break;
            case ResponseParser::Step::Head:
                goOn = onHead();
                break;
            case ResponseParser::Step::Body:
                goOn = onBody(body);
                break;
            case ResponseParser::Step::End:
                // Bytes after a whole answer that nobody asked for: the connection can't be trusted again.
                onEnd(pos == read && socket->bytesAvailable() == 0);
                return;
            case ResponseParser::Step::Malformed:
                abortWith(URLErrorBadServerResponse, m_parser.error());
                return;
            }
            if (step == ResponseParser::Step::NeedMore)
                break;
            // A redirect or a 401 may already have moved the transfer to another connection, and
            // the rest of this buffer belongs to the old answer.
            if (!goOn || m_socket != socket || finished.load())
                return;
        }
    }
}

// The connection closed or failed before the answer was whole (or at its end, for a body that
// runs to the connection's end).
void HttpTransferState::connectionEnded(QAbstractSocket::SocketError error)
{
    const auto self = shared_from_this();
    QSslSocket* socket = m_socket;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        readAnswer(); // the end may follow the last bytes
        if (finished.load() || m_socket != socket)
            return;
        // Without a length or chunks, the close itself is the regular end of the body. Such a
        // connection can't be kept.
        if (m_parser.bodyRunsToClose()) {
            onEnd(false);
            return;
        }
    }
    // An idle connection the server closed meanwhile: once more on a new one.
    if (m_reusedConnection && m_answerBytes == 0 && !m_retriedConnection && error != QAbstractSocket::SocketTimeoutError) {
        m_retriedConnection = true;
        releaseConnection(false);
        sendTo();
        return;
    }
    if (m_status == 0 && m_interimStatus != 0)
        // 1xx answers are interim: without the final answer that follows them there is none.
        abortWith(URLErrorBadServerResponse, QStringLiteral("The server sent no final answer (status %1).").arg(m_interimStatus));
    else if (error == QAbstractSocket::SocketTimeoutError)
        abortWith(URLErrorTimedOut, QStringLiteral("The request timed out."));
    else
        // A partial body never passes for the whole answer.
        abortWith(URLErrorNetworkConnectionLost, QStringLiteral("The network connection was lost."));
}

void HttpTransferState::releaseConnection(bool reusable)
{
    // Emptied first, so a signal raised while the socket is let go no longer matches m_socket. A
    // second call finds null and does nothing.
    QSslSocket* socket = std::exchange(m_socket, nullptr);
    if (!socket)
        return;
    QObject::disconnect(socket, nullptr, socket, nullptr); // this transfer's callbacks
    if (reusable && client) {
        // From here the socket is the client's, and this transfer must not touch it.
        client->keepIdleConnection(m_connectionKey, socket);
        return;
    }
    // Deleted later, because this often runs inside one of the socket's own signals.
    socket->abort();
    socket->deleteLater();
}

// ---- The answer ----

// A final answer's head: followed when it redirects or asks for the address's credentials, else
// its body is made ready. False when the transfer goes on elsewhere or has ended.
bool HttpTransferState::onHead()
{
    const ResponseParser::Head& head = m_parser.head();
    if (head.status < 200) {
        m_interimStatus = head.status;
        // Only the first interim answer sets the time; later ones would otherwise push the limit
        // in armTimeout() onwards.
        if (!m_interimSince)
            m_interimSince = platform::Clock::now();
        return true;
    }
    m_status = head.status;
    m_headers = head.headers;
    if (isFollowedRedirect(m_status)) {
        // A redirect without a Location can't be followed and is delivered like an ordinary
        // answer.
        if (const QByteArray location = valueOf(m_headers, "Location"); !location.isEmpty())
            return followRedirect(location);
    }
    // When no retry is possible, the 401 and its body go to the caller.
    if (m_status == 401 && retryWithCredentials())
        return false;

    // Fresh for each final answer, since an earlier answer in a redirect chain may have left
    // something behind.
    m_body.clear();
    m_received = 0;
    m_wireBytes = 0;
    m_download.reset();
    const bool hasBody = m_request.method != "HEAD" && m_status != 204 && m_status != 304;
    const qint64 length = valueOf(m_headers, "Content-Length").trimmed().toLongLong();
    // Refused before a byte of the body is taken. A missing length reads as 0 and passes, so
    // onBody() counts again as the bytes arrive.
    if (hasBody && length > m_maxBytes) {
        abortWith(URLErrorDataLengthExceedsMaximum, tooLarge(m_maxBytes));
        return false;
    }
    bool supported = true;
    const QByteArray encoding = valueOf(m_headers, "Content-Encoding");
    m_decoder = BodyDecoder::forEncoding(encoding, &supported);
    if (!supported) {
        abortWith(URLErrorCannotDecodeContentData,
                  QStringLiteral("The answer is encoded as \"%1\", which was not asked for.").arg(QString::fromLatin1(encoding.left(40))));
        return false;
    }
    // Only a 2xx answer goes to the file; an error page lands in m_body for the caller, and the
    // file at that path stays untouched.
    if (!m_request.downloadPath.isEmpty() && m_status >= 200 && m_status < 300) {
        m_download = std::make_unique<QSaveFile>(m_request.downloadPath);
        if (!m_download->open(QIODevice::WriteOnly)) {
            abortWith(URLErrorCannotWriteToFile, QStringLiteral("The download could not be written: %1").arg(m_download->errorString()));
            return false;
        }
    } else if (hasBody && !m_decoder && length > 0) {
        // The check above keeps length within m_maxBytes, so a false claim can't reserve more. For
        // a compressed body the length says nothing about the inflated size.
        m_body.reserve(length);
    }
    return true;
}

bool HttpTransferState::onBody(QByteArrayView bytes)
{
    m_wireBytes += bytes.size();
    QByteArray inflated;
    if (m_decoder) {
        // Inflated straight into the body: a small input can make megabytes.
        QByteArray& out = m_download ? inflated : m_body;
        // m_body already holds earlier pieces, so the growth since this point is what counts as
        // received.
        const qsizetype before = out.size();
        // fromRawData copies nothing, so the bytes are valid only during this call. The decoder
        // gets what is left of the limit: with 1000 allowed and 900 received, 100.
        const auto result = m_decoder->feed(QByteArray::fromRawData(bytes.data(), bytes.size()), m_maxBytes - m_received, out);
        if (result == BodyDecoder::Result::Corrupt) {
            abortWith(URLErrorCannotDecodeContentData, QStringLiteral("The answer's compressed body is damaged."));
            return false;
        }
        if (result == BodyDecoder::Result::TooLarge) {
            abortWith(URLErrorDataLengthExceedsMaximum, tooLarge(m_maxBytes));
            return false;
        }
        m_received += out.size() - before;
        return !m_download || writeDownload(inflated);
    }
    // With a limit of 1000 and 900 received, a piece of 100 still fits and one of 101 ends the
    // transfer.
    if (m_received + bytes.size() > m_maxBytes) {
        abortWith(URLErrorDataLengthExceedsMaximum, tooLarge(m_maxBytes));
        return false;
    }
    m_received += bytes.size();
    if (!m_download) {
        BodyDecoder::reserveWithin(m_body, m_body.size() + bytes.size(), m_maxBytes);
        m_body.append(bytes);
        return true;
    }
    return writeDownload(bytes);
}

bool HttpTransferState::writeDownload(QByteArrayView bytes)
{
    // A short write counts as a failure, since the rest of the piece would be missing from the
    // file.
    if (m_download->write(bytes.data(), bytes.size()) == bytes.size())
        return true;
    abortWith(URLErrorCannotWriteToFile, QStringLiteral("The download could not be written: %1").arg(m_download->errorString()));
    return false;
}

void HttpTransferState::onEnd(bool reusable)
{
    // An answer may name an encoding and send no body, as one to HEAD does, so zero bytes on the
    // wire aren't taken for damage.
    if (m_decoder && m_wireBytes > 0 && !m_decoder->isComplete()) {
        abortWith(URLErrorCannotDecodeContentData, QStringLiteral("The answer's compressed body ends before its end."));
        return;
    }
    // QSaveFile puts the new content in place only here, after the body has proved whole; until
    // then the old file stands.
    if (m_download && !m_download->commit()) {
        abortWith(URLErrorCannotWriteToFile, QStringLiteral("The download could not be written: %1").arg(m_download->errorString()));
        return;
    }
    // The current time goes along because Retry-After may hold a date instead of a number of
    // seconds.
    if (m_status == 429 || m_status == 503)
        m_retryAfterSeconds = HttpClient::parseRetryAfter(valueOf(m_headers, "Retry-After"), platform::toUnixSeconds(platform::Clock::now()));
    // Comes before complete(), which closes any connection still attached.
    releaseConnection(reusable && m_parser.keepAlive());
    complete();
}

bool HttpTransferState::followRedirect(const QByteArray& location)
{
    releaseConnection(false); // the redirect's body is of no use
    // Location may be relative, so it is resolved against the address that sent it.
    const QUrl to = m_url.resolved(QUrl::fromEncoded(location));
    // The starting address is in the list too. Were kMaxRedirects 3, three redirects would be
    // followed, the list would hold 4, and the fourth would be refused. Any address seen before
    // counts as a loop.
    if (m_visited.contains(to) || m_visited.size() > HttpClient::kMaxRedirects) {
        abortWith(URLErrorHTTPTooManyRedirects, QStringLiteral("Too many redirects, or a redirect loop."));
        return false;
    }
    m_visited << to;
    const std::weak_ptr<HttpTransferState> weak = weak_from_this();
    // The verdict may come later. Meanwhile there is no connection but the timer runs on, so
    // redirectTo() checks again that the transfer still lives.
    client->vetRedirect(m_url, to, [weak, to](const HttpError& refusal) {
        if (const auto self = weak.lock())
            self->redirectTo(to, refusal);
    });
    return false;
}

void HttpTransferState::redirectTo(const QUrl& to, const HttpError& refusal)
{
    if (finished.load() || !client)
        return;
    if (refusal) {
        client->appendLog(QStringLiteral("redirect refused: %1").arg(client->redactedUrl(to)));
        abortWith(refusal.code, refusal.message);
        return;
    }
    client->appendLog(QStringLiteral("redirect to %1").arg(client->redactedUrl(to)));
    // As browsers and curl do: 303 asks for the new address with GET, and so do 301 and 302 after
    // a POST; the body stays behind with the method.
    QByteArray& method = m_request.method;
    // A 307 or 308 keeps method and body, and so does a PUT answered with 301 or 302.
    if ((m_status == 303 && method != "HEAD") || ((m_status == 301 || m_status == 302) && method == "POST")) {
        method = "GET";
        m_request.body.clear();
        m_request.file.reset();
        removeHeader(m_request.headers, "Content-Type");
    }
    // Credentials are for the origin they were given to.
    if (originOf(to) != originOf(m_url)) {
        removeHeader(m_request.headers, "Authorization");
        removeHeader(m_request.headers, "Cookie");
    }
    m_url = to;
    // Both allowances are per address: the new one may ask for its own credentials and may meet an
    // idle connection that has closed.
    m_triedCredentials = false;
    m_retriedConnection = false;
    sendTo();
}

// A 401 asking for Basic credentials, to an address that carries them: asked once more with them.
bool HttpTransferState::retryWithCredentials()
{
    // The flag limits this to one retry, so wrong credentials end in a delivered 401 and not in a
    // loop.
    if (m_triedCredentials || m_url.userName().isEmpty() || !valueOf(m_request.headers, "Authorization").isEmpty() ||
        !valueOf(m_headers, "WWW-Authenticate").toLower().contains("basic"))
        return false;
    m_triedCredentials = true;
    releaseConnection(false);
    sendTo();
    return true;
}

// ---- The end ----

void HttpTransferState::armTimeout()
{
    if (!m_timer)
        return;
    // Counted anew from each sign of progress, so this bounds silence and not the whole transfer.
    double at = platform::Clock::now() + m_timeoutSeconds;
    // Interim answers are no progress: a server sending them without end still meets the time-out.
    if (m_interimSince && m_status == 0)
        at = std::min(at, *m_interimSince + m_timeoutSeconds);
    m_timer->start(at, [this] { abortWith(URLErrorTimedOut, QStringLiteral("The request timed out.")); });
}

void HttpTransferState::abortWith(qint64 code, const QString& message)
{
    // The first error stands; later ones that follow from it are dropped.
    if (finished.load() || m_error != 0)
        return;
    m_error = code;
    m_errorMessage = message;
    complete();
}

void HttpTransferState::complete()
{
    // Removing this from m_active below may drop the last other reference, and members are still
    // used after it.
    const auto self = shared_from_this();
    // The exchange lets exactly one caller past, so the completion can't run twice.
    if (finished.exchange(true))
        return;
    if (m_timer)
        m_timer->stop();
    releaseConnection(false);
    m_download.reset(); // uncommitted: the file stays as it was
    m_readBuffer = {};
    Response response;
    // The address after any redirects. Status and headers are filled in on failure too, while the
    // body goes along only on success.
    response.url = m_url;
    response.status = m_status;
    response.headers = m_headers;
    if (m_error != 0)
        response.error = {kURLErrorDomain, m_error, m_errorMessage, {}};
    else {
        response.body = std::exchange(m_body, {});
        response.retryAfterSeconds = m_retryAfterSeconds;
    }
    m_body = {};
    if (client) {
        // Under the address asked for, as the request's own line shows it.
        const QString asked = client->redactedUrl(m_visited.value(0, m_url));
        client->appendLog(m_error != 0 ? QStringLiteral("%1 failed: %2 %3").arg(asked, QString::number(m_error), m_errorMessage)
                                       : QStringLiteral("%1 -> %2 (%3 bytes)").arg(asked, QString::number(m_status), QString::number(m_received)));
        // Done before the completion runs, so code called from there no longer finds this transfer
        // among the active ones.
        client->m_active.remove(this);
    }
    // Taken out of the member first, so whatever the callback holds is freed when this block ends
    // and not with the state.
    if (auto fn = std::exchange(m_done, nullptr))
        fn(response);
}

} // namespace platform::http
