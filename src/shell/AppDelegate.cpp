#include "shell/AppDelegate.h"
#include "platform/StaticInit.h"
#include "store/StoreNames.h"

#include "helper/CorvaneState.h"
#include "services/quickentry/QuickEntry.h"
#include "shell/GlobalShortcuts.h"
#include "shell/HelperNotifications.h"
#include "shell/KRDistributedController.h"
#include "shell/NeighbourServices.h"
#include "shell/StatusIcon.h"
#include "shell/TodayView.h"

#include "common/colors/Contrast.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Dispatch.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QMenu>
#include <QEvent>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#ifdef KR_HAVE_XCB_KEYSYMS
#include <xcb/xcb.h>
#endif

namespace {
AppDelegate* g_shared = nullptr;
QString g_iconPath = statusicon::kMaskPath;
constexpr int kSpinnerFrames = 12;
} // namespace

AppDelegate::AppDelegate()
{
    Q_INIT_RESOURCE(shell);
    g_shared = this;
    // A new palette (a dark theme turned on) redraws the status icon.
    if (qApp)
        qApp->installEventFilter(this);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && m_statusItem) {
        const QIcon icon = statusicon::make(g_iconPath, iconPalette());
        if (!icon.isNull()) {
            m_icon = icon;
            if (!m_progressView)
                m_statusItem->setIcon(m_icon);
        }
    }
    return QObject::eventFilter(watched, event);
}

AppDelegate::~AppDelegate()
{
    if (qApp)
        qApp->removeEventFilter(this);
    removeStatusItem();
    auto& center = platform::UserNotificationCenter::defaultCenter();
    if (center.delegate() == this)
        center.setDelegate(nullptr);
    KRDistributedController::sharedInstance().setStatusItemRefresher({});
    if (g_shared == this)
        g_shared = nullptr;
}

AppDelegate* AppDelegate::shared() { return g_shared; }

void AppDelegate::setStatusIconPath(const QString& path) { g_iconPath = path; }

void AppDelegate::runStartupStep(int number, const QString& what, const std::function<void()>& step)
{
    const QString line = QStringLiteral("Start-up %1/13: %2").arg(number).arg(what);
    m_startupLog << line;
    KR_LOG_INFO(line);
    step();
}

bool AppDelegate::applicationDidFinishLaunching(QDBusConnection bus)
{
    if (m_launched)
        return true;
    m_launched = true;

    // Steps 1 to 4: the state object installs the loggers; the version line is the first one.
    CorvaneState& state = CorvaneState::defaultState();
    m_versionText = state.displayableVersionString();
    const QString bundleID = platform::bundle::mainBundleIdentifier();
    if (bundleID.contains(QLatin1String("Debug")))
        m_versionText += QLatin1Char(' ') + QCoreApplication::applicationFilePath();
    // Notifications and the desktop name the helper after its desktop entry, installed with it
    // (resources/desktop); Qt's default display name is the bare identifier.
    if (QGuiApplication::applicationDisplayName() == QCoreApplication::applicationName())
        QGuiApplication::setApplicationDisplayName(kDisplayName);
    if (QGuiApplication::desktopFileName().isEmpty())
        QGuiApplication::setDesktopFileName(bundleID);
    m_rightClickMenu = std::make_unique<QMenu>();
    m_versionMenuItem = m_rightClickMenu->addAction(m_versionText);
    m_versionMenuItem->setEnabled(false);
    m_rightClickMenu->addSeparator();
    m_suspendMenuItem = m_rightClickMenu->addAction(tr("Suspend Sync"), this, [this] { suspendSync(); });
    m_suspendMenuItem->setCheckable(true);
    m_rightClickMenu->addAction(tr("Open Corvane"), this, [this] { openCorvane(); });
    connect(m_rightClickMenu.get(), &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(); });
    const QString first = QStringLiteral("Corvane Helper %1").arg(m_versionText);
    m_startupLog << first;
    KR_LOG_INFO(first);
    m_startupLog << QStringLiteral("Start-up 1/13: application state and loggers")
                 << QStringLiteral("Start-up 2/13: version text") << QStringLiteral("Start-up 3/13: version menu item")
                 << QStringLiteral("Start-up 4/13: version logged");
    KR_LOG_INFO(QStringLiteral("Start-up 1-4/13: application state, loggers and version ready"));

    runStartupStep(5, QStringLiteral("settings defaults"), [] { KRDefaultKeys::initializeDefaults(); });
    runStartupStep(6, QStringLiteral("periodic-job scheduler"), [] {});
    bool linked = false;
    runStartupStep(7, QStringLiteral("link with the main application"), [&] {
        auto& link = KRDistributedController::sharedInstance();
        link.setStatusItemRefresher([this] { setupMenuBarItem(); });
        linked = link.setupXPCListener(bus);
    });
    if (!linked)
        return false;
    runStartupStep(8, QStringLiteral("global shortcuts"), [this] { initializeGlobalEvents(); });
    runStartupStep(9, QStringLiteral("status item"), [this] { setupMenuBarItem(); });
    runStartupStep(10, QStringLiteral("server message check"), [] {});
    runStartupStep(11, QStringLiteral("alarm start-up check"), [] { KRNeighbourServices::alarms()->startupCheck(); });
    runStartupStep(12, QStringLiteral("start-up sync"), [] { KRNeighbourServices::sync()->startupSync(); });
    runStartupStep(13, QStringLiteral("notification answers"), [this, bus] {
        auto& center = platform::UserNotificationCenter::defaultCenter();
        center.start(bus);
        center.setDelegate(this);
    });
    return true;
}

