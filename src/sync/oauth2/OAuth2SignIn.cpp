/*
 * Takes one browser sign-in from a listening port to stored tokens. start() listens first, because
 * the port it gets becomes part of the redirect address, then opens the authorization page with
 * the state and the hash of a fresh verifier. The browser's return arrives in callbackReceived(),
 * which checks the state, then the code, and hands the code with the same verifier and redirect
 * address to the token service. Success, refusal and cancel() all end in finish(), which closes
 * the port and gives the completion away once.
 */
#include "sync/oauth2/OAuth2SignIn.h"

#include "sync/oauth2/OAuth2TokenService.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QHostAddress>
#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>
#include <QUrlQuery>

using platform::http::HttpError;

namespace {
// 32 bytes make 43 base64url characters once the padding is dropped, the shortest verifier PKCE
// allows; fewer bytes would be refused.
constexpr int kRandomBytes = 32;

QString randomText()
{
    QByteArray bytes(kRandomBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
} // namespace

OAuth2SignIn::OAuth2SignIn(platform::http::HttpClient& http, std::shared_ptr<OAuth2Authentication> auth, QString keychainItemName,
                           QObject* parent)
    : QObject(parent), m_http(http), m_auth(std::move(auth)), m_itemName(std::move(keychainItemName))
{
    m_openBrowser = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

OAuth2SignIn::~OAuth2SignIn() = default;

QString OAuth2SignIn::codeChallengeForVerifier(const QString& verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool OAuth2SignIn::start(Completion done)
{
    // Stored before the port is tried, so that finish() can report a failure; the completion then
    // runs before start() returns false.
    m_done = std::move(done);
    m_handler = new QOAuthHttpServerReplyHandler(QHostAddress(QHostAddress::LocalHost), 0, this);
    if (!m_handler->isListening()) {
        finish({OAuth2TokenService::kErrorDomain, kErrorNoLoopbackPort, QStringLiteral("no loopback port for the sign-in"), {}});
        return false;
    }
    connect(m_handler, &QOAuthHttpServerReplyHandler::callbackReceived, this, &OAuth2SignIn::callbackReceived);
    if (m_state.isEmpty())
        m_state = randomText();
    m_verifier = randomText();
    // Kept in a member because the code exchange has to repeat exactly this string.
    m_redirectURI = QStringLiteral("http://127.0.0.1:%1/").arg(m_handler->port());

    QUrl url = m_auth->authorizationURL;
    // Starts from the query the authorization URL already has, so its own parameters survive
    // setQuery().
    QUrlQuery q(url);
    q.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    q.addQueryItem(QStringLiteral("client_id"), m_auth->clientID);
    q.addQueryItem(QStringLiteral("redirect_uri"), m_redirectURI);
    q.addQueryItem(QStringLiteral("scope"), m_auth->scope);
    q.addQueryItem(QStringLiteral("state"), m_state);
    q.addQueryItem(QStringLiteral("code_challenge"), codeChallengeForVerifier(m_verifier));
    q.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    // A refresh token is only handed out for offline access, and again only after consent.
    q.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline"));
    q.addQueryItem(QStringLiteral("prompt"), QStringLiteral("consent"));
    url.setQuery(q);
    m_openBrowser(url);
    return true;
}

void OAuth2SignIn::callbackReceived(const QVariantMap& values)
{
    if (!m_done)
        return;
    // Anything on the port that does not carry our state is not the answer to this sign-in; the
    // code it may carry is never traded.
    m_receivedState = values.value(QStringLiteral("state")).toString();
    if (m_receivedState != m_state) {
        finish({OAuth2TokenService::kErrorDomain, kErrorStateMismatch, QStringLiteral("sign-in answer with another state refused"), {}});
        return;
    }
    const QString code = values.value(QStringLiteral("code")).toString();
    if (code.isEmpty()) {
        const QString reason = values.value(QStringLiteral("error")).toString();
        finish({OAuth2TokenService::kErrorDomain, kErrorDenied, reason.isEmpty() ? QStringLiteral("no code") : reason, {}});
        return;
    }
    // Closed before the exchange, so no second callback can trade another code while the request
    // is under way.
    m_handler->close();
    OAuth2TokenService::exchangeCode(m_http, m_auth, code, m_verifier, m_redirectURI, m_itemName,
                                     [this](const HttpError& error) { finish(error); });
}

void OAuth2SignIn::cancel()
{
    finish({OAuth2TokenService::kErrorDomain, kErrorClosed, QStringLiteral("sign-in closed"), {}});
}

void OAuth2SignIn::finish(const HttpError& error)
{
    if (m_handler)
        m_handler->close();
    // m_done is emptied before the call, so a later cancel(), or one from inside the completion,
    // finds nothing to report.
    if (auto done = std::exchange(m_done, nullptr))
        done(error);
}
