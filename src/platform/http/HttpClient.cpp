#include "platform/http/HttpClient.h"

#include "platform/http/BodyDecoder.h"

#include "platform/time/Clock.h"
#include "platform/time/WallClockTimer.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QSslError>
#include <QUrlQuery>

#include <atomic>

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

bool isSecretHeader(const QByteArray& name)
{
    const QString lower = QString::fromLatin1(name).toLower();
    for (const QString& word : kSecretWords)
        if (lower.contains(word))
            return true;
    return lower == QLatin1String("x-api-key");
}

double nowUnixSeconds() { return platform::toUnixSeconds(platform::Clock::now()); }

} // namespace

// One request in flight. Lives on the client's thread except for the atomic flags.
class HttpTransferState {
public:
    QPointer<HttpClient> client;
    Request request;
    QUrl url;
    HttpClient::Completion done;
    QPointer<QNetworkReply> reply;
    QByteArray buffer;
    qint64 maxBytes = HttpClient::kDefaultMaxBodyBytes;
    qint64 received = 0;                 // body bytes of the current answer, decoded
    qint64 wireBytes = 0;                // body bytes of the current answer as sent
    std::unique_ptr<BodyDecoder> decoder; // set while the current answer is compressed
    std::unique_ptr<QSaveFile> download; // the current answer streams here instead of `buffer`
    std::unique_ptr<platform::WallClockTimer> timer;
    double timeoutSeconds = HttpClient::kDefaultTimeoutSeconds;
    qint64 forcedError = 0; // set before an abort of our own
    QString forcedMessage;
    bool sslUntrusted = false;
    QList<QUrl> visited; // the request's address and every redirect
    std::atomic<bool> finished{false};

    void armTimeout()
    {
        if (!timer)
            return;
        timer->start(platform::Clock::now() + timeoutSeconds, [this] { abortWith(URLErrorTimedOut, QStringLiteral("The request timed out.")); });
    }

    void abortWith(qint64 code, const QString& message)
    {
        if (finished.load() || forcedError != 0)
            return;
        forcedError = code;
        forcedMessage = message;
        if (reply)
            reply->abort(); // finished() follows
        else
            complete({});
    }

    void complete(Response response);
    void startAnswer();
    void takeAvailable();
};

// Each answer (a redirect's, then the final one) starts the body again; a successful answer to a
// download goes straight to its file.
void HttpTransferState::startAnswer()
{
    buffer.clear();
    received = 0;
    wireBytes = 0;
    download.reset();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (length > maxBytes) {
        abortWith(URLErrorDataLengthExceedsMaximum, QStringLiteral("The answer is larger than %1 bytes.").arg(maxBytes));
        return;
    }
    bool supported = true;
    const QByteArray encoding = reply->rawHeader("Content-Encoding");
    decoder = BodyDecoder::forEncoding(encoding, &supported);
    if (!supported) {
        abortWith(URLErrorCannotDecodeContentData, QStringLiteral("The answer is encoded as \"%1\", which was not asked for.").arg(QString::fromLatin1(encoding.left(40))));
        return;
    }
    if (request.downloadPath.isEmpty() || status < 200 || status >= 300)
        return;
    download = std::make_unique<QSaveFile>(request.downloadPath);
    if (!download->open(QIODevice::WriteOnly))
        abortWith(URLErrorCannotWriteToFile, QStringLiteral("The download could not be written: %1").arg(download->errorString()));
}

void HttpTransferState::takeAvailable()
{
    if (forcedError != 0 || !reply)
        return;
    const QByteArray raw = reply->readAll();
    if (raw.isEmpty())
        return;
    wireBytes += raw.size();
    armTimeout();
    QByteArray chunk;
    if (!decoder) {
        chunk = raw;
    } else if (const auto result = decoder->feed(raw, maxBytes - received, chunk); result != BodyDecoder::Result::Ok) {
        if (result == BodyDecoder::Result::Corrupt)
            abortWith(URLErrorCannotDecodeContentData, QStringLiteral("The answer's compressed body is damaged."));
        else
            abortWith(URLErrorDataLengthExceedsMaximum, QStringLiteral("The answer is larger than %1 bytes.").arg(maxBytes));
        return;
    }
    received += chunk.size();
    if (received > maxBytes) {
        abortWith(URLErrorDataLengthExceedsMaximum, QStringLiteral("The answer is larger than %1 bytes.").arg(maxBytes));
        return;
    }
    if (!download) {
        buffer += chunk;
    } else if (download->write(chunk) != chunk.size()) {
        abortWith(URLErrorCannotWriteToFile, QStringLiteral("The download could not be written: %1").arg(download->errorString()));
    }
}

