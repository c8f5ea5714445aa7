// The calendar agent: what the helper and the agent say to each other, and the agent's life
// beside the helper's stores (started on first need, started again after it dies, gone with the
// last store), against the data server on the test program's own bus.
#include "BridgeFixture.h"

#include "platform/eventstore/EventStore.h"
#include "calendaragent/protocol/Wire.h"

#include <QColor>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QSet>

#include <atomic>
#include <functional>
#include <csignal>
#include <random>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using platform::eventstore::Calendar;
using platform::eventstore::EntityType;
using platform::eventstore::EventStore;
using platform::eventstore::EKSpanThisEvent;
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
    calendar.color = QStringLiteral("#0a141e");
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

namespace agenttest {

// Sends the call with default arguments (a calendar that doesn't exist where one would be made)
// and notes it when no whole answer came back.
template <wire::Method M>
void expectAnswered(const EventStore& store, QStringList* failures)
{
    if constexpr (M != wire::Method::MakeStore && M != wire::Method::DropStore) { // the agent's own
        typename wire::CallOf<M>::Arguments arguments{};
        if constexpr (M == wire::Method::SaveCalendar)
            std::get<0>(arguments).calendarIdentifier = QStringLiteral("no-such-calendar");
        QString error;
        if (!store.ask<M>(arguments, &error))
            *failures << QStringLiteral("%1: %2").arg(QLatin1String(wire::CallOf<M>::name), error);
    }
}

} // namespace agenttest

// Both ends agree on every call of the table: the agent reads each request to its end and serves
// it, and the helper reads each answer to its end.
TEST(CalendarAgentWire, EveryCallOfTheTableIsAnsweredByTheAgent)
{
    ASSERT_EQ(EdsSession::shared().error(), QString());
    EventStore store(nullptr, EventStore::Watch::No, EventStore::Opening::Now);
    QStringList failures;
#define KR_ASK(name, ...) expectAnswered<wire::Method::name>(store, &failures);
    KR_AGENT_CALLS(KR_ASK)
#undef KR_ASK
    EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join(QLatin1Char('\n')));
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

// The agent links the data server's client stack and Qt Core, not the helper's: no Qt Gui, no ICU
// of its own (libical and Qt Core bring theirs), no D-Bus or keychain.
TEST(CalendarAgent, NeedsNeitherQtGuiNorIcuItself)
{
    ASSERT_EQ(EdsSession::shared().error(), QString());
    EventStore store(nullptr, EventStore::Watch::No, EventStore::Opening::Now);
    const qint64 pid = store.agentProcessId();
    ASSERT_GT(pid, 0);
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral("/proc/%1/exe").arg(pid)});
    ASSERT_TRUE(readelf.waitForFinished(kSlowWaitMs));
    const QString dynamic = QString::fromLocal8Bit(readelf.readAllStandardOutput());
    ASSERT_TRUE(dynamic.contains(QLatin1String("libQt6Core"))) << qPrintable(dynamic);
    for (const char* library : {"libQt6Gui", "libicu", "libQt6DBus", "keychain"})
        EXPECT_FALSE(dynamic.contains(QLatin1String(library))) << library;
}

