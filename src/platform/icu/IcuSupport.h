#pragma once
// ICU as the platform calendar: per-thread calendars (never shared between threads), the process
// default time zone, time zones and date formats.
#include "platform/time/TimeValue.h"

#include <QString>
#include <memory>

#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace platform::icu_support {

QString fromUnicode(const icu::UnicodeString& s);
icu::UnicodeString toUnicode(const QString& s);

// Installs the zone (built by createTimeZone) as ICU's, the C library's and Qt's process default. Every thread's calendar
// follows on its next use. Returns false (and changes nothing) for an unknown zone.
bool setDefaultTimeZone(const QString& zoneId);
QString defaultTimeZoneId();
// Bumped by each change of the default zone; caches keyed on the zone compare it.
quint64 defaultTimeZoneGeneration();

// A zone by its identifier ("Europe/Berlin", "GMT", "UTC") with the system's rules (see
// SystemTimeZones.h); offset identifiers and names the system lacks as ICU reads them; null when
// neither knows it. Every zone the program makes by identifier comes from here or from the default.

std::unique_ptr<icu::TimeZone> createTimeZone(const QString& zoneId);
std::unique_ptr<icu::TimeZone> createDefaultTimeZone();

// The calling thread's own Gregorian calendar in the default zone and the default locale.
// Callers may change its fields freely: it is never seen by another thread. Its first weekday
// and minimal days are restored on each call.
icu::Calendar& threadCalendar();

// A fresh Gregorian calendar in the given zone (the default zone when null).
std::unique_ptr<icu::Calendar> createCalendar(const icu::TimeZone* zone = nullptr, const QString& locale = {});

// A date format from an ICU pattern ("EEE yyyy-MMM-dd hh:mm:ss.S aaa zzz"); locale "" is the default.
std::unique_ptr<icu::SimpleDateFormat> createDateFormat(const QString& pattern, const QString& locale = {},
                                                        const icu::TimeZone* zone = nullptr);
// The locale's best pattern for a skeleton ("EEEdMMM", "Md", "jmm").
QString bestPattern(const QString& skeleton, const QString& locale = {});

QString format(icu::DateFormat& fmt, TimeValue t);
// One-off formatting (creates a format each call; the date formatter cache is for hot paths).
QString formatTime(TimeValue t, const QString& pattern, const QString& locale = {}, const icu::TimeZone* zone = nullptr);

// GMT offset of the default zone at t, daylight saving included, in seconds.
int defaultZoneOffsetAt(TimeValue t);

} // namespace platform::icu_support
