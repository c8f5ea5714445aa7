#pragma once
// The helper's end of the link with the main application, over D-Bus.
//
// The helper owns its bus name and exports the basic and helper protocols at its path. A
// "connection" is a peer: the unique bus name of the main application that last called in. Every
// call is served only when its sender owns the main application's name and runs as this user;
// anyone else gets AccessDenied and nothing changes. The kept peer is the most recent one that
// passed; it is dropped when it leaves the bus (only that peer, never a newer one) or loses the
// main name (an interruption).
//
// Calls to the main application go through sendDistributedNotification(): with a kept peer the
// closure runs at once on the caller's thread; without one, a call that may launch starts the main
// application and is delivered, in order with the other waiting calls, on the main thread as soon
// as a peer that passes the check owns the main name, or dropped after kLaunchWait seconds with
// "XPC Proxy Object was not available.". A call that may not launch is dropped silently.
//
// Threads: calls arrive on the link's own thread. xpc_isSynching and xpc_getVersionInfo reply
// there; every other handler runs on the main thread in arrival order
// (xpc_refreshHelperPreferences 0.5 s after arrival). The kept peer, the waiting calls and the
// peer cache are guarded by m_mutex; everything else is set up and torn down on the main thread.
#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

class QThread;
class KRLinkEndpoint;

// What a closure sends to the main application: one-way calls on the kept peer. A failed delivery
// is logged "remoteObjectProxyWithErrorHandler: " and the error.
class KRMainApplicationProxy {
public:
    KRMainApplicationProxy(QDBusConnection bus, QString peer, QObject* errorReceiver);

    // CorvaneMainXPCProtocol
    void xpc_checkForUpdate();
    void xpc_openCorvaneIDString(const QString& corvaneID);
    void xpc_openSyncAccountLogin(const QString& accountURI);
    // CorvaneBasicXPCProtocol
    void xpc_processChangedDictionary(const QVariantMap& dictionary);
    void xpc_DatabaseWillClose();
    void xpc_DatabaseRefreshed();
    void xpc_refreshSetting(const QString& key);
    void xpc_syncStartedNotification(const QString& accountURI);
    void xpc_syncEndedNotification();

    // Any member of either protocol, by name: what the host relay of the lower layers sends.
    void call(const QString& member, const QVariantList& arguments);

    QString peer() const { return m_peer; }

private:
    void send(const QString& interface, const QString& member, const QVariantList& arguments);
    QDBusConnection m_bus;
    QString m_peer;
    QObject* m_errorReceiver;
};

class KRDistributedController {
public:
    using XPCClosure = std::function<void(KRMainApplicationProxy& proxy)>;

    // How long a launched main application has to take its name before waiting calls are dropped.
    static constexpr int kLaunchWaitMs = 30000;
    // The delay of xpc_refreshHelperPreferences.
    static constexpr double kRefreshPreferencesDelay = 0.5;

    static KRDistributedController& sharedInstance();

    // Exports the protocols and takes the helper's name on `bus`. False (logged) when the name is
    // taken by another helper of this user or the bus can't be reached. Main thread.
    bool setupXPCListener(QDBusConnection bus = QDBusConnection::sessionBus());
    // Stops serving: releases the name, ends the link's thread, forgets the kept peer and drops
    // waiting calls. For tests and the wiring reset; main thread.
    void shutdown();
    bool isListening() const;

    // Any thread. See the header comment.
    void sendDistributedNotification(bool launch, XPCClosure closure);

    // The main application's name has an owner.
    bool isOppositeApplicationRunning() const;
    // Starts the main application: bus activation, else its desktop file's Exec run without a
    // shell. True when a start was requested.
    bool launchOppositeApp();

    // The kept peer's unique name; empty when none.
    QString keptConnection() const;
    // Calls waiting for a launched main application.
    int pendingDeliveryCount() const;

    // Re-evaluates the status item after a settings refresh; installed by the application delegate.
    void setStatusItemRefresher(std::function<void()> refresher);
    void refreshStatusItem();

private:
    friend class KRLinkEndpoint;
    KRDistributedController();

    // On the link's thread.
    void peerVanished(const QString& uniqueName);
    void mainNameOwnerChanged(const QString& oldOwner, const QString& newOwner);
    void adoptPeer(const QString& uniqueName, bool logAccepted);
    void flushPending();
    void launchTimedOut(quint64 generation);

    mutable std::mutex m_mutex;
    QString m_kept;                    // guarded by m_mutex
    std::vector<XPCClosure> m_pending; // guarded by m_mutex; waiting for a launched main application
    bool m_launching = false;          // guarded by m_mutex
    quint64 m_launchGeneration = 0;    // guarded by m_mutex
    // Flushed waiting calls not yet delivered on the main queue: later calls queue behind them, so
    // the main application gets every call in the order it was sent.
    int m_flushesInFlight = 0;         // guarded by m_mutex

    QDBusConnection m_bus{QString()};
    std::unique_ptr<QThread> m_thread;
    KRLinkEndpoint* m_endpoint = nullptr; // lives on m_thread
    std::function<void()> m_statusItemRefresher; // main thread
};
