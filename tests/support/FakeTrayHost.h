#pragma once
// A tray for tests: a status-notifier host owning org.kde.StatusNotifierWatcher at
// /StatusNotifierWatcher. A bare X display has no tray; with this one running, Qt's tray icons on
// the xcb platform register with it over D-Bus, and the test reads what was registered.
//
// Qt looks for the host once per process, when the first tray icon is made, on
// QDBusConnection::sessionBus(): start it on the program's bus before any QSystemTrayIcon exists.
//
// Thread rules: see BusService. Records from any thread.
#include "support/BusService.h"
#include "support/Wait.h"

#include <QMutex>
#include <QStringList>

namespace kr::test {

class FakeTrayHost : public BusService {
public:
    static constexpr const char* kService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kPath = "/StatusNotifierWatcher";

    struct Item {
        QString service; // as the item gave it: a bus name, or an object path on the sender
        QString sender;  // the item's unique bus name
    };

    FakeTrayHost();
    ~FakeTrayHost() override;

    QList<Item> items() const;
    bool waitForItems(int count, int timeoutMs = kDefaultWaitMs) const;

    // Called by the exported object on the service thread.
    void recordItem(const Item& item);

protected:
    bool exportObjects(QDBusConnection& bus) override;

private:
    mutable QMutex m_mutex;
    QList<Item> m_items; // guarded by m_mutex
};

} // namespace kr::test
