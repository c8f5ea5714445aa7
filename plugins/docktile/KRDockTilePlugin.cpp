/*
 * Keeps a date view on a Dock tile for as long as a tile is held. setDockTile drives it: a tile
 * brings the observers and a first drawing, a null tile takes observers, view and tile away again.
 * Each notification ends in setIconDate, which creates the view if there is none, refreshes its
 * date and asks the tile to display.
 */
#include "KRDockTilePlugin.h"

#include "KROverlayDateOnAppIcon.h"

#include <QStringList>
#include <QtDebug>

KRDockTilePlugin::KRDockTilePlugin(QObject* parent)
    : QObject(parent), m_kDistributedSetting(QStringLiteral("com.trelmont.KRAppIconShowsDate"))
{
    m_corvaneMainBundleID = mainBundleIdentifierFrom(bundleIdentifier());
}

// Observers hold this object; they must not outlive it, even if the Dock never handed back nil.
KRDockTilePlugin::~KRDockTilePlugin() { removeObservers(); }

QString KRDockTilePlugin::bundleIdentifier() { return QStringLiteral(KR_DOCKTILE_BUNDLE_ID); }

// "org.example.app.tile" gives "org.example.app". split returns at least one part even for an
// empty string, so removeLast has something to remove.
QString KRDockTilePlugin::mainBundleIdentifierFrom(const QString& bundleIdentifier)
{
    QStringList parts = bundleIdentifier.split(QLatin1Char('.'));
    parts.removeLast();
    return parts.join(QLatin1Char('.'));
}

void KRDockTilePlugin::setDockTile(std::shared_ptr<platform::DockTile> tile)
{
    if (tile) {
        if (!m_setupObservers) {
            // Has to come before the move below, which leaves the tile parameter empty.
            addObservers(*tile);
            m_setupObservers = true;
        }
        m_theTile = std::move(tile);
        setIconDate();
        return;
    }
    if (m_setupObservers) {
        removeObservers();
        m_setupObservers = false;
    }
    m_appIconWithDateView.reset();
    m_theTile.reset();
}

void KRDockTilePlugin::setIconDate()
{
    if (!m_theTile) {
        m_appIconWithDateView.reset();
        return;
    }
    if (!m_appIconWithDateView) {
        m_appIconWithDateView = KROverlayDateOnAppIcon::initWithFrame(QRect(0, 0, 15, 15), true);
        m_theTile->setContentView(m_appIconWithDateView);
    }
    // initWithFrame may return null; the tile is then displayed without a date, and the next call
    // tries again.
    if (m_appIconWithDateView)
        m_appIconWithDateView->updateDate();
    m_theTile->display();
}

void KRDockTilePlugin::addObservers(const platform::DockTile& tile)
{
    const auto observe = [this](platform::DockNotificationCenter* center, const QString& name) {
        if (!center) {
            qWarning() << "dock tile: the Dock offers no centre for" << name;
            return;
        }
        const auto token = center->addObserver(name, [this](const QString&, const QVariantMap&) { setIconDate(); });
        // A token is handed back to the centre that issued it, so the two are stored together.
        m_observations.push_back({center, token});
    };
    observe(tile.notificationCenter(), QString::fromLatin1(platform::kSystemClockDidChangeNotification));
    observe(tile.notificationCenter(), QString::fromLatin1(platform::kCalendarDayChangedNotification));
    observe(tile.distributedNotificationCenter(), m_kDistributedSetting);
}

void KRDockTilePlugin::removeObservers()
{
    for (const Observation& o : m_observations)
        o.center->removeObserver(o.token);
    // Emptying the list lets the destructor call this again after a null tile without removing a
    // token twice.
    m_observations.clear();
}
