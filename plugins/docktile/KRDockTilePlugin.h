#pragma once
// The plug-in's root object: the Dock makes one with the default constructor and hands it the main
// application's tile. While it holds a tile it shows the current month and day on it and redraws
// on a clock set, a day change and the main application's "com.trelmont.KRAppIconShowsDate".
#include "platform/docktile/DockNotificationCenter.h"
#include "platform/docktile/DockTilePlugIn.h"

#include <QObject>

#include <memory>
#include <vector>

class KROverlayDateOnAppIcon;

class KRDockTilePlugin : public QObject, public platform::DockTilePlugIn {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KRDockTilePlugIn_iid FILE "KRDockTilePlugin.json")
    Q_INTERFACES(platform::DockTilePlugIn)
    Q_PROPERTY(QString corvaneMainBundleID READ corvaneMainBundleID WRITE setCorvaneMainBundleID)

public:
    explicit KRDockTilePlugin(QObject* parent = nullptr);
    ~KRDockTilePlugin() override;

    QString corvaneMainBundleID() const { return m_corvaneMainBundleID; }
    void setCorvaneMainBundleID(const QString& identifier) { m_corvaneMainBundleID = identifier; }

    void setDockTile(std::shared_ptr<platform::DockTile> tile) override;
    // Installs the view when needed, updates it and redraws the tile.
    Q_INVOKABLE void setIconDate();

    // The bundle identifier without its last dot-separated component ("" without a dot).
    static QString mainBundleIdentifierFrom(const QString& bundleIdentifier);
    static QString bundleIdentifier();

    QString distributedSetting() const { return m_kDistributedSetting; }
    bool isObserving() const { return m_setupObservers; }
    platform::DockTile* tile() const { return m_theTile.get(); }
    KROverlayDateOnAppIcon* appIconWithDateView() const { return m_appIconWithDateView.get(); }

private:
    void addObservers(const platform::DockTile& tile);
    void removeObservers();

    struct Observation {
        platform::DockNotificationCenter* center;
        platform::DockNotificationCenter::Token token;
    };

    QString m_corvaneMainBundleID;
    const QString m_kDistributedSetting;
    std::shared_ptr<platform::DockTile> m_theTile;
    std::shared_ptr<KROverlayDateOnAppIcon> m_appIconWithDateView;
    bool m_setupObservers = false;
    std::vector<Observation> m_observations;
};