// ---- global shortcuts ----

void AppDelegate::initializeGlobalEvents()
{
    m_shortcuts = std::make_unique<KRGlobalShortcuts>([this](const QString& key) { globalShortcutPressed(key); });
    m_shortcuts->registerShortcuts({IDGlobalShortcutForNewTask, IDGlobalShortcutForNewEvent});
}

quickentry::QuickEntryViewController* AppDelegate::quickEntry()
{
    // A new window for every press; its controller goes once the window closes, or with the
    // delegate at the latest.
    auto* controller = new quickentry::QuickEntryViewController(this);
    connect(controller->window(), &quickentry::QuickEntryWindow::closed, controller, &QObject::deleteLater);
    return controller;
}

void AppDelegate::globalShortcutPressed(const QString& settingsKey)
{
    if (quickentry::QuickEntryViewController* controller = quickEntry())
        controller->handleEvent(settingsKey);
}

// ---- status item ----

void AppDelegate::setupMenuBarItem()
{
    const bool show = KRDefaultKeys::sharedGroupDefaults().boolForKey(KRDefaultKeys::KRDShowMenuStatusItem);
    if (show && !m_statusItem) {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            if (!m_noTrayLogged)
                KR_LOG_WARN(kNoTrayLine);
            m_noTrayLogged = true;
            return;
        }
        if (!QFile::exists(g_iconPath)) {
            KR_LOG_ERROR(QStringLiteral("The status item icon %1 is missing; running without a status item").arg(g_iconPath));
            return;
        }
        m_icon = statusicon::make(g_iconPath, iconPalette());
        if (m_icon.isNull()) {
            KR_LOG_ERROR(QStringLiteral("The status item icon %1 can't be read; running without a status item").arg(g_iconPath));
            return;
        }
        KR_LOG_VERBOSE(QStringLiteral("Adding the Status Item"));
        m_statusItem = new QSystemTrayIcon(m_icon, this);
        m_statusItem->setToolTip(QStringLiteral("Corvane"));
        m_statusItem->setContextMenu(m_rightClickMenu.get());
        connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                statusItemSelected(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));
            else if (reason == QSystemTrayIcon::MiddleClick)
                statusItemSelected(true);
        });
        auto& center = platform::NotificationCenter::defaultCenter();
        // Sync notifications may come from any thread; the item is touched on the main thread.
        QPointer<AppDelegate> self = this;
        auto onMain = [self](void (AppDelegate::*f)()) {
            return [self, f](const platform::Notification&) {
                platform::dispatch::mainQueue().async([self, f] {
                    if (self)
                        (self.data()->*f)();
                });
            };
        };
        m_syncStartedNotificationToken = platform::ObserverToken(
            center, center.addObserver(KRSyncStatusStartedNotification, nullptr, onMain(&AppDelegate::syncStarted)));
        m_syncEndedNotificationToken = platform::ObserverToken(
            center, center.addObserver(KRSyncStatusEndedNotification, nullptr, onMain(&AppDelegate::syncEnded)));
        m_statusItem->show();
        // A tray that embeds the icon's window shows its panel around it once embedded and
        // painted, which a busy desktop may take a while to do: looked at again later.
        for (int delay : kPanelProbeDelaysMs)
            QTimer::singleShot(delay, this, [this] { matchIconToPanel(); });
    } else if (!show && m_statusItem) {
        KR_LOG_VERBOSE(QStringLiteral("Removing the Status Item"));
        removeStatusItem();
    }
}

