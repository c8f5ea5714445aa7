/*
 * Drives the fake login and time services through D-Bus as a client would, then compares the
 * replies and signals with what the fakes recorded. The fixture opens one named client connection
 * on the session bus, and each test starts the fake it needs. Recorders listen before the action
 * that raises their signal. The inhibitor test also depends on who still holds a copy of a file
 * descriptor, and the time test on the program's settable clock.
 */
#include "support/TestClock.h"
#include "support/Check.h"
#include "support/FakeLogin1.h"
#include "support/FakeTimedate1.h"
#include "support/SignalRecorder.h"

#include "platform/time/Clock.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

using namespace kr::test;

namespace {

class SystemServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The real services live on the system bus; here they are reached at the session bus
        // address from the environment.
        client = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                               QStringLiteral("system-services-client"));
        ASSERT_TRUE(client.isConnected());
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("system-services-client"));
    }

    // The interface is a parameter of its own because one object is asked both through its own
    // interface and through the standard Properties interface.
    QDBusMessage call(const char* service, const char* path, const QString& interface, const QString& member,
                      const QVariantList& arguments = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                        interface, member);
        m.setArguments(arguments);
        return client.call(m, QDBus::Block, 5000);
    }

    QDBusConnection client{QString()};
    // Clock::set() is static, so the time a test sets belongs to the whole program and not to the
    // fixture.
    kr::test::ClockRestorer clockRestorer;
};

} // namespace

TEST_F(SystemServicesTest, Login1HandsOutAnInhibitorThatIsReleasedWhenItsDescriptorCloses)
{
    FakeLogin1 login1;
    KR_ASSERT_OK(login1.start());
    SignalRecorder sleep;
    ASSERT_TRUE(sleep.listen(client, QString::fromLatin1(FakeLogin1::kService), QString::fromLatin1(FakeLogin1::kPath),
                             QString::fromLatin1(FakeLogin1::kInterface), QStringLiteral("PrepareForSleep")));

    QDBusMessage reply = call(FakeLogin1::kService, FakeLogin1::kPath, QString::fromLatin1(FakeLogin1::kInterface),
        QStringLiteral("Inhibit"),
        {QStringLiteral("sleep"), QStringLiteral("corvane"), QStringLiteral("Saving the store"), QStringLiteral("delay")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.signature(), QStringLiteral("h"));
    // Kept behind a pointer so that the test can drop this copy at a chosen moment. Copies share
    // one descriptor, which stays open until the last of them is gone.
    auto lock = std::make_unique<QDBusUnixFileDescriptor>(reply.arguments().value(0).value<QDBusUnixFileDescriptor>());
    ASSERT_TRUE(lock->isValid());

    ASSERT_EQ(login1.inhibitors().size(), 1);
    const FakeLogin1::Inhibitor held = login1.inhibitors().first();
    EXPECT_EQ(QStringList({held.what, held.who, held.why, held.mode}),
              QStringList({QStringLiteral("sleep"), QStringLiteral("corvane"), QStringLiteral("Saving the store"),
                           QStringLiteral("delay")}));
    EXPECT_FALSE(login1.isReleased(0));

    // The pair stands for going to sleep (true) and waking up (false); the recorder must show them
    // in that order.
    login1.emitPrepareForSleep(true);
    login1.emitPrepareForSleep(false);
    ASSERT_TRUE(sleep.waitForCount(2));
    EXPECT_EQ(sleep.arguments(0), QVariantList{true});
    EXPECT_EQ(sleep.arguments(1), QVariantList{false});

    // The reply message still holds a copy of the descriptor; both must go.
    lock.reset();
    EXPECT_FALSE(login1.isReleased(0));
    // Overwriting the message drops the last copy and so closes the descriptor. The fake may
    // notice that a little later, hence a wait here where the check above could ask directly.
    reply = QDBusMessage();
    EXPECT_TRUE(login1.waitForRelease(0));
}

TEST_F(SystemServicesTest, Timedate1ServesItsPropertiesAndAnnouncesATimezoneChange)
{
    FakeTimedate1 timedate(QStringLiteral("Europe/Berlin"));
    KR_ASSERT_OK(timedate.start());
    SignalRecorder changes;
    ASSERT_TRUE(changes.listen(client, QString::fromLatin1(FakeTimedate1::kService),
                               QString::fromLatin1(FakeTimedate1::kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                               QStringLiteral("PropertiesChanged")));
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const QString interface = QString::fromLatin1(FakeTimedate1::kInterface);

    platform::Clock::set(0); // 2001-01-01 00:00 GMT
    const QDBusMessage all = call(FakeTimedate1::kService, FakeTimedate1::kPath, properties, QStringLiteral("GetAll"), {interface});
    ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage) << all.errorMessage().toStdString();
    const QVariantMap values = plainDBusValue(all.arguments().value(0)).toMap();
    EXPECT_EQ(values.value(QStringLiteral("Timezone")).toString(), QStringLiteral("Europe/Berlin"));
    EXPECT_TRUE(values.value(QStringLiteral("NTP")).toBool());
    // Clock time 0 is 2001-01-01, which lies 978307200 seconds after the Unix epoch; the property
    // counts microseconds from that epoch. The product needs 64 bits, hence the ull suffixes.
    EXPECT_EQ(values.value(QStringLiteral("TimeUSec")).toULongLong(), 978307200ull * 1000000ull);

    const QDBusMessage set = call(FakeTimedate1::kService, FakeTimedate1::kPath, interface, QStringLiteral("SetTimezone"),
                                  {QStringLiteral("Asia/Tokyo"), false});
    ASSERT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
    ASSERT_EQ(timedate.calls().size(), 1);
    EXPECT_EQ(timedate.calls().first().member, QStringLiteral("SetTimezone"));
    EXPECT_EQ(timedate.calls().first().arguments, (QVariantList{QStringLiteral("Asia/Tokyo"), false}));
    ASSERT_TRUE(changes.waitForCount(1));
    // The signal carries the interface, the changed values and the names of properties without a
    // value sent. The new zone is sent along, so the last list is empty.
    EXPECT_EQ(changes.arguments(0),
              (QVariantList{interface, QVariantMap{{QStringLiteral("Timezone"), QStringLiteral("Asia/Tokyo")}}, QStringList{}}));

    // Reads the property again, because the signal alone would not show that the stored value
    // changed.
    const QDBusMessage zone = call(FakeTimedate1::kService, FakeTimedate1::kPath, properties, QStringLiteral("Get"),
                                   {interface, QStringLiteral("Timezone")});
    EXPECT_EQ(plainDBusValue(zone.arguments().value(0)).toString(), QStringLiteral("Asia/Tokyo"));
}
