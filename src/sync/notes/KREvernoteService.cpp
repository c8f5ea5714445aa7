/*
 * Holds the one sign-in to the note service and hands out note stores made from it. Credentials
 * are read from the keychain on first need and then kept in memory, where m_mutex guards them
 * along with m_loaded and the sign-in handler. A new sign-in passes from authenticate() through
 * the handler to setCredentials(), which checks the address and stores it before it takes effect.
 */
#include "sync/notes/KREvernoteService.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRSyncAccount.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/Keychain.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The values this build was given; settings may replace them.
const QString kBuiltInConsumerKey = QStringLiteral("corv-ane");
const QString kBuiltInConsumerSecret = QStringLiteral("3f9b8de966d669cb");
const QString kDefaultServiceHost = QStringLiteral("www.evernote.com");

QString setting(const QString& key)
{
    return KRDefaultKeys::sharedGroupDefaults().stringForKey(key);
}

} // namespace

KREvernoteService& KREvernoteService::sharedInstance()
{
    // Never deleted, so the authentication probe, which captures this object, stays valid until
    // the process ends.
    static KREvernoteService* instance = new KREvernoteService;
    return *instance;
}

KREvernoteService::KREvernoteService()
{
    // Registered values only answer for keys without a stored setting, so this must run before the
    // first setting() call.
    KRDefaultKeys::sharedGroupDefaults().registerDefaults({{KREvernoteConsumerKeyKey, kBuiltInConsumerKey},
                                                           {KREvernoteConsumerSecretKey, kBuiltInConsumerSecret},
                                                           {KREvernoteServiceHostKey, kDefaultServiceHost}});
    KRSyncAccountEvernote::setAuthenticationProbe([this] { return isAuthenticated(); });
}

QString KREvernoteService::consumerKey() const { return setting(KREvernoteConsumerKeyKey); }
QString KREvernoteService::consumerSecret() const { return setting(KREvernoteConsumerSecretKey); }

QString KREvernoteService::serviceHost() const
{
    // A setting saved as blanks is still a stored value and hides the registered default, so the
    // fallback is needed here as well.
    const QString host = setting(KREvernoteServiceHostKey).trimmed();
    return host.isEmpty() ? kDefaultServiceHost : host;
}

// Call with m_mutex held. It is const because queries such as isAuthenticated() trigger it.
void KREvernoteService::loadIfNeeded() const
{
    if (m_loaded)
        return;
    // Set before the read, so a failed read or unusable entry is not tried again on each query;
    // the service then counts as signed out until setCredentials() succeeds.
    m_loaded = true;
    const auto read = platform::keychain::shared()->read(QLatin1String(kKeychainService), QLatin1String(kKeychainAccount));
    if (read.status == platform::keychain::Status::Error)
        KR_LOG_ERROR(QStringLiteral("EN Session: could not read the sign-in: %1").arg(read.error));
    // A status other than Ok and Error is no fault, so it ends here without a log line.
    if (read.status != platform::keychain::Status::Ok)
        return;
    const QJsonObject o = QJsonDocument::fromJson(read.value.toUtf8()).object();
    KREvernoteCredentials c{o.value(QStringLiteral("token")).toString(), QUrl(o.value(QStringLiteral("noteStoreUrl")).toString())};
    // The address is checked again on loading because the host setting may have changed since it
    // was stored. Malformed JSON also ends here: it parses to an empty object, whose empty address
    // is refused.
    if (!c.isValid() || !isAcceptableNoteStoreUrl(c.noteStoreUrl)) {
        KR_LOG_ERROR(QStringLiteral("EN Session: the stored sign-in is not usable"));
        return;
    }
    // The logger learns the token before the credentials come into use.
    KRLogging::registerSecret(c.token);
    m_credentials = c;
}

bool KREvernoteService::isAuthenticated() const
{
    std::lock_guard g(m_mutex);
    loadIfNeeded();
    return m_credentials.isValid();
}