QPalette AppDelegate::iconPalette() const
{
    return m_panelColor ? statusicon::paletteForPanel(QGuiApplication::palette(), *m_panelColor) : QGuiApplication::palette();
}

void AppDelegate::matchIconToPanel()
{
    if (!m_statusItem)
        return;
    const std::optional<QColor> panel = statusicon::sampledPanelColor(m_statusItem->geometry());
    if (!panel || panel == m_panelColor)
        return;
    m_panelColor = panel;
    const QIcon icon = statusicon::make(g_iconPath, iconPalette());
    if (icon.isNull())
        return;
    m_icon = icon;
    if (!m_progressView)
        m_statusItem->setIcon(m_icon);
}

void AppDelegate::removeStatusItem()
{
    if (!m_statusItem)
        return;
    m_statusItem->hide();
    delete m_statusItem;
    m_statusItem = nullptr;
    m_syncStartedNotificationToken.reset();
    m_syncEndedNotificationToken.reset();
    delete m_progressView;
    m_progressView = nullptr;
    // Not inside any of the popup's events: the popup goes now, with the item.
    closePopover();
    deleteClosedPopovers();
    delete m_focusViewSidebar.data();
}

void AppDelegate::syncStarted()
{
    if (m_progressView || !m_statusItem)
        return; // overlapping syncs show one spinner
    m_progressView = new QTimer(this);
    m_spinnerFrame = 0;
    connect(m_progressView, &QTimer::timeout, this, [this] {
        m_spinnerFrame = (m_spinnerFrame + 1) % kSpinnerFrames;
        if (m_statusItem)
            m_statusItem->setIcon(statusicon::spinnerFrame(m_spinnerFrame, kSpinnerFrames, iconPalette()));
    });
    m_statusItem->setIcon(statusicon::spinnerFrame(0, kSpinnerFrames, iconPalette()));
    m_progressView->start(kSpinnerFrameMs);
}

void AppDelegate::syncEnded()
{
    if (!m_progressView)
        return;
    delete m_progressView;
    m_progressView = nullptr;
    if (m_statusItem)
        m_statusItem->setIcon(m_icon);
}

void AppDelegate::statusItemSelected(bool alternate)
{
    if (alternate) {
        if (m_statusItem) {
            menuNeedsUpdate();
            m_rightClickMenu->popup(QCursor::pos());
        }
        return;
    }
    if (m_popover && m_popover->isVisible()) {
        closePopover();
        return;
    }
    showPopover();
}

namespace {

// The status item's popup: a frameless tool window with an edge of its own (it has no shadow or
// frame from the window manager, and over a light window the same colour would have no edge),
// closed by an Escape that nothing inside it took (the entry field takes the first one).
class StatusPopover final : public QWidget {
public:
    static constexpr int kEdgeWidth = 1;
    // An edge is a graphic, not text: 3:1 against the popup's own background.
    static constexpr double kEdgeRatio = 3.0;

