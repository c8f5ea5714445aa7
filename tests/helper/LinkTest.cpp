/*
 * Plays the main application through MainPeer connections on a test bus and checks the helper's
 * link in both directions. Incoming calls are checked for caller, interface, member and arguments,
 * and their effects are read from posted notifications or from the recording sync and alarms
 * objects. Outgoing calls go through sendDistributedNotification, whose flag says whether the main
 * application may be launched when no connection is kept. Effects arrive through the main thread's
 * event loop, so the tests wait for conditions and often send one last valid call to show that
 * earlier ones were refused, not late.
 */
#include "LinkFixture.h"
#include "store/StoreNames.h"

#include "shell/HelperNotifications.h"
#include "shell/LinkNames.h"
#include "model/KRModelStore.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"
#include "support/TestClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <future>

#include <csignal>

using kr::test::waitFor;

// For waits on calls that cross the bus and the main thread: on a loaded machine they take seconds.
constexpr int kLinkSlowWaitMs = 20000;

// Bus object paths allow no hyphen, and a bus name's element may not start with a digit. So
// "corvane-beta" becomes "corvane_beta" and "2go" becomes "_2go", with the same spelling in the
// name and the path.
TEST(LinkNames, BundleIdentifiersBecomeValidBusNamesAndPaths)
{
    struct Case {
        const char* identifier;
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"com.trelmont.corvane.helper", "com.trelmont.corvane.helper", "/com/trelmont/corvane/helper"},
        {"com.trelmont.corvane-beta", "com.trelmont.corvane_beta", "/com/trelmont/corvane_beta"},
        {"org.example.2go", "org.example._2go", "/org/example/_2go"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KRLinkNames::busNameFor(QString::fromLatin1(c.identifier)), QString::fromLatin1(c.name));
        EXPECT_EQ(KRLinkNames::objectPathFor(QString::fromLatin1(c.identifier)), QString::fromLatin1(c.path));
    }
    // MainPeer builds its calls from these same functions and would follow a changed name
    // unnoticed, so the strings are spelled out here.
    EXPECT_EQ(KRLinkNames::helperService(), QStringLiteral("com.trelmont.corvane.helper"));
    EXPECT_EQ(KRLinkNames::helperPath(), QStringLiteral("/com/trelmont/corvane/helper"));
    EXPECT_EQ(KRLinkNames::mainService(), QStringLiteral("com.trelmont.corvane"));
    EXPECT_EQ(KRLinkNames::helperInterface(), QStringLiteral("com.trelmont.corvane.CorvaneHelperXPCProtocol"));
    EXPECT_EQ(KRLinkNames::basicInterface(), QStringLiteral("com.trelmont.corvane.CorvaneBasicXPCProtocol"));
    EXPECT_EQ(KRLinkNames::mainInterface(), QStringLiteral("com.trelmont.corvane.CorvaneMainXPCProtocol"));
}

// The intruder has a working connection but never takes the main application's name, which is what
// the helper checks before running a call.
TEST_F(LinkFixture, CallersOtherThanTheMainApplicationAreRefusedAndChangeNothing)
{
    LogCapture log;
    int ended = 0;
    platform::ObserverToken token(platform::NotificationCenter::defaultCenter(),
                                  platform::NotificationCenter::defaultCenter().addObserver(
                                      KRSyncStatusEndedNotification, nullptr, [&](const platform::Notification&) { ++ended; }));
    MainPeer intruder(QStringLiteral("intruder"));
    // These cover a call that would post a notification and two that would return data. The
    // blocking call() is used because it brings back the error name.
    for (const char* member : {"xpc_syncEndedNotification", "xpc_getVersionInfo", "xpc_isSynching"}) {
        const QDBusMessage reply = intruder.call(QString::fromLatin1(member));
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << member;
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")) << member;
    }
    // The argument has the right type, so nothing but the caller's identity can be the reason for
    // refusing it. It is one-way, so its absence shows only in the sync calls checked further
    // down.
    intruder.send(QStringLiteral("xpc_syncAllAccounts"), {quint64(3)});
    // A real peer's call after the intruder's shows the intruder's were not merely late.
    MainPeer main(QStringLiteral("main"));
    connectPeer(main);
    // The basic interface is named explicitly because MainPeer otherwise uses the helper
    // interface. The same member is sent on the helper interface in the ordering test, so it has
    // to work on both.
    main.send(QStringLiteral("xpc_syncEndedNotification"), {}, KRLinkNames::basicInterface());
    ASSERT_TRUE(waitFor([&] { return ended == 1; }));
    EXPECT_TRUE(sync->calls().isEmpty());
    EXPECT_EQ(link().keptConnection(), main.uniqueName());
    // Four intruder calls were sent and three of them waited for their reply. A minimum is
    // checked, so the count need not depend on the one-way call.
    EXPECT_GE(log.count(QStringLiteral("Refused")), 3);
}

