#pragma once
// How an engine treats a 429 or 503 answer: wait out its Retry-After and send again, at most
// kMaxWaits times and only while the wait ends before the step's watchdog would; otherwise give
// up with a network-class error, so the run ends quietly and what was to be sent stays to send.
#include "platform/http/HttpTypes.h"

#include <optional>

namespace platform::http {

struct RetryAfter {
    static constexpr int kMaxWaits = 2;

    static bool isBusyStatus(int status) { return status == 429 || status == 503; }
    // Seconds to wait before sending again, or nullopt to give up. waitsSoFar: waits already
    // made for this request; secondsLeft: until the watchdog ends the step.
    static std::optional<qint64> waitBeforeResend(int status, std::optional<qint64> retryAfterSeconds, int waitsSoFar,
                                                  double secondsLeft)
    {
        if (!isBusyStatus(status) || !retryAfterSeconds || waitsSoFar >= kMaxWaits)
            return std::nullopt;
        if (static_cast<double>(*retryAfterSeconds) >= secondsLeft)
            return std::nullopt;
        return *retryAfterSeconds;
    }
    // The error that ends a run the server kept busy: the URL-loading domain, which the sync
    // error table mutes like any network failure.
    static HttpError busyError(int status)
    {
        return {kURLErrorDomain, URLErrorTimedOut,
                QStringLiteral("The server is busy (HTTP %1) and asked to wait longer than the sync allows.").arg(status), {}};
    }
};

} // namespace platform::http
