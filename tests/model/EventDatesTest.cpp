// Event dates: all-day values stored as floating copies and derived again on fetch, across zones,
// daylight-saving changes and a change of the display zone; timed values stored as instants;
// occurrence dates of roots and rows; count caches.
#include "EventFixture.h"

#include "model/KRCalAttendee.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"

using platform::noDateTime;

namespace {

struct ZoneDay {
    const char* zone;
    int y, m, d;
};

// Days of daylight-saving changes in both hemispheres, a half-hour zone, and a zone that skipped
// a whole day.
const ZoneDay kZoneDays[] = {
    {"America/New_York", 2026, 3, 8},  {"America/New_York", 2026, 11, 1}, {"Europe/Berlin", 2026, 3, 29},
    {"Europe/Berlin", 2026, 10, 25},   {"Australia/Sydney", 2026, 4, 5},  {"Australia/Sydney", 2026, 10, 4},
    {"Asia/Kolkata", 2026, 6, 15},     {"Pacific/Apia", 2011, 12, 29},    {"America/Sao_Paulo", 2018, 11, 4},
};

} // namespace

class EventDatesTest : public EventFixture {};

TEST_F(EventDatesTest, AllDayEventKeepsItsDayThroughSaveAndFetchInEveryZone)
{
    for (const auto& c : kZoneDays) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        useZone(QString::fromLatin1(c.zone));
        auto event = insert<KRCalEvent>();
        event->setCalendar(m_calendar);
        event->setIsAllDay(true);
        event->setStartTime(local(c.y, c.m, c.d, 15, 30));
        // No end yet: the start's day ends it.
        EXPECT_EQ(event->startTime(), startOfDayForTime(defaultTimeZone(), local(c.y, c.m, c.d, 12)));
        EXPECT_EQ(event->endTime(), endOfDayForTime(defaultTimeZone(), local(c.y, c.m, c.d, 12)));
        EXPECT_EQ(event->occurrenceTime(), event->startTime());
        // The stored copy is the start day's wall clock read as GMT (01:00 where midnight was skipped).
        EXPECT_GE(event->startDateInternal(), floating(c.y, c.m, c.d));
        EXPECT_LE(event->startDateInternal(), floating(c.y, c.m, c.d, 1));
        EXPECT_EQ(event->endDateInternal(), floating(c.y, c.m, c.d, 23, 59, 59));
        save();

        auto back = reread(*event);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isAllDay());
        EXPECT_EQ(back->startTime(), event->startTime());
        EXPECT_EQ(back->endTime(), event->endTime());
        EXPECT_EQ(back->occurrenceTime(), event->startTime());
        EXPECT_EQ(back->valueForKey(QStringLiteral("startDate")).toDouble(), event->startTime());
    }
}

TEST_F(EventDatesTest, AllDayEventStaysOnItsCalendarDaysWhenTheDisplayZoneChanges)
{
    useZone(QStringLiteral("America/New_York"));
    auto event = newEvent(local(2026, 3, 7), local(2026, 3, 9), true);
    save();
    const auto start = event->startDateInternal();
    const auto end = event->endDateInternal();

    for (const char* zone : {"Australia/Sydney", "Asia/Kolkata", "Europe/Berlin", "Pacific/Apia"}) {
        SCOPED_TRACE(zone);
        useZone(QString::fromLatin1(zone));
        // A fetch in the new zone and an object already loaded give the same local days.
        auto back = reread(*event);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->startTime(), local(2026, 3, 7));
        EXPECT_EQ(back->endTime(), local(2026, 3, 9, 23, 59, 59));
        event->updateTransientDateFields();
        EXPECT_EQ(event->startTime(), local(2026, 3, 7));
        EXPECT_EQ(event->endTime(), local(2026, 3, 9, 23, 59, 59));
        // The stored copies never move.
        EXPECT_EQ(back->startDateInternal(), start);
        EXPECT_EQ(back->endDateInternal(), end);
    }
}

