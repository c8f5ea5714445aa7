// Day, week and month arithmetic, checked against an independent oracle in four zones, across
// the spring and autumn changes, and on several threads at once.
#include "DateTestSupport.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/NSDateExtensions.h"
#include "common/date/VQDateUtilities.h"

#include <QDateTime>
#include <QTimeZone>

#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include <unicode/basictz.h>
#include <unicode/tztrans.h>

using namespace datetest;
using platform::TimeValue;

namespace {

// Walks back month by month until the month start is no later than n, then forward until the next
// start lies beyond n. For n = 31 it begins at 1 January 2001 (day 0), moves on to 1 February (day
// 31) and returns the 1st.
Civil civilFromDayNumber(int64_t n)
{
    // Inverse of dayNumberOfDate, by stepping from a nearby month start (small n only).
    int y = 2001, m = 1;
    int64_t first = dayNumberOfDate(y, m, 1);
    // Handles days before 2001: for n = -1 it steps back to December 2000, whose first day is -31,
    // and the result is the 31st.
    while (first > n) {
        if (--m == 0) { m = 12; --y; }
        first = dayNumberOfDate(y, m, 1);
    }
    for (;;) {
        const int ny = m == 12 ? y + 1 : y, nm = m == 12 ? 1 : m + 1;
        const int64_t next = dayNumberOfDate(ny, nm, 1);
        // Strict, because a day equal to the next month's start belongs to that next month. On
        // leaving the loop, first <= n < next holds.
        if (next > n)
            break;
        y = ny;
        m = nm;
        first = next;
    }
    return {y, m, static_cast<int>(n - first) + 1};
}

// Takes the length from two month starts rather than from the length table, so it can serve to
// check that table. December ends at 1 January of the next year.
int daysInCivilMonth(int y, int m)
{
    const int ny = m == 12 ? y + 1 : y, nm = m == 12 ? 1 : m + 1;
    return static_cast<int>(dayNumberOfDate(ny, nm, 1) - dayNumberOfDate(y, m, 1));
}

// Every check of the table for one zone (the display zone must already be that zone). Returns the
// failures as text so that worker threads can run it too.
std::vector<std::string> zoneTableFailures(const ZoneDates& zd)
{
    std::vector<std::string> failures;
    // Records a failure instead of asserting, so one run lists every mismatch. Checks that have no
    // numbers to show leave got and want at 0.
    auto expect = [&](bool ok, const Civil& c, const char* what, double got = 0, double want = 0) {
        if (!ok) {
            std::ostringstream os;
            // Times here are nine-digit second counts; the default six digits would print
            // different instants alike.
            os.precision(15);
            os << zd.zone.toStdString() << ' ' << c << ": " << what << " got " << got << " want " << want;
            failures.push_back(os.str());
        }
    };
    const QString& zone = zd.zone;
    const icu::TimeZone& dz = defaultTimeZone();
    // A zone of the same name that is not the display zone object: its own table, found by name.
    const auto named = platform::icu_support::createTimeZone(zone);
    // The times lie at both edges of the day and in the middle, before and after the usual hours
    // of a clock change.
    const std::pair<int, int> times[] = {{0, 0}, {9, 15}, {12, 0}, {23, 30}};
    for (const Civil& date : zd.dates) {
        for (auto [h, mi] : times) {
            const Civil c{date.y, date.m, date.d, h, mi, 0};
            const TimeValue t = wallTime(zone, c.y, c.m, c.d, h, mi);
            const int64_t day = dayNumberOfDate(c.y, c.m, c.d);
            // Checks the oracle first: a table entry whose wall time the zone skips shows up here
            // and not as a fault of the functions below.
            expect(civilOf(zone, t) == c, c, "oracle wall time");

            expect(dayNumberForTime(dz, t) == day, c, "dayNumberForTime", double(dayNumberForTime(dz, t)), double(day));
            expect(NSDateExtensions::dayInterval(t) == day, c, "dayInterval");
            expect(weekdayForTime(t) == weekdayOfDate(c.y, c.m, c.d), c, "weekdayForTime", weekdayForTime(t));
            expect(NSDateExtensions::dayOfWeek(t) == weekdayOfDate(c.y, c.m, c.d), c, "dayOfWeek");
            expect(NSDateExtensions::dayOfMonth(t) == c.d && NSDateExtensions::month(t) == c.m, c, "day and month");

            const TimeValue start = wallTime(zone, c.y, c.m, c.d, 0, 0, 0);
            // The end of a day is its last whole second, so one second more must already be the
            // next day.
            const TimeValue end = wallTime(zone, c.y, c.m, c.d, 23, 59, 59);
            expect(startOfDayForTime(dz, t) == start, c, "startOfDayForTime", startOfDayForTime(dz, t), start);
            expect(NSDateExtensions::beginningOfDay(t) == start, c, "beginningOfDay", NSDateExtensions::beginningOfDay(t), start);
            expect(VQDateUtilities::vq_dateForStartOfDay(t) == start, c, "vq_dateForStartOfDay");
            expect(endOfDayForTime(dz, t) == end, c, "endOfDayForTime", endOfDayForTime(dz, t), end);
            expect(NSDateExtensions::endOfDay(t) == end, c, "endOfDay", NSDateExtensions::endOfDay(t), end);
            expect(middayForTime(dz, t) == wallTime(zone, c.y, c.m, c.d, 12), c, "middayForTime");
            expect(isSameDayInDefaultTimeZone(t, start) && isSameDayInDefaultTimeZone(t, end), c, "same day");
            expect(!isSameDayInDefaultTimeZone(t, end + 1.0), c, "next day");
            // Covers all three results: 0 within the day, -1 from the second before it, 1 from the
            // second after it.
            expect(compareDays(t, start) == 0 && compareDays(start - 1.0, t) == -1 && compareDays(end + 1.0, t) == 1, c,
                   "compareDays");

            // Floating time is the wall clock counted in seconds from 2001-01-01 without any
            // offset: 09:15 on day 1 is 86400 + 33300 = 119700, whatever the zone.
            const TimeValue floating = double(day) * 86400.0 + h * 3600.0 + mi * 60.0;
            expect(floatingTimeFromTime(t) == floating, c, "floatingTimeFromTime", floatingTimeFromTime(t), floating);
            expect(timeFromFloatingTime(floating) == t, c, "timeFromFloatingTime", timeFromFloatingTime(floating), t);
            expect(NSDateExtensions::adjustedToGMT(t) == floating, c, "adjustedToGMT");
            expect(NSDateExtensions::adjustedFromGMT(floating) == t, c, "adjustedFromGMT");

            // Calendar days keep the wall clock; a day the zone skipped lands on the next one.
            for (int step : {1, -1, 7}) {
                const Civil next = civilFromDayNumber(day + step);
                // A step back that meets a skipped day has to land before it, not after it, so the
                // direction is passed on. From 31 December 2011 in Apia, one day back is the 29th.
                const TimeValue want = wallTime(zone, next.y, next.m, next.d, h, mi, 0, step < 0);
                const TimeValue got = timeByAddingDays(t, step);
                expect(got == want, c, step == 1 ? "timeByAddingDays +1" : step == -1 ? "timeByAddingDays -1" : "timeByAddingDays +7", got, want);
                TimeValue inPlace = t;
                // This form changes the time through the pointer and reports success, so both the
                // return value and the new time are checked.
                expect(addDaysToTimeInTimeZone(&inPlace, step, dz) && inPlace == want, c, "addDaysToTimeInTimeZone");
                TimeValue byName = t;
                // Tests the pointer first, so a zone that couldn't be made is reported as a
                // failure instead of being dereferenced.
                expect(named && addDaysToTimeInTimeZone(&byName, step, *named) && byName == want, c,
                       "addDaysToTimeInTimeZone, another zone object of the name", byName, want);
            }
            // Whole days by offset arithmetic: the day count is right, the time may move by the change.
            const int64_t moved = NSDateExtensions::dayInterval(NSDateExtensions::dateByAddingDays(t, 1)) - day;
            // Builds noon of the next calendar day and reads it back. A different day of the month
            // means the zone skipped that date, and 24 hours then move the day number by 2: from
            // 29 to 31 December in Apia.
            const bool skippedNext = civilOf(zone, wallTime(zone, civilFromDayNumber(day + 1).y, civilFromDayNumber(day + 1).m,
                                                            civilFromDayNumber(day + 1).d, 12)).d != civilFromDayNumber(day + 1).d;
            expect(moved == (skippedNext ? 2 : 1), c, "dateByAddingDays day count", double(moved));

            expect(firstDayOfMonthForTime(dz, t) == wallTime(zone, c.y, c.m, 1), c, "firstDayOfMonthForTime");
            expect(NSDateExtensions::firstOfMonth(t) == wallTime(zone, c.y, c.m, 1), c, "firstOfMonth");
            const int length = daysInCivilMonth(c.y, c.m);
            // The last day of the month is given as its midnight, not as its last second.
            expect(lastDayOfMonthForTime(dz, t) == wallTime(zone, c.y, c.m, length), c, "lastDayOfMonthForTime");
            expect(NSDateExtensions::firstOfNextMonth(t)
                       == wallTime(zone, c.m == 12 ? c.y + 1 : c.y, c.m == 12 ? 1 : c.m + 1, 1),
                   c, "firstOfNextMonth");

            // Counts by visiting each day of the month, so the expected value shares no formula
            // with the function under test.
            int occurrences = 0;
            for (int d = 1; d <= length; ++d)
                occurrences += weekdayOfDate(c.y, c.m, d) == weekdayOfDate(c.y, c.m, c.d);
            expect(occurrencesOfWeekdayInMonth(t) == occurrences, c, "occurrencesOfWeekdayInMonth",
                   occurrencesOfWeekdayInMonth(t), occurrences);
            // Days 1 to 7 are the first of their weekday and 8 to 14 the second: (7 + 6) / 7 = 1
            // and (8 + 6) / 7 = 2.
            expect(weekdayOrdinalInMonth(dz, t) == (c.d + 6) / 7, c, "weekdayOrdinalInMonth");

            // Sunday is weekday 1, so weekday - 1 days lead back to it: none from a Sunday, three
            // from a Wednesday. The time of day is kept.
            const Civil sunday = civilFromDayNumber(day - (weekdayOfDate(c.y, c.m, c.d) - 1));
            expect(startOfSundayWeekForTime(t) == wallTime(zone, sunday.y, sunday.m, sunday.d, h, mi), c,
                   "startOfSundayWeekForTime");
        }
    }
    return failures;
}

// Gives these tests their own suite name; set-up and tear-down come from DisplayZoneFixture.
class DateFunctionsTest : public DisplayZoneFixture {};

// An instant named by its UTC reading, so that it doesn't depend on the display zone of the test.
TimeValue utc(int y, int m, int d, int h = 0, int mi = 0, int s = 0)
{
    return wallTime(QStringLiteral("UTC"), y, m, d, h, mi, s);
}

} // namespace

