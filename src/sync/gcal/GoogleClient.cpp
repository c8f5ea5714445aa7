/*
 * Sends Google API queries, singly or as a multipart batch, and turns each answer into a Result or
 * BatchResult. Both paths first check the token, renew it through renewThen when it is not usable,
 * then send; a 401 clears the token and leads to one more renewal and resend. The mayRenew flag
 * ends that loop, since the resend passes false. Requests and renewals share m_transfer, so a
 * second query started before the first ends would take its place and cancel() could no longer
 * reach the first.
 */
#include "sync/gcal/GoogleClient.h"
#include "sync/core/SyncClock.h"
#include "platform/StaticInit.h"

#include "platform/time/Clock.h"
#include "sync/oauth2/OAuth2TokenService.h"

#include <QJsonDocument>
#include <QLocale>
#include <QTimeZone>

using namespace platform::http;
using GoogleRequests::FailedQuery;

namespace {
constexpr int kUnauthorized = 401;

// Google's reason inside an error answer: {"error": {"code": 403, "message": "..."}}.
QString reasonOf(const QJsonObject& json)
{
    // "error" may also be a plain string, which is then the reason itself; anything else, or no
    // "error" at all, gives "".
    const QJsonValue error = json.value(QStringLiteral("error"));
    if (error.isObject())
        return error.toObject().value(QStringLiteral("message")).toString();
    return error.toString();
}
// A header from an answer (an etag) sent back: a line break in it would start a header of its own.
bool headerIsSafe(const QByteArray& name, const QByteArray& value)
{
    return !name.contains('\n') && !name.contains('\r') && !value.contains('\n') && !value.contains('\r');
}

// The pieces of `body` between the delimiters.
QList<QByteArray> splitParts(const QByteArray& body, const QByteArray& delimiter)
{
    // The result has one piece more than there are delimiters, including what stands before the
    // first and after the last: "a|b|" cut at "|" gives "a", "b" and "".
    QList<QByteArray> out;
    qsizetype from = 0;
    for (qsizetype at = body.indexOf(delimiter); at >= 0; at = body.indexOf(delimiter, from)) {
        out << body.mid(from, at - from);
        from = at + delimiter.size();
    }
    out << body.mid(from);
    return out;
}
} // namespace

GoogleClient::GoogleClient(HttpClient& http, std::shared_ptr<OAuth2Authentication> auth, QString keychainItemName,
                                           QUrl apiBase)
    : m_http(http), m_auth(std::move(auth)), m_itemName(std::move(keychainItemName)), m_apiBase(std::move(apiBase))
{
    // The client holds the HttpClient by reference, so that object must outlive it. The redacted
    // keys are set here, before this client sends anything.
    m_http.setRedactedKeys(OAuth2TokenService::redactedKeys());
}

std::optional<double> GoogleClient::serverTimeDifferentialFromDate(const QByteArray& dateHeader, platform::TimeValue localNow)
{
    return synccore::serverClockOffsetFromDate(dateHeader, localNow);
}

