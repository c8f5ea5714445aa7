/*
 * Runs the helper's tray item, its popup and its menu against a fake tray host, with clicks and
 * property reads sent over the session bus as a desktop's tray sends them. One host serves the
 * whole fixture, while each fixture test launches the helper anew and resets it afterwards.
 * Effects that arrive through the event loop are awaited with waitFor, since the item runs on the
 * test's own thread and a blocking call would keep it from answering. The last two tests use no
 * fixture: one checks the popup's placement as plain geometry, the other the desktop entry file.
 */
#include "../LogCapture.h"

#include "Wiring.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRModelStore.h"
#include "shell/AppDelegate.h"
#include "shell/HelperNotifications.h"
#include "shell/StatusIcon.h"
#include "common/colors/Contrast.h"
#include "objectstore/ManagedObject.h"
#include "store/DefaultStore.h"
#include "store/StoreNames.h"
#include "support/Check.h"
#include "support/FakeTrayHost.h"
#include "support/Wait.h"
#include "views/today/FocusDayList.h"
#include "views/today/TodayViewController.h"

#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QTest>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QImage>
#include <QSettings>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "support/TestData.h"

#include <thread>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

extern QString g_displayError;

using kr::test::waitFor;

class StatusItem : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Qt looks for the tray host once, when the first tray icon is made.
        tray = new kr::test::FakeTrayHost();
        // The error is kept as text instead of being asserted here, so that SetUp reports it in
        // each test that needs the host.
        trayError = tray->start();
    }
    static void TearDownTestSuite()
    {
        delete tray;
        tray = nullptr;
    }
    void SetUp() override
    {
        KR_ASSERT_OK(g_displayError);
        KR_ASSERT_OK(trayError);
        // Starts from a reset helper, then sets the icon path before the launch, because launching
        // already makes the status item and one test leaves other paths behind on the way.
        KRWiring::reset();
        AppDelegate::setStatusIconPath(QStringLiteral(":/shell/statusMenuIcon.png"));
        bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("helper-tray"));
        ASSERT_TRUE(KRWiring::launchHelper(bus));
        delegate = KRWiring::delegate();
    }
    void TearDown() override
    {
        // The shared settings outlive the fixture object, so the item is switched on again for the
        // next test, whatever the last one left.
        KRDefaultKeys::sharedGroupDefaults().setBool(true, KRDefaultKeys::KRDShowMenuStatusItem);
        // The helper is reset before the connection it was launched with is dropped by name.
        KRWiring::reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("helper-tray"));
    }
    // A click on the item as the desktop's tray sends it; the item lives on this thread, so the
    // call is sent without waiting for it.
    void clickThroughTheTray()
    {
        const auto items = tray->items();
        // A fatal assertion in a helper method returns from that method only. The calling test
        // goes on and then fails at its own wait for the popup.
        ASSERT_FALSE(items.isEmpty());
        QDBusMessage activate = QDBusMessage::createMethodCall(items.last().sender, QStringLiteral("/StatusNotifierItem"),
                                                               QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        activate.setArguments({10, 10});
        pending = QDBusConnection::sessionBus().asyncCall(activate, 5000);
        // An error reply or the 5000 ms timeout finishes the call too, so a test has to check the
        // effect of the click and not just that this wait ended.
        ASSERT_TRUE(waitFor([&] { return pending.isFinished(); }));
    }
    // True only for a popup that exists and is visible. A popup that is hidden but not yet deleted
    // counts as closed, the same as none at all.
    bool popupShown() const { return delegate->corvaneStatusPopover() && delegate->corvaneStatusPopover()->isVisible(); }
    // A property of the newest item, read as the desktop's tray reads it.
    QVariant trayProperty(const QString& name)
    {
        const auto items = tray->items();
        // No item, no reply in time, an error and an empty reply all give an invalid variant,
        // which callers see as an empty string or a null image.
        if (items.isEmpty())
            return {};
        QDBusMessage get = QDBusMessage::createMethodCall(items.last().sender, QStringLiteral("/StatusNotifierItem"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), name});
        QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(get, 5000);
        // The order matters: the wait comes first so that the error and the reply are read from a
        // finished call, and the empty check guards constFirst, which needs an element.
        if (!waitFor([&] { return call.isFinished(); }) || call.isError() || call.reply().arguments().isEmpty())
            return {};
        // Get wraps the value in a D-Bus variant, which is taken off here so that callers get the
        // bare value.
        return call.reply().arguments().constFirst().value<QDBusVariant>().variant();
    }
    // The largest image of the item's IconPixmap (ARGB32 in network byte order on the bus).
    QImage trayIconImage()
    {
        const QVariant value = trayProperty(QStringLiteral("IconPixmap"));
        // A structured D-Bus value arrives as a QDBusArgument still to be read. Anything else,
        // such as the invalid variant of a failed read, ends here with a null image.
        if (!value.canConvert<QDBusArgument>())
            return {};
        // The const is needed: on a const QDBusArgument beginStructure and endStructure read,
        // while their non-const overloads write.
        const QDBusArgument argument = value.value<QDBusArgument>();
        QImage largest;
        argument.beginArray();
        while (!argument.atEnd()) {
            int w = 0, h = 0;
            QByteArray bytes;
            argument.beginStructure();
            argument >> w >> h >> bytes;
            argument.endStructure();
            // Skips an image no wider than the best so far, and one whose data doesn't fit its
            // size, so the loop below stays inside the bytes: 22 by 22 pixels need exactly 1936.
            // The product is widened first so that it doesn't overflow an int. The structure is
            // already closed, so continue leaves the reader at the next image.
            if (w <= largest.width() || bytes.size() != qsizetype(w) * h * 4)
                continue;
            largest = QImage(w, h, QImage::Format_ARGB32);
            for (int i = 0; i < w * h; ++i) {
                // Four bytes a pixel, in the order alpha, red, green, blue. In an image 22 wide,
                // pixel 25 is read from bytes 100 to 103 and lands at x 3, y 1. qRgba takes alpha
                // last, hence p[0] at the end.
                const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + 4 * i;
                largest.setPixel(i % w, i / w, qRgba(p[1], p[2], p[3], p[0]));
            }
        }
        argument.endArray();
        return largest;
    }

    // Static, because GoogleTest makes a new fixture object for each test while the host has to
    // last for the whole suite.
    static inline kr::test::FakeTrayHost* tray = nullptr;
    static inline QString trayError;
    // QDBusConnection has no default constructor, so the member begins with an unused name until
    // SetUp assigns the real connection.
    QDBusConnection bus{QString()};
    AppDelegate* delegate = nullptr;
    // Begins as an already completed call for the same reason. Each click replaces it.
    QDBusPendingCall pending{QDBusPendingCall::fromCompletedCall(QDBusMessage())};
};

