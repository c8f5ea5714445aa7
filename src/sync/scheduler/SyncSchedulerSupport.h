#pragma once
// Small helpers shared by the scheduler's source files (main thread unless said).
#include "sync/core/SyncClock.h"

#include "common/logging/KRLog.h"

#include <QString>

namespace syncscheduler {

constexpr int kMillisecondsPerSecond = 1000;

inline bool syncLogging() { return KRLogging::isEnabled(KRLoggingSync); }

// Milliseconds of real waiting for a delay of `seconds` (tests scale it).
inline int scaledMs(double seconds) { return int(synccore::scaledDelay(seconds) * kMillisecondsPerSecond); }

} // namespace syncscheduler
