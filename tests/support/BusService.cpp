#include "support/BusService.h"

#include <QAtomicInt>
#include <QDBusConnectionInterface>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>

namespace kr::test {

namespace {
constexpr int kThreadStopMs = 5000;
QAtomicInt g_serviceCounter;
} // namespace

QVariant plainDBusValue(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return plainDBusValue(value.value<QDBusVariant>().variant());
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return value;
    // Reading a const argument moves along it; each asVariant() takes the next element.
    const QDBusArgument arg = value.value<QDBusArgument>();
    switch (arg.currentType()) {
    case QDBusArgument::ArrayType: {
        QVariantList list;
        arg.beginArray();
        while (!arg.atEnd())
            list.append(plainDBusValue(arg.asVariant()));
        arg.endArray();
        return list;
    }
    case QDBusArgument::StructureType: {
        QVariantList fields;
        arg.beginStructure();
        while (!arg.atEnd())
            fields.append(plainDBusValue(arg.asVariant()));
        arg.endStructure();
        return fields;
    }
    case QDBusArgument::MapType: {
        QVariantMap map;
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            const QVariant key = plainDBusValue(arg.asVariant());
            const QVariant entry = plainDBusValue(arg.asVariant());
            arg.endMapEntry();
            map.insert(key.toString(), entry);
        }
        arg.endMap();
        return map;
    }
    default:
        return plainDBusValue(arg.asVariant());
    }
}

BusService::BusService(QString serviceName) : m_serviceName(std::move(serviceName)) {}

BusService::~BusService()
{
    stop();
}

QString BusService::start(const QString& busAddress)
{
    if (m_running)
        return {};
    m_busAddress = busAddress.isEmpty() ? qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") : busAddress;
    if (m_busAddress.isEmpty())
        return fail(QStringLiteral("no session bus: DBUS_SESSION_BUS_ADDRESS is unset "
                                   "(run the program through scripts/test-one.sh, or start a PrivateBus)"));

    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(m_serviceName);

    m_connectionName = QStringLiteral("kr-test-service-%1").arg(g_serviceCounter.fetchAndAddRelaxed(1));
    QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, m_connectionName);
    if (!bus.isConnected())
        return fail(QStringLiteral("cannot connect to the bus at %1: %2").arg(m_busAddress, bus.lastError().message()));
    const bool exported = exportObjects(bus);
    for (QObject* object : std::as_const(m_adopted)) {
        object->moveToThread(m_thread.get());
        QObject::connect(m_thread.get(), &QThread::finished, object, &QObject::deleteLater);
    }
    m_adopted.clear();
    // Started once its objects are made: what they were given is the thread's before any call
    // (the thread checker sees the start, not Qt's queue that hands calls over).
    m_thread->start();
    if (!exported)
        return fail(QStringLiteral("cannot export its objects: ") + bus.lastError().message());

    const auto reply = bus.interface()->registerService(m_serviceName, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid())
        return fail(QStringLiteral("cannot take the name: ") + reply.error().message());
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return fail(QStringLiteral("the name is already taken on the bus at ") + m_busAddress);
    m_running = true;
    return {};
}

QString BusService::fail(const QString& why)
{
    stop();
    return m_serviceName + QStringLiteral(": ") + why;
}

void BusService::stop()
{
    // The thread ends first: calls already running finish, and the exported objects are freed
    // as it ends, which unregisters them. Only then does the connection go: its own thread walks
    // the objects still registered, and would read one while the service thread frees it. A call
    // arriving meanwhile gets "no such object".
    if (m_thread) {
        m_thread->quit();
        m_thread->wait(kThreadStopMs);
        m_thread.reset();
    }
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    m_connectionName.clear();
    m_running = false;
}

bool BusService::exportObject(QDBusConnection& bus, const char* path, QObject* object, bool withProperties)
{
    adopt(object);
    QDBusConnection::RegisterOptions options = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals;
    if (withProperties)
        options |= QDBusConnection::ExportAllProperties;
    return bus.registerObject(QString::fromLatin1(path), object, options);
}

void BusService::sendSignal(const QString& path, const QString& interface, const QString& name,
                            const QVariantList& arguments) const
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    QDBusConnection(m_connectionName).send(signal);
}

} // namespace kr::test
