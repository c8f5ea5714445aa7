/*
 * Plays the Dock's part for one plug-in: it loads the library, gives it a tile and publishes each
 * image the tile displays. load must succeed before start has an effect, and stop takes the tile
 * back. The tile refers to two centres owned by the host, which forward to the process-wide and
 * the distributed notification centre.
 */
#include "DockHost.h"

#include "platform/notifications/DistributedNotificationCenter.h"
#include "platform/notifications/NotificationCenter.h"

#include <QCoreApplication>
#include <QtDebug>

std::unique_ptr<ForwardingNotificationCenter> ForwardingNotificationCenter::processCenter()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    return std::make_unique<ForwardingNotificationCenter>(
        [&center](const QString& name, Handler handler) {
            // Adapts the handler: the centre delivers a Notification, while the plug-in's side
            // expects name and user info separately.
            return center.addObserver(name, nullptr,
                                      [handler](const platform::Notification& n) { handler(n.name, n.userInfo); });
        },
        [&center](Token token) { center.removeObserver(token); });
}

std::unique_ptr<ForwardingNotificationCenter> ForwardingNotificationCenter::distributedCenter()
{
    auto& center = platform::DistributedNotificationCenter::defaultCenter();
    return std::make_unique<ForwardingNotificationCenter>(
        [&center](const QString& name, Handler handler) {
            return center.addObserver(name, [handler](const platform::Notification& n) { handler(n.name, n.userInfo); });
        },
        [&center](Token token) { center.removeObserver(token); });
}

DockHost::DockHost(const QString& iconName, const QString& dataHome)
    : m_processCenter(ForwardingNotificationCenter::processCenter()),
      m_distributedCenter(ForwardingNotificationCenter::distributedCenter()),
      m_publisher(iconName, dataHome),
      m_watcher(platform::NotificationCenter::defaultCenter())
{
}

// The body runs before the members are destroyed, so the plug-in lets go of the centres while they
// still exist.
DockHost::~DockHost() { stop(); }

QString DockHost::defaultPluginPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../KRDockTilePlugin.so");
}

bool DockHost::load(const QString& pluginPath, QString* error)
{
    m_loader.setFileName(pluginPath);
    QObject* root = m_loader.instance();
    m_plugIn = qobject_cast<platform::DockTilePlugIn*>(root);
    if (!m_plugIn) {
        // Two failures end here: a library that loaded but lacks the interface, and one that gave
        // no root object, for which the loader has the reason.
        if (error)
            *error = root ? QStringLiteral("%1 is not a dock-tile plug-in").arg(pluginPath) : m_loader.errorString();
        return false;
    }
    return true;
}

void DockHost::start()
{
    // A second start without a stop changes nothing.
    if (!m_plugIn || m_tile)
        return;
    m_tile = std::make_shared<platform::DockTile>(m_processCenter.get(), m_distributedCenter.get());
    // Set before the plug-in gets the tile, because setDockTile draws at once and that first image
    // would otherwise not be published.
    m_tile->setDisplayHandler([this](const QImage& image) { m_publisher.publish(image); });
    m_watcher.start();
    m_plugIn->setDockTile(m_tile);
}

void DockHost::stop()
{
    // The null tile goes first, so that the plug-in removes its observers before the host drops
    // its own reference. Without a tile, a repeated stop does nothing.
    if (m_plugIn && m_tile)
        m_plugIn->setDockTile(nullptr);
    m_tile.reset();
}
