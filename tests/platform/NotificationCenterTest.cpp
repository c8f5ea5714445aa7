/*
 * Checks how notifications find their observers, within the process and over the session bus. In
 * the local center, post() calls the matching observers directly on the posting thread, so results
 * can be read as soon as it returns. The distributed center delivers through the event loop, so
 * its test has to process events until the callback has run. Observers capture locals by reference
 * and must not be called once those are gone.
 */
#include "platform/notifications/DistributedNotificationCenter.h"
#include "platform/notifications/NotificationCenter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <thread>

using platform::Notification;
using platform::NotificationCenter;

TEST(NotificationCenter, DeliversByNameAndSender)
{
    NotificationCenter c;
    int a = 0, b = 0, any = 0;
    // Senders are told apart by address alone; their values are never read. A null sender in
    // addObserver() means any sender.
    int senderA = 0, senderB = 0;
    c.addObserver(QStringLiteral("N"), &senderA, [&](const Notification&) { ++a; });
    c.addObserver(QStringLiteral("N"), &senderB, [&](const Notification&) { ++b; });
    c.addObserver(QStringLiteral("N"), nullptr, [&](const Notification& n) {
        ++any;
        EXPECT_EQ(n.userInfo.value(QStringLiteral("k")).toInt(), 7);
    });
    c.post(QStringLiteral("N"), &senderA, {{QStringLiteral("k"), 7}});
    c.post(QStringLiteral("Other"), &senderA);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    // The post named "Other" reaches nobody: an observer open to any sender still filters by name.
    EXPECT_EQ(any, 1);
}

TEST(NotificationCenter, DeliveryOnPostingThread)
{
    NotificationCenter c;
    std::thread::id seen;
    c.addObserver(QStringLiteral("T"), nullptr, [&](const Notification&) { seen = std::this_thread::get_id(); });
    std::thread::id poster;
    std::thread t([&] {
        poster = std::this_thread::get_id();
        c.post(QStringLiteral("T"));
    });
    t.join();
    // The posting thread runs no event loop, so the observer must have run inside post(). The join
    // makes both ids readable here.
    EXPECT_EQ(seen, poster);
}

TEST(NotificationCenter, RemovalDuringDeliveryStopsLaterObservers)
{
    NotificationCenter c;
    // Declared ahead of the first observer, which captures it by reference, because the real token
    // exists only after the second registration.
    NotificationCenter::Token second = 0;
    int firstCalls = 0, secondCalls = 0;
    c.addObserver(QStringLiteral("R"), nullptr, [&](const Notification&) {
        ++firstCalls;
        c.removeObserver(second);
    });
    second = c.addObserver(QStringLiteral("R"), nullptr, [&](const Notification&) { ++secondCalls; });
    c.post(QStringLiteral("R"));
    // The first observer now removes a token that is already gone, which must do nothing.
    c.post(QStringLiteral("R"));
    EXPECT_EQ(firstCalls, 2);
    EXPECT_EQ(secondCalls, 0);

    // An observer removing itself while it runs.
    NotificationCenter::Token self = 0;
    int selfCalls = 0;
    self = c.addObserver(QStringLiteral("S"), nullptr, [&](const Notification&) {
        ++selfCalls;
        c.removeObserver(self);
    });
    c.post(QStringLiteral("S"));
    c.post(QStringLiteral("S"));
    EXPECT_EQ(selfCalls, 1);
}

TEST(NotificationCenter, ObserverTokenAndOwnerRemoval)
{
    NotificationCenter c;
    int calls = 0;
    {
        // The token object removes the observer when the scope ends, so the post after the block
        // isn't counted.
        platform::ObserverToken t(c, c.addObserver(QStringLiteral("X"), nullptr, [&](const Notification&) { ++calls; }));
        c.post(QStringLiteral("X"));
    }
    c.post(QStringLiteral("X"));
    EXPECT_EQ(calls, 1);

    int owner = 0;
    c.addObserver(&owner, QStringLiteral("Y"), nullptr, [&](const Notification&) { ++calls; });
    c.addObserver(&owner, QStringLiteral("Z"), nullptr, [&](const Notification&) { ++calls; });
    // Two rather than three also confirms that the observer of "X" is gone. The owner, again just
    // an address, then removes both of its observers despite their different names.
    EXPECT_EQ(c.observerCount(), 2u);
    c.removeObserversOwnedBy(&owner);
    EXPECT_EQ(c.observerCount(), 0u);
}

TEST(DistributedNotificationCenter, RoundTripOverSessionBus)
{
    auto& dc = platform::DistributedNotificationCenter::defaultCenter();
    if (!dc.isConnected())
        GTEST_SKIP() << "no session bus";
    QString got;
    int value = 0;
    auto token = dc.addObserver(QStringLiteral("com.trelmont.corvane.test.PlatformRoundTrip"), [&](const Notification& n) {
        got = n.name;
        value = n.userInfo.value(QStringLiteral("v")).toInt();
    });
    ASSERT_TRUE(dc.post(QStringLiteral("com.trelmont.corvane.test.PlatformRoundTrip"), {{QStringLiteral("v"), 3}}));
    QElapsedTimer t;
    t.start();
    // The five-second limit turns a lost notification into a failed check below instead of a hang.
    while (got.isEmpty() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(got, QStringLiteral("com.trelmont.corvane.test.PlatformRoundTrip"));
    EXPECT_EQ(value, 3);
    // The default center outlives this test, so the observer has to go before the locals it
    // captured.
    dc.removeObserver(token);
}
