#pragma once
// The helper's application delegate: the start-up sequence, the global shortcuts, the status item
// with its popup and menu, and the answers to the user's clicks on notifications.
//
// Thread rules: main thread only. Sync notifications posted on other threads are carried over to
// the main thread before they touch the status item.
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "shell/TodayView.h"

#include <QDBusConnection>
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class KRGlobalShortcuts;
namespace quickentry {
class QuickEntryViewController;
}

class AppDelegate : public QObject, public platform::UserNotificationDelegate {
    Q_OBJECT
public:
    // The popup's size, in device-independent pixels.
    static constexpr int kPopoverWidth = 320;
    static constexpr int kPopoverHeight = 640;
    // When, after the item shows, its panel is looked at (a tray embeds the icon first).
    static constexpr int kPanelProbeDelaysMs[] = {1000, 3000, 8000};
    // How often the sync spinner turns.
    static constexpr int kSpinnerFrameMs = 80;
    // The name notifications and the desktop show; the desktop entry's Name.
    static const QString kDisplayName;
    static const QString kNoTrayLine;

    AppDelegate();
    ~AppDelegate() override;
    // The delegate made by start-up; null before and after.
    static AppDelegate* shared();

    // The start-up sequence, once. False when the link can't start (another helper owns its name):
    // the process then ends with status 1.
    bool applicationDidFinishLaunching(QDBusConnection bus = QDBusConnection::sessionBus());
    // The lines start-up logged, in order.
    const QStringList& startupLog() const { return m_startupLog; }

    void initializeGlobalEvents();
    // A new quick-entry window for each press; its controller gets the shortcut's settings key.
    quickentry::QuickEntryViewController* quickEntry();
    void globalShortcutPressed(const QString& settingsKey);

    // ---- status item ----
    void setupMenuBarItem();
    // A click on the item; `alternate` (Alt held, or the menu button) shows the menu instead.
    void statusItemSelected(bool alternate);
    void popoverDidClose();
    // Where the popup goes for a status item at `anchor`: centred under it, or over it when there
    // is no room below (a panel at the bottom), and always whole inside `available` (the screen's
    // work area), shrunk to its height when that is lower than the popup. An anchor far from the
    // area (a tray that reports native pixels at a scale factor) places it in the area's top right.
    static QRect popoverGeometry(const QRect& anchor, QSize size, const QRect& available);
    void menuNeedsUpdate();
    void suspendSync();
    void openCorvane();
    // Where the status icon comes from (a resource path); tests point it at nothing.
    static void setStatusIconPath(const QString& path);

    QSystemTrayIcon* corvaneStatusItem() const { return m_statusItem; }
    QWidget* corvaneStatusPopover() const { return m_popover; }
    KRTodayPopoverContent* focusViewSidebar() const { return m_focusViewSidebar; }
    QMenu* rightClickMenu() const { return m_rightClickMenu.get(); }
    QAction* versionMenuItem() const { return m_versionMenuItem; }
    QAction* suspendMenuItem() const { return m_suspendMenuItem; }
    bool isSpinnerShown() const { return m_progressView != nullptr; }
    KRGlobalShortcuts* globalShortcuts() const { return m_shortcuts.get(); }

    // ---- notification answers ----
    void didDeliverNotification(const platform::UserNotification& notification) override;
    void didActivateNotification(const platform::UserNotification& notification, platform::UserNotificationActivation type,
                                 const QString& actionIdentifier) override;
    // The actions behind a notification's "more" button ("Snooze…"), as a menu at the pointer.
    void didRequestMoreActions(const platform::UserNotification& notification,
                               const QList<platform::UserNotificationAction>& hidden) override;
    static const QString kMoreActionsMenuName;
    // Opens a web address in the helper's own window (http and https only); installed by start-up.
    static void setWebWindowOpener(std::function<void(const QUrl&)> opener);
    // Shows a modal alert (title, text); tests replace it.
    static void setAlertPresenter(std::function<void(const QString&, const QString&)> presenter);
    // Runs when the status item's popover is first built (start-up makes the weather controller
    // there, so that it starts its work early). Main thread.
    static void setPopoverBuiltHandler(std::function<void()> handler);
    // Makes the popup's view once; empty: the least today view.
    static void setTodayViewFactory(std::function<KRTodayPopoverContent*()> factory);
    static void showAlert(const QString& title, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runStartupStep(int number, const QString& what, const std::function<void()>& step);
    void removeStatusItem();
    // The glyph's palette: the application's, its window colour the panel's once that was seen.
    QPalette iconPalette() const;
    void matchIconToPanel();
    void syncStarted();
    void syncEnded();
    void showPopover();
    // Hides the popup now and deletes it once the event loop is back (deleteClosedPopovers).
    void closePopover();
    void deleteClosedPopovers();
    void applicationStateChanged(Qt::ApplicationState state);
    void answerServerMessage(const platform::UserNotification& n);
    void answerResetSync(const platform::UserNotification& n, platform::UserNotificationActivation type, const QString& action);
    void answerAlarm(const platform::UserNotification& n, platform::UserNotificationActivation type, const QString& action);

    bool m_launched = false;
    QStringList m_startupLog;
    QString m_versionText;

    std::unique_ptr<QMenu> m_rightClickMenu;
    QAction* m_versionMenuItem = nullptr;
    QAction* m_suspendMenuItem = nullptr;
    QSystemTrayIcon* m_statusItem = nullptr;                  // owned (parent: this)
    QPointer<QWidget> m_popover;                              // owned while shown
    QList<QPointer<QWidget>> m_closedPopovers;                // hidden, deleted by the next event-loop turn
    QPointer<KRTodayPopoverContent> m_focusViewSidebar;   // kept across popups
    QTimer* m_progressView = nullptr;                         // the spinner while a sync runs
    int m_spinnerFrame = 0;
    QIcon m_icon;
    std::optional<QColor> m_panelColor;                       // the tray's panel, when it could be seen
    platform::ObserverToken m_syncStartedNotificationToken;
    platform::ObserverToken m_syncEndedNotificationToken;
    QMetaObject::Connection m_popoverTransiencyMonitor;
    bool m_noTrayLogged = false;
    std::unique_ptr<KRGlobalShortcuts> m_shortcuts;
};