    explicit StatusPopover(std::function<void()> close)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_close(std::move(close))
    {
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            event->accept();
            m_close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    // A close from anywhere (the view after a quick entry, the window manager) goes the one way,
    // which keeps the today view and takes the window apart outside Qt's handlers.
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        if (isVisible())
            m_close();
    }
#ifdef KR_HAVE_XCB_KEYSYMS
    // The focus left for another window: the popup goes once that has settled, unless another
    // window of the helper has it (the item editor, a question). Also when the popup has the focus
    // again by then: a main thread busy at the click sends the popup's activation late, the window
    // manager takes the focus back from where the user put it, and Qt never sees the application
    // inactive.
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override
    {
        if (eventType == "xcb_generic_event_t") {
            const auto* event = static_cast<const xcb_generic_event_t*>(message);
            if ((event->response_type & ~0x80) == XCB_FOCUS_OUT
                && leftForAnotherWindow(*static_cast<const xcb_focus_out_event_t*>(message)))
                QTimer::singleShot(kFocusSettleMs, this, [this] { closeUnlessAnotherWindowFocused(); });
        }
        return QWidget::nativeEvent(eventType, message, result);
    }
#endif

private:
    // As long as Qt waits for a focus-in after a focus-out before it calls the application inactive.
    static constexpr int kFocusSettleMs = 400;

#ifdef KR_HAVE_XCB_KEYSYMS
    // Grabs (a menu, a drag) and moves inside the popup or under the pointer are no leaving.
    static bool leftForAnotherWindow(const xcb_focus_out_event_t& event)
    {
        return (event.mode == XCB_NOTIFY_MODE_NORMAL || event.mode == XCB_NOTIFY_MODE_WHILE_GRABBED)
            && event.detail != XCB_NOTIFY_DETAIL_INFERIOR && event.detail != XCB_NOTIFY_DETAIL_POINTER;
    }
#endif

    void closeUnlessAnotherWindowFocused()
    {
        const QWindow* focus = QGuiApplication::focusWindow();
        if (isVisible() && (!focus || focus == windowHandle()))
            m_close();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QColor background = palette().color(QPalette::Window);
        p.fillRect(rect(), background);
        p.setPen(QPen(KRContrast::readableOn(palette().color(QPalette::Mid), background, kEdgeRatio), kEdgeWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(kEdgeWidth / 2.0, kEdgeWidth / 2.0, -kEdgeWidth / 2.0, -kEdgeWidth / 2.0));
    }

private:
    std::function<void()> m_close;
};

} // namespace

namespace {
std::function<void()> g_popoverBuiltHandler; // main thread
std::function<KRTodayPopoverContent*()> g_todayViewFactory; // main thread
} // namespace

void AppDelegate::setPopoverBuiltHandler(std::function<void()> handler) { g_popoverBuiltHandler = std::move(handler); }
void AppDelegate::setTodayViewFactory(std::function<KRTodayPopoverContent*()> factory) { g_todayViewFactory = std::move(factory); }

QRect AppDelegate::popoverGeometry(const QRect& anchor, QSize size, const QRect& available)
{
    size = size.boundedTo(available.size());
    // The item lies in a panel beside the work area, so outside it but next to it; anything
    // farther off is a position the tray got wrong.
    constexpr int kPanelReach = 128;
    if (!available.adjusted(0, -kPanelReach, 0, kPanelReach).contains(anchor.center()))
        return QRect(QPoint(available.right() + 1 - size.width(), available.top()), size);
    const int x = std::clamp(anchor.center().x() - size.width() / 2, available.left(), available.right() + 1 - size.width());
    int y = anchor.bottom() + 1;
    if (y + size.height() - 1 > available.bottom())
        y = anchor.top() - size.height(); // a panel at the bottom: open upwards
    y = std::clamp(y, available.top(), available.bottom() + 1 - size.height());
    return QRect(QPoint(x, y), size);
}

void AppDelegate::showPopover()
{
    if (!m_focusViewSidebar && g_todayViewFactory)
        m_focusViewSidebar = g_todayViewFactory();
    if (!m_focusViewSidebar)
        m_focusViewSidebar = new KRLeastTodayView();
    if (!m_popover) {
        auto* popover = new StatusPopover([this] { closePopover(); });
        popover->setObjectName(QStringLiteral("corvaneStatusPopover"));
        auto* layout = new QVBoxLayout(popover);
        // Room for the edge the popover draws around its view.
        layout->setContentsMargins(StatusPopover::kEdgeWidth, StatusPopover::kEdgeWidth, StatusPopover::kEdgeWidth,
                                   StatusPopover::kEdgeWidth);
        layout->addWidget(m_focusViewSidebar);
        // Only the popover still current is forgotten: a closed one may go after its successor came.
        connect(popover, &QObject::destroyed, this, [this, popover] {
            if (m_popover.isNull() || m_popover.data() == popover)
                popoverDidClose();
        });
        m_popover = popover;
        if (g_popoverBuiltHandler)
            g_popoverBuiltHandler();
    }
    m_focusViewSidebar->setParentPopover(m_popover);
    // Below the item where the tray tells where it is, else at the pointer.
    QRect anchor = m_statusItem ? m_statusItem->geometry() : QRect();
    if (anchor.isEmpty())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), QSize(kPopoverWidth, kPopoverHeight));
    const QRect placed = popoverGeometry(anchor, QSize(kPopoverWidth, kPopoverHeight), area);
    m_popover->setFixedSize(placed.size());
    m_popover->move(placed.topLeft());
    m_popover->show();
    m_popover->activateWindow();
    m_focusViewSidebar->reset();
    if (!m_popoverTransiencyMonitor)
        m_popoverTransiencyMonitor = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                             &AppDelegate::applicationStateChanged);
}