// Three clicks open, close and reopen the popup. The delegate gives up the popup on closing but
// keeps the view, so the last check finds the same view pointer in a new popup.
TEST_F(StatusItem, AClickTogglesTheTodayPopupWhichKeepsItsView)
{
    ASSERT_NE(delegate->corvaneStatusItem(), nullptr);
    ASSERT_TRUE(tray->waitForItems(1));
    clickThroughTheTray();
    ASSERT_TRUE(waitFor([&] { return popupShown(); }));
    QWidget* popup = delegate->corvaneStatusPopover();
    EXPECT_EQ(popup->size(), QSize(AppDelegate::kPopoverWidth, AppDelegate::kPopoverHeight));
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
    auto* view = delegate->focusViewSidebar();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parentPopover(), popup);

    clickThroughTheTray();
    ASSERT_TRUE(waitFor([&] { return !popupShown(); }));
    EXPECT_EQ(delegate->corvaneStatusPopover(), nullptr);
    clickThroughTheTray();
    ASSERT_TRUE(waitFor([&] { return popupShown(); }));
    EXPECT_EQ(delegate->focusViewSidebar(), view);
}

namespace {

// Another application's window takes the keyboard focus, as a click outside the popup makes the
// window manager do: Qt then turns the application inactive and tells the active window change.
class OtherApplication {
public:
    // A connection of its own makes the X server treat the window as another client's. If
    // connecting fails, m_window stays 0, which takeFocus and the destructor test for.
    OtherApplication()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // The X server refuses the focus to a window that isn't viewable, so the window has to be
        // mapped before takeFocus is used.
        xcb_map_window(m_connection, m_window);
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); // mapped
    }
    ~OtherApplication()
    {
        if (m_window)
            xcb_destroy_window(m_connection, m_window);
        // Also needed after a failed connect, since xcb_connect returns an object to be released
        // even then.
        xcb_disconnect(m_connection);
    }
    bool takeFocus()
    {
        if (!m_window)
            return false;
        // The checked request waits for the server's answer, so once true is returned the server
        // has carried out the focus change. Qt hears of it later, through its event loop.
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_set_input_focus_checked(m_connection, XCB_INPUT_FOCUS_PARENT, m_window, XCB_CURRENT_TIME));
        free(error);
        return error == nullptr;
    }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
};

} // namespace

