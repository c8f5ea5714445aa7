#pragma once
// Notifications between processes of the user's session, carried as D-Bus signals on the session
// bus. Observers run on the main thread's event loop, as the signal arrives.
#include "platform/notifications/NotificationCenter.h"

#include <QObject>

namespace platform {

class DistributedNotificationCenter : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPath = "/com/trelmont/corvane/DistributedNotifications";
    static constexpr const char* kInterface = "com.trelmont.corvane.DistributedNotification";
    static constexpr const char* kSignal = "Notification";

    // Must first be called on the main thread (the instance lives there).
    static DistributedNotificationCenter& defaultCenter();

    // False when no session bus is reachable (the post is then dropped and logged).
    bool post(const QString& name, const QVariantMap& userInfo = {});
    NotificationCenter::Token addObserver(const QString& name, NotificationCenter::Handler handler);
    void removeObserver(NotificationCenter::Token token);
    bool isConnected() const { return m_connected; }

private slots:
    void onSignal(const QString& name, const QVariantMap& userInfo);

private:
    DistributedNotificationCenter();
    NotificationCenter m_local;
    bool m_connected = false;
};

} // namespace platform
