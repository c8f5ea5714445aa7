/*
 * Answers desktop notification calls over D-Bus and keeps what was asked for tests to inspect. A
 * file-local QObject turns the bus methods into calls on the server, which appends to two lists
 * under one mutex. The accessors return copies, and the wait functions look at those copies until
 * enough have arrived. Signals go out through sendSignal, not through the object's own Qt signals.
 */
#include "support/NotificationServer.h"

#include <QDBusVariant>

namespace kr::test {

namespace {

class NotificationsObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationsObject(NotificationServer* server) : m_server(server) {}

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion)
    {
        vendor = QStringLiteral("kr-test");
        version = QStringLiteral("1.0");
        protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("Recording notification server");
    }

    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        // The leading 0 is only a placeholder for the id, which recordNotify fills in.
        return m_server->recordNotify({0, appName, replacesId, icon, summary, body, actions, hints, timeout});
    }

    void CloseNotification(uint id) { m_server->recordClose(id); }

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& actionKey);

private:
    NotificationServer* m_server;
};

} // namespace

NotificationServer::NotificationServer() : BusService(QString::fromLatin1(kService)) {}

NotificationServer::~NotificationServer()
{
    // The mutex and the lists are destroyed before the base destructor runs, and the exported
    // object reaches them through its server pointer, so the service is stopped here.
    stop();
}

bool NotificationServer::exportObjects(QDBusConnection& bus)
{
    return exportObject(bus, kPath, new NotificationsObject(this));
}

uint NotificationServer::recordNotify(Notification n)
{
    QMutexLocker lock(&m_mutex);
    // Only new notifications advance the counter: replacesId 0 gives 1, then replacing 1 gives 1
    // again, and the next new one gets 2. A replacement is appended as a further entry, so it
    // counts in waitForNotifications too.
    n.id = n.replacesId != 0 ? n.replacesId : ++m_lastId;
    m_notifications.append(n);
    return n.id;
}

void NotificationServer::recordClose(uint id)
{
    {
        // The lock ends with this block: the request is already in the list when the signal goes
        // out, and nothing is sent with the mutex held.
        QMutexLocker lock(&m_mutex);
        m_closeRequests.append(id);
    }
    emitNotificationClosed(id, ClosedByCall);
}

QList<NotificationServer::Notification> NotificationServer::notifications() const
{
    QMutexLocker lock(&m_mutex);
    return m_notifications;
}

QList<uint> NotificationServer::closeRequests() const
{
    QMutexLocker lock(&m_mutex);
    return m_closeRequests;
}

bool NotificationServer::waitForNotifications(int count, int timeoutMs) const
{
    return waitFor([&] { return notifications().size() >= count; }, timeoutMs);
}

bool NotificationServer::waitForCloseRequests(int count, int timeoutMs) const
{
    return waitFor([&] { return closeRequests().size() >= count; }, timeoutMs);
}

void NotificationServer::emitActionInvoked(uint id, const QString& actionKey) const
{
    sendSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QStringLiteral("ActionInvoked"),
               {id, actionKey});
}

void NotificationServer::emitNotificationClosed(uint id, uint reason) const
{
    sendSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QStringLiteral("NotificationClosed"),
               {id, reason});
}

} // namespace kr::test

#include "NotificationServer.moc"
