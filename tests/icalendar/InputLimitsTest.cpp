// The bounds on iCalendar text checked before libical parses it, and the walks over a parsed tree
// that must not grow the stack with its depth.
#include "icalendar/ICInputLimits.h"
#include "icalendar/ICProperties.h"
#include "TestSupport.h"

#include "support/HostileShapes.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace kr::test::hostile;

namespace {

// Small limits, so each boundary is a few lines of text.
icutil::InputLimits smallLimits()
{
    icutil::InputLimits l;
    l.maxDepth = 3;
    l.maxPropertiesPerComponent = 3;
    l.maxLineBytes = 40;
    l.maxUnfoldedLineBytes = 60;
    l.maxParsedBytes = 300;
    l.componentBytes = 20;
    l.propertyBytes = 10;
    return l;
}

TEST(InputLimits, EachLimitHoldsAtItsBoundaryAndRefusesPastIt)
{
    const struct {
        const char* name;
        QByteArray compact;
        const char* refusal; // empty: within the limits
    } cases[] = {
        {"three deep", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nBEGIN:VALARM\nEND:VALARM\nEND:VEVENT\nEND:VCALENDAR\n", ""},
        {"four deep", "BEGIN:VCALENDAR\n@3 BEGIN:X-A\n@3 END:X-A\nEND:VCALENDAR\n", "line 4: components are nested more than 3 deep"},
        {"a fold hides no BEGIN", "BEGIN:VCALENDAR\n@2 BEGIN:X-A\nBEG\n IN:X-A\n@3 END:X-A\nEND:VCALENDAR\n", "line 4: components are nested more than 3 deep"},
        {"lower case BEGIN", "begin:VCALENDAR\n@3 Begin:X-A\n", "line 4: components are nested more than 3 deep"},
        // A component costs its bytes and 20 more: 35 for the calendar, 32 for each event.
        {"eight side by side", "BEGIN:VCALENDAR\n@@8\nBEGIN:VEVENT\nEND:VEVENT\n@@\nEND:VCALENDAR\n", ""},
        {"nine side by side", "BEGIN:VCALENDAR\n@@9\nBEGIN:VEVENT\nEND:VEVENT\n@@\nEND:VCALENDAR\n",
         "line 18: the text would take more than 300 bytes once parsed"},
        {"three properties", "BEGIN:VEVENT\n@3 ATTENDEE:a\nEND:VEVENT\n", ""},
        {"four in one", "BEGIN:VEVENT\n@4 ATTENDEE:a\nEND:VEVENT\n", "line 5: a component has more than 3 properties"},
        // A property costs its bytes and 10 more: tiny ones are refused long before their text
        // is large, the same bytes in a few long ones are not.
        {"tiny properties", "BEGIN:VCALENDAR\n@@4\nBEGIN:VEVENT\nX:1\nX:1\nX:1\nEND:VEVENT\n@@\nEND:VCALENDAR\n",
         "line 19: the text would take more than 300 bytes once parsed"},
        {"their bytes in one property", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nX:{34:1}\nEND:VEVENT\nEND:VCALENDAR\n", ""},
        {"a line of 40", "DESCRIPTION:{28:a}\n", ""},
        {"a line of 40 and CR LF", "DESCRIPTION:{28:a}\r\n", ""},
        {"a line of 41", "X:1\nDESCRIPTION:{29:a}\n", "line 2: a line is longer than 40 bytes"},
        {"folded to 60", "DESCRIPTION:{28:a}\n {20:b}\n", ""},
        {"folded past 60", "DESCRIPTION:{28:a}\n {20:b}\n\t{1:c}\n", "line 1: a content line is longer than 60 bytes once unfolded"},
        {"past 300 in all", "@@6\nX-A:{32:a}\n {20:b}\n@@\n", "line 9: the text would take more than 300 bytes once parsed"},
        {"blank lines count for nothing", "BEGIN:VEVENT\n@50 \nX-A:1\nEND:VEVENT\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(icutil::checkInputLimits(expand(c.compact), smallLimits()), QString::fromLatin1(c.refusal)) << c.name;
}

// The shapes of hostile feeds, at the sizes that once crashed, exhausted memory or ran for
// minutes; each is refused before libical sees it, and the reader says why.
TEST(InputLimits, TheReaderRefusesHostileShapes)
{
    const struct {
        const char* name;
        QByteArray text;
        const char* why;
    } cases[] = {
        {"100,000 deep", deepCalendar(100'000), "nested more than 64 deep"},
        {"a million attendees", wideEvent(1'000'000), "a component has more than 10000 properties"},
        {"a line of 40 MB", longLineCalendar(40 * 1024 * 1024), "a line is longer than 262144 bytes"},
        // About 70 MB of short lines: 2.5 GB once parsed.
        {"600,000 events of short lines", manyEvents(600'000), "would take more than 2147483648 bytes once parsed"},
    };
    for (const auto& c : cases) {
        ictest::LogCapture log;
        EXPECT_EQ(ICCalendar::calendarWithUTF8(c.text), nullptr) << c.name;
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.why))) << c.name << ": " << log.lines().join(QLatin1Char('\n')).toStdString();
    }
    // Just within: libical reads what the check lets through.
    const auto deep = ICCalendar::calendarWithUTF8(deepCalendar(60));
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->events.size(), 1u);
    const auto wide = ICCalendar::calendarWithUTF8(wideEvent(2000));
    ASSERT_NE(wide, nullptr);
    ASSERT_EQ(wide->events.size(), 1u);
    EXPECT_EQ(wide->events[0]->attendees.size(), 2000u);
}

// A large calendar of ordinary events is within the limits: 100,000 events of 10 to 15
// properties each (1.2 million in all, about 50 MB), once refused for its number of properties.
TEST(InputLimits, ALargeHonestCalendarIsWithinThem)
{
    QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
    for (int i = 0; i < 100'000; ++i) {
        const QByteArray n = QByteArray::number(i);
        text += "BEGIN:VEVENT\r\nUID:event-" + n + "@example.com\r\nDTSTAMP:20200101T000000Z\r\nSUMMARY:Meeting number " + n +
                "\r\nDTSTART;TZID=Europe/Berlin:20200312T090000\r\nDTEND;TZID=Europe/Berlin:20200312T100000\r\n"
                "LOCATION:Room " + QByteArray::number(i % 17) + "\r\nDESCRIPTION:Agenda for the meeting\\, with notes.\r\n"
                "ORGANIZER;CN=Boss:mailto:boss@example.com\r\nATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n";
        if (i % 2 == 0)
            text += "RRULE:FREQ=WEEKLY;COUNT=10;BYDAY=MO,WE\r\nEXDATE;TZID=Europe/Berlin:20200316T090000\r\n";
        if (i % 3 == 0)
            text += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n";
        text += "END:VEVENT\r\n";
    }
    text += "END:VCALENDAR\r\n";
    EXPECT_EQ(icutil::checkInputLimits(text), QString());
}

// The walk for request statuses once recursed per level: a deep tree used up a small stack.
TEST(InputLimits, ParsedTreesAreWalkedWithoutRecursion)
{
    const QByteArray text = deepCalendar(20'000);
    bool parsed = false;
    std::unique_ptr<QThread> thread(QThread::create([&] { parsed = icutil::parseText(text.constData()).root != nullptr; }));
    thread->setStackSize(1024 * 1024);
    thread->start();
    ASSERT_TRUE(thread->wait(120'000));
    EXPECT_TRUE(parsed);
}

// The fuzzer's seeds reach the hostile shapes once expanded; each is read or refused cleanly.
TEST(InputLimits, FuzzSeedsExpandToTheirShapes)
{
    QDir dir(QDir(kr::test::sourceRoot()).filePath(QStringLiteral("fuzz/icalendar/seeds")));
    const QStringList seeds = dir.entryList(QDir::Files);
    ASSERT_GE(seeds.size(), 4);
    int refused = 0;
    for (const QString& name : seeds) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        QByteArray seed = f.readAll();
        ASSERT_TRUE(seed.startsWith("#shape\n")) << name.toStdString();
        const QByteArray text = expand(seed.mid(7));
        ictest::LogCapture log;
        if (!icutil::checkInputLimits(text).isEmpty())
            ++refused;
        if (auto cal = ICCalendar::calendarWithUTF8(text))
            (void)cal->iCalString();
    }
    EXPECT_GE(refused, 4);
}

} // namespace
