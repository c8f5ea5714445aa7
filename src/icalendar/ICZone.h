#pragma once
// System time zones as the iCalendar model uses them (ICU zones, shared and immutable), and the
// bridge between them and libical's zones.
#include "platform/time/TimeValue.h"

#include <QString>
#include <libical/ical.h>
#include <memory>
#include <unicode/timezone.h>


using ICZone = std::shared_ptr<const icu::TimeZone>;

namespace iczone {

// The zone of that name in the system's zone database; null for an unknown name.
ICZone zoneWithName(const QString& name);
// The zero-offset zone, named "GMT" (also what the abbreviation "UTC" finds).
ICZone gmt();
// A fixed-offset zone of that many seconds east of GMT ("GMT" itself for 0).
ICZone fixedOffset(int seconds);
// The process's current local zone (follows changes of the default zone).
ICZone local();

// Whether a TZID names nothing but an offset from GMT ("GMT-04:00", "UTC+5", "Etc/GMT+4"):
// where a calendar file defines such a TZID, its VTIMEZONE says what the name stands for.
bool namesAnOffset(const QString& tzid);

QString name(const ICZone& zone);
// Offset from GMT in seconds at an instant, daylight saving included.
int offsetAt(const icu::TimeZone& zone, platform::TimeValue t);
bool isDaylightAt(const icu::TimeZone& zone, platform::TimeValue t);
// The next offset change strictly after t; false when there is none.
bool nextTransition(const icu::TimeZone& zone, platform::TimeValue t, platform::TimeValue& out);
// The zone's short name at t ("CET", "GMT+1"), in the en_US_POSIX locale.
QString abbreviation(const icu::TimeZone& zone, platform::TimeValue t);

// Seconds since 1970 of the wall-clock fields read in the zone (local zone when null).
double wallClockToUnix(const icaltimetype& t, const icu::TimeZone* zone);
// Fields of an instant (seconds since 1970) as wall-clock time shifted by offsetSeconds.
icaltimetype unixToFields(double unixSeconds, int offsetSeconds, bool dateOnly);

// NSTimeZone(libical)
ICZone timeZoneWithIcalTimeZone(const icaltimezone* zone);
ICZone timeZoneWithIcalTimeType(const icaltimetype& t);
// libical's built-in zone of this zone's name ("UTC" and "GMT" give libical's UTC zone).
icaltimezone* icaltimezoneFor(const ICZone& zone);

} // namespace iczone
