#pragma once
// Browser sign-in with the note service: the three-legged OAuth 1 flow answered on a loopback port
// of this program.
//
//   1. GET <service>/oauth, signed with the consumer secret (HMAC-SHA1), naming the loopback
//      callback: a temporary token and its secret, the callback confirmed.
//   2. The browser opens <service>/OAuth.action?oauth_token=<temporary>; after the user agreed
//      it comes back to the loopback port with the temporary token and a verifier.
//   3. GET <service>/oauth with the temporary token and the verifier, signed with both secrets:
//      the user's token and the address of the user's note store ("edam_noteStoreUrl").
//
// A browser that does not come back within `kBrowserWaitSeconds` ends the sign-in with an error, so
// a sync waiting for it goes on and the loopback port closes.
//
// A callback that does not carry this sign-in's temporary token is not its answer and is refused
// (the token plays the part of the "state" of other flows); a callback without a verifier is the
// user's refusal. The service is reached over https, plain http only on loopback (tests).
// Tokens, verifiers and signatures never reach the request log.
//
// Thread rules: the thread the object lives on, which runs an event loop (it listens on the
// loopback port and talks through the HttpClient made there); the completion runs there once.
#include "platform/http/HttpClient.h"
#include "sync/notes/KREvernoteService.h"

#include <QObject>
#include <QUrlQuery>
#include <QVariantMap>

#include <functional>

class QOAuthHttpServerReplyHandler;

class EvernoteSignIn : public QObject {
    Q_OBJECT
public:
    using OpenBrowser = std::function<void(const QUrl& url)>;
    using Completion = std::function<void(const KREvernoteCredentials& credentials, const QString& error)>;

    explicit EvernoteSignIn(platform::http::HttpClient& http, QObject* parent = nullptr);
    ~EvernoteSignIn() override;

    // The system browser unless replaced (tests follow the address themselves).
    void setOpenBrowser(OpenBrowser open) { m_openBrowser = std::move(open); }
    // Starts the flow against the service's host ("host" or "host:port"); false (and `done` with
    // the error) when no loopback port could be opened or the host is not usable.
    bool start(const QString& consumerKey, const QString& consumerSecret, const QString& host, Completion done);

    static constexpr int kBrowserWaitSeconds = 600;
    // Replaces the browser's time limit for sign-ins started later (0: back to the default).
    static void TEST_setBrowserWaitMilliseconds(int milliseconds);

    // https://<host>, or http:// for a loopback host; invalid for a host that is not a plain host.
    static QUrl serviceURLForHost(const QString& host);

    // A handler for KREvernoteService::setSignInHandler that runs each sign-in on the thread of
    // `context` (the main thread in the helper), with its own HTTP client, and answers from there.
    // `open` replaces the system browser (tests).
    static KREvernoteService::SignInHandler handlerOnThreadOf(QObject* context, OpenBrowser open = {});

private:
    void requestTemporaryToken();
    // Ends the sign-in when the browser is not back in time.
    void waitForBrowser();
    void callbackReceived(const QVariantMap& values);
    void requestAccessToken(const QString& verifier);
    // The request's query: the protocol parameters, `extra`, and the signature over all of them.
    QUrlQuery signedQuery(const QUrl& endpoint, const QList<QPair<QString, QString>>& extra, const QString& tokenSecret) const;
    void finish(const KREvernoteCredentials& credentials, const QString& error);

    platform::http::HttpClient& m_http;
    OpenBrowser m_openBrowser;
    Completion m_done;
    QOAuthHttpServerReplyHandler* m_handler = nullptr; // owned by this object
    QUrl m_service;
    QString m_consumerKey;
    QString m_consumerSecret;
    QString m_callback;
    QString m_temporaryToken;
    QString m_temporarySecret;
};
