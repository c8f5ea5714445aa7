// The detector's days, wall-clock times and day steps, worked out from zone offsets, must agree
// with the display calendar at every hour of a year, through each kind of change: clocks forward
// and back, a half-hour change, a skipped whole day, and a zone without changes.
#include "LanguageFixture.h"

#include "language/NLDays.h"

#include <unicode/calendar.h>

namespace {

struct CalendarDay {
    int year, month, day;
    bool operator==(const CalendarDay&) const = default;
};

// The calendar's own answers, as the detector worked them out before.
platform::TimeValue calendarTime(const nldays::Day& d, int hour, int minute)
{
    icu::Calendar& cal = calendarForTimeZone(defaultTimeZone());
    UErrorCode st = U_ZERO_ERROR;
    cal.clear();
    cal.set(d.year, d.month - 1, d.day, hour, minute, 0);
    return platform::fromUDate(cal.getTime(st));
}

CalendarDay calendarDay(platform::TimeValue t, int addDays)
{
    icu::Calendar& cal = calendarForTimeZone(defaultTimeZone());
    UErrorCode st = U_ZERO_ERROR;
    cal.setTime(platform::toUDate(t), st);
    if (addDays)
        cal.add(UCAL_DATE, addDays, st);
    return {cal.get(UCAL_YEAR, st), cal.get(UCAL_MONTH, st) + 1, cal.get(UCAL_DATE, st)};
}

CalendarDay asCalendarDay(const nldays::Day& d) { return {d.year, d.month, d.day}; }

} // namespace

class DaysTest : public LanguageFixtureOn<> {};

TEST_F(DaysTest, AgreeWithTheDisplayCalendarAroundEveryChange)
{
    const struct {
        const char* zone;
        int year;
    } rows[] = {
        {"America/New_York", 2026},    // an hour forward and back
        {"Australia/Lord_Howe", 2026}, // half an hour
        {"Pacific/Apia", 2011},        // 2011-12-30 never happened there
        {"Asia/Kolkata", 2026},        // no change at all
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.zone);
        useZone(QString::fromLatin1(row.zone));
        const nldays::Day first{row.year, 1, 1};
        int mismatches = 0;
        for (int dayIndex = 0; dayIndex < 366 && mismatches < 5; ++dayIndex) {
            const nldays::Day day = nldays::plusDays(first, dayIndex);
            for (int minutes = 0; minutes < 24 * 60; minutes += 30) {
                const int hour = minutes / 60, minute = minutes % 60;
                const platform::TimeValue t = nldays::timeOf(day, hour, minute);
                const bool same = t == calendarTime(day, hour, minute)
                    && asCalendarDay(nldays::dayOf(t)) == calendarDay(t, 0)
                    && asCalendarDay(nldays::dayOf(t, 1)) == calendarDay(t, 1)
                    && asCalendarDay(nldays::dayOf(t, -1)) == calendarDay(t, -1)
                    && nldays::addingDays(t, 1) == timeByAddingDays(t, 1);
                if (!same) {
                    ++mismatches;
                    ADD_FAILURE() << day.year << '-' << day.month << '-' << day.day << ' ' << hour << ':' << minute;
                }
            }
        }
    }
}

TEST_F(DaysTest, FollowTheDisplayZoneWhenItChanges)
{
    const nldays::Day day{2026, 7, 1};
    useZone(QStringLiteral("America/New_York"));
    const platform::TimeValue inNewYork = nldays::timeOf(day, 9, 0);
    useZone(QStringLiteral("Europe/Berlin"));
    const platform::TimeValue inBerlin = nldays::timeOf(day, 9, 0);
    EXPECT_EQ(inNewYork - inBerlin, 6 * 3600.0);
    EXPECT_EQ(localText(inBerlin).toStdString(), "2026-07-01 09:00");
}
