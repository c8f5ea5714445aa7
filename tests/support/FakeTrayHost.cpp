/*
 * Plays the tray's side of status-notifier registration: an item calls in over D-Bus, the exported
 * object stores its name and sender with the host, and a signal announces it. The list sits behind
 * a mutex, so a test can read it or wait on it while the bus side adds to it. Entries are only
 * appended, so an item that registers twice is listed twice.
 */
#include "support/FakeTrayHost.h"

#include <QDBusMessage>

namespace kr::test {

namespace {

class WatcherObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit WatcherObject(FakeTrayHost* host) : m_host(host) {}

    QStringList registeredItems() const
    {
        QStringList names;
        for (const auto& item : m_host->items())
            names.append(item.service);
        return names;
    }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        // Stored before the signal, so a listener that reacts to it finds the entry. The sender is
        // taken from the message because the argument may be a mere object path.
        m_host->recordItem({service, message.service()});
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    FakeTrayHost* m_host;
};

} // namespace

FakeTrayHost::FakeTrayHost() : BusService(QString::fromLatin1(kService)) {}

FakeTrayHost::~FakeTrayHost()
{
    stop();
}

bool FakeTrayHost::exportObjects(QDBusConnection& bus)
{
    return exportObject(bus, kPath, new WatcherObject(this), true);
}

void FakeTrayHost::recordItem(const Item& item)
{
    QMutexLocker lock(&m_mutex);
    m_items.append(item);
}

QList<FakeTrayHost::Item> FakeTrayHost::items() const
{
    QMutexLocker lock(&m_mutex);
    return m_items;
}

bool FakeTrayHost::waitForItems(int count, int timeoutMs) const
{
    return waitFor([&] { return items().size() >= count; }, timeoutMs);
}

} // namespace kr::test

#include "FakeTrayHost.moc"
