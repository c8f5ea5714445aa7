/*
 * Carries the helper's calls to the main application and keeps track of which peer that is.
 * KRMainApplicationProxy turns each xpc_ member into an asynchronous D-Bus call;
 * sendDistributedNotification() decides whether a closure runs at once, waits for a launch or goes
 * behind a flush. The endpoint, on its own thread, reports bus events through
 * mainNameOwnerChanged(), peerVanished(), flushPending() and launchTimedOut(), and m_mutex guards
 * the state both sides share. The mutex isn't recursive, so closures, bus calls and methods that
 * lock it themselves run after it is released. Without a successful setupXPCListener() no call can
 * wait for a launch.
 */
#include "shell/KRDistributedController.h"

#include "shell/KRLinkEndpoint.h"
#include "shell/LinkNames.h"

#include "common/logging/KRLog.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/HandOver.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QMetaObject>
#include <QSet>
#include <QThread>

namespace {
// Calls from the main thread to the endpoint on the link's thread, queued under Qt's locks.
char g_endpointHandOver;
} // namespace

// ---- proxy ----

KRMainApplicationProxy::KRMainApplicationProxy(QDBusConnection bus, QString peer, QObject* errorReceiver)
    : m_bus(std::move(bus)), m_peer(std::move(peer)), m_errorReceiver(errorReceiver)
{
}

void KRMainApplicationProxy::send(const QString& interface, const QString& member, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_peer, KRLinkNames::mainPath(), interface, member);
    call.setArguments(arguments);
    // With auto-start off, the bus starts no service for a peer that has gone; the call ends in
    // callFailed() instead.
    call.setAutoStartService(false);
    // One-way for the caller; the answer only tells whether it arrived.
    if (!m_bus.callWithCallback(call, m_errorReceiver, SLOT(callAnswered()), SLOT(callFailed(QDBusError))))
        KR_LOG_ERROR(QStringLiteral("remoteObjectProxyWithErrorHandler: %1").arg(m_bus.lastError().message()));
}

void KRMainApplicationProxy::call(const QString& member, const QVariantList& arguments)
{
    // The few members of the main protocol; every other call is the basic protocol's.
    static const QSet<QString> mainMembers{QStringLiteral("xpc_checkForUpdate"), QStringLiteral("xpc_openCorvaneIDString"),
                                           QStringLiteral("xpc_openSyncAccountLogin")};
    // An unlisted name isn't checked, just sent on the basic interface: "xpc_checkForUpdate" goes
    // to the main one, "xpc_refreshSetting" to the basic one. A new main-protocol member has to be
    // added to the set as well.
    send(mainMembers.contains(member) ? KRLinkNames::mainInterface() : KRLinkNames::basicInterface(), member, arguments);
}

void KRMainApplicationProxy::xpc_checkForUpdate() { send(KRLinkNames::mainInterface(), QStringLiteral("xpc_checkForUpdate"), {}); }

void KRMainApplicationProxy::xpc_openCorvaneIDString(const QString& corvaneID)
{
    send(KRLinkNames::mainInterface(), QStringLiteral("xpc_openCorvaneIDString"), {corvaneID});
}

void KRMainApplicationProxy::xpc_openSyncAccountLogin(const QString& accountURI)
{
    send(KRLinkNames::mainInterface(), QStringLiteral("xpc_openSyncAccountLogin"), {accountURI});
}

void KRMainApplicationProxy::xpc_processChangedDictionary(const QVariantMap& dictionary)
{
    // The braces make a list of one, so the map travels as a single argument rather than one
    // argument per entry.
    send(KRLinkNames::basicInterface(), QStringLiteral("xpc_processChangedDictionary"), {dictionary});
}

void KRMainApplicationProxy::xpc_DatabaseWillClose() { send(KRLinkNames::basicInterface(), QStringLiteral("xpc_DatabaseWillClose"), {}); }
void KRMainApplicationProxy::xpc_DatabaseRefreshed() { send(KRLinkNames::basicInterface(), QStringLiteral("xpc_DatabaseRefreshed"), {}); }

void KRMainApplicationProxy::xpc_refreshSetting(const QString& key)
{
    send(KRLinkNames::basicInterface(), QStringLiteral("xpc_refreshSetting"), {key});
}

void KRMainApplicationProxy::xpc_syncStartedNotification(const QString& accountURI)
{
    send(KRLinkNames::basicInterface(), QStringLiteral("xpc_syncStartedNotification"), {accountURI});
}

void KRMainApplicationProxy::xpc_syncEndedNotification()
{
    send(KRLinkNames::basicInterface(), QStringLiteral("xpc_syncEndedNotification"), {});
}

