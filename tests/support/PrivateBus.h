#pragma once
// A D-Bus session bus of its own: a dbus-daemon started by the test, for a program run by hand
// (outside scripts/test-one.sh) or a test that needs a fresh bus. While it runs,
// DBUS_SESSION_BUS_ADDRESS points at it (the previous value comes back on stop); services that
// the bus activates (Evolution Data Server) are started by it from the standard session service
// folders and end with it.
//
// QDBusConnection::sessionBus() is made once per process and keeps the bus it first saw: code
// meant to run on this bus takes a connection from connect() instead.
//
// Thread rules: one thread, the one that made it; the address may be handed to others.
#include "support/EnvironmentOverride.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace kr::test {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the bus runs, else one line saying why not.
    [[nodiscard]] QString start();
    // Ends the daemon and whatever it activated, closes connect()'s connections, restores
    // DBUS_SESSION_BUS_ADDRESS.
    void stop();
    bool isRunning() const { return !m_address.isEmpty(); }

    QString address() const { return m_address; }
    // A connection to this bus under a name of its own (made up when empty); closed on stop().
    QDBusConnection connect(const QString& connectionName = {});

private:
    QString readAddress();
    void endDaemon();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
    QStringList m_connections;
    EnvironmentOverride m_addressVariable{"DBUS_SESSION_BUS_ADDRESS"};
};

} // namespace kr::test
