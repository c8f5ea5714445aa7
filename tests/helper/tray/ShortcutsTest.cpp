// Global shortcuts grabbed on the test's X display and pressed there through XTEST.
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "shell/GlobalShortcuts.h"
#include "support/Check.h"
#include "support/Wait.h"

#include <QDBusConnection>
#include <QStringList>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>

extern QString g_displayError;

namespace {
// Presses the keys together, then lets them go, as a user at the display would.
void press(const std::vector<xcb_keysym_t>& keys)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    std::vector<xcb_keycode_t> codes;
    for (xcb_keysym_t k : keys) {
        xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols, k);
        ASSERT_TRUE(found && found[0]);
        codes.push_back(found[0]);
        free(found);
    }
    for (xcb_keycode_t code : codes)
        xcb_test_fake_input(c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        xcb_test_fake_input(c, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // a round trip: all sent
    xcb_key_symbols_free(symbols);
    xcb_disconnect(c);
}
} // namespace

TEST(GlobalShortcuts, AGrabbedKeyHandsItsSettingsKeyOverAndFollowsChangesOfTheSetting)
{
    KR_ASSERT_OK(g_displayError);
    auto& defaults = KRDefaultKeys::sharedGroupDefaults();
    defaults.setObject(QStringLiteral("Ctrl+Alt+E"), IDGlobalShortcutForNewEvent);
    defaults.setObject(QVariant(), IDGlobalShortcutForNewTask); // no combination: never fires
    QStringList pressed;
    KRGlobalShortcuts shortcuts([&](const QString& key) { pressed << key; });
    // No portal on this bus: the X11 grab serves.
    shortcuts.registerShortcuts({IDGlobalShortcutForNewTask, IDGlobalShortcutForNewEvent},
                                QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("shortcuts")));
    ASSERT_EQ(shortcuts.backend(), KRGlobalShortcuts::Backend::X11);
    EXPECT_TRUE(shortcuts.sequenceForKey(IDGlobalShortcutForNewTask).isEmpty());

    press({XK_Control_L, XK_Alt_L, XK_e});
    ASSERT_TRUE(kr::test::waitFor([&] { return pressed.size() == 1; }));
    EXPECT_EQ(pressed[0], IDGlobalShortcutForNewEvent);

    // The setting changes: the old combination no longer fires, the new one does.
    defaults.setObject(QStringLiteral("Ctrl+Alt+T"), IDGlobalShortcutForNewEvent);
    ASSERT_TRUE(kr::test::waitFor([&] { return shortcuts.sequenceForKey(IDGlobalShortcutForNewEvent) == QKeySequence(QStringLiteral("Ctrl+Alt+T")); }));
    press({XK_Control_L, XK_Alt_L, XK_e});
    press({XK_Control_L, XK_Alt_L, XK_t});
    ASSERT_TRUE(kr::test::waitFor([&] { return pressed.size() == 2; }));
    EXPECT_EQ(pressed, (QStringList{IDGlobalShortcutForNewEvent, IDGlobalShortcutForNewEvent}));
    defaults.setObject(QVariant(), IDGlobalShortcutForNewEvent);
    QDBusConnection::disconnectFromBus(QStringLiteral("shortcuts"));
}
