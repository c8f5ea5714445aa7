#pragma once
// The pair of applications: the helper's identifier is the main application's followed by the
// component "helper". Both values are computed once from the running program's own identifier.
#include <QString>

namespace KRBundleIdentifiers {

// The main application's identifier for a given own identifier (last component "helper" dropped).
QString mainBundleIDFor(const QString& ownIdentifier);
// The other application's identifier: "helper" dropped, or appended when it isn't there.
QString oppositeBundleIDFor(const QString& ownIdentifier);

// From the running program's identifier (platform::bundle), computed once per process.
QString getCorvaneMainBundleID();
QString getOppositeBundleID();

} // namespace KRBundleIdentifiers