void AppDelegate::applicationStateChanged(Qt::ApplicationState state)
{
    // Another application took the focus: the popup goes, as a click outside it would.
    if (state != Qt::ApplicationActive && m_popover && m_popover->isVisible())
        closePopover();
}

void AppDelegate::closePopover()
{
    QPointer<QWidget> popover = m_popover;
    popoverDidClose();
    if (!popover)
        return;
    // Closing comes from inside Qt's own focus, activation and key handling, which still use the
    // window afterwards: it is only hidden here and taken apart once the event loop is back.
    popover->hide();
    m_closedPopovers.append(popover);
    QTimer::singleShot(0, this, [this] { deleteClosedPopovers(); });
}

void AppDelegate::deleteClosedPopovers()
{
    for (const QPointer<QWidget>& popover : std::exchange(m_closedPopovers, {})) {
        if (!popover)
            continue;
        // The today view outlives the popup (unless a newer popup took it already).
        if (m_focusViewSidebar && m_focusViewSidebar->parentWidget() == popover)
            m_focusViewSidebar->setParent(nullptr);
        delete popover.data();
    }
}

void AppDelegate::popoverDidClose()
{
    if (m_popoverTransiencyMonitor)
        disconnect(m_popoverTransiencyMonitor);
    m_popoverTransiencyMonitor = {};
    m_popover = nullptr;
}

void AppDelegate::menuNeedsUpdate()
{
    if (m_suspendMenuItem)
        m_suspendMenuItem->setChecked(KRNeighbourServices::sync()->suspended());
}

void AppDelegate::suspendSync()
{
    auto sync = KRNeighbourServices::sync();
    sync->setSuspended(true);
    sync->cancelAllSyncOperations();
    menuNeedsUpdate();
}

void AppDelegate::openCorvane() { KRDistributedController::sharedInstance().launchOppositeApp(); }

const QString AppDelegate::kDisplayName KR_CONSTANT_LEVEL(0) = QStringLiteral("Corvane Helper");
const QString AppDelegate::kNoTrayLine KR_CONSTANT_LEVEL(0) = QStringLiteral("No system tray available; running without a status item");
const QString AppDelegate::kMoreActionsMenuName KR_CONSTANT_LEVEL(0) = QStringLiteral("moreNotificationActions");
