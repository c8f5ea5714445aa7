#include "platform/time/TimeValue.h"

#include <chrono>
#include <cmath>

namespace platform {

TimeValue currentTime()
{
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<double>(us) / 1e6 - kTimeIntervalSince1970;
}

QDateTime toQDateTime(TimeValue t)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(toUDate(t))), Qt::UTC);
}

TimeValue fromQDateTime(const QDateTime& dt)
{
    return fromUDate(static_cast<double>(dt.toMSecsSinceEpoch()));
}

} // namespace platform