// With neither calendars nor reminders mirrored, the controller's start and first passes leave
// the agent, and with it the data server's services, unstarted (a program of its own, in folders
// of its own: this one's agent and settings are the other tests').
TEST(CalendarAgent, AProgramThatMirrorsNothingStartsNoAgent)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.insert(QLatin1String(name), home.filePath(QLatin1String(name)));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--mirror-nothing")});
    ASSERT_TRUE(program.waitForFinished(kSlowWaitMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << "5: an agent was started; " << program.readAllStandardError().right(2000).constData();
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

namespace agenttest {

const Calendar* withIdentifier(const QList<Calendar>& calendars, const QString& uid)
{
    for (const Calendar& c : calendars)
        if (c.calendarIdentifier == uid)
            return &c;
    return nullptr;
}

} // namespace agenttest

// The agent answers "unchanged" to a listing when no calendar changed since the list the store
// holds: the same list comes back without a copy. Any change, by another program or through the
// store, brings a new list that shows it.
TEST(CalendarAgent, ARepeatedListingIsTheHeldListUntilACalendarChanges)
{
    ASSERT_EQ(EdsSession::shared().error(), QString());
    QString uid;
    ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, QStringLiteral("Held"), &uid), QString());
    QStringList made{uid};
    EventStore store(nullptr, EventStore::Watch::Yes, EventStore::Opening::Now);
    auto list = [&] { return store.calendarsForEntityType(EntityType::Event); };
    // Lists are kept once the agent's watch runs.
    const auto servedFromHeldList = [&] {
        const QList<Calendar> first = list();
        const QList<Calendar> second = list();
        return !first.isEmpty() && first.constData() == second.constData();
    };
    ASSERT_TRUE(waitFor([&] { return withIdentifier(list(), uid) && servedFromHeldList(); }, kSlowWaitMs));

    QString added;
    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<bool(const QList<Calendar>&)> shows;
    };
    const Change changes[] = {
        {"added by another program",
         [&] {
             ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, QStringLiteral("Held too"), &added), QString());
             made << added;
         },
         [&](const QList<Calendar>& l) { return withIdentifier(l, added) != nullptr; }},
        {"renamed by another program",
         [&] { ASSERT_EQ(runOtherProgram({QStringLiteral("--change-source"), uid, QStringLiteral("Held renamed"), QStringLiteral("#0000ff")}), 0); },
         [&](const QList<Calendar>& l) { return withIdentifier(l, uid) && withIdentifier(l, uid)->title == QLatin1String("Held renamed"); }},
        {"recoloured by another program",
         [&] { ASSERT_EQ(runOtherProgram({QStringLiteral("--change-source"), uid, QStringLiteral("Held renamed"), QStringLiteral("#00ff00")}), 0); },
         [&](const QList<Calendar>& l) { return withIdentifier(l, uid) && withIdentifier(l, uid)->color == QLatin1String("#00ff00"); }},
        {"removed by another program",
         [&] { ASSERT_EQ(runOtherProgram({QStringLiteral("--remove-source"), added}), 0); },
         [&](const QList<Calendar>& l) { return withIdentifier(l, uid) && !withIdentifier(l, added); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const QList<Calendar> before = list();
        change.make();
        ASSERT_TRUE(waitFor([&] { return change.shows(list()); }, kSlowWaitMs)) << "the held list was answered after the change";
        EXPECT_NE(list().constData(), before.constData());
        EXPECT_TRUE(waitFor(servedFromHeldList, kSlowWaitMs)) << "the new list is held in turn";
    }

    // The store's own write is seen by the next listing, before the registry tells of it.
    const QList<Calendar> held = list();
    ASSERT_NE(withIdentifier(held, uid), nullptr);
    Calendar own = *withIdentifier(held, uid);
    own.title = QStringLiteral("Held by the store");
    QString error;
    ASSERT_TRUE(store.saveCalendar(own, true, &error)) << qPrintable(error);
    const QList<Calendar> after = list();
    ASSERT_NE(withIdentifier(after, uid), nullptr);
    EXPECT_EQ(withIdentifier(after, uid)->title, own.title);
    EdsSession::shared().removeSources(made);
}

