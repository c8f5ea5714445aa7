/*
 * Carries named notifications between processes as broadcast signals on the session bus. post()
 * only sends; it does not call this process's observers directly. They are kept in a private
 * NotificationCenter and are reached when a signal arrives from the bus and onSignal() posts it
 * there. The subscription is made once, when the instance is created.
 */
#include "platform/notifications/DistributedNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QtDebug>

namespace platform {

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter()
{
    static DistributedNotificationCenter* center = new DistributedNotificationCenter(); // lives for the process
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qWarning("distributed notifications: no session bus");
        return;
    }
    // The empty service name accepts the signal from any sender. The slot's parameters must match
    // the arguments that post() appends, or the signal is not delivered.
    m_connected = bus.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                              QString::fromLatin1(kSignal), this, SLOT(onSignal(QString, QVariantMap)));
    // There is no later retry: m_connected keeps this result, while post() looks at the bus anew
    // each time.
    if (!m_connected)
        qWarning("distributed notifications: could not subscribe to the session bus signal");
}

bool DistributedNotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qWarning() << "distributed notifications: no session bus, dropped" << name;
        return false;
    }
    QDBusMessage msg = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                  QString::fromLatin1(kSignal));
    msg << name << userInfo;
    // True means the message was queued for sending, not that another process received it.
    return bus.send(msg);
}

NotificationCenter::Token DistributedNotificationCenter::addObserver(const QString& name,
                                                                     NotificationCenter::Handler handler)
{
    // The sender filter stays null, because a sender's pointer means nothing in another process.
    return m_local.addObserver(name, nullptr, std::move(handler));
}

void DistributedNotificationCenter::removeObserver(NotificationCenter::Token token) { m_local.removeObserver(token); }

void DistributedNotificationCenter::onSignal(const QString& name, const QVariantMap& userInfo)
{
    m_local.post(name, nullptr, userInfo);
}

} // namespace platform
