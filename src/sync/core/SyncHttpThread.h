#pragma once
// An HTTP client on a thread of its own, so an engine's requests run whatever its caller's thread
// does. The client is made and destroyed on that thread; stopping ends the thread, also when called
// from the thread itself (the thread object is then deleted once its loop has ended).
//
// Thread rules: start and stop from the owning operation; the client is used on its thread.
#include "platform/http/HttpClient.h"

#include <QThread>

#include <functional>
#include <memory>

class SyncHttpThread {
public:
    SyncHttpThread() = default;
    SyncHttpThread(const SyncHttpThread&) = delete;
    SyncHttpThread& operator=(const SyncHttpThread&) = delete;
    ~SyncHttpThread() { stop(); }

    // Starts the thread and makes the client there; `configure` runs on the thread with the new
    // client before this returns.
    void start(const QString& threadName, const std::function<void(platform::http::HttpClient&)>& configure);
    // Ends the thread; `dropFirst` runs on it just before the client goes (what the engine made on
    // the thread around the client, which must go before it).
    void stop(const std::function<void()>& dropFirst = {});

    platform::http::HttpClient* client() const { return m_client.get(); }

private:
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<platform::http::HttpClient> m_client; // lives on m_thread
};
