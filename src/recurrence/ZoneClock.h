#pragma once
// Wall-clock arithmetic of the stepping: proleptic Gregorian day numbers (days since 1970-01-01)
// and one zone's conversion between instants and its wall clock. Converting a wall-clock time
// the zone skipped gives the instant after the change, a repeated one the later instant, as the
// platform calendar does.
#include "common/date/CivilDays.h"
#include "platform/time/TimeValue.h"

#include <QString>

#include <cstdint>
#include <memory>

#include <unicode/basictz.h>
#include <unicode/timezone.h>

class RecurrenceRuleReadOnlyPropertiesProcotol;

namespace krrecurrence {

struct Civil {
    int year = 1970;
    int month = 1;
    int day = 1;
};

inline int64_t daysFromCivil(int year, int month, int day) { return date_civil::daysFromCivil(year, month, day); }
inline Civil civilFromDays(int64_t days)
{
    const date_civil::CivilDate c = date_civil::civilFromDays(days);
    return Civil{int(c.year), c.month, c.day};
}
// 1 (Sunday) … 7 (Saturday).
inline int weekdayOfDay(int64_t days) { return int(((days % 7 + 7) % 7 + 4) % 7) + 1; }
int daysInMonthOf(int year, int month);

struct LocalTime {
    int64_t day = 0;
    double secondsOfDay = 0;
};

class ZoneClock {
public:
    // The calling thread's clock of a zone; an empty or unknown id gives the display zone.
    static const ZoneClock& forZoneId(const QString& zoneId);
    // The calling thread's clock of a zone a calendar file defined by its VTIMEZONE text; the
    // clock of `zoneId` when the text is empty or no zone can be read from it.
    static const ZoneClock& forZone(const QString& zoneId, const QString& zoneRules);

    LocalTime toLocal(platform::TimeValue t) const;
    platform::TimeValue fromLocal(int64_t day, double secondsOfDay) const;

    explicit ZoneClock(std::unique_ptr<icu::TimeZone> zone);
    ~ZoneClock();

private:
    std::unique_ptr<icu::TimeZone> m_zone;
    const icu::BasicTimeZone* m_basic = nullptr;
};

// The clock a rule's timed series steps in: its file's own zone rules while it keeps them, else
// its creation zone.
const ZoneClock& clockOfRule(const RecurrenceRuleReadOnlyPropertiesProcotol& rule);

// The wall clock a series steps from: `start` in the zone, or the kept wall clock of a start in
// a skipped hour ("yyyyMMddTHHmmss", see startWallClock()) while that still converts to `start`.
LocalTime seriesStartLocal(const ZoneClock& clock, const QString& startWallClock, platform::TimeValue start);
// The wall clock to keep for a start read as these fields in the zone: the text when the zone
// skipped that time (the start then being the instant at the offset before the change), else
// empty, as a start on its own wall clock needs none.
QString skippedStartWallClock(const ZoneClock& clock, platform::TimeValue start, int year, int month, int day, int hour, int minute,
                              int second);

} // namespace krrecurrence
