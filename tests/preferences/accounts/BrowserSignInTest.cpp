// The Google and Toodledo sign-ins: the test plays the browser, following the authorise address
// to a local server that answers with a redirect to the program's loopback port (with the state it
// was sent, another one, or none) and then plays the token and account-information endpoints.
#include "AccountPaneFixture.h"

#include "common/settings/KRDefaultKeys.h"
#include "platform/keychain/Keychain.h"
#include "platform/time/Clock.h"
#include "support/HttpServer.h"
#include "sync/cloud/CloudTestSupport.h"
#include "sync/gcal/GoogleAccount.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/oauth2/OAuth2KeychainStore.h"
#include "sync/oauth2/OAuth2SignIn.h"
#include "sync/toodledo/SyncOperationToodledo.h"

#include <QDialog>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace accountstest;
using cloudtest::jsonReply;
using kr::test::HttpReply;
using kr::test::HttpRequest;
using kr::test::HttpRoute;

namespace {

// What the authorise page does with the state it was sent: returns it, replaces it, leaves it out,
// or changes only the case of its letters, which a comparison that ignores case would let through.
enum class StateAnswer { Same, Other, Missing, OtherCase };


// Adds a private keychain and a local server to the account fixture. The authorise routes are set
// up here, while each test that expects tokens adds its own token route. The follow and
// stateAnswer members steer the played browser and have to be set before the sign-in starts.
class BrowserSignIn : public AccountPaneTest {
protected:
    void SetUp() override
    {
        // The base comes first because it installs the services whose openBrowser hook is replaced
        // below.
        AccountPaneTest::SetUp();
        // Tokens go into a file in the test's temporary folder, not into the desktop's keychain.
        keychain = std::make_shared<platform::keychain::FileKeychain>(dir.filePath(QStringLiteral("keychain.json")));
        platform::keychain::setShared(keychain);
        ASSERT_EQ(server.start(), QString());
        auto& settings = KRDefaultKeys::sharedGroupDefaults();
        // The server must be running by now, since these addresses contain its port. The settings
        // take the value first and the key second.
        settings.setValueForKey(server.url(QStringLiteral("/google/auth")).toString(), GoogleOAuth2Settings::kAuthorizationURLKey);
        settings.setValueForKey(server.url(QStringLiteral("/google/token")).toString(), GoogleOAuth2Settings::kTokenURLKey);
        settings.setValueForKey(server.url(QStringLiteral("/3")).toString(), ToodledoSettings::kAPIURLKey);
        for (const char* path : {"/google/auth", "/3/account/authorize.php"})
            server.addRoute(HttpRoute{"GET", path, std::nullopt, {}, -1, [this](const HttpRequest& request) { return authorise(request); }});
        // Changes this one hook in place, so the recorders for notices and sync requests stay.
        AccountPreferencesViewController::services().openBrowser = [this](const QUrl& url) {
            browserOpened << url;
            // With follow off the address is recorded but not visited, and the sign-in stays open
            // without an answer.
            if (follow)
                browser.get(QNetworkRequest(url));
        };
    }
    void TearDown() override
    {
        platform::keychain::setShared(nullptr);
        // These settings outlive the fixture, so the addresses of its server are taken out before
        // the server goes.
        for (const char* key : {"GoogleOAuth2AuthorizationURL", "GoogleOAuth2TokenURL", "ToodledoAPIURL"})
            KRDefaultKeys::sharedGroupDefaults().setObject(QVariant(), QString::fromLatin1(key));
        AccountPaneTest::TearDown();
    }

