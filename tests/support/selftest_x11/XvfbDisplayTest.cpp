#include "support/Check.h"

#include <QGuiApplication>
#include <QLocalSocket>
#include <QTest>
#include <QWidget>

extern QString g_displayError;

TEST(XvfbDisplay, AWindowIsMappedAndExposedOnTheDisplay)
{
    KR_ASSERT_OK(g_displayError);
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_FALSE(qEnvironmentVariableIsEmpty("XAUTHORITY"));

    QWidget window;
    window.resize(320, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
    EXPECT_NE(window.winId(), 0u);
    EXPECT_EQ(window.size(), QSize(320, 200));
}

// The display takes only clients that hold its cookie: a bare connection set-up is refused.
TEST(XvfbDisplay, RefusesAClientWithoutTheCookie)
{
    KR_ASSERT_OK(g_displayError);
    QLocalSocket socket;
    socket.connectToServer(QStringLiteral("/tmp/.X11-unix/X") + qEnvironmentVariable("DISPLAY").mid(1));
    ASSERT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();
    // Little-endian set-up for protocol 11.0 with an empty authorisation name and data.
    const char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    socket.write(setup, sizeof setup);
    ASSERT_TRUE(socket.waitForReadyRead(5000));
    constexpr char kFailed = 0;
    EXPECT_EQ(socket.read(1), QByteArray(1, kFailed));
}
