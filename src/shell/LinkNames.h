#pragma once
// Bus names of the link between the helper and the main application, made from the bundle
// identifiers: a bundle identifier may hold characters a bus name or object path can't, so each
// element keeps [A-Za-z0-9_] (hyphens become underscores in names and paths) and an element
// starting with a digit gets a leading underscore.
#include <QString>

namespace KRLinkNames {

// A bus name for a bundle identifier ("com.trelmont.corvane.helper" stays as it is).
QString busNameFor(const QString& bundleIdentifier);
// An object path for a bundle identifier ("/com/trelmont/corvane/helper").
QString objectPathFor(const QString& bundleIdentifier);

QString helperService();   // the helper's own name
QString helperPath();      // where the helper exports its protocols
QString mainService();     // the main application's name
QString mainPath();        // where the main application answers

// Interfaces, named after the main application: "<main>.CorvaneBasicXPCProtocol", ...
QString basicInterface();
QString helperInterface();
QString mainInterface();

} // namespace KRLinkNames