// Closing comes from inside Qt's focus, activation and key handling: the popup is only hidden
// there and deleted once the event loop is back, so Qt never touches a deleted window. The
// helper used to crash on the first click outside.
TEST_F(StatusItem, ThePopupClosesByFocusElsewhereAndByEscapeAndComesBack)
{
    ASSERT_TRUE(tray->waitForItems(1));
    OtherApplication other;
    // Each round opens two popups, one closed by focus and one by Escape, so three rounds also
    // show that a popup can be built after either way of closing.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        clickThroughTheTray();
        // Being visible isn't enough: a popup that isn't active yet has no activation to lose, and
        // taking the focus away might then not close it.
        ASSERT_TRUE(waitFor([&] { return popupShown() && QApplication::activeWindow() == delegate->corvaneStatusPopover(); }));
        // QPointer turns null when the widget is deleted, so the test can tell hidden from deleted
        // and wait for each in turn.
        QPointer<QWidget> popup = delegate->corvaneStatusPopover();
        ASSERT_TRUE(other.takeFocus());
        ASSERT_TRUE(waitFor([&] { return !popupShown(); }));
        EXPECT_TRUE(waitFor([&] { return popup.isNull(); }));

        // Escape: the first one ends the entry, the second closes the popup.
        clickThroughTheTray();
        // The keys below are sent to the focus widget, so the test waits until there is one.
        ASSERT_TRUE(waitFor([&] { return popupShown() && QApplication::focusWidget(); }));
        popup = delegate->corvaneStatusPopover();
        auto* today = dynamic_cast<KRMenuItemTodayViewController*>(delegate->focusViewSidebar());
        ASSERT_NE(today, nullptr);
        QTest::keyClicks(today->nlpTextField(), QStringLiteral("Half typed"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // The first Escape may leave no widget with the focus, and keyClick needs a target, so the
        // popup itself then takes the key.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : popup.data(), Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !popupShown(); }));
        EXPECT_TRUE(waitFor([&] { return popup.isNull(); }));
        // The today view outlives its popup.
        EXPECT_EQ(delegate->focusViewSidebar(), today);
    }
}

// On a light and a dark panel (the palette's window colour) the glyph reads, whatever text colour
// the theme gives; once the symbolic icon is installed, the tray gets its name to draw it itself.
TEST_F(StatusItem, TheIconReadsOnLightAndDarkPanelsAndGoesByItsSymbolicNameOnceInstalled)
{
    ASSERT_TRUE(tray->waitForItems(1));
    // Every round starts from this copy, so one panel's colours don't carry over into the next,
    // and it is set again once the panels are done.
    const QPalette saved = QApplication::palette();
    const struct {
        const char* what;
        QColor panel, text;
    } panels[] = {
        {"light panel", QColor(0xf6, 0xf5, 0xf4), QColor(0x2e, 0x34, 0x36)},
        {"dark panel", QColor(0x24, 0x24, 0x24), QColor(0xee, 0xee, 0xec)},
        {"dark panel, dim text", QColor(0x30, 0x30, 0x30), QColor(0x50, 0x50, 0x50)},
    };
    // The third panel is the hard one: text of 0x50 on a background of 0x30 has a contrast of only
    // about 1.6 to 1 by the WCAG formula, so a glyph drawn plainly in the theme's text colour
    // would hardly show.
    for (const auto& panel : panels) {
        SCOPED_TRACE(panel.what);
        QPalette palette = saved;
        palette.setColor(QPalette::Window, panel.panel);
        palette.setColor(QPalette::WindowText, panel.text);
        QApplication::setPalette(palette);
        const QImage image = trayIconImage();
        ASSERT_FALSE(image.isNull());
        int glyph = 0;
        // Only ever lowered, so it ends as the contrast of the worst pixel. With no pixel counted
        // it would stay at 21 and pass, which is why the glyph's pixels are counted as well.
        double weakest = 21;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor c = image.pixelColor(x, y); c.alpha() > 200) {
                    // Only pixels with an alpha above 200 get here, so the soft edges of the
                    // glyph, which blend into the panel by design, don't pull the minimum down.
                    ++glyph;
                    // A counted pixel may still be slightly transparent, so it is laid over the
                    // panel first and the ratio is taken from the colour that is seen.
                    weakest = std::min(weakest, KRContrast::ratio(KRContrast::over(c, panel.panel), panel.panel));
                }
        // The division is in whole numbers: an image of 22 by 22 gives 484 / 20 = 24, so at least
        // 25 pixels must belong to the glyph.
        EXPECT_GT(glyph, image.width() * image.height() / 20); // the outline and dots of the glyph
        EXPECT_GE(weakest, statusicon::kMinimumRatio);
    }
    EXPECT_EQ(trayProperty(QStringLiteral("IconName")).toString(), QString());

    const QString installed = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(statusicon::kSymbolicPath);
    // QFile::copy makes no folders and refuses to overwrite a file. The folder is therefore made
    // first, and the copy is removed at the end so that later tests find no installed icon.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(installed).path()));
    ASSERT_TRUE(QFile::copy(kr::test::sourceRoot() + QStringLiteral("/resources/desktop/") + statusicon::kSymbolicName + QStringLiteral(".svg"), installed));
    // Nothing tells the item of the new file directly. Setting the palette is the one step between
    // the copy and the read of the name, so keep it there.
    QApplication::setPalette(saved);
    EXPECT_EQ(trayProperty(QStringLiteral("IconName")).toString(), statusicon::kSymbolicName);
    EXPECT_FALSE(trayIconImage().isNull()); // trays without the theme still draw the glyph
    QFile::remove(installed);
    QApplication::setPalette(saved);
}

