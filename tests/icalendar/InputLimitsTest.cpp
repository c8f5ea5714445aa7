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
    l.maxComponents = 4;
    l.maxProperties = 6;
    l.maxPropertiesPerComponent = 3;
    l.maxLineBytes = 40;
    l.maxUnfoldedLineBytes = 60;
    l.maxUnfoldedBytes = 300;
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
        {"four side by side", "BEGIN:VCALENDAR\n@@3\nBEGIN:VEVENT\nEND:VEVENT\n@@\nEND:VCALENDAR\n", ""},
        {"five side by side", "BEGIN:VCALENDAR\n@@4\nBEGIN:VEVENT\nEND:VEVENT\n@@\nEND:VCALENDAR\n", "line 8: the text has more than 4 components"},
        {"three properties", "BEGIN:VEVENT\n@3 ATTENDEE:a\nEND:VEVENT\n", ""},
        {"four in one", "BEGIN:VEVENT\n@4 ATTENDEE:a\nEND:VEVENT\n", "line 5: a component has more than 3 properties"},
        {"seven in three", "BEGIN:VCALENDAR\n@2 X-A:1\nBEGIN:VEVENT\n@3 X-B:1\nEND:VEVENT\nBEGIN:VTODO\n@2 X-C:1\nEND:VTODO\nEND:VCALENDAR\n",
         "line 11: the text has more than 6 properties"},
        {"a line of 40", "DESCRIPTION:{28:a}\n", ""},
        {"a line of 40 and CR LF", "DESCRIPTION:{28:a}\r\n", ""},
        {"a line of 41", "X:1\nDESCRIPTION:{29:a}\n", "line 2: a line is longer than 40 bytes"},
        {"folded to 60", "DESCRIPTION:{28:a}\n {20:b}\n", ""},
        {"folded past 60", "DESCRIPTION:{28:a}\n {20:b}\n\t{1:c}\n", "line 1: a content line is longer than 60 bytes once unfolded"},
        {"past 300 in all", "@@6\nX-A:{32:a}\n {20:b}\n@@\n", "line 11: the text is larger than 300 bytes once unfolded"},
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
        {"200,001 components", manyEvents(100'001), "more than 200000 components"},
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
