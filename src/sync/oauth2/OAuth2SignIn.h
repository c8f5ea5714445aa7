#pragma once
// Sign-in in the system browser: the authorization code flow with PKCE (S256) and a random
// "state", answered on a loopback port of this program. A callback with another state, or with an
// error, ends the sign-in without tokens. The code is traded at the token endpoint and the tokens
// saved to the keychain item.
//
// Thread rules: the main thread (it listens on the loopback port and talks through the
// HttpClient made there); the completion runs there once.
#include "platform/http/HttpClient.h"
#include "sync/oauth2/OAuth2Authentication.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

class QOAuthHttpServerReplyHandler;

class OAuth2SignIn : public QObject {
    Q_OBJECT
public:
    using OpenBrowser = std::function<void(const QUrl& url)>;
    using Completion = std::function<void(const platform::http::HttpError& error)>;
    // Codes of OAuth2TokenService::kErrorDomain for the sign-in itself.
    enum ErrorCode : qint64 {
        kErrorNoLoopbackPort = -10,
        kErrorStateMismatch = -11,
        kErrorDenied = -12,
        // The user closed the sign-in before it ended.
        kErrorClosed = -1000,
    };

    OAuth2SignIn(platform::http::HttpClient& http, std::shared_ptr<OAuth2Authentication> auth, QString keychainItemName,
                 QObject* parent = nullptr);
    ~OAuth2SignIn() override;

    // The system browser unless replaced (tests follow the URL themselves).
    void setOpenBrowser(OpenBrowser open) { m_openBrowser = std::move(open); }
    // The "state" to send; a random one unless set before start.
    void setState(const QString& state) { m_state = state; }
    const QString& sentState() const { return m_state; }
    // The "state" of the last callback on the loopback port (empty when it had none).
    const QString& receivedState() const { return m_receivedState; }
    // The authentication the sign-in fills (tokens and the token answer's other fields).
    const OAuth2Authentication& authentication() const { return *m_auth; }
    // Listens, then opens the authorization page. False (and `done` with the error) without a port.
    bool start(Completion done);
    // Ends a running sign-in with kErrorClosed; nothing is stored.
    void cancel();

    // base64url(SHA-256(verifier)) without padding.
    static QString codeChallengeForVerifier(const QString& verifier);

private:
    void callbackReceived(const QVariantMap& values);
    void finish(const platform::http::HttpError& error);

    platform::http::HttpClient& m_http;
    std::shared_ptr<OAuth2Authentication> m_auth;
    QString m_itemName;
    OpenBrowser m_openBrowser;
    Completion m_done;
    QOAuthHttpServerReplyHandler* m_handler = nullptr; // owned by this object
    QString m_state;
    QString m_receivedState;
    QString m_verifier;
    QString m_redirectURI;
};
