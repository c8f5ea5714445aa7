/*
 * Checks over D-Bus whether the portal's name is registered and sends it calls asynchronously,
 * with a watcher object passing the outcome to the caller's callback.
 */
#include "platform/portal/DesktopPortal.h"
#include "platform/StaticInit.h"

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
        // The watcher is emitting this signal, so it can't be deleted on the spot; deletion waits
        // for the event loop, and w stays usable for the lines below. An empty done is allowed.
        w->deleteLater();
        if (done)
            done(w->isError() ? w->error().message() : QString());
    });
}

} // namespace platform::portal

namespace platform::portal {
const QString kService KR_CONSTANT_LEVEL(0) = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath KR_CONSTANT_LEVEL(0) = QStringLiteral("/org/freedesktop/portal/desktop");
} // namespace platform::portal
