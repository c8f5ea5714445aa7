#pragma once
// A one-shot watchdog on the program's clock: its block runs once, on the watchdog thread, when
// platform::Clock has passed the deadline, unless invalidate() came first. Setting or moving the
// clock is noticed at once, so tests drive watchdogs with Clock::set/advance instead of waiting.
//
// Thread rules: make, invalidate and destroy from any thread. Firing and invalidate are
// serialised by the timer's own mutex, so the block never starts after invalidate() has returned.
#include "platform/time/TimeValue.h"

#include <functional>
#include <memory>
#include <mutex>

class SyncTimer : public std::enable_shared_from_this<SyncTimer> {
public:
    using Block = std::function<void()>;

    // Starts at once: fires timeoutSeconds after now on the program's clock.
    static std::shared_ptr<SyncTimer> start(double timeoutSeconds, Block block);
    ~SyncTimer();

    void invalidate();
    bool isValid() const;
    platform::TimeValue deadline() const { return m_deadline; }

    // Called by the watchdog thread when the deadline has passed.
    void fire();

private:
    SyncTimer(platform::TimeValue deadline, Block block) : m_deadline(deadline), m_block(std::move(block)) {}

    const platform::TimeValue m_deadline;
    mutable std::mutex m_mutex; // guards m_block and m_cancelled
    Block m_block;
    bool m_cancelled = false;
};