// Reads settings but no guarded member, so it can run with m_mutex held, as in loadIfNeeded(), or
// without it, as in setCredentials().
bool KREvernoteService::isAcceptableNoteStoreUrl(const QUrl& url) const
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (platform::http::HttpClient::isLoopbackHost(url.host()))
        return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    const QString host = url.host().toLower();
    QUrl serviceUrl;
    serviceUrl.setAuthority(serviceHost());
    const QString service = serviceUrl.host().toLower();
    // The service's host or its parent domain's hosts ("www.x.com" allows "sandbox.x.com").
    const QString domain = service.startsWith(QLatin1String("www.")) ? service.mid(4) : service;
    return url.scheme() == QLatin1String("https") && (host == service || host == domain || host.endsWith(u'.' + domain));
}

bool KREvernoteService::setCredentials(const KREvernoteCredentials& credentials)
{
    if (!credentials.isValid() || !isAcceptableNoteStoreUrl(credentials.noteStoreUrl)) {
        KR_LOG_ERROR(QStringLiteral("EN Session: refused a note store at %1").arg(credentials.noteStoreUrl.host()));
        return false;
    }
    QJsonObject o{{QStringLiteral("token"), credentials.token}, {QStringLiteral("noteStoreUrl"), credentials.noteStoreUrl.toString()}};
    QString error;
    // The keychain comes first; if the write fails, the sign-in held in memory stays as it was.
    if (!platform::keychain::shared()->write(QLatin1String(kKeychainService), QLatin1String(kKeychainAccount),
                                             QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)), &error)) {
        KR_LOG_ERROR(QStringLiteral("EN Session: could not store the sign-in: %1").arg(error));
        return false;
    }
    KRLogging::registerSecret(credentials.token);
    std::lock_guard g(m_mutex);
    m_loaded = true;
    m_credentials = credentials;
    return true;
}

void KREvernoteService::signOut()
{
    platform::keychain::shared()->remove(QLatin1String(kKeychainService), QLatin1String(kKeychainAccount));
    std::lock_guard g(m_mutex);
    // Marks the empty state as known, so the next query does not go back to the keychain.
    m_loaded = true;
    m_credentials = {};
}

void KREvernoteService::setSignInHandler(SignInHandler handler)
{
    std::lock_guard g(m_mutex);
    m_signIn = std::move(handler);
}

void KREvernoteService::authenticate(std::function<void(const QString& error)> done)
{
    SignInHandler signIn;
    {
        std::lock_guard g(m_mutex);
        loadIfNeeded();
        if (m_credentials.isValid())
            return done(QString());
        // The handler is copied under the lock and called after its release. An answer given at
        // once would reach setCredentials(), which takes the same mutex.
        signIn = m_signIn;
    }
    if (!signIn)
        return done(QStringLiteral("No sign-in is available"));
    signIn(consumerKey(), consumerSecret(), serviceHost(), [this, done](const KREvernoteCredentials& credentials, const QString& error) {
        if (!error.isEmpty())
            return done(error);
        done(setCredentials(credentials) ? QString() : QStringLiteral("The sign-in gave an address that is not the service's"));
    });
}

// Makes a store from the current credentials on each call, so callers get a new sign-in's address
// and token by asking again. Null means signed out.
std::shared_ptr<EvernoteNoteStore> KREvernoteService::primaryNoteStore() const
{
    std::lock_guard g(m_mutex);
    loadIfNeeded();
    if (!m_credentials.isValid())
        return nullptr;
    return EvernoteNoteStore::make(m_credentials.noteStoreUrl, m_credentials.token);
}

void KREvernoteService::resetForTesting()
{
    std::lock_guard g(m_mutex);
    // The keychain entry is left alone, so the next query loads it afresh; the handler has to be
    // set again.
    m_loaded = false;
    m_credentials = {};
    m_signIn = nullptr;
}

// Settings are saved under these texts, so changing one makes an existing value unreachable and
// brings back the registered default.
const QString KREvernoteConsumerKeyKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KREvernoteConsumerKey");
const QString KREvernoteConsumerSecretKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KREvernoteConsumerSecret");
const QString KREvernoteServiceHostKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KREvernoteServiceHost");
const QString KREvernoteService::kErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("ENSessionErrorDomain");
