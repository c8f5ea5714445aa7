/*
 * Carries a browser sign-in through a chain of asynchronous steps, each started by the answer to
 * the one before. A set m_done marks a running sign-in: the HTTP replies, the loopback callback
 * and the timer test it first, so an event that arrives late does nothing. Failures and success
 * alike leave through finish(), which closes the port and hands over the completion once. The
 * temporary token and its secret live in members because the browser step lies between receiving
 * and using them.
 */
#include "sync/notes/EvernoteSignIn.h"

#include "common/logging/KRLog.h"
#include "platform/time/Clock.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QOAuth1Signature>
#include <QOAuthHttpServerReplyHandler>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <atomic>
#include <cmath>

using platform::http::Request;
using platform::http::Response;

namespace {

// Shared by all sign-ins and read when the browser timer is started; zero or less selects the
// normal limit.
std::atomic<int> g_testBrowserWaitMilliseconds{0};

const QString kTokenPath = QStringLiteral("/oauth");
const QString kAuthorizePath = QStringLiteral("/OAuth.action");
const QString kToken = QStringLiteral("oauth_token");
const QString kTokenSecret = QStringLiteral("oauth_token_secret");
const QString kVerifier = QStringLiteral("oauth_verifier");
const QString kSignature = QStringLiteral("oauth_signature");
const QString kNoteStoreUrl = QStringLiteral("edam_noteStoreUrl");
constexpr int kNonceBytes = 16;

// Gives 32 hex characters for the 16 random bytes. The array may start uninitialized because
// generate() overwrites each byte.
QString nonce()
{
    QByteArray bytes(kNonceBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

// The service answers its token requests as a form.
QString formValue(const QByteArray& body, const QString& key)
{
    return QUrlQuery(QString::fromUtf8(body)).queryItemValue(key, QUrl::FullyDecoded);
}

// Prefers the transport error, as a request that failed that way has no useful status. Otherwise
// the text reads like "no sign-in token: the service answered 401".
QString refusal(const Response& response, const QString& what)
{
    if (response.error)
        return QStringLiteral("%1: %2").arg(what, response.error.message);
    return QStringLiteral("%1: the service answered %2").arg(what).arg(response.status);
}

} // namespace

EvernoteSignIn::EvernoteSignIn(platform::http::HttpClient& http, QObject* parent) : QObject(parent), m_http(http)
{
    // The opener is first used once the temporary token has arrived, so a replacement has to be
    // set before then.
    m_openBrowser = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // Names "token" and "secret" are redacted anyway; these carry the rest of the proof.
    m_http.setRedactedKeys({kVerifier, kSignature, QStringLiteral("oauth_nonce")});
}

EvernoteSignIn::~EvernoteSignIn() = default;

QUrl EvernoteSignIn::serviceURLForHost(const QString& host)
{
    const QString trimmed = host.trimmed();
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Strict parsing makes the URL invalid on malformed text instead of repairing it. "user@host"
    // parses but is turned down for its user part, and the empty QUrl returned in such cases is
    // what start() recognizes as unusable.
    url.setAuthority(trimmed, QUrl::StrictMode);
    // Only a host and an optional port: anything else would change where the sign-in goes.
    if (trimmed.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || trimmed.contains(u'/'))
        return {};
    if (platform::http::HttpClient::isLoopbackHost(url.host()))
        url.setScheme(QStringLiteral("http"));
    return url;
}

// The completion is stored before anything can fail, so on a false return it has already run,
// inside this call. Arguments are kept in members because the later signed requests need them
// after start() has returned.
bool EvernoteSignIn::start(const QString& consumerKey, const QString& consumerSecret, const QString& host, Completion done)
{
    m_done = std::move(done);
    m_consumerKey = consumerKey;
    m_consumerSecret = consumerSecret;
    m_service = serviceURLForHost(host);
    if (!m_service.isValid()) {
        finish({}, QStringLiteral("the service host setting is not a host"));
        return false;
    }
    // Port 0 lets the system choose a free port, which is known only once the handler listens. The
    // callback address is therefore built afterwards, and before the first request, which signs
    // it.
    m_handler = new QOAuthHttpServerReplyHandler(QHostAddress(QHostAddress::LocalHost), 0, this);
    if (!m_handler->isListening()) {
        finish({}, QStringLiteral("no loopback port for the sign-in"));
        return false;
    }
    connect(m_handler, &QOAuthHttpServerReplyHandler::callbackReceived, this, &EvernoteSignIn::callbackReceived);
    m_callback = QStringLiteral("http://127.0.0.1:%1/").arg(m_handler->port());
    requestTemporaryToken();
    return true;
}

// Signs the plain values and encodes them only for the query, since the signature class applies
// its own encoding. The endpoint must come without a query, and tokenSecret is empty as long as no
// token exists. Each call makes a new nonce and timestamp, so a query belongs to one request.
QUrlQuery EvernoteSignIn::signedQuery(const QUrl& endpoint, const QList<QPair<QString, QString>>& extra, const QString& tokenSecret) const
{
    QMultiMap<QString, QVariant> parameters;
    parameters.insert(QStringLiteral("oauth_consumer_key"), m_consumerKey);
    parameters.insert(QStringLiteral("oauth_nonce"), nonce());
    parameters.insert(QStringLiteral("oauth_signature_method"), QStringLiteral("HMAC-SHA1"));
    parameters.insert(QStringLiteral("oauth_timestamp"),
                      QString::number(qint64(std::floor(platform::toUnixSeconds(platform::Clock::now())))));
    parameters.insert(QStringLiteral("oauth_version"), QStringLiteral("1.0"));
    for (const auto& [key, value] : extra)
        parameters.insert(key, value);
    QOAuth1Signature signature(endpoint, m_consumerSecret, tokenSecret, QOAuth1Signature::HttpRequestMethod::Get, parameters);

    QUrlQuery query;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        query.addQueryItem(it.key(), QString::fromLatin1(QUrl::toPercentEncoding(it.value().toString())));
    // Added last and not through the map, because a signature cannot cover itself. Base64 may hold
    // "+", "/" and "="; an unescaped "+" could be read as a space by a form decoder and spoil the
    // comparison.
    query.addQueryItem(kSignature, QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(signature.hmacSha1().toBase64()))));
    return query;
}