void GoogleClient::execute(const Query& query, Completion done)
{
    // A token renewed here does not use up the retry: send still gets mayRenew as true, so a 401
    // can bring a second renewal. In the other branch `done` is copied twice, because either the
    // send or the failed renewal will report through it.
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
    // Exactly one of the two runs when the renewal ends: `next` on success, `done` on failure. A
    // failed renewal reports status 0 with only `failure` set, as the query itself was not sent.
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
    // The request is built anew on each call, so a resend after renewal is signed with the new
    // token and not the refused one.
    Request request;
    request.method = query.method;
    request.url = urlFor(query);
    request.timeoutSeconds = GoogleRequests::kRequestTimeoutSeconds;
    request.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    // A header with a line break is left out and the query still goes, so a caller relying on
    // If-Match gets an unconditional request in that case.
    for (const auto& [name, value] : query.headers)
        if (headerIsSafe(name, value))
            request.headers.append(qMakePair(name, value));
    if (query.body) {
        request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        request.body = QJsonDocument(*query.body).toJson(QJsonDocument::Compact);
    }
    OAuth2TokenService::authorizeRequest(request, *m_auth);

    // The callback captures `this`, so the client must live until the transfer has reported.
    // `query` is copied because the caller's reference may be gone by the time of a resend.
    m_transfer = m_http.send(request, [this, query, mayRenew, done = std::move(done)](const Response& response) {
        // An access token refused before its time (revoked, clock skew): renew once and resend.
        if (response.status == kUnauthorized && mayRenew) {
            // The refused token is cleared before renewal. A second 401 arrives with mayRenew
            // false, falls through to the status check below and is reported as failure 401.
            m_auth->clearAccessToken();
            renewThen([this, query, done] { send(query, false, done); }, done);
            return;
        }
        Result r;
        // Status, wait and clock difference are filled before the failure is judged, so a caller
        // can read them from a refused query too.
        r.status = response.status;
        r.retryAfterSeconds = response.retryAfterSeconds;
        r.serverTimeDifferential = serverTimeDifferentialFromDate(response.header("Date"), platform::Clock::now());
        HttpError jsonError;
        // An empty body, as in a 204 answer, counts as an empty object and not as a JSON error.
        const QJsonDocument doc = response.body.isEmpty() ? QJsonDocument() : response.json(&jsonError);
        r.json = doc.object();
        // The order decides which cause is named. A transport error wins while the status is under
        // 400; from 400 on, Google's status and reason are reported even if the transport also
        // flagged an error. Undecodable JSON comes last, so a 500 with an HTML body is reported as
        // 500.
        if (response.error && response.status < 400)
            r.failure = FailedQuery{response.error.domain, response.error.code, response.error.message};
        else if (response.status >= 300)
            r.failure = FailedQuery{kGoogleHTTPStatusDomain, response.status, reasonOf(r.json)};
        else if (jsonError)
            r.failure = FailedQuery{jsonError.domain, jsonError.code, jsonError.message};
        done(r);
    });
}

QUrl GoogleClient::urlFor(const Query& query) const
{
    // StrictMode takes the path's percent-encoding as it was made, without repairing it. For a
    // relative path, resolved() replaces whatever follows the last slash of m_apiBase, so the base
    // needs a closing slash to keep its last segment.
    QUrl url = m_apiBase.resolved(QUrl(GoogleRequests::pathForSegments(query.pathSegments), QUrl::StrictMode));
    url.setQuery(query.query);
    return url;
}

void GoogleClient::executeBatch(const QList<BatchPart>& parts, BatchCompletion done)
{
    auto start = [this, parts, done] { sendBatch(parts, true, done); };
    // renewThen reports through a Result, so its failure is rewrapped as a BatchResult without
    // answers.
    if (m_auth->hasUsableAccessToken(platform::toQDateTime(platform::Clock::now())))
        start();
    else
        renewThen(start, [done](const Result& r) { done(BatchResult{r.failure, {}, std::nullopt}); });
}

void GoogleClient::sendBatch(const QList<BatchPart>& parts, bool mayRenew, BatchCompletion done)
{
    static const QByteArray kBoundary = "batch_corvane_parts";
    QByteArray body;
    for (const BatchPart& part : parts) {
        // Each part is a small HTTP request of its own. Its request line names only path and
        // query, fully encoded, so that no space can break the line; the host comes from the outer
        // request.
        const QUrl url = urlFor(part.query);
        body += "--" + kBoundary + "\r\nContent-Type: application/http\r\nContent-ID: <" + part.requestID.toUtf8() + ">\r\n\r\n";
        body += part.query.method + ' ' + url.path(QUrl::FullyEncoded).toUtf8();
        if (url.hasQuery())
            body += '?' + url.query(QUrl::FullyEncoded).toUtf8();
        body += " HTTP/1.1\r\n";
        for (const auto& [name, value] : part.query.headers)
            if (headerIsSafe(name, value))
                body += name + ": " + value + "\r\n";
        // The blank line that ends the part's headers is needed with or without a body. Compact
        // JSON has no raw line breaks, so a body cannot start a line that looks like the boundary.
        if (part.query.body)
            body += "Content-Type: application/json\r\n\r\n" + QJsonDocument(*part.query.body).toJson(QJsonDocument::Compact) + "\r\n";
        else
            body += "\r\n";
    }
    // The two dashes after the boundary mark the end of the whole batch, also when `parts` is
    // empty.
    body += "--" + kBoundary + "--\r\n";

    Request request;
    request.method = "POST";
    // The batch endpoint sits at the host's root: "/batch" followed by the API's path.
    QUrl url = m_apiBase;
    // Both "/calendar/v3/" and "/calendar/v3" become "/batch/calendar/v3".
    url.setPath(QStringLiteral("/batch") + m_apiBase.path().chopped(m_apiBase.path().endsWith(QLatin1Char('/')) ? 1 : 0));
    url.setQuery(QString());
    request.url = url;
    request.timeoutSeconds = GoogleRequests::kRequestTimeoutSeconds;
    request.headers.append(qMakePair(QByteArray("Content-Type"), "multipart/mixed; boundary=" + kBoundary));
    request.body = body;
    // Only the outer request is signed here; the parts carry no token of their own.
    OAuth2TokenService::authorizeRequest(request, *m_auth);
    m_transfer = m_http.send(request, [this, parts, mayRenew, done = std::move(done)](const Response& response) {
        // Only a 401 for the batch as a whole renews the token, and then all parts are sent again.
        // A 401 inside one part stays in that part's answer.
        if (response.status == kUnauthorized && mayRenew) {
            m_auth->clearAccessToken();
            renewThen([this, parts, done] { sendBatch(parts, false, done); }, [done](const Result& r) { done(BatchResult{r.failure, {}, std::nullopt}); });
            return;
        }
        BatchResult r;
        if (response.error && response.status < 400) {
            r.failure = FailedQuery{response.error.domain, response.error.code, response.error.message};
        } else if (response.status >= 300) {
            HttpError ignored;
            r.failure = FailedQuery{kGoogleHTTPStatusDomain, response.status, reasonOf(response.json(&ignored).object())};
            r.retryAfterSeconds = response.retryAfterSeconds;
        } else {
            // A refused part does not set `failure`: callers must check the status of each answer,
            // and also whether an id has an answer at all.
            r.answers = parseBatchAnswer(response.header("Content-Type"), response.body);
        }
        done(r);
    });
}

