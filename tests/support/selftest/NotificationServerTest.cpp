/*
 * Runs the fake notification service and checks both ends of it: what a D-Bus client gets back
 * from its calls and signals, and what the server object then tells the test it was asked. Each
 * test has a fresh server and one named client connection, opened on the address the started
 * server reports. Replies come back from blocking calls, whereas signals reach the recorders
 * later, so a recorder has to listen before the call or emit that it should catch.
 */
#include "support/Check.h"
#include "support/NotificationServer.h"
#include "support/SignalRecorder.h"

#include <QDBusMessage>
#include <QDBusReply>

using namespace kr::test;

namespace {

// The client side, as the code under test would talk: a connection of its own on the program's
// bus, synchronous calls from the main thread.
class NotificationServerTest : public ::testing::Test {
protected:
    // The server must start first, as the client connects to the address it reports.
    void SetUp() override
    {
        KR_ASSERT_OK(server.start());
        client = QDBusConnection::connectToBus(server.busAddress(), QStringLiteral("notification-client"));
        ASSERT_TRUE(client.isConnected());
    }
    // Qt keeps a named connection until it is disconnected by name; without this the next test
    // would be handed the old one.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("notification-client")); }

    // Blocks for up to 5 seconds. A failure or timeout comes back as an error message and not as
    // an exception, so callers check the type or read an empty argument list.
    QDBusMessage call(const QString& member, const QVariantList& arguments = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(NotificationServer::kService),
                                                        QString::fromLatin1(NotificationServer::kPath),
                                                        QString::fromLatin1(NotificationServer::kInterface), member);
        m.setArguments(arguments);
        return client.call(m, QDBus::Block, 5000);
    }

    // Returns the id the server gave, or 0 for an error reply. The argument types fix the D-Bus
    // signature: the urgency is a uchar so that it travels as a byte.
    uint notify(uint replacesId, const QString& summary)
    {
        const QDBusMessage reply = call(QStringLiteral("Notify"),
            {QStringLiteral("corvane"), replacesId, QStringLiteral("appointment"), summary, QStringLiteral("at 10:00"),
             QStringList{QStringLiteral("snooze"), QStringLiteral("Snooze")},
             QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(uchar(2))}}, 5000});
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toUInt() : 0;
    }

    NotificationServer server;
    // QDBusConnection has no default constructor, so this stays an unconnected placeholder until
    // SetUp().
    QDBusConnection client{QString()};
};

} // namespace

TEST_F(NotificationServerTest, AnswersTheInformationCalls)
{
    EXPECT_EQ(call(QStringLiteral("GetCapabilities")).arguments().value(0).toStringList(),
              (QStringList{QStringLiteral("actions"), QStringLiteral("body")}));
    const QDBusMessage info = call(QStringLiteral("GetServerInformation"));
    ASSERT_EQ(info.type(), QDBusMessage::ReplyMessage) << info.errorMessage().toStdString();
    EXPECT_EQ(info.signature(), QStringLiteral("ssss"));
}

TEST_F(NotificationServerTest, RecordsNotifyAndCloseAndEmitsTheSignalsAsked)
{
    SignalRecorder closed;
    SignalRecorder invoked;
    const QString service = QString::fromLatin1(NotificationServer::kService);
    const QString path = QString::fromLatin1(NotificationServer::kPath);
    const QString interface = QString::fromLatin1(NotificationServer::kInterface);
    ASSERT_TRUE(closed.listen(client, service, path, interface, QStringLiteral("NotificationClosed")));
    ASSERT_TRUE(invoked.listen(client, service, path, interface, QStringLiteral("ActionInvoked")));

    // Two new notifications get 1 and 2; the third replaces 1 and keeps that id, yet adds a record
    // of its own, hence three records with the replacement at index 2.
    const uint first = notify(0, QStringLiteral("Dentist"));
    const uint second = notify(0, QStringLiteral("Standup"));
    const uint replaced = notify(first, QStringLiteral("Dentist, moved"));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(replaced, first);

    const auto recorded = server.notifications();
    ASSERT_EQ(recorded.size(), 3);
    EXPECT_EQ(recorded[2].id, first);
    EXPECT_EQ(recorded[2].replacesId, first);
    EXPECT_EQ(recorded[2].appName, QStringLiteral("corvane"));
    EXPECT_EQ(recorded[2].icon, QStringLiteral("appointment"));
    EXPECT_EQ(recorded[2].summary, QStringLiteral("Dentist, moved"));
    EXPECT_EQ(recorded[2].body, QStringLiteral("at 10:00"));
    EXPECT_EQ(recorded[2].actions, (QStringList{QStringLiteral("snooze"), QStringLiteral("Snooze")}));
    EXPECT_EQ(plainDBusValue(recorded[2].hints.value(QStringLiteral("urgency"))).toInt(), 2);
    EXPECT_EQ(recorded[2].timeout, 5000);

    call(QStringLiteral("CloseNotification"), {second});
    EXPECT_EQ(server.closeRequests(), QList<uint>{second});
    server.emitActionInvoked(first, QStringLiteral("snooze"));
    server.emitNotificationClosed(first, NotificationServer::Dismissed);

    // The close by call comes before the emitted dismissal, so the recorder holds id 2 first and
    // id 1 second.
    ASSERT_TRUE(closed.waitForCount(2));
    EXPECT_EQ(closed.arguments(0), (QVariantList{second, uint(NotificationServer::ClosedByCall)}));
    EXPECT_EQ(closed.arguments(1), (QVariantList{first, uint(NotificationServer::Dismissed)}));
    ASSERT_TRUE(invoked.waitForCount(1));
    EXPECT_EQ(invoked.arguments(0), (QVariantList{first, QStringLiteral("snooze")}));
}
