#pragma once
// Waiting in tests for something another thread or process does. The waits pump the calling
// thread's event loop (so queued calls and D-Bus replies to it are delivered) and give up after a
// timeout measured on the monotonic clock, never on platform::Clock, which a test may have frozen.
#include <functional>

namespace kr::test {

constexpr int kDefaultWaitMs = 5000;

// True as soon as done() holds; false when timeoutMs passed first.
bool waitFor(const std::function<bool()>& done, int timeoutMs = kDefaultWaitMs);

} // namespace kr::test
