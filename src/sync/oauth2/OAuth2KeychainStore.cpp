/*
 * Keeps the tokens saved under a name in the platform keychain, with a flag in the shared defaults
 * recording that an item was written. Saving writes the item and then sets the flag; loading looks
 * at the flag first and goes to the keychain only when it is set. The stored text is built and
 * parsed by OAuth2Authentication, so its format is not known here.
 */
#include "sync/oauth2/OAuth2KeychainStore.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/keychain/Keychain.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"

using platform::keychain::Status;

namespace OAuth2KeychainStore {

QString prefsKeyForName(const QString& name) { return kFlagPrefix + name; }

namespace {
void setFlag(const QString& name, bool on)
{
    auto& defaults = KRDefaultKeys::sharedGroupDefaults();
    // Off is stored as no key at all rather than as a false value.
    if (on)
        defaults.setBool(true, prefsKeyForName(name));
    else
        defaults.removeObjectForKey(prefsKeyForName(name));
    defaults.synchronize();
}
} // namespace

bool saveAuthToKeychainForName(const QString& name, const OAuth2Authentication& auth)
{
    // With neither token there is nothing to store: an earlier item is removed, and the result is
    // false even when that removal succeeds.
    if (!auth.canAuthorize()) {
        removeAuthFromKeychainForName(name);
        return false;
    }
    // The write replaces the item in one go: removing first would lose the old token when the
    // write fails.
    QString error;
    if (!platform::keychain::shared()->write(name, kTokenAccount, auth.persistenceResponseString(), &error)) {
        KR_LOG_ERROR(QStringLiteral("OAuth2 token could not be saved for %1: %2").arg(name, error));
        return false;
    }
    // Reached only after a successful write; a failed one leaves the flag as it was.
    setFlag(name, true);
    return true;
}

bool removeAuthFromKeychainForName(const QString& name)
{
    auto keychain = platform::keychain::shared();
    const auto existing = keychain->read(name, kTokenAccount);
    // An item already missing counts as removed; any other read status, errors included, still
    // goes on to the removal.
    if (existing.status == Status::NotFound)
        return true;
    QString error;
    const bool gone = keychain->remove(name, kTokenAccount, &error);
    if (!gone) {
        KR_LOG_ERROR(QStringLiteral("OAuth2 token could not be removed: %1").arg(error));
        return false;
    }
    setFlag(name, false);
    return true;
}

bool authorizeFromKeychainForName(const QString& name, OAuth2Authentication& auth)
{
    // Done before the checks, so each failure below leaves auth without an access token; a refresh
    // token it already held stays.
    auth.clearAccessToken();
    if (!KRDefaultKeys::sharedGroupDefaults().boolForKey(prefsKeyForName(name)))
        return false;
    const auto item = platform::keychain::shared()->read(name, kTokenAccount);
    if (item.status != Status::Ok || item.value.isEmpty()) {
        KR_LOG_ERROR(QStringLiteral("Could get not read Security info: %1 with error %2").arg(name).arg(int(item.status)));
        return false;
    }
    return auth.setKeysForPersistenceResponseString(item.value);
}

OAuth2Authentication authForGoogleFromKeychainForName(const QString& name, const QString& clientID,
                                                      const QString& clientSecret)
{
    OAuth2Authentication auth;
    auth.serviceProvider = kGoogleServiceProvider;
    auth.clientID = clientID;
    auth.clientSecret = clientSecret;
    auth.authorizationURL = GoogleOAuth2Settings::authorizationURL();
    auth.tokenURL = GoogleOAuth2Settings::tokenURL();
    auth.redirectURI = GoogleOAuth2Settings::kLoopbackRedirect;
    auth.scope = GoogleOAuth2Settings::kCalendarScope;
    // Runs after the assignments because a scope in the stored text replaces the one set above.
    // The result is dropped, so a caller learns from canAuthorize() whether tokens were found.
    authorizeFromKeychainForName(name, auth);
    return auth;
}

} // namespace OAuth2KeychainStore

namespace OAuth2KeychainStore {
const QString kTokenAccount KR_CONSTANT_LEVEL(0) = QStringLiteral("OAuth");
const QString kFlagPrefix KR_CONSTANT_LEVEL(0) = QStringLiteral("OAuth2: ");
const QString kGoogleServiceProvider KR_CONSTANT_LEVEL(0) = QStringLiteral("Google");
} // namespace OAuth2KeychainStore
