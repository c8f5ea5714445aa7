// The fire-and-forget fetcher: status errors with the body, redirects, its own lifetime and reuse.
#include "platform/http/HalvardHttpFetcher.h"

#include "support/Check.h"
#include "support/HttpServer.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace platform::http;
using kr::test::HttpReply;
using kr::test::HttpServer;

namespace {

// gtest builds a new fixture, and so a new server with no routes, for each test. The list of live
// fetchers is static and carries over from one test to the next.
class HalvardHttpFetcherTest : public ::testing::Test {
protected:
    void SetUp() override { KR_ASSERT_OK(server.start()); }
    void route(const QByteArray& path, int status, const QByteArray& body, kr::test::HttpHeaders headers = {})
    {
        HttpReply r;
        r.status = status;
        r.body = body;
        r.headers = std::move(headers);
        server.addRoute({"GET", path, std::nullopt, r, -1});
    }
    Request request(const QString& path)
    {
        Request r;
        r.url = server.url(path);
        return r;
    }

    // What the completion block was given. Success has data, perhaps empty, and a null error;
    // failure has no data, and for an HTTP status the answer's body is in the error.
    struct Outcome {
        std::optional<QByteArray> data;
        HttpError error;
    };
    // Fires a fetch without keeping the fetcher and waits for its block.
    Outcome fire(const QString& path)
    {
        // Empty until the block runs, so even an answer with an empty body and a null error is
        // seen as having arrived.
        std::optional<Outcome> out;
        HalvardHttpFetcher::fetchWithRequest(request(path), [&](const std::optional<QByteArray>& data, const HttpError& error) {
            out = Outcome{data, error};
        });
        EXPECT_TRUE(kr::test::waitFor([&] { return out.has_value(); }));
        // After a timeout the caller gets an Outcome without data instead of reading an empty
        // optional; the failed expectation above has already marked the test.
        return out.value_or(Outcome{});
    }