void Transfer::cancel()
{
    auto state = m_state;
    if (!state || state->finished.load() || !state->client)
        return;
    QMetaObject::invokeMethod(state->client, [state] { state->abortWith(URLErrorCancelled, QStringLiteral("cancelled")); }, Qt::QueuedConnection);
}

bool Transfer::isFinished() const { return m_state && m_state->finished.load(); }

HttpClient::HttpClient(QObject* parent) : QObject(parent)
{
    m_manager.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    m_manager.setCache(nullptr);
}

HttpClient::~HttpClient()
{
    // Replies still running end as cancelled, so every completion runs once.
    const auto replies = m_manager.findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        reply->abort();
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
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

namespace {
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
    const bool inward = source != Reach::Loopback && (target == Reach::Loopback || target == Reach::LinkLocal ||
                                                       (target == Reach::Private && source == Reach::Public));
    if (inward)
        return {kURLErrorDomain, URLErrorRedirectToNonExistentLocation,
                QStringLiteral("A redirect from %1 to an address on this machine or its network is not followed.").arg(from.host()), {}};
    return {};
}

HttpError HttpClient::checkAddress(const QUrl& url, bool allowPlainHttp)
{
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

qint64 HttpClient::urlErrorCode(int qtNetworkError, bool sslUntrusted)
{
    switch (static_cast<QNetworkReply::NetworkError>(qtNetworkError)) {
    case QNetworkReply::NoError:
        return 0;
    case QNetworkReply::OperationCanceledError:
        return URLErrorCancelled;
    case QNetworkReply::TimeoutError:
        return URLErrorTimedOut;
    case QNetworkReply::HostNotFoundError:
        return URLErrorCannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return URLErrorCannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return URLErrorNetworkConnectionLost;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return URLErrorNotConnectedToInternet;
    case QNetworkReply::SslHandshakeFailedError:
        return sslUntrusted ? URLErrorServerCertificateUntrusted : URLErrorSecureConnectionFailed;
    case QNetworkReply::TooManyRedirectsError:
        return URLErrorHTTPTooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
        return URLErrorRequiresSecureConnection;
    case QNetworkReply::ProxyTimeoutError:
        return URLErrorTimedOut;
    case QNetworkReply::ProtocolUnknownError:
        return URLErrorUnsupportedURL;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolInvalidOperationError:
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
    if (isNumber)
        return seconds < 0 ? std::nullopt : std::optional<qint64>(seconds);
    // The HTTP date form ("Sun, 08 Mar 2026 12:01:00 GMT"), else any RFC 2822 date.
    QString date = QString::fromLatin1(text);
    QDateTime at;
    if (date.endsWith(QLatin1String(" GMT"))) {
        at = QLocale::c().toDateTime(date.chopped(4), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
        at.setTimeZone(QTimeZone::utc());
    }
    if (!at.isValid())
        at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    const qint64 wait = at.toSecsSinceEpoch() - static_cast<qint64>(nowUnix);
    return wait < 0 ? 0 : wait;
}

// ---- The log ----

QString HttpClient::redactedUrl(const QUrl& url) const
{
    QUrl out = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment | (m_logsQueries ? QUrl::None : QUrl::RemoveQuery));
    if (out.hasQuery()) {
        QUrlQuery query(out);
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
// Fewer body bytes than the answer's Content-Length announced; `wire` counts them as sent, before
// any inflating, as the length does. Answers that carry no body are left out.
bool bodyCutShort(const Response& response, qint64 wire)
{
    if (response.status < 200 || response.status == 204 || response.status == 304)
        return false;
    bool ok = false;
    const qint64 announced = response.header("Content-Length").trimmed().toLongLong(&ok);
    return ok && wire < announced;
}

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
    auto state = std::make_shared<HttpTransferState>();
    state->client = this;
    state->request = request;
    state->done = std::move(done);
    // Always queued: the completion never runs inside send().
    QMetaObject::invokeMethod(this, [this, state] { start(state); }, Qt::QueuedConnection);
    return std::make_shared<Transfer>(state);
}

void HttpClient::start(const std::shared_ptr<HttpTransferState>& state)
{
    if (state->forcedError != 0 || state->finished.load())
        return;
    const Request& r = state->request;
    state->url = r.url.isRelative() && m_baseUrl.isValid() ? m_baseUrl.resolved(r.url) : r.url;
    state->timeoutSeconds = r.timeoutSeconds > 0 ? r.timeoutSeconds : m_timeoutSeconds;
    const qint64 maxBytes = r.maxBodyBytes > 0 ? r.maxBodyBytes : m_maxBodyBytes;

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
                  .arg(QString::fromLatin1(r.method), redactedUrl(state->url),
                       shownHeaders.isEmpty() ? QString() : QStringLiteral(" [") + shownHeaders.join(QStringLiteral(", ")) + QLatin1Char(']'),
                       body.isEmpty() ? QString() : QStringLiteral(" body: ") + body));

    if (HttpError e = checkAddress(state->url, m_allowPlainHttp)) {
        state->forcedError = e.code;
        state->forcedMessage = e.message;
        state->complete({});
        return;
    }

    QNetworkRequest nr(state->url);
    nr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    nr.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    nr.setMaximumRedirectsAllowed(kMaxRedirects);
    for (const auto& [name, value] : r.headers)
        nr.setRawHeader(name, value);
    // Asked for here, Qt leaves bodies as sent: the client checks their length and inflates them.
    if (!nr.hasRawHeader("Accept-Encoding"))
        nr.setRawHeader("Accept-Encoding", "gzip, deflate");

    QNetworkReply* reply = nullptr;
    if (r.file) {
        auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        QString fileName = r.file->fileName;
        fileName.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(fileName));
        part.setHeader(QNetworkRequest::ContentTypeHeader, r.file->contentType);
        part.setBody(r.file->data);
        multipart->append(part);
        reply = m_manager.sendCustomRequest(nr, r.method, multipart);
        multipart->setParent(reply);
    } else {
        reply = m_manager.sendCustomRequest(nr, r.method, r.body);
    }
    state->reply = reply;
    state->maxBytes = maxBytes;
    state->timer = std::make_unique<platform::WallClockTimer>();
    state->armTimeout();

    HttpTransferState* s = state.get();
    connect(reply, &QNetworkReply::metaDataChanged, reply, [s] { s->startAnswer(); });
    connect(reply, &QNetworkReply::readyRead, reply, [s] { s->takeAvailable(); });
    connect(reply, &QNetworkReply::uploadProgress, reply, [s] { s->armTimeout(); });
    connect(reply, &QNetworkReply::sslErrors, reply, [s](const QList<QSslError>& errors) {
        for (const QSslError& e : errors)
            if (e.error() != QSslError::NoError && e.error() != QSslError::UnspecifiedError)
                s->sslUntrusted = true;
    });
    s->visited << state->url;
    connect(reply, &QNetworkReply::redirected, reply, [this, s, reply](const QUrl& to) {
        if (s->visited.contains(to) || s->visited.size() > kMaxRedirects) {
            s->abortWith(URLErrorHTTPTooManyRedirects, QStringLiteral("Too many redirects, or a redirect loop."));
            return;
        }
        const QUrl from = s->visited.last();
        s->visited << to;
        auto decide = [this, s, reply, to](const HttpError& e) {
            if (e) {
                appendLog(QStringLiteral("redirect refused: %1").arg(redactedUrl(to)));
                s->abortWith(e.code, e.message);
                return;
            }
            appendLog(QStringLiteral("redirect to %1").arg(redactedUrl(to)));
            emit reply->redirectAllowed();
            // Qt connects its follower to redirectAllowed anew at each redirect and never drops
            // the old ones: left, the third redirect is followed twice and the answer comes back
            // as status 100. Each redirect starts from none.
            QObject::disconnect(reply, &QNetworkReply::redirectAllowed, nullptr, nullptr);
        };
        HttpError e = checkRedirect(from, to, m_allowPlainHttp);
        if (e || reachOf(from.host()) == Reach::Loopback || !QHostAddress(to.host()).isNull()) {
            decide(e);
            return;
        }
        // A name is judged by the addresses it has now (Qt waits for redirectAllowed meanwhile).
        QHostInfo::lookupHost(to.host(), reply, [this, decide, from, to](const QHostInfo& info) {
            for (const QHostAddress& address : info.addresses()) {
                QUrl resolved = to;
                resolved.setHost(address.toString());
                if (HttpError e = checkRedirect(from, resolved, m_allowPlainHttp)) {
                    decide(e);
                    return;
                }
            }
            decide({});
        });
    });
    connect(reply, &QNetworkReply::finished, reply, [this, state] { finish(state); });
}

// The answer as the caller sees it: a failure unless it is a whole final answer.
void HttpClient::finish(const std::shared_ptr<HttpTransferState>& state)
{
    QNetworkReply* reply = state->reply;
    Response response;
    response.url = reply->url();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    response.status = status.isValid() ? status.toInt() : 0;
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers << pair;
    if (state->forcedError == 0)
        state->takeAvailable();
    if (state->forcedError == 0) {
        const int err = reply->error();
        // Statuses of 400 and more come as content or server errors: the answer is the caller's.
        // Qt files a plain 400 under protocol errors (ProtocolInvalidOperationError). A content
        // error below 400 is Qt's own (a body it could not inflate).
        const bool contentError = err >= QNetworkReply::ContentAccessDenied && err <= QNetworkReply::UnknownContentError;
        const bool serverError = err >= QNetworkReply::InternalServerError && err <= QNetworkReply::UnknownServerError;
        const bool httpAnswer = response.status >= 400 && (contentError || serverError || err == QNetworkReply::ProtocolInvalidOperationError);
        if (err != QNetworkReply::NoError && !httpAnswer) {
            state->forcedError = contentError ? URLErrorCannotDecodeContentData : urlErrorCode(err, state->sslUntrusted);
            state->forcedMessage = reply->errorString();
        } else if (response.status < 200) {
            // 1xx answers are interim: without the final answer that follows them there is none.
            state->forcedError = URLErrorBadServerResponse;
            state->forcedMessage = QStringLiteral("The server sent no final answer (status %1).").arg(response.status);
        } else if (bodyCutShort(response, state->wireBytes)) {
            // A connection dropped mid-body can still end without an error from Qt: a partial
            // body must never pass for the whole answer.
            state->forcedError = URLErrorNetworkConnectionLost;
            state->forcedMessage = QStringLiteral("The network connection was lost.");
        } else if (state->decoder && state->wireBytes > 0 && !state->decoder->isComplete()) {
            state->forcedError = URLErrorCannotDecodeContentData;
            state->forcedMessage = QStringLiteral("The answer's compressed body ends before its end.");
        }
    }
    if (state->forcedError == 0 && response.status >= 300 && response.status < 400 && !response.header("Location").isEmpty() &&
        state->visited.contains(response.url.resolved(QUrl::fromEncoded(response.header("Location"))))) {
        state->forcedError = URLErrorHTTPTooManyRedirects;
        state->forcedMessage = QStringLiteral("Too many redirects, or a redirect loop.");
    }
    if (state->forcedError == 0 && (response.status == 429 || response.status == 503))
        response.retryAfterSeconds = parseRetryAfter(response.header("Retry-After"), nowUnixSeconds());
    if (state->forcedError == 0) {
        if (state->download) {
            if (!state->download->commit()) {
                state->forcedError = URLErrorCannotWriteToFile;
                state->forcedMessage = QStringLiteral("The download could not be written: %1").arg(state->download->errorString());
            }
        } else {
            response.body = std::move(state->buffer);
        }
    }
    state->download.reset(); // uncommitted: the file stays as it was
    state->buffer.clear();
    appendLog(state->forcedError != 0 ? QStringLiteral("%1 failed: %2 %3").arg(redactedUrl(state->url), QString::number(state->forcedError), state->forcedMessage)
                                      : QStringLiteral("%1 -> %2 (%3 bytes)").arg(redactedUrl(state->url), QString::number(response.status), QString::number(state->received)));
    reply->deleteLater();
    state->complete(std::move(response));
}

void HttpTransferState::complete(Response response)
{
    if (finished.exchange(true))
        return;
    if (timer)
        timer->stop();
    if (forcedError != 0) {
        response.error = {kURLErrorDomain, forcedError, forcedMessage, {}};
        response.body.clear();
    }
    if (response.url.isEmpty())
        response.url = url;
    auto fn = std::move(done);
    done = nullptr;
    if (fn)
        fn(response);
}

} // namespace platform::http
