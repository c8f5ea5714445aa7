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
// Thread rules: main thread only (start, deliver, remove; the delegate is called there).
#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace platform {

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
};

class UserNotificationCenter : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static inline const QString kDefaultActionKey = QStringLiteral("default");
    static inline const QString kActionButtonKey = QStringLiteral("KRActionButton");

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

private slots:
    void actionInvoked(quint32 id, const QString& actionKey);
    void notificationClosed(quint32 id, quint32 reason);

private:
    explicit UserNotificationCenter(QObject* parent = nullptr);
    void forget(quint32 id);

    QDBusConnection m_bus{QString()};
    bool m_started = false;
    UserNotificationDelegate* m_delegate = nullptr;
    QHash<QString, quint32> m_idsByIdentifier;
    QHash<quint32, UserNotification> m_shown;
};

} // namespace platform
