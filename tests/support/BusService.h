#pragma once
// The common shape of the fake desktop services. Each one:
// - connects to the bus under a connection of its own, so it is a separate peer from the code
//   under test, exactly as the real service would be;
// - answers on a thread of its own, so a test that blocks its main thread in a synchronous D-Bus
//   call still gets its answer;
// - registers its objects, then takes its well-known name (failing with one line if the name is
//   taken);
// - keeps what it saw behind a mutex, readable from the test's thread.
//
// Thread rules: start, stop and the destructor on the test's thread. sendSignal() from any thread.
// A subclass calls stop() in its own destructor, before its members (which its exported objects
// use) go away.
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantList>
#include <memory>

namespace kr::test {

// One call a fake service received.
struct RecordedCall {
    QString path;
    QString interface;
    QString member;
    QVariantList arguments;
};

// A copy of a service's calls that shares no buffer with its list: Qt's implicit sharing tells the
// list's owner it is alone with a relaxed load, so a shared copy read on the test's thread races
// with the service thread's next append. Take it under the service's mutex.
inline QList<RecordedCall> unsharedCopy(const QList<RecordedCall>& calls)
{
    QList<RecordedCall> copy;
    copy.reserve(calls.size());
    for (const RecordedCall& c : calls)
        copy.append(c);
    return copy;
}

// A received argument with D-Bus containers (arrays, structures, maps, variants, which QtDBus
// hands over as QDBusArgument or QDBusVariant) turned into QVariantList and QVariantMap, so a test
// compares it directly.
QVariant plainDBusValue(const QVariant& value);

class BusService {
public:
    virtual ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // Connects to the bus at busAddress (empty: DBUS_SESSION_BUS_ADDRESS, the test program's own
    // bus), exports the objects and takes the name. Empty when it runs, else one line saying why not.
    [[nodiscard]] QString start(const QString& busAddress = {});
    // Releases the name and drops the connection. Called by the destructor too.
    void stop();
    bool isRunning() const { return m_running; }

    QString serviceName() const { return m_serviceName; }
    QString busAddress() const { return m_busAddress; }

protected:
    explicit BusService(QString serviceName);

    // Called by start() on the test's thread. Registers the service's objects on bus and hands each
    // to adopt(); once registered they move to the service thread (QtDBus gives a registered
    // object helpers of its own, which must be made on the object's thread).
    virtual bool exportObjects(QDBusConnection& bus) = 0;
    // The service owns object: it moves to the service thread and is deleted there on stop.
    void adopt(QObject* object) { m_adopted.append(object); }
    // Adopts object and registers it at path with its slots and signals (and properties when asked).
    bool exportObject(QDBusConnection& bus, const char* path, QObject* object, bool withProperties = false);
    // Emits a signal from the service's connection.
    void sendSignal(const QString& path, const QString& interface, const QString& name, const QVariantList& arguments) const;

private:
    QString fail(const QString& why);

    const QString m_serviceName;
    QString m_connectionName;
    QString m_busAddress;
    std::unique_ptr<QThread> m_thread;
    QList<QObject*> m_adopted; // made by exportObjects, not yet moved to m_thread
    bool m_running = false;
};

} // namespace kr::test