TEST_F(DateFunctionsTest, DisplayZoneFollowsTheSetting)
{
    useDisplayZone(QStringLiteral("Asia/Kolkata"));
    // The zone is read both from the ICU object and through the helper, as the two have to agree.
    icu::UnicodeString id;
    defaultTimeZone().getID(id);
    EXPECT_EQ(platform::icu_support::fromUnicode(id), QStringLiteral("Asia/Kolkata"));
    EXPECT_EQ(platform::icu_support::defaultTimeZoneId(), QStringLiteral("Asia/Kolkata"));
    // Qt and the C library follow too.
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(0).offsetFromUtc(), 19800);

    // An unknown name changes nothing; the reference from before stays usable.
    const icu::TimeZone& before = defaultTimeZone();
    // The reference taken above must still name Kolkata after this refused change.
    useDisplayZone(QStringLiteral("Mars/Olympus_Mons"));
    EXPECT_EQ(platform::icu_support::defaultTimeZoneId(), QStringLiteral("Asia/Kolkata"));
    before.getID(id);
    EXPECT_EQ(platform::icu_support::fromUnicode(id), QStringLiteral("Asia/Kolkata"));

    // Empty: the machine's own zone.
    useDisplayZone(QString());
    EXPECT_EQ(platform::icu_support::defaultTimeZoneId(), systemTimeZoneId());
}

TEST_F(DateFunctionsTest, DayArithmeticMatchesTheCalendarInEveryZone)
{
    for (const ZoneDates& zd : zoneDates()) {
        // Has to come first: the table check compares with the display zone and doesn't set it.
        useDisplayZone(zd.zone);
        for (const std::string& f : zoneTableFailures(zd))
            ADD_FAILURE() << f;
    }
}

TEST_F(DateFunctionsTest, DayArithmeticIsExactOnManyThreadsAtOnce)
{
    for (const ZoneDates& zd : zoneDates()) {
        useDisplayZone(zd.zone);
        // One slot per thread, made before any thread starts. Each thread writes to its own slot,
        // so no lock is needed and the outer vector doesn't grow meanwhile.
        std::vector<std::vector<std::string>> results(6);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] {
                // Repeats the table so that the threads overlap for longer. The display zone stays
                // the same until all of them have been joined.
                for (int round = 0; round < 3; ++round) {
                    auto f = zoneTableFailures(zd);
                    results[i].insert(results[i].end(), f.begin(), f.end());
                }
            });
        // The results are read after this join, and failures are reported from the main thread.
        for (auto& th : threads)
            th.join();
        for (const auto& r : results)
            for (const std::string& f : r)
                ADD_FAILURE() << "thread: " << f;
    }
}

