#pragma once
// The helper's link on a connection of its own to the test's bus, with recording sync and alarm
// stand-ins, and the main application played by MainPeer.
#include "LogCapture.h"
#include "MainPeer.h"
#include "Recorders.h"

#include "Wiring.h"
#include "shell/KRDistributedController.h"
#include "support/Wait.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KRWiring::reset();
        KRWiring::install();
        KRNeighbourServices::setSync(sync);
        KRNeighbourServices::setAlarms(alarms);
        bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("helper-under-test"));
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(link().setupXPCListener(bus));
    }
    void TearDown() override
    {
        link().setStatusItemRefresher({}); // a test's refresher may hold its locals
        KRWiring::reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("helper-under-test"));
    }
    static KRDistributedController& link() { return KRDistributedController::sharedInstance(); }

    // The peer calls the helper once so that the link keeps it.
    void connectPeer(MainPeer& peer)
    {
        ASSERT_TRUE(peer.takeMainName());
        const QDBusMessage reply = peer.call(QStringLiteral("xpc_getVersionInfo"), {}, {});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        ASSERT_TRUE(kr::test::waitFor([&] { return link().keptConnection() == peer.uniqueName(); }));
    }

    std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();
    std::shared_ptr<RecordingAlarms> alarms = std::make_shared<RecordingAlarms>();
    QDBusConnection bus{QString()};
};
