// The save hook keeps rows in step with a changed alarm; descriptions say when it fires.
#include "AlarmFixture.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/strings/StringHelpers.h"
#include "platform/systemcalendar/EKEvent.h"
#include "platform/time/Clock.h"

#include <cmath>

class AlarmDefinitions : public AlarmFixture {};

// One event, one alarm, two rows; then each change of the table.
TEST_F(AlarmDefinitions, ASavedChangeMovesTheRowsAsTheTableSays)
{
    const TimeValue now = platform::Clock::now();
    const TimeValue start = now + 2 * 86400;
    struct Case {
        const char* name;
        std::function<void(KRCalAlarm&)> change;
        TimeValue expectedFirst; // of the row that fired at start - 900
    };
    // One day before `start`, far from start - 900, so this case can't pass on a row that was left
    // alone.
    const TimeValue absolute = now + 86400;
    const Case cases[] = {
        {"relative 900 -> 1800 moves 900 s earlier", [](KRCalAlarm& a) { a.setRelativeTrigger(1800); }, start - 1800},
        {"sequence alone moves nothing", [](KRCalAlarm& a) { a.setValue(qint64(7), QStringLiteral("sequence")); }, start - 900},
        {"sequence with a trigger runs the hook",
         [](KRCalAlarm& a) {
             a.setValue(qint64(8), QStringLiteral("sequence"));
             a.setRelativeTrigger(600);
         },
         start - 600},
        {"absolute trigger: every row fires at it", [=](KRCalAlarm& a) { a.setAbsoluteTriggerTime(absolute); }, absolute},
    };
    // Each case builds its own event, alarm and row, so no change carries over into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ev = newEvent(QStringLiteral("Dentist"), start);
        auto alarm = newAlarm(900);
        ev->addAlarm(alarm);
        // The row's time is set by hand to what a 900 s trigger gives; the first save stores that
        // state, and the second then has only the case's change to act on.
        auto row = newRow(alarm, ev, QStringLiteral("event"), start - 900);
        ASSERT_FALSE(store->saveChanges().isError());
        c.change(*alarm);
        ASSERT_FALSE(store->saveChanges().isError());
        EXPECT_DOUBLE_EQ(row->timeToFire(), c.expectedFirst);
    }
}

// The mended rule: a removed absolute trigger leaves the rows at their item time minus the
// relative trigger instead of emptying their time.
TEST_F(AlarmDefinitions, RemovingTheAbsoluteTriggerRecomputesFromTheRelativeOne)
{
    const TimeValue now = platform::Clock::now();
    auto ev = newEvent(QStringLiteral("Review"), now + 86400);
    auto eventAlarm = newAlarm(0);
    eventAlarm->setAbsoluteTriggerTime(now + 3600);
    ev->addAlarm(eventAlarm);
    auto eventRow = newRow(eventAlarm, ev, QStringLiteral("event"), now + 3600);
    ASSERT_FALSE(store->saveChanges().isError());

    // `noDateTime` takes the absolute trigger away. The relative one is set before the same save,
    // so the row must go from now + 3600 to its item time minus 600, which is now + 85800.
    eventAlarm->setAbsoluteTriggerTime(platform::noDateTime);
    eventAlarm->setRelativeTrigger(600);
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_DOUBLE_EQ(eventRow->timeToFire(), now + 86400 - 600);
}

TEST_F(AlarmDefinitions, SyncRecordsIgnoreOwnerAndRowChanges)
{
    auto ev = newEvent(QStringLiteral("Sync"), platform::Clock::now() + 86400);
    auto alarm = newAlarm(900);
    // Saved before it gets an owner, so that joining the event is the alarm's only pending change
    // at the first check.
    ASSERT_FALSE(store->saveChanges().isError());
    ev->addAlarm(alarm);
    EXPECT_FALSE(alarm->shouldUpdateSyncInfoRecordsOnSave());
    ASSERT_FALSE(store->saveChanges().isError());
    // Unlike the new owner, a changed trigger is expected to count. Both checks come before their
    // save, while the change is still pending.
    alarm->setRelativeTrigger(60);
    EXPECT_TRUE(alarm->shouldUpdateSyncInfoRecordsOnSave());
    ASSERT_FALSE(store->saveChanges().isError());
}

