#include "sync/gcal/GoogleCalendarRequests.h"

#include "sync/core/SyncErrors.h"

#include <QUrl>

namespace GoogleCalendarRequests {

QStringList stepNamesForType(const QString& type)
{
    if (type == kFullTwoWay)
        return {QStringLiteral("resetPendingObjects"), QStringLiteral("authenticate"), QStringLiteral("sendNewCalendarsToGoogle"),
                QStringLiteral("fetchCalendarListFromGoogle"), QStringLiteral("sendUpdatedCalendarsToGoogle"),
                QStringLiteral("fetchCalendarListFromGoogle"), QStringLiteral("updateLocalCalendars"),
                QStringLiteral("deleteLocalEventsForCalendarRefresh"), QStringLiteral("fetchEventsFromGoogle"),
                QStringLiteral("prepareNewEventsToSendToGoogle"), QStringLiteral("sendNewEventsToGoogle"),
                QStringLiteral("sendUpdatedEventsToGoogle"), QStringLiteral("sendDeletedEventsToGoogle"),
                QStringLiteral("sendDeletedExceptionsToGoogle"), QStringLiteral("deleteOldEvents"),
                QStringLiteral("fullSyncCompletion")};
    if (type == kUploadOnly)
        return {QStringLiteral("resetPendingObjects"), QStringLiteral("authenticate"), QStringLiteral("sendNewCalendarsToGoogle"),
                QStringLiteral("sendUpdatedCalendarsToGoogle"), QStringLiteral("fetchCalendarListFromGoogle"),
                QStringLiteral("updateLocalCalendars"), QStringLiteral("prepareNewEventsToSendToGoogle"),
                QStringLiteral("sendNewEventsToGoogle"), QStringLiteral("sendUpdatedEventsToGoogle"),
                QStringLiteral("sendDeletedEventsToGoogle"), QStringLiteral("sendDeletedExceptionsToGoogle")};
    if (type == kFetchCalendars)
        return {QStringLiteral("authenticate"), QStringLiteral("fetchCalendarListFromGoogle"), QStringLiteral("updateLocalCalendars")};
    if (type == kRefreshCalendar)
        return {QStringLiteral("authenticate"), QStringLiteral("fetchSingleCalendarFromGoogle"),
                QStringLiteral("deleteLocalEventsForCalendarRefresh"), QStringLiteral("fetchEventsFromGoogle")};
    return {};
}

QString eventUIDForCalendarID(const QString& calendarID, const QString& eventID)
{
    return calendarID + QLatin1Char('/') + eventID;
}

QString calendarIDFromEventUID(const QString& uid)
{
    const qsizetype slash = uid.indexOf(QLatin1Char('/'));
    return slash > 0 ? uid.left(slash) : QString();
}

QString eventIDFromEventUID(const QString& uid)
{
    const qsizetype slash = uid.indexOf(QLatin1Char('/'));
    return slash >= 0 ? uid.mid(slash + 1) : QString();
}

QString pathForSegments(const QStringList& segments)
{
    QStringList encoded;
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
    if ((q.domain == kOAuth2ErrorDomain && q.code == -1001) || (q.code == 400 && q.detail == QLatin1String("invalid_grant")))
        return {QStringLiteral("OAuth2 Authorization Failed Error"), {}, true};
    if (q.code == 500 && q.detail.contains(QLatin1String("Could not generate feed")))
        return keyed("SyncErrorServerDownTryAgainlater");
    if (q.code == 500 && q.detail.contains(QLatin1String("Redirection issue")))
        return keyed("SyncErrorServerErroringOutSetupDefault");
    if (q.code == 405 && q.detail.contains(QLatin1String("googlecalendar/unavailable.html")))
        return keyed("SyncErrorServerUnavailable");
    return {{}, QStringLiteral("{domain = %1; code = %2; error = %3}").arg(q.domain).arg(q.code).arg(q.detail), false};
}

} // namespace GoogleCalendarRequests
