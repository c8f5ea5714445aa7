// The centre's schedule: delivery with actions and sound, repeats, clock sets, zone changes,
// resumes, a damaged schedule file, and restarts of the process that holds it.
#include "AlarmFixture.h"
#include "CentreChild.h"

#include "platform/time/SystemChangeWatcher.h"
#include "support/FakeLogin1.h"
#include "support/FakeTimedate1.h"

#include <QFile>
#include <QProcess>
#include <QTimeZone>

#include <csignal>

// Drives the centre directly with hand-made entries, mostly without rows or passes. Tests move
// platform::Clock to make entries due and then read what the recording server received.
class NotificationCentre : public AlarmFixture {
protected:
    // Fills the fields that shape what the server gets. The identifier doubles as the title, so
    // shownSummaries can tell which entries arrived and in what order.
    static UserNotification entry(const QString& id, TimeValue at)
    {
        UserNotification n;
        n.identifier = id;
        n.title = id;
        // The angle brackets are there to show that the text is escaped before it reaches the
        // server.
        n.informativeText = QStringLiteral("9:00 <b>");
        n.subtitle = QStringLiteral("Room 4");
        n.soundName = QStringLiteral("Temple.aif");
        n.actionButtonTitle = QStringLiteral("Snooze");
        n.additionalActions = {{QStringLiteral("Snooze5"), QStringLiteral("Snooze for 5 mins")}};
        n.deliveryTime = at;
        return n;
    }
    QStringList shownSummaries() const
    {
        QStringList out;
        for (const auto& n : server.notifications())
            out << n.summary;
        return out;
    }
};

TEST_F(NotificationCentre, SchedulesReplacesListsAndRemovesFromAnyThread)
{
    const TimeValue now = platform::Clock::now();
    // All scheduling happens off the main thread, while the checks after join read the result on
    // it.
    std::thread worker([&] {
        EXPECT_TRUE(center().scheduleNotification(entry(QStringLiteral("b"), now + 200)));
        EXPECT_TRUE(center().scheduleNotification(entry(QStringLiteral("a"), now + 100)));
        EXPECT_TRUE(center().scheduleNotification(entry(QStringLiteral("b"), now + 50))); // replaces
    });
    worker.join();
    EXPECT_EQ(center().scheduledNotificationCount(), 2);
    const auto list = center().scheduledNotifications();
    // The second "b" replaced the first and moved it from 200 s to 50 s ahead, so it now sorts
    // before "a" at 100 s.
    EXPECT_EQ(list[0].identifier, QStringLiteral("b"));
    EXPECT_DOUBLE_EQ(list[0].deliveryTime, now + 50);
    center().removeScheduledNotification(QStringLiteral("b"));
    EXPECT_EQ(center().scheduledNotificationCount(), 1);
    center().removeAllScheduledNotifications();
    EXPECT_EQ(center().scheduledNotificationCount(), 0);
    // An entry without an identifier is refused, since it could be neither replaced nor removed by
    // name.
    EXPECT_FALSE(center().scheduleNotification(entry(QString(), now)));
}