TEST_F(AlarmDefinitions, DescriptionsSayWhenTheAlarmFires)
{
    using kralarms::detailedDescription;
    // Midnight five days on. An all-day event starts there, so its triggers count from midnight:
    // -9 h is 09:00 on the day, 15 h is 09:00 the day before, and 2 days 15 h (63 h) is 09:00
    // three days before.
    const TimeValue day = startOfDayForTime(defaultTimeZone(), platform::Clock::now() + 5 * 86400);
    auto allDay = newEvent(QStringLiteral("Birthday"), day, true);
    auto timed = newEvent(QStringLiteral("Call"), day + 10 * 3600);
    struct Case {
        std::shared_ptr<KRCalEvent> event;
        qint64 trigger;
        QString expected;
    };
    // The expected time text comes from a shared formatter rather than a literal, so the test
    // doesn't depend on how the clock is written.
    const QString nine = KRDateFormatterCacheController::sharedController().formatterForType(7)->stringFromTime(day + 9 * 3600);
    // For the timed event the sign only picks "before" or "after": 900 and -900 share the text of
    // a positive offset, and 0 gets neither word.
    const Case cases[] = {
        {allDay, -9 * 3600, QStringLiteral("On the day at %1").arg(nine)},
        {allDay, 15 * 3600, QStringLiteral("The day before at %1").arg(nine)},
        {allDay, 2 * 86400 + 15 * 3600, QStringLiteral("3 days before at %1").arg(nine)},
        {timed, 900, relativeOffsetString(900) + QStringLiteral("before")},
        {timed, -900, relativeOffsetString(900) + QStringLiteral("after")},
        {timed, 0, relativeOffsetString(0)},
    };
    for (const auto& c : cases) {
        auto alarm = newAlarm(c.trigger);
        // The alarm is attached before it is described, because the wording depends on whether its
        // event is all-day or timed.
        c.event->addAlarm(alarm);
        EXPECT_EQ(detailedDescription(*alarm), c.expected) << c.trigger;
        // The events are shared between cases, so each alarm is taken off again before the next
        // one is added.
        c.event->removeAlarm(alarm);
        store->deleteObject(alarm);
    }
    // Nothing in this test is saved; the rollback drops the two events.
    store->rollbackChanges();
}

TEST_F(AlarmDefinitions, SystemAlarmsBecomeAlarmsInTheirOrderWithTheOffsetTurnedAround)
{
    // Rounded down to a whole second, since the absolute time is compared exactly further down.
    const platform::TimeValue at = std::floor(platform::Clock::now()) + 3600;
    std::vector<EKAlarm> system(3);
    // System offsets are negative before the start while `relativeTrigger` counts seconds before
    // it as positive, so -900 must come out as 900.
    system[0].relativeOffset = -900;         // 15 minutes before the start
    system[1].absoluteDate = at;
    system[2].relativeOffset = 0;            // neither: no trigger
    const auto alarms = KRCalAlarm::alarmsFromEKAlarms(system, store);
    // An assertion rather than an expectation: with fewer alarms the indexing below would run past
    // the end.
    ASSERT_EQ(alarms.size(), 3u);
    EXPECT_EQ(alarms[0]->relativeTrigger(), 900);
    EXPECT_TRUE(alarms[0]->usesRelativeTrigger());
    EXPECT_EQ(alarms[1]->absoluteTriggerTime(), at);
    // An entry with neither value set still yields an alarm, one with a relative trigger of 0, so
    // the result keeps one alarm per entry and the indexes match.
    EXPECT_EQ(alarms[2]->relativeTrigger(), 0);
    EXPECT_TRUE(alarms[2]->usesRelativeTrigger());
    for (const auto& a : alarms)
        store->deleteObject(a);
}