// ---- controller ----

KRDistributedController& KRDistributedController::sharedInstance()
{
    // Never deleted, so no destructor runs at exit while the link's thread may still use the
    // controller.
    static KRDistributedController* instance = new KRDistributedController();
    return *instance;
}

KRDistributedController::KRDistributedController() = default;

bool KRDistributedController::setupXPCListener(QDBusConnection bus)
{
    KR_LOG_VERBOSE(QStringLiteral("Setting up XPCListener %1").arg(KRLinkNames::helperService()));
    if (m_thread)
        shutdown();
    if (!bus.isConnected()) {
        KR_LOG_ERROR(QStringLiteral("The link can't start: no session bus (%1)").arg(bus.lastError().message()));
        return false;
    }
    m_bus = bus;
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("com.trelmont.corvane.link"));
    // Created without a parent because moveToThread() refuses an object that has one; its deletion
    // hangs on QThread::finished instead.
    m_endpoint = new KRLinkEndpoint(*this, bus);
    m_endpoint->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, m_endpoint, &QObject::deleteLater);
    m_thread->start();
    // QtDBus gives a registered object helpers made on the object's thread: register there.
    QString error;
    platform::dispatch::invokeAndWait<&g_endpointHandOver>(m_endpoint, [this, &error] { error = m_endpoint->start(); });
    if (!error.isEmpty()) {
        KR_LOG_ERROR(error);
        // Undoes a partial start, such as a path exported before the name was refused, and resets
        // m_thread so that isListening() is false.
        shutdown();
        return false;
    }
    return true;
}

void KRDistributedController::shutdown()
{
    if (m_thread) {
        // Runs stop() on the link's thread, where the watchers and the exported object live, while
        // its event loop still turns; after quit() nothing would be left to run it.
        platform::dispatch::invokeAndWait<&g_endpointHandOver>(m_endpoint, [this] { m_endpoint->stop(); });
        m_thread->quit();
        m_thread->wait();
        m_thread.reset();
        m_endpoint = nullptr;
    }
    // Taken only after wait(): handlers on the link's thread lock m_mutex too, so holding it while
    // waiting for them could deadlock.
    std::lock_guard lock(m_mutex);
    m_kept.clear();
    m_pending.clear();
    m_launching = false;
    ++m_launchGeneration;
}

bool KRDistributedController::isListening() const { return m_thread != nullptr; }

QString KRDistributedController::keptConnection() const
{
    std::lock_guard lock(m_mutex);
    return m_kept;
}

int KRDistributedController::pendingDeliveryCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_pending.size());
}

void KRDistributedController::setStatusItemRefresher(std::function<void()> refresher)
{
    m_statusItemRefresher = std::move(refresher);
}

void KRDistributedController::sendDistributedNotification(bool launch, XPCClosure closure)
{
    if (!closure)
        return;
    quint64 generation = 0;
    bool startLaunch = false;
    bool behindFlush = false;
    QString peer;
    {
        std::lock_guard lock(m_mutex);
        peer = m_kept;
        if (!peer.isEmpty() && !m_pending.empty()) {
            // A launched application was just adopted; its waiting calls go first.
            m_pending.push_back(std::move(closure));
            return;
        }
        // m_pending is already empty during a flush, so the count is what shows that older calls
        // are still on the main queue.
        behindFlush = !peer.isEmpty() && m_flushesInFlight > 0;
        if (peer.isEmpty() && launch && m_endpoint) {
            m_pending.push_back(std::move(closure));
            // Three calls in a row with no peer: the first sets m_launching and takes a new
            // generation, the other two only join m_pending, so one launch serves all three.
            startLaunch = !m_launching;
            m_launching = true;
            if (startLaunch)
                generation = ++m_launchGeneration;
        }
    }
    if (behindFlush) {
        QDBusConnection bus = m_bus;
        QObject* receiver = m_endpoint;
        platform::dispatch::mainQueue().async([closure = std::move(closure), bus, peer, receiver]() {
            KRMainApplicationProxy proxy(bus, peer, receiver);
            closure(proxy);
        });
        return;
    }
    if (!peer.isEmpty()) {
        KRMainApplicationProxy proxy(m_bus, peer, m_endpoint);
        closure(proxy);
        return;
    }
    if (!launch)
        return; // the main application isn't connected: nothing is kept for later
    if (!m_endpoint) {
        KR_LOG_ERROR(QStringLiteral("XPC Proxy Object was not available."));
        return;
    }
    if (startLaunch)
        QMetaObject::invokeMethod(
            m_endpoint, platform::dispatch::handedOver<&g_endpointHandOver>([this, generation] { m_endpoint->beginLaunch(generation); }),
            Qt::QueuedConnection);
}