TEST_F(DateFunctionsTest, NoDateTimePassesThrough)
{
    for (const QString& zone : kZones) {
        useDisplayZone(zone);
        // noDateTime is a marker and not an instant: adding the zone offset would turn it into an
        // ordinary time that no later check recognises.
        EXPECT_EQ(floatingTimeFromTime(noDateTime), noDateTime);
        EXPECT_EQ(timeFromFloatingTime(noDateTime), noDateTime);
        // A null zone means the display zone; for noDateTime the text is empty.
        EXPECT_EQ(shortTimeString(nullptr, noDateTime), QString());
        EXPECT_EQ(stringFromTimeWithFormatter(KRDateFormatterCacheController::sharedController().CFFormatterForType(5),
                                              noDateTime),
                  QString());
        EXPECT_EQ(compareDays(noDateTime, noDateTime), 0);
        // noDateTime sorts before every time tried here, even one some 300 years before 2001, and
        // equals itself.
        EXPECT_EQ(compareDays(noDateTime, 0.0), -1);
        EXPECT_EQ(compareDays(0.0, noDateTime), 1);
        EXPECT_EQ(compareDays(noDateTime, -1.0e10), -1);
        // A new item for "no day" starts at the next whole hour, like one for today.
        const TimeValue start = defaultStartTimeForDay(defaultTimeZone(), noDateTime);
        // The hour is measured from local midnight. Whole hours in Kolkata lie at half past in
        // UTC, so start modulo 3600 alone would be 1800 there.
        EXPECT_EQ(std::fmod(start - startOfDayForTime(defaultTimeZone(), start), 3600.0), 0.0);
        EXPECT_GT(start, platform::currentTime());
        EXPECT_LE(start, platform::currentTime() + 3600.0);
    }
}

TEST_F(DateFunctionsTest, AddingDaysAcrossChangesKeepsTheWallClock)
{
    struct Case {
        const char* zone;
        Civil from;
        int days;
        Civil to;
        // Real time between the two instants: 24 hours a day, less or more the clock change, and
        // nothing for a day the zone skipped.
        double hoursPassed;
    };
    // New York gives 23 hours into the spring change and 25 into the autumn one for the same
    // noon-to-noon step. For Apia, seven calendar days from 28 December 2011 take six real days,
    // as the 30th didn't exist.
    const Case cases[] = {
        {"America/New_York", {2024, 3, 9, 12, 0}, 1, {2024, 3, 10, 12, 0}, 23},
        {"America/New_York", {2024, 11, 2, 12, 0}, 1, {2024, 11, 3, 12, 0}, 25},
        {"America/New_York", {2024, 11, 3, 8, 0}, -1, {2024, 11, 2, 8, 0}, -25},
        {"America/New_York", {2024, 3, 9, 2, 30}, 1, {2024, 3, 10, 3, 30}, 24}, // 02:30 doesn't exist
        {"Australia/Sydney", {2024, 10, 5, 12, 0}, 1, {2024, 10, 6, 12, 0}, 23},
        {"Australia/Sydney", {2024, 4, 6, 12, 0}, 1, {2024, 4, 7, 12, 0}, 25},
        {"Asia/Kolkata", {2024, 3, 9, 12, 0}, 1, {2024, 3, 10, 12, 0}, 24},
        {"Pacific/Apia", {2011, 12, 29, 12, 0}, 1, {2011, 12, 31, 12, 0}, 24},
        {"Pacific/Apia", {2011, 12, 31, 12, 0}, -1, {2011, 12, 29, 12, 0}, -24},
        {"Pacific/Apia", {2011, 12, 28, 9, 0}, 7, {2012, 1, 4, 9, 0}, 6 * 24}, // Wednesday to Wednesday
    };
    for (const Case& c : cases) {
        const QString zone = QString::fromLatin1(c.zone);
        useDisplayZone(zone);
        TimeValue t = wallTime(zone, c.from.y, c.from.m, c.from.d, c.from.h, c.from.mi);
        // Kept because addDaysToTime overwrites t, and both the elapsed hours and the by-value
        // form need the starting time.
        const TimeValue original = t;
        ASSERT_TRUE(addDaysToTime(&t, c.days)) << c.zone;
        EXPECT_EQ(civilOf(zone, t), c.to) << c.zone << ' ' << c.from;
        // Both times are whole seconds, so the exact comparison of doubles holds.
        EXPECT_EQ((t - original) / 3600.0, c.hoursPassed) << c.zone << ' ' << c.from;
        EXPECT_EQ(timeByAddingDaysInTimeZone(original, c.days, defaultTimeZone()), t);
    }
    // Sub-second parts ride along.
    useDisplayZone(QStringLiteral("America/New_York"));
    // 0.25 is exact in binary, so adding and subtracting it at this size leaves no rounding error.
    const TimeValue t = wallTime(QStringLiteral("America/New_York"), 2024, 3, 9, 12) + 0.25;
    EXPECT_EQ(timeByAddingDays(t, 1) - wallTime(QStringLiteral("America/New_York"), 2024, 3, 10, 12), 0.25);
    // Zero days give back the same value, fraction included.
    EXPECT_EQ(timeByAddingDays(t, 0), t);
}

// dateByAddingDays adds 24-hour days and corrects the result only when the day count comes out
// wrong. From 23:30 on 9 March, 24 hours reach 00:30 on the 11th, a day too far, so it is put back
// to 23:30 on the 10th. From noon they reach 13:00 on the 10th; the day is right and the hour's
// shift stays.
TEST_F(DateFunctionsTest, ByOffsetDayAdditionCorrectsTheDayCountNearMidnight)
{
    useDisplayZone(QStringLiteral("America/New_York"));
    const QString ny = QStringLiteral("America/New_York");
    // 23:30 on the evening before the spring-forward night lands on 23:30 of the next day.
    EXPECT_EQ(civilOf(ny, NSDateExtensions::dateByAddingDays(wallTime(ny, 2024, 3, 9, 23, 30), 1)),
              (Civil{2024, 3, 10, 23, 30}));
    // Noon keeps its day and moves by the change.
    EXPECT_EQ(civilOf(ny, NSDateExtensions::dateByAddingDays(wallTime(ny, 2024, 3, 9, 12), 1)),
              (Civil{2024, 3, 10, 13, 0}));
    // The 3rd has 25 hours, so 24 hours from its midnight reach 23:00 of the same day. The
    // correction moves that to midnight of the 4th.
    EXPECT_EQ(civilOf(ny, NSDateExtensions::dateByAddingDays(wallTime(ny, 2024, 11, 3, 0, 0), 1)),
              (Civil{2024, 11, 4, 0, 0}));
    const TimeValue t = wallTime(ny, 2024, 5, 5, 10);
    EXPECT_EQ(NSDateExtensions::dateByAddingDays(t, 0), t);
    // tomorrow and yesterday drop the time of day: 10:00 becomes the midnight of the neighbouring
    // day.
    EXPECT_EQ(NSDateExtensions::tomorrow(t), wallTime(ny, 2024, 5, 6));
    EXPECT_EQ(NSDateExtensions::yesterday(t), wallTime(ny, 2024, 5, 4));
}

