/*
 * Gives a test its own bus connection that can pose as the main application. Calls from the helper
 * reach the Recorder on the bus's thread, which stores them under the peer's mutex and replies.
 * Calls to the helper are built from the shared link names.
 */
#include "MainPeer.h"

#include "shell/LinkNames.h"
#include "support/Wait.h"

#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>

class MainPeer::Recorder : public QDBusVirtualObject {
public:
    explicit Recorder(MainPeer* peer) : m_peer(peer) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        // Arguments are turned into plain values so that tests can compare them directly.
        QVariantList arguments;
        for (const QVariant& a : message.arguments())
            arguments << kr::test::plainDBusValue(a);
        {
            QMutexLocker lock(&m_peer->m_mutex);
            m_peer->m_calls.append({message.path(), message.interface(), message.member(), arguments});
        }
        // The empty reply goes out after the lock is released, and by then the call is already in
        // the list.
        QDBusConnection(connection).send(message.createReply());
        return true;
    }

private:
    MainPeer* m_peer;
};

MainPeer::MainPeer(const QString& connectionName) : m_name(connectionName)
{
    // A connection under its own name has its own unique bus name, so several peers in one process
    // count as different callers.
    m_bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), m_name);
    m_recorder = std::make_unique<Recorder>(this);
    m_bus.registerVirtualObject(KRLinkNames::mainPath(), m_recorder.get(), QDBusConnection::SingleNode);
    m_connected = m_bus.isConnected();
}

MainPeer::~MainPeer() { disconnect(); }

bool MainPeer::takeMainName()
{
    // Without queueing, the request fails at once if another connection owns the name.
    const auto reply = m_bus.interface()->registerService(KRLinkNames::mainService(), QDBusConnectionInterface::DontQueueService);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

bool MainPeer::releaseMainName() { return m_bus.interface()->unregisterService(KRLinkNames::mainService()); }

void MainPeer::disconnect()
{
    // The destructor calls this too, so a second disconnect must do nothing.
    if (!m_connected)
        return;
    m_bus.unregisterObject(KRLinkNames::mainPath());
    QDBusConnection::disconnectFromBus(m_name);
    m_connected = false;
}

QDBusMessage MainPeer::call(const QString& member, const QVariantList& arguments, const QString& interface) const
{
    QDBusMessage m = QDBusMessage::createMethodCall(KRLinkNames::helperService(), KRLinkNames::helperPath(),
                                                    interface.isEmpty() ? KRLinkNames::helperInterface() : interface, member);
    m.setArguments(arguments);
    // Blocks without running an event loop and returns an error message after 5 seconds.
    return QDBusConnection(m_bus).call(m, QDBus::Block, 5000);
}

void MainPeer::send(const QString& member, const QVariantList& arguments, const QString& interface) const
{
    QDBusMessage m = QDBusMessage::createMethodCall(KRLinkNames::helperService(), KRLinkNames::helperPath(),
                                                    interface.isEmpty() ? KRLinkNames::helperInterface() : interface, member);
    m.setArguments(arguments);
    m.setDelayedReply(false);
    // NoBlock returns as soon as the message is sent, so errors from the helper are not seen.
    QDBusConnection(m_bus).call(m, QDBus::NoBlock);
}

QList<kr::test::RecordedCall> MainPeer::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

bool MainPeer::waitForCalls(int count, int timeoutMs) const
{
    return kr::test::waitFor([&] { return calls().size() >= count; }, timeoutMs);
}
