#pragma once
// A desktop notification server that records what it is asked: it owns
// org.freedesktop.Notifications at /org/freedesktop/Notifications, answers GetCapabilities
// ("actions", "body") and GetServerInformation, records every Notify and CloseNotification, and
// emits ActionInvoked and NotificationClosed when the test asks.
//
// Notify hands out ids 1, 2, 3…; a Notify that replaces an id gets that id back, as a real server
// answers. CloseNotification is recorded and answered with NotificationClosed(id, 3), "closed by a
// call".
//
// Thread rules: see BusService. The records and emit functions may be used from any thread.
#include "support/BusService.h"
#include "support/Wait.h"

#include <QMutex>
#include <QStringList>
#include <QVariantMap>

namespace kr::test {

class NotificationServer : public BusService {
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    // Reasons of NotificationClosed.
    enum CloseReason : uint { Expired = 1, Dismissed = 2, ClosedByCall = 3, Undefined = 4 };

    struct Notification {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions; // key, label, key, label…
        QVariantMap hints;
        int timeout = -1;
    };

    NotificationServer();
    ~NotificationServer() override;

    QList<Notification> notifications() const;
    QList<uint> closeRequests() const;
    bool waitForNotifications(int count, int timeoutMs = kDefaultWaitMs) const;
    bool waitForCloseRequests(int count, int timeoutMs = kDefaultWaitMs) const;

    void emitActionInvoked(uint id, const QString& actionKey) const;
    void emitNotificationClosed(uint id, uint reason) const;

    // Called by the exported object on the service thread.
    uint recordNotify(Notification n);
    void recordClose(uint id);

protected:
    bool exportObjects(QDBusConnection& bus) override;

private:
    mutable QMutex m_mutex;
    QList<Notification> m_notifications; // guarded by m_mutex
    QList<uint> m_closeRequests;         // guarded by m_mutex
    uint m_lastId = 0;                   // guarded by m_mutex
};

} // namespace kr::test
