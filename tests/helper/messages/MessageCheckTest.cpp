/*
 * Runs KRMessageCheck against a local HTTP server while the program's clock is held at kNow. The
 * tests judge a check by four traces: the notifications handed to the deliverer, the requests the
 * server got, the cache file and the last message id in the settings. SetUp clears the cache file
 * and the id, because both outlast a single test. A test then calls serve() to set the reply and
 * run() to make one complete check, so a second run() in the same test meets the cache the first
 * one left.
 */
#include "services/messages/KRMessageCheck.h"

#include "common/settings/KRDefaultKeys.h"
#include "platform/time/Clock.h"
#include "support/HttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

using kr::test::HttpRoute;
using kr::test::HttpServer;

namespace {

// 2026-06-01 12:00:00 GMT
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0, 0), QTimeZone::utc());

// Both dates go into the JSON unaltered, so a test can pass malformed ones. Without the title
// group just three keys remain: id, dateToShow and dateToExpire.
QByteArray message(int id, const char* show, const char* expire, bool withTitle = true)
{
    QByteArray m = "{\"id\":" + QByteArray::number(id) + ",\"dateToShow\":\"" + show + "\",\"dateToExpire\":\"" + expire + "\"";
    if (withTitle)
        m += ",\"title\":\"News <b>\",\"description\":\"Read it\",\"url\":\"https://example.org\"";
    return m + "}";
}

class MessageCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before any check, since both the show window and the age of the cache are measured
        // on this clock.
        platform::Clock::set(platform::fromQDateTime(kNow));
        QFile::remove(KRMessageCheck::cachePath());
        settings().setInteger(0, KRDefaultKeys::KRMessageLastMessageID);
        ASSERT_EQ(server.start(), QString());
        settings().setObject(server.url(QStringLiteral("/Messages/message.txt")).toString(), KRMessageCheck::kMessageURLKey);
        // Collects the notifications in shown, where a test can count them, in place of delivering
        // them to the desktop.
        check.setDeliverer([this](const platform::UserNotification& n) { shown.append(n); });
    }
    static KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }
    void serve(const QByteArray& body, int status = 200)
    {
        HttpRoute route;
        route.method = "GET";
        route.path = "/Messages/message.txt";
        route.reply.status = status;
        route.reply.body = body;
        server.addRoute(route);
    }
    // The spy exists before check() is called, so a checkFinished emitted during the call is
    // counted. Waiting is done only if none has come yet; otherwise the wait would be for a second
    // signal.
    void run()
    {
        QSignalSpy done(&check, &KRMessageCheck::checkFinished);
        check.check();
        if (done.isEmpty())
            ASSERT_TRUE(done.wait(10000));
    }
    // A missing file and an empty one both give an empty array.
    static QByteArray cached()
    {
        QFile f(KRMessageCheck::cachePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    HttpServer server;
    KRMessageCheck check;
    QList<platform::UserNotification> shown;
};

} // namespace

TEST(MessageDates, OnlyTheExactGmtFormParses)
{
    EXPECT_EQ(KRMessageCheck::parseMessageDate(QStringLiteral("2026-06-01T12:00:00Z")), kNow);
    // In turn: a fraction of a second, a zone offset, no zone at all, a space in place of the T,
    // and empty text. Each must give an invalid date, not a corrected one.
    for (const char* bad : {"2026-06-01T12:00:00.5Z", "2026-06-01T12:00:00+02:00", "2026-06-01T12:00:00", "2026-06-01 12:00:00Z", ""})
        EXPECT_FALSE(KRMessageCheck::parseMessageDate(QString::fromLatin1(bad)).isValid()) << bad;
}

