// Tokens in the keychain item and its flag, and their renewal at the token endpoint.
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/keychain/Keychain.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/oauth2/OAuth2KeychainStore.h"
#include "sync/oauth2/OAuth2TokenService.h"
#include "support/HttpServer.h"
#include "support/Wait.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace platform::keychain;
namespace store = OAuth2KeychainStore;

namespace {
// Follows OAuth 2 tokens through the two places that hold them, a keychain item and a flag in the
// shared settings, and through renewal over HTTP. OAuth2Tokens installs a keychain that counts
// reads and can refuse writes, which shows whether the store touched the item at all.
// OAuth2Refresh adds a loopback token endpoint and an authentication whose access token is
// cleared; a test queues an answer, then calls refresh(), which waits for the outcome. Flag and
// shared keychain are process-wide, so SetUp removes the flag and TearDown takes the keychain out
// again.
const QString kName = QStringLiteral("x-coredata://store/KRSyncAccountGoogleCalendar/p7");

// A keychain whose writes fail while `failWrites` is set (a locked collection, a full disk).
class FlakyKeychain final : public Keychain {
public:
    explicit FlakyKeychain(const QString& path) : m_file(path) {}
    ReadResult read(const QString& s, const QString& a) override
    {
        // Counted before forwarding, so a read that finds nothing counts as well.
        ++reads;
        return m_file.read(s, a);
    }
    bool write(const QString& s, const QString& a, const QString& v, QString* e) override
    {
        // Refuses before the file is touched, so the earlier value stays readable. Callers may
        // pass a null error pointer.
        if (failWrites) {
            if (e)
                *e = QStringLiteral("collection is locked");
            return false;
        }
        return m_file.write(s, a, v, e);
    }
    // Not affected by `failWrites`; only writing can be made to fail.
    bool remove(const QString& s, const QString& a, QString* e) override { return m_file.remove(s, a, e); }
    bool failWrites = false;
    int reads = 0;

private:
    FileKeychain m_file;
};

// The default refresh token contains '/', '+', '=' and '&', which have a meaning in form bodies.
// Sent unescaped, it would be cut at the '&'.
OAuth2Authentication signedIn(const QString& refresh = QStringLiteral("1//refresh+/=&token"))
{
    OAuth2Authentication a;
    a.accessToken = QStringLiteral("ya29.access");
    a.refreshToken = refresh;
    a.tokenType = QStringLiteral("Bearer");
    // Whole seconds, so the comparison after loading does not depend on fractions being stored.
    a.expirationDate = QDateTime::fromSecsSinceEpoch(2000000000, Qt::UTC);
    return a;
}
} // namespace

class OAuth2Tokens : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture keeps its own pointer to the object it installs, so a test can switch
        // failures on while the store is using it.
        keychain = std::make_shared<FlakyKeychain>(dir.filePath(QStringLiteral("keychain.json")));
        setShared(keychain);
        // The flag lives in the shared settings rather than in `dir`, so one left by an earlier
        // test would still be there.
        defaults().removeObjectForKey(store::prefsKeyForName(kName));
    }
    void TearDown() override { setShared(nullptr); }
    static KRSharedUserDefaultsController& defaults() { return KRDefaultKeys::sharedGroupDefaults(); }
    bool flag() const { return defaults().boolForKey(store::prefsKeyForName(kName)); }
    // Looks past the store straight into the keychain, and therefore also raises `reads`.
    ReadResult item() const { return keychain->read(kName, store::kTokenAccount); }

    QTemporaryDir dir;
    std::shared_ptr<FlakyKeychain> keychain;
};

