// The request layer against the fake Toodledo: the form body, token renewal, missing or refused
// credentials, service error codes, resends after a stall and a lost connection, busy answers.
#include "ToodledoFixture.h"

using namespace toodledo_test;

// The tests script an exchange with route(): an answer given with a count of 1 serves one request,
// and the route added after it for the same path serves the next. The order of the route() calls
// is therefore part of each scenario.
class RequestLayerTest : public ToodledoFixture {};

TEST_F(RequestLayerTest, UploadOnlyFetchesOnlyTheAccountWithTheTokenFirstInTheBody)
{
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    const QVariantMap results = run(kSyncTypeUploadOnly);
    EXPECT_FALSE(error());
    EXPECT_EQ(results.value(QStringLiteral("email")).toString(), QStringLiteral("ann@example.org"));
    ASSERT_EQ(server.requests().size(), 1);
    const auto request = server.requests().first();
    EXPECT_EQ(request.path, "/3/account/get.php");
    EXPECT_EQ(request.method, "POST");
    // The whole body is compared, so an extra field or a token in another place fails here. AT-1
    // is the token this run starts with, which is also why the log is searched for it below.
    EXPECT_EQ(request.body, "access_token=AT-1");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(op->subscriptionLevel(), 1);
    // The token never reaches the request log.
    const QString log = op->requestLog().join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral("account/get.php"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("AT-1"))) << log.toStdString();
}

TEST_F(RequestLayerTest, TheAccountPanesFetchUsesTheFreshSignInAndAnswersTheEmail)
{
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    OAuth2Authentication fresh = ToodledoSettings::authentication();
    fresh.accessToken = QStringLiteral("AT-fresh");
    fresh.refreshToken = QStringLiteral("RT-fresh");
    // With an hour left the token needs no renewal, so the fetch must go straight to
    // account/get.php. A renewal first would break the count of one request below.
    fresh.expirationDate = platform::toQDateTime(platform::Clock::now()).addSecs(3600);
    std::atomic<bool> done{false};
    QVariantMap results;
    std::mutex m;
    // The callback may come on another thread. It writes results under the mutex and sets done
    // last, so the wait can poll done without the lock, while reading results afterwards takes it.
    auto fetch = SyncOperationToodledo::fetchAccountInfoWithAccount(account, fresh, true, [&](const QVariantMap& r) {
        std::lock_guard g(m);
        results = r;
        done = true;
    });
    ASSERT_NE(fetch, nullptr);
    ASSERT_TRUE(kr::test::waitFor([&] { return done.load(); }, 30000));
    std::lock_guard g(m);
    EXPECT_FALSE(fetch->syncError());
    EXPECT_EQ(results.value(QStringLiteral("email")).toString(), QStringLiteral("ann@example.org"));
    // One request, with the tokens the sign-in just gave rather than the stored ones.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().path, "/3/account/get.php");
    EXPECT_EQ(server.requests().first().body, "access_token=AT-fresh");
}

