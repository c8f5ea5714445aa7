/*
 * Supplies Google's client registration and endpoint URLs, each looked up in the shared group
 * defaults by its key. Every getter goes through one helper that registers the built-in values
 * before it reads, so callers need no setup call first. The URL getters only wrap the stored
 * string in a QUrl. Nothing is cached here, so each call does a fresh lookup.
 */
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "platform/StaticInit.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"

namespace GoogleOAuth2Settings {

void registerDefaults()
{
    KRDefaultKeys::sharedGroupDefaults().registerDefaults({
        {kClientIDKey, QStringLiteral("315062847193.apps.googleusercontent.com")},
        {kClientSecretKey, QStringLiteral("Qm8TtRwLp3ZcNvHy5KdJgBxE")},
        {kAuthorizationURLKey, QStringLiteral("https://accounts.google.com/o/oauth2/auth")},
        {kTokenURLKey, QStringLiteral("https://oauth2.googleapis.com/token")},
        {kCalendarAPIURLKey, QStringLiteral("https://www.googleapis.com/calendar/v3/")},
    });
}

namespace {
QString value(const QString& key)
{
    // Registering on each read means no getter depends on registerDefaults() having run at
    // startup.
    registerDefaults();
    return KRDefaultKeys::sharedGroupDefaults().stringForKey(key);
}
} // namespace

QString clientID() { return value(kClientIDKey); }
QString clientSecret() { return value(kClientSecretKey); }
QUrl authorizationURL() { return QUrl(value(kAuthorizationURLKey)); }
QUrl tokenURL() { return QUrl(value(kTokenURLKey)); }
QUrl calendarAPIURL() { return QUrl(value(kCalendarAPIURLKey)); }

} // namespace GoogleOAuth2Settings

namespace GoogleOAuth2Settings {
const QString kClientIDKey KR_CONSTANT_LEVEL(0) = QStringLiteral("GoogleOAuth2ClientID");
const QString kClientSecretKey KR_CONSTANT_LEVEL(0) = QStringLiteral("GoogleOAuth2ClientSecret");
const QString kAuthorizationURLKey KR_CONSTANT_LEVEL(0) = QStringLiteral("GoogleOAuth2AuthorizationURL");
const QString kTokenURLKey KR_CONSTANT_LEVEL(0) = QStringLiteral("GoogleOAuth2TokenURL");
const QString kCalendarAPIURLKey KR_CONSTANT_LEVEL(0) = QStringLiteral("GoogleCalendarAPIURL");
// The scope and the redirect below have no entry in registerDefaults() and are used as they stand,
// so no setting overrides them.
const QString kCalendarScope KR_CONSTANT_LEVEL(0) = QStringLiteral("https://www.googleapis.com/auth/calendar");
const QString kLoopbackRedirect KR_CONSTANT_LEVEL(0) = QStringLiteral("http://127.0.0.1");
} // namespace GoogleOAuth2Settings
