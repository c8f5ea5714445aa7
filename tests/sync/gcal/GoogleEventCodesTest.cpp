// The code tables both ways and the loose JSON readers.
#include "sync/gcal/GoogleEventCodes.h"

#include <gtest/gtest.h>

using namespace GoogleEventCodes;

// Checks the conversions between Google's words and the integer codes, then the readers that
// accept JSON values of an unexpected type. Incoming words without a code give nullopt, while
// outgoing codes without a word give an empty string. The tables are not all inverses: busy status
// 2 goes out as "transparent", which comes back as 1.
TEST(GoogleEventCodes, IncomingAndOutgoingTables)
{
    EXPECT_EQ(eventStatusFromGoogle(QStringLiteral("tentative")), 1);
    EXPECT_EQ(eventStatusFromGoogle(QStringLiteral("confirmed")), 0);
    EXPECT_EQ(eventStatusFromGoogle(QStringLiteral("cancelled")), std::nullopt);
    EXPECT_EQ(googleStatusFromEventStatus(0, false), QString());
    EXPECT_EQ(googleStatusFromEventStatus(1, false), QStringLiteral("tentative"));
    // The second argument overrides the status: code 1 goes out as "cancelled" here, but as
    // "tentative" above.
    EXPECT_EQ(googleStatusFromEventStatus(1, true), QStringLiteral("cancelled"));

    EXPECT_EQ(busyStatusFromTransparency(QStringLiteral("transparent")), 1);
    EXPECT_EQ(busyStatusFromTransparency(QString()), 0);
    EXPECT_EQ(transparencyFromBusyStatus(2), QStringLiteral("transparent"));
    EXPECT_EQ(transparencyFromBusyStatus(0), QStringLiteral("opaque"));

    EXPECT_EQ(sensitivityFromVisibility(QStringLiteral("private")), 2);
    EXPECT_EQ(sensitivityFromVisibility(QStringLiteral("public")), std::nullopt);
    // Sensitivities 1 and 2 share "private", which reads back as 2, so a 1 does not survive a
    // round trip. The unlisted 7 falls back to "default".
    for (const auto& [sensitivity, word] : {std::pair{0, "default"}, std::pair{1, "private"}, std::pair{2, "private"},
                                            std::pair{3, "confidential"}, std::pair{7, "default"}})
        EXPECT_EQ(visibilityFromSensitivity(sensitivity), QString::fromLatin1(word)) << sensitivity;

    // Codes 0 to 3 must each survive the trip out and back.
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(attendeeStatusFromResponse(responseFromAttendeeStatus(s)), s);
    EXPECT_EQ(responseFromAttendeeStatus(5), QString());
    EXPECT_EQ(attendeeStatusFromResponse(QStringLiteral("maybe")), std::nullopt);
}

TEST(GoogleEventCodes, RemindersByTheAccountsAlarmType)
{
    EXPECT_EQ(alarmActionFromMethod(QStringLiteral("sms")), 4);
    EXPECT_EQ(alarmActionFromMethod(QStringLiteral("pigeon")), std::nullopt);
    EXPECT_EQ(methodForAlarmType(alarmTypeFromSetting(1)), QStringLiteral("popup"));
    EXPECT_EQ(methodForAlarmType(alarmTypeFromSetting(3)), QStringLiteral("sms"));
    // Settings outside the known range, above or below, fall back to the calendar's default.
    EXPECT_EQ(alarmTypeFromSetting(9), kAlarmCalendarDefault);
    EXPECT_EQ(alarmTypeFromSetting(-1), kAlarmCalendarDefault);
    EXPECT_EQ(methodForAlarmType(kAlarmNone), QString());
}

TEST(GoogleEventCodes, LooseJsonValues)
{
    EXPECT_EQ(jsonToString(QJsonValue(QStringLiteral("x")), QStringLiteral("d")), QStringLiteral("x"));
    EXPECT_EQ(jsonToString(QJsonValue(12), QStringLiteral("d")), QStringLiteral("12"));
    // An empty string counts as missing, just like null, and gives the caller's default.
    EXPECT_EQ(jsonToString(QJsonValue(QString()), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(jsonToString(QJsonValue(QJsonValue::Null), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_DOUBLE_EQ(jsonToDouble(QJsonValue(QStringLiteral(" 51.5 ")), 0), 51.5);
    EXPECT_DOUBLE_EQ(jsonToDouble(QJsonValue(QStringLiteral("north")), -1), -1);
    EXPECT_EQ(jsonToInteger(QJsonValue(300.0), 0), 300);
    // A boolean is not read as 1 or 0; the default 7 comes back.
    EXPECT_EQ(jsonToInteger(QJsonValue(true), 7), 7);
}
