// Browser sign-in: the test plays the browser, following the authorization URL to the loopback
// redirect; the token endpoint is the loopback server.
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/keychain/Keychain.h"
#include "sync/oauth2/OAuth2KeychainStore.h"
#include "sync/oauth2/OAuth2SignIn.h"
#include "sync/oauth2/OAuth2TokenService.h"
#include "support/HttpServer.h"
#include "support/Wait.h"

#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {
// Runs the OAuth 2 browser sign-in against a loopback token endpoint. SetUp starts the sign-in and
// catches the authorize address in place of a browser; a test then calls redirect() with a state
// of its choice, which fetches the program's loopback redirect and waits for the result. The token
// route is ready in each fixture test, so the number of requests it received tells whether a code
// was exchanged. The last test checks the challenge calculation without the fixture.
const QString kItem = QStringLiteral("x-coredata://store/KRSyncAccountGoogleCalendar/p9");
}

class SignIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::keychain::setShared(std::make_shared<platform::keychain::FileKeychain>(dir.filePath(QStringLiteral("k.json"))));
        ASSERT_EQ(server.start(), QString());
        server.addRoute({"POST", "/token", std::nullopt,
                         {200, {{"Content-Type", "application/json"}}, R"({"access_token":"at","refresh_token":"rt","expires_in":3600})"},
                         -1});
        // Starts without any token, so those found later come from the token endpoint.
        auth = std::make_shared<OAuth2Authentication>();
        auth->clientID = QStringLiteral("client");
        auth->authorizationURL = server.url(QStringLiteral("/auth"));
        auth->tokenURL = server.url(QStringLiteral("/token"));
        auth->scope = QStringLiteral("calendar");
        signIn = std::make_unique<OAuth2SignIn>(http, auth, kItem);
        // Has to be set before start(), which hands over the address before it returns; the check
        // below relies on that.
        signIn->setOpenBrowser([this](const QUrl& url) { authorizeURL = url; });
        ASSERT_TRUE(signIn->start([this](const platform::http::HttpError& e) { result = e; }));
        ASSERT_TRUE(authorizeURL.isValid());
    }
    void TearDown() override { platform::keychain::setShared(nullptr); }

    QString param(const QString& key) const { return QUrlQuery(authorizeURL).queryItemValue(key, QUrl::FullyDecoded); }
    // What the browser does after the user agreed: go to the redirect with a code and a state.
    void redirect(const QString& state)
    {
        // The address of the sign-in's listener is taken from the authorize address, just as a
        // real browser would learn it.
        QUrl back(param(QStringLiteral("redirect_uri")));
        // The state is escaped because it is pasted into a finished query string, where a '&' or
        // '+' would change its meaning.
        back.setQuery(QStringLiteral("code=the-code&state=") + QString::fromLatin1(QUrl::toPercentEncoding(state)));
        platform::http::Request r;
        r.url = back;
        browser.send(r, [](const platform::http::Response&) {});
        ASSERT_TRUE(kr::test::waitFor([&] { return result.has_value(); }, 20000));
    }

    QTemporaryDir dir;
    kr::test::HttpServer server;
    platform::http::HttpClient http;
    platform::http::HttpClient browser;
    std::shared_ptr<OAuth2Authentication> auth;
    // Declared after the client and the authentication it works with, so it is destroyed before
    // them.
    std::unique_ptr<OAuth2SignIn> signIn;
    QUrl authorizeURL;
    std::optional<platform::http::HttpError> result;
};

TEST_F(SignIn, CodeWithItsVerifierBecomesSavedTokens)
{
    EXPECT_EQ(param(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    EXPECT_TRUE(param(QStringLiteral("redirect_uri")).startsWith(QStringLiteral("http://127.0.0.1:")));
    EXPECT_GE(param(QStringLiteral("state")).size(), 32);
    redirect(param(QStringLiteral("state")));
    EXPECT_FALSE(*result) << result->message.toStdString();
    EXPECT_EQ(auth->refreshToken, QStringLiteral("rt"));

    ASSERT_EQ(server.requests().size(), 1);
    const QUrlQuery sent(QString::fromUtf8(server.requests().first().body));
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("code")), QStringLiteral("the-code"));
    // The verifier first appears in the token request; hashed, it must give the challenge
    // announced in the authorize address.
    EXPECT_EQ(OAuth2SignIn::codeChallengeForVerifier(sent.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded)),
              param(QStringLiteral("code_challenge")));
    // The token request has to repeat the redirect address of the authorize request exactly.
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded), param(QStringLiteral("redirect_uri")));

    OAuth2Authentication loaded;
    EXPECT_TRUE(OAuth2KeychainStore::authorizeFromKeychainForName(kItem, loaded));
    EXPECT_EQ(loaded.refreshToken, QStringLiteral("rt"));
}

TEST_F(SignIn, ACallbackWithAnotherStateIsRefused)
{
    redirect(QStringLiteral("forged"));
    ASSERT_TRUE(*result);
    EXPECT_EQ(result->code, OAuth2SignIn::kErrorStateMismatch);
    // The callback did carry a code, so an empty request list shows that the state was checked
    // before the code was used.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(auth->canAuthorize());
}

TEST(SignInPKCE, ChallengeOfTheStandardExample)
{
    // The test above uses the same function it checks, so a fixed pair pins the result: SHA-256
    // gives 32 bytes, which base64url without padding writes as 43 characters.
    EXPECT_EQ(OAuth2SignIn::codeChallengeForVerifier(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}
