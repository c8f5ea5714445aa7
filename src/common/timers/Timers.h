#pragma once
// Control-flow helpers: a one-shot timer whose block runs on the main queue, a brief turn of the
// event loop, and a try/catch/finally runner.
#include <QtGlobal>

#include <exception>
#include <functional>
#include <memory>

class HalvardBlockTimer {
public:
    using Block = std::function<void()>;

    // A new, already running timer.
    static std::shared_ptr<HalvardBlockTimer> blockTimerWithTimeout(double seconds, Block completionBlock);
    HalvardBlockTimer(Block completionBlock, double seconds);
    // Dropping the last reference of a timer that can still fire cancels it.
    ~HalvardBlockTimer();
    HalvardBlockTimer(const HalvardBlockTimer&) = delete;
    HalvardBlockTimer& operator=(const HalvardBlockTimer&) = delete;

    // The block will not run afterwards; harmless after it ran.
    void invalidate();
    bool canCancel() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Lets the current thread's event loop run for about a millisecond (repaints during long work).
void spinRunLoopBriefly();

// Runs tryBlock; when it throws, catchBlock gets the exception; finallyBlock runs in every case. An
// exception thrown by catchBlock still runs finallyBlock and then propagates.
class ExceptionTry {
public:
    ExceptionTry(const std::function<void()>& tryBlock, const std::function<void(std::exception_ptr)>& catchBlock,
                 const std::function<void()>& finallyBlock);
};
