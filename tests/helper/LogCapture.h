/*
 * Adds a sink to the program's logging that stores each message's text, which tests then read as a
 * list or count by substring.
 */
#pragma once
// Collects the program's log lines while it lives.
#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"

#include <QStringList>

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>

class LogCapture {
public:
    LogCapture() : m_sink(std::make_shared<Sink>()) { KRLogging::addLogger(m_sink, true); }
    // The sink is shared and may outlive the capture, so it is told to ignore further messages.
    ~LogCapture() { m_sink->active = false; }
    QStringList lines() const
    {
        // Flushing comes before locking, because a message written during the flush needs the same
        // mutex.
        KRLogging::flush();
        std::lock_guard lock(m_sink->linesMutex);
        return m_sink->lines;
    }
    int count(const QString& text) const
    {
        int n = 0;
        for (const QString& l : lines())
            n += l.contains(text) ? 1 : 0;
        return n;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::atomic<bool> active{true};
        // Readers don't hold the base sink's own mutex, so the list needs one that both sides
        // take.
        std::mutex linesMutex;
        QStringList lines;
        void sink_it_(const spdlog::details::log_msg& msg) override
        {
            if (!active)
                return;
            std::lock_guard lock(linesMutex);
            lines << QString::fromUtf8(msg.payload.data(), int(msg.payload.size()));
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> m_sink;
};
