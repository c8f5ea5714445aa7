#pragma once
// Google's installed-application client and endpoints, as settings with registered defaults so
// that a build or a test can point them elsewhere.
#include <QString>
#include <QUrl>

namespace GoogleOAuth2Settings {
extern const QString kClientIDKey;
extern const QString kClientSecretKey;
extern const QString kAuthorizationURLKey;
extern const QString kTokenURLKey;
extern const QString kCalendarAPIURLKey;
extern const QString kCalendarScope;
// The redirect of an installed application: the loopback address, its port chosen at sign-in.
extern const QString kLoopbackRedirect;

void registerDefaults();
QString clientID();
QString clientSecret();
QUrl authorizationURL();
QUrl tokenURL();
QUrl calendarAPIURL();
} // namespace GoogleOAuth2Settings