TEST_F(EventDatesTest, TimedEventStoresTheInstantAcrossDaylightSaving)
{
    useZone(QStringLiteral("Europe/Berlin"));
    // 01:30 to 04:30 over the spring change: three wall-clock hours, two real ones.
    const auto start = local(2026, 3, 29, 1, 30);
    const auto end = local(2026, 3, 29, 4, 30);
    auto event = newEvent(start, end);
    EXPECT_EQ(event->duration(), 7200);
    save();
    useZone(QStringLiteral("Australia/Sydney"));
    auto back = reread(*event);
    EXPECT_EQ(back->startTime(), start);
    EXPECT_EQ(back->endTime(), end);
    EXPECT_EQ(back->startDateInternal(), start);

    back->setStartTime(noDateTime);
    EXPECT_EQ(back->startTime(), noDateTime);
    EXPECT_TRUE(back->valueForKey(QStringLiteral("startDateInternal")).isNull());
}

TEST_F(EventDatesTest, AnAllDayEventWithAnEndKeepsIt)
{
    auto event = newEvent(local(2026, 5, 1), local(2026, 5, 3, 10), true);
    event->setStartTime(local(2026, 5, 2, 9));
    EXPECT_EQ(event->startTime(), local(2026, 5, 2));
    EXPECT_EQ(event->endTime(), local(2026, 5, 3, 23, 59, 59));
}

TEST_F(EventDatesTest, StartMovesTheOccurrenceOfARootButNotOfARowOfASeries)
{
    auto root = newEvent(local(2026, 5, 1, 9), local(2026, 5, 1, 10));
    root->setStartTime(local(2026, 5, 1, 11));
    EXPECT_TRUE(root->isRootEvent());
    EXPECT_EQ(root->occurrenceTime(), local(2026, 5, 1, 11));

    auto row = insert<KRCalEventException>();
    row->setRootItem(root);
    row->setStartTime(local(2026, 5, 8, 9));
    EXPECT_FALSE(row->isRootEvent());
    EXPECT_EQ(row->occurrenceTime(), local(2026, 5, 8, 9)); // the first start gives it one
    row->setStartTime(local(2026, 5, 8, 14));
    EXPECT_EQ(row->occurrenceTime(), local(2026, 5, 8, 9));
    EXPECT_EQ(row->startTime(), local(2026, 5, 8, 14));

    // Setting the occurrence of a root moves its start too.
    root->setOccurrenceTime(local(2026, 5, 2, 8));
    EXPECT_EQ(root->startTime(), local(2026, 5, 2, 8));
}

TEST_F(EventDatesTest, DurationAndSensitivity)
{
    auto event = newEvent(local(2026, 5, 1, 9), local(2026, 5, 1, 10));
    save();
    event->setDuration(3600);
    EXPECT_FALSE(event->hasChanges()); // the same duration changes nothing
    event->setDuration(5400);
    EXPECT_EQ(event->endTime(), local(2026, 5, 1, 10, 30));

    const std::pair<qint64, qint64> cases[] = {{0, 0}, {3, 3}, {2, 2}, {5, 0}, {-1, 0}, {4, 0}};
    for (auto [given, stored] : cases) {
        event->setSensitivity(given);
        EXPECT_EQ(event->sensitivity(), stored) << given;
    }
}

TEST_F(EventDatesTest, AllDayOrMultiDayIsReadInTheCalendarZone)
{
    struct Case {
        int startDay, startHour, startMinute, endDay, endHour, endMinute;
        bool expected;
    } cases[] = {
        {1, 23, 0, 2, 0, 0, false}, // the end minus a second is on the start day
        {1, 23, 0, 2, 0, 30, true},
        {1, 9, 0, 1, 17, 0, false},
        {1, 0, 0, 3, 0, 0, true},
    };
    for (const auto& c : cases) {
        auto event = newEvent(local(2026, 7, c.startDay, c.startHour, c.startMinute), local(2026, 7, c.endDay, c.endHour, c.endMinute));
        EXPECT_EQ(event->isAllDayOrMultiDay(), c.expected) << c.startHour << " " << c.endDay << " " << c.endHour;
    }
    // A calendar of its own zone decides where the day ends.
    auto tokyo = insert<KRCalCalendar>();
    tokyo->setTimeZone(QStringLiteral("Asia/Tokyo"));
    auto event = newEvent(local(2026, 7, 1, 9), local(2026, 7, 1, 12)); // 22:00 to 01:00 in Tokyo
    event->setCalendar(tokyo);
    EXPECT_TRUE(event->isAllDayOrMultiDay());
}