bool KRDistributedController::isOppositeApplicationRunning() const
{
    if (!m_bus.isConnected())
        return false;
    // Asks the bus instead of looking at m_kept, so an application that runs but hasn't called in
    // counts too. Blocks for up to 5 seconds if the bus doesn't answer.
    return !KRLinkEndpoint::nameOwner(m_bus, KRLinkNames::mainService()).isEmpty();
}

bool KRDistributedController::launchOppositeApp()
{
    if (!m_endpoint)
        return KRLinkEndpoint::launchFromDesktopFile();
    // Generation 0 marks a launch no call waits for, so its failure drops nothing. The true below
    // means that the request was queued, not that the application started.
    QMetaObject::invokeMethod(m_endpoint, platform::dispatch::handedOver<&g_endpointHandOver>([this] { m_endpoint->launch(0); }),
                              Qt::QueuedConnection);
    return true;
}

void KRDistributedController::refreshStatusItem()
{
    if (m_statusItemRefresher)
        m_statusItemRefresher();
}

// ---- on the link's thread ----

void KRDistributedController::peerVanished(const QString& uniqueName)
{
    std::lock_guard lock(m_mutex);
    // Only the peer that left: a newer kept peer stays.
    if (m_kept == uniqueName) {
        m_kept.clear();
        KR_LOG_INFO(QStringLiteral("Connection from the main application %1 invalidated").arg(uniqueName));
    }
}

void KRDistributedController::mainNameOwnerChanged(const QString& oldOwner, const QString& newOwner)
{
    {
        std::lock_guard lock(m_mutex);
        if (!oldOwner.isEmpty() && m_kept == oldOwner) {
            m_kept.clear();
            KR_LOG_INFO(QStringLiteral("Connection from the main application %1 interrupted").arg(oldOwner));
        }
        // With nothing waiting, the new owner isn't adopted here; serve() does that at its first
        // call.
        if (newOwner.isEmpty() || m_pending.empty())
            return;
    }
    // Checked without the lock: passesCheck() may block on the bus, and adoptPeer() and
    // flushPending() lock for themselves.
    if (m_endpoint->passesCheck(newOwner)) {
        adoptPeer(newOwner, true);
        flushPending();
    }
}

void KRDistributedController::adoptPeer(const QString& uniqueName, bool logAccepted)
{
    {
        std::lock_guard lock(m_mutex);
        // serve() comes here for each accepted call; returning early keeps the log line and the
        // watch to actual changes of peer.
        if (m_kept == uniqueName)
            return;
        m_kept = uniqueName;
    }
    m_endpoint->watchPeer(uniqueName);
    if (logAccepted)
        KR_LOG_INFO(QStringLiteral("NSXPCListener accepted new connection %1").arg(m_endpoint->describePeer(uniqueName)));
}

void KRDistributedController::flushPending()
{
    std::vector<XPCClosure> waiting;
    QString peer;
    {
        std::lock_guard lock(m_mutex);
        // The swap and the count change under one lock. In between, another thread would see no
        // waiting calls and no flush, and its closure would overtake these.
        waiting.swap(m_pending);
        m_launching = false;
        // The 30-second timer isn't stopped on delivery; the new number makes it miss. Launch 1 is
        // flushed, the generation becomes 2, and launchTimedOut(1) returns without touching newer
        // calls.
        ++m_launchGeneration;
        peer = m_kept;
        if (waiting.empty())
            return;
        ++m_flushesInFlight;
    }
    // Delivered on the main thread, in the order they were sent.
    QDBusConnection bus = m_bus;
    QObject* receiver = m_endpoint;
    platform::dispatch::mainQueue().async([this, waiting = std::move(waiting), bus, peer, receiver]() {
        for (const auto& closure : waiting) {
            KRMainApplicationProxy proxy(bus, peer, receiver);
            closure(proxy);
        }
        // Counted down after the last closure, so a call sent by one of the closures to the kept
        // peer still goes to the back of the queue.
        std::lock_guard lock(m_mutex);
        --m_flushesInFlight;
    });
}

void KRDistributedController::launchTimedOut(quint64 generation)
{
    std::vector<XPCClosure> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (generation != 0 && generation != m_launchGeneration)
            return;
        if (!m_launching)
            return;
        dropped.swap(m_pending);
        m_launching = false;
        ++m_launchGeneration;
    }
    for (size_t i = 0; i < dropped.size(); ++i)
        KR_LOG_ERROR(QStringLiteral("XPC Proxy Object was not available."));
}
