#include "platform/http/HttpClient.h"

#include "platform/time/Clock.h"
#include "platform/time/WallClockTimer.h"

#include <QHostAddress>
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
};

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
// Fewer body bytes than the answer's Content-Length announced. Compressed answers are left out
// (Qt inflates them, so the length counts other bytes), as are answers that carry no body.
bool bodyCutShort(const Response& response, qint64 received)
{
    if (response.status < 200 || response.status == 204 || response.status == 304)
        return false;
    const QByteArray encoding = response.header("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return false;
    bool ok = false;
    const qint64 announced = response.header("Content-Length").trimmed().toLongLong(&ok);
    return ok && received < announced;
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
    state->timer = std::make_unique<platform::WallClockTimer>();
    state->armTimeout();

    HttpTransferState* s = state.get();
    connect(reply, &QNetworkReply::metaDataChanged, reply, [s, reply, maxBytes] {
        // A new answer (after a redirect, say) starts the body again.
        s->buffer.clear();
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > maxBytes)
            s->abortWith(URLErrorDataLengthExceedsMaximum, QStringLiteral("The answer is larger than %1 bytes.").arg(maxBytes));
    });
    connect(reply, &QNetworkReply::readyRead, reply, [s, reply, maxBytes] {
        s->buffer += reply->readAll();
        s->armTimeout();
        if (s->buffer.size() > maxBytes)
            s->abortWith(URLErrorDataLengthExceedsMaximum, QStringLiteral("The answer is larger than %1 bytes.").arg(maxBytes));
    });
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
        s->visited << to;
        if (HttpError e = checkAddress(to, m_allowPlainHttp)) {
            appendLog(QStringLiteral("redirect refused: %1").arg(redactedUrl(to)));
            s->abortWith(e.code, e.message);
            return;
        }
        appendLog(QStringLiteral("redirect to %1").arg(redactedUrl(to)));
        emit reply->redirectAllowed();
    });
    connect(reply, &QNetworkReply::finished, reply, [this, state] {
        QNetworkReply* reply = state->reply;
        Response response;
        response.url = reply->url();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        response.status = status.isValid() ? status.toInt() : 0;
        for (const auto& pair : reply->rawHeaderPairs())
            response.headers << pair;
        if (state->forcedError == 0) {
            state->buffer += reply->readAll();
            const int err = reply->error();
            // Statuses of 400 and more come as content or server errors: the answer is the caller's.
            // Qt files a plain 400 under protocol errors (ProtocolInvalidOperationError).
            const bool httpAnswer = response.status > 0 && ((err >= 201 && err < 300) || (err >= 401 && err < 500) ||
                                                             (err == QNetworkReply::ProtocolInvalidOperationError && response.status >= 400));
            if (err != QNetworkReply::NoError && !httpAnswer) {
                state->forcedError = urlErrorCode(err, state->sslUntrusted);
                state->forcedMessage = reply->errorString();
            } else if (bodyCutShort(response, state->buffer.size())) {
                // A connection dropped mid-body can still end without an error from Qt: a partial
                // body must never pass for the whole answer.
                state->forcedError = URLErrorNetworkConnectionLost;
                state->forcedMessage = QStringLiteral("The network connection was lost.");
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
            if (!state->request.downloadPath.isEmpty() && response.status < 300) {
                QSaveFile file(state->request.downloadPath);
                if (!file.open(QIODevice::WriteOnly) || file.write(state->buffer) != state->buffer.size() || !file.commit()) {
                    state->forcedError = URLErrorCannotWriteToFile;
                    state->forcedMessage = QStringLiteral("The download could not be written: %1").arg(file.errorString());
                }
            } else {
                response.body = state->buffer;
            }
        }
        state->buffer.clear();
        appendLog(state->forcedError != 0 ? QStringLiteral("%1 failed: %2 %3").arg(redactedUrl(state->url), QString::number(state->forcedError), state->forcedMessage)
                                          : QStringLiteral("%1 -> %2 (%3 bytes)").arg(redactedUrl(state->url), QString::number(response.status), QString::number(response.body.size())));
        reply->deleteLater();
        state->complete(std::move(response));
    });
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