TEST_F(DateFunctionsTest, EndOfDayOnLongAndShortDays)
{
    // Days of 25, 23 and 25 hours, and one followed by a skipped date. Midnight plus 86399 seconds
    // would give 22:59:59 on the first of them.
    const std::pair<const char*, Civil> days[] = {
        {"America/New_York", {2024, 11, 3}}, {"America/New_York", {2024, 3, 10}},
        {"Australia/Sydney", {2024, 4, 7}},  {"Pacific/Apia", {2011, 12, 29}},
    };
    for (auto [z, c] : days) {
        const QString zone = QString::fromLatin1(z);
        useDisplayZone(zone);
        // Noon lies after the night's change, so its offset differs from the one at the start of a
        // day with a change.
        const TimeValue noon = wallTime(zone, c.y, c.m, c.d, 12);
        EXPECT_EQ(civilOf(zone, NSDateExtensions::endOfDay(noon)), (Civil{c.y, c.m, c.d, 23, 59, 59})) << z;
    }
}

TEST_F(DateFunctionsTest, DaysWhoseLastHourRepeatsEndAtTheirLastSecond)
{
    // Each day ends with its clocks set back at midnight, so 23:00-24:00 happens twice; the end of
    // the day is 23:59:59 of the second pass. Instants from the system zone data (Python's zoneinfo).
    struct Case {
        const char* zone;
        Civil day;
        // Seconds from 2001-01-01 00:00 UTC, like the other times here.
        TimeValue end;
    };
    // In Santiago the day ends at 03:59:59 UTC on 7 April 2024: 8497 days * 86400 + 14399 =
    // 734155199. The first 23:59:59 came 3600 seconds earlier, and choosing that one would cut off
    // the repeated hour.
    const Case cases[] = {
        {"America/Santiago", {2024, 4, 6}, 734155199},  {"Asia/Tehran", {2022, 9, 21}, 685484999},
        {"America/Sao_Paulo", {2019, 2, 16}, 572065199}, {"Africa/Casablanca", {2011, 7, 30}, 333763199},
        {"Asia/Gaza", {2019, 10, 25}, 593733599},
    };
    for (const Case& c : cases) {
        const QString zone = QString::fromLatin1(c.zone);
        useDisplayZone(zone);
        const TimeValue noon = wallTime(zone, c.day.y, c.day.m, c.day.d, 12);
        // Three functions give the end of a day; all have to pick the same pass.
        EXPECT_EQ(endOfDayForTime(defaultTimeZone(), noon), c.end) << c.zone;
        EXPECT_EQ(VQDateUtilities::vq_dateForEndOfDay(noon), c.end) << c.zone;
        EXPECT_EQ(NSDateExtensions::endOfDay(noon), c.end) << c.zone;
        // The week page of that day holds its last half hour; the next page starts a second later.
        const VQCalendarDateRange page = VQDateUtilities::vq_dateRangeForWeekAtOffset(noon, 0, weekdayForTime(noon), 1);
        // The page is one day long and starts on the weekday of that very day. 1799 seconds before
        // the end is 23:30:00 of the second pass.
        EXPECT_TRUE(page.containsDate(c.end - 1799)) << c.zone;
        EXPECT_EQ(*VQDateUtilities::vq_dateRangeForWeekAtOffset(noon, 1, weekdayForTime(noon), 1).fromDate(), c.end + 1) << c.zone;
    }
}

// Day bounds are kept per thread: the same instant asked again after each zone change must give
// that zone's day, never the one read before.
TEST_F(DateFunctionsTest, DayBoundsFollowEveryZoneChange)
{
    // The instant is 09:00 on the 10th in Kolkata and 22:30 on the 9th in New York, so bounds kept
    // from the other zone would be off by a whole day.
    const TimeValue instant = utc(2024, 3, 10, 3, 30); // 10 March in Kolkata, 9 March in New York
    // Going round three times returns to zones already used, where bounds left from an earlier
    // round could turn up.
    for (int round = 0; round < 3; ++round)
        for (const QString& zone : {QStringLiteral("Asia/Kolkata"), QStringLiteral("America/New_York")}) {
            useDisplayZone(zone);
            const Civil day = civilOf(zone, instant);
            // The first question may have to work out the bounds and the second may find them
            // kept; both must give the same answer.
            for (int ask = 0; ask < 2; ++ask) {
                EXPECT_EQ(startOfDayForTime(defaultTimeZone(), instant), wallTime(zone, day.y, day.m, day.d)) << zone.toStdString();
                EXPECT_EQ(middayForTime(defaultTimeZone(), instant), wallTime(zone, day.y, day.m, day.d, 12)) << zone.toStdString();
                EXPECT_EQ(endOfDayForTime(defaultTimeZone(), instant), wallTime(zone, day.y, day.m, day.d, 23, 59, 59))
                    << zone.toStdString();
            }
        }
}

TEST_F(DateFunctionsTest, AddingDaysKeepsThePassOfARepeatedHour)
{
    // A time in a repeated hour (autumn, or Lord Howe's half hour) stays put for 0 days and lands
    // in the same pass where the target day repeats that hour too (364 days on is the same Sunday).
    struct Case {
        const char* zone;
        TimeValue from;
        int days;
        TimeValue to;
    };
    // The two starting times on 3 November are 3600 seconds apart and both read 01:30, so the wall
    // time alone can't tell them apart. 364 days are 31449600 seconds, and each pass keeps that
    // exact distance. Lord Howe's passes are 1800 seconds apart.
    const Case cases[] = {
        {"America/New_York", 752308200, 0, 752308200},       // 2024-11-03 01:30 EST, the second pass
        {"America/New_York", 752304600, 0, 752304600},       // 01:30 EDT, the first
        {"America/New_York", 752308200, 364, 783757800},     // 2025-11-02 01:30 EST
        {"America/New_York", 752304600, 364, 783754200},     // 2025-11-02 01:30 EDT
        {"America/New_York", 752308200, 1, 752394600},       // 2024-11-04 01:30 EST
        {"America/New_York", 783757800, -364, 752308200},
        {"Australia/Lord_Howe", 734109300, 0, 734109300},    // 2024-04-07 01:45 +10:30, the second pass
        {"Australia/Lord_Howe", 734109300, 364, 765558900},  // 2025-04-06 01:45 +10:30
        {"Australia/Lord_Howe", 734107500, 364, 765557100},  // 01:45 +11:00 both years
        {"Australia/Lord_Howe", 734109300, 1, 734195700},
    };
    for (const Case& c : cases) {
        const QString zone = QString::fromLatin1(c.zone);
        useDisplayZone(zone);
        // Names the case by its raw instant, since the two passes would print the same wall time.
        const std::string what = std::string(c.zone) + " " + std::to_string(c.from) + " + " + std::to_string(c.days);
        EXPECT_EQ(timeByAddingDays(c.from, c.days), c.to) << what;
        EXPECT_EQ(VQDateUtilities::vq_dateByAddingDays(c.from, c.days), c.to) << what;
        // A zone object made here, apart from the display zone's own, must lead to the same
        // result.
        auto zoneObject = platform::icu_support::createTimeZone(zone);
        EXPECT_EQ(timeByAddingDaysInTimeZone(c.from, c.days, *zoneObject), c.to) << what;
    }
}

