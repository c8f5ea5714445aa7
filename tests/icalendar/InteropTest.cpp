// Calendars as other programs write them: each case file in data/interop is read, written and
// compared with its .expected.ics, or its start times are compared with what every other reader
// makes of them. libical's own zone definitions serve as the oracle for zone offsets.
#include "support/TestData.h"
#include "TestSupport.h"

#include "platform/time/Clock.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace ictest;

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read " << path.toStdString();
    return f.readAll();
}

// Unfolded lines with LF ends, as the expected files hold them.
QString normalised(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n "), QString());
    return text;
}

ICCalendarPtr readCase(const QString& name)
{
    return ICCalendar::calendarWithUTF8(readFile(kr::test::dataPath(QStringLiteral("interop/") + name + QStringLiteral(".ics"))));
}

ICEventPtr eventWithUid(const ICCalendar& cal, const QString& uid)
{
    for (const auto& e : cal.events)
        if (e->uniqueIdentifier && e->uniqueIdentifier->uid == uid)
            return e;
    return nullptr;
}

// "yyyyMMddTHHmmssZ" as seconds since 1970.
double utcSeconds(const char* text)
{
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    return double(QDateTime(t.date(), t.time(), QTimeZone(QByteArrayLiteral("UTC"))).toSecsSinceEpoch());
}

} // namespace

TEST(InteropTest, CaseFilesWriteBackAsExpected)
{
    const char* const cases[] = {
        "request-status",        // each extra data part its own, never freed text
        "extension-values",      // CLASS, STATUS, TRANSP and METHOD extension values kept
        "calscale",              // CALSCALE written back
        "timezone-without-tzid", // no empty TZID line
        "links",                 // URL, ATTACH and ALTREP exactly as read
        "categories",            // an escaped comma stays inside its category
        "geo",                   // six decimals kept
        "event-without-dtstamp", // DTSTAMP from CREATED
    };
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        auto cal = readCase(QString::fromLatin1(name));
        ASSERT_TRUE(cal);
        const QString written = normalised(cal->iCalString());
        const QString expected = QString::fromUtf8(
            readFile(kr::test::dataPath(QStringLiteral("interop/%1.expected.ics").arg(QString::fromLatin1(name)))));
        EXPECT_EQ(written, expected);
        // libical takes back what was written, with no errors and no values it had to drop.
        ical::ComponentPtr again(icalparser_parse_string(written.toUtf8().constData()));
        ASSERT_TRUE(again);
        EXPECT_EQ(icalcomponent_count_errors(again.get()), 0);
    }
}