TEST_F(EventDatesTest, AllDayOrMultiDayHoldsOnShortAndLongDaysAndAfterAZoneChange)
{
    // The display day's bounds are kept per thread: each zone below replaces the last, and the
    // second and third event of a day reuse the first one's bounds.
    for (const auto& c : kZoneDays) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        useZone(QString::fromLatin1(c.zone));
        const platform::TimeValue evening = local(c.y, c.m, c.d, 20);
        const platform::TimeValue morning = local(c.y, c.m, c.d, 0, 30);
        EXPECT_FALSE(newEvent(evening, evening + 4 * 3600.0)->isAllDayOrMultiDay()); // ends at the next midnight
        EXPECT_TRUE(newEvent(evening, evening + 4.5 * 3600.0)->isAllDayOrMultiDay());
        EXPECT_FALSE(newEvent(morning, evening)->isAllDayOrMultiDay()); // across the change of the day
        EXPECT_TRUE(newEvent(morning - 3600.0, morning)->isAllDayOrMultiDay());
    }
}

TEST_F(EventDatesTest, CountCachesFollowTheRelationshipsThroughSaves)
{
    auto event = newEvent(local(2026, 9, 1, 9), local(2026, 9, 1, 10));
    auto a1 = newAlarm(600);
    auto a2 = newAlarm(60);
    event->setAlarms({a1, a2});
    auto attendee = insert<KRCalAttendee>();
    attendee->setEvent(event);
    auto place = insert<KRLocation>();
    place->setTitle(QStringLiteral("Office"));
    event->setLocations({place});
    event->setNotes(QStringLiteral("Bring slides"));
    event->setRecurrenceRule(insert<KRCalRecurrenceRule>(), true);
    save();

    auto check = [&](const KRCalEvent& e) {
        EXPECT_EQ(e.integerForKey(QStringLiteral("alarmCountInternal")), e.countForKey(QStringLiteral("alarms")));
        EXPECT_EQ(e.integerForKey(QStringLiteral("attendeeCountInternal")), e.countForKey(QStringLiteral("attendees")));
        EXPECT_EQ(e.integerForKey(QStringLiteral("locationCountInternal")), e.countForKey(QStringLiteral("locations")));
        EXPECT_EQ(e.boolForKey(QStringLiteral("notesInfoCountInternal")), e.notesInfo() != nullptr);
        EXPECT_EQ(e.boolForKey(QStringLiteral("hasRecurrenceInternal")), e.recurrenceRule() != nullptr);
    };
    auto back = reread(*event);
    check(*back);
    EXPECT_TRUE(back->hasAlarm());
    EXPECT_TRUE(back->hasAttendee());
    EXPECT_TRUE(back->hasLocation());
    EXPECT_TRUE(back->hasNotes());
    EXPECT_TRUE(back->hasRecurrence());

    event->removeAlarm(a2);
    m_store->deleteObject(attendee);
    event->setLocations({});
    event->setNotes(QString());
    event->setRecurrenceRule(nullptr, false);
    save();
    back = reread(*event);
    check(*back);
    EXPECT_EQ(back->integerForKey(QStringLiteral("alarmCountInternal")), 1);
    EXPECT_FALSE(back->hasAttendee());
    EXPECT_FALSE(back->hasLocation());
    EXPECT_FALSE(back->hasNotes());
    EXPECT_FALSE(back->hasRecurrence());

    // The cache is what the tests read: a zero cache hides attached alarms.
    event->setValue(qint64(0), QStringLiteral("alarmCountInternal"));
    EXPECT_FALSE(event->hasAlarm());
    m_store->deleteObject(event);
    EXPECT_FALSE(event->hasAlarm());
}
