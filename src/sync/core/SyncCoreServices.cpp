#include "sync/core/SyncCoreServices.h"

#include "helper/shell/KRDistributedController.h"
#include "platform/notifications/NotificationCenter.h"

#include <QDBusMessage>
#include <QDBusReply>

namespace {

std::mutex g_mutex;
std::shared_ptr<SyncMainApplicationLink> g_link; // guarded by g_mutex
std::unique_ptr<QDBusConnection> g_powerBus;     // guarded by g_mutex

const QString kLogin1Service = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

void SyncMainApplicationLink::syncStarted(const QString& accountURI)
{
    KRDistributedController::sharedInstance().sendDistributedNotification(
        false, [accountURI](KRMainApplicationProxy& proxy) { proxy.xpc_syncStartedNotification(accountURI); });
}

void SyncMainApplicationLink::syncEnded()
{
    KRDistributedController::sharedInstance().sendDistributedNotification(false, [](KRMainApplicationProxy& proxy) {
        proxy.xpc_syncEndedNotification();
    });
}

void SyncMainApplicationLink::openSyncAccountLogin(const QString& accountURI)
{
    KRDistributedController::sharedInstance().sendDistributedNotification(
        true, [accountURI](KRMainApplicationProxy& proxy) { proxy.xpc_openSyncAccountLogin(accountURI); });
}

void SyncPowerAssertion::setBus(const QDBusConnection& bus)
{
    std::lock_guard lock(g_mutex);
    g_powerBus = std::make_unique<QDBusConnection>(bus);
}

QDBusConnection SyncPowerAssertion::bus()
{
    std::lock_guard lock(g_mutex);
    return g_powerBus ? *g_powerBus : QDBusConnection::systemBus();
}

bool SyncPowerAssertion::create(const QString& why, QString* failure)
{
    QDBusConnection connection = bus();
    if (!connection.isConnected()) {
        if (failure)
            *failure = QStringLiteral("no bus");
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin1Service, kLogin1Path, kLogin1Manager, QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Corvane") << why << QStringLiteral("block");
    QDBusReply<QDBusUnixFileDescriptor> reply = connection.call(call, QDBus::Block, 5000);
    if (!reply.isValid() || !reply.value().isValid()) {
        if (failure)
            *failure = reply.error().isValid() ? reply.error().name() : QStringLiteral("no descriptor");
        return false;
    }
    m_fd = reply.value();
    return true;
}

void SyncPowerAssertion::release()
{
    m_fd = QDBusUnixFileDescriptor();
}

bool SyncSleepWatcher::start()
{
    if (m_started)
        return true;
    m_started = SyncPowerAssertion::bus().connect(kLogin1Service, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForSleep"), this,
                                                  SLOT(prepareForSleep(bool)));
    return m_started;
}

void SyncSleepWatcher::stop()
{
    if (!m_started)
        return;
    SyncPowerAssertion::bus().disconnect(kLogin1Service, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForSleep"), this,
                                         SLOT(prepareForSleep(bool)));
    m_started = false;
}

void SyncSleepWatcher::prepareForSleep(bool sleeping)
{
    platform::NotificationCenter::defaultCenter().post(sleeping ? kWorkspaceWillSleepNotification : kWorkspaceDidWakeNotification);
}

namespace synccore {

std::shared_ptr<SyncMainApplicationLink> mainApplicationLink()
{
    static const auto fallback = std::make_shared<SyncMainApplicationLink>();
    std::lock_guard lock(g_mutex);
    return g_link ? g_link : fallback;
}

void setMainApplicationLink(std::shared_ptr<SyncMainApplicationLink> link)
{
    std::lock_guard lock(g_mutex);
    g_link = std::move(link);
}

} // namespace synccore
