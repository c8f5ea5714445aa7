/*
 * Checks how VTIMEZONE text becomes ICTimeZone objects and how those answer offsets, are written
 * back, are built from system zones and survive archiving. Most tests parse a literal, look at the
 * parts, then resolve a few wall-clock dates through offsetFor. Expected offsets are seconds east
 * of UTC, so New York in winter is -18000. The Berlin test goes furthest: it builds a zone, writes
 * it, and reads the text again both with this reader and with libical, so the written rules have
 * to hold for an independent implementation too.
 */
#include "TestSupport.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace ictest;
using platform::TimeValue;

namespace {

// Gives the UTC instant as a TimeValue. The conversion goes through Unix seconds because TimeValue
// has its own epoch.
TimeValue utc(int y, int m, int d, int h = 0)
{
    return platform::fromUnixSeconds(double(QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone::utc()).toSecsSinceEpoch()));
}

// Daylight time runs from the second Sunday in March to the first Sunday in November, both changes
// at 02:00 wall clock. The TZID is not a system zone name, so the offsets have to come from the
// rules in the text.
const char* kUsZone =
    "BEGIN:VTIMEZONE\nTZID:Custom Eastern\nX-LIC-LOCATION:America/New_York\nTZURL:http://tz.example.com/eastern\n"
    "BEGIN:STANDARD\nDTSTART:19701101T020000\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\n"
    "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nTZNAME:EST\nEND:STANDARD\n"
    "BEGIN:DAYLIGHT\nDTSTART:19700308T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\n"
    "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nTZNAME:EDT\nEND:DAYLIGHT\nEND:VTIMEZONE\n";

// The instant passed to offsetAt is 0 for every date, so a difference between two results can only
// come from the zone that timeZoneForDate picked for the wall-clock date.
int offsetFor(const ICTimeZone& tz, const char* wallClock)
{
    ICZone z = tz.timeZoneForDate(*ICDate::dateWithUTF8String(wallClock));
    return iczone::offsetAt(*z, 0);
}

} // namespace

TEST(ICTimeZoneSubcomponentTest, ReadsPartsInOrder)
{
    // Four dates come from three RDATE lines, because the last line holds two values; index 3 is
    // therefore the 2023 date. TZNAME appears twice and the later one, MESZ, is kept.
    auto c = parse(QStringLiteral("BEGIN:DAYLIGHT\nDTSTART:20200329T020000\nRDATE:20200329T020000\nRDATE:20210328T020000\n"
                                  "RDATE:20220327T020000,20230326T020000\nTZNAME:X\nTZNAME;LANGUAGE=de:MESZ\n"
                                  "TZOFFSETFROM:+0100\nTZOFFSETTO;X-A=1:+0200\nCOMMENT:c\nEND:DAYLIGHT\n"));
    auto s = ICTimeZoneSubcomponent::timeZoneSubcomponentWithComponent(c.get());
    EXPECT_FALSE(s->isStandardTime);
    ASSERT_TRUE(s->recurrenceDates);
    ASSERT_EQ(s->recurrenceDates->size(), 4u);
    EXPECT_EQ((*s->recurrenceDates)[3]->date->dateTime.year, 2023);
    EXPECT_EQ(s->timeZoneName->name, QStringLiteral("MESZ"));
    EXPECT_EQ(s->timeZoneOffsetTo->utcOffset, 7200);
    EXPECT_EQ(s->timeZoneOffsetTo->xParameter->name, QStringLiteral("X-A"));

    // Without any RDATE the member stays unset instead of holding an empty list, so callers must
    // test it before use.
    auto noRdate = parse(QStringLiteral("BEGIN:STANDARD\nDTSTART:20201025T030000\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\n"));
    EXPECT_FALSE(ICTimeZoneSubcomponent::timeZoneSubcomponentWithComponent(noRdate.get())->recurrenceDates);

    auto back = std::dynamic_pointer_cast<ICTimeZoneSubcomponent>(unarchiveObjectWithData(archivedDataWithRootObject(*s)));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isStandardTime);
    EXPECT_EQ(back->recurrenceDates->size(), 4u);
}