namespace {

// The calendar's own answer to adding days, keeping the wall time: the date moved by calendar
// days, a skipped reading moved forward (back when going back lands after the target day), the
// pass of a repeated hour kept.
UDate calendarAddDays(icu::Calendar& cal, UDate start, int days)
{
    const icu::TimeZone& zone = cal.getTimeZone();
    // Total offset from UTC in milliseconds at an instant; false tells ICU that the argument is
    // UTC and not local time.
    auto offset = [&](UDate u) {
        int32_t raw = 0, dst = 0;
        UErrorCode ec = U_ZERO_ERROR;
        zone.getOffset(u, false, raw, dst, ec);
        return raw + dst;
    };
    const int32_t now = offset(start);
    const int32_t before = offset(start - 86400000.0);
    // True when the clocks went back within the last 24 hours and the same reading occurred before
    // that. For 01:30 EST in New York, one hour earlier was 01:30 EDT with the old offset, so it
    // is the second pass. For 03:30 EST, one hour earlier already had the new offset, so it is
    // not.
    const bool secondPass = before > now && offset(start - (before - now)) == before;
    UErrorCode ec = U_ZERO_ERROR;
    cal.setTime(start, ec);
    const int32_t year = cal.get(UCAL_EXTENDED_YEAR, ec);
    const int32_t month = cal.get(UCAL_MONTH, ec);
    const int32_t day = cal.get(UCAL_DATE, ec);
    // The wall time of day as one number, so that hour, minute, second and millisecond are carried
    // over together.
    const int32_t millis = cal.get(UCAL_MILLISECONDS_IN_DAY, ec);
    auto resolve = [&](UCalendarWallTimeOption skipped) {
        // Drops the fields left from the start time, which could otherwise take part in working
        // out the new date.
        cal.clear();
        cal.set(UCAL_EXTENDED_YEAR, year);
        cal.set(UCAL_MONTH, month);
        // May be below 1 or beyond the month's length; a lenient ICU calendar carries the excess
        // into other months and years.
        cal.set(UCAL_DATE, day + days);
        cal.set(UCAL_MILLISECONDS_IN_DAY, millis);
        cal.setSkippedWallTimeOption(skipped);
        cal.setRepeatedWallTimeOption(secondPass ? UCAL_WALLTIME_LAST : UCAL_WALLTIME_FIRST);
        const UDate u = cal.getTime(ec);
        // The calendar is the caller's and is used again for adding months, so the skipped-time
        // option goes back to the caller's setting.
        cal.setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
        cal.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        return u;
    };
    // Local day number, used just to see on which side of the target day a result lies.
    auto dayOf = [&](UDate u) { return std::floor((u + offset(u)) / 86400000.0); };
    UDate end = resolve(UCAL_WALLTIME_LAST);
    // Going back one day from 31 December 2011 in Apia, the forward rule lands on the 31st again,
    // past the target. Resolving backwards gives the 29th. A time skipped within the target day,
    // such as 02:30, keeps the forward result.
    if (days < 0 && dayOf(end) > dayOf(start) + days)
        end = resolve(UCAL_WALLTIME_FIRST);
    return end;
}

} // namespace

// Random instants over two centuries, half of them within hours of a change of offset: days,
// months and day numbers in the display zone agree with a fresh calendar of the same zone.
TEST_F(DateFunctionsTest, ArithmeticAgreesWithTheCalendarOnRandomInstantsAroundEveryChange)
{
    constexpr int kCasesPerZone = 40000;
    // A fixed seed repeats the same sequence in each run, so a reported case can be found again.
    std::mt19937_64 random(20261216);
    QStringList zones = kZones;
    // Lord Howe is added for its half-hour change, which code that assumes whole hours would get
    // wrong.
    zones << QStringLiteral("Australia/Lord_Howe") << QStringLiteral("Europe/Berlin");
    for (const QString& zone : zones) {
        useDisplayZone(zone);
        auto cal = oracleCalendar(zone);
        cal->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
        std::vector<UDate> changes;
        icu::TimeZoneTransition change;
        // The transition list is offered by BasicTimeZone, not by the TimeZone base; the reference
        // cast throws if the zone is of another type.
        const auto& basic = dynamic_cast<const icu::BasicTimeZone&>(cal->getTimeZone());
        // Collects the changes from 1900 up to 2200. The search excludes its starting instant, so
        // moving from to each change found leads on to the next one.
        for (UDate from = -2208988800000.0; basic.getNextTransition(from, false, change) && change.getTime() < 7258118400000.0;)
            changes.push_back(from = change.getTime());
        // An empty list would make size() - 1 below wrap round to a huge index.
        ASSERT_FALSE(changes.empty()) << zone.toStdString();
        std::uniform_real_distribution<double> anywhere(-2177452800000.0, 7226582400000.0); // 1901-2198
        // Four hours to either side, enough to reach skipped and repeated readings and the nearby
        // midnight.
        std::uniform_real_distribution<double> nearChange(-4 * 3600000.0, 4 * 3600000.0);
        std::uniform_int_distribution<size_t> whichChange(0, changes.size() - 1);
        std::uniform_int_distribution<int> someDays(-800, 800);
        std::uniform_int_distribution<int> someMonths(-40, 40);
        int failures = 0;
        // Stops a zone after 10 failures, so one broken rule doesn't print thousands of lines.
        for (int i = 0; i < kCasesPerZone && failures < 10; ++i) {
            // Odd rounds take any instant and even ones an instant near a change. Rounding down
            // gives whole milliseconds, the unit of the ICU calendar.
            const UDate start = std::floor(i % 2 ? anywhere(random) : changes[whichChange(random)] + nearChange(random));
            const TimeValue t = platform::fromUDate(start);
            const int days = someDays(random);
            const int months = someMonths(random);
            // The functions move the time by what the calendar moved it (the fraction rides along).
            const TimeValue wantDays = days == 0 ? t : t + (calendarAddDays(*cal, start, days) - start) / 1000.0;
            UErrorCode ec = U_ZERO_ERROR;
            cal->setTime(start, ec);
            // ICU keeps the day of the month and pulls it back where the month is too short, so 31
            // January plus one month is the last day of February.
            cal->add(UCAL_MONTH, months, ec);
            const TimeValue wantMonths = months == 0 ? t : t + (cal->getTime(ec) - start) / 1000.0;
            int32_t raw = 0, dst = 0;
            cal->getTimeZone().getOffset(start, false, raw, dst, ec);
            // Day numbers count from 2001-01-01.
            const auto wantDay = static_cast<int64_t>(std::floor((start + raw + dst) / 86400000.0)) + dayNumberOfDate(1970, 1, 1);
            const TimeValue gotDays = timeByAddingDays(t, days);
            const TimeValue gotMonths = timeByAddingMonths(t, months);
            const int64_t gotDay = dayNumberForTime(defaultTimeZone(), t);
            // The comparison is exact: the functions have to agree with the calendar to the last
            // bit, not within a tolerance.
            if (gotDays != wantDays || gotMonths != wantMonths || gotDay != wantDay) {
                ++failures;
                ADD_FAILURE() << zone.toStdString() << " at " << std::fixed << start << " ms: " << days << " days "
                              << gotDays << " want " << wantDays << "; " << months << " months " << gotMonths
                              << " want " << wantMonths << "; day " << gotDay << " want " << wantDay;
            }
        }
    }
}

