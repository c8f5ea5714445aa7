/*
 * The helper is launched inside the test process on a private, named bus connection, and its
 * start-up log, bus name and windows are then inspected. The wiring, the delegate and the link
 * controller are reached through static accessors, so the fixture resets the wiring before and
 * after each test. Two connection names give two separate bus clients, which lets one play a
 * helper that is already running. The overlay test needs no launch and works on the default state
 * alone.
 */
#include "LogCapture.h"
#include "support/Wait.h"

#include "Wiring.h"
#include "helper/CorvaneState.h"
#include "services/quickentry/QuickEntry.h"
#include "shell/AppDelegate.h"
#include "shell/GlobalShortcuts.h"
#include "shell/KRDistributedController.h"
#include "shell/LinkNames.h"

#include <QDBusConnection>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {
QDBusConnection connection(const QString& name)
{
    return QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), name);
}
} // namespace

class Startup : public ::testing::Test {
protected:
    void SetUp() override { KRWiring::reset(); }
    void TearDown() override
    {
        // The wiring is reset while its bus connection is still open; the connections are dropped
        // afterwards.
        KRWiring::reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("startup"));
        QDBusConnection::disconnectFromBus(QStringLiteral("other-helper"));
    }
};

TEST_F(Startup, ThirteenStepsRunOnceInOrderAfterTheVersionLineAndHeadlessKeepsServing)
{
    LogCapture log;
    QDBusConnection bus = connection(QStringLiteral("startup"));
    ASSERT_TRUE(KRWiring::launchHelper(bus));
    AppDelegate* delegate = KRWiring::delegate();
    ASSERT_NE(delegate, nullptr);

    const QStringList steps = delegate->startupLog();
    // The version line sits at index 0 and the thirteen steps follow, so index i holds step i.
    ASSERT_EQ(steps.size(), 14);
    EXPECT_EQ(steps[0], QStringLiteral("Corvane Helper ") + CorvaneState::defaultState().displayableVersionString());
    for (int i = 1; i <= 13; ++i)
        EXPECT_TRUE(steps[i].startsWith(QStringLiteral("Start-up %1/13: ").arg(i))) << qPrintable(steps[i]);
    // In the log too, the version line comes before the settings defaults.
    const QStringList lines = log.lines();
    // Gives the index of the first line that starts with the text, or -1 if there is none.
    const auto at = [&](const QString& text) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(text))
                return i;
        return -1;
    };
    // This check has to come first: a missing version line would give -1, which is below every
    // index and would satisfy the order check that follows.
    ASSERT_GE(at(QStringLiteral("Corvane Helper ")), 0);
    EXPECT_LT(at(QStringLiteral("Corvane Helper ")), at(QStringLiteral("Start-up 5/13")));
    EXPECT_EQ(delegate->versionMenuItem()->text(), CorvaneState::defaultState().displayableVersionString());

    // No tray on this platform: one line, no item, and the link serves.
    EXPECT_EQ(delegate->corvaneStatusItem(), nullptr);
    EXPECT_EQ(log.count(AppDelegate::kNoTrayLine), 1);
    EXPECT_TRUE(KRDistributedController::sharedInstance().isListening());
    // The owner must be this connection's own unique name, not merely some client on the bus.
    EXPECT_EQ(bus.interface()->serviceOwner(KRLinkNames::helperService()).value(), bus.baseService());

    // Once only.
    ASSERT_TRUE(delegate->applicationDidFinishLaunching(bus));
    delegate->setupMenuBarItem();
    EXPECT_EQ(delegate->startupLog(), steps);
    EXPECT_EQ(log.count(AppDelegate::kNoTrayLine), 1);
}

TEST_F(Startup, ASecondHelperFindsItsNameTakenAndStops)
{
    // The name is taken by a different client, because a connection asking again for a name it
    // already owns would not be refused.
    QDBusConnection first = connection(QStringLiteral("other-helper"));
    ASSERT_TRUE(first.registerService(KRLinkNames::helperService()));
    LogCapture log;
    EXPECT_FALSE(KRWiring::launchHelper(connection(QStringLiteral("startup"))));
    EXPECT_FALSE(KRDistributedController::sharedInstance().isListening());
    EXPECT_EQ(log.count(QStringLiteral("Another helper of this user owns com.trelmont.corvane.helper")), 1);
    // It never got to the later steps.
    EXPECT_EQ(KRWiring::delegate()->startupLog().last(), QStringLiteral("Start-up 7/13: link with the main application"));
}

TEST(SharedHUD, AnOverlayShowsTheTextAndHidesAfterThreeSeconds)
{
    const CorvaneState& state = CorvaneState::defaultState();
    state.sharedHUDWithText(QStringLiteral("Template Lunch Made"));
    QWidget* hud = state.sharedHUD();
    ASSERT_NE(hud, nullptr);
    EXPECT_TRUE(hud->isVisible());
    EXPECT_TRUE(hud->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(hud->property("text").toString(), QStringLiteral("Template Lunch Made"));
    // The two waits bracket the three seconds: the overlay must stay visible for 2.5 s and then
    // vanish within another 1.5 s.
    EXPECT_FALSE(kr::test::waitFor([&] { return !hud->isVisible(); }, 2500));
    EXPECT_TRUE(kr::test::waitFor([&] { return !hud->isVisible(); }, 1500));
}

TEST_F(Startup, EachShortcutPressOpensAQuickEntryWindowOfItsKindThatGoesWhenClosed)
{
    ASSERT_TRUE(KRWiring::launchHelper(connection(QStringLiteral("startup"))));
    AppDelegate* delegate = KRWiring::delegate();
    // Collects only visible windows, so one that is closed but not yet deleted does not count.
    const auto windows = [] {
        QList<quickentry::QuickEntryWindow*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* q = qobject_cast<quickentry::QuickEntryWindow*>(w); q && q->isVisible())
                out << q;
        return out;
    };
    delegate->globalShortcutPressed(IDGlobalShortcutForNewTask);
    delegate->globalShortcutPressed(IDGlobalShortcutForNewEvent);
    const auto open = windows();
    ASSERT_EQ(open.size(), 2);
    QStringList kinds;
    for (auto* w : open)
        kinds << QString::number(w->typePopup()->currentIndex());
    // topLevelWidgets() promises no order, so the kinds are sorted before comparing.
    kinds.sort();
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("0"), QStringLiteral("1")}));

    // Escape closes one; its controller and window go on the next turn of the loop.
    QPointer<quickentry::QuickEntryWindow> closing = open[0];
    QTest::keyClick(open[0]->sampleTextField(), Qt::Key_Escape);
    EXPECT_TRUE(kr::test::waitFor([&] { return closing.isNull(); }));
    EXPECT_EQ(windows().size(), 1);
    // Closes the remaining window so that it does not stay open into later tests.
    open[1]->close();
}