TEST_F(MessageCheck, ShownOnceInsideItsWindowWithTheRecordDate)
{
    // The show date equal to now counts; the record of the download is a date.
    serve(message(3, "2026-06-01T12:00:00Z", "2026-06-02T00:00:00Z"));
    run();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].identifier, QStringLiteral("Alert-ServerMessage"));
    EXPECT_EQ(shown[0].title, QStringLiteral("News <b>"));
    EXPECT_EQ(shown[0].informativeText, QStringLiteral("Read it"));
    EXPECT_EQ(shown[0].actionButtonTitle, QStringLiteral("View"));
    EXPECT_EQ(shown[0].userInfo.value(QStringLiteral("url")).toString(), QStringLiteral("https://example.org"));
    EXPECT_EQ(settings().integerForKey(KRDefaultKeys::KRMessageLastMessageID), 3);
    EXPECT_EQ(settings().dateForKey(KRMessageCheck::kJobKey), kNow);
    EXPECT_EQ(cached(), message(3, "2026-06-01T12:00:00Z", "2026-06-02T00:00:00Z"));

    // The next run reads the fresh cache and shows nothing again.
    run();
    // One request for two runs: the second was answered from the cache file. The message is not
    // repeated because its id 3 is now the recorded one.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(MessageCheck, MessagesOutsideTheRulesAreNotShown)
{
    // With 7 recorded, id 5 is too old but id 8 is new. The cases with id 8 can therefore only be
    // turned down for their dates or their missing keys.
    settings().setInteger(7, KRDefaultKeys::KRMessageLastMessageID);
    const QByteArray cases[] = {
        message(5, "2026-06-01T00:00:00Z", "2026-06-02T00:00:00Z"),          // older id
        message(8, "2026-06-01T12:00:01Z", "2026-06-02T00:00:00Z"),          // not yet
        message(8, "2026-05-01T00:00:00Z", "2026-06-01T11:59:59Z"),          // expired a second ago
        message(8, "2026-06-01T00:00:00+00:00", "2026-06-02T00:00:00Z"),     // zone offset
        message(8, "2026-06-01T00:00:00Z", "2026-06-02T00:00:00Z", false),   // three keys
        "{\"id\":\"nine\",\"dateToShow\":\"2026-06-01T00:00:00Z\",\"dateToExpire\":\"2026-06-02T00:00:00Z\",\"title\":\"x\"}",
        "not json",
        "[1,2,3,4]",
    };
    for (const QByteArray& body : cases) {
        EXPECT_FALSE(check.evaluate(body)) << body.constData();
    }
    EXPECT_TRUE(shown.isEmpty());
    // A message that was turned down must not move the recorded id. If id 8 were recorded while it
    // is "not yet" due, it would count as seen when its time came.
    EXPECT_EQ(settings().integerForKey(KRDefaultKeys::KRMessageLastMessageID), 7);
}

TEST_F(MessageCheck, FailedDownloadsChangeNothingAndAreTriedAgain)
{
    serve("missing", 404);
    run();
    // The body of an error reply must not be cached, or the next run would read "missing" as a
    // fresh message file.
    EXPECT_FALSE(QFileInfo::exists(KRMessageCheck::cachePath()));

    // A stalled server times out; the next run downloads again.
    server.addRoute({"GET", "/Messages/stall.txt", std::nullopt, {200, {}, {}, 0, true}, -1});
    settings().setObject(server.url(QStringLiteral("/Messages/stall.txt")).toString(), KRMessageCheck::kMessageURLKey);
    check.setTimeoutMs(300);
    // run() can't be used here: it would block until the check finishes, while the clock has to be
    // moved between the start and the finish.
    QSignalSpy done(&check, &KRMessageCheck::checkFinished);
    check.check();
    // The 404 request and the stalled one. Waiting for the second makes sure the clock moves while
    // the download is under way, not before it.
    ASSERT_TRUE(server.waitForRequests(2));
    // The client's time-out runs on the program's clock, which this test holds still.
    platform::Clock::advance(1);
    ASSERT_TRUE(done.wait(10000));
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(KRMessageCheck::cachePath()));
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(MessageCheck, ACopyOlderThanADayIsDownloadedAgain)
{
    // This message expired on 2 May, a month before kNow. It is downloaded and cached but not
    // shown, so the notification counted at the end can only be the new one.
    serve(message(3, "2026-05-01T00:00:00Z", "2026-05-02T00:00:00Z"), 200);
    run();
    EXPECT_TRUE(shown.isEmpty());
    // A day later the maker has published a new message.
    HttpServer later;
    // A second server has a request count of its own, which starts at zero. Changing the address
    // alone doesn't make the cached copy stale.
    ASSERT_EQ(later.start(), QString());
    HttpRoute next{"GET", "/Messages/message.txt", std::nullopt, {}, -1};
    next.reply.body = message(4, "2026-06-01T00:00:00Z", "2026-06-03T00:00:00Z");
    later.addRoute(next);
    settings().setObject(later.url(QStringLiteral("/Messages/message.txt")).toString(), KRMessageCheck::kMessageURLKey);

    run(); // still fresh: no download
    EXPECT_TRUE(later.requests().isEmpty());
    // One second past the interval, so the copy is too old whether the limit itself still counts
    // as fresh or not. The new message must still be inside its window at this time.
    platform::Clock::set(platform::fromQDateTime(kNow.addSecs(KRMessageCheck::kIntervalSeconds + 1)));
    run();
    EXPECT_EQ(later.requests().size(), 1);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(settings().integerForKey(KRDefaultKeys::KRMessageLastMessageID), 4);
}

TEST_F(MessageCheck, WithoutAnHttpsAddressNothingIsFetched)
{
    for (const char* address : {"", "http://example.org/Messages/message.txt", "file:///etc/passwd"}) {
        settings().setObject(QString::fromLatin1(address), KRMessageCheck::kMessageURLKey);
        // run() also checks that checkFinished comes for a refused address, so a caller waiting
        // for the signal is not left hanging.
        run();
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(shown.isEmpty());
}