TEST_F(LinkFixture, CallsRunOnTheMainThreadInArrivalOrderAndPreferencesHalfASecondLater)
{
    MainPeer main(QStringLiteral("main"));
    connectPeer(main);
    QStringList seen;
    bool offMain = false;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto note = [&](const platform::Notification& n) {
        // Or-ing keeps the flag set once a single notification arrives off the main thread,
        // whatever the later ones do.
        offMain |= !platform::dispatch::isMainThread();
        // A notification without an objectURI still gets the separating space, which is why the
        // expected strings below end in one.
        seen << n.name + QLatin1Char(' ') + n.userInfo.value(QStringLiteral("objectURI")).toString();
    };
    platform::ObserverToken a(center, center.addObserver(KRSyncStatusStartedNotification, nullptr, note));
    platform::ObserverToken b(center, center.addObserver(KRSyncStatusEndedNotification, nullptr, note));
    platform::ObserverToken c(center, center.addObserver(kDatabaseWillCloseNotification, nullptr, note));
    platform::ObserverToken d(center, center.addObserver(DatabaseRefreshedNotification, nullptr, note));
    QElapsedTimer clock;
    qint64 refreshedAt = -1;
    // The refresher writes into the same list as the observers, so its place among the
    // notifications can be compared, and it notes the time for the delay check.
    link().setStatusItemRefresher([&] {
        refreshedAt = clock.elapsed();
        seen << QStringLiteral("refreshHelperPreferences");
    });

    clock.start();
    // The refresh is sent first yet expected last in the list, which shows that it is put off
    // while the calls behind it go ahead.
    main.send(QStringLiteral("xpc_refreshHelperPreferences"));
    main.send(QStringLiteral("xpc_syncStartedNotification"), {QStringLiteral("x-coredata://A/KRSyncAccount/p1")});
    main.send(QStringLiteral("xpc_DatabaseWillClose"));
    main.send(QStringLiteral("xpc_syncEndedNotification"));
    main.send(QStringLiteral("xpc_DatabaseRefreshed"));
    // The largest unsigned 64-bit value must arrive as 18446744073709551615. A pass through a
    // signed or narrower type would change it, and the -5 on the next line shows that negative
    // minutes are not clamped.
    main.send(QStringLiteral("xpc_syncAllAccounts"), {quint64(0xFFFFFFFFFFFFFFFFull)});
    main.send(QStringLiteral("xpc_updateAutoSyncMinutes"), {qint64(-5)});
    // Three flags in mixed order, true, false, true, must come out as "1 0 1", so swapped or
    // dropped arguments would show. The next member differs from this one only in the case of one
    // letter and leads to another action.
    main.send(QStringLiteral("xpc_resetAlarms"), {true, false, true});
    main.send(QStringLiteral("xpc_ResetAlarms"));
    // The delayed refresh may come before calls sent after it arrive.
    ASSERT_TRUE(waitFor([&] { return seen.size() == 5 && sync->calls().size() == 2 && alarms->calls().size() == 2; }, kLinkSlowWaitMs));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("KRSyncStatusStartedNotification x-coredata://A/KRSyncAccount/p1"),
                                 QStringLiteral("DatabaseWillCloseNotification "), QStringLiteral("KRSyncStatusEndedNotification "),
                                 QStringLiteral("DatabaseRefreshedNotification "), QStringLiteral("refreshHelperPreferences")}));
    EXPECT_FALSE(offMain);
    // The clock starts before the send, so the time on the bus is included. Only a lower bound is
    // checked, a little under the half second, since a loaded machine may take much longer.
    EXPECT_GE(refreshedAt, 450);
    // Values are passed on unchanged.
    EXPECT_EQ(sync->calls(), (QStringList{QStringLiteral("syncAll 18446744073709551615"), QStringLiteral("autoSync -5")}));
    EXPECT_EQ(alarms->calls(), (QStringList{QStringLiteral("killAllFuture 1 0 1"), QStringLiteral("resetAlarms")}));
}

