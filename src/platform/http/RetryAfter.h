#pragma once
// How an engine treats a 429 or 503 answer: wait out its Retry-After and send again, at most
// kMaxWaits times and only while the wait ends before the step's watchdog would. Giving up then
// depends on why: still busy after the waits is a passing overload, a network-class error the
// run ends with quietly (busyError), so what was to be sent stays to send; a wait asked for that
// ends past what the step allows is the server's word that it is down for a while, which the user
// is told of (longWaitError, an HTTP-status error the sync error table reports as a row).
#include "platform/http/HalvardHttpFetcher.h"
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
        if (asksLongerThanAllowed(retryAfterSeconds, secondsLeft))
            return std::nullopt;
        return *retryAfterSeconds;
    }
    static bool asksLongerThanAllowed(std::optional<qint64> retryAfterSeconds, double secondsLeft)
    {
        return retryAfterSeconds && static_cast<double>(*retryAfterSeconds) >= secondsLeft;
    }
    // The error that ends a run the server kept busy: the URL-loading domain, which the sync
    // error table mutes like any network failure.
    static HttpError busyError(int status)
    {
        return {kURLErrorDomain, URLErrorTimedOut,
                QStringLiteral("The server is busy (HTTP %1) and asked to wait longer than the sync allows.").arg(status), {}};
    }
    // The error that ends a run whose server asked for a wait past the step: the answer's status
    // in the HTTP-status domain, with the wait in words.
    static HttpError longWaitError(int status, qint64 retryAfterSeconds)
    {
        return {kHTTPStatusDomain, status,
                QStringLiteral("The server is busy (HTTP %1) and asked not to be asked again for %2.").arg(status).arg(waitInWords(retryAfterSeconds)),
                {}};
    }
    // After the last answer of a request that waitBeforeResend gives up on.
    static HttpError giveUpError(int status, std::optional<qint64> retryAfterSeconds, double secondsLeft)
    {
        return asksLongerThanAllowed(retryAfterSeconds, secondsLeft) ? longWaitError(status, *retryAfterSeconds) : busyError(status);
    }
    // "45 seconds", "12 minutes", "3 hours 5 minutes" (rounded up to the minute past two minutes).
    static QString waitInWords(qint64 seconds)
    {
        constexpr qint64 kMinute = 60;
        constexpr qint64 kHour = 60 * kMinute;
        if (seconds < 2 * kMinute)
            return QStringLiteral("%1 seconds").arg(seconds);
        const qint64 minutes = (seconds + kMinute - 1) / kMinute;
        if (minutes < 2 * kHour / kMinute)
            return QStringLiteral("%1 minutes").arg(minutes);
        const qint64 rest = minutes % (kHour / kMinute);
        const QString hours = QStringLiteral("%1 hours").arg(minutes / (kHour / kMinute));
        return rest ? QStringLiteral("%1 %2 minutes").arg(hours).arg(rest) : hours;
    }
};

} // namespace platform::http
