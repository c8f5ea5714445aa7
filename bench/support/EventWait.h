#pragma once
// Waiting for background work from a benchmark's main thread.
//
// The wait blocks in the event loop instead of spinning: a spinning main thread takes a core from
// the work being measured and makes wall-time figures swing with the machine's load. A short timer
// wakes the wait, so a condition set off the main thread is seen too.
//
// Threads: the main (GUI) thread only.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace kr::bench {

// True once `done` holds; false if `timeoutMs` (when not negative) passed first.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = -1)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer wake;
    wake.start(1);
    while (!done()) {
        if (timeoutMs >= 0 && elapsed.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace kr::bench