TEST_F(StatusItem, OverlappingSyncsShowOneSpinnerThatTheFirstEndStops)
{
    ASSERT_NE(delegate->corvaneStatusItem(), nullptr);
    // Taken before the first sync. Copies of a QIcon share their cache key, so the equal keys at
    // the end show that this very icon is back and not merely one that looks like it.
    const QIcon icon = delegate->corvaneStatusItem()->icon();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(KRSyncStatusStartedNotification);
    // The thread is joined at once, so both starts are posted before the end is, and the captured
    // references stay valid while it runs.
    std::thread([&] { center.post(KRSyncStatusStartedNotification); }).join(); // from another thread
    ASSERT_TRUE(waitFor([&] { return delegate->isSpinnerShown(); }));
    // Two starts must leave a single timer. The search covers all descendants, so another QTimer
    // anywhere below the delegate would break this count.
    EXPECT_EQ(delegate->findChildren<QTimer*>().size(), 1);
    center.post(KRSyncStatusEndedNotification);
    // Two starts and one end: the spinner stops although the starts outnumber the ends, so they
    // are not counted against each other.
    ASSERT_TRUE(waitFor([&] { return !delegate->isSpinnerShown(); }));
    EXPECT_EQ(delegate->corvaneStatusItem()->icon().cacheKey(), icon.cacheKey());
}