void EvernoteSignIn::requestTemporaryToken()
{
    QUrl endpoint = m_service;
    endpoint.setPath(kTokenPath);
    Request request;
    request.url = endpoint;
    request.url.setQuery(signedQuery(endpoint, {{QStringLiteral("oauth_callback"), m_callback}}, QString()));
    // The reply can come after this object is gone, so the lambda holds a QPointer and tests it
    // before touching a member.
    QPointer<EvernoteSignIn> self(this);
    m_http.send(request, [self](const Response& response) {
        if (!self || !self->m_done)
            return;
        if (response.error || response.status != 200)
            return self->finish({}, refusal(response, QStringLiteral("no temporary sign-in token")));
        self->m_temporaryToken = formValue(response.body, kToken);
        // Never sent itself; it becomes part of the signing key in requestAccessToken().
        self->m_temporarySecret = formValue(response.body, kTokenSecret);
        // Without the confirmation the service did not take our callback (an older protocol).
        if (self->m_temporaryToken.isEmpty() || formValue(response.body, QStringLiteral("oauth_callback_confirmed")) != QLatin1String("true"))
            return self->finish({}, QStringLiteral("the service's temporary sign-in token is not usable"));
        QUrl authorize = self->m_service;
        authorize.setPath(kAuthorizePath);
        QUrlQuery query;
        query.addQueryItem(kToken, QString::fromLatin1(QUrl::toPercentEncoding(self->m_temporaryToken)));
        authorize.setQuery(query);
        // The limit is running before the opener is called, so it also covers an opener that takes
        // long or leads nowhere.
        self->waitForBrowser();
        self->m_openBrowser(authorize);
    });
}

// Without a test value the wait is 600 * 1000 = 600000 ms, reported as 10 minutes. The timer is
// not stopped when the sign-in ends; the m_done test turns its firing into a no-op, and having
// this object as context drops it on destruction.
void EvernoteSignIn::waitForBrowser()
{
    const int testWait = g_testBrowserWaitMilliseconds.load();
    const int milliseconds = testWait > 0 ? testWait : kBrowserWaitSeconds * 1000;
    QTimer::singleShot(milliseconds, this, [this] {
        if (m_done)
            finish({}, QStringLiteral("the browser did not come back within %1 minutes").arg(kBrowserWaitSeconds / 60));
    });
}

void EvernoteSignIn::TEST_setBrowserWaitMilliseconds(int milliseconds) { g_testBrowserWaitMilliseconds = milliseconds; }

