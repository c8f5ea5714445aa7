// The zone chooser's list.
#include "DateTestSupport.h"

#include "common/date/TimeZoneManager.h"
#include "platform/strings/LocalizedStrings.h"

#include <QThread>
#include <QVariantMap>

#include <thread>

#include <unicode/timezone.h>

class DateTimeZoneManagerTest : public datetest::DisplayZoneFixture {};

TEST_F(DateTimeZoneManagerTest, BuiltOnceWithTheAutomaticChoiceFirst)
{
    // Concurrent first callers all get the one list.
    std::vector<TimeZoneManager::RegionList> lists(4);
    std::vector<std::thread> threads;
    // Each thread writes its own slot of a vector that is already full size, so no lock is needed.
    // The index is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < lists.size(); ++i)
        threads.emplace_back([&, i] { lists[i] = TimeZoneManager::getRegionsArray(); });
    // The slots may be read only after the joins; until then a thread could still be writing one.
    for (auto& t : threads)
        t.join();
    const TimeZoneManager::RegionList list = TimeZoneManager::getRegionsArray();
    ASSERT_TRUE(list);
    for (const auto& l : lists)
        EXPECT_EQ(l, list);
    EXPECT_EQ(TimeZoneManager::getRegionsArray(), list);

    ASSERT_GT(list->size(), 300);
    EXPECT_EQ(list->at(0).metaType().id(), QMetaType::QString);
    EXPECT_EQ(list->at(0).toString(), platform::strings::localizedString(QStringLiteral("TZAutomatic")));
    EXPECT_EQ(list->at(1).metaType().id(), QMetaType::QVariantMap);

    bool foundKolkata = false;
    // Starts at 1 because entry 0 is a plain string; as a map it would be empty and fail the name
    // check.
    for (qsizetype i = 1; i < list->size(); ++i) {
        const QVariantMap entry = list->at(i).toMap();
        ASSERT_FALSE(entry.value(QStringLiteral("name")).toString().isEmpty());
        ASSERT_FALSE(entry.value(QStringLiteral("abbrevName")).toString().isEmpty());
        ASSERT_EQ(entry.value(QStringLiteral("timeZoneName")), entry.value(QStringLiteral("name")));
        foundKolkata |= entry.value(QStringLiteral("name")) == QStringLiteral("Asia/Kolkata");
    }
    EXPECT_TRUE(foundKolkata);
}

// Compares a list held from before the reset with the one built afterwards: a different list of
// the same size.
TEST_F(DateTimeZoneManagerTest, ResetRebuildsInTheBackground)
{
    const TimeZoneManager::RegionList before = TimeZoneManager::getRegionsArray();
    TimeZoneManager::resetRegionsArray(); // rebuilt in the fixture's English locale
    TimeZoneManager::RegionList after;
    // The getter gives back an empty handle while the rebuild is under way, so callers must be
    // ready for that. The loop polls every 10 ms, up to 500 times, which allows about five
    // seconds.
    for (int i = 0; i < 500 && !after; ++i) {
        QThread::msleep(10);
        after = TimeZoneManager::getRegionsArray();
    }
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->size(), before->size());
    EXPECT_EQ(before->at(0).toString(), after->at(0).toString()); // the list handed out before stays intact

    // The abbreviation is the one of the season the list was built in.
    auto ny = platform::icu_support::createTimeZone(QStringLiteral("America/New_York"));
    UErrorCode ec = U_ZERO_ERROR;
    // Asks ICU whether daylight time applies now, so the expected abbreviation is right in summer
    // and in winter.
    const bool summer = ny->inDaylightTime(platform::toUDate(platform::currentTime()), ec);
    bool found = false;
    for (const QVariant& v : *after) {
        const QVariantMap entry = v.toMap();
        if (entry.value(QStringLiteral("name")) != QStringLiteral("America/New_York"))
            continue;
        found = true;
        EXPECT_EQ(entry.value(QStringLiteral("abbrevName")).toString(),
                  summer ? QStringLiteral("EDT") : QStringLiteral("EST"));
    }
    EXPECT_TRUE(found);
    TimeZoneManager::prepareTimeZones();
    EXPECT_EQ(TimeZoneManager::priorityToUse(), -32768);
}
