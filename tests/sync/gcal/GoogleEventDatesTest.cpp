// Google's start and end members: days (the end one exclusive), times with zones, bad values.
#include "sync/gcal/GoogleEventDates.h"

#include <gtest/gtest.h>

using namespace GoogleEventDates;

namespace {
// All-day values are checked as local wall-clock times, so a day that came in must land on local
// midnight whatever zone the test machine runs in.
QDateTime local(platform::TimeValue t) { return platform::toQDateTime(t).toLocalTime(); }
}

TEST(GoogleEventDates, AllDayDaysRoundTripWithTheExclusiveEnd)
{
    const auto start = startFromGoogle({{"date", "2026-12-24"}});
    const auto end = endFromGoogle({{"date", "2026-12-26"}});
    // Both optionals are dereferenced below, so a refused value has to end the test here.
    ASSERT_TRUE(start && end);
    EXPECT_TRUE(start->isAllDay);
    EXPECT_EQ(local(start->date), QDateTime(QDate(2026, 12, 24), QTime(0, 0)));
    // Google's end names the first day after the event, so 2026-12-26 comes in as the 25th, the
    // last day covered. Only the day is compared, which leaves the time within it open.
    EXPECT_EQ(local(end->date).date(), QDate(2026, 12, 25));
    EXPECT_EQ(toGoogle(start->date, true, false, std::nullopt).value("date").toString(), QStringLiteral("2026-12-24"));
    // The third argument marks the value as an end. For an all-day end it adds the day taken off
    // on reading, so the 25th goes out as the 26th, while the start above goes out unchanged.
    EXPECT_EQ(toGoogle(end->date, true, true, std::nullopt).value("date").toString(), QStringLiteral("2026-12-26"));
}

TEST(GoogleEventDates, TimesKeepTheirInstantAndZone)
{
    const auto in = startFromGoogle({{"dateTime", "2026-12-14T09:30:00-05:00"}, {"timeZone", "America/New_York"}});
    ASSERT_TRUE(in);
    EXPECT_FALSE(in->isAllDay);
    // 09:30 at five hours behind UTC is 14:30 UTC. Comparing in UTC keeps the machine's own zone
    // out of the result.
    EXPECT_EQ(platform::toQDateTime(in->date).toUTC(), QDateTime(QDate(2026, 12, 14), QTime(14, 30), Qt::UTC));
    ASSERT_TRUE(in->zone);
    const QJsonObject out = toGoogle(in->date, false, false, in->zone);
    // The offset has to be worked out again from the zone, since the time value passed in is an
    // instant: 14:30 UTC in New York in December is 09:30 at -05:00.
    EXPECT_EQ(out.value("dateTime").toString(), QStringLiteral("2026-12-14T09:30:00-05:00"));
    EXPECT_EQ(out.value("timeZone").toString(), QStringLiteral("America/New_York"));
}

TEST(GoogleEventDates, BadValuesAreRefusedAndUnknownZonesDropped)
{
    EXPECT_FALSE(startFromGoogle({{"date", "24.12.2026"}}));
    EXPECT_FALSE(startFromGoogle({{"dateTime", "soon"}}));
    // An object with neither a date nor a dateTime is refused as well.
    EXPECT_FALSE(startFromGoogle({}));
    const auto in = startFromGoogle({{"dateTime", "2026-12-14T09:30:00Z"}, {"timeZone", "Mars/Olympus"}});
    ASSERT_TRUE(in);
    // The time survives an unknown zone. zoneNamed stays true while zone is empty, so a caller can
    // tell a zone that was named but not recognised from one that was recognised.
    EXPECT_TRUE(in->zoneNamed);
    EXPECT_FALSE(in->zone);
}

