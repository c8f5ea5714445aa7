/*
 * Checks that a private bus is separate from the program's bus and disappears with its object, and
 * that services which cannot start say why in one line. The tests work on state the whole process
 * shares, the bus address and PATH in the environment, so the old values are read before anything
 * is started or changed.
 */
#include "support/Check.h"
#include "support/NotificationServer.h"
#include "support/PrivateBus.h"
#include "support/XvfbDisplay.h"

#include <QDBusConnectionInterface>
#include <QTemporaryDir>
#include <functional>

using namespace kr::test;

namespace {

// Asks the bus daemon behind this connection, so the answer holds for that bus alone. The
// connection must be open, as interface() is null without one; a failed query reads as false.
bool nameIsOwned(QDBusConnection bus, const QString& name)
{
    return bus.interface()->isServiceRegistered(name).value();
}

} // namespace

TEST(PrivateBus, IsABusOfItsOwnWhileItRunsAndGoneAfter)
{
    // Read before start(), which puts the private address in this variable; the same value is
    // expected back once the bus is gone.
    const QByteArray programBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Declared outside the block, since the address is tried again after the block's end has
    // destroyed the bus.
    QString address;
    {
        PrivateBus bus;
        KR_ASSERT_OK(bus.start());
        address = bus.address();
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), address.toLocal8Bit());
        EXPECT_NE(address.toLocal8Bit(), programBus);

        // A name taken on the private bus is not seen on the program's bus, and the other way round.
        NotificationServer onPrivate;
        KR_ASSERT_OK(onPrivate.start(address));
        QDBusConnection privateClient = bus.connect();
        ASSERT_TRUE(privateClient.isConnected());
        EXPECT_TRUE(nameIsOwned(privateClient, QString::fromLatin1(NotificationServer::kService)));
        // Without a session bus around the program there is no second bus to compare with.
        if (!programBus.isEmpty()) {
            QDBusConnection programClient = QDBusConnection::connectToBus(QString::fromLocal8Bit(programBus),
                                                                          QStringLiteral("program-bus-client"));
            EXPECT_FALSE(nameIsOwned(programClient, QString::fromLatin1(NotificationServer::kService)));
            QDBusConnection::disconnectFromBus(QStringLiteral("program-bus-client"));
        }
    }
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), programBus);
    const QDBusConnection afterStop = QDBusConnection::connectToBus(address, QStringLiteral("after-stop"));
    EXPECT_FALSE(afterStop.isConnected());
    QDBusConnection::disconnectFromBus(QStringLiteral("after-stop"));
}

// What the pieces say when they cannot run: one line naming what is missing.
TEST(ServiceFailures, AMissingProgramIsNamedInOneLine)
{
    PrivateBus bus;
    XvfbDisplay display;
    const struct {
        std::function<QString()> start;
        QString expected;
    } cases[] = {
        {[&] { return bus.start(); }, QStringLiteral("PrivateBus: dbus-daemon is missing (Debian package dbus)")},
        {[&] { return display.start(); }, QStringLiteral("XvfbDisplay: Xvfb is missing (Debian package xvfb)")},
    };
    QTemporaryDir emptyPath;
    const QByteArray path = qgetenv("PATH");
    // With an empty directory as the whole PATH neither program can be found. The loop uses EXPECT
    // and not ASSERT, so a mismatch still reaches the line that restores PATH for later tests.
    qputenv("PATH", QFile::encodeName(emptyPath.path()));
    for (const auto& c : cases)
        EXPECT_EQ(c.start(), c.expected);
    qputenv("PATH", path);
    EXPECT_FALSE(bus.isRunning());
    EXPECT_TRUE(display.display().isEmpty());
}

TEST(ServiceFailures, ANameAlreadyTakenIsNamedInOneLine)
{
    PrivateBus bus;
    KR_ASSERT_OK(bus.start());
    NotificationServer first;
    NotificationServer second;
    KR_ASSERT_OK(first.start(bus.address()));
    // Both servers want the same well-known name on the same bus, and the first still holds it.
    const QString error = second.start(bus.address());
    EXPECT_TRUE(error.startsWith(QStringLiteral("org.freedesktop.Notifications: the name is already taken")))
        << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1Char('\n')));
    EXPECT_FALSE(second.isRunning());
}