namespace agenttest {

// The UIDs the data server holds in the calendar or task list with their titles (a series'
// master's), read without the agent; nullopt when it can't be read.
std::optional<QMap<QString, QString>> serverTitles(const QString& sourceUid, bool tasks)
{
    ESource* source = EdsSession::shared().refSource(sourceUid);
    if (!source)
        return std::nullopt;
    EdsDeadline deadline;
    GError* error = nullptr;
    EClient* client = e_cal_client_connect_sync(source, tasks ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                kr::test::kEdsDontWaitForConnected, deadline.cancellable(), &error);
    g_object_unref(source);
    if (!client) {
        ADD_FAILURE() << qPrintable(kr::test::takeErrorMessage(error));
        return std::nullopt;
    }
    GSList* comps = nullptr;
    std::optional<QMap<QString, QString>> titles;
    if (e_cal_client_get_object_list_sync(E_CAL_CLIENT(client), "#t", &comps, deadline.cancellable(), &error)) {
        titles.emplace();
        for (GSList* l = comps; l; l = l->next) {
            auto* comp = static_cast<ICalComponent*>(l->data);
            const QString uid = QString::fromUtf8(i_cal_component_get_uid(comp));
            ICalTime* rid = i_cal_component_get_recurrenceid(comp);
            if (!titles->contains(uid) || !rid || i_cal_time_is_null_time(rid))
                titles->insert(uid, QString::fromUtf8(i_cal_component_get_summary(comp)));
            if (rid)
                g_object_unref(rid);
        }
        g_slist_free_full(comps, g_object_unref);
    } else {
        ADD_FAILURE() << qPrintable(kr::test::takeErrorMessage(error));
    }
    g_object_unref(client);
    return titles;
}

std::optional<QSet<QString>> serverUids(const QString& sourceUid, bool tasks)
{
    const auto titles = serverTitles(sourceUid, tasks);
    if (!titles)
        return std::nullopt;
    const QList<QString> uids = titles->keys();
    return QSet<QString>(uids.begin(), uids.end());
}

// Kills the agent a random moment after the write it is made for has been sent, on a thread of
// its own; for a write that runs about as long as the longest pause, that is often in the middle.
class KillDuringWrite {
public:
    KillDuringWrite(const EventStore& store, std::mt19937& random)
    {
        const qint64 pid = store.agentProcessId();
        const int pauseUs = std::uniform_int_distribution<int>(0, kLongestPauseUs)(random);
        m_thread = std::thread([pid, pauseUs] {
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
            if (pid > 0)
                ::kill(pid_t(pid), SIGKILL);
        });
    }
    ~KillDuringWrite() { m_thread.join(); }

private:
    static constexpr int kLongestPauseUs = 30000;
    std::thread m_thread;
};

const char* kDeclinedByMe =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:declined\r\nDTSTART:20300304T140000Z\r\nDTEND:20300304T150000Z\r\n"
    "SUMMARY:Not me\r\nORGANIZER:mailto:boss@example.com\r\nATTENDEE;PARTSTAT=DECLINED:mailto:me@example.com\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

} // namespace agenttest

// A setting sent while another thread is still making the store in the agent, or right before
// a read, is what that read sees: never the setting before it.
TEST(CalendarAgent, ASettingAndTheReadAfterItAreServedInOrder)
{
    ASSERT_EQ(EdsSession::shared().error(), QString());
    QString uid;
    ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, QStringLiteral("Order"), &uid), QString());
    ASSERT_EQ(kr::test::publishEvents(uid, QString::fromLatin1(kDeclinedByMe)), QString());
    const QStringList me{QStringLiteral("me@example.com")}, someoneElse{QStringLiteral("else@example.com")};
    const auto attendeeIsMe = [&](EventStore& store, QString* error) {
        const auto events = store.eventsMatching(at("2030-03-04T00:00:00Z"), at("2030-03-05T00:00:00Z"), QStringList{uid}, error);
        if (events && (events->size() != 1 || events->front().attendees.size() != 1))
            *error = QStringLiteral("%1 events").arg(events->size());
        return error->isEmpty() && events->front().attendees.front().isCurrentUser;
    };

    // Keeps the calendar open in the data server: a calendar whose last client went may answer a
    // new client's first read with nothing while it closes.
    EventStore keeper(nullptr, EventStore::Watch::No, EventStore::Opening::Now);
    QString keeperError;
    ASSERT_TRUE(keeper.eventsMatching(at("2030-03-04T00:00:00Z"), at("2030-03-05T00:00:00Z"), QStringList{uid}, &keeperError))
        << qPrintable(keeperError);

    constexpr int kRounds = 1000;
    constexpr int kRoundsPerStore = 10;
    int wrong = 0;
    std::unique_ptr<EventStore> store;
    for (int round = 0; round < kRounds; ++round) {
        const bool mine = round % 2 == 0;
        std::thread maker;
        if (round % kRoundsPerStore == 0) {
            // A new store, made in the agent by another thread's first call meanwhile.
            store = std::make_unique<EventStore>(nullptr, EventStore::Watch::No, EventStore::Opening::OnFirstUse);
            store->setCurrentUserAddresses(mine ? someoneElse : me);
            maker = std::thread([&store] { (void)store->error(); });
        }
        store->setCurrentUserAddresses(mine ? me : someoneElse);
        QString error;
        if (attendeeIsMe(*store, &error) != mine)
            ++wrong;
        if (maker.joinable())
            maker.join();
        ASSERT_EQ(error, QString()) << "round " << round;
    }
    EXPECT_EQ(wrong, 0) << "reads that saw the setting before the last one";
    store.reset();
    EdsSession::shared().removeSources({uid});
}

