#pragma once
// The running program's identity: its bundle identifier and info values, from the build configuration.
#include <QString>
#include <QVariant>

namespace platform::bundle {

// The running program's own identifier ("com.trelmont.corvane.helper" for the helper).
QString mainBundleIdentifier();
// For programs other than the helper (the dock-tile host, tests); call before first use.
void setMainBundleIdentifier(const QString& identifier);

// "CFBundleShortVersionString", "CFBundleVersion", "CFBundleIdentifier"; invalid for others.
QVariant infoValue(const QString& key);

} // namespace platform::bundle
