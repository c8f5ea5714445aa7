// Clicks on the helper's notifications, played through a notification server on the test's bus.
#include "LinkFixture.h"
#include "model/KRModelStore.h"
#include "objectstore/ManagedObjectContext.h"

#include "shell/AppDelegate.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalTask.h"
#include "model/KRSyncAccount.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "store/CorvaneID.h"
#include "store/DefaultStore.h"
#include "support/Check.h"
#include "support/NotificationServer.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QCoreApplication>
#include <QDBusMessage>

using kr::test::NotificationServer;
using kr::test::waitFor;
using platform::UserNotification;
using platform::UserNotificationCenter;

namespace {
const QString kButton = UserNotificationCenter::kActionButtonKey;
// This is the key sent for a click on the notification itself and not on one of its buttons.
const QString kContent = UserNotificationCenter::kDefaultActionKey;
} // namespace

// Takes a click along its whole path: the test server emits the signal, the centre finds the
// notification for the server's ID, and the delegate acts on its identifier and key. The outcome
// shows in the recorded sync and alarm calls, the store, the main application's peer, or the two
// text lists below.
class NotificationAnswers : public LinkFixture {
protected:
    void SetUp() override
    {
        // The base class comes first because the server and the centre need the bus it sets up.
        LinkFixture::SetUp();
        KR_ASSERT_OK(server.start());
        center().start(bus);
        delegate = std::make_unique<AppDelegate>();
        center().setDelegate(delegate.get());
        // This and the alert presenter replace real windows with entries in a list. Both hooks are
        // static and capture the fixture, so they are valid only while it lives.
        AppDelegate::setWebWindowOpener([this](const QUrl& url) { opened << url.toString(); });
        AppDelegate::setAlertPresenter([this](const QString& title, const QString& text) { alerts << title + QLatin1Char('|') + text; });
        store = calstore::defaultModelStore();
    }
    void TearDown() override
    {
        // The delegate goes first, while everything the base class set up is still there.
        delegate.reset();
        LinkFixture::TearDown();
    }
    static UserNotificationCenter& center() { return UserNotificationCenter::defaultCenter(); }