// An agent that takes no more requests (stopped, as a hung one would be): the caller gets an
// error within the answer wait, other calls go on failing in time, and once the agent runs again
// its late answers are dropped and calls are answered again.
TEST(CalendarAgent, ACallToAnAgentThatNeverAnswersFailsInTime)
{
    ASSERT_EQ(EdsSession::shared().error(), QString());
    EventStore store(nullptr, EventStore::Watch::No, EventStore::Opening::Now);
    ASSERT_EQ(store.error(), QString());
    const qint64 pid = store.agentProcessId();
    ASSERT_GT(pid, 0);
    constexpr int kWaitMs = 1000;
    EventStore::setAnswerWaitLimit(kWaitMs);
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);

    for (int call = 0; call < 2; ++call) {
        std::atomic<bool> done{false};
        std::optional<std::vector<EKEvent>> events;
        QString error;
        std::thread caller([&] {
            events = store.eventsMatching(at("2030-03-04T00:00:00Z"), at("2030-03-05T00:00:00Z"), std::nullopt, &error);
            done = true;
        });
        const bool inTime = waitFor([&] { return done.load(); }, kSlowWaitMs);
        if (!inTime)
            ::kill(pid_t(pid), SIGCONT); // lets the caller go before the test fails
        caller.join();
        EXPECT_TRUE(inTime) << "call " << call << " waited for ever";
        EXPECT_FALSE(events.has_value());
        EXPECT_TRUE(error.contains(QLatin1String("did not answer"))) << qPrintable(error);
    }

    ASSERT_EQ(::kill(pid_t(pid), SIGCONT), 0);
    EventStore::setAnswerWaitLimit(0);
    QString error;
    EXPECT_TRUE(store.eventsMatching(at("2030-03-04T00:00:00Z"), at("2030-03-05T00:00:00Z"), std::nullopt, &error).has_value())
        << qPrintable(error);
    EXPECT_EQ(store.agentProcessId(), pid) << "the same agent answers again";
}

// Writes sent with commit while the agent is killed again and again: whatever each write
// answered, the data server agrees (a save that failed is not there, a removal that failed left
// its item), so a caller that retries or undoes a failure doubles and loses nothing.
TEST(CalendarAgent, WritesWhoseAnswerWentWithTheAgentAreSettledByTheServer)
{
    ASSERT_EQ(EdsSession::shared().error(), QString());
    QString calendarUid, listUid;
    ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, QStringLiteral("Killed saves"), &calendarUid), QString());
    ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::TaskList, QStringLiteral("Killed reminders"), &listUid), QString());
    EventStore store(nullptr, EventStore::Watch::No, EventStore::Opening::Now);
    ASSERT_TRUE(waitFor([&] { return store.calendarWithIdentifier(listUid).has_value(); }, kSlowWaitMs));

    // Every third write of each kind has the agent killed under it.
    constexpr int kWrites = 30;
    constexpr int kKillEvery = 3;
    std::mt19937 random(7);
    const auto killMaybe = [&](int i) {
        return i % kKillEvery == 0 ? std::make_unique<KillDuringWrite>(store, random) : nullptr;
    };
    // A running agent with the calendar open, so that a kill meets the write itself.
    const auto warm = [&] {
        (void)store.eventsMatching(at("2030-03-04T00:00:00Z"), at("2030-03-04T00:00:01Z"), QStringList{calendarUid});
        (void)store.remindersMatching(QStringList{listUid});
    };
    QSet<QString> savedEvents, savedReminders, removedReminders;
    std::vector<EKReminder> kept;
    for (int i = 0; i < kWrites; ++i) {
        EKEvent event;
        event.calendarIdentifier = calendarUid;
        event.title = QStringLiteral("Event %1").arg(i);
        event.startDate = at("2030-03-04T09:00:00Z") + i * 3600;
        event.endDate = event.startDate + 1800;
        warm();
        if (auto kill = killMaybe(i); store.saveEvent(event, EKSpanThisEvent, true))
            savedEvents.insert(event.calendarItemIdentifier);

        EKReminder reminder;
        reminder.calendarIdentifier = listUid;
        reminder.title = QStringLiteral("Reminder %1").arg(i);
        warm();
        if (auto kill = killMaybe(i + 1); store.saveReminder(reminder, true)) {
            savedReminders.insert(reminder.calendarItemIdentifier);
            kept.push_back(reminder);
        }
        // The removal of an earlier one, as the capture list removes a to-do once its task is saved.
        if (!kept.empty()) {
            const EKReminder gone = kept.front();
            kept.erase(kept.begin());
            warm();
            if (auto kill = killMaybe(i + 2); store.removeReminder(gone, true))
                removedReminders.insert(gone.calendarItemIdentifier);
            else
                kept.push_back(gone);
        }
    }
    const auto events = serverUids(calendarUid, false);
    const auto reminders = serverUids(listUid, true);
    ASSERT_TRUE(events && reminders);
    const QSet<QString> remindersLeft = savedReminders - removedReminders;
    EXPECT_EQ((*events - savedEvents).size(), 0) << "events on the server whose save answered false";
    EXPECT_EQ((savedEvents - *events).size(), 0) << "events whose save answered true missing on the server";
    EXPECT_EQ((*reminders - remindersLeft).size(), 0) << "to-dos on the server whose save answered false or removal true";
    EXPECT_EQ((remindersLeft - *reminders).size(), 0) << "to-dos missing on the server whose save answered true or removal false";
    EdsSession::shared().removeSources({calendarUid, listUid});
}

