#pragma once
// The end of a program whose serial queues and service threads may still be working.
//
// Order at the end (the helper's shutdown, a test program's end): wait until the queues are idle,
// close what uses them (the store), then endProgramThreads(), then return from main.
#include <QStringList>

#include <functional>

namespace platform::dispatch {

// Waits until no serial queue runs a block or holds one that is due (delayed blocks not yet due
// don't count) and no operation queue holds an unfinished operation, serving the main queue
// meanwhile when called on the main thread. Afterwards no worker is inside a block while teardown
// frees what blocks use. False when timeoutSeconds passed first, with the labels of the queues
// still busy in `busy`.
bool waitUntilQueuesAreIdle(double timeoutSeconds, QStringList* busy = nullptr);

// Threads that serve the whole process (the logger, the watchdog, checkpoints, the pools of
// operation queues) register how to stop and join them when they start, and cancel that when they
// end on their own. endProgramThreads() runs what is registered, last registered first, outside
// its lock (a stop may cancel itself), and joins the workers of queues that one of their own
// blocks freed. A service used afterwards may start its thread again: it registers again.
int onProgramEnd(std::function<void()> stop);
void cancelOnProgramEnd(int token);
void endProgramThreads();

} // namespace platform::dispatch
