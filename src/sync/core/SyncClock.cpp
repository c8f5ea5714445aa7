/*
 * Stretches or shortens the core's delays by one atomic factor, and measures how far a server's
 * clock is from ours.
 */
#include "sync/core/SyncClock.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <atomic>

namespace synccore {

namespace {
std::atomic<double> g_scale{1.0};
}

double scaledDelay(double seconds) { return seconds * g_scale.load(); }
// Zero, negative and NaN scales all end up as 1.0.
void setDelayScale(double scale) { g_scale = scale > 0 ? scale : 1.0; }

std::optional<double> serverClockOffsetFromDate(const QByteArray& dateHeader, platform::TimeValue localNow)
{
    const QString text = QString::fromLatin1(dateHeader.trimmed());
    QDateTime date = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // The format matches GMT as literal text, so the parsed value is in local time; setting UTC
    // keeps the digits and corrects the instant.
    if (date.isValid())
        date.setTimeZone(QTimeZone::utc());
    else
        date = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!date.isValid())
        return std::nullopt;
    // Positive when the server is ahead: 06:00:30 in the header against 06:00:00 here gives 30.
    return platform::fromQDateTime(date) - localNow;
}

} // namespace synccore
