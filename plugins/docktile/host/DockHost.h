#pragma once
// The Dock for one application's tile: loads a tile plug-in, offers it the process's notification
// centre and the D-Bus distributed centre, hands it the tile and publishes every drawn image as
// the application's icon.
#include "AppIconPublisher.h"
#include "SystemChangeWatcher.h"

#include "platform/docktile/DockNotificationCenter.h"
#include "platform/docktile/DockTile.h"
#include "platform/docktile/DockTilePlugIn.h"

#include <QPluginLoader>

#include <functional>
#include <memory>

// A Dock centre over one of the platform's centres.
class ForwardingNotificationCenter : public platform::DockNotificationCenter {
public:
    using Add = std::function<Token(const QString& name, Handler handler)>;
    using Remove = std::function<void(Token token)>;
    ForwardingNotificationCenter(Add add, Remove remove) : m_add(std::move(add)), m_remove(std::move(remove)) {}

    Token addObserver(const QString& name, Handler handler) override { return m_add(name, std::move(handler)); }
    void removeObserver(Token token) override { m_remove(token); }

    // The process's default centre and the session's distributed centre (main thread only).
    static std::unique_ptr<ForwardingNotificationCenter> processCenter();
    static std::unique_ptr<ForwardingNotificationCenter> distributedCenter();

private:
    Add m_add;
    Remove m_remove;
};

class DockHost {
public:
    // iconName: the application's icon in the theme; dataHome: the XDG data home ("" = the user's).
    explicit DockHost(const QString& iconName, const QString& dataHome = QString());
    ~DockHost();

    // The module beside the host's folder, where the build puts it.
    static QString defaultPluginPath();
    bool load(const QString& pluginPath, QString* error);
    // Hands the plug-in its tile and starts following the system's clock.
    void start();
    // Takes the tile back.
    void stop();

    platform::DockTile* tile() const { return m_tile.get(); }
    const AppIconPublisher& publisher() const { return m_publisher; }
    SystemChangeWatcher& watcher() { return m_watcher; }

private:
    std::unique_ptr<ForwardingNotificationCenter> m_processCenter;
    std::unique_ptr<ForwardingNotificationCenter> m_distributedCenter;
    AppIconPublisher m_publisher;
    SystemChangeWatcher m_watcher;
    QPluginLoader m_loader;
    platform::DockTilePlugIn* m_plugIn = nullptr;
    std::shared_ptr<platform::DockTile> m_tile;
};
