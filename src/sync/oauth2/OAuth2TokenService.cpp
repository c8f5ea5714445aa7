/*
 * Sends the two kinds of token request as form posts and turns each answer into tokens or one
 * error. refresh() and exchangeCode() supply the fields of their grant; post() adds the client's
 * credentials and sends. When the answer comes, post() first looks for an error, then fills the
 * shared authentication, then saves it, and calls the completion last, so a caller told of success
 * finds the new tokens in place. authorizeRequest() puts the access token on later requests.
 */
#include "sync/oauth2/OAuth2TokenService.h"
#include "platform/StaticInit.h"

#include "platform/time/Clock.h"
#include "platform/time/TimeValue.h"
#include "sync/oauth2/OAuth2KeychainStore.h"

#include <QJsonObject>

using namespace platform::http;

namespace OAuth2TokenService {
namespace {

// Keys and values are encoded separately, so a "&" or "=" inside a value cannot split the body:
// the field "a b" with value "c&d" becomes "a%20b=c%26d".
QByteArray formBody(const QList<QPair<QString, QString>>& fields)
{
    QByteArray body;
    for (const auto& [key, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// Empty result means success. An error with a status below 400 is passed on as the transport gave
// it; from 400 up the answer's own reason counts. Status 400 with {"error":"invalid_grant"} gives
// code 400 and message "invalid_grant"; a 503 without JSON gives "HTTP 503".
HttpError errorFromAnswer(const Response& response)
{
    // Refusals come with a status and a JSON reason; the transport marks them failed as well.
    if (response.error && response.status < 400)
        return response.error;
    HttpError jsonError;
    const QJsonObject json = response.json(&jsonError).object();
    // Unreadable JSON is an error of its own only here; for other statuses it just leaves the
    // reason empty.
    if (response.status >= 200 && response.status < 300) {
        if (jsonError)
            return {kErrorDomain, kErrorUndecodableAnswer, jsonError.message, {}};
        return {};
    }
    // The endpoint's own reason ("invalid_grant", ...) is the message; the body is not kept,
    // it may echo what was sent.
    const QString reason = json.value(QStringLiteral("error")).toString();
    return {kErrorDomain, response.status, reason.isEmpty() ? QStringLiteral("HTTP %1").arg(response.status) : reason, {}};
}

std::shared_ptr<Transfer> post(HttpClient& client, std::shared_ptr<OAuth2Authentication> auth,
                               QList<QPair<QString, QString>> fields, const QString& itemName, Completion done)
{
    Request request;
    request.method = "POST";
    request.url = auth->tokenURL;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    // The credentials go either into the header or into the form, not both. In the header, "id"
    // and "pw" become base64 of "id:pw", "aWQ6cHc=".
    if (auth->clientCredentialsInBasicHeader) {
        request.headers.append({"Authorization", "Basic " + (auth->clientID + u':' + auth->clientSecret).toUtf8().toBase64()});
    } else {
        fields.append({QStringLiteral("client_id"), auth->clientID});
        if (!auth->clientSecret.isEmpty())
            fields.append({QStringLiteral("client_secret"), auth->clientSecret});
    }
    request.body = formBody(fields);
    return client.send(request, [auth, itemName, done = std::move(done)](const Response& response) {
        HttpError error = errorFromAnswer(response);
        if (!error) {
            HttpError ignored;
            const QDateTime now = platform::toQDateTime(platform::Clock::now());
            // A 2xx answer without an access token still ends as an error, and then nothing is
            // saved.
            if (!auth->setKeysForResponseJson(response.json(&ignored).object(), now))
                error = {kErrorDomain, kErrorUndecodableAnswer, QStringLiteral("no access_token in the answer"), {}};
            else if (!itemName.isEmpty())
                OAuth2KeychainStore::saveAuthToKeychainForName(itemName, *auth);
        }
        done(error);
    });
}

} // namespace

QStringList redactedKeys()
{
    return {QStringLiteral("access_token"), QStringLiteral("refresh_token"), QStringLiteral("id_token"),
            QStringLiteral("client_secret"), QStringLiteral("code"), QStringLiteral("code_verifier")};
}

bool isInvalidGrant(const HttpError& error)
{
    // errorFromAnswer() puts the endpoint's reason into the message, so the text is compared and
    // the HTTP status is not.
    return error.domain == kErrorDomain && error.message == kInvalidGrant;
}

std::shared_ptr<Transfer> refresh(HttpClient& client, std::shared_ptr<OAuth2Authentication> auth,
                                  const QString& itemName, Completion done)
{
    client.setRedactedKeys(redactedKeys());
    if (auth->refreshToken.isEmpty()) {
        // The completion runs before refresh() returns; the null result says that nothing was
        // sent.
        done({kErrorDomain, kErrorNoRefreshToken, QStringLiteral("no refresh token"), {}});
        return nullptr;
    }
    return post(client, std::move(auth),
                {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                 {QStringLiteral("refresh_token"), auth->refreshToken}},
                itemName, std::move(done));
}

std::shared_ptr<Transfer> exchangeCode(HttpClient& client, std::shared_ptr<OAuth2Authentication> auth,
                                       const QString& code, const QString& codeVerifier,
                                       const QString& redirectURI, const QString& itemName, Completion done)
{
    client.setRedactedKeys(redactedKeys());
    // The endpoint checks the verifier against the challenge, and the redirect address against the
    // one in the authorization URL, so both must arrive here unchanged from the sign-in.
    return post(client, std::move(auth),
                {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                 {QStringLiteral("code"), code},
                 {QStringLiteral("code_verifier"), codeVerifier},
                 {QStringLiteral("redirect_uri"), redirectURI}},
                itemName, std::move(done));
}

void authorizeRequest(Request& request, const OAuth2Authentication& auth)
{
    const QString type = auth.tokenType.isEmpty() ? QStringLiteral("Bearer") : auth.tokenType;
    // Appends and does not replace, so call it once for each request.
    request.headers.append({"Authorization", (type + QLatin1Char(' ') + auth.accessToken).toUtf8()});
}

} // namespace OAuth2TokenService

namespace OAuth2TokenService {
// Shared with the sign-in's codes. HTTP statuses are positive and the program's own codes
// negative, so the two cannot be confused.
const QString kErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("com.google.HTTPStatus.OAuth2");
const QString kInvalidGrant KR_CONSTANT_LEVEL(0) = QStringLiteral("invalid_grant");
} // namespace OAuth2TokenService
