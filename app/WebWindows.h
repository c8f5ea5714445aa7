#pragma once
// Web windows (server messages' pages) come from a plug-in beside the helper, loaded the first
// time a page opens: the browser engine brings a few dozen libraries and a GL context that a
// helper which never shows a page should not carry.
//
// Thread rules: main thread only.
#include <QUrl>

namespace webwindows {

// Before the application object: the engine's sandbox can't start as root, so it is turned off
// then (and only then), with one log line.
void applySandboxPolicy();

// True where the build made the plug-in.
bool available();

// Opens url in a new web window; false, logged, when the plug-in can't be loaded.
bool open(const QUrl& url);

} // namespace webwindows
