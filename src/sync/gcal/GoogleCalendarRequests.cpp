/*
 * Maps an operation type to its ordered step names, and joins and splits the local uid of a Google
 * event. Order carries the meaning in the step lists: authenticate stands ahead of the steps that
 * name Google. The two split functions undo the join as long as the calendar id itself holds no
 * slash, because both cut at the first one.
 */
#include "sync/gcal/GoogleCalendarRequests.h"
#include "platform/StaticInit.h"

namespace GoogleCalendarRequests {

QStringList stepNamesForType(const QString& type)
{
    // The calendar list is fetched twice: the second fetch comes after changed calendars are sent,
    // so updateLocalCalendars follows a list that was read after the upload.
    if (type == kFullTwoWay)
        return {QStringLiteral("resetPendingObjects"), QStringLiteral("authenticate"), QStringLiteral("sendNewCalendarsToGoogle"),
                QStringLiteral("fetchCalendarListFromGoogle"), QStringLiteral("sendUpdatedCalendarsToGoogle"),
                QStringLiteral("fetchCalendarListFromGoogle"), QStringLiteral("updateLocalCalendars"),
                QStringLiteral("deleteLocalEventsForCalendarRefresh"), QStringLiteral("fetchEventsFromGoogle"),
                QStringLiteral("prepareNewEventsToSendToGoogle"), QStringLiteral("sendNewEventsToGoogle"),
                QStringLiteral("sendUpdatedEventsToGoogle"), QStringLiteral("sendDeletedEventsToGoogle"),
                QStringLiteral("sendDeletedExceptionsToGoogle"), QStringLiteral("deleteOldEvents"),
                QStringLiteral("fullSyncCompletion")};
    // Sends as the full sync does, but has no step that fetches events, clears local ones or
    // deletes old ones.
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
    // An unknown type gives an empty list, not an error, so the caller has to check for it.
    return {};
}

QString eventUIDForCalendarID(const QString& calendarID, const QString& eventID)
{
    return calendarID + QLatin1Char('/') + eventID;
}

QString calendarIDFromEventUID(const QString& uid)
{
    const qsizetype slash = uid.indexOf(QLatin1Char('/'));
    // "work/ev1" gives "work"; "/ev1" gives "" here, while eventIDFromEventUID still answers
    // "ev1".
    return slash > 0 ? uid.left(slash) : QString();
}

QString eventIDFromEventUID(const QString& uid)
{
    const qsizetype slash = uid.indexOf(QLatin1Char('/'));
    return slash >= 0 ? uid.mid(slash + 1) : QString();
}

} // namespace GoogleCalendarRequests

namespace GoogleCalendarRequests {
const QString kFullTwoWay KR_CONSTANT_LEVEL(0) = QStringLiteral("Full-two-way");
const QString kUploadOnly KR_CONSTANT_LEVEL(0) = QStringLiteral("Upload-only");
const QString kFetchCalendars KR_CONSTANT_LEVEL(0) = QStringLiteral("Fetch-calendars");
const QString kRefreshCalendar KR_CONSTANT_LEVEL(0) = QStringLiteral("Refresh-calendar");
} // namespace GoogleCalendarRequests