    // The authorise page: the user agrees at once and is sent back to the program.
    HttpReply authorise(const HttpRequest& request)
    {
        const QUrlQuery query(QString::fromUtf8(request.query));
        // The redirect address is percent-encoded inside the query and must be fully decoded
        // before it can serve as a URL.
        QUrl back(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QUrlQuery answer;
        answer.addQueryItem(QStringLiteral("code"), QStringLiteral("C-1"));
        const QString sent = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        // Kept so that a test can look at the form of the state the program made.
        sentState = sent;
        switch (stateAnswer) {
        case StateAnswer::Same: answer.addQueryItem(QStringLiteral("state"), sent); break;
        case StateAnswer::Other: answer.addQueryItem(QStringLiteral("state"), QStringLiteral("forged")); break;
        // Picks whichever case differs from what was sent: "a_1B" becomes "A_1B", and "A_1B",
        // already in capitals, becomes "a_1b".
        case StateAnswer::OtherCase: answer.addQueryItem(QStringLiteral("state"), sent.toUpper() == sent ? sent.toLower() : sent.toUpper()); break;
        case StateAnswer::Missing: break;
        }
        // Replaces any query the redirect address had, so the program gets just the code and,
        // where added, the state.
        back.setQuery(answer);
        HttpReply r;
        r.status = 302;
        r.headers = {{"Location", back.toEncoded()}};
        return r;
    }
    int requestsTo(const QByteArray& path) const
    {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise. The count covers the server's whole
        // life, so tests with several sign-ins compare it with an earlier count.
        for (const auto& r : server.requests())
            n += r.path == path;
        return n;
    }
    // The pane's sign-in has ended (its sheet is gone and nothing is running).
    static bool signInEnded(const AccountPreferencesViewController& pane) { return pane.currentBrowserSignIn() == nullptr; }

    // Members are destroyed in reverse order, so the folder outlives the keychain kept in it, and
    // the server outlives the browser that talks to it.
    QTemporaryDir dir;
    std::shared_ptr<platform::keychain::FileKeychain> keychain;
    kr::test::HttpServer server;
    QNetworkAccessManager browser;
    bool follow = true;
    StateAnswer stateAnswer = StateAnswer::Same;
    QString sentState;
};

} // namespace

TEST_F(BrowserSignIn, GoogleCalendarTakesTheAnswersAddressAndResetsForAnotherUser)
{
    // The address comes with the token answer itself, so no second request is needed to learn who
    // signed in.
    server.addRoute(HttpRoute{"POST", "/google/token", std::nullopt,
                              jsonReply(R"({"access_token":"AT-1","refresh_token":"RT-1","expires_in":3600,"email":"ann@example.com"})")});
    systemCalendars = QStringList{QStringLiteral("ann@example.com"), QStringLiteral("Home"), QStringLiteral("Work (ann@example.com)")};
    // The title is left empty so that the row has to show the user name, which makes the new
    // address visible in the list at the end.
    auto gcal = account<KRSyncAccountGoogleCalendar>(QString(), QStringLiteral("old@example.com"), QStringLiteral("OAuth"));
    gcal->setLastSyncUserName(QStringLiteral("old@example.com"));
    gcal->setFirstTimeSync(false);
    save();

    AccountPreferencesViewController pane;
    select(pane, gcal);
    pane.gCalShowUserAccountSignInForAccount(gcal);
    ASSERT_EQ(browserOpened.size(), 1);
    const QUrlQuery sent(browserOpened.first());
    // The answer has to come back to this machine, so the redirect names the loopback address.
    EXPECT_EQ(QUrl(sent.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).host(), QStringLiteral("127.0.0.1"));
    // S256 means that the request carries a hash of a secret, and the secret itself is shown only
    // when the code is traded.
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded), GoogleOAuth2Settings::kCalendarScope);
    // The code is traded after the browser returns, so the test waits for the new user name before
    // it looks at the rest.
    ASSERT_TRUE(kr::test::waitFor([&] { return gcal->username() == QStringLiteral("ann@example.com"); }));

    // The password field holds only the word "OAuth" as a mark; the tokens themselves are in the
    // keychain.
    EXPECT_EQ(gcal->password(), QStringLiteral("OAuth"));
    EXPECT_TRUE(gcal->firstTimeSync()) << "another address than the last sync's starts over";
    EXPECT_TRUE(OAuth2KeychainStore::authForGoogleFromKeychainForName(GoogleAccount::keychainItemName(*gcal), GoogleOAuth2Settings::clientID(),
                                                                      GoogleOAuth2Settings::clientSecret())
                    .canAuthorize());
    // Two of the three system calendar titles contain the address, one exactly and one inside a
    // longer title, and two notices are expected. "Home" gives none.
    EXPECT_EQ(notices, (QStringList{QStringLiteral("Account Similarities / GoogleCalendarPotentialiOSDuplicate"),
                                    QStringLiteral("Account Similarities / GoogleCalendarPotentialiOSDuplicate")}));
    ASSERT_EQ(pane.userAccountRows().size(), 1u);
    EXPECT_EQ(pane.userAccountRows()[0].accountDetailText, QStringLiteral("ann@example.com"));
    EXPECT_EQ(pane.userAccountRows()[0].accountDetailTextColor, QColor(Qt::black));
}