    HttpServer server;
};

TEST_F(HalvardHttpFetcherTest, StatusesFrom300AreErrorsCarryingTheBody)
{
    route("/missing", 404, "<h1>Not here</h1>");
    const Outcome missing = fire(QStringLiteral("/missing"));
    EXPECT_FALSE(missing.data.has_value());
    EXPECT_EQ(missing.error.domain, kHTTPStatusDomain);
    EXPECT_EQ(missing.error.code, 404);
    EXPECT_EQ(missing.error.body, "<h1>Not here</h1>");

    route("/empty", 204, {});
    const Outcome empty = fire(QStringLiteral("/empty"));
    // A 204 is a success with nothing in it: data must be present and empty, since absent data
    // stands for failure. ASSERT guards the dereference that follows.
    ASSERT_TRUE(empty.data.has_value());
    EXPECT_TRUE(empty.data->isEmpty());
    EXPECT_TRUE(empty.error.isNull());
}

// 304 answers "unchanged" only to a request that asked with a validator; otherwise it is a status
// like any other.
TEST_F(HalvardHttpFetcherTest, NotModifiedIsNoErrorOnlyForAConditionalRequest)
{
    route("/feed.ics", 304, {}, {{"ETag", "\"v1\""}});
    EXPECT_EQ(fire(QStringLiteral("/feed.ics")).error.code, kHTTPStatusNotModified);

    Request conditional = request(QStringLiteral("/feed.ics"));
    // This header is the only difference from the request above, so it alone turns the 304 from an
    // error into a success.
    conditional.headers = {{kIfNoneMatchHeader, "\"v1\""}};
    std::optional<Outcome> out;
    // Kept here, unlike in fire(), because the status is read after the block has run. With a null
    // error and empty data, statusCode() is what tells this 304 from an empty 200.
    std::shared_ptr<HalvardHttpFetcher> fetcher =
        HalvardHttpFetcher::fetchWithRequest(conditional, [&](const std::optional<QByteArray>& data, const HttpError& error) {
            out = Outcome{data, error};
        });
    ASSERT_TRUE(kr::test::waitFor([&] { return out.has_value(); }));
    EXPECT_TRUE(out->error.isNull());
    // Compares an optional with a value, so absent data would fail here too.
    EXPECT_EQ(out->data, QByteArray());
    EXPECT_EQ(fetcher->statusCode(), kHTTPStatusNotModified);
}

TEST_F(HalvardHttpFetcherTest, MovedPermanentlyIsFollowed)
{
    // The Location has no host, so it must be resolved against the address of the request.
    route("/old.ics", 301, {}, {{"Location", "/new.ics"}});
    route("/new.ics", 200, "BEGIN:VCALENDAR");
    const Outcome moved = fire(QStringLiteral("/old.ics"));
    EXPECT_TRUE(moved.error.isNull());
    EXPECT_EQ(moved.data.value_or(QByteArray()), "BEGIN:VCALENDAR");
}

TEST_F(HalvardHttpFetcherTest, AnUnreferencedFetcherCallsItsBlockAndIsThenReleased)
{
    route("/a", 200, "body");
    // Watches the fetcher without keeping it alive.
    std::weak_ptr<HalvardHttpFetcher> weak;
    bool called = false;
    {
        auto fetcher = HalvardHttpFetcher::fetchWithRequest(request(QStringLiteral("/a")),
                                                            [&](const std::optional<QByteArray>&, const HttpError&) { called = true; });
        weak = fetcher;
    }
    EXPECT_FALSE(weak.expired()); // the live list keeps it
    ASSERT_TRUE(kr::test::waitFor([&] { return called; }));
    // Waited for separately, because the block may run before the live list has dropped its
    // reference.
    ASSERT_TRUE(kr::test::waitFor([&] { return weak.expired(); }));
    // The count covers the whole process, so zero also means that earlier tests left no fetcher
    // behind.
    EXPECT_EQ(HalvardHttpFetcher::liveFetcherCount(), 0);
}

// As the feed thread uses it: the block drops the owner's reference while the main thread drains
// its queue (where the live list lets go), so the last reference often goes on the fetcher's own
// thread, inside the read handler of the socket that finished the answer.
TEST_F(HalvardHttpFetcherTest, FetchersReleasedOnTheirThreadWhileTheOwnerDropsThemSurvive)
{
    route("/feed.ics", 200, QByteArray("BEGIN:VCALENDAR\r\n").repeated(64));
    route("/gone.ics", 410, "gone");
    constexpr int kRounds = 1000;
    QThread feedThread;
    feedThread.start();
    QObject context;
    // Calls invoked on this object from the main thread are queued to the feed thread, because
    // that is where the object now lives.
    context.moveToThread(&feedThread);
    std::atomic<int> finished{0};
    std::atomic<int> failures{0};
    // Shared by the queued calls and the blocks. It needs no lock as long as its members are
    // touched on the feed thread alone.
    struct Holder {
        std::shared_ptr<HalvardHttpFetcher> fetcher; // touched on the feed thread only
        std::vector<std::weak_ptr<HalvardHttpFetcher>> made; // appended on the feed thread
    };
    auto holder = std::make_shared<Holder>();
    for (int i = 0; i < kRounds; ++i) {
        // Every fifth round asks for the 410, so of 1000 rounds 800 end with data and 200 with an
        // error, and both ways of finishing meet the release.
        const Request r = request(i % 5 == 4 ? QStringLiteral("/gone.ics") : QStringLiteral("/feed.ics"));
        const bool expectData = i % 5 != 4;
        QMetaObject::invokeMethod(&context, [&, holder, r, expectData] {
            // The reset inside the block counts on this assignment having been made first. A block
            // run from within fetchWithRequest() would reset an empty pointer, and the assignment
            // would then keep the fetcher.
            holder->fetcher = HalvardHttpFetcher::fetchWithRequest(r, [&, holder, expectData](const std::optional<QByteArray>& data, const HttpError&) {
                holder->fetcher.reset();
                if (data.has_value() != expectData)
                    ++failures;
                // Raised last: the main thread goes on to the next round as soon as it sees the
                // count, so the verdict must be in by then.
                ++finished;
            });
            holder->made.push_back(holder->fetcher);
        });
        // The main queue is served at once, as the helper's busy main thread does now and then.
        ASSERT_TRUE(kr::test::waitFor([&] { return finished.load() == i + 1; }, 20000)) << "round " << i;
    }
    ASSERT_TRUE(kr::test::waitFor([] { return HalvardHttpFetcher::liveFetcherCount() == 0; }));
    // A fetcher freed on the main thread hands its client to the feed thread: the thread must
    // still run then, or the client is never freed.
    std::vector<std::weak_ptr<HalvardHttpFetcher>> made;
    // The vector belongs to the feed thread, so it is copied there, and the blocking call makes
    // the copy complete before the main thread reads it.
    QMetaObject::invokeMethod(&context, [&] { made = holder->made; }, Qt::BlockingQueuedConnection);
    ASSERT_TRUE(kr::test::waitFor([&] { return std::all_of(made.begin(), made.end(), [](const auto& f) { return f.expired(); }); }));
    // A QObject can be moved away only from the thread it lives in, so the move runs there. It
    // must be done before the thread ends, as the context is destroyed on the main thread.
    QMetaObject::invokeMethod(&context, [&context] { context.moveToThread(QCoreApplication::instance()->thread()); },
                              Qt::BlockingQueuedConnection);
    // quit() only asks the event loop to end; wait() is needed because a QThread must not be
    // destroyed while it runs.
    feedThread.quit();
    feedThread.wait();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(HalvardHttpFetcherTest, StartingTwiceOrWithoutARequestIsRefused)
{
    route("/a", 200, "body");
    int calls = 0;
    auto fetcher = std::make_shared<HalvardHttpFetcher>(request(QStringLiteral("/a")));
    EXPECT_TRUE(fetcher->beginFetchWithCompletionBlock([&](const std::optional<QByteArray>&, const HttpError&) { ++calls; }));
    // Adding 10 shows which block ran: 1 is the first alone, 10 the second alone and 11 both.
    EXPECT_FALSE(fetcher->beginFetchWithCompletionBlock([&](const std::optional<QByteArray>&, const HttpError&) { calls += 10; }));
    ASSERT_TRUE(kr::test::waitFor([&] { return calls > 0; }));
    // The condition is never true, so this waits out its 50 ms and gives a second call the time to
    // appear.
    kr::test::waitFor([] { return false; }, 50);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(fetcher->statusCode(), 200);

    auto empty = std::make_shared<HalvardHttpFetcher>();
    // Without a request the start is refused through the return value.
    EXPECT_FALSE(empty->beginFetchWithCompletionBlock([](const std::optional<QByteArray>&, const HttpError&) {}));
}

TEST_F(HalvardHttpFetcherTest, ItsLogShowsNoQueryOrUserInfo)
{
    route("/feed.ics", 200, "x");
    QUrl url = server.url(QStringLiteral("/feed.ics?k=PRIVATE"));
    url.setUserInfo(QStringLiteral("ann:PASS"));
    Request r;
    r.url = url;
    std::shared_ptr<HalvardHttpFetcher> fetcher;
    bool done = false;
    fetcher = HalvardHttpFetcher::fetchWithRequest(r, [&](const std::optional<QByteArray>&, const HttpError&) { done = true; });
    ASSERT_TRUE(kr::test::waitFor([&] { return done; }));
    // The server did get the query, so the secret is kept out of the log only and the request
    // itself is unchanged.
    EXPECT_EQ(server.requests().first().query, "k=PRIVATE");
    const QString log = fetcher->requestLog().join(QLatin1Char('\n'));
    // Checked first, because an empty log would satisfy the two checks below.
    EXPECT_TRUE(log.contains(QLatin1String("/feed.ics"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("PRIVATE"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("PASS"))) << log.toStdString();
}

TEST_F(HalvardHttpFetcherTest, OnlyWebAddressesAreFetched)
{
    Request file;
    file.url = QUrl(QStringLiteral("file:///etc/passwd"));
    std::optional<HttpError> error;
    // A refused scheme is still reported through the block. A caller that waits for its block, as
    // this test does, would otherwise wait in vain.
    HalvardHttpFetcher::fetchWithRequest(file, [&](const std::optional<QByteArray>& data, const HttpError& e) {
        EXPECT_FALSE(data.has_value());
        error = e;
    });
    ASSERT_TRUE(kr::test::waitFor([&] { return error.has_value(); }));
    EXPECT_EQ(error->code, URLErrorUnsupportedURL);
}

} // namespace
