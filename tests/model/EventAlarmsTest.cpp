// Alarm rows of events: the 30-day horizon, rows following date changes, duplicates, shared
// alarms and deleted occurrences.
#include "EventFixture.h"

#include "model/KRCalAttendee.h"

// Checks which KRAlarmNotification rows an event holds after a save, and how long a shared alarm
// lives. The tests change an event, its alarms or its calendar, save, and then count rows, so a
// check placed before the save would see the old state. Row tests start their events relative to
// the current clock because the 30-day horizon is measured from now; the shared-alarm test uses
// fixed dates, as it looks only at the alarm itself.
class EventAlarmsTest : public EventFixture {
protected:
    // Skips rows that are marked deleted but still listed by the event, so a size of 1 means one
    // live row.
    std::vector<std::shared_ptr<KRAlarmNotification>> rows(const KRCalEvent& event)
    {
        std::vector<std::shared_ptr<KRAlarmNotification>> out;
        for (auto& row : event.notifications())
            if (!row->isDeleted())
                out.push_back(row);
        return out;
    }

    // An event starting `offset` seconds from now with one alarm at its start.
    std::shared_ptr<KRCalEvent> eventIn(double offset)
    {
        // Whole seconds keep the later additions exact, so fire times can be compared with
        // EXPECT_EQ.
        const double start = std::floor(platform::currentTime()) + offset;
        auto event = newEvent(start, start + 3600);
        event->setAlarms({newAlarm(0)});
        return event;
    }
};

TEST_F(EventAlarmsTest, RowsAreMadeOnlyWithinThirtyDays)
{
    const struct {
        double offset;
        size_t rows;
    } cases[] = {{3600, 1}, {2592000 - 60, 1}, {31 * 86400.0, 0}, {-3600, 0}};
    // Thirty days are 30 * 86400 = 2592000 seconds. The second case stays 60 seconds inside that
    // limit, and an event that began an hour ago gets no row.
    for (const auto& c : cases) {
        auto event = eventIn(c.offset);
        save();
        EXPECT_EQ(rows(*event).size(), c.rows) << c.offset;
    }
}

TEST_F(EventAlarmsTest, RowsFollowTheEventsDatesAndAlarms)
{
    auto event = eventIn(7200);
    save();
    ASSERT_EQ(rows(*event).size(), 1u);
    auto row = rows(*event).front();
    // Marks the row as already scheduled. Once the event moves, this value must be gone, or the
    // notification would stay tied to the old time.
    row->setValue(QStringLiteral("scheduled"), QStringLiteral("localNotification"));
    save();

    event->setStartTime(event->startTime() + 3600);
    save();
    ASSERT_EQ(rows(*event).size(), 1u);
    EXPECT_EQ(rows(*event).front()->timeToFire(), event->startTime());
    // Passes both when the old row was cleared and when a new row took its place.
    const QVariant scheduled = rows(*event).front()->valueForKey(QStringLiteral("localNotification"));
    EXPECT_TRUE(!scheduled.isValid() || scheduled.isNull());

    // A second alarm gets its row; the first one taken off loses its row.
    auto first = event->alarms().front();
    // Alarm offsets count seconds before the start, so this one fires at the start minus 600.
    event->addAlarm(newAlarm(600));
    save();
    EXPECT_EQ(rows(*event).size(), 2u);
    event->removeAlarm(first);
    save();
    ASSERT_EQ(rows(*event).size(), 1u);
    EXPECT_EQ(rows(*event).front()->timeToFire(), event->startTime() - 600);
    // The remaining alarm was added second; with the first gone it is numbered from 0 again.
    EXPECT_EQ(event->orderedAlarms().front()->integerForKey(QStringLiteral("sequence")), 0);
}

TEST_F(EventAlarmsTest, DuplicateRowsAreReducedToOne)
{
    auto event = eventIn(7200);
    save();
    auto alarm = event->alarms().front();
    // A second row for the same alarm, event and time. The save that inserts it leaves both rows
    // in place.
    auto extra = insert<KRAlarmNotification>();
    extra->setParentAlarm(alarm);
    extra->setObject(event, QStringLiteral("event"));
    extra->setTimeToFire(event->startTime());
    save();
    ASSERT_EQ(rows(*event).size(), 2u);
    // The title has nothing to do with alarms, but it makes the event part of the next save, which
    // drops the extra row.
    event->setTitle(QStringLiteral("Renamed"));
    save();
    EXPECT_EQ(rows(*event).size(), 1u);
}

TEST_F(EventAlarmsTest, CalendarsThatDontGenerateAlarmsGetNoRows)
{
    auto quiet = insert<KRCalCalendar>();
    quiet->setGenerateAlarmsForThisDevice(false);
    // The same two-hour offset gives one row in the tests above, so the empty result comes from
    // the calendar's setting.
    auto event = eventIn(7200);
    event->setCalendar(quiet);
    save();
    EXPECT_TRUE(rows(*event).empty());
}

TEST_F(EventAlarmsTest, SharedAlarmsLiveWhileALiveEventUsesThem)
{
    auto alarm = newAlarm(300);
    auto a = newEvent(local(2026, 4, 1, 9), local(2026, 4, 1, 10));
    auto b = newEvent(local(2026, 4, 2, 9), local(2026, 4, 2, 10));
    a->setAlarms({alarm});
    b->setAlarms({alarm});
    save();

    // Taking it off one event keeps it for the other.
    a->removeAlarm(alarm);
    save();
    EXPECT_FALSE(alarm->isDeleted());
    // Puts the alarm back on both events, so that the next step tests deleting an event rather
    // than taking the alarm off it.
    a->addAlarm(alarm);
    save();

    m_store->deleteObject(a);
    save();
    EXPECT_FALSE(alarm->isDeleted());

    // A deleted occurrence that still lists the alarm does not keep it alive.
    auto deletedOccurrence = insert<KRCalEventException>();
    deletedOccurrence->setRootItem(b);
    deletedOccurrence->setIsDeletedException(true);
    deletedOccurrence->setAlarms({alarm});
    save();
    m_store->deleteObject(b);
    save();
    EXPECT_TRUE(m_store->fetchObjects<KRCalAlarm>().empty());
}

TEST_F(EventAlarmsTest, ADeletedOccurrenceHasNoRows)
{
    auto root = eventIn(7200);
    save();
    auto exception = insert<KRCalEventException>();
    exception->setCalendar(m_calendar);
    exception->setRootItem(root);
    // One day after the root and one hour long (90000 - 86400 = 3600), well inside the horizon, so
    // only the deleted flag can take its row away.
    exception->setStartTime(root->startTime() + 86400);
    exception->setEndTime(root->startTime() + 90000);
    exception->setAlarms(root->alarms());
    save();
    EXPECT_EQ(rows(*exception).size(), 1u);
    exception->setIsDeletedException(true);
    exception->setTitle(QStringLiteral("gone"));
    save();
    EXPECT_TRUE(rows(*exception).empty());
}

TEST_F(EventAlarmsTest, TemplatesGetNoRows)
{
    auto templ = insert<KRCalEventTemplate>();
    templ->setCalendar(m_calendar);
    const double start = std::floor(platform::currentTime()) + 7200;
    templ->setStartTime(start);
    templ->setEndTime(start + 600);
    templ->setAlarms({newAlarm(0)});
    save();
    // Changing the alarms of a template that is already saved must not make rows either.
    templ->addAlarm(newAlarm(60));
    save();
    EXPECT_TRUE(rows(*templ).empty());
}