// The direct reader of the common shape answers as Qt's ISO reader does, and leaves every other
// text to it.
TEST(GoogleEventDates, TimeStampsReadAsQtReadsThem)
{
    // The texts cover fractions of differing length, some just short of the next second or minute,
    // a time before 1970, a leap day and a 29 February that doesn't exist, odd offsets, and shapes
    // with parts missing or added.
    for (const char* text : {"2026-02-01T09:00:00+01:00", "2026-02-01T09:00:00Z", "2026-02-01T09:00:00.5Z", "2026-02-01T09:00:00.123Z",
                             "2026-02-01T09:00:00.1234567-05:30", "2026-02-01T09:00:00.9996Z", "2026-02-01T09:00:59.9996Z", "2026-02-01T09:00:00.1235Z",
                             "2026-02-01T09:00:00.0005Z", "2026-02-01T09:00:00.0004+14:00",
                             "1969-12-31T23:59:59.5Z", "2024-02-29T23:59:59Z", "2023-02-29T10:00:00Z", "2026-12-14T24:00:00Z",
                             "2026-12-14T09:30:60Z", "2026-12-14T09:30:00", "2026-12-14t09:30:00z", "2026-12-14T09:30:00+0100",
                             "2026-12-14T09:30:00+15:00", "2026-12-14T09:30:00.Z", "2026-12-14T09:30:00Zjunk", "2026-12-14"}) {
        const QDateTime qt = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
        const auto ours = timeFromRFC3339(QString::fromLatin1(text));
        // Qt decides at run time which texts are valid, so no verdict is written into the list.
        // Refusing a text Qt accepts fails just as accepting one it refuses does.
        ASSERT_EQ(ours.has_value(), qt.isValid()) << text;
        if (ours)
            EXPECT_EQ(*ours, platform::fromQDateTime(qt)) << text;
    }
}

// Outgoing times are written by hand: the text must be what Qt's ISO writer gives at the zone's
// offset, including UTC ("Z"), half-hour and negative offsets, a DST change and years Qt writes
// its own way.
TEST(GoogleEventDates, OutgoingTimesWriteAsQtWritesThem)
{
    const struct {
        // The instant is given in UTC so that the times around a clock change are unambiguous.
        // Berlin at 00:59:59 UTC on 29 March 2026 is 01:59:59+01:00, and one second later it is
        // 03:00:00+02:00.
        QDateTime utc;
        const char* zone;
    } cases[] = {
        {QDateTime(QDate(2026, 12, 14), QTime(14, 30, 5, 900), Qt::UTC), "America/New_York"},
        {QDateTime(QDate(2026, 7, 1), QTime(0, 0), Qt::UTC), "UTC"},
        {QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC), "Europe/Berlin"},
        {QDateTime(QDate(2026, 3, 29), QTime(0, 59, 59), Qt::UTC), "Europe/Berlin"},
        {QDateTime(QDate(2026, 1, 1), QTime(23, 59), Qt::UTC), "Asia/Kolkata"},
        {QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC), "Pacific/Chatham"},
        {QDateTime(QDate(999, 6, 1), QTime(12, 0), Qt::UTC), "Europe/Berlin"},
        {QDateTime(QDate(1850, 6, 1), QTime(12, 0), Qt::UTC), "Europe/Amsterdam"},
        // In this order: a zone's offset is kept per thread between its transitions, so each
        // time here follows one in a span it must not be taken from.
        {QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC), "Europe/Berlin"},
        {QDateTime(QDate(2026, 3, 29), QTime(0, 59, 59, 999), Qt::UTC), "Europe/Berlin"},
        {QDateTime(QDate(2026, 10, 25), QTime(0, 59, 59, 999), Qt::UTC), "Europe/Berlin"},
        {QDateTime(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC), "Europe/Berlin"},
        {QDateTime(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC), "Europe/London"},
        {QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC), "Europe/Berlin"},
        {QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC), "America/New_York"},
        {QDateTime(QDate(1969, 12, 31), QTime(4, 59, 59), Qt::UTC), "America/New_York"},
    };
    for (const auto& c : cases) {
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid()) << c.zone;
        const QDateTime inZone = c.utc.toTimeZone(zone);
        // Moving the time to a fixed offset makes Qt write that offset in the text, and an offset
        // of 0 becomes UTC, written as Z. ISODate has no milliseconds, so the first case,
        // 14:30:05.900 UTC, is expected as 09:30:05-05:00.
        const QString expected = inZone.toOffsetFromUtc(inZone.offsetFromUtc()).toString(Qt::ISODate);
        const auto member = outgoingMember(platform::fromQDateTime(c.utc), false, false, zone);
        EXPECT_EQ(member.dateTime, expected) << c.zone << " " << c.utc.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(member.timeZone, QString::fromUtf8(c.zone));
        // A timed member must leave date unset, as that is the form of an all-day value.
        EXPECT_FALSE(member.date);
    }
}
