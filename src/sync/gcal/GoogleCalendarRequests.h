#pragma once
// Rules of the Google Calendar steps: the local uid of a Google event, the step lists of the
// operation types and the engine's own codes (the rules every Google engine shares are in
// GoogleRequests.h).
//
// Pure functions; any thread.
#include "sync/gcal/GoogleRequests.h"

#include <QString>
#include <QStringList>

namespace GoogleCalendarRequests {

// Operation types beside the two real syncs ("Full-two-way", "Upload-only").
extern const QString kFullTwoWay;
extern const QString kUploadOnly;
extern const QString kFetchCalendars;
extern const QString kRefreshCalendar;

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

} // namespace GoogleCalendarRequests
