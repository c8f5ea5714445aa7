/*
 * Keeps one request current at a time and decides whether an answer, a timeout or a delayed resend
 * still belongs to it. send(), watch() and resendAfter() set the current request and put a new
 * timer in the one watchdog slot. An engine passes its request to finish() when an answer comes;
 * the first call that matches clears the frame, and later ones get false. Timer blocks hold the
 * owner weakly and lock it before they touch the frame.
 */
#include "sync/core/SyncRequestFrame.h"

#include "sync/core/SyncOperation.h"
#include "sync/core/SyncTimer.h"

void SyncRequestFrame::start(const QString& threadName, const std::function<void(platform::http::HttpClient&)>& configure)
{
    m_http.start(threadName, configure);
}

void SyncRequestFrame::shutDown(const std::function<void()>& dropFirst)
{
    {
        std::lock_guard g(m_mutex);
        if (m_watchdog)
            m_watchdog->invalidate();
        if (m_currentTransfer)
            m_currentTransfer->cancel();
    }
    m_http.stop(dropFirst);
}

void SyncRequestFrame::stopWatchdog()
{
    if (m_watchdog)
        m_watchdog->invalidate();
    m_watchdog.reset();
}

void SyncRequestFrame::send(const std::weak_ptr<SyncOperation>& owner, const std::shared_ptr<void>& request, const platform::http::Request& http,
                            double timeoutSeconds, Answer answer)
{
    // Held until the transfer and watchdog are stored: an answer taken on the sync queue meanwhile
    // waits in finish(), which would otherwise see no transfer and refuse it.
    std::lock_guard g(m_mutex);
    m_currentRequest = request;
    m_watched = false;
    // The client's thread only hands the answer over to the sync queue.
    m_currentTransfer = m_http.client()->send(http, [owner, answer = std::move(answer)](const platform::http::Response& response) {
        if (auto operation = owner.lock())
            operation->dispatchToSyncQueue([operation, answer, response] { answer(response); });
    });
    // The old watchdog has to go, since it cancels whatever transfer is current and would hit the
    // new one.
    if (m_watchdog)
        m_watchdog->invalidate();
    // The frame lives as long as its operation, which the watchdog checks first.
    m_watchdog = SyncTimer::start(timeoutSeconds, [this, owner] {
        if (auto operation = owner.lock())
            cancelTransfer();
    });
}

void SyncRequestFrame::watch(const std::weak_ptr<SyncOperation>& owner, const std::shared_ptr<void>& request, double timeoutSeconds,
                             std::function<void()> timedOut)
{
    std::lock_guard g(m_mutex);
    m_currentRequest = request;
    m_watched = true;
    // On the sync queue, where answers are taken: whichever comes first counts.
    armWatchdogOnSyncQueue(owner, timeoutSeconds, [this, request, timedOut = std::move(timedOut)] {
        // finish() empties the frame before `timedOut` runs, so an answer that comes later is
        // refused.
        if (finish(request))
            timedOut();
    });
}

bool SyncRequestFrame::finish(const std::shared_ptr<void>& request)
{
    std::lock_guard g(m_mutex);
    // Being current is not enough. After finish(A) and resendAfter(A), A is current again but has
    // neither transfer nor watch, so a second answer for A gets false.
    if ((!m_currentTransfer && !m_watched) || m_currentRequest != request)
        return false;
    m_currentTransfer.reset();
    m_watched = false;
    m_currentRequest.reset();
    stopWatchdog();
    return true;
}

void SyncRequestFrame::resendAfter(const std::weak_ptr<SyncOperation>& owner, const std::shared_ptr<void>& request, double seconds,
                                   std::function<void()> resend)
{
    std::lock_guard g(m_mutex);
    m_currentRequest = request;
    m_watched = false;
    // The wait sits in the watchdog slot, so whatever stops the watchdog also stops a pending
    // resend.
    armWatchdogOnSyncQueue(owner, seconds, [this, request, resend = std::move(resend)] {
        std::lock_guard g2(m_mutex);
        // The block may already be queued when the request is dropped or replaced, so it is
        // compared again here. `resend` runs with the mutex held and may call send(), as the mutex
        // is recursive.
        if (m_currentRequest == request)
            resend();
    });
}

void SyncRequestFrame::armWatchdogOnSyncQueue(const std::weak_ptr<SyncOperation>& owner, double seconds, std::function<void()> then)
{
    if (m_watchdog)
        m_watchdog->invalidate();
    m_watchdog = SyncTimer::start(seconds, [owner, then = std::move(then)] {
        // The operation, kept alive until `then` has run, keeps the frame.
        if (auto operation = owner.lock())
            operation->dispatchToSyncQueue([operation, then] { then(); });
    });
}

// The current request stays set, so the answer with the cancel error still passes finish() and
// reaches the engine. dropCurrent() clears it first for the opposite result.
void SyncRequestFrame::cancelTransfer()
{
    std::lock_guard g(m_mutex);
    if (m_currentTransfer)
        m_currentTransfer->cancel();
}

void SyncRequestFrame::dropCurrent()
{
    std::lock_guard g(m_mutex);
    stopWatchdog();
    m_currentRequest.reset();
    m_watched = false;
    if (auto transfer = std::exchange(m_currentTransfer, nullptr))
        transfer->cancel();
}

std::function<void()> SyncRequestFrame::stepCancelHandler(const std::weak_ptr<SyncOperation>& owner)
{
    // The raw `this` is used only after the owner is locked, because the operation keeps the frame
    // alive.
    return [this, owner] {
        if (auto operation = owner.lock())
            dropCurrent();
    };
}

// The count runs on across finish(); the first call after resetResends() gives 1.
qint64 SyncRequestFrame::countResend()
{
    std::lock_guard g(m_mutex);
    return ++m_resends;
}

void SyncRequestFrame::resetResends()
{
    std::lock_guard g(m_mutex);
    m_resends = 0;
}