TEST(ICTimeZoneSubcomponentTest, WritesWithWarningsForMissingParts)
{
    // A part with nothing set is still written as an empty component. Each missing required
    // property adds one warning, in the order start, offset from, offset to; the missing name adds
    // none.
    LogCapture log;
    const QString empty = render(ICTimeZoneSubcomponent::daylight()->newIcalcomponent());
    EXPECT_EQ(empty, QStringLiteral("BEGIN:DAYLIGHT\r\nEND:DAYLIGHT\r\n"));
    ASSERT_EQ(log.lines().size(), 3);
    EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("dateStart")));
    EXPECT_TRUE(log.lines()[1].contains(QStringLiteral("timeZoneOffsetFrom")));
    EXPECT_TRUE(log.lines()[2].contains(QStringLiteral("timeZoneOffsetTo")));

    EXPECT_EQ(render(ICTimeZoneSubcomponent::utc1970Standard()->newIcalcomponent()),
              QStringLiteral("BEGIN:STANDARD\r\nDTSTART:19700101T000000Z\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0000\r\n"
                             "TZNAME:UTC\r\nEND:STANDARD\r\n"));
    EXPECT_EQ(ICTimeZoneOffsetTo::timeZoneOffsetToWithOffset(-5 * 3600)->description(),
              QStringLiteral("{ICTimeZoneOffsetTo: -18000}"));
}

TEST(ICTimeZoneTest, ReadsAndResolvesYearlyRules)
{
    LogCapture log;
    auto tz = ICTimeZone::timezoneWithString(QString::fromLatin1(kUsZone));
    ASSERT_TRUE(tz);
    EXPECT_EQ(tz->timeZoneID, QStringLiteral("Custom Eastern"));
    EXPECT_EQ(tz->timezoneURL, QUrl(QStringLiteral("http://tz.example.com/eastern")));
    ASSERT_EQ(tz->xProperties.size(), 1u);
    // An unknown extension property is logged and also kept in xProperties, which is what lets it
    // be written out again.
    EXPECT_TRUE(log.contains(QStringLiteral("Unknown timezone x-property: X-LIC-LOCATION=America/New_York")));
    // In 2020 the changes fall on 8 March and 1 November. July lies between them and gets -4
    // hours, 31 December lies after the second, and 15 January is still governed by the change of
    // November 2019.
    EXPECT_EQ(offsetFor(*tz, "20200715T120000"), -4 * 3600);
    EXPECT_EQ(offsetFor(*tz, "20200115T120000"), -5 * 3600);
    EXPECT_EQ(offsetFor(*tz, "20201231T120000"), -5 * 3600);
    // Written back, the extension property is still there.
    EXPECT_TRUE(tz->iCalString().contains(QStringLiteral("X-LIC-LOCATION:America/New_York")));
}