    // Shows the notification and plays the user's click on `key`.
    void click(const UserNotification& n, const QString& key)
    {
        // The server keeps what it has shown, so the wait is for one more than before. A failed
        // ASSERT in here leaves only this helper and not the test that called it.
        const int before = server.notifications().size();
        ASSERT_TRUE(center().deliverNotification(n));
        ASSERT_TRUE(server.waitForNotifications(before + 1));
        // The signal carries the server's number, not our identifier, so the number is looked up
        // after the server has received the notification.
        server.emitActionInvoked(center().serverIdForIdentifier(n.identifier), key);
        settle();
    }
    // The server's signals sent so far reach the centre before its answer to this call, and the
    // centre's queued deliveries run before this returns: clicks are answered in the order played.
    void settle()
    {
        bus.call(QDBusMessage::createMethodCall(QString::fromLatin1(UserNotificationCenter::kService),
                                                QString::fromLatin1(UserNotificationCenter::kPath),
                                                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation")));
        QCoreApplication::processEvents();
    }

    // An alarm row of a task, saved; its notification identifier.
    QString alarmOfTask(std::shared_ptr<KRCalTask>* taskOut, bool completed = false)
    {
        auto task = store->insertNewObjectOfType<KRCalTask>();
        task->setTitle(QStringLiteral("Call back"));
        task->setIsCompleted(completed);
        // The task is saved before the row refers to it, and the row is saved before its ID is put
        // into the identifier.
        EXPECT_FALSE(store->saveChanges().isError());
        auto row = store->insertNewObjectOfType<KRAlarmNotification>();
        row->setObject(task, QStringLiteral("task"));
        EXPECT_FALSE(store->saveChanges().isError());
        *taskOut = task;
        // The prefix "Alarm-" is six characters long, which is why the tests get the item's ID
        // with mid(6).
        return QStringLiteral("Alarm-") + CorvaneID::CorvaneIDFromObject(row)->stringValue();
    }

    NotificationServer server;
    std::unique_ptr<AppDelegate> delegate;
    // The shared default store, not owned by the fixture.
    KRModelStore* store = nullptr;
    QStringList opened;
    QStringList alerts;
};

// Each key is played as a click on the same alarm, and the recorded snoozes must be exactly those
// of the valid keys, in order.
TEST_F(NotificationAnswers, AlarmActionsSnoozeForTheirMinutesAndIgnoreBadNumbers)
{
    std::shared_ptr<KRCalTask> task;
    const QString identifier = alarmOfTask(&task);
    const QString item = identifier.mid(6);
    struct Case {
        QString key;
        int minutes; // 0: nothing happens
    };
    // The plain button stands for 9 minutes. Snooze15 and Snooze120 are taken as minutes, while
    // 86400 and 172800 come out as 1440 and 2880, a sixtieth, so they are read as seconds. A
    // missing, zero, negative or partly numeric value does nothing, and neither does an unknown
    // key.
    const Case cases[] = {
        {kButton, 9},       {QStringLiteral("Snooze15"), 15},     {QStringLiteral("Snooze120"), 120},
        {QStringLiteral("Snooze86400"), 1440}, {QStringLiteral("Snooze172800"), 2880}, {QStringLiteral("Snooze"), 0},
        {QStringLiteral("Snoozeabc"), 0},       {QStringLiteral("Snooze0"), 0},         {QStringLiteral("Snooze-5"), 0},
        {QStringLiteral("Snooze1x"), 0},        {QStringLiteral("Dismiss"), 0},
    };
    QStringList expected;
    UserNotification n;
    n.identifier = identifier;
    n.actionButtonTitle = QStringLiteral("Snooze");
    for (const auto& c : cases) {
        click(n, c.key);
        // Ignored keys add nothing to the expected list, so a snooze recorded for one of them
        // would make the lists differ.
        if (c.minutes)
            expected << QStringLiteral("snooze %1 %2").arg(item).arg(c.minutes);
    }
    // A last good one shows that the ignored ones were not merely slow.
    click(n, QStringLiteral("Snooze1"));
    expected << QStringLiteral("snooze %1 1").arg(item);
    ASSERT_TRUE(waitFor([&] { return alarms->calls().size() == expected.size(); })) << qPrintable(alarms->calls().join(QLatin1Char('\n')));
    EXPECT_EQ(alarms->calls(), expected);
    // Every delivery replaced the one shown under the same identifier.
    const auto shown = server.notifications();
    // The loop starts at the second delivery because the first has nothing to replace. Every later
    // one must name the first one's ID, so the ID stays the same throughout.
    for (int i = 1; i < shown.size(); ++i)
        EXPECT_EQ(shown[i].replacesId, shown[0].id);
}

// The lengths a server has no buttons for are offered in a menu behind "Snooze…"; a choice
// snoozes for it, and the menu goes after the click that chose, never inside it.
TEST_F(NotificationAnswers, TheSnoozeChoiceOffersTheHiddenLengthsAndGoesAfterAChoice)
{
    std::shared_ptr<KRCalTask> task;
    const QString identifier = alarmOfTask(&task);
    UserNotification n;
    n.identifier = identifier;
    n.actionButtonTitle = QStringLiteral("Snooze");
    n.moreActionsTitle = QStringLiteral("Snooze…");
    for (const int minutes : {1, 5, 15, 30})
        n.additionalActions.append({QStringLiteral("Snooze%1").arg(minutes), QStringLiteral("for %1").arg(minutes)});
    // This delivers directly and not through click(), because the action list has to be looked at
    // before any key is played.
    ASSERT_TRUE(center().deliverNotification(n));
    ASSERT_TRUE(server.waitForNotifications(1));
    // Actions travel as one flat list of key and title pairs. Taking off the default action's two
    // entries and halving the rest gives the number of buttons, which must fill the limit exactly.
    EXPECT_EQ((server.notifications()[0].actions.size() - 2) / 2, UserNotificationCenter::kMaxActionButtons);

    auto shownMenu = [] {
        // The menu belongs to the delegate, so it is found by its object name among the top-level
        // windows. One that exists but is hidden does not count.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == AppDelegate::kMoreActionsMenuName && w->isVisible())
                return qobject_cast<QMenu*>(w);
        return static_cast<QMenu*>(nullptr);
    };
    server.emitActionInvoked(center().serverIdForIdentifier(identifier), UserNotificationCenter::kMoreActionsKey);
    settle();
    ASSERT_TRUE(waitFor([&] { return shownMenu() != nullptr; }));
    // A QPointer turns null when its object is deleted, so the test can see the menu go without
    // touching freed memory.
    QPointer<QMenu> menu = shownMenu();
    QStringList titles;
    for (QAction* a : menu->actions())
        titles << a->text();
    // The one-minute choice is missing because it still got a button of its own. Only the lengths
    // that found no room are listed.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("for 5"), QStringLiteral("for 15"), QStringLiteral("for 30")}));
    // The second entry is "for 15", so a snooze of 15 is expected below. A real mouse click is
    // played, so the menu handles it as it would the user's.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[1]).center());
    ASSERT_TRUE(waitFor([&] { return menu.isNull(); }));
    ASSERT_TRUE(waitFor([&] { return !alarms->calls().isEmpty(); }));
    EXPECT_EQ(alarms->calls(), QStringList{QStringLiteral("snooze %1 15").arg(identifier.mid(6))});
}

// The same action is played on an open and on a completed task, and both must end up completed. A
// handler that toggled the state would pass the first round and fail the second.
TEST_F(NotificationAnswers, CompleteCompletesTheTaskNeverReopensItAndContentOpensTheItemInTheMainApplication)
{
    MainPeer main(QStringLiteral("main"));
    connectPeer(main);
    // Completing a task withdraws its alarm rows, so each starting state gets a row of its own.
    QString identifier;
    for (const bool completed : {false, true}) {
        std::shared_ptr<KRCalTask> task;
        identifier = alarmOfTask(&task, completed);
        UserNotification complete;
        complete.identifier = identifier;
        complete.additionalActions = {{QStringLiteral("Complete"), QStringLiteral("Complete")}};
        click(complete, QStringLiteral("Complete"));
        // For the task that was completed from the start this holds at once, so only the check
        // after settle() can catch a re-opening.
        ASSERT_TRUE(waitFor([&] { return task->isCompleted(); })) << completed;
        // Give a wrong re-opening the time to happen.
        settle();
        EXPECT_TRUE(task->isCompleted()) << completed;
        // The handler must have saved its change, since nothing may be left pending in the
        // context.
        EXPECT_FALSE(store->managedObjectContext()->hasChanges());
    }
    UserNotification n;
    n.identifier = identifier;
    // The last round's identifier is used again, now with a click on the notification itself.
    click(n, kContent);
    // The saves above went to the main application too; the open call comes after them.
    ASSERT_TRUE(waitFor([&] { return !main.calls().isEmpty() && main.calls().last().member == QStringLiteral("xpc_openCorvaneIDString"); }));
    // The main application gets the item's ID without the "Alarm-" prefix.
    EXPECT_EQ(main.calls().last().arguments, QVariantList{identifier.mid(6)});
}

TEST_F(NotificationAnswers, TheFirstSyncQuestionMergesOnTheButtonAndErasesOnItsAction)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
    ASSERT_FALSE(store->saveChanges().isError());
    // The notification carries the account's CorvaneID, but the sync call is recorded with the
    // object's URI, so the handler has to find the account in between.
    const QString uri = account->objectID().uriString();
    UserNotification n;
    n.identifier = QStringLiteral("Alert-ResetSync");
    n.actionButtonTitle = QStringLiteral("Merge data");
    n.additionalActions = {{QStringLiteral("eraseLocalData"), QStringLiteral("Erase local data")}};
    n.userInfo = {{QStringLiteral("corvaneID"), CorvaneID::CorvaneIDFromObject(account)->stringValue()}};
    // Neither a click on the text nor an unknown action may choose for the user, so these two
    // leave no entry in the recorded calls.
    click(n, kContent);
    click(n, QStringLiteral("somethingElse"));
    click(n, kButton);
    click(n, QStringLiteral("eraseLocalData"));
    // Without the account's ID in userInfo there is nothing to sync, even though the button is a
    // valid answer.
    UserNotification missing = n;
    missing.userInfo.clear();
    click(missing, kButton);
    // The same valid click once more shows that the one without an account was ignored and not
    // just slow.
    click(n, kButton);
    // Six clicks lead to three calls. The last number is 1 for merging and 0 for erasing.
    const QStringList expected{QStringLiteral("firstSync %1 1").arg(uri), QStringLiteral("firstSync %1 0").arg(uri),
                               QStringLiteral("firstSync %1 1").arg(uri)};
    ASSERT_TRUE(waitFor([&] { return sync->calls().size() == 3; })) << qPrintable(sync->calls().join(QLatin1Char('\n')));
    EXPECT_EQ(sync->calls(), expected);
    EXPECT_TRUE(alerts.isEmpty()); // never the general alert
}

TEST_F(NotificationAnswers, ServerMessagesOpenOnlyWebAddressesOrAskForAnUpdateCheck)
{
    MainPeer main(QStringLiteral("main"));
    connectPeer(main);
    // The address is a QVariant so that a value that isn't text, such as 42, can be tried as well.
    struct Case {
        QVariant url;
        const char* opened; // "" : nothing opened
    };
    // Only http and https addresses are opened. "httpx" shows that the scheme is compared whole
    // and not by its beginning, and "http:relative" shows that the scheme alone is not enough.
    const Case cases[] = {
        {QStringLiteral("https://example.org/news?id=4"), "https://example.org/news?id=4"},
        {QStringLiteral("http://example.org/"), "http://example.org/"},
        {QStringLiteral("ftp://example.org/"), ""},
        {QStringLiteral("httpx://example.org/"), ""},
        {QStringLiteral("http:relative"), ""},
        {QStringLiteral("javascript:alert(1)"), ""},
        {42, ""},
    };
    for (const auto& c : cases) {
        UserNotification n;
        n.identifier = QStringLiteral("Alert-ServerMessage");
        n.userInfo = {{QStringLiteral("url"), c.url}};
        opened.clear();
        click(n, kContent);
        // The next click's delivery waits for the server, by which time this one was answered.
        UserNotification probe;
        // An identifier with no handling of its own ends in the alert presenter, so the entry in
        // alerts tells that the clicks up to this one have been answered.
        probe.identifier = QStringLiteral("Alert-Probe");
        click(probe, kContent);
        ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
        // Cleared for the next round, whose wait would otherwise end at once on this round's
        // alert.
        alerts.clear();
        // An empty string starts with its terminating zero, so the condition is false and an empty
        // list is expected.
        EXPECT_EQ(opened, c.opened[0] ? QStringList{QString::fromLatin1(c.opened)} : QStringList()) << qPrintable(c.url.toString());
    }
    UserNotification update;
    update.identifier = QStringLiteral("Alert-ServerMessage");
    // Here the url field holds a command word instead of an address. It must be passed to the main
    // application as an update check and not opened.
    update.userInfo = {{QStringLiteral("url"), QStringLiteral("checkForUpdate")}};
    click(update, kButton);
    ASSERT_TRUE(main.waitForCalls(1));
    EXPECT_EQ(main.calls()[0].member, QStringLiteral("xpc_checkForUpdate"));
}

TEST_F(NotificationAnswers, OtherAlertsShowAgainAndUnknownOnesAreOnlyLogged)
{
    LogCapture log;
    UserNotification alert;
    alert.identifier = QStringLiteral("Alert-Weather");
    alert.title = QStringLiteral("No weather");
    alert.informativeText = QStringLiteral("The service did not answer");
    click(alert, kButton);
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 1; }));
    // The presenter hook joins title and text with a bar, so both parts are checked in one string.
    EXPECT_EQ(alerts[0], QStringLiteral("No weather|The service did not answer"));

    UserNotification other;
    other.identifier = QStringLiteral("Reminder-1");
    click(other, kContent);
    // The number was not obtained from the server for any notification of this test, so a click on
    // it must be ignored.
    server.emitActionInvoked(999, kContent);
    // "Alarm" without the dash still is an alarm; its broken item is logged and nothing happens.
    UserNotification broken;
    broken.identifier = QStringLiteral("Alarm-nonsense");
    click(broken, kButton);
    ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("Notification not handled")) == 1; }));
    ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("names no item: nonsense")) == 1; }));
    // Neither the unknown identifier nor the broken alarm may lead to an alarm call.
    EXPECT_TRUE(alarms->calls().isEmpty());
    // The count is still the one from the weather alert, so the later clicks were not shown as
    // alerts.
    EXPECT_EQ(alerts.size(), 1);
}