TEST(InteropTest, StartTimesAgreeWithOtherReaders)
{
    struct Case {
        const char* file;
        const char* uid;
        const char* start; // UTC, or eight digits for a date (local midnight of that day)
    } cases[] = {
        // A zone without daylight saving: one observance with a start and no rule.
        {"one-observance-zone", "india-1", "20250315T043000Z"},
        // The Friday of 23-29 March, and of year days -61 to -67.
        {"weekday-in-day-range", "il-before-summer", "20250315T100000Z"},
        {"weekday-in-day-range", "il-in-summer", "20250401T090000Z"},
        {"weekday-in-day-range", "ps-before-winter", "20251029T090000Z"},
        {"weekday-in-day-range", "ps-in-winter", "20251105T100000Z"},
        // A date with a TZID is that day wherever it is seen.
        {"date-with-tzid", "new-year-tokyo", "20040101"},
        // Globally unique TZIDs without a VTIMEZONE name their zone at the end.
        {"globally-unique-tzid", "mozilla-denver", "20250115T170000Z"},
        {"globally-unique-tzid", "tzfile-buenos-aires", "20250115T130000Z"},
        // Offset names without a VTIMEZONE by their sign; Etc/GMT+4 counts the POSIX way. A file's
        // own zone of such a name is read by its rules.
        {"offset-named-tzids", "gmt-minus-four", "20250115T130000Z"},
        {"offset-named-tzids", "utc-plus-five", "20250115T040000Z"},
        {"offset-named-tzids", "gmt-plus-four", "20250115T050000Z"},
        {"offset-named-tzids", "etc-gmt-plus-four", "20250115T130000Z"},
        {"offset-named-tzids", "utc-plus-half-hour", "20250115T033000Z"},
        {"offset-named-tzids", "defined-by-the-file", "20250115T110000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.uid);
        auto cal = readCase(QString::fromLatin1(c.file));
        ASSERT_TRUE(cal);
        auto e = eventWithUid(*cal, QString::fromLatin1(c.uid));
        ASSERT_TRUE(e && e->dateTimeStart);
        const double start = platform::toUnixSeconds(e->dateTimeStart->date());
        if (strlen(c.start) == 8) {
            const QDate day = QDate::fromString(QString::fromLatin1(c.start), QStringLiteral("yyyyMMdd"));
            EXPECT_TRUE(e->dateTimeStart->isDateOnly());
            EXPECT_EQ(start, double(QDateTime(day, QTime(0, 0), QTimeZone(QByteArrayLiteral("America/New_York"))).toSecsSinceEpoch()));
        } else {
            EXPECT_EQ(start, utcSeconds(c.start)) << qPrintable(e->dateTimeStart->description());
        }
    }
}

TEST(InteropTest, AllDayItemsKeepTheirDayAndTzid)
{
    auto cal = readCase(QStringLiteral("date-with-tzid"));
    ASSERT_TRUE(cal);
    auto e = cal->events.at(0);
    EXPECT_FALSE(e->dateTimeStart->timeZone);
    EXPECT_FALSE(e->dateTimeEnd->timeZone);
    const QString text = normalised(cal->iCalString());
    EXPECT_TRUE(text.contains(QStringLiteral("DTSTART;VALUE=DATE;TZID=Japan:20040101\n"))
                || text.contains(QStringLiteral("DTSTART;TZID=Japan;VALUE=DATE:20040101\n")))
        << qPrintable(text);
}

TEST(InteropTest, ANewEventIsWrittenWithATimeStampThatStays)
{
    platform::Clock::set(platform::fromUnixSeconds(utcSeconds("20250301T101500Z")));
    auto e = ICEvent::create();
    e->summary = ICSummary::initWithString(QStringLiteral("Lunch"));
    e->dateTimeStart = ICDate::dateWithUTCDate(platform::fromUnixSeconds(utcSeconds("20250302T120000Z")));
    const QString first = normalised(e->iCalString());
    platform::Clock::advance(3600);
    const QString second = normalised(e->iCalString());
    platform::Clock::useSystemTime();
    EXPECT_TRUE(first.contains(QStringLiteral("\nDTSTAMP:20250301T101500Z\n"))) << qPrintable(first);
    EXPECT_EQ(first, second);
}

TEST(InteropTest, ExtensionValuesWithoutTextAreLeftOut)
{
    // An extension constant set by code, without a text, has nothing to write.
    auto e = ICEvent::create();
    e->classification = ICClassification::classificationWithValue(ICAL_CLASS_X);
    e->status = ICStatus::statusWithStatusValue(ICAL_STATUS_X);
    const QString text = normalised(e->iCalString());
    EXPECT_FALSE(text.contains(QStringLiteral("CLASS"))) << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("STATUS"))) << qPrintable(text);
}

TEST(InteropTest, NullDatesAreLeftOut)
{
    // A date the store had none for arrives as libical's null time; libical would write it as
    // "00000000T000000", which no reader (libical included) takes back.
    const ICDatePtr none = ICDate::dateWithDate(platform::noDateTime, iczone::gmt());
    ASSERT_TRUE(icaltime_is_null_time(none->dateTime));
    auto e = ICEvent::create();
    e->dateTimeStart = none;
    e->setDateTimeEnd(std::make_shared<ICDate>());
    e->dateCreated = none;
    e->dateTimeLastModified = none;
    e->recurrenceID = std::make_shared<ICRecurrenceID>();
    e->recurrenceID->date = none;
    e->exceptionDates.push_back(std::make_shared<ICExceptionDate>(none));
    auto rdate = std::make_shared<ICRecurrenceDate>();
    rdate->setDate(none);
    e->recurrenceDates.push_back(rdate);
    auto t = ICToDo::create();
    t->dateTimeStart = none;
    t->setDateDue(none);
    t->dateCompleted = none;
    t->recurrenceID = e->recurrenceID;
    for (const QString& text : {normalised(e->iCalString()), normalised(t->iCalString())}) {
        EXPECT_FALSE(text.contains(QStringLiteral("00000000"))) << qPrintable(text);
        ical::ComponentPtr again(icalparser_parse_string(text.toUtf8().constData()));
        ASSERT_TRUE(again);
        EXPECT_EQ(icalcomponent_count_errors(again.get()), 0) << qPrintable(text);
    }
}