TEST_F(OAuth2Tokens, SaveAndLoadRoundTripTheTokensAndSetTheFlag)
{
    // Pins the settings key: with a different prefix, flags that are already saved would no longer
    // be found.
    EXPECT_EQ(store::prefsKeyForName(kName), QStringLiteral("OAuth2: ") + kName);
    ASSERT_TRUE(store::saveAuthToKeychainForName(kName, signedIn()));
    EXPECT_TRUE(flag());

    OAuth2Authentication loaded;
    // Loading must overwrite what the object held before.
    loaded.accessToken = QStringLiteral("stale");
    ASSERT_TRUE(store::authorizeFromKeychainForName(kName, loaded));
    EXPECT_EQ(loaded.refreshToken, signedIn().refreshToken);
    EXPECT_EQ(loaded.accessToken, QStringLiteral("ya29.access"));
    EXPECT_EQ(loaded.expirationDate, signedIn().expirationDate);

    // A second save replaces the one item.
    ASSERT_TRUE(store::saveAuthToKeychainForName(kName, signedIn(QStringLiteral("second"))));
    ASSERT_TRUE(store::authorizeFromKeychainForName(kName, loaded));
    EXPECT_EQ(loaded.refreshToken, QStringLiteral("second"));
}

TEST_F(OAuth2Tokens, NoFlagMeansNoKeychainQuery)
{
    // Writes the item behind the store's back, so a usable token exists and the missing flag is
    // the only reason to refuse it.
    ASSERT_TRUE(keychain->write(kName, store::kTokenAccount, signedIn().persistenceResponseString(), nullptr));
    OAuth2Authentication loaded;
    loaded.accessToken = QStringLiteral("old");
    keychain->reads = 0;
    EXPECT_FALSE(store::authorizeFromKeychainForName(kName, loaded));
    EXPECT_EQ(keychain->reads, 0);
    // A refused load also clears the old access token, so the caller cannot go on using it.
    EXPECT_TRUE(loaded.accessToken.isEmpty());
}

TEST_F(OAuth2Tokens, SavingWhatCannotAuthorizeRemovesItemAndFlag)
{
    ASSERT_TRUE(store::saveAuthToKeychainForName(kName, signedIn()));
    // An empty authentication cannot authorize. Saving it reports false and also deletes the item
    // saved just before.
    EXPECT_FALSE(store::saveAuthToKeychainForName(kName, OAuth2Authentication{}));
    EXPECT_EQ(item().status, Status::NotFound);
    EXPECT_FALSE(flag());
    // Removing what is gone is fine.
    EXPECT_TRUE(store::removeAuthFromKeychainForName(kName));
}

TEST_F(OAuth2Tokens, AFailedWriteKeepsTheOldTokenUsable)
{
    ASSERT_TRUE(store::saveAuthToKeychainForName(kName, signedIn()));
    keychain->failWrites = true;
    EXPECT_FALSE(store::saveAuthToKeychainForName(kName, signedIn(QStringLiteral("new"))));
    // The flag has to survive the failed write: without it the store would not read the keychain,
    // and the old token still there would be lost to the program.
    EXPECT_TRUE(flag());
    OAuth2Authentication loaded;
    ASSERT_TRUE(store::authorizeFromKeychainForName(kName, loaded));
    EXPECT_EQ(loaded.refreshToken, signedIn().refreshToken);
}

TEST_F(OAuth2Tokens, GoogleAuthenticationTakesTheClientAndEndpointsFromSettings)
{
    ASSERT_TRUE(store::saveAuthToKeychainForName(kName, signedIn()));
    const auto auth = store::authForGoogleFromKeychainForName(kName, GoogleOAuth2Settings::clientID(),
                                                              GoogleOAuth2Settings::clientSecret());
    EXPECT_TRUE(auth.canAuthorize());
    EXPECT_EQ(auth.serviceProvider, QStringLiteral("Google"));
    EXPECT_TRUE(auth.clientID.startsWith(QStringLiteral("315062847193")));
    EXPECT_EQ(auth.tokenURL, GoogleOAuth2Settings::tokenURL());
    EXPECT_EQ(auth.refreshToken, signedIn().refreshToken);

    // The item is still in the keychain; removing the flag alone is enough to get an
    // authentication that cannot authorize.
    defaults().removeObjectForKey(store::prefsKeyForName(kName));
    EXPECT_FALSE(store::authForGoogleFromKeychainForName(kName, {}, {}).canAuthorize());
}

