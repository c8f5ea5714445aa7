/*
 * Checks that the fake D-Bus service answers calls as scripted and records them. One reply and one
 * error are scripted first, three blocking calls follow over a separate connection, and then the
 * answers and the log are compared. The log checks depend on the order of those calls.
 */
#include "support/Check.h"
#include "support/FakeMainApplication.h"

#include <QDBusMessage>

using namespace kr::test;

TEST(FakeMainApplication, RecordsAnyCallAndAnswersAsScripted)
{
    FakeMainApplication app;
    KR_ASSERT_OK(app.start());
    app.replyWith(QStringLiteral("Version"), {QStringLiteral("2.0.0"), 7});
    app.failWith(QStringLiteral("OpenItem"), QStringLiteral("com.trelmont.corvane.Error.NoSuchItem"), QStringLiteral("gone"));

    QDBusConnection client = QDBusConnection::connectToBus(app.busAddress(), QStringLiteral("main-app-client"));
    ASSERT_TRUE(client.isConnected());
    // QDBus::Block runs no event loop while it waits, so the fake must be able to answer without
    // this thread's help, within 5 seconds.
    const auto call = [&](const QString& path, const QString& interface, const QString& member, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(FakeMainApplication::kService), path, interface, member);
        m.setArguments(args);
        return client.call(m, QDBus::Block, 5000);
    };
    const QString root = QString::fromLatin1(FakeMainApplication::kPath);

    const QDBusMessage version = call(root, QStringLiteral("com.trelmont.corvane.Info"), QStringLiteral("Version"), {});
    EXPECT_EQ(version.arguments(), (QVariantList{QStringLiteral("2.0.0"), 7}));
    // The error was scripted by member name alone, so it must also apply at this other path and
    // interface.
    const QDBusMessage open = call(root + QStringLiteral("/items"), QStringLiteral("com.trelmont.corvane.Items"),
                                   QStringLiteral("OpenItem"), {QStringLiteral("x-corvane://item/42")});
    EXPECT_EQ(open.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(open.errorName(), QStringLiteral("com.trelmont.corvane.Error.NoSuchItem"));
    const QVariantMap info{{QStringLiteral("count"), 3}, {QStringLiteral("names"), QStringList{QStringLiteral("a")}}};
    // A member nobody scripted gets an empty reply, not an error.
    const QDBusMessage unscripted = call(root, QStringLiteral("com.trelmont.corvane.Sync"), QStringLiteral("Changed"), {info});
    EXPECT_EQ(unscripted.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(unscripted.arguments().isEmpty());

    const auto calls = app.calls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[1].path, root + QStringLiteral("/items"));
    EXPECT_EQ(calls[1].interface, QStringLiteral("com.trelmont.corvane.Items"));
    EXPECT_EQ(calls[1].arguments, QVariantList{QStringLiteral("x-corvane://item/42")});
    ASSERT_EQ(app.calls(QStringLiteral("Changed")).size(), 1);
    // toMap() gives an empty map for a value still wrapped in a QDBusArgument, so these checks
    // also require the recorded arguments to be unpacked.
    const QVariantMap received = app.calls(QStringLiteral("Changed")).first().arguments.value(0).toMap();
    EXPECT_EQ(received.value(QStringLiteral("count")).toInt(), 3);
    EXPECT_EQ(received.value(QStringLiteral("names")).toStringList(), QStringList{QStringLiteral("a")});
    // Qt keeps a named connection open until it is disconnected by name.
    QDBusConnection::disconnectFromBus(QStringLiteral("main-app-client"));
}