TEST(InteropTest, RequestStatusTextOutlivesLibicalsTemporaryBuffers)
{
    // Reading the zone's many extension properties runs through libical's ring of temporary
    // buffers, where the parser left the extra data of the request status that comes later.
    QString text = QStringLiteral("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Test//EN\nBEGIN:VTIMEZONE\nTZID:Zone\n");
    for (int i = 0; i < 1300; ++i)
        text += QStringLiteral("X-NOTE-%1:note\n").arg(i);
    text += QStringLiteral(
        "BEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0000\nTZOFFSETTO:+0000\nEND:STANDARD\nEND:VTIMEZONE\n"
        "BEGIN:VEVENT\nUID:late-status\nDTSTAMP:20250101T000000Z\n"
        "REQUEST-STATUS:2.0;Success;kept after the zone\nEND:VEVENT\nEND:VCALENDAR\n");
    LogCapture quiet;
    auto cal = ICCalendar::calendarWithString(text);
    ASSERT_TRUE(cal);
    ASSERT_EQ(cal->events.size(), 1u);
    ASSERT_EQ(cal->events[0]->requestStatuses.size(), 1u);
    EXPECT_EQ(cal->events[0]->requestStatuses[0]->debugString, QStringLiteral("kept after the zone"));

    // More request statuses than the ring holds: the first ones' text is gone before the parser
    // returns, so none of it is read.
    QString many = QStringLiteral("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Test//EN\nBEGIN:VEVENT\nUID:many\n");
    for (int i = 0; i < 2600; ++i)
        many += QStringLiteral("REQUEST-STATUS:2.0;Success;number %1\n").arg(i);
    many += QStringLiteral("END:VEVENT\nEND:VCALENDAR\n");
    auto crowded = ICCalendar::calendarWithString(many);
    ASSERT_TRUE(crowded);
    ASSERT_EQ(crowded->events.at(0)->requestStatuses.size(), 2600u);
    EXPECT_TRUE(std::all_of(crowded->events[0]->requestStatuses.begin(), crowded->events[0]->requestStatuses.end(),
                            [](const auto& st) { return st->debugString.isEmpty(); }));

    // A large extra data part, written and read back.
    auto big = ICRequestStatus::create();
    big->code = ICAL_2_0_SUCCESS_STATUS;
    big->debugString = QString(300 * 1024, QLatin1Char('x'));
    ical::PropertyPtr p(big->newIcalproperty());
    // libical's writer keeps the first kilobyte or so of it.
    QString line = QString::fromUtf8(icalproperty_as_ical_string(p.get())).remove(QStringLiteral("\r\n ")).trimmed();
    const QString extra = line.section(QLatin1Char(';'), 2);
    EXPECT_TRUE(line.startsWith(QStringLiteral("REQUEST-STATUS:2.0;"))) << qPrintable(line.left(80));
    EXPECT_GT(extra.size(), 1000);
    EXPECT_EQ(extra.count(QLatin1Char('x')), extra.size());
}

// Every zone that libical defines, under a TZID that no system zone or Windows name matches, so
// that only its VTIMEZONE can place the time: ten in the morning, in winter and in summer.
TEST(InteropTest, LibicalZonesRenamedGiveLibicalsOffsets)
{
    icalarray* zones = icaltimezone_get_builtin_timezones();
    ASSERT_TRUE(zones && zones->num_elements > 300);
    LogCapture quiet;
    QStringList wrong;
    for (size_t i = 0; i < zones->num_elements; ++i) {
        auto* zone = static_cast<icaltimezone*>(icalarray_element_at(zones, i));
        const QString location = QString::fromUtf8(icaltimezone_get_location(zone));
        ical::ComponentPtr vtimezone(icalcomponent_new_clone(icaltimezone_get_component(zone)));
        const QString tzid = QStringLiteral("Renamed %1").arg(i);
        icalproperty_set_tzid(icalcomponent_get_first_property(vtimezone.get(), ICAL_TZID_PROPERTY), tzid.toUtf8().constData());
        QString text = QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n") +
                       QString::fromUtf8(icalcomponent_as_ical_string(vtimezone.get()));
        const char* const days[] = {"20250115", "20250715"};
        for (const char* day : days)
            text += QStringLiteral("BEGIN:VEVENT\r\nUID:%1\r\nDTSTAMP:20250101T000000Z\r\nDTSTART;TZID=%2:%1T100000\r\nEND:VEVENT\r\n")
                        .arg(QString::fromLatin1(day), tzid);
        text += QStringLiteral("END:VCALENDAR\r\n");
        auto cal = ICCalendar::calendarWithString(text);
        ASSERT_TRUE(cal) << qPrintable(location);
        for (const auto& e : cal->events) {
            icaltimetype local = e->dateTimeStart->dateTime;
            const double expected = double(icaltime_as_timet_with_zone(local, zone));
            const double got = platform::toUnixSeconds(e->dateTimeStart->date());
            if (got != expected)
                wrong << QStringLiteral("%1 %2: %3 s off").arg(location, e->uniqueIdentifier->uid).arg(got - expected);
        }
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " wrong:\n" << qPrintable(wrong.join(QLatin1Char('\n')));
}
