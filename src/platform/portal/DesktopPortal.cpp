#include "platform/portal/DesktopPortal.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>

namespace platform::portal {

bool isRunning(const QDBusConnection& bus)
{
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService);
}

void send(const QDBusConnection& bus, const QDBusMessage& call, std::function<void(const QString& error)> done)
{
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(bus).asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done = std::move(done)](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (done)
            done(w->isError() ? w->error().message() : QString());
    });
}

} // namespace platform::portal
