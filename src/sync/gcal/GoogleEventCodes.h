#pragma once
// The code tables between Google event fields and the local event, attendee and alarm values,
// and the JSON readers the event mapping uses for loosely typed values.
//
// Pure functions; any thread.
#include <QJsonValue>
#include <QString>

#include <optional>

namespace GoogleEventCodes {

// Local eventStatus.
enum EventStatus : int { kStatusConfirmed = 0, kStatusTentative = 1 };
// Local attendee status.
enum AttendeeStatus : int { kNeedsAction = 0, kAccepted = 1, kDeclined = 2, kTentative = 3 };
// Local alarm action of a reminder method.
enum AlarmAction : int { kActionDisplay = 0, kActionEmail = 1, kActionSMS = 4 };
// The account's alarm type: which reminders travel.
enum AlarmType : unsigned { kAlarmNone = 0, kAlarmPopup = 1, kAlarmEmail = 2, kAlarmSMS = 3, kAlarmCalendarDefault = 4 };
// Google keeps at most this many reminder overrides.
constexpr int kMaxReminders = 5;

// "status": nullopt leaves the local value ("cancelled" is a deletion, handled by the caller).
std::optional<int> eventStatusFromGoogle(const QString& status);
// Empty: not written (confirmed).
QString googleStatusFromEventStatus(int eventStatus, bool isDeletedException);

// "transparency" -> busyStatus (1 free, 0 busy) and back.
int busyStatusFromTransparency(const QString& transparency);
QString transparencyFromBusyStatus(int busyStatus);

// "visibility" -> sensitivity; nullopt leaves it ("public" or missing).
std::optional<int> sensitivityFromVisibility(const QString& visibility);
QString visibilityFromSensitivity(int sensitivity);

// "responseStatus" <-> attendee status; nullopt / empty: not set.
std::optional<int> attendeeStatusFromResponse(const QString& response);
QString responseFromAttendeeStatus(int status);

// Reminder "method" -> alarm action; nullopt for an unknown method.
std::optional<int> alarmActionFromMethod(const QString& method);
// The account's alarm type (4 or more acts as the calendar's defaults).
AlarmType alarmTypeFromSetting(qint64 value);
// The reminder method an alarm type sends; empty for none and for the calendar's defaults.
QString methodForAlarmType(AlarmType type);

// JSON readers: a non-empty string, a number's decimal text, else the default.
QString jsonToString(const QJsonValue& value, const QString& fallback = {});
// The number itself, a string's reading of its text, else the default.
double jsonToDouble(const QJsonValue& value, double fallback);
qint64 jsonToInteger(const QJsonValue& value, qint64 fallback);

} // namespace GoogleEventCodes
