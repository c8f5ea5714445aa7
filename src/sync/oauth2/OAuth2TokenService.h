#pragma once
// Talks to an OAuth2 token endpoint: renews an access token from the refresh token and trades a
// sign-in's authorization code (with its PKCE verifier) for tokens. Renewed tokens are saved to
// the keychain item at once, so the next run and the other programs of the user see them.
//
// Thread rules: call on the HttpClient's thread; the completion runs there once. The
// authentication is shared with the caller and changed only on that thread.
#include "platform/http/HttpClient.h"
#include "sync/oauth2/OAuth2Authentication.h"

#include <functional>
#include <memory>

namespace OAuth2TokenService {
// The sync core's error table knows sign-in refusals by this domain (kOAuth2ErrorDomain).
extern const QString kErrorDomain;
// Codes of kErrorDomain besides the endpoint's HTTP statuses.
enum ErrorCode : qint64 {
    kErrorNoRefreshToken = -1,
    kErrorUndecodableAnswer = -2,
};
// The endpoint's answer to a refresh token that is revoked or expired: sign in again.
extern const QString kInvalidGrant;

using Completion = std::function<void(const platform::http::HttpError& error)>;

// Query keys and form fields that the request log must never show.
QStringList redactedKeys();
// True when the error says the refresh token is no longer good.
bool isInvalidGrant(const platform::http::HttpError& error);

// Renews the access token. `itemName`, when set, is the keychain item the renewed tokens go to.
std::shared_ptr<platform::http::Transfer> refresh(platform::http::HttpClient& client,
                                                  std::shared_ptr<OAuth2Authentication> auth,
                                                  const QString& itemName, Completion done);
// Trades an authorization code for tokens (sign-in).
std::shared_ptr<platform::http::Transfer> exchangeCode(platform::http::HttpClient& client,
                                                       std::shared_ptr<OAuth2Authentication> auth,
                                                       const QString& code, const QString& codeVerifier,
                                                       const QString& redirectURI, const QString& itemName,
                                                       Completion done);
// Sets the Authorization header of a request from the access token.
void authorizeRequest(platform::http::Request& request, const OAuth2Authentication& auth);
} // namespace OAuth2TokenService
