#pragma once
// Delays of the sync core that are not wall-clock moments (the end notice 1 s after completion,
// the start-up run 1.5 s after launch) go through one scale, so tests run them quickly. Wall-clock
// waits (watchdogs, periodic jobs) follow platform::Clock, which tests set and move instead.
//
// Thread rules: any thread.
#include "platform/time/TimeValue.h"

#include <QByteArray>

#include <optional>

namespace synccore {

// The server's clock minus ours from an answer's "Date" header ("Mon, 14 Dec 2026 06:00:30 GMT",
// English names whatever the user's locale; numeric zones through the RFC 2822 reader); nullopt
// for a header that can't be read.
std::optional<double> serverClockOffsetFromDate(const QByteArray& dateHeader, platform::TimeValue localNow);

// Seconds of real waiting for a delay of `seconds`; 1:1 unless a test scaled it.
double scaledDelay(double seconds);
void setDelayScale(double scale);

} // namespace synccore