TEST_F(NotificationCentre, DueEntriesReachTheServerWithActionsAndASoundHint)
{
    platform::Clock::set(platform::Clock::now());
    const TimeValue now = platform::Clock::now();
    // Scheduled in reverse, so the order of arrival shows that the centre goes by delivery time.
    center().scheduleNotification(entry(QStringLiteral("second"), now + 20));
    center().scheduleNotification(entry(QStringLiteral("first"), now + 10));
    spinFor(100);
    EXPECT_TRUE(server.notifications().isEmpty());
    // Both entries, 10 and 20 s ahead, come due in this one jump of 30 s.
    platform::Clock::advance(30);
    ASSERT_TRUE(server.waitForNotifications(2));
    const auto shown = server.notifications();
    EXPECT_EQ(shownSummaries(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    // The subtitle goes on the first line and the informative text below it, with its brackets
    // escaped because a server may read the body as markup.
    EXPECT_EQ(shown[0].body, QStringLiteral("Room 4\n9:00 &lt;b&gt;"));
    // The stored sound's file name plays as the sound theme's alarm sound.
    EXPECT_EQ(shown[0].hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("alarm-clock-elapsed"));
    // The list alternates key and label. The default action comes first with an empty label, then
    // the main button, then the additional ones.
    EXPECT_EQ(shown[0].actions, (QStringList{QStringLiteral("default"), QString(), QStringLiteral("KRActionButton"), QStringLiteral("Snooze"),
                                             QStringLiteral("Snooze5"), QStringLiteral("Snooze for 5 mins")}));
    EXPECT_EQ(center().scheduledNotificationCount(), 0);
    // The same moment handed over again is not shown twice.
    center().scheduleNotification(entry(QStringLiteral("first"), now + 10));
    // Leaves time for a wrong second delivery to show up before the count is checked.
    spinFor(200);
    EXPECT_EQ(server.notifications().size(), 2);
}

TEST_F(NotificationCentre, ARepeatingEntryComesBackEveryMinuteUntilDismissed)
{
    platform::Clock::set(platform::Clock::now());
    auto n = entry(QStringLiteral("repeat"), platform::Clock::now() + 1);
    n.repeatsEveryMinute = true;
    center().scheduleNotification(n);
    // The entry is 1 s ahead, so 2 s make it due; the 60 s after that bring exactly one repeat.
    platform::Clock::advance(2);
    ASSERT_TRUE(server.waitForNotifications(1));
    platform::Clock::advance(60);
    ASSERT_TRUE(server.waitForNotifications(2));
    // The repeat takes the place of the notification already on screen instead of piling up beside
    // it.
    EXPECT_EQ(server.notifications()[1].replacesId, server.notifications()[0].id);
    // Dismissal is what ends the repeats: the entry leaves the schedule, so the two further
    // minutes below add nothing.
    server.emitNotificationClosed(server.notifications()[0].id, kr::test::NotificationServer::Dismissed);
    ASSERT_TRUE(waitFor([&] { return center().scheduledNotificationCount() == 0; }));
    platform::Clock::advance(120);
    spinFor(200);
    EXPECT_EQ(server.notifications().size(), 2);
}

TEST_F(NotificationCentre, AnswersCountOnlyForOfferedIdsOfThisProcess)
{
    // Writes each answer as identifier and action, so a single string shows which entry was
    // answered and how.
    struct Recorder : platform::UserNotificationDelegate {
        QStringList answers;
        void didActivateNotification(const UserNotification& n, platform::UserNotificationActivation, const QString& action) override
        {
            answers << n.identifier + QLatin1Char('/') + action;
        }
    } recorder;
    center().setDelegate(&recorder);
    center().scheduleNotification(entry(QStringLiteral("answer"), platform::Clock::now() - 1));
    ASSERT_TRUE(server.waitForNotifications(1));
    // An id the centre never received from the server must be ignored, even though the action key
    // is a valid one.
    server.emitActionInvoked(server.notifications()[0].id + 100, QStringLiteral("Snooze5")); // not ours
    server.emitActionInvoked(server.notifications()[0].id, QStringLiteral("Snooze5"));
    ASSERT_TRUE(waitFor([&] { return !recorder.answers.isEmpty(); }));
    // The valid answer may arrive first, so an extra one gets time to be recorded before the list
    // is compared.
    spinFor(100);
    EXPECT_EQ(recorder.answers, QStringList{QStringLiteral("answer/Snooze5")});
    // The centre outlives this test while the recorder is a local, so the delegate must be cleared
    // before the scope ends.
    center().setDelegate(nullptr);
}

TEST(NotificationCentreMapping, StoredSoundsBecomeSoundThemeNames)
{
    // Known sound files map to a matching theme sound, an unknown file falls back to the alarm
    // sound, and names that are already theme names pass through unchanged.
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"Temple.aif", "alarm-clock-elapsed"}, {"Glass.aiff", "bell"}, {"Someone's tune.wav", "alarm-clock-elapsed"},
        {"bell", "bell"}, {"message-new-instant", "message-new-instant"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::UserNotificationCenter::soundThemeName(QString::fromUtf8(c.stored)), QString::fromUtf8(c.shown)) << c.stored;
}

// Buttons up to what a server shows; the rest behind the one "more" action, and none at all on a
// server without actions (the default action is a click on the notification, not a button).
TEST(NotificationCentreMapping, ActionsFitTheServer)
{
    using Center = platform::UserNotificationCenter;
    UserNotification n;
    n.actionButtonTitle = QStringLiteral("Snooze");
    n.moreActionsTitle = QStringLiteral("Snooze…");
    // Eight additional actions and the main button make nine, far more than the limit of three.
    for (int i = 1; i <= 8; ++i)
        n.additionalActions.append({QStringLiteral("Snooze%1").arg(i), QStringLiteral("%1 min").arg(i)});
    QList<platform::UserNotificationAction> hidden;
    const QStringList actions = Center::serverActions(n, true, &hidden);
    EXPECT_EQ(actions, (QStringList{Center::kDefaultActionKey, QString(), Center::kActionButtonKey, QStringLiteral("Snooze"),
                                    QStringLiteral("Snooze1"), QStringLiteral("1 min"), Center::kMoreActionsKey, QStringLiteral("Snooze…")}));
    // The first two strings are the default action, which is no button. The remaining six are
    // three pairs: Snooze, Snooze1 and "more".
    EXPECT_EQ((actions.size() - 2) / 2, Center::kMaxActionButtons);
    // Only Snooze1 of the eight found a place, so the other seven are handed back as hidden.
    ASSERT_EQ(hidden.size(), 7);
    EXPECT_EQ(hidden.first().identifier, QStringLiteral("Snooze2"));

    EXPECT_EQ(Center::serverActions(n, false), (QStringList{Center::kDefaultActionKey, QString()}));
    // With two additional actions and the main button there are exactly three, so the list holds 2
    // + 6 = 8 strings.
    n.additionalActions.resize(2);
    EXPECT_EQ(Center::serverActions(n, true).size(), 2 + 2 * 3); // all fit: no "more"
}

TEST_F(NotificationCentre, TheMoreActionOffersTheHiddenOnes)
{
    // Records only what is offered behind "more"; ordinary activations are ignored.
    struct Recorder : platform::UserNotificationDelegate {
        QStringList offered;
        void didActivateNotification(const UserNotification&, platform::UserNotificationActivation, const QString&) override {}
        void didRequestMoreActions(const UserNotification&, const QList<platform::UserNotificationAction>& hidden) override
        {
            for (const auto& a : hidden)
                offered << a.identifier;
        }
    } recorder;
    center().setDelegate(&recorder);
    UserNotification n = entry(QStringLiteral("more"), platform::Clock::now() - 1);
    n.moreActionsTitle = QStringLiteral("Snooze…");
    // Three additional actions and Snooze make four, one over the limit. "More" takes the third
    // place, which leaves Snooze1 visible and hides the other two.
    n.additionalActions = {{QStringLiteral("Snooze1"), QStringLiteral("1")}, {QStringLiteral("Snooze5"), QStringLiteral("5")},
                           {QStringLiteral("Snooze15"), QStringLiteral("15")}};
    center().scheduleNotification(n);
    ASSERT_TRUE(server.waitForNotifications(1));
    EXPECT_TRUE(server.notifications()[0].actions.contains(platform::UserNotificationCenter::kMoreActionsKey));
    server.emitActionInvoked(server.notifications()[0].id, platform::UserNotificationCenter::kMoreActionsKey);
    ASSERT_TRUE(waitFor([&] { return !recorder.offered.isEmpty(); }));
    EXPECT_EQ(recorder.offered, (QStringList{QStringLiteral("Snooze5"), QStringLiteral("Snooze15")}));
    center().setDelegate(nullptr);
}

// The watcher's entries are the ones the timerfd's cancel, login1 and timedate1 take.
TEST_F(NotificationCentre, ClockSetZoneChangeAndResumeDeliverWhatCameDueOnce)
{
    kr::test::FakeLogin1 login1;
    KR_ASSERT_OK(login1.start());
    kr::test::FakeTimedate1 timedate1;
    KR_ASSERT_OK(timedate1.start());
    center().watchSystemChanges(*bus);
    auto* watcher = center().systemChangeWatcher();
    ASSERT_NE(watcher, nullptr);

    platform::Clock::set(platform::Clock::now());
    const TimeValue now = platform::Clock::now();
    // Clock set: an entry an hour ahead is due after the clock jumps past it.
    center().scheduleNotification(entry(QStringLiteral("clock"), now + 3600));
    platform::Clock::set(now + 3700);
    // Called by hand because moving the test clock leaves the system clock alone, so no timer is
    // cancelled by it.
    watcher->clockWasSet();
    ASSERT_TRUE(server.waitForNotifications(1));

    // Zone change: a wall-clock entry at 09:00 in Berlin moves to 09:00 in Tokyo, eight or seven
    // hours earlier, and comes due at once when that moment has passed.
    const QDateTime nineBerlin(platform::toQDateTime(now + 2 * 86400).toTimeZone(QTimeZone("Europe/Berlin")).date(), QTime(9, 0),
                               QTimeZone("Europe/Berlin"));
    // The delivery time is an instant, and the zone beside it marks the entry as wall-clock time
    // to be worked out again when the zone changes.
    auto wall = entry(QStringLiteral("wall"), platform::fromQDateTime(nineBerlin));
    wall.deliveryTimeZone = QStringLiteral("Europe/Berlin");
    center().scheduleNotification(wall);
    // The same moment without a zone is an instant: the zone change leaves it where it was.
    center().scheduleNotification(entry(QStringLiteral("instant"), platform::fromQDateTime(nineBerlin)));
    const QDateTime nineTokyo(nineBerlin.date(), QTime(9, 0), QTimeZone("Asia/Tokyo"));
    // One minute past nine in Tokyo is still hours before nine in Berlin, so at this point neither
    // entry is due.
    platform::Clock::set(platform::fromQDateTime(nineTokyo) + 60);
    watcher->clockWasSet();
    spinFor(200);
    // Setting the clock alone must not move the wall-clock entry; only "clock" has been shown so
    // far.
    EXPECT_EQ(server.notifications().size(), 1);
    // Now "wall" means nine in Tokyo, a minute ago, and is delivered at once.
    timedate1.changeProperty(QStringLiteral("Timezone"), QStringLiteral("Asia/Tokyo"));
    ASSERT_TRUE(server.waitForNotifications(2));
    EXPECT_EQ(shownSummaries().last(), QStringLiteral("wall"));
    spinFor(200);
    EXPECT_EQ(server.notifications().size(), 2) << "the instant moved with the zone";
    // One second past the original Berlin moment, which is when the entry without a zone comes
    // due.
    platform::Clock::set(platform::fromQDateTime(nineBerlin) + 1);
    watcher->clockWasSet();
    ASSERT_TRUE(server.waitForNotifications(3));
    EXPECT_EQ(shownSummaries().last(), QStringLiteral("instant"));

    // Resume: the wait re-arms and what came due during the sleep is shown once.
    const TimeValue beforeSleep = platform::Clock::now();
    center().scheduleNotification(entry(QStringLiteral("sleep"), beforeSleep + 600));
    platform::Clock::set(beforeSleep + 7200);
    // False is the signal login1 sends after waking. The entry was due 600 s into a sleep of 7200
    // s, so it is overdue by now.
    login1.emitPrepareForSleep(false);
    ASSERT_TRUE(server.waitForNotifications(4));
    spinFor(200);
    // The full list shows that none of the four steps delivered an earlier entry again.
    EXPECT_EQ(shownSummaries(),
              (QStringList{QStringLiteral("clock"), QStringLiteral("wall"), QStringLiteral("instant"), QStringLiteral("sleep")}));
}

TEST_F(NotificationCentre, ADamagedScheduleIsSetAsideAndTheRowsScheduleAgain)
{
    auto row = eventRow(QStringLiteral("Recovered"), platform::Clock::now() + 86400);
    runPass();
    ASSERT_TRUE(row->localNotification().isValid());
    // Drops the schedule held in memory, so the entry can come back only from the file or from its
    // row.
    center().resetSchedule();
    QFile file(schedulePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Cut off in the middle of a value, so it does not parse as JSON.
    file.write("{\"version\": 1, \"scheduled\": [tru");
    file.close();
    center().setScheduleFile(schedulePath);
    EXPECT_TRUE(center().scheduleWasDamaged());
    EXPECT_EQ(center().scheduledNotificationCount(), 0);
    EXPECT_FALSE(QFile::exists(schedulePath));
    // No pass is run by hand: building the controller has to be enough to bring the entry back,
    // although the row was still marked as scheduled.
    controller = std::make_unique<kralarms::AlarmNotificationController>(center());
    ASSERT_TRUE(waitFor([&] { return scheduledIdentifiers().size() == 1; }));
    EXPECT_TRUE(waitFor([&] { return row->localNotification().isValid(); }));
}

// The centre in a process of its own: stopped with SIGTERM, or killed between two deliveries,
// and started again later; every entry reaches the server exactly once.
TEST_F(NotificationCentre, AfterARestartEveryDueEntryIsShownExactlyOnce)
{
    // SIGTERM lets the child leave its event loop, while SIGKILL gives it no chance to write
    // anything on the way out, so what it has shown must already be on file.
    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        // The server keeps its record over both rounds, so each round counts from here.
        const int before = server.notifications().size();
        const QString path = dir.filePath(QStringLiteral("child-%1.json").arg(sig));
        center().resetSchedule();
        center().setScheduleFile(path);
        const TimeValue now = platform::Clock::now();
        // One due at once when the child starts, one two seconds later, one a minute later.
        center().scheduleNotification(entry(QStringLiteral("now-%1").arg(sig), now - 30));
        center().scheduleNotification(entry(QStringLiteral("soon-%1").arg(sig), now + 2));
        center().scheduleNotification(entry(QStringLiteral("later-%1").arg(sig), now + 60));
        // The parent lets go of the entries before its event loop runs again, or it would deliver
        // them too. The file keeps them for the child.
        center().resetSchedule();

        auto startChild = [&](TimeValue at) {
            auto child = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kCentreChildVariable), QStringLiteral("1"));
            env.insert(QString::fromLatin1(kCentreScheduleVariable), path);
            // The format carries whole seconds, so the child's clock can start up to a second
            // early.
            env.insert(QStringLiteral("KR_TEST_NOW"), platform::toQDateTime(at).toLocalTime().toString(Qt::ISODate));
            child->setProcessEnvironment(env);
            child->start(QCoreApplication::applicationFilePath(), {});
            EXPECT_TRUE(child->waitForStarted());
            // The first output is the "ready" line, printed once the schedule is loaded.
            EXPECT_TRUE(child->waitForReadyRead(10000));
            return child;
        };
        // The first run: "now" at once, "soon" two seconds on; then it is stopped.
        auto child = startChild(now);
        ASSERT_TRUE(server.waitForNotifications(before + 2, 10000));
        ::kill(pid_t(child->processId()), sig);
        // The old process must be gone before the next one opens the same schedule file.
        child->waitForFinished(5000);
        // The second run, two minutes on: only "later" is still to come.
        child = startChild(now + 120);
        ASSERT_TRUE(server.waitForNotifications(before + 3, 10000));
        // Gives a repeated delivery time to arrive before the exact list is compared.
        spinFor(500);
        ::kill(pid_t(child->processId()), SIGKILL);
        child->waitForFinished(5000);
        QStringList shown = shownSummaries().mid(before);
        EXPECT_EQ(shown, (QStringList{QStringLiteral("now-%1").arg(sig), QStringLiteral("soon-%1").arg(sig),
                                      QStringLiteral("later-%1").arg(sig)}));
    }
}
