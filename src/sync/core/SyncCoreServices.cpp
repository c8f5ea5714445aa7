/*
 * Carries the sync core's calls to the outside over the host relay and D-Bus. Notices and sign-in
 * requests go to the main application through a replaceable link. The idle lock and the sleep
 * signal both come from logind on one shared bus, and a sleep signal leaves again as a
 * notification on the default centre. One mutex guards the link and the bus; it is released before
 * the relay or logind is called.
 */
#include "sync/core/SyncCoreServices.h"
#include "platform/StaticInit.h"

#include "common/host/HostServices.h"
#include "platform/notifications/NotificationCenter.h"

#include <QDBusMessage>
#include <QDBusReply>

namespace {

std::mutex g_mutex;
std::shared_ptr<SyncMainApplicationLink> g_link; // guarded by g_mutex
// Null means the system bus. It is a pointer because QDBusConnection has no default constructor.
std::unique_ptr<QDBusConnection> g_powerBus;     // guarded by g_mutex

// The main application's members these calls reach.
const QString kXPCSyncStarted = QStringLiteral("xpc_syncStartedNotification");
const QString kXPCSyncEnded = QStringLiteral("xpc_syncEndedNotification");
const QString kXPCOpenSyncAccountLogin = QStringLiteral("xpc_openSyncAccountLogin");

const QString kLogin1Service = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

void SyncMainApplicationLink::syncStarted(const QString& accountURI)
{
    // The leading flag says whether the relay may launch the main application: false for the two
    // notices, true for the sign-in request.
    host::relayToMainApplication(false, kXPCSyncStarted, {accountURI});
}

void SyncMainApplicationLink::syncEnded() { host::relayToMainApplication(false, kXPCSyncEnded); }

void SyncMainApplicationLink::openSyncAccountLogin(const QString& accountURI)
{
    host::relayToMainApplication(true, kXPCOpenSyncAccountLogin, {accountURI});
}

void SyncPowerAssertion::setBus(const QDBusConnection& bus)
{
    std::lock_guard lock(g_mutex);
    g_powerBus = std::make_unique<QDBusConnection>(bus);
}

QDBusConnection SyncPowerAssertion::bus()
{
    std::lock_guard lock(g_mutex);
    // The copy is a handle on the same connection, so the caller can go on using it after the lock
    // is gone.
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
    // Blocks the calling thread for up to 5000 ms while logind answers.
    QDBusReply<QDBusUnixFileDescriptor> reply = connection.call(call, QDBus::Block, 5000);
    // A reply can be free of errors and still carry no usable descriptor, hence two checks and two
    // kinds of reason: the D-Bus error name, or "no descriptor".
    if (!reply.isValid() || !reply.value().isValid()) {
        if (failure)
            *failure = reply.error().isValid() ? reply.error().name() : QStringLiteral("no descriptor");
        return false;
    }
    // Sharing the descriptor keeps it open after the reply is destroyed. Calling create() while a
    // lock is held takes the new one first and then drops the earlier one.
    m_fd = reply.value();
    return true;
}

void SyncPowerAssertion::release()
{
    // Assigning an empty descriptor gives up this object's hold; the file closes once its last
    // copy is gone, and that ends the lock. With nothing held this changes nothing.
    m_fd = QDBusUnixFileDescriptor();
}

bool SyncSleepWatcher::start()
{
    if (m_started)
        return true;
    // The slot is found by its text signature at run time, so renaming it or changing its argument
    // breaks the connection without a compile error. A failed connect leaves m_started false, and
    // a later start() tries again.
    m_started = SyncPowerAssertion::bus().connect(kLogin1Service, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForSleep"), this,
                                                  SLOT(prepareForSleep(bool)));
    return m_started;
}

void SyncSleepWatcher::stop()
{
    if (!m_started)
        return;
    // This has to reach the same bus as the connect did, so call stop() before setBus() switches
    // to another one.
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
    // Built on first use and kept for the life of the process, so the result is never null. A
    // caller that already holds a link keeps it alive even after it is replaced.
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

const QString kApplicationWillTerminateNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("NSApplicationWillTerminateNotification");
const QString kApplicationDidFinishLaunchingNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("NSApplicationDidFinishLaunchingNotification");
const QString kApplicationDidBecomeActiveNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("NSApplicationDidBecomeActiveNotification");
const QString kWorkspaceWillSleepNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("NSWorkspaceWillSleepNotification");
const QString kWorkspaceDidWakeNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("NSWorkspaceDidWakeNotification");
