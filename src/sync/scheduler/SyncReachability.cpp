/*
 * Answers from the override if one is set, else from the loaded backend, else with the defaults of
 * Status. Once monitoring has started, the backend's two change signals run through backendChanged
 * and go out as statusChanged, unless an override is set.
 */
#include "sync/scheduler/SyncReachability.h"

#include "common/logging/KRLog.h"

#include <QNetworkInformation>

SyncReachability& SyncReachability::shared()
{
    static SyncReachability* instance = new SyncReachability();
    return *instance;
}

bool SyncReachability::startMonitoring()
{
    if (m_started)
        return QNetworkInformation::instance() != nullptr;
    // Set before loading, so after a failure later calls don't try again and only tell whether an
    // instance exists.
    m_started = true;
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        KR_LOG_INFO(QStringLiteral("No network status backend: the network counts as reachable"));
        return false;
    }
    auto* info = QNetworkInformation::instance();
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this] { backendChanged(); });
    connect(info, &QNetworkInformation::transportMediumChanged, this, [this] { backendChanged(); });
    return true;
}

SyncReachability::Status SyncReachability::status() const
{
    if (m_override)
        return *m_override;
    const auto* info = QNetworkInformation::instance();
    if (!info)
        return {};
    Status s;
    const auto r = info->reachability();
    // Local, Site and Unknown count as unreachable, unlike having no backend.
    s.reachable = r == QNetworkInformation::Reachability::Online;
    s.viaWifi = info->transportMedium() == QNetworkInformation::TransportMedium::WiFi;
    return s;
}

void SyncReachability::stopMonitoringForTesting()
{
    // Without this, the next startMonitoring would connect the signals a second time.
    if (auto* info = QNetworkInformation::instance())
        disconnect(info, nullptr, this, nullptr);
    m_started = false;
}

void SyncReachability::setOverride(std::optional<Status> status) { m_override = status; }

void SyncReachability::backendChanged()
{
    if (!m_override)
        emit statusChanged(status());
}
