#pragma once
// Delays of the sync core that are not wall-clock moments (the end notice 1 s after completion,
// the start-up run 1.5 s after launch) go through one scale, so tests run them quickly. Wall-clock
// waits (watchdogs, periodic jobs) follow platform::Clock, which tests set and move instead.
//
// Thread rules: any thread.
namespace synccore {

// Seconds of real waiting for a delay of `seconds`; 1:1 unless a test scaled it.
double scaledDelay(double seconds);
void setDelayScale(double scale);

} // namespace synccore
