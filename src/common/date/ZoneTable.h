#pragma once
// A zone's offsets as a table of transitions, for date arithmetic in the display zone without a
// calendar computation per call. Built from the zone's own transitions and offsets, so within
// its range it answers exactly what the zone answers; outside the range (before 1900, after
// 2200) callers use the calendar. Immutable once built: any thread may read it.
#include <cmath>
#include <cstdint>
#include <vector>

#include <unicode/timezone.h>

namespace date_detail {

class ZoneTable {
public:
    // The table of a display zone (an object `defaultTimeZone()` handed out, which lives as long as
    // the process); built on first use. Null for a zone without transition data.
    static const ZoneTable* forDisplayZone(const icu::TimeZone& zone);
    // The table of any other zone read from a zone database by name (ICU's own data or the
    // system's rules), built on first use and kept: two such zones of one kind and name hold the
    // same rules, so the table is found by kind and name, never by the object's address (clones
    // come and go). Null for zones of other kinds (a calendar file's own rules, fixed offsets),
    // whose name says nothing of their rules.
    static const ZoneTable* forNamedZone(const icu::TimeZone& zone);

    explicit ZoneTable(const icu::TimeZone& zone);

    // Whether a UTC instant (milliseconds) lies where the table answers for the zone.
    bool covers(double utcMillis) const { return m_valid && utcMillis >= m_low && utcMillis < m_high; }
    static constexpr double kMillisPerDay = 86400000.0;

    // Total offset (milliseconds) at a UTC instant within the range.
    int32_t offsetAt(double utcMillis) const { return m_offsets[periodAt(utcMillis)]; }

    // The wall-clock reading of an instant within the range: its day (days since 1970-01-01) and
    // the milliseconds into that day.
    struct Reading {
        double day;
        double millisOfDay;
    };
    Reading readingAt(double utcMillis) const
    {
        const double local = utcMillis + offsetAt(utcMillis);
        const double day = std::floor(local / kMillisPerDay);
        return {day, local - day * kMillisPerDay};
    }

    // How a wall-clock reading the zone skipped or repeated resolves: the instant of the offset
    // before the change (former) or after it (latter).
    enum class Pick { former, latter };
    // The UTC instant of a local reading (milliseconds since the epoch, read as wall clock);
    // false where the table can't tell (outside its range).
    bool instantOfLocal(double localMillis, Pick skipped, Pick repeated, double* utcMillis) const;

    // Whether an instant within the range shows a reading the clocks showed before (the second
    // pass of an hour repeated when they were set back): the instant as far back as they went
    // shows the same reading at the offset before the change.
    bool inSecondPassOfRepeat(double utcMillis) const
    {
        const int32_t now = offsetAt(utcMillis);
        const int32_t before = offsetAt(utcMillis - kMillisPerDay);
        const int32_t back = before - now;
        return back > 0 && offsetAt(utcMillis - back) == before;
    }

private:
    size_t periodAt(double utcMillis) const;

    bool m_valid = false;
    double m_low = 0;
    double m_high = 0;
    // m_offsets[i] holds from m_changes[i - 1] (inclusive) to m_changes[i]; one more than changes.
    std::vector<double> m_changes;
    std::vector<int32_t> m_offsets;
};

} // namespace date_detail
