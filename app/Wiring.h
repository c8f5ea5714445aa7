#pragma once
// Start-up's one list of the seams that lower layers leave for higher ones to fill, and the reset
// that puts them all back (test fixtures call it between tests).
#include <QDBusConnection>

class AppDelegate;

namespace KRWiring {

// Fills every seam. Idempotent.
void install();
// Empties every seam, stops the link and the notification answers, drops the delegate.
void reset();
// install(), then the delegate's start-up sequence on `bus`. False when the helper must stop
// (another helper of this user is running): the process exits with status 1.
bool launchHelper(QDBusConnection bus = QDBusConnection::sessionBus());
// The delegate launchHelper() made; null before and after reset().
AppDelegate* delegate();
// Cancels every sync, waits up to waitMs (serving the main queue) for the running one to stop,
// then drops the scheduler.
void dropScheduler(int waitMs);
// The end of the program, in the order written at the top of Wiring.cpp: on the main thread once
// the event loop has ended, while the application object still exists. Afterwards no thread of
// ours is inside a block, and main returns normally.
void shutdown();

} // namespace KRWiring
