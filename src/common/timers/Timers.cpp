/*
 * Runs a block once on the main queue after a delay, unless the timer is invalidated or destroyed
 * first; the rest is a short event-loop turn and a try/catch/finally runner. The timer and its
 * queued callback share one state behind a mutex. Whichever of firing and invalidating locks it
 * first clears canCancel and takes the block away, so the other finds nothing left to do.
 */
#include "common/timers/Timers.h"

#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <mutex>

struct HalvardBlockTimer::State {
    std::mutex mutex;
    Block block;
    bool canCancel = true;
};

std::shared_ptr<HalvardBlockTimer> HalvardBlockTimer::blockTimerWithTimeout(double seconds, Block completionBlock)
{
    return std::make_shared<HalvardBlockTimer>(std::move(completionBlock), seconds);
}

HalvardBlockTimer::HalvardBlockTimer(Block completionBlock, double seconds) : m_state(std::make_shared<State>())
{
    m_state->block = std::move(completionBlock);
    // The queued callback holds the state weakly, so a pending delay does not keep a dropped
    // timer's block and its captures alive.
    std::weak_ptr<State> weak = m_state;
    platform::dispatch::mainQueue().after(seconds, [weak] {
        auto state = weak.lock();
        if (!state)
            return; // released before it fired
        // The block is moved out under the lock but called after its release, so it may itself
        // call invalidate() or canCancel(), which lock the same non-recursive mutex.
        Block block;
        {
            std::lock_guard lock(state->mutex);
            if (!state->canCancel)
                return; // invalidated
            state->canCancel = false;
            block = std::move(state->block);
            state->block = nullptr;
        }
        if (block)
            block();
    });
}

HalvardBlockTimer::~HalvardBlockTimer() { invalidate(); }

void HalvardBlockTimer::invalidate()
{
    std::lock_guard lock(m_state->mutex);
    m_state->canCancel = false;
    m_state->block = nullptr;
}

bool HalvardBlockTimer::canCancel() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->canCancel;
}

void spinRunLoopBriefly()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

ExceptionTry::ExceptionTry(const std::function<void()>& tryBlock, const std::function<void(std::exception_ptr)>& catchBlock,
                           const std::function<void()>& finallyBlock)
{
    struct Finally {
        const std::function<void()>& f;
        // Destructors are noexcept by default, so without noexcept(false) an exception from
        // finallyBlock would end the program.
        ~Finally() noexcept(false)
        {
            if (f)
                f();
        }
    } finally{finallyBlock};
    try {
        if (tryBlock)
            tryBlock();
    } catch (...) {
        if (catchBlock)
            catchBlock(std::current_exception());
    }
}