// Edits of stored events, occurrences and to-dos and removals of single occurrences, the agent
// killed under every third: each answer agrees with the server afterwards (an edit that answered
// false left the old title, a removal that answered false left its occurrence) and the series
// outlives it.
TEST(CalendarAgent, EditsAndOccurrenceRemovalsWhoseAnswerWentWithTheAgentAreSettledByTheServer)
{
    ASSERT_EQ(EdsSession::shared().error(), QString());
    QString calendarUid, listUid;
    ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, QStringLiteral("Killed edits"), &calendarUid), QString());
    ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::TaskList, QStringLiteral("Killed to-do edits"), &listUid), QString());
    constexpr int kWrites = 30;
    constexpr int kKillEvery = 3;
    const platform::TimeValue first = at("2030-03-04T09:00:00Z");
    ASSERT_EQ(kr::test::publishEvents(calendarUid,
                                      QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:daily\r\n"
                                                     "DTSTART:20300304T090000Z\r\nDTEND:20300304T100000Z\r\nRRULE:FREQ=DAILY;COUNT=%1\r\n"
                                                     "SUMMARY:Daily\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
                                          .arg(kWrites * 2)),
              QString());
    EventStore store(nullptr, EventStore::Watch::No, EventStore::Opening::Now);
    ASSERT_TRUE(waitFor([&] { return store.calendarWithIdentifier(listUid).has_value(); }, kSlowWaitMs));

    // The items to edit, saved before any kill.
    std::vector<EKEvent> events;
    std::vector<EKReminder> reminders;
    for (int i = 0; i < kWrites; ++i) {
        EKEvent event;
        event.calendarIdentifier = calendarUid;
        event.title = QStringLiteral("Event %1").arg(i);
        event.startDate = first + i * 3600;
        event.endDate = event.startDate + 1800;
        ASSERT_TRUE(store.saveEvent(event, EKSpanThisEvent, true));
        events.push_back(event);
        EKReminder reminder;
        reminder.calendarIdentifier = listUid;
        reminder.title = QStringLiteral("Reminder %1").arg(i);
        ASSERT_TRUE(store.saveReminder(reminder, true));
        reminders.push_back(reminder);
    }
    const platform::TimeValue windowEnd = first + kWrites * 2 * 86400.0;
    const auto occurrences = store.eventsMatching(first, windowEnd, QStringList{calendarUid});
    ASSERT_TRUE(occurrences);
    std::vector<EKEvent> daily;
    for (const EKEvent& e : *occurrences)
        if (e.calendarItemIdentifier == QLatin1String("daily"))
            daily.push_back(e);
    ASSERT_EQ(int(daily.size()), kWrites * 2);

    std::mt19937 random(11);
    const auto killMaybe = [&](int i) {
        return i % kKillEvery == 0 ? std::make_unique<KillDuringWrite>(store, random) : nullptr;
    };
    const auto warm = [&] {
        (void)store.eventsMatching(first, first + 1, QStringList{calendarUid});
        (void)store.remindersMatching(QStringList{listUid});
    };
    QMap<QString, QString> eventTitles, reminderTitles;
    QSet<QString> removedOccurrences, keptOccurrences;
    QMap<QString, QString> occurrenceTitles;
    for (int i = 0; i < kWrites; ++i) {
        EKEvent event = events[i];
        event.title = QStringLiteral("Edited event %1").arg(i);
        warm();
        if (auto kill = killMaybe(i); store.saveEvent(event, EKSpanThisEvent, true))
            eventTitles[event.calendarItemIdentifier] = event.title;
        else
            eventTitles[event.calendarItemIdentifier] = events[i].title;

        EKReminder reminder = reminders[i];
        reminder.title = QStringLiteral("Edited reminder %1").arg(i);
        warm();
        if (auto kill = killMaybe(i + 1); store.saveReminder(reminder, true))
            reminderTitles[reminder.calendarItemIdentifier] = reminder.title;
        else
            reminderTitles[reminder.calendarItemIdentifier] = reminders[i].title;

        const EKEvent& occurrence = daily[size_t(i) * 2];
        warm();
        if (auto kill = killMaybe(i + 2); store.removeEvent(occurrence, EKSpanThisEvent, true))
            removedOccurrences.insert(occurrence.recurrenceId);
        else
            keptOccurrences.insert(occurrence.recurrenceId);

        // An edit of the next occurrence alone: detached with its own title, or not at all.
        EKEvent single = daily[size_t(i) * 2 + 1];
        single.title = QStringLiteral("Edited occurrence %1").arg(i);
        warm();
        if (auto kill = killMaybe(i); store.saveEvent(single, EKSpanThisEvent, true))
            occurrenceTitles[single.recurrenceId] = single.title;
        else
            occurrenceTitles[single.recurrenceId] = daily[size_t(i) * 2 + 1].title;
    }

    const auto eventsNow = serverTitles(calendarUid, false);
    const auto remindersNow = serverTitles(listUid, true);
    ASSERT_TRUE(eventsNow && remindersNow);
    int wrongEvents = 0, wrongReminders = 0;
    for (auto it = eventTitles.cbegin(); it != eventTitles.cend(); ++it)
        wrongEvents += eventsNow->value(it.key()) != it.value();
    for (auto it = reminderTitles.cbegin(); it != reminderTitles.cend(); ++it)
        wrongReminders += remindersNow->value(it.key()) != it.value();
    EXPECT_EQ(wrongEvents, 0) << "event edits whose answer disagrees with the server";
    EXPECT_EQ(wrongReminders, 0) << "to-do edits whose answer disagrees with the server";
    ASSERT_TRUE(eventsNow->contains(QStringLiteral("daily"))) << "the series went with a removal of one occurrence";

    const auto left = store.eventsMatching(first, windowEnd, QStringList{calendarUid});
    ASSERT_TRUE(left);
    QSet<QString> leftOccurrences;
    int wrongOccurrences = 0;
    for (const EKEvent& e : *left) {
        if (e.calendarItemIdentifier != QLatin1String("daily"))
            continue;
        leftOccurrences.insert(e.recurrenceId);
        if (occurrenceTitles.contains(e.recurrenceId))
            wrongOccurrences += occurrenceTitles.value(e.recurrenceId) != e.title;
    }
    EXPECT_EQ(wrongOccurrences, 0) << "occurrence edits whose answer disagrees with the server";
    EXPECT_EQ((leftOccurrences & removedOccurrences).size(), 0) << "occurrences whose removal answered true still there";
    EXPECT_EQ((keptOccurrences - leftOccurrences).size(), 0) << "occurrences whose removal answered false gone";
    EXPECT_EQ(leftOccurrences.size(), kWrites * 2 - removedOccurrences.size()) << "other occurrences went with a removal";
    EdsSession::shared().removeSources({calendarUid, listUid});
}

