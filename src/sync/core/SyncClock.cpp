#include "sync/core/SyncClock.h"

#include <atomic>

namespace synccore {

namespace {
std::atomic<double> g_scale{1.0};
}

double scaledDelay(double seconds) { return seconds * g_scale.load(); }
void setDelayScale(double scale) { g_scale = scale > 0 ? scale : 1.0; }

} // namespace synccore
