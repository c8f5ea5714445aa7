// Global shortcuts through the desktop portal: bound with their combinations, pressed by the
// desktop, rebound in a new session when the setting changes, and given up when the portal refuses.
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "shell/GlobalShortcuts.h"
#include "support/Check.h"
#include "support/FakeShortcutsPortal.h"
#include "support/Wait.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace {

using kr::test::FakeShortcutsPortal;
using kr::test::waitFor;

// bus() and TearDown() must use the same name: Qt keeps connections by name, and connecting again
// under a known name returns the existing one.
const QString kConnection = QStringLiteral("shortcuts-portal");

class ShortcutsPortal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The portal has to be on the bus, and both settings filled in, before a test registers
        // its shortcuts.
        KR_ASSERT_OK(portal.start());
        defaults().setObject(QStringLiteral("Ctrl+Alt+E"), IDGlobalShortcutForNewEvent);
        defaults().setObject(QStringLiteral("Ctrl+Shift+Space"), IDGlobalShortcutForNewTask);
    }
    void TearDown() override
    {
        // An invalid variant clears the setting. The defaults are shared by the whole process, so
        // a combination left here would carry over into later tests.
        defaults().setObject(QVariant(), IDGlobalShortcutForNewEvent);
        defaults().setObject(QVariant(), IDGlobalShortcutForNewTask);
        QDBusConnection::disconnectFromBus(kConnection);
    }
    static KRSharedUserDefaultsController& defaults() { return KRDefaultKeys::sharedGroupDefaults(); }
    static QDBusConnection bus() { return QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), kConnection); }

    FakeShortcutsPortal portal;
    QStringList pressed;
};

TEST_F(ShortcutsPortal, BindsTheCombinationsHandsPressesOverAndRebindsInANewSessionWhenTheSettingChanges)
{
    KRGlobalShortcuts shortcuts([&](const QString& key) { pressed << key; });
    shortcuts.registerShortcuts({IDGlobalShortcutForNewTask, IDGlobalShortcutForNewEvent}, bus());
    ASSERT_EQ(shortcuts.backend(), KRGlobalShortcuts::Backend::Portal);
    ASSERT_TRUE(portal.waitForBindings(1));
    const FakeShortcutsPortal::Binding first = portal.bindings().at(0);
    // The portal's notation differs from the setting's: modifiers go to upper case and the key to
    // lower case, so "Ctrl+Alt+E" becomes "CTRL+ALT+e".
    EXPECT_EQ(first.triggers.value(IDGlobalShortcutForNewEvent), QStringLiteral("CTRL+ALT+e"));
    EXPECT_EQ(first.triggers.value(IDGlobalShortcutForNewTask), QStringLiteral("CTRL+SHIFT+space"));

    portal.activate(first.session, IDGlobalShortcutForNewEvent);
    // This session belongs to someone else. If its press got through, the new-task key would turn
    // up in the final list, which holds new-event keys only.
    portal.activate(QStringLiteral("/org/freedesktop/portal/desktop/session/other/x"), IDGlobalShortcutForNewTask);
    ASSERT_TRUE(waitFor([&] { return !pressed.isEmpty(); }));

    // A cleared combination leaves the binding; the old session is closed and its presses ignored.
    defaults().setObject(QVariant(), IDGlobalShortcutForNewTask);
    ASSERT_TRUE(portal.waitForBindings(2));
    const FakeShortcutsPortal::Binding second = portal.bindings().at(1);
    // A changed setting is not patched into the running session: a second one is bound with the
    // remaining combination, and the first is reported closed.
    EXPECT_NE(second.session, first.session);
    EXPECT_EQ(second.triggers.keys(), QStringList{IDGlobalShortcutForNewEvent});
    EXPECT_EQ(portal.closedSessions(), QStringList{first.session});
    portal.activate(first.session, IDGlobalShortcutForNewEvent);
    portal.activate(second.session, IDGlobalShortcutForNewEvent);
    ASSERT_TRUE(waitFor([&] { return pressed.size() >= 2; }));
    EXPECT_EQ(pressed, (QStringList{IDGlobalShortcutForNewEvent, IDGlobalShortcutForNewEvent}));
}

TEST_F(ShortcutsPortal, ARefusedSessionLeavesTheShortcutsUnavailableWithoutADisplay)
{
    // Refusal is switched on before registering, since registration is what asks for a session.
    portal.refuseSessions();
    KRGlobalShortcuts shortcuts([&](const QString& key) { pressed << key; });
    shortcuts.registerShortcuts({IDGlobalShortcutForNewEvent}, bus());
    // The portal's answer comes over the bus, so the backend falls to None only after the loop has
    // turned; hence the wait.
    ASSERT_TRUE(waitFor([&] { return shortcuts.backend() == KRGlobalShortcuts::Backend::None; }));
    EXPECT_TRUE(portal.bindings().isEmpty());
}

} // namespace
