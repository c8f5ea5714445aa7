#pragma once
// The request frame of an engine that has one request in flight at a time: the HTTP client on a
// thread of its own, the request in flight with its transfer, the request watchdog and the count
// of resends. A request is the engine's own pending-request object; the frame only keeps it and
// compares it, so an answer for a request that is no longer current (cut off by the step's
// watchdog, replaced by a resend) can be told apart and dropped.
//
// A request goes out through the frame's client (send), or through a client the engine built on
// the frame's thread around it (watch: the frame then keeps the request and its watchdog, the
// engine its transfer). Answers and delayed resends are handed to the owning operation's sync
// queue, and only while the operation is alive (the frame holds it weakly). Destroying the frame,
// or shutDown(), stops the watchdog and cancels the transfer before the client's thread ends; an
// engine declares its frame last, so it stops before the members an answer would reach are gone.
//
// Thread rules: mutex() guards the current request, its transfer (or watched flag), the watchdog
// and the resend count; every member takes it itself. It is recursive: an engine holds it across
// the handling of an answer, whose completion may send the next request. The watchdog fires on
// the timer thread.
#include "platform/http/HttpClient.h"
#include "sync/core/SyncHttpThread.h"

#include <functional>
#include <memory>
#include <mutex>

class SyncOperation;
class SyncTimer;

class SyncRequestFrame {
public:
    using Answer = std::function<void(const platform::http::Response& response)>;

    SyncRequestFrame() = default;
    SyncRequestFrame(const SyncRequestFrame&) = delete;
    SyncRequestFrame& operator=(const SyncRequestFrame&) = delete;
    ~SyncRequestFrame() { shutDown(); }

    // The client's thread; see SyncHttpThread::start.
    void start(const QString& threadName, const std::function<void(platform::http::HttpClient&)>& configure);
    // Stops the watchdog, cancels the transfer and ends the client's thread; `dropFirst` as in
    // SyncHttpThread::stop.
    void shutDown(const std::function<void()>& dropFirst = {});
    platform::http::HttpClient* client() const { return m_http.client(); }
    std::recursive_mutex& mutex() const { return m_mutex; }

    // Sends `http` as `request`, which becomes the one in flight, and arms the watchdog: after
    // `timeoutSeconds` the transfer is cancelled and answers with the cancel error. `answer` runs
    // on `owner`'s sync queue.
    void send(const std::weak_ptr<SyncOperation>& owner, const std::shared_ptr<void>& request, const platform::http::Request& http,
              double timeoutSeconds, Answer answer);
    // Makes `request`, sent by the engine's own client, the one in flight and arms the watchdog:
    // after `timeoutSeconds`, unless its answer was taken first, the request is dropped and
    // `timedOut` runs on `owner`'s sync queue (where the engine stops its transfer).
    void watch(const std::weak_ptr<SyncOperation>& owner, const std::shared_ptr<void>& request, double timeoutSeconds,
               std::function<void()> timedOut);
    // True when `request` is the one in flight, whose answer therefore counts; the frame is then
    // cleared (no request, transfer or watchdog) for whatever the answer leads to.
    bool finish(const std::shared_ptr<void>& request);
    // Keeps `request` current and runs `resend` on `owner`'s sync queue after `seconds`, unless
    // another request became current or the step's cancel dropped it first.
    void resendAfter(const std::weak_ptr<SyncOperation>& owner, const std::shared_ptr<void>& request, double seconds,
                     std::function<void()> resend);
    // Cancels the transfer in flight (the watchdog's action); its answer still comes.
    void cancelTransfer();
    // The step's cancel handler: drops the request with its watchdog and cancels its transfer, so
    // a late answer is ignored.
    std::function<void()> stepCancelHandler(const std::weak_ptr<SyncOperation>& owner);

    // Counts one more resend of the current request and answers the count.
    qint64 countResend();
    void resetResends();

private:
    void dropCurrent();
    void stopWatchdog();
    // Replaces the watchdog with one that runs `then` on `owner`'s sync queue after `seconds`,
    // while the operation lives. The caller holds the mutex.
    void armWatchdogOnSyncQueue(const std::weak_ptr<SyncOperation>& owner, double seconds, std::function<void()> then);

    SyncHttpThread m_http;
    mutable std::recursive_mutex m_mutex; // see the header comment
    std::shared_ptr<void> m_currentRequest;
    std::shared_ptr<platform::http::Transfer> m_currentTransfer;
    bool m_watched = false; // the current request is in flight on the engine's own client
    std::shared_ptr<SyncTimer> m_watchdog;
    qint64 m_resends = 0;
};
