#pragma once
// User notifications with actions over the desktop's notification server
// (org.freedesktop.Notifications). Each notification has an identifier of ours; the centre maps it
// to the server's id, so delivering the same identifier again replaces the shown one and removal
// goes by identifier. A click comes back to the delegate as an activation:
//   content clicked ("default")          -> ContentsClicked (1)
//   the action button (kActionButtonKey) -> ActionButtonClicked (2)
//   any additional action                -> AdditionalActionClicked (4), with its identifier
// Only signals from the owner of the server's name are taken, so no other peer can play the user.
// The informative text is escaped before it goes out: servers may read markup in it.
//
// Scheduled notifications wait in the centre until their moment: an absolute moment, or a wall
// clock time in a named zone that moves with the zone when the system's zone changes. A
// repeating one is shown again every minute until the user answers or dismisses it. The
// schedule and every delivery are written to the schedule file (atomically, before they count),
// so after a restart whatever came due meanwhile is shown once, at once, and nothing twice.
// Scheduling an identifier again replaces the earlier one; an identifier already delivered for
// the same moment is not shown again.
//
// Thread rules: start, deliver, remove delivered and the delegate on the centre's thread (the
// main thread); the schedule (schedule, list, count, remove) from any thread, guarded by
// m_scheduleMutex. Deliveries from the schedule run on the centre's thread.
#include "platform/time/TimeValue.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>

namespace platform {

class SystemChangeWatcher;
class WallClockTimer;

struct UserNotificationAction {
    QString identifier;
    QString title;
};

struct UserNotification {
    QString identifier;
    QString title;
    QString informativeText;
    QString actionButtonTitle; // empty: no action button
    QList<UserNotificationAction> additionalActions;
    QVariantMap userInfo;
    QString subtitle;
    QString soundName; // empty: silent; a stored setting's value, mapped to the sound theme when shown
    // The one action standing for the additional actions a server has no room for ("Snooze…").
    QString moreActionsTitle;
    // When to show it (scheduling only). With a zone, the wall clock of that zone at this moment
    // is what counts: it moves with the zone.
    TimeValue deliveryTime = noDateTime;
    QString deliveryTimeZone;
    bool repeatsEveryMinute = false;

    QString description() const;
};

enum class UserNotificationActivation {
    None = 0,
    ContentsClicked = 1,
    ActionButtonClicked = 2,
    Replied = 3,
    AdditionalActionClicked = 4,
};

class UserNotificationDelegate {
public:
    virtual ~UserNotificationDelegate() = default;
    virtual void didDeliverNotification(const UserNotification&) {}
    virtual void didActivateNotification(const UserNotification& notification, UserNotificationActivation type,
                                         const QString& actionIdentifier) = 0;
    // The "more" action was clicked: the delegate offers `hidden` (a choice then comes back as
    // didActivateNotification with AdditionalActionClicked). Default: nothing.
    virtual void didRequestMoreActions(const UserNotification&, const QList<UserNotificationAction>& hidden) { Q_UNUSED(hidden) }
};

class UserNotificationCenter : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static const QString kDefaultActionKey;
    static const QString kActionButtonKey;
    static const QString kMoreActionsKey;
    // Servers that show buttons have room for this many (the default action is no button).
    static constexpr int kMaxActionButtons = 3;
    // The freedesktop sound-theme name for a stored sound setting (a file name such as
    // "Temple.aif"); a name that is one already stays; empty stays silent.
    static QString soundThemeName(const QString& storedSound);
    // The Notify action list for a server with or without the "actions" capability: the default
    // action, then the buttons that fit, the rest behind one "more" action. `hidden` gets the rest.
    static QStringList serverActions(const UserNotification& n, bool serverShowsActions,
                                     QList<UserNotificationAction>* hidden = nullptr);

    static UserNotificationCenter& defaultCenter();

    // Listens for the server's signals on `bus`; delivery uses the same connection.
    bool start(QDBusConnection bus = QDBusConnection::sessionBus());
    void stop();
    void setDelegate(UserNotificationDelegate* delegate) { m_delegate = delegate; }
    UserNotificationDelegate* delegate() const { return m_delegate; }

    // Shows the notification, replacing one shown under the same identifier. False (logged) when
    // no server took it.
    bool deliverNotification(const UserNotification& notification);
    void removeDeliveredNotificationWithIdentifier(const QString& identifier);
    void removeAllDeliveredNotifications();
    QList<UserNotification> deliveredNotifications() const;
    // The server's id for an identifier; 0 when not shown.
    quint32 serverIdForIdentifier(const QString& identifier) const;

    // ---- schedule (any thread) ----
    // Where the schedule lives; loads it and arms the wait. A damaged file is set aside
    // (scheduleWasDamaged() then says so until the next load) and the schedule starts empty.
    void setScheduleFile(const QString& path);
    bool scheduleWasDamaged() const;
    // False (logged) for a notification without identifier or delivery time.
    bool scheduleNotification(const UserNotification& notification);
    QList<UserNotification> scheduledNotifications() const;
    int scheduledNotificationCount() const;
    void removeScheduledNotification(const QString& identifier);
    void removeAllScheduledNotifications();
    // Shows what is due now, earliest first (the wait calls it; so may a change of the clock).
    void deliverDueNotifications();
    // Wall-clock entries follow the new zone.
    void timeZoneDidChange(const QString& zoneId);
    // Re-arms on clock sets and resumes and follows zone changes seen on `systemBus`.
    void watchSystemChanges(QDBusConnection systemBus);
    SystemChangeWatcher* systemChangeWatcher() const { return m_watcher; }
    // Forgets the schedule in memory (not the file) and stops waiting: for tests and shut-down.
    void resetSchedule();

private slots:
    void actionInvoked(quint32 id, const QString& actionKey);
    void notificationClosed(quint32 id, quint32 reason);

private:
    explicit UserNotificationCenter(QObject* parent = nullptr);
    void forget(quint32 id);
    struct Scheduled;
    void requestRearm();
    void rearm();
    bool saveScheduleLocked();
    void loadScheduleLocked();
    void stopRepeating(const QString& identifier);

    // The server's capabilities, asked once a start; empty until a server answered.
    QStringList serverCapabilities();

    QDBusConnection m_bus{QString()};
    bool m_started = false;
    QStringList m_capabilities; // main thread, with m_bus
    UserNotificationDelegate* m_delegate = nullptr;
    QHash<QString, quint32> m_idsByIdentifier;
    QHash<quint32, UserNotification> m_shown;

    mutable std::mutex m_scheduleMutex;
    QString m_schedulePath;                      // guarded by m_scheduleMutex
    QHash<QString, std::shared_ptr<Scheduled>> m_scheduled; // guarded by m_scheduleMutex
    QHash<QString, TimeValue> m_delivered;       // identifier -> moment shown; guarded by m_scheduleMutex
    bool m_damaged = false;                      // guarded by m_scheduleMutex
    WallClockTimer* m_wait = nullptr;            // centre's thread only
    SystemChangeWatcher* m_watcher = nullptr;    // centre's thread only
};

} // namespace platform
