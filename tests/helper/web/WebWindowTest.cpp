// Web windows load pages from a local server and count what the page asked for.
#include "shell/web/KRWebViewController.h"
#include "support/Check.h"
#include "support/HttpServer.h"
#include "support/Wait.h"

#include <QProgressBar>

#include <gtest/gtest.h>

namespace {

using kr::test::HttpReply;
using kr::test::HttpRoute;
using kr::test::HttpServer;
using kr::test::waitFor;

constexpr int kLoadWaitMs = 60000; // the engine's first start under the sanitizers is slow

HttpReply html(const QByteArray& body)
{
    HttpReply reply;
    reply.headers = {{"Content-Type", "text/html"}};
    reply.body = body;
    return reply;
}

// Each test gets its own server with a page, one image and a redirect. Paths without a route, such
// as /missing.png and /nothing, serve as the failing requests.
class WebWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        KR_ASSERT_OK(server.start());
        HttpReply png;
        png.headers = {{"Content-Type", "image/png"}};
        png.body = QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
        server.addRoute({"GET", "/page", std::nullopt, html("<html><body><img src='/a.png'><img src='/missing.png'>Hello</body></html>")});
        server.addRoute({"GET", "/a.png", std::nullopt, png});
        HttpReply moved;
        moved.status = 302;
        // The redirect target contains the running server's address, so start() has to come before
        // this.
        moved.headers = {{"Location", server.url(QStringLiteral("/page")).toString().toUtf8()}};
        server.addRoute({"GET", "/old", std::nullopt, moved});
    }
    // Windows stay in the controllers() list until they are deleted, and the second test counts
    // that list. TearDown runs before the fixture's members are destroyed, so the windows go while
    // the server still exists.
    void TearDown() override
    {
        for (KRWebViewController* c : KRWebViewController::controllers())
            delete c;
    }
    HttpServer server;
};

TEST_F(WebWindow, APageLoadsWithItsResourcesCountedAndTheIndicatorHidden)
{
    KRWebViewController* window = KRWebViewController::showWebViewWindowWithRequest(server.url(QStringLiteral("/page")));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitFor([&] { return window->hasFinishedLoading(); }, kLoadWaitMs));
    // Waited for separately from the end of loading, since the count may arrive later. The image
    // that can't be found counts too: page, a.png and missing.png make 3.
    ASSERT_TRUE(waitFor([&] { return window->progress().resourceCount >= 3; })); // the page and its two images
    EXPECT_TRUE(window->progress().isDeterminate());
    EXPECT_TRUE(waitFor([&] { return !window->progressIndicator()->isVisible(); }));
    EXPECT_EQ(KRWebViewController::controllers(), QList<KRWebViewController*>{window});
}

TEST_F(WebWindow, ARedirectIsFollowedAndAMissingPageStillFinishes)
{
    KRWebViewController* moved = KRWebViewController::showWebViewWindowWithRequest(server.url(QStringLiteral("/old")));
    KRWebViewController* missing = KRWebViewController::showWebViewWindowWithRequest(server.url(QStringLiteral("/nothing")));
    ASSERT_TRUE(moved && missing);
    ASSERT_TRUE(waitFor([&] { return moved->hasFinishedLoading() && missing->hasFinishedLoading(); }, kLoadWaitMs));
    bool sawPage = false;
    // This test doesn't ask for /page itself, so finding it in the server's log proves that the
    // window followed the redirect from /old.
    for (const auto& r : server.requests())
        sawPage |= r.path == "/page";
    EXPECT_TRUE(sawPage);
    EXPECT_EQ(KRWebViewController::controllers().size(), 2);
}

TEST(WebWindowAddresses, OnlyWebAddressesOpen)
{
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,hi", "http://", "corvane://x"})
        EXPECT_EQ(KRWebViewController::showWebViewWindowWithRequest(QUrl(QString::fromLatin1(address))), nullptr) << address;
}

} // namespace