TEST_F(StatusItem, TheMenuShowsTheVersionAndSuspendStaysChecked)
{
    // With true the click leads to the right-click menu instead of the popup.
    delegate->statusItemSelected(true);
    ASSERT_TRUE(waitFor([&] { return delegate->rightClickMenu()->isVisible(); }));
    EXPECT_FALSE(delegate->versionMenuItem()->text().isEmpty());
    EXPECT_FALSE(delegate->suspendMenuItem()->isChecked());
    // Triggering a checkable action flips its mark, so two triggers alone would end unchecked. The
    // mark is expected to stay, also after menuNeedsUpdate has brought the menu up to date.
    delegate->suspendMenuItem()->trigger();
    delegate->suspendMenuItem()->trigger();
    delegate->menuNeedsUpdate();
    EXPECT_TRUE(delegate->suspendMenuItem()->isChecked());
    // Closed here so that TearDown doesn't reset the helper with its menu still open.
    delegate->rightClickMenu()->hide();
}

TEST_F(StatusItem, TheSettingRemovesAndRestoresTheItemAndAMissingIconIsLogged)
{
    // The popup is opened first, so that removing the item has a popup and a view to take down
    // along with it.
    clickThroughTheTray();
    ASSERT_TRUE(waitFor([&] { return popupShown(); }));
    auto& defaults = KRDefaultKeys::sharedGroupDefaults();
    defaults.setBool(false, KRDefaultKeys::KRDShowMenuStatusItem);
    delegate->setupMenuBarItem();
    EXPECT_EQ(delegate->corvaneStatusItem(), nullptr);
    EXPECT_EQ(delegate->corvaneStatusPopover(), nullptr);
    EXPECT_EQ(delegate->focusViewSidebar(), nullptr);

    // Created only now, so the count below covers just the attempt with the missing icon. That
    // attempt must log once and leave no item, although the setting asks for one.
    LogCapture log;
    AppDelegate::setStatusIconPath(QStringLiteral(":/shell/none.png"));
    defaults.setBool(true, KRDefaultKeys::KRDShowMenuStatusItem);
    delegate->setupMenuBarItem();
    EXPECT_EQ(delegate->corvaneStatusItem(), nullptr);
    EXPECT_EQ(log.count(QStringLiteral("icon :/shell/none.png is missing")), 1);

    AppDelegate::setStatusIconPath(QStringLiteral(":/shell/statusMenuIcon.png"));
    delegate->setupMenuBarItem();
    // Called a second time on purpose: with the item already there, the delegate must still own
    // exactly one tray icon.
    delegate->setupMenuBarItem();
    ASSERT_NE(delegate->corvaneStatusItem(), nullptr);
    EXPECT_EQ(delegate->findChildren<QSystemTrayIcon*>().size(), 1);
}

// Through the tray into the today popover: its view is the day's agenda with the entry field, and
// a sentence typed there is saved as an event and closes the popup a second later.
TEST_F(StatusItem, ClickingThroughTheTrayReachesTheTodayPopover)
{
    ASSERT_TRUE(tray->waitForItems(1));
    clickThroughTheTray();
    ASSERT_TRUE(waitFor([&] { return popupShown(); }));
    auto* today = dynamic_cast<KRMenuItemTodayViewController*>(delegate->focusViewSidebar());
    ASSERT_NE(today, nullptr);
    ASSERT_NE(today->nlpTextField(), nullptr);
    EXPECT_TRUE(today->nlpTextField()->isVisible());
    ASSERT_NE(today->focusDayItemsController(), nullptr);
    // The agenda may be filled only after the popup is shown, so its root item is waited for.
    EXPECT_TRUE(waitFor([&] { return today->focusDayItemsController()->rootItem() != nullptr; }));

    KRModelStore* store = calstore::defaultModelStore();
    ASSERT_NE(store, nullptr);
    // Fetches afresh on each call, so the wait below sees the event as soon as it is in the store.
    auto titles = [&] {
        QStringList out;
        for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent"))))
            out << o->valueForKey(QStringLiteral("title")).toString();
        return out;
    };
    // The store may already hold events, so the test waits for one more than before instead of a
    // fixed number.
    const QStringList before = titles();
    QTest::keyClicks(today->nlpTextField(), QStringLiteral("Tray lunch at 1pm"));
    QTest::keyClick(today->nlpTextField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return titles().size() == before.size() + 1; }));
    // Looks for the start of the sentence only, since the time in it may be taken out of the
    // title.
    EXPECT_TRUE(titles().join(QLatin1Char('|')).contains(QStringLiteral("Tray lunch"))) << qPrintable(titles().join(QLatin1Char('|')));
    EXPECT_TRUE(waitFor([&] { return !popupShown(); }, 5000));
    // The emptied field drops its clear button.
    QLineEdit* field = today->nlpTextField();
    EXPECT_TRUE(field->text().isEmpty());
    // The popup is closed by now, so isVisible would be false for every button. isVisibleTo asks
    // whether a button would show if the field did, which is what tells a dropped clear button
    // from a kept one.
    EXPECT_TRUE(waitFor([&] {
        const auto buttons = field->findChildren<QToolButton*>();
        return std::none_of(buttons.begin(), buttons.end(), [&](QToolButton* b) { return b->isVisibleTo(field); });
    }));
}

