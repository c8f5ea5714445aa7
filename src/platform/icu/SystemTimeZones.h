#pragma once
// Time zones built from the system's zone database instead of the rules compiled into ICU.
//
// ICU ships its own copy of the zone rules, which lags behind the system's tzdata by years. Every
// zone the program creates by identifier comes from here instead: the TZif file of that identifier
// (under $TZDIR, else /usr/share/zoneinfo) becomes an icu::RuleBasedTimeZone with the file's
// transitions and, for the open-ended future, the annual rules of its POSIX footer. A tzdata
// update thus reaches every calendar and formatter with the next process, without a new ICU.
//
// Where ICU's own zone of that name gives exactly the same offsets (every change up to 2100 and
// the annual rules after), that zone is used instead: the same rules, far cheaper to copy.
//
// Zones are built on first use, one per identifier, and kept for the life of the process; callers
// get clones. Thread-safe.
#include <QString>
#include <memory>

#include <unicode/timezone.h>

namespace platform::icu_support {

// The zone of that identifier built from the system's zone file; null when the system has no
// (readable, well-formed) file of that name. Identifiers are zone names only: no "..", no
// leading "/", nothing outside the zone folder.
std::unique_ptr<icu::TimeZone> createSystemTimeZone(const QString& zoneId);

// The folder the zone files are read from.
QString systemZoneFolder();

} // namespace platform::icu_support