TEST_F(LinkFixture, TheTwoRepliesAnswerOnTheLinkWhileTheMainThreadIsBusy)
{
    MainPeer main(QStringLiteral("main"));
    connectPeer(main);
    sync->synching = true;
    // The main thread waits for the answers, so they can't come from it.
    auto answers = std::async(std::launch::async, [&] {
        // Both calls are made one after the other on the worker thread, each blocking there until
        // its answer comes.
        return std::make_pair(main.call(QStringLiteral("xpc_isSynching")), main.call(QStringLiteral("xpc_getVersionInfo")));
    });
    // MainPeer::call gives up after 5000 ms, so two calls end within about ten seconds even if
    // neither is answered. The wait runs no event loop on this thread.
    ASSERT_EQ(answers.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [synching, version] = answers.get();
    ASSERT_EQ(synching.type(), QDBusMessage::ReplyMessage) << qPrintable(synching.errorMessage());
    EXPECT_EQ(synching.arguments().value(0).toBool(), true);
    ASSERT_EQ(version.type(), QDBusMessage::ReplyMessage) << qPrintable(version.errorMessage());
    EXPECT_EQ(version.arguments().value(0).toString(), QString());
    // Changing the flag and asking again shows that the answer is read for each call and not
    // remembered. This time the main thread itself makes the blocking call.
    sync->synching = false;
    EXPECT_FALSE(main.call(QStringLiteral("xpc_isSynching")).arguments().value(0).toBool());
}

TEST_F(LinkFixture, BadArgumentsAndUnknownMembersAreRefusedAndLogged)
{
    LogCapture log;
    MainPeer main(QStringLiteral("main"));
    connectPeer(main);
    // An empty interface makes MainPeer fall back to the helper interface, so only the last row
    // has to name one.
    struct Case {
        const char* member;
        QVariantList arguments;
        const char* interface;
        const char* error;
    };
    // The argument rows cover a wrong type, a missing argument, a 32-bit number where the valid
    // calls send an unsigned 64-bit one, and two flags instead of three. The checks are on exact
    // types and counts, with no conversion to make a call fit.
    const Case cases[] = {
        {"xpc_syncAllAccounts", {QStringLiteral("all")}, "", "org.freedesktop.DBus.Error.InvalidArgs"},
        {"xpc_updateAutoSyncMinutes", {}, "", "org.freedesktop.DBus.Error.InvalidArgs"},
        {"xpc_syncAccount", {QStringLiteral("x"), qint32(1)}, "", "org.freedesktop.DBus.Error.InvalidArgs"},
        {"xpc_resetAlarms", {true, true}, "", "org.freedesktop.DBus.Error.InvalidArgs"},
        {"xpc_noSuchThing", {}, "", "org.freedesktop.DBus.Error.UnknownMethod"},
        // A helper-only member on the basic interface.
        {"xpc_syncSubscribedCalendars", {}, "com.trelmont.corvane.CorvaneBasicXPCProtocol", "org.freedesktop.DBus.Error.UnknownMethod"},
    };
    for (const auto& c : cases) {
        const QDBusMessage reply = main.call(QString::fromLatin1(c.member), c.arguments, QString::fromLatin1(c.interface));
        EXPECT_EQ(reply.errorName(), QString::fromLatin1(c.error)) << c.member;
    }
    // URIs naming nothing, or an object of another class, do nothing.
    main.send(QStringLiteral("xpc_syncAccount"), {QStringLiteral("not a uri"), quint64(1)});
    // These calls have the right argument types, so they pass the checks above and have to be
    // stopped when the object is looked up.
    main.send(QStringLiteral("xpc_syncAccount"), {QStringLiteral("x-coredata://nowhere/KRSyncAccount/p9"), quint64(1)});
    main.send(QStringLiteral("xpc_deleteAlarmNotification"), {QStringLiteral("x-coredata://nowhere/KRAlarmNotification/p1")});
    // The member refused on the basic interface is accepted here on the helper interface. Calls
    // are handled in arrival order, so once it is recorded the three before it have been dealt
    // with, and it must be the only entry.
    main.send(QStringLiteral("xpc_syncSubscribedCalendars"));
    ASSERT_TRUE(waitFor([&] { return sync->calls().size() == 1; }, kLinkSlowWaitMs));
    EXPECT_EQ(sync->calls(), QStringList{QStringLiteral("syncSubscribed")});
    // Six is the number of rows in the table. As a minimum it leaves room for lines from the
    // one-way calls.
    EXPECT_GE(log.count(QStringLiteral("Ignored")), 6);
}

TEST_F(LinkFixture, ANewerConnectionSurvivesTheOldOneLeavingAndLosingTheNameInterrupts)
{
    MainPeer first(QStringLiteral("first"));
    connectPeer(first);
    // The first one hands the name on (an interruption of the kept one) and a second connects.
    ASSERT_TRUE(first.releaseMainName());
    // The link learns of the lost name through the bus, so the kept connection empties some time
    // after releaseMainName has returned.
    ASSERT_TRUE(waitFor([&] { return link().keptConnection().isEmpty(); }));
    // takeMainName asks not to be queued and fails while another connection owns the name, so the
    // second peer can follow only after the first has released it.
    MainPeer second(QStringLiteral("second"));
    connectPeer(second);
    // The stale one going away must not drop the newer one.
    first.disconnect();
    // There is no condition to wait for when nothing should happen. The pause gives the bus time
    // to report the departure, and processEvents then runs whatever that queued on the main
    // thread.
    QThread::msleep(200);
    QCoreApplication::processEvents();
    ASSERT_EQ(link().keptConnection(), second.uniqueName());
    bool ran = false;
    // With false the call may not launch the main application. It uses the kept connection, which
    // must now be the second peer's.
    link().sendDistributedNotification(false, [&](KRMainApplicationProxy& proxy) {
        ran = true;
        proxy.xpc_openCorvaneIDString(QStringLiteral("M:::KRCalTask:::x"));
    });
    EXPECT_TRUE(ran); // synchronously, on the sender's thread
    // The store's own change relay may reach the peer too (the store sets itself up when opened).
    auto openCall = [&]() -> std::optional<kr::test::RecordedCall> {
        // The peer's list may hold relayed calls before or after ours, so the call is picked by
        // its member and not by its position.
        for (const auto& call : second.calls())
            if (call.member == QStringLiteral("xpc_openCorvaneIDString"))
                return call;
        // An empty result keeps waitFor polling until the bus thread has recorded the call.
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return openCall().has_value(); }));
    EXPECT_EQ(openCall()->interface, KRLinkNames::mainInterface());
    EXPECT_EQ(openCall()->arguments, QVariantList{QStringLiteral("M:::KRCalTask:::x")});

    // Losing the name is an interruption: no kept connection, and a call that may not launch is
    // dropped without running its closure.
    ASSERT_TRUE(second.releaseMainName());
    ASSERT_TRUE(waitFor([&] { return link().keptConnection().isEmpty(); }));
    // The flag is still true from the first send and has to be cleared, or the check below would
    // say nothing about the second one.
    ran = false;
    link().sendDistributedNotification(false, [&](KRMainApplicationProxy&) { ran = true; });
    EXPECT_FALSE(ran);
    // The closure was dropped and not put in the queue, so it can't run later, when its captured
    // local variables are gone.
    EXPECT_EQ(link().pendingDeliveryCount(), 0);
}