std::map<QString, GoogleClient::BatchAnswer> GoogleClient::parseBatchAnswer(const QByteArray& contentType, const QByteArray& body)
{
    std::map<QString, BatchAnswer> out;
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0)
        return out;
    QByteArray boundary = contentType.mid(at + 9).trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    // Splitting also yields the text before the first boundary and the "--" after the last; both
    // are passed over below.
    for (QByteArray part : splitParts(body, "--" + boundary)) {
        part = part.trimmed();
        if (part.isEmpty() || part == "--")
            continue;
        // Outer headers, a blank line, the status line and inner headers, a blank line, the body.
        const qsizetype idAt = part.indexOf("Content-ID:");
        const qsizetype httpAt = part.indexOf("HTTP/1.1 ");
        if (idAt < 0 || httpAt < 0)
            continue;
        // The numbers are prefix lengths: 11 for "Content-ID:", 9 for "response-". "Content-ID:
        // <response-7>" thus becomes "7", the id given in BatchPart.
        QByteArray id = part.mid(idAt + 11, part.indexOf('\n', idAt) - idAt - 11).trimmed();
        if (id.startsWith('<') && id.endsWith('>'))
            id = id.mid(1, id.size() - 2);
        if (id.startsWith("response-"))
            id = id.mid(9);
        BatchAnswer answer;
        // The three characters after "HTTP/1.1 " are the status; if they are no number, it is 0.
        answer.status = part.mid(httpAt + 9, 3).toInt();
        // The search starts at the status line, so the blank line after the outer headers is not
        // taken for this one. A part without a body may have lost its closing blank line to
        // trimmed(); then bodyAt stays negative and the header loop reads to the part's end.
        qsizetype bodyAt = part.indexOf("\r\n\r\n", httpAt);
        qsizetype skip = 4;
        if (bodyAt < 0) {
            bodyAt = part.indexOf("\n\n", httpAt);
            skip = 2;
        }
        if (bodyAt >= 0)
            answer.json = QJsonDocument::fromJson(part.mid(bodyAt + skip).trimmed()).object();
        // The part's own headers: a throttled part names its wait there.
        for (const QByteArray& line : part.mid(httpAt, bodyAt < 0 ? -1 : bodyAt - httpAt).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare("Retry-After", Qt::CaseInsensitive) == 0)
                answer.retryAfterSeconds = HttpClient::parseRetryAfter(line.mid(colon + 1).trimmed(), platform::toUnixSeconds(platform::Clock::now()));
        }
        // If an id comes twice, the later answer replaces the earlier.
        out[QString::fromUtf8(id)] = answer;
    }
    return out;
}

// A failure in this domain carries the HTTP status as its code, which sets it apart from transport
// and JSON errors.
const QString kGoogleHTTPStatusDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("com.google.HTTPStatus");
