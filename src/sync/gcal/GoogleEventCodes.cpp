/*
 * Translates single event, attendee and alarm values between Google's words and the local
 * integers, and reads loosely typed JSON values. Each function depends on its arguments and the
 * constants here alone, so calls need no order. Readers of Google's words mostly answer nullopt
 * for a word they don't know, which leaves the choice to the caller, while the writers fall back
 * to a default or an empty string. Some pairs are not exact inverses, so a value may come back
 * changed after a round trip.
 */
#include "sync/gcal/GoogleEventCodes.h"

namespace GoogleEventCodes {
namespace {
const QString kConfirmed = QStringLiteral("confirmed");
const QString kTentativeWord = QStringLiteral("tentative");
const QString kCancelled = QStringLiteral("cancelled");
const QString kTransparent = QStringLiteral("transparent");
const QString kOpaque = QStringLiteral("opaque");
const QString kDefault = QStringLiteral("default");
const QString kPrivate = QStringLiteral("private");
const QString kConfidential = QStringLiteral("confidential");
// The position in this array is the local attendee status, so the order has to match
// AttendeeStatus: "declined" at index 2 is kDeclined. Both directions of the mapping read it.
const QString kResponses[] = {QStringLiteral("needsAction"), QStringLiteral("accepted"), QStringLiteral("declined"),
                              QStringLiteral("tentative")};
const QString kPopup = QStringLiteral("popup");
const QString kEmail = QStringLiteral("email");
const QString kSMS = QStringLiteral("sms");
} // namespace

std::optional<int> eventStatusFromGoogle(const QString& status)
{
    if (status == kConfirmed)
        return kStatusConfirmed;
    if (status == kTentativeWord)
        return kStatusTentative;
    return std::nullopt;
}

// Deletion wins over the status: a tentative event that is a deleted exception goes out as
// "cancelled".
QString googleStatusFromEventStatus(int eventStatus, bool isDeletedException)
{
    if (isDeletedException)
        return kCancelled;
    return eventStatus == kStatusTentative ? kTentativeWord : QString();
}

// Any word but "transparent", an empty one included, reads as busy. On the way back every non-zero
// value is free, so a local 2 goes out as "transparent" and returns as 1.
int busyStatusFromTransparency(const QString& transparency) { return transparency == kTransparent ? 1 : 0; }
QString transparencyFromBusyStatus(int busyStatus) { return busyStatus != 0 ? kTransparent : kOpaque; }

std::optional<int> sensitivityFromVisibility(const QString& visibility)
{
    if (visibility == kDefault)
        return 0;
    if (visibility == kPrivate)
        return 2;
    if (visibility == kConfidential)
        return 3;
    return std::nullopt;
}

QString visibilityFromSensitivity(int sensitivity)
{
    switch (sensitivity) {
    // Google has one word for both levels, so a local 1 is sent as "private" and reads back as 2.
    case 1:
    case 2:
        return kPrivate;
    case 3:
        return kConfidential;
    default:
        return kDefault;
    }
}

std::optional<int> attendeeStatusFromResponse(const QString& response)
{
    for (int i = 0; i < int(std::size(kResponses)); ++i)
        if (kResponses[i] == response)
            return i;
    return std::nullopt;
}

QString responseFromAttendeeStatus(int status)
{
    return status >= 0 && status < int(std::size(kResponses)) ? kResponses[status] : QString();
}

std::optional<int> alarmActionFromMethod(const QString& method)
{
    if (method == kPopup)
        return kActionDisplay;
    if (method == kEmail)
        return kActionEmail;
    if (method == kSMS)
        return kActionSMS;
    return std::nullopt;
}

AlarmType alarmTypeFromSetting(qint64 value)
{
    // Taken unsigned: a negative stored value is a large one.
    const quint64 u = quint64(value);
    // Values 0 to 3 pass unchanged; 4, 9 and -1 all become kAlarmCalendarDefault.
    return u >= kAlarmCalendarDefault ? kAlarmCalendarDefault : AlarmType(u);
}

QString methodForAlarmType(AlarmType type)
{
    switch (type) {
    case kAlarmPopup:
        return kPopup;
    case kAlarmEmail:
        return kEmail;
    case kAlarmSMS:
        return kSMS;
    default:
        return {};
    }
}

QString jsonToString(const QJsonValue& value, const QString& fallback)
{
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    // 17 significant digits are enough to read the same double back: 5 gives "5", 0.1 gives
    // "0.10000000000000001".
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return fallback;
}

double jsonToDouble(const QJsonValue& value, double fallback)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        return ok ? d : fallback;
    }
    return fallback;
}

// A number loses its fraction, but a string must be a whole integer: 2.9 gives 2, while "2.9"
// gives the fallback.
qint64 jsonToInteger(const QJsonValue& value, qint64 fallback)
{
    if (value.isDouble())
        return qint64(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        const qint64 i = value.toString().trimmed().toLongLong(&ok);
        return ok ? i : fallback;
    }
    return fallback;
}

} // namespace GoogleEventCodes