TEST_F(BrowserSignIn, GoogleTasksSameAddressKeepsTheSyncAndAnAnswerWithoutAddressKeepsNothing)
{
    // The trailing 1 limits this route to one answer, so the first sign-in gets AT-1 and the
    // second falls to the next route, whose answer has no address.
    server.addRoute(HttpRoute{"POST", "/google/token", std::nullopt, jsonReply(R"({"access_token":"AT-1","email":"ann@example.com"})"), 1});
    server.addRoute(HttpRoute{"POST", "/google/token", std::nullopt, jsonReply(R"({"access_token":"AT-2","refresh_token":"RT-2"})")});
    auto tasks = account<KRSyncAccountGoogleTask>(QStringLiteral("Lists"), QStringLiteral("ann@example.com"), QStringLiteral("OAuth"));
    tasks->setLastSyncUserName(QStringLiteral("ann@example.com"));
    // Makes the account one that has synced, so the check after the first sign-in can tell whether
    // that state was kept.
    markSynced(tasks, platform::Clock::now() - 60);
    AccountPreferencesViewController pane;
    select(pane, tasks);
    // Taken while the account still has its user name, so the check after it is cleared looks
    // under the name used before.
    const QString item = GoogleAccount::keychainItemName(*tasks);

    pane.gTaskShowUserAccountSignInForAccount(tasks);
    ASSERT_TRUE(kr::test::waitFor([&] { return pane.currentBrowserSignIn() == nullptr; }));
    EXPECT_EQ(tasks->username(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(QUrlQuery(browserOpened.last()).queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded), QStringLiteral("https://www.googleapis.com/auth/tasks"));
    // The address equals that of the last sync, so the account does not start over, unlike the
    // calendar account above that changed its user.
    EXPECT_FALSE(tasks->firstTimeSync());
    EXPECT_TRUE(notices.isEmpty());

    // The second answer names nobody: the account is cleared and its token not kept.
    pane.gTaskShowUserAccountSignInForAccount(tasks);
    ASSERT_TRUE(kr::test::waitFor([&] { return tasks->username().isEmpty(); }));
    EXPECT_TRUE(tasks->password().isEmpty());
    // Neither token may remain usable: not AT-2, which came without an address, and not AT-1 from
    // the sign-in before.
    EXPECT_FALSE(OAuth2KeychainStore::authForGoogleFromKeychainForName(item, GoogleOAuth2Settings::clientID(), GoogleOAuth2Settings::clientSecret())
                     .canAuthorize());
    EXPECT_EQ(notices.size(), 1);
    EXPECT_FALSE(store->hasChanges()) << "every outcome is saved";
}

TEST_F(BrowserSignIn, ClosingTheSignInKeepsTheOldCredentialsAndStillSaves)
{
    // The browser does not follow the address, so no answer can arrive before the test closes the
    // sheet.
    follow = false;
    auto gcal = account<KRSyncAccountGoogleCalendar>(QStringLiteral("Cal"), QStringLiteral("ann@example.com"), QStringLiteral("OAuth"));
    save();
    AccountPreferencesViewController pane;
    select(pane, gcal);
    pane.gCalShowUserAccountSignInForAccount(gcal);
    ASSERT_NE(pane.currentBrowserSignIn(), nullptr);
    EXPECT_TRUE(pane.browserSignInSheet()->isVisible());
    // This edit is left unsaved on purpose: finding no changes at the end shows that closing the
    // sign-in saves the store.
    gcal->setTitle(QStringLiteral("Renamed meanwhile"));
    pane.closeBrowserSignIn();
    EXPECT_TRUE(kr::test::waitFor([&] { return signInEnded(pane); }));
    EXPECT_FALSE(pane.browserSignInSheet()->isVisible());
    // Closing is not a failure. The old user name and password stay, whereas a refused answer
    // clears both.
    EXPECT_EQ(gcal->username(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(gcal->password(), QStringLiteral("OAuth"));
    EXPECT_FALSE(store->hasChanges());
    // No code ever came back, so there was nothing to trade for a token.
    EXPECT_EQ(requestsTo("/google/token"), 0);
}

TEST_F(BrowserSignIn, ToodledoStateMustMatchExactlyBeforeAnythingIsStored)
{
    // Unlike the Google answers here, the Toodledo token answer has no address; it comes from this
    // second request.
    const QByteArray accountInfo = R"({"userid":"td1","alias":"ann","email":"ann@example.org","pro":1})";
    server.addRoute(HttpRoute{"POST", "/3/account/token.php", std::nullopt, jsonReply(R"({"access_token":"AT-1","refresh_token":"RT-1","expires_in":7200})")});
    server.addRoute(HttpRoute{"POST", "/3/account/get.php", std::nullopt, jsonReply(accountInfo)});

    struct Case {
        StateAnswer answer;
        bool signedIn;
    };
    for (const Case c : {Case{StateAnswer::Other, false}, Case{StateAnswer::OtherCase, false}, Case{StateAnswer::Missing, false}, Case{StateAnswer::Same, true}}) {
        SCOPED_TRACE(int(c.answer));
        // Each pass starts with no accounts and no notices. The server's request list is not
        // emptied, so the token requests are counted from tokensBefore.
        wipe();
        notices.clear();
        auto toodledo = account<KRSyncAccountToodledo>(QStringLiteral("TD"), QStringLiteral("was@example.org"), QStringLiteral("OAuth"));
        save();
        const QString item = toodledo->objectID().uriRepresentation().toString();
        const int tokensBefore = requestsTo("/3/account/token.php");
        stateAnswer = c.answer;
        AccountPreferencesViewController pane;
        select(pane, toodledo);
        pane.toodledoShowUserAccountSignInForAccount(toodledo);
        // The sheet's end is not the end of a good sign-in: the user name is filled in later, so
        // the accepted case waits a second time, with a longer limit.
        ASSERT_TRUE(kr::test::waitFor([&] { return signInEnded(pane); }));
        if (c.signedIn) {
            ASSERT_TRUE(kr::test::waitFor([&] { return toodledo->username() == QStringLiteral("ann@example.org"); }, 30000));
            EXPECT_EQ(toodledo->password(), QStringLiteral("OAuth"));
            EXPECT_TRUE(notices.isEmpty());
            // The lookup fills this object and returns whether it found a usable authorization for
            // the account's URI.
            OAuth2Authentication auth;
            EXPECT_TRUE(OAuth2KeychainStore::authorizeFromKeychainForName(item, auth));
            // The state sent is a sync identifier: a device prefix, "_" and a UUID.
            EXPECT_TRUE(sentState.contains(u'_')) << sentState.toStdString();
        } else {
            EXPECT_TRUE(toodledo->username().isEmpty());
            EXPECT_TRUE(toodledo->password().isEmpty());
            // Comparing the whole list also shows that there was exactly one notice.
            EXPECT_EQ(notices, QStringList{QStringLiteral("Failed User Authorization / OAuth2 Authorization Failed Error")});
            EXPECT_EQ(requestsTo("/3/account/token.php"), tokensBefore) << "a refused answer's code is never traded";
            OAuth2Authentication auth;
            EXPECT_FALSE(OAuth2KeychainStore::authorizeFromKeychainForName(item, auth));
        }
    }
}

TEST_F(BrowserSignIn, ASignInStillOpenWhenThePaneClosesChangesNothing)
{
    // The browser is played by hand further down, after the pane has gone, so the answer comes too
    // late.
    follow = false;
    // The token route would name another user, so a late answer that was still accepted would show
    // up as eve in the account.
    server.addRoute(HttpRoute{"POST", "/google/token", std::nullopt, jsonReply(R"({"access_token":"AT-1","email":"eve@example.com"})")});
    auto gcal = account<KRSyncAccountGoogleCalendar>(QStringLiteral("Cal"), QStringLiteral("ann@example.com"), QStringLiteral("OAuth"));
    save();
    {
        AccountPreferencesViewController pane;
        select(pane, gcal);
        // The pane is destroyed at the end of this block while its sign-in is still waiting.
        pane.gCalShowUserAccountSignInForAccount(gcal);
    }
    ASSERT_EQ(browserOpened.size(), 1);
    QNetworkReply* reply = browser.get(QNetworkRequest(browserOpened.first()));
    // Finished is enough here, with or without an error, as the redirect leads to a port where the
    // program may no longer listen.
    EXPECT_TRUE(kr::test::waitFor([&] { return reply->isFinished(); }, 10000));
    // The condition is never true, so this just lets events run for a short while, giving late
    // work the chance to do something. Its result is ignored on purpose.
    kr::test::waitFor([] { return false; }, 300);
    EXPECT_EQ(requestsTo("/google/token"), 0);
    EXPECT_EQ(gcal->username(), QStringLiteral("ann@example.com"));
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(BrowserSignIn, EveryFailedGoogleSignInClearsTheAccountAndWarns)
{
    struct Case {
        const char* name;
        StateAnswer state;
        int status;
        const char* body;
    };
    // The first three fail when the code is traded: an error status, a body that is not JSON, and
    // valid JSON with an address but no token. The last has a good token answer and can fail only
    // on its state.
    const Case cases[] = {
        {"refused code", StateAnswer::Same, 400, R"({"error":"invalid_grant"})"},
        {"malformed answer", StateAnswer::Same, 200, "{not json"},
        {"no token", StateAnswer::Same, 200, R"({"email":"ann@example.com"})"},
        {"forged state", StateAnswer::Other, 200, R"({"access_token":"AT-1","email":"eve@example.com"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wipe();
        notices.clear();
        stateAnswer = c.state;
        // The route serves one request, so each case gets its own answer. The forged case does not
        // use its route, and being last it leaves nothing for a later case.
        server.addRoute(HttpRoute{"POST", "/google/token", std::nullopt, jsonReply(c.body, c.status), 1});
        auto gcal = account<KRSyncAccountGoogleCalendar>(QStringLiteral("Cal"), QStringLiteral("ann@example.com"), QStringLiteral("OAuth"));
        save();
        const int tokensBefore = requestsTo("/google/token");
        AccountPreferencesViewController pane;
        select(pane, gcal);
        pane.gCalShowUserAccountSignInForAccount(gcal);
        ASSERT_TRUE(kr::test::waitFor([&] { return pane.currentBrowserSignIn() == nullptr && !browserOpened.isEmpty(); }));
        EXPECT_TRUE(gcal->username().isEmpty());
        EXPECT_TRUE(gcal->password().isEmpty());
        // One notice for each failure, whatever its cause.
        EXPECT_EQ(notices.size(), 1);
        // A matching state lets the code be traded once, even if that fails. With the forged state
        // the count stays the same, as the state is checked before the trade.
        EXPECT_EQ(requestsTo("/google/token") - tokensBefore, c.state == StateAnswer::Same ? 1 : 0);
        // The error and malformed cases must leave no usable token, and neither must the forged
        // case, although its token answer was ready.
        EXPECT_FALSE(OAuth2KeychainStore::authForGoogleFromKeychainForName(GoogleAccount::keychainItemName(*gcal), GoogleOAuth2Settings::clientID(),
                                                                           GoogleOAuth2Settings::clientSecret())
                         .canAuthorize());
        // The cleared account has already been saved, so the failure also holds after the pane is
        // gone.
        EXPECT_FALSE(store->hasChanges());
    }
}