// Calls the placement function with plain rectangles, so screen sizes and scales that the test
// display doesn't have can be tried without a helper or a tray.
TEST(StatusItemPopover, LiesWholeInsideTheWorkAreaWhereverThePanelIs)
{
    const QSize size(AppDelegate::kPopoverWidth, AppDelegate::kPopoverHeight);
    const QRect hd(0, 0, 1920, 1080), hdUnderTopPanel(0, 32, 1920, 1048), halfHd(0, 0, 960, 540);
    const struct {
        const char* what;
        QRect anchor, area;
        QRect expected; // empty: only "inside" is checked
    } cases[] = {
        {"top panel, centred under the item", {1000, 0, 24, 32}, hdUnderTopPanel, {851, 32, 320, 640}},
        {"item at the right edge", {1890, 0, 24, 32}, hdUnderTopPanel, {1600, 32, 320, 640}},
        {"bottom panel opens upwards", {1000, 1050, 24, 30}, {0, 0, 1920, 1050}, {851, 410, 320, 640}},
        {"scale 2: a work area lower than the popup", {900, 0, 24, 24}, halfHd, {}},
        {"scale 2: a tray that reports native pixels", {3800, 2130, 48, 48}, halfHd, {}},
        {"an anchor above the screen", {1000, -1200, 24, 24}, hd, {}},
    };
    // In the first case the 24 pixel item at 1000 has its centre at 1011 in QRect's whole numbers,
    // and 1011 - 160 gives the left edge 851. At the right edge a centred popup would pass 1920,
    // so it is moved to 1920 - 320 = 1600. Above the bottom panel its top is 1050 - 640 = 410.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect placed = AppDelegate::popoverGeometry(c.anchor, size, c.area);
        EXPECT_TRUE(c.area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        EXPECT_EQ(placed.width(), std::min(size.width(), c.area.width()));
        // A work area smaller than the popup cuts it down: at 960 by 540 the height becomes 540
        // instead of 640, while the width stays 320.
        EXPECT_EQ(placed.height(), std::min(size.height(), c.area.height()));
        // Cases without an expected place hold a default QRect, which is empty, and end with the
        // checks above.
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(placed, c.expected);
        }
    }
}

TEST(StatusItemDesktopEntry, NamesTheHelperAsNotificationsDoWithAnInstalledIcon)
{
    const QString folder = kr::test::sourceRoot() + QStringLiteral("/resources/desktop/");
    // A desktop entry has the groups and key=value lines of an INI file, so QSettings can read it.
    // A missing file gives empty values, and the name check then fails.
    QSettings entry(folder + QStringLiteral("com.trelmont.corvane.helper.desktop"), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(entry.value(QStringLiteral("Name")).toString(), AppDelegate::kDisplayName);
    EXPECT_EQ(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
    const QString icon = entry.value(QStringLiteral("Icon")).toString();
    EXPECT_EQ(icon, QStringLiteral("com.trelmont.corvane.helper"));
    // Loads the picture instead of asking whether the file exists, so an icon that can't be
    // decoded fails as well as a missing one.
    EXPECT_FALSE(QImage(folder + icon + QStringLiteral(".png")).isNull());
}
