// The calendar agent: what the helper and the agent say to each other, and the agent's life
// beside the helper's stores (started on first need, started again after it dies, gone with the
// last store), against the data server on the test program's own bus.
#include "BridgeFixture.h"

#include "platform/eventstore/EventStore.h"
#include "platform/eventstore/dataserver/Wire.h"

#include <QColor>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using platform::eventstore::Calendar;
using platform::eventstore::EntityType;
using platform::eventstore::EventStore;
namespace wire = platform::eventstore::wire;

namespace agenttest {

template <class T>
T roundTrip(const T& value, bool* ok)
{
    wire::Writer out;
    wire::put(out.stream(), value);
    wire::Reader in(out.bytes());
    T back{};
    wire::get(in.stream(), back);
    *ok = in.ok() && in.stream().atEnd();
    return back;
}

EKEvent everyEventField()
{
    EKEvent e;
    e.calendarItemIdentifier = QStringLiteral("item");
    e.eventIdentifier = QStringLiteral("event");
    e.externalIdentifier = QStringLiteral("external");
    e.calendarIdentifier = QStringLiteral("calendar");
    e.recurrenceId = QStringLiteral("20270101T100000Z");
    e.occurrenceDate = 1000.5;
    e.title = QStringLiteral("Tëst \u2603");
    e.startDate = 2000;
    e.endDate = 3000;
    e.isAllDay = true;
    e.timeZone = QStringLiteral("Europe/Berlin");
    e.location = QStringLiteral("Room");
    e.notes = QStringLiteral("Line 1\nLine 2");
    e.url = QStringLiteral("https://example.com/");
    e.status = EKEventStatusTentative;
    e.availability = EKEventAvailabilityFree;
    e.lastModifiedDate = 4000;
    e.organizer = EKParticipant{EKParticipantTypePerson, QStringLiteral("mailto:a@example.com"), QStringLiteral("Ann"),
                                EKParticipantStatusAccepted, true};
    e.attendees = {EKParticipant{EKParticipantTypeRoom, QStringLiteral("mailto:r@example.com"), QStringLiteral("Room"),
                                 EKParticipantStatusDeclined, false}};
    EKAlarm located;
    located.relativeOffset = -600;
    located.structuredLocation = EKStructuredLocation{QStringLiteral("Home"), 150, 52.5, std::nullopt};
    located.proximity = EKAlarmProximityLeave;
    EKAlarm absolute;
    absolute.absoluteDate = 5000;
    e.alarms = {located, absolute};
    EKRecurrenceRule rule = EKRecurrenceRule::initRecurrenceWithFrequency(
        2, 3, {EKRecurrenceDayOfWeek::dayOfWeek(2, -1)}, {1, -1}, {3}, {10}, {100}, {-1},
        EKRecurrenceEnd::recurrenceEndWithOccurrenceCount(7));
    rule.firstDayOfTheWeek = 2;
    e.recurrenceRules = {rule};
    e.isDetached = true;
    return e;
}

EKReminder everyReminderField()
{
    EKReminder r;
    r.calendarItemIdentifier = QStringLiteral("todo");
    r.calendarItemExternalIdentifier = QStringLiteral("external");
    r.calendarIdentifier = QStringLiteral("list");
    r.sourceType = 2;
    r.title = QStringLiteral("Buy milk");
    r.notes = QStringLiteral("Two");
    r.startDateComponents = EKDateComponents{2027, 1, 2, std::nullopt, 0, 0, QString()};
    r.dueDateComponents = EKDateComponents{2027, 1, 3, 15, 30, 5, QStringLiteral("UTC")};
    r.completed = true;
    r.completionDate = 6000;
    r.priority = 5;
    EKAlarm alarm;
    alarm.relativeOffset = -60;
    r.alarms = {alarm};
    r.recurrenceRules = {EKRecurrenceRule::initRecurrenceWithFrequency(0, 1, {}, {}, {}, {}, {}, {},
                                                                       EKRecurrenceEnd::recurrenceEndWithEndDate(7000))};
    r.lastModifiedDate = 8000;
    return r;
}

} // namespace agenttest

using namespace agenttest;

// A field left out of the wire on either side comes back as its default: every field is set here.
TEST(CalendarAgentWire, EventsRemindersAndCalendarsComeBackFieldForField)
{
    bool ok = false;
    const EKEvent event = everyEventField();
    EXPECT_EQ(roundTrip(event, &ok), event);
    EXPECT_TRUE(ok);
    const EKReminder reminder = everyReminderField();
    EXPECT_EQ(roundTrip(reminder, &ok), reminder);
    EXPECT_TRUE(ok);

    Calendar calendar;
    calendar.calendarIdentifier = QStringLiteral("uid");
    calendar.title = QStringLiteral("Tasks");
    calendar.color = QColor(10, 20, 30);
    calendar.entityType = EntityType::Reminder;
    calendar.sourceType = platform::eventstore::SourceTypeCalDAV;
    calendar.sourceTitle = QStringLiteral("Account");
    calendar.sourceIdentifier = QStringLiteral("account");
    calendar.allowsContentModifications = false;
    calendar.immutable = true;
    EXPECT_EQ(roundTrip(calendar, &ok), calendar);
    EXPECT_TRUE(ok);

    const std::optional<std::vector<EKEvent>> none;
    EXPECT_EQ(roundTrip(none, &ok), none);
    EXPECT_TRUE(ok);
}