// Adds the token endpoint and one authentication to renew. The authentication is shared with the
// service, which changes it in place, so tests read the outcome from `auth`.
class OAuth2Refresh : public OAuth2Tokens {
protected:
    void SetUp() override
    {
        // The base class puts the keychain in place and clears the flag, and a renewal saves
        // through both.
        OAuth2Tokens::SetUp();
        ASSERT_EQ(server.start(), QString());
        auth = std::make_shared<OAuth2Authentication>(signedIn());
        auth->clientID = QStringLiteral("client");
        auth->clientSecret = QStringLiteral("s3cret");
        auth->tokenURL = server.url(QStringLiteral("/token"));
        // With the access token gone, one found after a renewal can only come from the server's
        // answer. The refresh token stays.
        auth->clearAccessToken();
    }
    // Call this before refresh(), which posts to the route added here.
    void answer(int status, const QByteArray& body)
    {
        server.addRoute({"POST", "/token", std::nullopt, {status, {{"Content-Type", "application/json"}}, body}, 1});
    }
    platform::http::HttpError refresh()
    {
        std::optional<platform::http::HttpError> out;
        OAuth2TokenService::refresh(client, auth, kName, [&](const platform::http::HttpError& e) { out = e; });
        EXPECT_TRUE(kr::test::waitFor([&] { return out.has_value(); }, 20000));
        // A timeout gets a domain and code of its own, so it cannot be mistaken for an error from
        // the token service.
        return out.value_or(platform::http::HttpError{QStringLiteral("test"), -1, {}, {}});
    }

    kr::test::HttpServer server;
    platform::http::HttpClient client;
    std::shared_ptr<OAuth2Authentication> auth;
};

TEST_F(OAuth2Refresh, RenewedTokenIsSavedAndNeverLogged)
{
    answer(200, R"({"access_token":"ya29.fresh","expires_in":3599,"token_type":"Bearer"})");
    EXPECT_FALSE(refresh());
    EXPECT_EQ(auth->accessToken, QStringLiteral("ya29.fresh"));
    EXPECT_EQ(auth->refreshToken, signedIn().refreshToken); // kept when the answer has none
    EXPECT_TRUE(auth->expirationDate.has_value());

    ASSERT_EQ(server.requests().size(), 1);
    const QUrlQuery sent(QString::fromUtf8(server.requests().first().body));
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    // The full token comes back only if the body was properly escaped, given the '&' and '+' in
    // it.
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded), signedIn().refreshToken);

    OAuth2Authentication loaded;
    // Nothing in this test saved a token before, so finding one shows that the renewal did the
    // saving.
    ASSERT_TRUE(store::authorizeFromKeychainForName(kName, loaded));
    EXPECT_EQ(loaded.accessToken, QStringLiteral("ya29.fresh"));

    const QString log = client.requestLog().join(QLatin1Char('\n'));
    // The three are the client secret, the start shared by the old and the new access token, and a
    // piece of the refresh token in the escaped form it has in a request body.
    for (const QString& secret : {QStringLiteral("s3cret"), QStringLiteral("ya29"), QStringLiteral("%2Frefresh")})
        EXPECT_FALSE(log.contains(secret)) << log.toStdString();
}

TEST_F(OAuth2Refresh, InvalidGrantIsReportedAndTheItemKept)
{
    // Saved first, so that the check at the end can tell a kept item from one that never existed.
    ASSERT_TRUE(store::saveAuthToKeychainForName(kName, signedIn()));
    answer(400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})");
    const auto error = refresh();
    EXPECT_TRUE(OAuth2TokenService::isInvalidGrant(error));
    EXPECT_EQ(error.code, 400);
    EXPECT_TRUE(auth->accessToken.isEmpty());
    EXPECT_EQ(item().status, Status::Ok);
}

TEST_F(OAuth2Refresh, AnswerWithoutTokenIsAnError)
{
    // One body is not JSON, the other is valid JSON without an access token. Both come with status
    // 200, so the error has to be raised from the content.
    for (const QByteArray& body : {QByteArray("{not json"), QByteArray(R"({"token_type":"Bearer"})")}) {
        answer(200, body);
        const auto error = refresh();
        EXPECT_EQ(error.domain, OAuth2TokenService::kErrorDomain) << body.constData();
        EXPECT_EQ(error.code, OAuth2TokenService::kErrorUndecodableAnswer);
        EXPECT_TRUE(auth->accessToken.isEmpty());
    }
}