TEST_F(DateFunctionsTest, CalendarTables)
{
    // 2000 divides by 400 and is a leap year; 1900 divides by 100 but not by 400 and isn't.
    EXPECT_TRUE(isLeapYear(2000));
    EXPECT_TRUE(isLeapYear(2024));
    EXPECT_FALSE(isLeapYear(1900));
    EXPECT_FALSE(isLeapYear(2023));
    int before = 0;
    for (int m = 1; m <= 12; ++m) {
        for (bool leap : {false, true}) {
            // 2024 and 2023 serve as the leap year and the common year for the oracle.
            const int y = leap ? 2024 : 2023;
            EXPECT_EQ(daysInMonth(m, leap), daysInCivilMonth(y, m)) << m;
            EXPECT_EQ(daysBeforeMonth(m, leap), dayNumberOfDate(y, m, 1) - dayNumberOfDate(y, 1, 1)) << m;
            // What is left of the year after the month: the start of the next year less the
            // month's own start and length. December leaves 0.
            EXPECT_EQ(daysAfterMonth(m, leap),
                      dayNumberOfDate(y + 1, 1, 1) - dayNumberOfDate(y, m, 1) - daysInCivilMonth(y, m))
                << m;
        }
        before += daysInMonth(m, false);
    }
    EXPECT_EQ(before, 365);
    // Month numbers outside 1 to 12 give 0 instead of reading past the table.
    EXPECT_EQ(daysInMonth(0, false), 0);
    EXPECT_EQ(daysInMonth(13, true), 0);
    EXPECT_EQ(daysBeforeMonth(-1, true), 0);
}