TEST_F(RequestLayerTest, ErrorCodeTwoRenewsTheTokenSavesItAndResends)
{
    // This answer serves one request. The exchange is then refusal, renewal and resend, which
    // makes two account requests and one token request.
    route(QStringLiteral("account/get.php"), json(QByteArrayLiteral("{\"errorCode\":2,\"errorDesc\":\"Unauthorized\"}")), 1);
    route(QStringLiteral("account/token.php"), fixture(QStringLiteral("token.json")));
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    run(QStringLiteral("Fetch-account-info"));
    EXPECT_FALSE(error());
    const auto gets = requestsTo(QStringLiteral("account/get.php"));
    ASSERT_EQ(gets.size(), 2);
    // Index 1 is the resend. Its body has to be built again with the new token, since replaying
    // the first body would send the refused one.
    EXPECT_EQ(gets[1].body, "access_token=AT-renewed");
    const auto tokens = requestsTo(QStringLiteral("account/token.php"));
    ASSERT_EQ(tokens.size(), 1);
    EXPECT_EQ(field(tokens[0].body, QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    EXPECT_EQ(field(tokens[0].body, QStringLiteral("refresh_token")), QStringLiteral("RT-1"));
    // The client's credentials go as HTTP Basic, never in the body.
    EXPECT_EQ(tokens[0].header("Authorization"), "Basic " + (ToodledoSettings::kClientID + u':' + ToodledoSettings::clientSecret()).toUtf8().toBase64());
    // The prefix catches both client_id and client_secret.
    EXPECT_FALSE(tokens[0].body.contains("client_"));
    // The renewed tokens are in the keychain item for the next run.
    OAuth2Authentication loaded = ToodledoSettings::authForKeychainItemName(itemName());
    EXPECT_EQ(loaded.accessToken, QStringLiteral("AT-renewed"));
    EXPECT_EQ(loaded.refreshToken, QStringLiteral("RT-renewed"));
    // A renewal that works stays silent: nobody is asked to sign in.
    EXPECT_EQ(link->logins.load(), 0);
}

TEST_F(RequestLayerTest, ATokenWhoseCallsAreUsedUpIsRenewedNotWaitedFor)
{
    // Toodledo answers the call after a token's hundredth with 429 and code 3, without Retry-After.
    route(QStringLiteral("account/get.php"), json(QByteArrayLiteral("{\"errorCode\":3,\"errorDesc\":\"Too many API requests\"}"), 429), 1);
    route(QStringLiteral("account/token.php"), fixture(QStringLiteral("token.json")));
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    const QVariantMap results = run(QStringLiteral("Fetch-account-info"));
    EXPECT_FALSE(error());
    // A 429 would normally mean waiting. The missing key shows that code 3 in the body decided
    // instead, so no pause is handed to the caller.
    EXPECT_FALSE(results.contains(kSyncResultRetryNotBefore));
    ASSERT_EQ(requestsTo(QStringLiteral("account/get.php")).size(), 2);
    EXPECT_EQ(requestsTo(QStringLiteral("account/get.php"))[1].body, "access_token=AT-renewed");
}

TEST_F(RequestLayerTest, AThirdRefusedTokenReachesTheStepWhichAsksForASignIn)
{
    // Without a count this refusal answers every account request. The run goes get, renew, get,
    // renew, get, which gives the three fetches and two renewals checked below; the third refusal
    // is not renewed again.
    route(QStringLiteral("account/get.php"), json(QByteArrayLiteral("{\"errorCode\":3,\"errorDesc\":\"Expired\"}")));
    route(QStringLiteral("account/token.php"), fixture(QStringLiteral("token.json")));
    run(QStringLiteral("Fetch-account-info"));
    EXPECT_EQ(requestsTo(QStringLiteral("account/get.php")).size(), 3);
    EXPECT_EQ(requestsTo(QStringLiteral("account/token.php")).size(), 2);
    // The sign-in request may arrive after run() has returned, so it is polled for rather than
    // read once.
    EXPECT_TRUE(kr::test::waitFor([&] { return link->logins.load() == 1; }));
    EXPECT_FALSE(error());
}

TEST_F(RequestLayerTest, NoStoredCredentialsFailWith6003AndSendNothing)
{
    ASSERT_TRUE(OAuth2KeychainStore::removeAuthFromKeychainForName(itemName()));
    run(kSyncTypeFullTwoWay);
    ASSERT_TRUE(error());
    EXPECT_EQ(error()->domain, ToodledoSyncErrorDomain);
    EXPECT_EQ(error()->code, ToodledoErrorNoCredentials);
    // The check for credentials comes before any traffic: neither a token request nor an account
    // request goes out.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(RequestLayerTest, ARefusedRefreshTokenEndsTheRunWithTheSignInAlert)
{
    // With an empty access token the run has to renew before it can ask for anything, so the
    // refused refresh token is met first and no data request follows it.
    saveToken(QString(), QStringLiteral("RT-revoked"), 0);
    route(QStringLiteral("account/token.php"), json(QByteArrayLiteral("{\"error\":\"invalid_grant\"}"), 400));
    run(kSyncTypeFullTwoWay);
    ASSERT_TRUE(error());
    // The error carries the HTTP status of the token answer; the body's invalid_grant is text, not
    // a number.
    EXPECT_EQ(error()->code, 400);
    EXPECT_TRUE(requestsTo(QStringLiteral("account/get.php")).isEmpty());
    EXPECT_TRUE(requestsTo(QStringLiteral("folders/get.php")).isEmpty());
}

TEST_F(RequestLayerTest, ServiceErrorCodesAreTerminalUnlessListed)
{
    // Neighbouring codes fall on different sides (616 and 617, 302 and 301), so the decision is
    // made per code and not by range. A code that is not terminal leaves error() empty even though
    // the request was refused.
    const struct {
        int code;
        bool terminal;
    } cases[] = {{205, false}, {203, true}, {616, false}, {617, true}, {604, false}, {302, false}, {301, true}};
    for (const auto& c : cases) {
        // The answer is routed inside the loop with a count of 1, so each run uses up its own code
        // and the next one starts with a fresh answer.
        route(QStringLiteral("account/get.php"), json(QStringLiteral("{\"errorCode\":%1,\"errorDesc\":\"no\"}").arg(c.code).toUtf8()), 1);
        run(QStringLiteral("Fetch-account-info"));
        EXPECT_EQ(error().has_value(), c.terminal) << c.code;
        if (error()) {
            EXPECT_EQ(error()->code, c.code);
        }
    }
    EXPECT_FALSE(SyncOperationToodledo::isNeverTerminalCode(603));
}

TEST_F(RequestLayerTest, ErrorCodeOneAsksForASignInWithoutAnAlert)
{
    // Unlike codes 2 and 3, code 1 is not met with a renewal: the sign-in is asked for at once and
    // token.php is never called.
    route(QStringLiteral("account/get.php"), json(QByteArrayLiteral("{\"errorCode\":1,\"errorDesc\":\"No access token\"}")));
    run(QStringLiteral("Fetch-account-info"));
    EXPECT_FALSE(error());
    EXPECT_TRUE(kr::test::waitFor([&] { return link->logins.load() == 1; }));
    EXPECT_EQ(requestsTo(QStringLiteral("account/token.php")).size(), 0);
}

TEST_F(RequestLayerTest, BusyAndMalformedAnswersEndTheRunWithoutApplyingAnything)
{
    HttpReply busy = json(QByteArrayLiteral("{}"), 503);
    // One second is short enough to be waited out inside the step. The test with 1000 seconds
    // below shows the other branch.
    busy.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
    route(QStringLiteral("account/get.php"), busy, 1);
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    // The list breaks off after its first field, so it cannot be parsed. No folder stamp may be
    // saved from it, because a saved stamp would let the next run skip the list.
    route(QStringLiteral("folders/get.php"), json(QByteArrayLiteral("[{\"id\":\"101\", ")));
    run(kSyncTypeFullTwoWay);
    // The busy answer was waited out once; the broken folder list ended the run.
    EXPECT_EQ(requestsTo(QStringLiteral("account/get.php")).size(), 2);
    ASSERT_TRUE(error());
    EXPECT_TRUE(requestsTo(QStringLiteral("contexts/get.php")).isEmpty());
    EXPECT_FALSE(account->serverState().contains(ToodledoStamp::kLastEditFolder));
}

TEST_F(RequestLayerTest, AWaitPastTheStepIsReportedWithItsStatusAndLeftToTheScheduler)
{
    HttpReply busy = json(QByteArrayLiteral("{}"), 503);
    busy.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1000")));
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    route(QStringLiteral("folders/get.php"), busy);
    const QVariantMap results = run(kSyncTypeFullTwoWay);
    EXPECT_EQ(requestsTo(QStringLiteral("folders/get.php")).size(), 1);
    ASSERT_TRUE(error());
    EXPECT_EQ(error()->domain, kHTTPStatusErrorDomain);
    EXPECT_EQ(error()->code, 503);
    // The result holds a point in time, not a length: the present plus the 1000 seconds of
    // Retry-After. The tolerance of 5 covers the time that passes between the answer and this
    // check.
    EXPECT_NEAR(results.value(kSyncResultRetryNotBefore).toDouble(), platform::Clock::now() + 1000, 5);
}

TEST_F(RequestLayerTest, AStalledRequestIsResentTwiceThenReported)
{
    kr::test::ClockRestorer restorer;
    // Setting the clock to its own present value pins it, so from here timeouts come due through
    // advance(). The restorer is declared first so that a failed ASSERT, which returns early, is
    // covered too.
    platform::Clock::set(platform::Clock::now());
    HttpReply stall;
    stall.stall = true;
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    route(QStringLiteral("folders/get.php"), stall);
    std::atomic<bool> done{false};
    op = SyncOperationToodledo::makeForAccount(account, kSyncTypeFullTwoWay, [&](const QVariantMap&) { done = true; });
    // The run is started by hand on the worker because this thread has to stay free to move the
    // clock while requests hang. The lambda holds its own copy of op, so the operation stays alive
    // on that thread.
    worker->async([o = op] { o->start(); });
    // One account request precedes the folder requests, so the totals awaited are 2, 3 and 4. The
    // server having a request does not say how far the client has got, hence the short real pause
    // before the clock jumps one second past the timeout.
    for (int sent = 1; sent <= 3; ++sent) {
        ASSERT_TRUE(server.waitForRequests(1 + sent));
        QThread::msleep(50);
        platform::Clock::advance(SyncOperationToodledo::kRequestTimeoutSeconds + 1);
    }
    ASSERT_TRUE(kr::test::waitFor([&] { return done.load(); }, 20000));
    EXPECT_EQ(requestsTo(QStringLiteral("folders/get.php")).size(), 3);
    EXPECT_TRUE(requestsTo(QStringLiteral("contexts/get.php")).isEmpty());
    ASSERT_TRUE(error());
    // The third stall is not resent. It surfaces as a cancelled request, which is how a timed-out
    // one ends.
    EXPECT_EQ(error()->code, platform::http::URLErrorCancelled);
}

TEST_F(RequestLayerTest, ALostConnectionIsResentAfterFifteenSeconds)
{
    kr::test::ClockRestorer restorer;
    platform::Clock::set(platform::Clock::now());
    HttpReply dropped = fixture(QStringLiteral("account-get.json"));
    // The reply breaks off after ten bytes, so the client sees a lost connection and not a service
    // error. The count of 1 lets the resend get the full answer.
    dropped.resetAfterBytes = 10;
    route(QStringLiteral("account/get.php"), dropped, 1);
    route(QStringLiteral("account/get.php"), fixture(QStringLiteral("account-get.json")));
    std::atomic<bool> done{false};
    op = SyncOperationToodledo::makeForAccount(account, QStringLiteral("Fetch-account-info"), [&](const QVariantMap&) { done = true; });
    worker->async([o = op] { o->start(); });
    ASSERT_TRUE(server.waitForRequests(1));
    // The pinned clock stands still during this real pause, so a second request here would mean
    // that the resend does not wait for its delay.
    QThread::msleep(300);
    EXPECT_EQ(server.requests().size(), 1);
    platform::Clock::advance(SyncOperationToodledo::kLostConnectionDelaySeconds + 1);
    ASSERT_TRUE(kr::test::waitFor([&] { return done.load(); }, 20000));
    EXPECT_EQ(requestsTo(QStringLiteral("account/get.php")).size(), 2);
    EXPECT_FALSE(error());
    EXPECT_TRUE(op->accountInfo());
}

TEST_F(RequestLayerTest, SignInAsksForTheServiceScopeAndSavesTheTradedTokens)
{
    // With the stored tokens gone, the AT-renewed found at the end can come only from this
    // sign-in.
    ASSERT_TRUE(OAuth2KeychainStore::removeAuthFromKeychainForName(itemName()));
    route(QStringLiteral("account/token.php"), fixture(QStringLiteral("token.json")));
    platform::http::HttpClient http;
    // This client plays the user's browser and follows the redirect; the other one belongs to the
    // sign-in itself.
    platform::http::HttpClient browser;
    auto signIn = SyncOperationToodledo::makeSignIn(http, account);
    ASSERT_NE(signIn, nullptr);
    QUrl page;
    // The optional tells a callback that has not come from one that came without an error, since a
    // successful sign-in also reports an HttpError, an empty one.
    std::optional<platform::http::HttpError> result;
    // The opener must be set before start(): page is read as soon as start() returns, so the call
    // has to happen within it.
    signIn->setOpenBrowser([&](const QUrl& url) { page = url; });
    ASSERT_TRUE(signIn->start([&](const platform::http::HttpError& e) { result = e; }));
    const QUrlQuery query(page);
    EXPECT_EQ(page.path(), QStringLiteral("/3/account/authorize.php"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("client_id")), QStringLiteral("Corvane"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded), QStringLiteral("basic tasks notes write"));
    const QString state = query.queryItemValue(QStringLiteral("state"));
    EXPECT_FALSE(state.isEmpty());
    const QUrl redirect(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    EXPECT_EQ(redirect.host(), QStringLiteral("127.0.0.1"));

    QUrl back = redirect;
    back.setQuery(QStringLiteral("code=the-code&state=") + state);
    platform::http::Request r;
    r.url = back;
    browser.send(r, [](const platform::http::Response&) {});
    ASSERT_TRUE(kr::test::waitFor([&] { return result.has_value(); }, 20000));
    EXPECT_FALSE(*result) << result->message.toStdString();
    const auto tokens = requestsTo(QStringLiteral("account/token.php"));
    ASSERT_EQ(tokens.size(), 1);
    EXPECT_EQ(field(tokens[0].body, QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
    EXPECT_EQ(tokens[0].header("Authorization"), "Basic " + (ToodledoSettings::kClientID + u':' + ToodledoSettings::clientSecret()).toUtf8().toBase64());
    EXPECT_FALSE(tokens[0].body.contains("client_secret"));
    EXPECT_EQ(ToodledoSettings::authForKeychainItemName(itemName()).accessToken, QStringLiteral("AT-renewed"));
}
