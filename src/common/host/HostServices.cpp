/*
 * Holds the installed set of host functions and forwards the host:: calls to it. Each forwarding
 * call takes the set from HostServices::current, tests the one function it needs and falls back to
 * a log line, an empty answer or nothing. The version and device facts come from Qt and the bundle
 * and don't use the set.
 */
#include "common/host/HostServices.h"

#include "common/logging/KRLog.h"
#include "platform/bundle/Bundle.h"

#include <QSysInfo>

#include <mutex>

namespace {
std::mutex g_servicesMutex; // guards g_services
// Starts as an empty set rather than a null pointer, so callers of current() test the functions
// but not the pointer.
std::shared_ptr<const HostServices> g_services = std::make_shared<HostServices>();
} // namespace

std::shared_ptr<const HostServices> HostServices::current()
{
    std::lock_guard lock(g_servicesMutex);
    return g_services;
}

// Replaces the whole set instead of changing it in place. A call already under way holds its own
// shared pointer, so the old functions live until it returns.
void HostServices::install(HostServices services)
{
    auto installed = std::make_shared<const HostServices>(std::move(services));
    std::lock_guard lock(g_servicesMutex);
    g_services = std::move(installed);
}

namespace host {

void showAlert(const QString& title, const QString& text)
{
    if (auto services = HostServices::current(); services->showAlert)
        return services->showAlert(title, text);
    KR_LOG_WARN(QStringLiteral("Alert: %1: %2").arg(title, text));
}

void showOverlay(const QString& text, bool untilHidden)
{
    if (auto services = HostServices::current(); services->showOverlay)
        return services->showOverlay(text, untilHidden);
    KR_LOG_INFO(text);
}

void hideOverlay(int delayMs)
{
    if (auto services = HostServices::current(); services->hideOverlay)
        services->hideOverlay(delayMs);
}

void relayToMainApplication(bool mayLaunch, const QString& member, const QVariantList& arguments)
{
    if (auto services = HostServices::current(); services->relayToMainApplication)
        services->relayToMainApplication(mayLaunch, member, arguments);
}

bool setupAssistantIsActive()
{
    auto services = HostServices::current();
    return services->setupAssistantIsActive && services->setupAssistantIsActive();
}

QStringList logFilePaths()
{
    auto services = HostServices::current();
    return services->logFilePaths ? services->logFilePaths() : QStringList();
}

QString systemVersion() { return QSysInfo::prettyProductName(); }

// A host name of nothing but blanks counts as missing; any other comes back as it is, untrimmed.
QString deviceNameForHostName(const QString& hostName)
{
    return hostName.trimmed().isEmpty() ? QStringLiteral("Mac") : hostName;
}

QString deviceName() { return deviceNameForHostName(QSysInfo::machineHostName()); }

QString displayableVersionString()
{
    return QStringLiteral("%1 (%2)")
        .arg(platform::bundle::infoValue(QStringLiteral("CFBundleShortVersionString")).toString(),
             platform::bundle::infoValue(QStringLiteral("CFBundleVersion")).toString());
}

} // namespace host
