#pragma once
// Rules shared by every Google Calendar step: the local uid of a Google event, request paths,
// the step lists of the operation types, and the message of a failed query.
//
// Pure functions; any thread.
#include <QString>
#include <QStringList>

namespace GoogleCalendarRequests {

// Operation types beside the two real syncs ("Full-two-way", "Upload-only").
inline const QString kFullTwoWay = QStringLiteral("Full-two-way");
inline const QString kUploadOnly = QStringLiteral("Upload-only");
inline const QString kFetchCalendars = QStringLiteral("Fetch-calendars");
inline const QString kRefreshCalendar = QStringLiteral("Refresh-calendar");

// Every query runs under this watchdog (longer than the step's own 240 s).
constexpr int kRequestTimeoutSeconds = 300;

enum ErrorCode : qint64 {
    kErrorRequestTimedOut = 700,
    kErrorNoAuthToken = 701,
    kErrorRefreshWithoutCalendarID = 702,
};

// The step names of an operation type, in order; empty for an unknown type.
QStringList stepNamesForType(const QString& type);

// Google event ids are unique only within a calendar: the local uid is "calendarId/eventId".
QString eventUIDForCalendarID(const QString& calendarID, const QString& eventID);
// Text before the first "/"; "" without a slash or with a leading one.
QString calendarIDFromEventUID(const QString& uid);
// Text after the first "/"; "" without a slash.
QString eventIDFromEventUID(const QString& uid);

// A path below the API root with each id percent-encoded as one segment ("#", "@", "/" and all).
QString pathForSegments(const QStringList& segments);

// A failed query, as the transport or the service reported it.
struct FailedQuery {
    QString domain;
    qint64 code = 0;
    QString detail; // the service's reason ("invalid_grant", Google's error message)
};
struct FailureMessage {
    QString key;            // a "CorvaneCommon" key, or empty when `text` is the message itself
    QString text;           // the unlocalized message when there is no key
    bool reauthorize = false; // the sign-in was refused: ask for a new one
};
FailureMessage messageForFailedQuery(const FailedQuery& query);

} // namespace GoogleCalendarRequests