TEST_F(NotificationAnswers, DeliveryEscapesTheTextMapsActionsAndRemovesByIdentifier)
{
    UserNotification n;
    n.identifier = QStringLiteral("Alarm-x");
    n.title = QStringLiteral("Lunch");
    n.informativeText = QStringLiteral("<b>Tom & Jerry</b>");
    n.actionButtonTitle = QStringLiteral("Snooze");
    n.additionalActions = {{QStringLiteral("Snooze15"), QStringLiteral("Snooze for 15 minutes")}};
    ASSERT_TRUE(center().deliverNotification(n));
    ASSERT_TRUE(server.waitForNotifications(1));
    const auto shown = server.notifications()[0];
    EXPECT_EQ(shown.summary, QStringLiteral("Lunch"));
    // Notification servers may read the body as markup, so the brackets and the ampersand must
    // arrive escaped. The title above is plain text in the same call.
    EXPECT_EQ(shown.body, QStringLiteral("&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;"));
    // The list holds key and title in turn: the default action with no title, then the main
    // button, then the additional actions in their given order.
    EXPECT_EQ(shown.actions, (QStringList{kContent, QString(), kButton, QStringLiteral("Snooze"), QStringLiteral("Snooze15"),
                                          QStringLiteral("Snooze for 15 minutes")}));
    EXPECT_EQ(center().serverIdForIdentifier(n.identifier), shown.id);
    center().removeDeliveredNotificationWithIdentifier(n.identifier);
    ASSERT_TRUE(server.waitForCloseRequests(1));
    EXPECT_EQ(server.closeRequests()[0], shown.id);
    // Removing also forgets the identifier, and 0 stands for one with no notification on the
    // server.
    EXPECT_EQ(center().serverIdForIdentifier(n.identifier), 0u);
}

TEST_F(NotificationAnswers, TheSenderIsNamedAfterItsDesktopEntry)
{
    // Both names belong to the whole application, so the old values are kept and put back for the
    // other tests.
    const QString name = QGuiApplication::applicationDisplayName(), entry = QGuiApplication::desktopFileName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvane Helper"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.trelmont.corvane.helper"));
    UserNotification n;
    n.identifier = QStringLiteral("Alarm-y");
    n.title = QStringLiteral("Dentist");
    // The result is stored and asserted only after the names are restored, since a failed ASSERT
    // leaves the test at once and would skip that.
    const bool delivered = center().deliverNotification(n);
    QGuiApplication::setApplicationDisplayName(name);
    QGuiApplication::setDesktopFileName(entry);
    ASSERT_TRUE(delivered);
    ASSERT_TRUE(server.waitForNotifications(1));
    const auto shown = server.notifications()[0];
    EXPECT_EQ(shown.appName, QStringLiteral("Corvane Helper"));
    EXPECT_EQ(shown.icon, QStringLiteral("com.trelmont.corvane.helper"));
    // The desktop-entry hint is the desktop file's name without its ending, by which a server can
    // match the notification to the application.
    EXPECT_EQ(shown.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.trelmont.corvane.helper"));
}
