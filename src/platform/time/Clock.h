#pragma once
// The one clock for "now". Every reading of the current time in the program goes through
// platform::currentTime() (or the helpers below), so tests can set the clock and move it.
//
// Thread rules: now() may be called from any thread. set/advance/useSystemTime are meant for
// tests and may be called from any thread; observers run on the thread that moved the clock,
// after the new time is visible to every reader.
#include "platform/time/TimeValue.h"

#include <QDate>
#include <QDateTime>
#include <functional>

namespace platform {

class Clock {
public:
    using Observer = std::function<void()>;

    static TimeValue now();
    // Freezes the clock at t; it stays there until advanced or released.
    static void set(TimeValue t);
    // Lets the clock run at the system's pace from t (test programs start at noon, so nothing
    // they work out crosses a midnight while they run).
    static void setRunning(TimeValue t);
    // Moves the clock forward (or back, with a negative amount); a running clock keeps running.
    // On the system clock this first freezes it at the current time.
    static void advance(double seconds);
    // Back to the system's clock.
    static void useSystemTime();
    // True unless the clock follows the system's.
    static bool isSet();

    // Called whenever the clock is set, advanced or released, and when notifySystemTimeChanged()
    // reports a jump of the real clock. Wall-clock waits re-arm from here.
    static int addObserver(Observer observer);
    static void removeObserver(int token);
    static void notifySystemTimeChanged();
};

// Now as a date-time in UTC and in the process's local zone, and today's local date.
QDateTime currentDateTimeUtc();
QDateTime currentDateTimeLocal();
QDate currentLocalDate();

} // namespace platform
