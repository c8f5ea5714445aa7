#include "sync/gcal/GoogleClient.h"

#include "platform/time/Clock.h"
#include "sync/oauth2/OAuth2TokenService.h"

#include <QJsonDocument>
#include <QLocale>

using namespace platform::http;
using GoogleRequests::FailedQuery;

namespace {
constexpr int kUnauthorized = 401;

// Google's reason inside an error answer: {"error": {"code": 403, "message": "..."}}.
QString reasonOf(const QJsonObject& json)
{
    const QJsonValue error = json.value(QStringLiteral("error"));
    if (error.isObject())
        return error.toObject().value(QStringLiteral("message")).toString();
    return error.toString();
}
} // namespace

GoogleClient::GoogleClient(HttpClient& http, std::shared_ptr<OAuth2Authentication> auth, QString keychainItemName,
                                           QUrl apiBase)
    : m_http(http), m_auth(std::move(auth)), m_itemName(std::move(keychainItemName)), m_apiBase(std::move(apiBase))
{
    m_http.setRedactedKeys(OAuth2TokenService::redactedKeys());
}

std::optional<double> GoogleClient::serverTimeDifferentialFromDate(const QByteArray& dateHeader, platform::TimeValue localNow)
{
    // The HTTP form "Mon, 14 Dec 2026 06:00:30 GMT" (English names whatever the user's locale);
    // numeric zones through the RFC 2822 reader.
    const QString text = QString::fromLatin1(dateHeader.trimmed());
    QDateTime date = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (date.isValid())
        date.setTimeSpec(Qt::UTC);
    else
        date = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!date.isValid())
        return std::nullopt;
    return platform::fromQDateTime(date) - localNow;
}

void GoogleClient::execute(const Query& query, Completion done)
{
    if (m_auth->hasUsableAccessToken(platform::toQDateTime(platform::Clock::now())))
        send(query, true, std::move(done));
    else
        renewThen([this, query, done] { send(query, true, done); }, done);
}

void GoogleClient::cancel()
{
    if (m_transfer)
        m_transfer->cancel();
}

void GoogleClient::renewThen(std::function<void()> next, const Completion& done)
{
    m_transfer = OAuth2TokenService::refresh(m_http, m_auth, m_itemName, [next = std::move(next), done](const HttpError& error) {
        if (!error) {
            next();
            return;
        }
        Result r;
        r.failure = FailedQuery{error.domain, error.code, error.message};
        done(r);
    });
}

void GoogleClient::send(const Query& query, bool mayRenew, Completion done)
{
    Request request;
    request.method = query.method;
    QUrl url = query.absoluteURL.isValid() ? query.absoluteURL
                                           : m_apiBase.resolved(QUrl(GoogleRequests::pathForSegments(query.pathSegments), QUrl::StrictMode));
    url.setQuery(query.query);
    request.url = url;
    request.timeoutSeconds = GoogleRequests::kRequestTimeoutSeconds;
    request.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    if (query.body) {
        request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        request.body = QJsonDocument(*query.body).toJson(QJsonDocument::Compact);
    } else if (!query.rawContentType.isEmpty()) {
        request.headers.append(qMakePair(QByteArray("Content-Type"), query.rawContentType));
        request.body = query.rawBody;
    }
    OAuth2TokenService::authorizeRequest(request, *m_auth);

    m_transfer = m_http.send(request, [this, query, mayRenew, done = std::move(done)](const Response& response) {
        // An access token refused before its time (revoked, clock skew): renew once and resend.
        if (response.status == kUnauthorized && mayRenew) {
            m_auth->clearAccessToken();
            renewThen([this, query, done] { send(query, false, done); }, done);
            return;
        }
        Result r;
        r.status = response.status;
        r.retryAfterSeconds = response.retryAfterSeconds;
        r.serverTimeDifferential = serverTimeDifferentialFromDate(response.header("Date"), platform::Clock::now());
        r.body = response.body;
        r.contentType = response.header("Content-Type");
        // A multipart answer is read by its caller.
        const bool isMultipart = r.contentType.startsWith("multipart/");
        HttpError jsonError;
        const QJsonDocument doc = response.body.isEmpty() || isMultipart ? QJsonDocument() : response.json(&jsonError);
        r.json = doc.object();
        if (response.error && response.status < 400)
            r.failure = FailedQuery{response.error.domain, response.error.code, response.error.message};
        else if (response.status >= 300)
            r.failure = FailedQuery{kGoogleHTTPStatusDomain, response.status, reasonOf(r.json)};
        else if (jsonError)
            r.failure = FailedQuery{jsonError.domain, jsonError.code, jsonError.message};
        done(r);
    });
}