// Ignores calls that come before the temporary token is known or after the sign-in has ended. Past
// that point the token is compared before the verifier is looked at, so a missing verifier counts
// as a refusal only in an answer that belongs to this sign-in.
void EvernoteSignIn::callbackReceived(const QVariantMap& values)
{
    if (!m_done || m_temporaryToken.isEmpty())
        return;
    // The reply handler leaves some escapes in place; the service's tokens hold no "%" of their own.
    auto value = [&](const QString& key) { return QUrl::fromPercentEncoding(values.value(key).toString().toUtf8()); };
    // Anything on the port that does not carry our temporary token is not the answer to this sign-in.
    if (value(kToken) != m_temporaryToken)
        return finish({}, QStringLiteral("sign-in answer for another request refused"));
    const QString verifier = value(kVerifier);
    if (verifier.isEmpty())
        return finish({}, QStringLiteral("the sign-in was refused"));
    // One answer is enough: closing now keeps a reloaded browser page from starting a second
    // exchange with the same verifier.
    m_handler->close();
    requestAccessToken(verifier);
}

// The verifier goes out as a signed parameter next to the temporary token, and the temporary
// secret joins the consumer secret in the signing key.
void EvernoteSignIn::requestAccessToken(const QString& verifier)
{
    QUrl endpoint = m_service;
    endpoint.setPath(kTokenPath);
    Request request;
    request.url = endpoint;
    request.url.setQuery(signedQuery(endpoint, {{kToken, m_temporaryToken}, {kVerifier, verifier}}, m_temporarySecret));
    QPointer<EvernoteSignIn> self(this);
    m_http.send(request, [self](const Response& response) {
        if (!self || !self->m_done)
            return;
        if (response.error || response.status != 200)
            return self->finish({}, refusal(response, QStringLiteral("no sign-in token")));
        // Only completeness is judged here. Whether the note store's address belongs to the
        // service is decided by KREvernoteService::setCredentials().
        KREvernoteCredentials credentials{formValue(response.body, kToken), QUrl(formValue(response.body, kNoteStoreUrl), QUrl::StrictMode)};
        if (!credentials.isValid())
            return self->finish({}, QStringLiteral("the service's sign-in answer holds no token or note store"));
        self->finish(credentials, QString());
    });
}

void EvernoteSignIn::finish(const KREvernoteCredentials& credentials, const QString& error)
{
    if (m_handler)
        m_handler->close();
    if (!error.isEmpty())
        KR_LOG_ERROR(QStringLiteral("EN Session: sign-in failed: %1").arg(error));
    // m_done is emptied before the call, so a finish() reached from inside the completion finds
    // nothing to run. The call comes last, after the port is closed and the error logged.
    if (auto done = std::exchange(m_done, nullptr))
        done(credentials, error);
}

KREvernoteService::SignInHandler EvernoteSignIn::handlerOnThreadOf(QObject* context, OpenBrowser open)
{
    // One sign-in at a time: a new request ends the one still waiting for the browser.
    auto current = std::make_shared<QPointer<EvernoteSignIn>>();
    // The shared pointer to a QPointer is the memory between calls of this handler. It clears
    // itself when a finished sign-in is deleted, so no dangling object is ever ended.
    return [context, current, open](const QString& key, const QString& secret, const QString& host,
                              std::function<void(const KREvernoteCredentials&, const QString&)> done) {
        // Queued even when the caller is already on that thread, so the handler returns before the
        // sign-in begins and `done` runs later from the event loop.
        QMetaObject::invokeMethod(
            context,
            [context, current, open, key, secret, host, done] {
                if (*current)
                    (*current)->finish({}, QStringLiteral("replaced by a newer sign-in"));
                // The client must exist before the sign-in that refers to it, hence no parent at
                // first; once it is a child, deleting the sign-in frees both.
                auto* http = new platform::http::HttpClient;
                auto* signIn = new EvernoteSignIn(*http, context);
                http->setParent(signIn);
                if (open)
                    signIn->setOpenBrowser(open);
                *current = signIn;
                // *current is set before this call because start() may fail and complete at once.
                // The completion runs inside a member function of signIn, so deletion has to wait
                // for the event loop.
                signIn->start(key, secret, host, [signIn, done](const KREvernoteCredentials& credentials, const QString& error) {
                    signIn->deleteLater();
                    done(credentials, error);
                });
            },
            Qt::QueuedConnection);
    };
}