TEST_F(LinkFixture, TheKeptConnectionIsSafeToUseFromManyThreads)
{
    MainPeer main(QStringLiteral("main"));
    connectPeer(main);
    // Four threads send 25 calls each, which gives the 100 calls waited for at the end.
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([t] {
            for (int i = 0; i < 25; ++i)
                link().sendDistributedNotification(false, [t, i](KRMainApplicationProxy& proxy) {
                    // The thread and loop numbers are captured by value and make every text
                    // different, from "k0-0" to "k3-24".
                    proxy.xpc_refreshSetting(QStringLiteral("k%1-%2").arg(t).arg(i));
                });
        });
    // Meanwhile the connection changes hands.
    std::thread churn([&] {
        for (int i = 0; i < 10; ++i)
            (void)link().keptConnection();
    });
    // Destroying a std::thread that is still joinable ends the whole program, so the senders and
    // the churn thread are all joined before the test goes on.
    for (auto& s : senders)
        s.join();
    churn.join();
    // The stand-in records on the main thread, which reaches the queued calls only now.
    EXPECT_TRUE(main.waitForCalls(100, kLinkSlowWaitMs));
}

// Real bus activation is used here: a service file tells the bus which program to start for the
// main application's name, and that program writes the calls it gets to a text file.
TEST_F(LinkFixture, ALaunchDeliversWaitingCallsInOrderOnceTheMainApplicationOwnsItsName)
{
    const QString fakeMain = QStringLiteral(KR_FAKE_MAIN_PATH);
    ASSERT_TRUE(QFile::exists(fakeMain)) << qPrintable(fakeMain);
    const QString record = QDir(QDir::tempPath()).filePath(QStringLiteral("fake-main-calls.txt"));
    // A record left by an earlier run would be counted as this run's calls.
    QFile::remove(record);
    // The session bus looks for service files in dbus-1/services under the user's data directory,
    // which is the place Qt reports here.
    const QString services = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/dbus-1/services");
    ASSERT_TRUE(QDir().mkpath(services));
    QFile service(services + QStringLiteral("/com.trelmont.corvane.service"));
    ASSERT_TRUE(service.open(QIODevice::WriteOnly));
    // The record's path becomes the program's argument, which is how the test and the started
    // process agree on the file.
    service.write(QStringLiteral("[D-BUS Service]\nName=com.trelmont.corvane\nExec=%1 %2\n").arg(fakeMain, record).toUtf8());
    // Closing writes out the buffered text, so the bus finds a complete file when the first
    // launching call comes.
    service.close();

    // Without a kept connection a call that may not launch is dropped.
    bool ran = false;
    link().sendDistributedNotification(false, [&](KRMainApplicationProxy&) { ran = true; });
    EXPECT_FALSE(ran);
    // With true the call may launch the main application. The calls are sent before it can own its
    // name, so they have to wait, and their differing members and texts make the order of delivery
    // visible.
    link().sendDistributedNotification(true, [](KRMainApplicationProxy& p) { p.xpc_openCorvaneIDString(QStringLiteral("first")); });
    link().sendDistributedNotification(true, [](KRMainApplicationProxy& p) { p.xpc_checkForUpdate(); });
    link().sendDistributedNotification(true, [](KRMainApplicationProxy& p) { p.xpc_openSyncAccountLogin(QStringLiteral("third")); });
    // Once the launched application is kept, the store's and the settings' relays may reach it
    // too: only the three calls sent here count.
    auto lines = [&] {
        // Another process writes this file, so it is opened afresh at each poll. Until it exists
        // the list is empty and the wait goes on.
        QFile f(record);
        QStringList ours;
        if (f.open(QIODevice::ReadOnly))
            for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (!line.startsWith(QLatin1String("xpc_processChangedDictionary")) && !line.startsWith(QLatin1String("xpc_refreshSetting")))
                    ours << line;
        return ours;
    };
    ASSERT_TRUE(waitFor([&] { return lines().size() == 3; }, kLinkSlowWaitMs)) << qPrintable(lines().join(QLatin1Char('|')));
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("xpc_openCorvaneIDString first"), QStringLiteral("xpc_checkForUpdate"),
                                    QStringLiteral("xpc_openSyncAccountLogin third")}))
        << qPrintable(lines().join(QLatin1Char('|')));
    EXPECT_TRUE(link().isOppositeApplicationRunning());
    EXPECT_FALSE(link().keptConnection().isEmpty());
    // Delivered calls must leave the queue, or a later connection would get them a second time.
    EXPECT_EQ(link().pendingDeliveryCount(), 0);
    // Left in place, the file could let the bus start the program again for a later test, such as
    // the next one, which needs a launch that fails.
    QFile::remove(service.fileName());
    // The bus started it for this test; it goes with the test.
    const QDBusMessage pid = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetConnectionUnixProcessID")) << link().keptConnection());
    // This has to stop the test before the kill. An error reply's first argument is text, which
    // converts to 0, and kill with 0 would signal the test's own process group.
    ASSERT_EQ(pid.type(), QDBusMessage::ReplyMessage);
    ::kill(pid_t(pid.arguments().value(0).toUInt()), SIGTERM);
    EXPECT_TRUE(waitFor([&] { return !link().isOppositeApplicationRunning(); }));
}

