#pragma once
// Google's installed-application client and endpoints, as settings with registered defaults so
// that a build or a test can point them elsewhere.
#include <QString>
#include <QUrl>

namespace GoogleOAuth2Settings {
inline const QString kClientIDKey = QStringLiteral("GoogleOAuth2ClientID");
inline const QString kClientSecretKey = QStringLiteral("GoogleOAuth2ClientSecret");
inline const QString kAuthorizationURLKey = QStringLiteral("GoogleOAuth2AuthorizationURL");
inline const QString kTokenURLKey = QStringLiteral("GoogleOAuth2TokenURL");
inline const QString kCalendarAPIURLKey = QStringLiteral("GoogleCalendarAPIURL");
inline const QString kCalendarScope = QStringLiteral("https://www.googleapis.com/auth/calendar");
// The redirect of an installed application: the loopback address, its port chosen at sign-in.
inline const QString kLoopbackRedirect = QStringLiteral("http://127.0.0.1");

void registerDefaults();
QString clientID();
QString clientSecret();
QUrl authorizationURL();
QUrl tokenURL();
QUrl calendarAPIURL();
} // namespace GoogleOAuth2Settings
