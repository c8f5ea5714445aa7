#pragma once
// Time values: double seconds since 2001-01-01 00:00 GMT, the unit every stored date uses.
#include <QDateTime>
#include <cstdint>

namespace platform {

using TimeValue = double;

// Seconds between 1970-01-01 and 2001-01-01 (both GMT).
constexpr TimeValue kTimeIntervalSince1970 = 978307200.0;

// The "no date" value: getters return it for a missing date, setting it stores no date.
constexpr TimeValue noDateTime = 63113904000.0;

inline bool isNoDate(TimeValue t) { return t == noDateTime; }

// Now, as a time value, from the one settable clock (Clock.h).
TimeValue currentTime();

// ICU's UDate is milliseconds since 1970.
inline double toUDate(TimeValue t) { return (t + kTimeIntervalSince1970) * 1000.0; }
inline TimeValue fromUDate(double udate) { return udate / 1000.0 - kTimeIntervalSince1970; }

inline TimeValue fromUnixSeconds(double s) { return s - kTimeIntervalSince1970; }
inline double toUnixSeconds(TimeValue t) { return t + kTimeIntervalSince1970; }

QDateTime toQDateTime(TimeValue t);
TimeValue fromQDateTime(const QDateTime& dt);

} // namespace platform
