#pragma once
// The main application's identity as seen from the helper.
#include <QString>

// The main application's bundle identifier: the running program's identifier with a last
// component "helper" taken off. Computed once per process.
QString getCorvaneMainBundleID();