// Neither a service file nor a desktop file is set up here, so the launch fails outright and the
// waiting call must not stay queued.
TEST_F(LinkFixture, ALaunchThatCannotStartDropsTheWaitingCallsWithALogLine)
{
    LogCapture log;
    bool ran = false;
    link().sendDistributedNotification(true, [&](KRMainApplicationProxy&) { ran = true; });
    ASSERT_TRUE(waitFor([&] { return link().pendingDeliveryCount() == 0; }, 10000));
    EXPECT_FALSE(ran);
    // Exactly one line is expected for the failed launch. It is waited for separately because it
    // may be logged after the queue has emptied.
    EXPECT_TRUE(waitFor([&] { return log.count(QStringLiteral("XPC Proxy Object was not available.")) == 1; }));
}

TEST_F(LinkFixture, ALaunchedProgramThatNeverTakesTheNameDropsTheWaitingCallsAfterThirtySeconds)
{
    // No bus service: the desktop file starts a program that ends without taking the name.
    const QString apps = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(apps));
    QFile desktop(apps + QStringLiteral("/com.trelmont.corvane.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
    // The command "true" exits at once with success, so the launch itself works and only the time
    // limit can end the wait for the name.
    desktop.write("[Desktop Entry]\nType=Application\nName=Corvane\nExec=true\n");
    desktop.close();

    LogCapture log;
    // Frozen: the second left after the advance must not pass while the test looks.
    kr::test::ClockRestorer restoreClock;
    platform::Clock::set(platform::Clock::now());
    bool ran = false;
    link().sendDistributedNotification(true, [&](KRMainApplicationProxy&) { ran = true; });
    // The clock may move only after the link has turned to the desktop file. Until then the wait
    // being measured might not have begun.
    ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("trying its desktop file")) == 1; }, 10000));
    // At 29 seconds the call must still be queued. The further 2 make 31, just past the limit of
    // thirty, so both sides of the limit are tested without waiting in real time.
    platform::Clock::advance(29);
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(link().pendingDeliveryCount(), 1);
    platform::Clock::advance(2);
    EXPECT_TRUE(waitFor([&] { return link().pendingDeliveryCount() == 0; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(waitFor([&] { return log.count(QStringLiteral("XPC Proxy Object was not available.")) == 1; }));
    // A desktop file left behind would give later tests a program to launch.
    QFile::remove(desktop.fileName());
}
