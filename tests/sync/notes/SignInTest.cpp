// The browser sign-in against the service's token endpoints on the loopback server. The test
// plays the browser: it follows the authorize address, and the fake answers with a redirect to the
// program's loopback callback, as the service does once the user agreed.
#include "common/settings/KRDefaultKeys.h"
#include "platform/keychain/Keychain.h"
#include "support/HttpServer.h"
#include "support/Wait.h"
#include "sync/notes/EvernoteSignIn.h"
#include "sync/notes/KREvernoteService.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using kr::test::HttpReply;
using kr::test::HttpRequest;

namespace {

// Plays a whole notes sign-in inside one process. KREvernoteService asks for a temporary token and
// hands the authorize address to the sign-in handler, which fetches it with the fixture's HTTP
// client instead of opening a browser. `answer` serves both token requests and the page the
// browser visits, and it keeps the callback address from the first token request because the later
// redirect goes there. A test steers the service through `fake`, which has to be set before
// authenticate() runs. Session, host setting and keychain are process-wide, so SetUp and TearDown
// deal with each of them.
const QString kKey = QStringLiteral("corv-ane");
const QString kSecret = QStringLiteral("3f9b8de966d669cb");
// The ':', '/' and '+' change under percent-encoding, so a token encoded or decoded once too often
// no longer matches.
const QString kTempToken = QStringLiteral("temp:1/2+3");
const QString kTempSecret = QStringLiteral("t-secret");
const QString kUserToken = QStringLiteral("S=s1:U=9:E=1:C=2:P=1:A=corv:V=2:H=abc");

// A missing key gives an empty string, the same as an empty value; `answer` relies on this to tell
// the two token requests apart.
QString queryValue(const QByteArray& query, const QString& key)
{
    return QUrlQuery(QString::fromUtf8(query)).queryItemValue(key, QUrl::FullyDecoded);
}

// The signature the service expects, worked out here from the protocol's rules (RFC 5849).
QString expectedSignature(const QUrl& endpoint, const QByteArray& query, const QString& tokenSecret)
{
    // Letters, digits, '-', '.', '_' and '~' stay as they are and everything else is escaped,
    // which is the encoding the signature needs.
    auto enc = [](const QString& s) { return QUrl::toPercentEncoding(s); };
    QList<QPair<QByteArray, QByteArray>> pairs;
    for (const auto& [k, v] : QUrlQuery(QString::fromUtf8(query)).queryItems(QUrl::FullyDecoded))
        if (k != QLatin1String("oauth_signature"))
            pairs.append({enc(k), enc(v)});
    // Sorting comes after encoding because the order is defined on the encoded bytes, by name and
    // then by value.
    std::sort(pairs.begin(), pairs.end());
    QByteArrayList joined;
    for (const auto& [k, v] : pairs)
        joined << k + '=' + v;
    // Parameter values are encoded a second time here: the ':' of the temporary token is %3A in
    // its pair and %253A in the base string.
    const QByteArray base = "GET&" + enc(endpoint.toString()) + '&' + QUrl::toPercentEncoding(QString::fromLatin1(joined.join('&')));
    // The '&' stays even when there is no token secret yet, so the first request's key ends in a
    // bare '&'.
    const QByteArray key = enc(kSecret) + '&' + enc(tokenSecret);
    return QString::fromLatin1(QMessageAuthenticationCode::hash(base, key, QCryptographicHash::Sha1).toBase64());
}

// How the fake service behaves in one case.
struct Service {
    bool callbackConfirmed = true;
    QString noteStore;          // empty: the fake's own address
    QString callbackToken;      // empty: the temporary token
    bool userAgrees = true;     // false: the callback carries no verifier
    // Applies to the second token request only. The body still carries a token, so the sign-in has
    // to go by the status.
    int accessStatus = 200;
    bool browserReturns = true; // false: the user never finishes in the browser
};

} // namespace

class NoteSignIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::keychain::setShared(std::make_shared<platform::keychain::FileKeychain>(dir.filePath(QStringLiteral("k.json"))));
        auto& service = KREvernoteService::sharedInstance();
        // The session is one object for the whole process and could still hold the previous test's
        // sign-in.
        service.resetForTesting();
        ASSERT_EQ(server.start(), QString());
        // The port is known only once the server has started, so the host setting has to come
        // after start().
        KRDefaultKeys::sharedGroupDefaults().setObject(QStringLiteral("127.0.0.1:%1").arg(server.port()), KREvernoteServiceHostKey);
        server.setHandler([this](const HttpRequest& r) { return answer(r); });
        service.setSignInHandler(EvernoteSignIn::handlerOnThreadOf(QCoreApplication::instance(), [this](const QUrl& url) {
            authorizeURL = url;
            // Returning before the fetch means no callback ever arrives, and the sign-in has to
            // end by its own timeout.
            if (!fake.browserReturns)
                return;
            platform::http::Request r;
            r.url = url;
            // The reply itself is ignored. What counts is that the client follows the redirect,
            // since that is what reaches the program's callback.
            browser.send(r, [](const platform::http::Response&) {});
        }));
    }
    void TearDown() override
    {
        // The wait is set on the class, not on an object, so a value set by one test would carry
        // over to the next.
        EvernoteSignIn::TEST_setBrowserWaitMilliseconds(0);
        KREvernoteService::sharedInstance().resetForTesting();
        KRDefaultKeys::sharedGroupDefaults().removeObjectForKey(KREvernoteServiceHostKey);
        platform::keychain::setShared(nullptr);
    }

    // Both token requests come to /oauth: one without a verifier asks for the temporary token, one
    // with a verifier exchanges it for the user's. The first must precede /OAuth.action, because
    // it supplies the callback address used there.
    std::optional<HttpReply> answer(const HttpRequest& r)
    {
        const QUrl endpoint = server.url(QStringLiteral("/oauth"));
        if (r.path == "/oauth") {
            const bool access = !queryValue(r.query, QStringLiteral("oauth_verifier")).isEmpty();
            // No token exists at the first request, so it is signed with an empty token secret;
            // the exchange is signed with the temporary one.
            const QString tokenSecret = access ? kTempSecret : QString();
            if (queryValue(r.query, QStringLiteral("oauth_consumer_key")) != kKey
                || queryValue(r.query, QStringLiteral("oauth_signature")) != expectedSignature(endpoint, r.query, tokenSecret))
                return HttpReply{401, {}, "oauth_problem=signature_invalid"};
            if (!access) {
                callback = queryValue(r.query, QStringLiteral("oauth_callback"));
                QUrlQuery reply;
                // QUrlQuery expects values that are already encoded. A raw '+' would go out
                // unchanged and could be read as a space, so it is sent as %2B.
                reply.addQueryItem(QStringLiteral("oauth_token"), QString::fromLatin1(QUrl::toPercentEncoding(kTempToken)));
                reply.addQueryItem(QStringLiteral("oauth_token_secret"), kTempSecret);
                // The rest of the answer stays valid, which leaves this field as the only ground
                // for refusing it.
                reply.addQueryItem(QStringLiteral("oauth_callback_confirmed"), fake.callbackConfirmed ? QStringLiteral("true") : QStringLiteral("false"));
                return HttpReply{200, {{"Content-Type", "text/plain"}}, reply.toString(QUrl::FullyEncoded).toUtf8()};
            }
            if (queryValue(r.query, QStringLiteral("oauth_token")) != kTempToken)
                return HttpReply{401, {}, "oauth_problem=token_rejected"};
            QUrlQuery reply;
            reply.addQueryItem(QStringLiteral("oauth_token"), QString::fromLatin1(QUrl::toPercentEncoding(kUserToken)));
            reply.addQueryItem(QStringLiteral("oauth_token_secret"), QString());
            reply.addQueryItem(QStringLiteral("edam_userId"), QStringLiteral("9"));
            // The default store lies on the same host as the service, so the foreign-host case
            // differs in the store address alone.
            const QString store = fake.noteStore.isEmpty() ? server.url(QStringLiteral("/shard/s1/notestore")).toString() : fake.noteStore;
            reply.addQueryItem(QStringLiteral("edam_noteStoreUrl"), QString::fromLatin1(QUrl::toPercentEncoding(store)));
            return HttpReply{fake.accessStatus, {{"Content-Type", "text/plain"}}, reply.toString(QUrl::FullyEncoded).toUtf8()};
        }
        if (r.path == "/OAuth.action") {
            // The user agreed (or not): back to the program's callback.
            QUrl back(callback);
            QUrlQuery q;
            // The token is taken from the authorize address, so a sign-in that put a wrong one
            // there gets the wrong one back.
            const QString token = fake.callbackToken.isEmpty() ? queryValue(r.query, QStringLiteral("oauth_token")) : fake.callbackToken;
            q.addQueryItem(QStringLiteral("oauth_token"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
            if (fake.userAgrees)
                q.addQueryItem(QStringLiteral("oauth_verifier"), QStringLiteral("v3r1f"));
            back.setQuery(q);
            return HttpReply{302, {{"Location", back.toEncoded()}}, {}};
        }
        return std::nullopt;
    }

    // Runs the session's sign-in; the error text, empty on success.
    QString authenticate()
    {
        // Stays unset until the callback runs, which keeps "no answer yet" apart from the empty
        // text that means success. A timeout returns a non-empty text and so never passes for
        // success.
        std::optional<QString> result;
        KREvernoteService::sharedInstance().authenticate([&](const QString& error) { result = error; });
        EXPECT_TRUE(kr::test::waitFor([&] { return result.has_value(); }, 20000));
        return result.value_or(QStringLiteral("no answer"));
    }
    // Counts exchange requests over everything the server has received, refused ones included.
    // With several sign-ins in one test, compare the counts before and after.
    int accessRequests() const
    {
        const auto all = server.requests();
        return int(std::count_if(all.begin(), all.end(), [](const HttpRequest& r) {
            return r.path == "/oauth" && r.query.contains("oauth_verifier");
        }));
    }

    QTemporaryDir dir;
    kr::test::HttpServer server;
    platform::http::HttpClient browser;
    Service fake;
    QString callback;
    QUrl authorizeURL;
};

TEST_F(NoteSignIn, TheBrowserFlowStoresTheUsersTokenAndNoteStore)
{
    ASSERT_EQ(authenticate(), QString());
    auto& service = KREvernoteService::sharedInstance();
    EXPECT_TRUE(service.isAuthenticated());
    EXPECT_TRUE(callback.startsWith(QStringLiteral("http://127.0.0.1:"))) << callback.toStdString();
    EXPECT_EQ(QUrlQuery(authorizeURL).queryItemValue(QStringLiteral("oauth_token"), QUrl::FullyDecoded), kTempToken);
    EXPECT_EQ(accessRequests(), 1);

    // Kept in the keychain: a fresh session reads the same sign-in.
    service.resetForTesting();
    EXPECT_TRUE(service.isAuthenticated());
    ASSERT_NE(service.primaryNoteStore(), nullptr);

    // Nothing that proves the sign-in is written to the log.
    const auto log = browser.requestLog().join(u'\n');
    // The browser client fetched the callback address, whose query holds the verifier, so its log
    // is where the value would show up.
    EXPECT_FALSE(log.contains(QStringLiteral("v3r1f")));
}

TEST_F(NoteSignIn, FailuresLeaveTheSessionSignedOut)
{
    struct Case {
        const char* name;
        Service service;
        // How many exchange requests the case may add: 0 when the sign-in must stop before the
        // exchange, 1 when only the exchange's answer gives the reason to refuse.
        int accessRequests;
    };
    const Case cases[] = {
        {"answer for another request", {.callbackToken = QStringLiteral("forged")}, 0},
        {"user refused", {.userAgrees = false}, 0},
        {"callback not confirmed", {.callbackConfirmed = false}, 0},
        {"note store on a foreign host", {.noteStore = QStringLiteral("https://notes.example.net/shard/s1/notestore")}, 1},
        {"token refused", {.accessStatus = 401}, 1},
        {"browser never comes back", {.browserReturns = false}, 0},
    };
    // A wait the other cases never reach, even under load.
    EvernoteSignIn::TEST_setBrowserWaitMilliseconds(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's request list grows from case to case, so only the difference belongs to
        // this one.
        const int before = accessRequests();
        // Replaces the whole struct, so no setting of the previous case survives.
        fake = c.service;
        EXPECT_NE(authenticate(), QString());
        EXPECT_FALSE(KREvernoteService::sharedInstance().isAuthenticated());
        EXPECT_EQ(accessRequests() - before, c.accessRequests);
    }
}

TEST(SignInHost, ServiceAddressFromTheHostSetting)
{
    const std::pair<const char*, const char*> cases[] = {
        {"notes.example.com", "https://notes.example.com"},
        {"sandbox.example.com:8443", "https://sandbox.example.com:8443"},
        {"127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"evil.com/path", ""},
        {"user@evil.com", ""},
        {"", ""},
    };
    // A refused host yields an empty QUrl, whose text is empty and so matches the "" in the table.
    for (const auto& [host, url] : cases)
        EXPECT_EQ(EvernoteSignIn::serviceURLForHost(QString::fromLatin1(host)).toString(), QString::fromLatin1(url)) << host;
}