TEST_F(DateFunctionsTest, WeekdayHelpers)
{
    // Weekdays wrap round: 7, Saturday, is followed by 1, Sunday, and the other way round below.
    EXPECT_EQ(nextWeekday(7), 1);
    EXPECT_EQ(nextWeekday(3), 4);
    EXPECT_EQ(previousWeekday(1), 7);
    EXPECT_EQ(previousWeekday(5), 4);
    // 0 and 8 lie just outside the valid range and have to fail all three checks.
    for (int w = 0; w <= 8; ++w) {
        EXPECT_EQ(isWeekendDay(w), w == 1 || w == 7) << w;
        EXPECT_EQ(isWorkWeekday(w), w >= 2 && w <= 6) << w;
        EXPECT_EQ(isValidWeekday(w), w >= 1 && w <= 7) << w;
    }
    // The list check wants two entries that are both weekend days; it doesn't ask for two
    // different ones. A third entry makes it fail even when all are weekend days.
    EXPECT_TRUE(isWeekendDayList(QList<int>{7, 7}));
    EXPECT_TRUE(isWeekendDayList(QList<int>{1, 7}));
    EXPECT_FALSE(isWeekendDayList(QList<int>{1, 7, 7}));
    EXPECT_FALSE(isWeekendDayList(QList<int>{1, 2}));
    EXPECT_TRUE(isWorkWeekdayList(QList<int>{2, 3, 4, 5, 6}));
    // The length of five is right, but Sunday isn't a working day.
    EXPECT_FALSE(isWorkWeekdayList(QList<int>{1, 3, 4, 5, 6}));
    EXPECT_TRUE(isAllWeekdaysList(QVariantList{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(isAllWeekdaysList(QVariantList{1, 2, 3, 4, 5, 6, 8}));
    // A variant list may hold a number as text; "7" counts as 7.
    EXPECT_TRUE(isWeekendDayList(QVariantList{1, QStringLiteral("7")}));
    // An empty list doesn't pass as a list in which every entry happens to be a working day.
    EXPECT_FALSE(isWorkWeekdayList(QVariantList{}));
}

TEST_F(DateFunctionsTest, WeeksAndMonths)
{
    useDisplayZone(QStringLiteral("Australia/Sydney"));
    const QString z = QStringLiteral("Australia/Sydney");
    // February 2015 has 28 days: every weekday occurs 4 times.
    for (int d = 1; d <= 7; ++d)
        EXPECT_EQ(occurrencesOfWeekdayInMonth(wallTime(z, 2015, 2, d, 9)), 4) << d;
    // March 2024 starts on a Friday and has 31 days: Friday, Saturday and Sunday occur 5 times.
    for (int d = 1; d <= 7; ++d) {
        // Weekdays are 6, 7 and 1 for the first three dates, those that come round again on the
        // 29th, 30th and 31st.
        const int w = weekdayOfDate(2024, 3, d);
        EXPECT_EQ(occurrencesOfWeekdayInMonthInTimeZone(defaultTimeZone(), wallTime(z, 2024, 3, d, 9)),
                  (w == 6 || w == 7 || w == 1) ? 5 : 4)
            << d;
    }
    // The 7th is still the first of its weekday, the 8th is the second, and the 29th the fifth.
    EXPECT_EQ(weekdayOrdinalInMonth(defaultTimeZone(), wallTime(z, 2024, 3, 7, 9)), 1);
    EXPECT_EQ(weekdayOrdinalInMonth(defaultTimeZone(), wallTime(z, 2024, 3, 8, 9)), 2);
    EXPECT_EQ(weekdayOrdinalInMonth(defaultTimeZone(), wallTime(z, 2024, 3, 29, 9)), 5);
    EXPECT_EQ(NSDateExtensions::weekOfMonth(wallTime(z, 2024, 3, 29, 9)), 5);

    // An ISO week belongs to the year that holds its Thursday. Friday 1 January 2021 is therefore
    // in week 53 of 2020, and Monday 30 December 2024 in week 1 of 2025.
    EXPECT_EQ(isoWeekNumberForTime(wallTime(z, 2021, 1, 1, 12)), 53);
    EXPECT_EQ(isoWeekNumberForTime(wallTime(z, 2024, 12, 30, 12)), 1);
    EXPECT_EQ(NSDateExtensions::weekNumberISO(wallTime(z, 2024, 6, 15, 12)), 24);

    // Start of week: back to the first weekday, time of day kept; already there comes back as is.
    const TimeValue wed = wallTime(z, 2024, 10, 9, 14, 45, 10) + 0.5;
    EXPECT_EQ(civilOf(z, startOfWeekForTime(2, wed)), (Civil{2024, 10, 7, 14, 45, 10}));
    EXPECT_EQ(civilOf(z, startOfWeekForTime(1, wed)), (Civil{2024, 10, 6, 14, 45, 10})); // spring-forward day
    EXPECT_EQ(startOfWeekForTime(4, wed), wed);
    const TimeValue now = platform::currentTime();
    // A first weekday of 0 stands for today's weekday, so the expected value is taken from the
    // clock.
    EXPECT_EQ(weekdayForTime(startOfWeekForTime(0, wed)), weekdayForTime(now));
    // 14:45 in Sydney, at UTC+11, is 03:45 UTC and 17:45 of the day before in Honolulu.
    EXPECT_EQ(weekdayForTimeInTimeZone(*platform::icu_support::createTimeZone(QStringLiteral("Pacific/Honolulu")), wed),
              3); // still Tuesday there
}

TEST_F(DateFunctionsTest, ZoneConversions)
{
    useDisplayZone(QStringLiteral("America/New_York"));
    auto kolkata = platform::icu_support::createTimeZone(QStringLiteral("Asia/Kolkata"));
    const TimeValue t = utc(2024, 7, 1, 12);
    EXPECT_EQ(timeShiftedBetweenTimeZones(defaultTimeZone(), defaultTimeZone(), t), t);
    // 17:30 in Kolkata happens at 17:30 New York time 9.5 hours later.
    EXPECT_EQ(timeShiftedBetweenTimeZones(defaultTimeZone(), *kolkata, t) - t, 5.5 * 3600 + 4 * 3600);
    // The offset at the second time less that at the first: +3600 from winter into summer, -3600
    // on the way back, and 0 in a zone without changes.
    EXPECT_EQ(daylightSavingOffsetChange(defaultTimeZone(), utc(2024, 1, 1), utc(2024, 7, 1)), 3600.0);
    EXPECT_EQ(daylightSavingOffsetChange(defaultTimeZone(), utc(2024, 7, 1), utc(2024, 12, 1)), -3600.0);
    EXPECT_EQ(daylightSavingOffsetChange(*kolkata, utc(2024, 1, 1), utc(2024, 7, 1)), 0.0);
    // Kolkata is 5.5 hours ahead: 19800 seconds are added towards GMT form and taken off again on
    // the way back.
    EXPECT_EQ(NSDateExtensions::adjustedToGMTFromTimeZone(t, *kolkata), t + 19800);
    EXPECT_EQ(NSDateExtensions::adjustedFromGMTToTimeZone(t + 19800, *kolkata), t);

    // The number of seconds from 1970-01-01 to 2001-01-01, where this time scale starts.
    EXPECT_EQ(unixTimeFromTime(0.0), 978307200);
    // The fraction is cut off towards zero: -0.7 seconds of Unix time becomes 0, while rounding
    // down would give -1.
    EXPECT_EQ(unixTimeFromTime(-978307200.7), 0);
    EXPECT_EQ(unixTimeFromTime(12.9), 978307212);
    EXPECT_EQ(timeFromUnixTime(978307200), 0.0);
    // Times less than one second apart count as equal; a full second doesn't.
    EXPECT_TRUE(timesAreEqual(10.0, 10.999));
    EXPECT_FALSE(timesAreEqual(10.0, 11.0));
    EXPECT_TRUE(NSDateExtensions::isEffectivelyEqualToDate(5.0, 4.0001));
}

TEST_F(DateFunctionsTest, CombiningDateAndTimeOfDayInAZone)
{
    useDisplayZone(QStringLiteral("Asia/Kolkata"));
    auto ny = platform::icu_support::createTimeZone(QStringLiteral("America/New_York"));
    const QString nyName = QStringLiteral("America/New_York");
    const TimeValue date = wallTime(nyName, 2024, 3, 10, 0, 30);
    const TimeValue timeOfDay = wallTime(nyName, 2020, 1, 1, 17, 5, 9);
    // The clock reading is combined, not the seconds since midnight. On this spring-forward day
    // 17:05:09 comes only 16 hours, 5 minutes and 9 seconds after midnight.
    EXPECT_EQ(civilOf(nyName, timeCombiningDateAndTimeOfDay(*ny, date, timeOfDay)), (Civil{2024, 3, 10, 17, 5, 9}));
    // Bounds: the date is read in the display zone, the result built in the given zone.
    const TimeValue kolkataMorning = wallTime(QStringLiteral("Asia/Kolkata"), 2024, 3, 11, 8);
    // In New York this instant is still 22:30 on 10 March. The expected 11 March comes from the
    // display zone, and just its midnight is taken in New York.
    EXPECT_EQ(startOfDayForTime(*ny, kolkataMorning), wallTime(nyName, 2024, 3, 11));
    icu::Calendar& cal = calendarForTimeZone(*ny);
    // The calendar handed out has to carry the zone asked for, not the display zone.
    EXPECT_TRUE(cal.getTimeZone() == *ny);
}

TEST_F(DateFunctionsTest, DefaultStartTimeForDay)
{
    for (const QString& zone : kZones) {
        useDisplayZone(zone);
        const icu::TimeZone& dz = defaultTimeZone();
        const TimeValue now = platform::currentTime();
        // Another day: 08:00 of that day.
        const Civil later = civilOf(zone, timeByAddingDays(now, 3));
        // The expected date is read back from the same moved time, and only the clock is replaced
        // by 08:00.
        EXPECT_EQ(civilOf(zone, defaultStartTimeForDay(dz, timeByAddingDays(now, 3))),
                  (Civil{later.y, later.m, later.d, 8, 0, 0}))
            << zone.toStdString();
        // Today: the next whole hour after the current hour (00:00 of tomorrow after 23:00).
        const Civil c = civilOf(zone, now);
        // Adds a real hour to the start of the current hour, so that 23:00 leads to 00:00 of the
        // next day without a special case.
        const TimeValue want = wallTime(zone, c.y, c.m, c.d, c.h) + 3600.0;
        // One minute past midnight is today as well. The result comes from the current time, not
        // from the time passed in.
        const TimeValue got = defaultStartTimeForDay(dz, startOfDayForTime(dz, now) + 60.0);
        if (civilOf(zone, platform::currentTime()).h == c.h) // the hour didn't turn meanwhile
            EXPECT_EQ(got, want) << zone.toStdString();
    }
}

TEST_F(DateFunctionsTest, ClockTexts)
{
    useDisplayZone(QStringLiteral("Asia/Kolkata"));
    const QString z = QStringLiteral("Asia/Kolkata");
    struct Case {
        int h, mi;
        const char* twelve;
        const char* twentyFour;
    };
    // Zero minutes are left out in both forms. Hour 0 becomes 12a and hour 12 becomes 12p; the
    // 24-hour form has no leading zero for the hour.
    const Case cases[] = {{0, 0, "12a", "0"}, {0, 30, "12:30a", "0:30"}, {9, 0, "9a", "9"},
                          {9, 30, "9:30a", "9:30"}, {12, 0, "12p", "12"}, {13, 5, "1:05p", "13:05"},
                          {23, 59, "11:59p", "23:59"}};
    // Reads the mode and the day-period symbols from the current locale and returns whether it is
    // 24-hour. It has to be called again after each change of locale below.
    ASSERT_FALSE(resetIn24Mode()); // en_US
    EXPECT_EQ(shortAMSymbol(), QStringLiteral("a"));
    EXPECT_EQ(shortPMSymbol(), QStringLiteral("p"));
    for (const Case& c : cases)
        EXPECT_EQ(shortTimeString(nullptr, wallTime(z, 2024, 5, 1, c.h, c.mi)), QLatin1String(c.twelve)) << c.h;
    // Another zone reads the hour there.
    auto ny = platform::icu_support::createTimeZone(QStringLiteral("America/New_York"));
    // 23:30 in Kolkata is 18:00 UTC and 14:00 in New York.
    EXPECT_EQ(shortTimeString(ny.get(), wallTime(z, 2024, 5, 1, 23, 30)), QStringLiteral("2p"));

    UErrorCode ec = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("de_DE"), ec);
    ASSERT_TRUE(resetIn24Mode());
    EXPECT_TRUE(VQDateUtilities::vq_systemUses24HourTime());
    for (const Case& c : cases)
        EXPECT_EQ(shortTimeString(nullptr, wallTime(z, 2024, 5, 1, c.h, c.mi)), QLatin1String(c.twentyFour)) << c.h;

    // Day-period symbols with the same first letter keep their whole lower-cased text.
    icu::Locale::setDefault(icu::Locale("ko_KR"), ec);
    resetIn24Mode();
    EXPECT_EQ(shortAMSymbol(), QStringLiteral("오전"));
    EXPECT_EQ(shortPMSymbol(), QStringLiteral("오후"));

    // In 12-hour mode the formatter's day periods are shortened.
    icu::Locale::setDefault(icu::Locale("en_US"), ec);
    resetIn24Mode();
    auto& cache = KRDateFormatterCacheController::sharedController();
    // Formatters keep the locale and the zone they were made with, so older ones are dropped
    // before type 7 is asked for.
    cache.resetStorage();
    const QString text = stringFromTimeWithFormatter(cache.CFFormatterForType(7), wallTime(z, 2024, 5, 1, 14, 5));
    // The start and the end are checked apart, which leaves open which kind of space stands
    // between them.
    EXPECT_TRUE(text.startsWith(QStringLiteral("2:05"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("p"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("PM")));
    // Without a formatter the text is empty.
    EXPECT_EQ(stringFromTimeWithFormatter(nullptr, 0.0), QString());
    // The storage outlives this test, and the formatter in it would go on showing Kolkata time.
    cache.resetStorage();
}

TEST_F(DateFunctionsTest, DurationWords)
{
    // One second is added before the division into minutes, so a span that ends at :59 counts as
    // full: 59 becomes 60, one minute, and 3599 an hour, while 58 stays below a minute and gives
    // no text. 86519 becomes 86520, which is one day and two minutes. Exactly 0 has words of its
    // own; negative, NaN and far too large values give an empty text.
    const std::pair<double, const char*> cases[] = {
        {0, "Zero Duration"}, {58, ""},       {59, "1 min"},          {60, "1 min"},   {119, "2 mins"},
        {3599, "1 hour"},     {3600, "1 hour"}, {5400, "1 hour 30 mins"}, {90000, "1 day 1 hour"},
        {172800, "2 days"},   {-5, ""},         {86399 + 120, "1 day 2 mins"},
        {1.0e16, ""},         {std::numeric_limits<double>::quiet_NaN(), ""}, {8.64e12, "100000000 days"},
    };
    for (auto [s, text] : cases)
        EXPECT_EQ(durationString(s), QString::fromUtf8(text)) << s;
}

TEST_F(DateFunctionsTest, ComposedCharacterRanges)
{
    // Six UTF-16 units: "e", its combining accent, "x", the two halves of the emoji and "y".
    // Positions and lengths count these units, not visible characters.
    const QString s = QStringLiteral("e\u0301x\U0001F600y");
    EXPECT_EQ(rangeOfComposedCharacters(s, 0, 1), (CharacterRange{0, 2}));
    // Starting on the accent widens the range back to the "e" it belongs to.
    EXPECT_EQ(rangeOfComposedCharacters(s, 1, 1), (CharacterRange{0, 2}));
    EXPECT_EQ(rangeOfComposedCharacters(s, 2, 1), (CharacterRange{2, 1}));
    EXPECT_EQ(rangeOfComposedCharacters(s, 4, 1), (CharacterRange{3, 2})); // low half of the emoji
    EXPECT_EQ(rangeOfComposedCharacters(s, 5, 1), (CharacterRange{5, 1}));
    // Out of range: the whole string.
    EXPECT_EQ(rangeOfComposedCharacters(s, 6, 1), (CharacterRange{0, 6}));
    // Starts inside the string, but 5 + 2 passes its length of 6, so it counts as out of range.
    EXPECT_EQ(rangeOfComposedCharacters(s, 5, 2), (CharacterRange{0, 6}));
    EXPECT_EQ(rangeOfComposedCharacters(QString(), 0, 1), (CharacterRange{0, 0}));
    constexpr qsizetype kMax = std::numeric_limits<qsizetype>::max();
    // Adding start and length would overflow here; the range still has to be seen as too long.
    EXPECT_EQ(rangeOfComposedCharacters(s, 2, kMax), (CharacterRange{0, 6}));
    EXPECT_EQ(rangeOfComposedCharacters(s, kMax, kMax), (CharacterRange{0, 6}));
}

TEST_F(DateFunctionsTest, WorkHoursFromTheSettings)
{
    useDisplayZone(QStringLiteral("America/New_York"));
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    const QString startKey = QStringLiteral("KRWorkHoursStartTimeDictionary");
    const QString endKey = QStringLiteral("KRWorkHoursEndTimeDictionary");
    // These settings are shared, so the old values are kept and put back at the end.
    const QVariant savedStart = settings.objectForKey(startKey), savedEnd = settings.objectForKey(endKey);
    const QDateTime nine(QDate(2024, 1, 2), QTime(9, 0), QTimeZone("America/New_York"));
    const QDateTime five(QDate(2024, 1, 2), QTime(17, 0), QTimeZone("America/New_York"));
    // The key "1" is found for a Monday, one less than the 2 that Monday has in the weekday
    // numbers used elsewhere.
    settings.setValueForKey(QVariantMap{{QStringLiteral("1"), nine}}, startKey);
    settings.setValueForKey(QVariantMap{{QStringLiteral("1"), five}}, endKey);

    // -1 isn't a result expected below, so an output left unwritten would show.
    TimeValue start = -1, end = -1;
    workHoursForTime(wallTime(QStringLiteral("America/New_York"), 2024, 6, 3, 12), &start, &end); // a Monday
    // The stored instants come back as they are, still on 2 January; they are not moved to the
    // June day asked about.
    EXPECT_EQ(start, platform::fromQDateTime(nine));
    EXPECT_EQ(end, platform::fromQDateTime(five));
    workHoursForTime(wallTime(QStringLiteral("America/New_York"), 2024, 6, 2, 12), &start, &end); // a Sunday
    // A day without an entry sets both outputs to 0, replacing Monday's values from the call
    // before.
    EXPECT_EQ(start, 0.0);
    EXPECT_EQ(end, 0.0);
    // Null outputs are accepted; the call just has to return.
    workHoursForTime(0.0, nullptr, nullptr);

    settings.setValueForKey(savedStart, startKey);
    settings.setValueForKey(savedEnd, endKey);
}
