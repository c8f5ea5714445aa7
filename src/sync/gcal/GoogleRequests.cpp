/*
 * Builds request paths, words failed queries and checks list answers for the Google engines,
 * without any state. A refused list page comes back as a FailedQuery, the type
 * messageForFailedQuery takes, so it can be reported like any other failed query.
 */
#include "sync/gcal/GoogleRequests.h"

#include "platform/http/HttpTypes.h"
#include "sync/core/SyncErrors.h"

#include <QJsonArray>

#include <QUrl>

namespace GoogleRequests {

QString pathForSegments(const QStringList& segments)
{
    QStringList encoded;
    // Encoding comes before joining, so a slash inside an id cannot split it: "a/b" and "c" give
    // "a%2Fb/c".
    for (const QString& s : segments)
        encoded << QString::fromLatin1(QUrl::toPercentEncoding(s));
    return encoded.join(QLatin1Char('/'));
}

FailureMessage messageForFailedQuery(const FailedQuery& q)
{
    constexpr qint64 kBackendError = -32099;
    const auto keyed = [](const char* key) { return FailureMessage{QString::fromLatin1(key), {}, false}; };
    if (q.code == KRURLErrorCannotFindHost)
        return keyed("Google Server Not Found Error");
    if (q.code == KRURLErrorNotConnectedToInternet)
        return keyed("Google Network Offline Error");
    if (q.code == kBackendError)
        return keyed("Google Backend Error");
    if (q.code == 403)
        return keyed("Google Quota Exceeded Error");
    if (q.code == 410)
        return keyed("Google 410 Error");
    // The tests above go by code in whatever domain; here -1001 counts only in the OAuth2 domain
    // and 400 only with this exact detail. Any other 400 falls through to the plain text at the
    // end.
    if ((q.domain == kOAuth2ErrorDomain && q.code == -1001) || (q.code == 400 && q.detail == QLatin1String("invalid_grant")))
        return {QStringLiteral("OAuth2 Authorization Failed Error"), {}, true};
    if (q.code == 500 && q.detail.contains(QLatin1String("Could not generate feed")))
        return keyed("SyncErrorServerDownTryAgainlater");
    if (q.code == 500 && q.detail.contains(QLatin1String("Redirection issue")))
        return keyed("SyncErrorServerErroringOutSetupDefault");
    if (q.code == 405 && q.detail.contains(QLatin1String("googlecalendar/unavailable.html")))
        return keyed("SyncErrorServerUnavailable");
    // The detail is filled in last, so a "%1" inside the service's own text stays as it is.
    return {{}, QStringLiteral("{domain = %1; code = %2; error = %3}").arg(q.domain).arg(q.code).arg(q.detail), false};
}

std::optional<FailedQuery> failureOfListPage(const QJsonObject& page, const QString& kind)
{
    const QJsonValue given = page.value(QStringLiteral("kind"));
    // A string kind decides alone, so a wrong one is refused even with an items array beside it.
    if (given.isString() ? given.toString() == kind : page.value(QStringLiteral("items")).isArray())
        return std::nullopt;
    return FailedQuery{platform::http::kHttpClientErrorDomain, platform::http::ClientErrorUndecodableJSON,
                       QStringLiteral("The answer is not a page of %1").arg(kind)};
}

} // namespace GoogleRequests