// A series write in two steps, the agent killed between them (the step named to it): the next
// agent puts the series back as it was, and the edit, whose answer went with the agent, reports
// failure. A split that stopped there used to leave the series cut short at the edited occurrence.
TEST(CalendarAgent, ASeriesWriteKilledBetweenItsStepsIsPutBackWhole)
{
    ASSERT_EQ(EdsSession::shared().error(), QString());
    constexpr int kCount = 10;
    constexpr size_t kEdited = 4;
    const platform::TimeValue first = at("2031-05-05T09:00:00Z");
    const struct {
        const char* name;
        const char* step;
        platform::eventstore::EKSpan span;
    } cases[] = {
        {"one occurrence, the series removed and not yet written again", "series-removed", EKSpanThisEvent},
        {"this and following, the first part written and the later one not", "split-first-part", platform::eventstore::EKSpanFutureEvents},
    };
    // The agent that is killed reads the variable when it starts; the next one must not.
    struct DieAt {
        explicit DieAt(const char* step) { qputenv("KR_AGENT_DIE_AT", step); }
        ~DieAt() { qunsetenv("KR_AGENT_DIE_AT"); }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString calendarUid;
        ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, QString::fromLatin1(c.step), &calendarUid), QString());
        const QString uid = QStringLiteral("series-%1").arg(c.step);
        ASSERT_EQ(kr::test::publishEvents(calendarUid, QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:%1\r\n"
                                                                      "DTSTART:20310505T090000Z\r\nDTEND:20310505T100000Z\r\n"
                                                                      "RRULE:FREQ=DAILY;COUNT=%2\r\nSUMMARY:Daily\r\nEND:VEVENT\r\n"
                                                                      "END:VCALENDAR\r\n")
                                                           .arg(uid)
                                                           .arg(kCount)),
                  QString());
        const platform::TimeValue windowEnd = first + (kCount + 1) * 86400.0;
        const auto occurrencesOnServer = [&](EventStore& store) {
            QStringList out;
            const auto events = store.eventsMatching(first, windowEnd, QStringList{calendarUid});
            for (const EKEvent& e : events.value_or(std::vector<EKEvent>()))
                out << e.calendarItemIdentifier + QLatin1Char(' ') + e.title;
            return out;
        };
        {
            DieAt dieAt(c.step);
            EventStore store(nullptr, EventStore::Watch::No, EventStore::Opening::Now);
            ASSERT_TRUE(waitFor([&] { return store.calendarWithIdentifier(calendarUid).has_value(); }, kSlowWaitMs));
            const auto before = store.eventsMatching(first, windowEnd, QStringList{calendarUid});
            ASSERT_TRUE(before);
            ASSERT_EQ(int(before->size()), kCount);
            EKEvent edit = (*before)[kEdited];
            edit.title = QStringLiteral("Edited");
            const qint64 agent = store.agentProcessId();
            EXPECT_FALSE(store.saveEvent(edit, c.span, true));
            EXPECT_NE(store.agentProcessId(), agent) << "the agent was not killed at the step";
        }
        EventStore store(nullptr, EventStore::Watch::No, EventStore::Opening::Now);
        ASSERT_TRUE(waitFor([&] { return store.calendarWithIdentifier(calendarUid).has_value(); }, kSlowWaitMs));
        QStringList whole;
        for (int i = 0; i < kCount; ++i)
            whole << uid + QStringLiteral(" Daily");
        EXPECT_EQ(occurrencesOnServer(store), whole);
        const auto titles = serverTitles(calendarUid, false);
        ASSERT_TRUE(titles);
        EXPECT_EQ(titles->keys(), QStringList{uid}) << "a later part outlived the split";
        EdsSession::shared().removeSources({calendarUid});
    }
}