TEST(ICTimeZoneTest, OtherRulesAndEmptyZones)
{
    auto monthly = ICTimeZone::timezoneWithString(QStringLiteral(
        "BEGIN:VTIMEZONE\nTZID:M\nBEGIN:STANDARD\nDTSTART:20000101T000000\nRRULE:FREQ=MONTHLY\n"
        "TZOFFSETFROM:+0300\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n"));
    // A MONTHLY rule is not resolved as a yearly one is: the answer is TZOFFSETFROM, 3 hours, and
    // not the 1 hour of TZOFFSETTO.
    EXPECT_EQ(offsetFor(*monthly, "20200715T120000"), 3 * 3600);

    // A zone without parts is still a valid object. It resolves to offset 0 and is written with a
    // standard part starting in 1970.
    auto empty = ICTimeZone::timezoneWithString(QStringLiteral("BEGIN:VTIMEZONE\nTZID:Nothing\nEND:VTIMEZONE\n"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(offsetFor(*empty, "20200715T120000"), 0);
    EXPECT_TRUE(empty->iCalString().contains(QStringLiteral("BEGIN:STANDARD\r\nDTSTART:19700101T000000Z")));

    LogCapture log;
    // Text holding another component and text holding none both give null; the first also logs the
    // component name it found.
    EXPECT_FALSE(ICTimeZone::timezoneWithString(QStringLiteral("BEGIN:VEVENT\nEND:VEVENT\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("found 'VEVENT'")));
    EXPECT_FALSE(ICTimeZone::timezoneWithString(QStringLiteral("no calendar here")));
}

TEST(ICTimeZoneTest, BuiltFromSystemZones)
{
    // The parts begin in June 2014, a year before the date passed in. No clock change happens at
    // that point, so the first part has the same offset, 7200, on both sides.
    auto berlin = ICTimeZone::timezoneWithTimezone(iczone::zoneWithName("Europe/Berlin"), utc(2015, 6, 1, 12));
    ASSERT_TRUE(berlin);
    EXPECT_EQ(berlin->timeZoneID, QStringLiteral("Europe/Berlin"));
    // Summer at the window's start, then the yearly rules from October 2014 on.
    auto all = berlin->daylightSavingsTimeComponents;
    ASSERT_EQ(all.size(), 2u);
    auto firstPart = all.front();
    EXPECT_EQ(firstPart->dateStart->dateTime.year, 2014);
    EXPECT_EQ(firstPart->dateStart->dateTime.month, 6);
    EXPECT_EQ(firstPart->timeZoneOffsetFrom->utcOffset, 7200);
    EXPECT_EQ(firstPart->timeZoneOffsetTo->utcOffset, 7200);
    ASSERT_TRUE(firstPart->recurrenceDates);
    ASSERT_EQ(berlin->standardTimeComponents.size(), 1u);
    const auto standard = berlin->standardTimeComponents.front();
    ASSERT_TRUE(standard->recurrenceRule);
    // DTSTART is the wall clock before the change: on 26 October 2014 Berlin went from 03:00 back
    // to 02:00.
    EXPECT_EQ(standard->dateStart->description(), ICDate::dateWithUTF8String("20141026T030000")->description());
    EXPECT_EQ(standard->recurrenceRule->iCalString().trimmed(), QStringLiteral("RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10"));
    ASSERT_TRUE(all.back()->recurrenceRule);
    EXPECT_EQ(all.back()->recurrenceRule->iCalString().trimmed(), QStringLiteral("RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3"));
    // Every value in the zone reads the same offset through the written VTIMEZONE, years after
    // the window too, by this reader and by libical's.
    auto reread = ICTimeZone::timezoneWithString(berlin->iCalString());
    ASSERT_TRUE(reread);
    EXPECT_EQ(offsetFor(*reread, "20180715T120000"), 7200);
    EXPECT_EQ(offsetFor(*reread, "20180115T120000"), 3600);
    icalcomponent* vtimezone = icalcomponent_new_from_string(berlin->iCalString().toUtf8().constData());
    ASSERT_TRUE(vtimezone);
    icaltimezone* libicalZone = icaltimezone_new();
    // The zone takes ownership of the component here, so icaltimezone_free below releases both and
    // vtimezone must not be freed separately.
    icaltimezone_set_component(libicalZone, vtimezone);
    // The last two instants are one second apart around the change of 28 October 2035 at 01:00
    // UTC, which pins the exact moment and not just the season.
    for (const auto& [when, offset] : {std::pair{"20350715T120000Z", 7200}, std::pair{"20350115T120000Z", 3600}, std::pair{"20351028T005959Z", 7200},
                                       std::pair{"20351028T010000Z", 3600}}) {
        icaltimetype t = icaltime_from_string(when);
        int daylight = 0;
        EXPECT_EQ(icaltimezone_get_utc_offset_of_utc_time(libicalZone, &t, &daylight), offset) << when;
    }
    icaltimezone_free(libicalZone, 1);

    auto london = ICTimeZone::timezoneWithTimezone(iczone::zoneWithName("Europe/London"), utc(2020, 1, 1));
    const QString text = london->iCalString();
    // London changes at 01:00 UTC and its winter offset is 0, yet the start must be written as
    // local time, without the "Z".
    EXPECT_FALSE(text.contains(QStringLiteral("T010000Z")));
    for (const auto& d : london->daylightSavingsTimeComponents)
        EXPECT_EQ(d->timeZoneOffsetFrom->utcOffset, 0);

    // Tokyo has no clock changes in this period, so a single standard part describes it.
    auto tokyo = ICTimeZone::timezoneWithTimezone(iczone::zoneWithName("Asia/Tokyo"), utc(2020, 1, 1));
    EXPECT_EQ(tokyo->standardTimeComponents.size(), 1u);
    EXPECT_TRUE(tokyo->daylightSavingsTimeComponents.empty());
}

TEST(ICTimeZoneTest, LibicalZonesAndArchive)
{
    EXPECT_EQ(ICTimeZone::utcTimeZone()->timeZoneID, QStringLiteral("UTC"));
    auto loc = ICTimeZone::withLocation(QStringLiteral("Europe/Paris"));
    ASSERT_TRUE(loc);
    // Only the end is compared because libical puts a prefix of its own before the location in the
    // TZIDs of its built-in zones.
    EXPECT_TRUE(loc->timeZoneID.endsWith(QStringLiteral("Europe/Paris")));
    EXPECT_FALSE(ICTimeZone::withLocation(QStringLiteral("Nowhere/Else")));
    EXPECT_TRUE(ICTimeZone::allTimeZones().contains(QStringLiteral("Europe/Berlin")));
    // This compares pointers: GMT must map to libical's one shared UTC zone, not to a zone that
    // merely has the same offset.
    EXPECT_EQ(iczone::icaltimezoneFor(iczone::gmt()), icaltimezone_get_utc_timezone());

    auto tz = ICTimeZone::timezoneWithString(QString::fromLatin1(kUsZone));
    auto back = std::dynamic_pointer_cast<ICTimeZone>(unarchiveObjectWithData(archivedDataWithRootObject(*tz)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->iCalString(), tz->iCalString());
}
