#pragma once
// Timing of code sections, written to the system log (not to the program's log files).
#include <QString>

#include <functional>

class QMTiming {
public:
    // Runs the block, then logs "(QMTiming) => '<name>' took <s> seconds".
    static void synchronouslyRunCodeNamed(const QString& name, const std::function<void()>& block);
    static void synchronouslyRunBlock(const std::function<void()>& block);
    // Runs the block on a pool thread; the time logged counts the wait for the thread too.
    static void asynchronouslyRunBlock(std::function<void()> block);
    static void beginTimingForKey(const QString& key);
    // Logs the seconds since beginTimingForKey and forgets the key; nothing for an unknown key.
    static void endTimingForKey(const QString& key);

    QMTiming() = delete;
};
