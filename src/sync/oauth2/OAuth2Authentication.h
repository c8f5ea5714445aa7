#pragma once
// The sign-in state of one account with an OAuth2 service: the client's registration, the
// endpoints and the tokens. The persistence text holds only the tokens; it is what the keychain
// keeps, and it is never logged.
//
// Plain value type; no thread rules of its own.
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

class OAuth2Authentication {
public:
    // An access token this close to its end is renewed before use.
    static constexpr int kExpiryMarginSeconds = 60;

    QString serviceProvider;
    QString clientID;
    QString clientSecret;
    QUrl authorizationURL;
    QUrl tokenURL;
    QString redirectURI;
    QString scope;
    // The token endpoint takes the client id and secret as HTTP Basic credentials, not as form
    // fields.
    bool clientCredentialsInBasicHeader = false;

    QString accessToken;
    QString refreshToken;
    QString tokenType;
    std::optional<QDateTime> expirationDate;
    // The last token answer's other fields ("email", "state", ...), never the tokens themselves;
    // kept in memory only, not in the persistence text.
    QVariantMap tokenResponseParameters;

    // A token to use or to renew.
    bool canAuthorize() const { return !accessToken.isEmpty() || !refreshToken.isEmpty(); }
    // An access token that is still good at `now` (with the margin).
    bool hasUsableAccessToken(const QDateTime& now) const;
    // Forgets the access token, so that the next use renews it from the refresh token.
    void clearAccessToken();

    // The tokens as one form-encoded line.
    QString persistenceResponseString() const;
    // Replaces the tokens from a persistence text; false (nothing changed) when it holds no token.
    bool setKeysForPersistenceResponseString(const QString& text);
    // Takes the tokens of a token endpoint answer; a missing refresh token keeps the old one.
    // False when the answer has no access token.
    bool setKeysForResponseJson(const QJsonObject& json, const QDateTime& now);
};
