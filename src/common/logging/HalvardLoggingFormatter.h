#pragma once
// The line format of every logger: "<tag>[<timestamp>][<thread>] <message>", the tag being
// "ERR: ", "WRN: ", "INF: " or "VER: ", the timestamp "EEE yyyy-MMM-dd hh:mm:ss.S aaa zzz" in the
// local zone with the en_US locale.
#include "common/logging/KRLog.h"

#include <QString>
#include <spdlog/formatter.h>

class HalvardLoggingFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

    // The line for one message (without the line feed the file logger adds).
    static QString formatLogMessage(KRLogLevel level, double unixSeconds, quint64 threadId, const QString& message);
    static QString tagForLevel(KRLogLevel level);
    // The calling thread's timestamp text for a moment (seconds since 1970).
    static QString timestamp(double unixSeconds);
};

// spdlog's levels for ours and back.
spdlog::level::level_enum toSpdlogLevel(KRLogLevel level);
KRLogLevel fromSpdlogLevel(spdlog::level::level_enum level);
