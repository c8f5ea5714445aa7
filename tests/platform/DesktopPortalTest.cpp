// Portal calls go out without waiting: a portal that never answers leaves the calling thread
// free, and answers or refusals come back later.
#include "platform/portal/DesktopPortal.h"
#include "support/Check.h"
#include "support/FakeEmailPortal.h"
#include "support/Wait.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using kr::test::FakeEmailPortal;

// Qt keeps connections by name and returns the open one when a name is reused, so each test must
// disconnect it for the next to get a fresh connection.
const QString kConnection = QStringLiteral("portal-test");

QDBusMessage composeEmail()
{
    QDBusMessage call = QDBusMessage::createMethodCall(platform::portal::kService, platform::portal::kPath,
                                                       QString::fromLatin1(FakeEmailPortal::kInterface), QStringLiteral("ComposeEmail"));
    // The portal's arguments go by position: a parent window handle, empty here because there is
    // no window, then the options.
    call << QString() << QVariantMap{{QStringLiteral("subject"), QStringLiteral("Team")}};
    return call;
}

QDBusMessage openURI(const QString& link)
{
    QDBusMessage call = QDBusMessage::createMethodCall(platform::portal::kService, platform::portal::kPath,
                                                       QString::fromLatin1(FakeEmailPortal::kOpenURIInterface), QStringLiteral("OpenURI"));
    call << QString() << link << QVariantMap();
    return call;
}

// Gives each test a newly started portal and a client connection of its own. Members are built
// before SetUp() runs, so the client is connected before the portal starts.
class DesktopPortal : public ::testing::Test {
protected:
    void SetUp() override { KR_ASSERT_OK(portal.start()); }
    void TearDown() override
    {
        // The portal stops first. The disconnect then drops the name, while the connection itself
        // lives until the bus member, which still refers to it, is destroyed.
        portal.stop();
        QDBusConnection::disconnectFromBus(kConnection);
    }
    QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), kConnection);
    FakeEmailPortal portal;
};

} // namespace

// The portal holds both calls unanswered; each send returned at once, so the second call and the
// test's own checks run while the first is still pending.
TEST_F(DesktopPortal, AHungPortalLeavesTheCallerRunning)
{
    ASSERT_TRUE(platform::portal::isRunning(bus));
    portal.setAnswering(false);
    // Shared: the bus answers for the portal when it goes, after this test.
    auto answered = std::make_shared<int>(0);
    platform::portal::send(bus, composeEmail(), [answered](const QString&) { ++*answered; });
    platform::portal::send(bus, openURI(QStringLiteral("addressbook://a%20b")), [answered](const QString&) { ++*answered; });
    ASSERT_TRUE(portal.waitForEmails(1));
    ASSERT_TRUE(portal.waitForLinks(1));
    // The link must arrive with its %20 intact; decoding it on the way would change what the
    // receiver opens.
    EXPECT_EQ(portal.links(), QStringList{QStringLiteral("addressbook://a%20b")});
    // Both calls have reached the portal by now, so zero means they are pending, not that they
    // were never sent.
    EXPECT_EQ(*answered, 0);
}

TEST_F(DesktopPortal, AnswersAndRefusalsComeBackLater)
{
    QDBusMessage unknown = QDBusMessage::createMethodCall(platform::portal::kService, platform::portal::kPath,
                                                          QStringLiteral("org.freedesktop.portal.Fax"), QStringLiteral("Send"));
    // The portal answers here because this test leaves answering on. The third call names an
    // interface the portal doesn't have, so an error comes back in place of an answer.
    const struct {
        const char* name;
        QDBusMessage call;
        bool refused;
    } cases[] = {
        {"compose", composeEmail(), false},
        {"open", openURI(QStringLiteral("https://example.org/")), false},
        {"unknown interface", unknown, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three states: unset while the reply is pending, an empty string for success, and error
        // text for a refusal.
        std::optional<QString> refusal;
        platform::portal::send(bus, c.call, [&](const QString& error) { refusal = error; });
        ASSERT_TRUE(kr::test::waitFor([&] { return refusal.has_value(); }));
        EXPECT_EQ(!refusal->isEmpty(), c.refused) << refusal->toStdString();
    }
}

// Uses no fixture, so no portal is started and nobody owns the service name, though the bus itself
// can be reached.
TEST(DesktopPortalAbsent, IsNotRunningWithoutItsName)
{
    const QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), kConnection);
    EXPECT_FALSE(platform::portal::isRunning(bus));
    QDBusConnection::disconnectFromBus(kConnection);
}
