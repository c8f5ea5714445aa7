/*
 * Checks how iCalendar date values turn into instants and back into text. Most tests parse a short
 * property line or date string into an ICDate, then compare its instant with one computed by Qt
 * alone, or render the property and compare the text. Zone names are checked through the offsets
 * they give at chosen instants. Expectations for floating and date-only values need the default
 * zone that the folder setup pins to America/New_York, so they fail under a different one.
 */
#include "TestSupport.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace ictest;
using platform::TimeValue;

namespace {

// Builds the expected instant through QDateTime, without going through ICDate, so an error in the
// code under test can't cancel itself out.
TimeValue utc(int y, int m, int d, int h = 0, int mi = 0, int s = 0)
{
    return platform::fromUnixSeconds(double(QDateTime(QDate(y, m, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch()));
}

// Wraps one DTSTART line in a minimal VEVENT so the ordinary parser reads it. The local handle to
// the parsed tree ends with this call, and the tests use only the returned date. Without a list, a
// TZID can't be looked up among a calendar's own zones.
ICDatePtr dtstart(const QString& line, const ICTimeZoneList* list = nullptr)
{
    auto c = parse(QStringLiteral("BEGIN:VEVENT\n") + line + QStringLiteral("\nEND:VEVENT\n"));
    return ICDate::dateWithDateStartProperty(first(c.get(), ICAL_DTSTART_PROPERTY), list);
}

} // namespace

// New York is five hours behind UTC in January, so floating 10:00 is 15:00 UTC and a bare date,
// being local midnight, is 05:00 UTC. Berlin's two rows differ by an hour because its offset is +1
// in January and +2 in July.
TEST(ICDateTest, ReadsEachFormAsTheRightInstant)
{
    struct Case {
        const char* line;
        TimeValue expected;
    } cases[] = {
        // A value in UTC is UTC, whatever the local zone.
        {"DTSTART:20200115T100000Z", utc(2020, 1, 15, 10)},
        // Floating values are wall-clock time in the local zone (New York in these tests).
        {"DTSTART:20200115T100000", utc(2020, 1, 15, 15)},
        {"DTSTART;TZID=Europe/Berlin:20200115T100000", utc(2020, 1, 15, 9)},
        {"DTSTART;TZID=Europe/Berlin:20200715T100000", utc(2020, 7, 15, 8)},
        {"DTSTART;VALUE=DATE:20200115", utc(2020, 1, 15, 5)},
        // A date is that day in the local zone, TZID or not.
        {"DTSTART;VALUE=DATE;TZID=Asia/Tokyo:20200115", utc(2020, 1, 15, 5)},
    };
    for (const Case& c : cases) {
        auto d = dtstart(QString::fromLatin1(c.line));
        ASSERT_TRUE(d) << c.line;
        EXPECT_EQ(d->date(), c.expected) << c.line;
    }
}

TEST(ICDateTest, UtcTextWithoutAZoneObjectReadsAsUtc)
{
    auto d = ICDate::dateWithString(QStringLiteral("20200115T100000Z"));
    // The UTC mark has to be kept apart from timeZone, which stays empty here. Read as floating,
    // the same digits would give 15:00 UTC instead of 10:00.
    EXPECT_TRUE(d->isUTC());
    EXPECT_FALSE(d->timeZone);
    EXPECT_EQ(d->date(), utc(2020, 1, 15, 10));
    EXPECT_EQ(d->dateTimeInUTC(), utc(2020, 1, 15, 10));
}

TEST(ICDateTest, WindowsDisplayNameResolvesAndIsWrittenAsZoneName)
{
    // The quotes are needed because the name holds a colon and commas; unquoted, the property
    // value would begin after "(UTC+01".
    auto d = dtstart(QStringLiteral(
        "DTSTART;TZID=\"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna\":20200115T100000"));
    ASSERT_TRUE(d->timeZone);
    EXPECT_EQ(iczone::name(d->timeZone), QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(d->date(), utc(2020, 1, 15, 9));
    EXPECT_EQ(render(d->startTimeProperty()), QStringLiteral("DTSTART;TZID=Europe/Berlin:20200115T100000"));
}

TEST(ICDateTest, WindowsNamesKeepTheOffsetsTheyStandFor)
{
    // Each display name against a zone with the offsets it names, summer and winter.
    struct Case {
        const char* text;
        // Etc zone names carry the POSIX sign, opposite to the display names: "Etc/GMT+12" is
        // twelve hours behind UTC.
        const char* reference;
    } cases[] = {
        {"(UTC-12:00) International Date Line West", "Etc/GMT+12"},
        {"(UTC-11:00) Coordinated Universal Time-11", "Etc/GMT+11"},
        {"(UTC-02:00) Coordinated Universal Time-02", "Etc/GMT+2"},
        {"(UTC+12:00) Coordinated Universal Time+12", "UTC"},
        {"(UTC+00:00) Dublin, Edinburgh, Lisbon, London", "Europe/London"},
        {"(UTC-06:00) Guadalajara, Mexico City, Monterrey", "America/Mexico_City"},
        {"(UTC+02:00) Athens, Bucharest", "Europe/Bucharest"},
        {"(UTC+03:00) Istanbul", "Europe/Istanbul"},
        {"(UTC+03:00) Minsk", "Europe/Minsk"},
        {"(UTC-07:00) Chihuahua, La Paz, Mazatlan", "America/Mazatlan"},
        {"(UTC+01:00) Brussels, Copenhagen, Madrid, Paris", "Europe/Paris"},
        {"(UTC+10:00) Canberra, Melbourne, Sydney", "Australia/Sydney"},
        {"(UTC-05:00) Eastern Time (US & Canada)", "America/New_York"},
    };
    // Late October tells apart zones that share a winter offset but change on different days: on
    // 29 October 2025 Europe is already back on standard time, while New York keeps daylight time
    // until 2 November.
    const TimeValue instants[] = {utc(2025, 1, 15, 12), utc(2025, 4, 15, 12), utc(2025, 7, 15, 12), utc(2025, 10, 29, 12)};
    for (const Case& c : cases) {
        ICZone z = ICDate::timeZoneByCity(QString::fromLatin1(c.text));
        ICZone ref = iczone::zoneWithName(QString::fromLatin1(c.reference));
        // Both zones are dereferenced below, so an unresolved name must end the test here.
        ASSERT_TRUE(z) << c.text;
        ASSERT_TRUE(ref) << c.reference;
        for (TimeValue t : instants)
            EXPECT_EQ(iczone::offsetAt(*z, t), iczone::offsetAt(*ref, t)) << c.text << " at " << t;
    }
    // The name also resolves without its "(UTC-12:00)" prefix. Offsets are in seconds, so this one
    // is -43200.
    EXPECT_EQ(iczone::offsetAt(*ICDate::timeZoneByCity(QStringLiteral("International Date Line West")), 0), -12 * 3600);
    // An unknown name gives an empty zone, not a default one.
    EXPECT_FALSE(ICDate::timeZoneByCity(QStringLiteral("Nowhere Standard Time")));
}

TEST(ICDateTest, TzidOfACalendarZoneUsesTheOffsetAtThatDate)
{
    auto tzComp = parse(QStringLiteral(
        "BEGIN:VTIMEZONE\nTZID:Custom Eastern\n"
        "BEGIN:STANDARD\nDTSTART:19701101T020000\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\n"
        "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nEND:STANDARD\n"
        "BEGIN:DAYLIGHT\nDTSTART:19700308T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\n"
        "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nEND:DAYLIGHT\nEND:VTIMEZONE\n"));
    // The zone's identifier is made up, so it resolves only through this list.
    ICTimeZoneList list{ICTimeZone::timezoneWithComponent(tzComp.get())};
    auto summer = dtstart(QStringLiteral("DTSTART;TZID=Custom Eastern:20200715T100000"), &list);
    auto winter = dtstart(QStringLiteral("DTSTART;TZID=Custom Eastern:20200115T100000"), &list);
    // 10:00 at -0400 is 14:00 UTC, and at -0500 it is 15:00 UTC. One fixed offset for the whole
    // zone would fail one of the two checks.
    EXPECT_EQ(summer->date(), utc(2020, 7, 15, 14));
    EXPECT_EQ(winter->date(), utc(2020, 1, 15, 15));
    // Without the list the TZID stays as text and is written back unchanged.
    auto unresolved = dtstart(QStringLiteral("DTSTART;TZID=Custom Eastern:20200715T100000"));
    EXPECT_FALSE(unresolved->timeZone);
    EXPECT_EQ(render(unresolved->startTimeProperty()), QStringLiteral("DTSTART;TZID=Custom Eastern:20200715T100000"));
}

TEST(ICDateTest, QuotedTzidWithSeparatorsSurvivesARoundTrip)
{
    auto d = dtstart(QStringLiteral("DTSTART;TZID=\"Zone: A;B\":20200715T100000"));
    // The stored identifier has no quotes. Writing must add them again, since a bare colon or
    // semicolon would end the parameter early.
    EXPECT_EQ(d->timeZoneID, QStringLiteral("Zone: A;B"));
    EXPECT_EQ(render(d->startTimeProperty()), QStringLiteral("DTSTART;TZID=\"Zone: A;B\":20200715T100000"));
}

TEST(ICDateTest, WritesUtcZonedAndDateValues)
{
    const TimeValue t = utc(2020, 1, 15, 10, 30, 15);
    EXPECT_EQ(render(ICDate(t, iczone::gmt()).startTimeProperty()), QStringLiteral("DTSTART:20200115T103015Z"));
    // The same instant is written as Berlin wall-clock time, 10:30:15 UTC becoming 11:30:15.
    EXPECT_EQ(render(ICDate(t, iczone::zoneWithName(QStringLiteral("Europe/Berlin"))).startTimeProperty()),
              QStringLiteral("DTSTART;TZID=Europe/Berlin:20200115T113015"));
    EXPECT_EQ(render(ICDate(t, iczone::gmt(), true).dueDateProperty()), QStringLiteral("DUE;VALUE=DATE:20200115"));
    // Time stamps are always date-times.
    EXPECT_EQ(render(ICDate(t, iczone::gmt(), true).dateTimeStampProperty()), QStringLiteral("DTSTAMP:20200115T000000"));
    EXPECT_EQ(render(ICDate(t, iczone::gmt()).dateCreatedProperty()), QStringLiteral("CREATED:20200115T103015Z"));
    // A missing date is libical's null time.
    ICDate none(platform::noDateTime, iczone::gmt());
    EXPECT_TRUE(icaltime_is_null_time(none.dateTime));
    // A year without a text form gives no property rather than "00000000T000000".
    for (int year : {-1, 10000}) {
        ICDate far(t, iczone::gmt());
        // The year is set directly on the libical value, just outside the range that four digits
        // can hold.
        far.dateTime.year = year;
        EXPECT_EQ(far.startTimeProperty(), nullptr) << year;
        EXPECT_EQ(far.endTimeProperty(), nullptr) << year;
        EXPECT_EQ(far.dateTimeStampProperty(), nullptr) << year;
    }
}

TEST(ICDateTest, ComparisonsTreatADateAsMidnight)
{
    auto d = [](const char* s) { return ICDate::dateWithUTF8String(s); };
    struct Case {
        const char* a;
        const char* b;
        // Both flags false means the two values compare as equal. The last row shows that the
        // clock fields decide: 10:10:10Z and floating 10:10:10 tie, though in New York they are
        // five hours apart.
        bool less;
        bool greater;
    } cases[] = {
        {"20200301", "20200215", false, true},
        {"20200215", "20200301", true, false},
        {"20200301", "20200301T000000", false, false},
        {"20200301T000000", "20200301", false, false},
        {"20200301", "20200301T000001", true, false},
        {"20200301T000001", "20200301", false, true},
        {"20200301", "20200301", false, false},
        {"20200301T101010", "20200301T101011", true, false},
        {"20200301T101010Z", "20200301T101010", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d(c.a)->isLessThan(*d(c.b)), c.less) << c.a << " < " << c.b;
        EXPECT_EQ(d(c.a)->isGreaterThan(*d(c.b)), c.greater) << c.a << " > " << c.b;
    }
}

TEST(ICDateTest, SetDateOnlyDropsOrAddsTheTime)
{
    auto d = ICDate::dateWithUTF8String("20200301T101010");
    d->setDateOnly(true);
    EXPECT_TRUE(d->isDateOnly());
    EXPECT_EQ(QString::fromUtf8(icaltime_as_ical_string(d->dateTime)), QStringLiteral("20200301"));
    // The time was dropped for good, so turning the flag off gives midnight and not the earlier
    // 10:10:10.
    d->setDateOnly(false);
    EXPECT_EQ(QString::fromUtf8(icaltime_as_ical_string(d->dateTime)), QStringLiteral("20200301T000000"));
    auto u = ICDate::dateWithUTF8String("20200301T101010Z");
    u->setDateOnly(true);
    // The Z goes along with the time.
    EXPECT_EQ(QString::fromUtf8(icaltime_as_ical_string(u->dateTime)), QStringLiteral("20200301"));
}

TEST(ICDateTest, DateTextForms)
{
    const TimeValue t = utc(2020, 1, 15, 10, 30, 15);
    EXPECT_EQ(NSDateICal::iCalRepresentationWithAllDay(t, false, ICZone(), true), QStringLiteral("2020-01-15T10:30:15Z"));
    EXPECT_EQ(NSDateICal::iCalRepresentationWithAllDay(t, false, ICZone(), false), QStringLiteral("20200115T103015Z"));
    EXPECT_EQ(NSDateICal::iCalRepresentationWithAllDay(t, true, ICZone(), false), QStringLiteral("20200115"));
    // The Z in the text wins over the zone passed in; read as Tokyo time, the result would be nine
    // hours earlier.
    EXPECT_EQ(NSDateICal::dateWithICalRepresentation(QStringLiteral("2020-01-15T10:30:15Z"), iczone::zoneWithName("Asia/Tokyo")), t);
    // A bare date is midnight in the given zone, and midnight in Berlin is 23:00 UTC the day
    // before.
    EXPECT_EQ(NSDateICal::dateWithICalRepresentation(QStringLiteral("20200115"), iczone::zoneWithName("Europe/Berlin")),
              utc(2020, 1, 14, 23));
    // The capture must exist before the failing call, or its log line would be missed.
    LogCapture log;
    EXPECT_EQ(NSDateICal::dateWithICalRepresentation(QStringLiteral("tomorrow"), ICZone()), platform::noDateTime);
    EXPECT_TRUE(log.contains(QStringLiteral("dateWithICalRepresentation is nil: tomorrow")));
}

TEST(ICDateTest, ArchiveKeepsFieldsAndUtc)
{
    for (const char* text : {"20200115T100000Z", "20200115", "20200115T100000"}) {
        auto d = ICDate::dateWithUTF8String(text);
        // The cast also gives null if the archive yields an object of another type, so the
        // assertion below covers both failures.
        auto back = std::dynamic_pointer_cast<ICDate>(unarchiveObjectWithData(archivedDataWithRootObject(*d)));
        ASSERT_TRUE(back) << text;
        // Comparing text checks the date-only form and the Z as well as the digits.
        EXPECT_EQ(QString::fromUtf8(icaltime_as_ical_string(back->dateTime)), QString::fromLatin1(text));
        EXPECT_EQ(back->isUTC(), d->isUTC());
    }
    EXPECT_FALSE(unarchiveObjectWithData(QByteArray("not an archive")));
}
