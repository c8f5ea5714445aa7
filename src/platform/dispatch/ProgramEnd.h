#pragma once
// The end of a program whose serial queues may still be working.
#include <QStringList>

namespace platform::dispatch {

// Waits until no serial queue runs a block or holds one that is due (delayed blocks not yet due
// don't count), serving the main queue meanwhile when called on the main thread. Afterwards no
// worker is inside a block while teardown frees what blocks use. False when timeoutSeconds
// passed first, with the labels of the queues still busy in `busy`.
bool waitUntilQueuesAreIdle(double timeoutSeconds, QStringList* busy = nullptr);

} // namespace platform::dispatch
