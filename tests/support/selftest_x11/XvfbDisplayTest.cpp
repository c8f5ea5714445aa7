/*
 * Checks the test X server from three sides: a Qt window that gets exposed, a raw socket client
 * that is turned away, and a tray icon that registers over D-Bus. The display is started before
 * the application object, so each test first asserts that this left no error.
 */
#include "support/Check.h"
#include "support/FakeTrayHost.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QSystemTrayIcon>

#include <QGuiApplication>
#include <QLocalSocket>
#include <QTest>
#include <QWidget>

// Set by the program's main() before the application exists; empty means that the display started.
extern QString g_displayError;

TEST(XvfbDisplay, AWindowIsMappedAndExposedOnTheDisplay)
{
    KR_ASSERT_OK(g_displayError);
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_FALSE(qEnvironmentVariableIsEmpty("XAUTHORITY"));

    QWidget window;
    window.resize(320, 200);
    window.show();
    // show() only asks for the window; the X server's expose event comes later through the event
    // loop.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
    EXPECT_NE(window.winId(), 0u);
    EXPECT_EQ(window.size(), QSize(320, 200));
}

// The display takes only clients that hold its cookie: a bare connection set-up is refused.
TEST(XvfbDisplay, RefusesAClientWithoutTheCookie)
{
    KR_ASSERT_OK(g_displayError);
    QLocalSocket socket;
    // mid(1) drops the colon of DISPLAY: ":99" leads to the socket /tmp/.X11-unix/X99.
    socket.connectToServer(QStringLiteral("/tmp/.X11-unix/X") + qEnvironmentVariable("DISPLAY").mid(1));
    ASSERT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();
    // Little-endian set-up for protocol 11.0 with an empty authorisation name and data.
    const char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    socket.write(setup, sizeof setup);
    ASSERT_TRUE(socket.waitForReadyRead(5000));
    constexpr char kFailed = 0;
    // An X server's first answer byte is its status: 0 for refused, 1 for accepted.
    EXPECT_EQ(socket.read(1), QByteArray(1, kFailed));
}

TEST(XvfbDisplay, ATrayIconRegistersWithTheTrayHost)
{
    KR_ASSERT_OK(g_displayError);
    kr::test::FakeTrayHost tray;
    // The host must be up before the icon is shown, or there is nothing to register with.
    KR_ASSERT_OK(tray.start());
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::red);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setToolTip(QStringLiteral("Today: 3 events"));
    icon.show();
    ASSERT_TRUE(tray.waitForItems(1));

    const auto item = tray.items().first();
    // Addressed to the bus name that registered the item, so the question goes to the icon's own
    // connection.
    QDBusMessage get = QDBusMessage::createMethodCall(item.sender, QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip")});
    // The item is this process's own main-thread object: ask without blocking the loop that answers.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(get, 5000);
    ASSERT_TRUE(kr::test::waitFor([&] { return pending.isFinished(); }));
    const QDBusMessage reply = pending.reply();
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // A tooltip is a structure of several fields; contains() finds the text without depending on
    // its place.
    const QVariantList toolTip = kr::test::plainDBusValue(reply.arguments().value(0)).toList();
    EXPECT_TRUE(toolTip.contains(QStringLiteral("Today: 3 events"))) << item.service.toStdString();
}