TEST(CalendarAgentWire, CutOrOversizedFramesAreErrorsNotValues)
{
    wire::Writer out;
    wire::put(out.stream(), std::vector<EKEvent>{everyEventField(), everyEventField()});
    const QByteArray whole = out.bytes();
    for (const qsizetype keep : {qsizetype(0), qsizetype(3), whole.size() / 2, whole.size() - 1}) {
        wire::Reader in(whole.left(keep));
        std::vector<EKEvent> back;
        wire::get(in.stream(), back);
        EXPECT_FALSE(in.ok()) << "kept " << keep << " of " << whole.size() << " bytes";
    }

    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_TRUE(wire::writeFrame(sv[0], QByteArrayLiteral("hello")));
    EXPECT_EQ(wire::readFrame(sv[1]), QByteArrayLiteral("hello"));
    const quint32 huge = wire::kMaxFrameBytes + 1;
    ASSERT_EQ(::write(sv[0], &huge, sizeof huge), ssize_t(sizeof huge));
    EXPECT_FALSE(wire::readFrame(sv[1]).has_value()) << "a length past the limit is refused, not allocated";
    ::close(sv[0]);
    EXPECT_FALSE(wire::readFrame(sv[1]).has_value()) << "the end of the stream";
    EXPECT_FALSE(wire::writeFrame(sv[1], QByteArrayLiteral("x"))) << "a peer that is gone is an error, not a SIGPIPE";
    ::close(sv[1]);
}

TEST(CalendarAgent, StartsOnFirstNeedAndGoesWithTheLastStore)
{
    ASSERT_EQ(EdsSession::shared().error(), QString());
    qint64 pid = 0;
    {
        EventStore store(nullptr, EventStore::Watch::Yes, EventStore::Opening::OnFirstUse);
        // Nothing that only sets or asks about local state starts the agent.
        store.setCurrentUserAddresses({QStringLiteral("me@example.com")});
        store.reset();
        EXPECT_EQ(store.pendingWriteCount(), 0);
        EXPECT_TRUE(store.commit());
        EXPECT_EQ(store.agentProcessId(), 0);

        EXPECT_EQ(store.error(), QString());
        pid = store.agentProcessId();
        ASSERT_GT(pid, 0);
        EventStore second(nullptr, EventStore::Watch::No, EventStore::Opening::Now);
        EXPECT_EQ(second.agentProcessId(), pid) << "one agent serves every store of the program";
    }
    EXPECT_TRUE(waitFor([&] { return ::kill(pid_t(pid), 0) != 0; }, kSlowWaitMs)) << "the agent outlived the last store";
}

TEST(CalendarAgent, ACallToADeadAgentFailsAndTheNextOneStartsAnother)
{
    ASSERT_EQ(EdsSession::shared().error(), QString());
    QString uid;
    ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, QStringLiteral("Outlives the agent"), &uid), QString());
    EventStore store(nullptr, EventStore::Watch::Yes, EventStore::Opening::Now);
    ASSERT_TRUE(waitFor([&] { return store.calendarWithIdentifier(uid).has_value(); }, kSlowWaitMs));

    // A write waiting for commit goes with the agent; the commit says so instead of succeeding.
    Calendar renamed = *store.calendarWithIdentifier(uid);
    renamed.title = QStringLiteral("Renamed");
    QString error;
    ASSERT_TRUE(store.saveCalendar(renamed, false, &error)) << qPrintable(error);
    EXPECT_EQ(store.pendingWriteCount(), 1);
    const qint64 first = store.agentProcessId();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return store.agentProcessId() == 0; }, kSlowWaitMs));
    EXPECT_FALSE(store.commit(&error));
    EXPECT_TRUE(error.contains(QLatin1String("lost"))) << qPrintable(error);
    EXPECT_TRUE(store.commit()) << "the loss is told once";

    const auto again = store.calendarWithIdentifier(uid);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->title, QStringLiteral("Outlives the agent")) << "the dropped write never reached the server";
    EXPECT_GT(store.agentProcessId(), 0);
    EXPECT_NE(store.agentProcessId(), first);
    EdsSession::shared().removeSources({uid});
}