// The mirror follows the server again after the agent dies, young or old: a calendar added
// meanwhile gets its row without any call of the program's own.
class CalendarAgentDeath : public BridgeFixture {};

TEST_F(CalendarAgentDeath, TheAgentComesBackAtAnyAgeAndTheMirrorFollows)
{
    EventStore& events = controller->eventKitStore();
    for (const int ageMs : {1000, 20000}) {
        SCOPED_TRACE(ageMs);
        // A fresh agent of a known age: the one running is killed and the next one timed.
        events.open();
        const qint64 old = events.agentProcessId();
        ASSERT_GT(old, 0);
        ASSERT_EQ(::kill(pid_t(old), SIGKILL), 0);
        ASSERT_TRUE(waitFor([&] { return events.agentProcessId() > 0 && events.agentProcessId() != old; }, kSlowWaitMs))
            << "not started again";
        const qint64 young = events.agentProcessId();
        waitFor([] { return false; }, ageMs);
        ASSERT_EQ(events.agentProcessId(), young);
        ASSERT_EQ(::kill(pid_t(young), SIGKILL), 0);
        ASSERT_TRUE(waitFor([&] { return events.agentProcessId() != young; }, kSlowWaitMs));

        QString uid;
        ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, QStringLiteral("After a death at %1 ms").arg(ageMs), &uid),
                  QString());
        created << uid;
        EXPECT_TRUE(waitFor([&] { return row(uid) != nullptr; }, kSlowWaitMs)) << "the mirror no longer follows the server";
    }
    // The last death's restart re-reads every calendar: it must land here, not in a later test.
    EXPECT_TRUE(waitFor([&] { return !events.restartIsUnderway() && events.agentProcessId() > 0; }, 2 * kSlowWaitMs));
}
