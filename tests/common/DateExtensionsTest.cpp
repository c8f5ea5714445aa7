// Calendar-date operations, day enumerations and week pages.
#include "DateTestSupport.h"

#include "common/date/CalendarCache.h"
#include "common/date/NSDateExtensions.h"
#include "common/date/VQDateUtilities.h"

using namespace datetest;
using platform::TimeValue;
using namespace NSDateExtensions;
using namespace VQDateUtilities;

namespace {

// Gives these tests their own suite name; set-up and tear-down come from DisplayZoneFixture.
class DateExtensionsTest : public DisplayZoneFixture {};

// One call of an enumeration handler: the day index it got, and the reported start as wall time.
// Comparing the whole Civil also catches a start that isn't at midnight.
struct Day {
    int64_t index;
    Civil date;
    bool operator==(const Day&) const = default;
};

// Lets a failed comparison print readable days instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Day& d) { return os << d.index << ':' << d.date; }

using Enumerator = void (*)(std::optional<TimeValue>, std::optional<TimeValue>, const DayHandler&);

// Runs an enumeration and records its calls in order. The zone is used just to read the reported
// starts; the enumeration itself takes none, so the caller must set the same display zone first.
std::vector<Day> collect(Enumerator e, const QString& zone, std::optional<TimeValue> from, std::optional<TimeValue> to)
{
    std::vector<Day> days;
    e(from, to, [&](int64_t i, TimeValue start) { days.push_back({i, civilOf(zone, start)}); });
    return days;
}

} // namespace

TEST_F(DateExtensionsTest, DayComparisonsWithMissingDates)
{
    useDisplayZone(QStringLiteral("Australia/Sydney"));
    const QString z = QStringLiteral("Australia/Sydney");
    const TimeValue t = wallTime(z, 2024, 4, 7, 10);
    // A missing date sorts after any given one here, and it is never the same day or month.
    EXPECT_EQ(compareDay(t, std::nullopt), -1);
    EXPECT_FALSE(isSameDayAs(t, std::nullopt));
    EXPECT_FALSE(isSameMonthAs(t, std::nullopt));
    // Only the calendar day counts: 10:00 and 23:59 on one day compare as 0, while one minute
    // before midnight on the day before gives 1.
    EXPECT_EQ(compareDay(t, wallTime(z, 2024, 4, 7, 23, 59)), 0);
    EXPECT_EQ(compareDay(t, wallTime(z, 2024, 4, 6, 23, 59)), 1);
    EXPECT_EQ(compareDay(t, wallTime(z, 2024, 4, 8)), -1);
    // Counts calendar days, not elapsed time. From 10:00 on 7 April to midnight on 7 October, with
    // an hour lost in spring, 182 days and 13 hours pass, but the dates are 183 apart.
    EXPECT_EQ(daysSinceDate(wallTime(z, 2024, 10, 7), t), 183);
    EXPECT_TRUE(isSameMonthAs(t, wallTime(z, 2024, 4, 30, 23)));
    // The same month of another year doesn't match.
    EXPECT_FALSE(isSameMonthAs(t, wallTime(z, 2023, 4, 30)));
    EXPECT_TRUE(isToday(platform::currentTime()));
    EXPECT_TRUE(vq_isToday(platform::currentTime()));
    EXPECT_FALSE(isToday(timeByAddingDays(platform::currentTime(), 1)));
    EXPECT_TRUE(vq_isSameDayAsDate(t, wallTime(z, 2024, 4, 7)));
    // Weekdays run from 1 for Sunday to 7 for Saturday, so the next day is 2.
    EXPECT_EQ(nextDayOfWeek(t), 2); // a Sunday
    EXPECT_TRUE(isWeekend(t));
    EXPECT_TRUE(vq_isWeekend(t));
}

TEST_F(DateExtensionsTest, DayIntervalsRoundTripInEveryZone)
{
    for (const ZoneDates& zd : zoneDates()) {
        useDisplayZone(zd.zone);
        for (const Civil& c : zd.dates) {
            // An afternoon time shows that the way through the day number drops the time of day
            // and returns the start of the day.
            const TimeValue t = wallTime(zd.zone, c.y, c.m, c.d, 15, 20);
            EXPECT_EQ(dateFromDayInterval(dayInterval(t)), beginningOfDay(t)) << zd.zone.toStdString() << ' ' << c;
        }
    }
}

TEST_F(DateExtensionsTest, OccursBetween)
{
    // 5 lies outside the single instant 10, and a range whose end comes before its start holds
    // nothing.
    EXPECT_FALSE(occursBetweenDate(5, 10, 10));
    EXPECT_FALSE(occursBetweenDate(5, 10, 1));
    EXPECT_TRUE(occursBetweenDate(-1e12, distantPast, distantFuture));
    // distantPast and distantFuture leave a side open. The remaining bound is then exclusive: 10
    // is neither before 10 nor after 10. With two real bounds both ends belong to the range, as
    // the checks with 10 and 20 show.
    EXPECT_TRUE(occursBetweenDate(5, distantPast, 10));
    EXPECT_FALSE(occursBetweenDate(10, distantPast, 10));
    EXPECT_TRUE(occursBetweenDate(11, 10, distantFuture));
    EXPECT_FALSE(occursBetweenDate(10, 10, distantFuture));
    EXPECT_TRUE(occursBetweenDate(10, 10, 20));
    EXPECT_TRUE(occursBetweenDate(20, 10, 20));
    EXPECT_FALSE(occursBetweenDate(20.5, 10, 20));

    EXPECT_TRUE(QZRelationalOperators::isLessThan(1, 2));
    // The strict and the inclusive operators differ just at equal values, so those are tried.
    EXPECT_FALSE(QZRelationalOperators::isLessThan(2, 2));
    EXPECT_TRUE(QZRelationalOperators::isLessThanOrEqualTo(2, 2));
    EXPECT_TRUE(QZRelationalOperators::isGreaterThan(3, 2));
    EXPECT_TRUE(QZRelationalOperators::isGreaterThanOrEqualTo(2, 2));
    EXPECT_FALSE(QZRelationalOperators::isGreaterThanOrEqualTo(1, 2));
}

TEST_F(DateExtensionsTest, ReplacingDateAndTimeParts)
{
    useDisplayZone(QStringLiteral("America/New_York"));
    const QString z = QStringLiteral("America/New_York");
    const TimeValue t = wallTime(z, 2024, 3, 9, 14, 10, 42);
    // -1 keeps that part of the original: only the minute changes, 14:10:42 to 14:30:42.
    EXPECT_EQ(civilOf(z, dateUsingHour(t, -1, 30, -1)), (Civil{2024, 3, 9, 14, 30, 42}));
    EXPECT_EQ(civilOf(z, dateUsingHour(t, 8, 0, 0)), (Civil{2024, 3, 9, 8, 0, 0}));
    EXPECT_EQ(civilOf(z, dateUsingYear(t, -1, 11, 3)), (Civil{2024, 11, 3, 14, 10, 42}));
    // 9 March 2025 is a spring-forward day, so 14:10 there is daylight time while the original was
    // standard time. The wall clock is kept, not the offset.
    EXPECT_EQ(civilOf(z, dateUsingYear(t, 2025, -1, -1)), (Civil{2025, 3, 9, 14, 10, 42}));
    // The date comes from the first argument and the time of day from the second.
    EXPECT_EQ(civilOf(z, dateUsingTimeFrom(wallTime(z, 2024, 11, 3), t)), (Civil{2024, 11, 3, 14, 10, 42}));
    // 01:30 happens twice on the autumn day: the first one is meant.
    EXPECT_EQ(dateUsingHour(wallTime(z, 2024, 11, 3), 1, 30, 0), wallTime(QStringLiteral("UTC"), 2024, 11, 3, 5, 30));
}

TEST_F(DateExtensionsTest, ZoneShortNamesAndDateComponents)
{
    using NSTimeZones_Additions::halvard_shortName;
    EXPECT_EQ(halvard_shortName(QStringLiteral("UTC")), QStringLiteral("UTC"));
    // The short name is the part after the last slash, with underscores turned into spaces. A name
    // with no slash stays whole.
    EXPECT_EQ(halvard_shortName(QStringLiteral("America/Argentina/Buenos_Aires")), QStringLiteral("Buenos Aires"));
    EXPECT_EQ(halvard_shortName(*platform::icu_support::createTimeZone(QStringLiteral("America/New_York"))),
              QStringLiteral("New York"));

    DateComponents a;
    a.year = 2024;
    a.month = 5;
    a.day = 1;
    a.hour = 9;
    a.minute = 0;
    a.second = 0;
    DateComponents b = a;
    EXPECT_TRUE(Logging::isEqualToNSDateComponent(a, b));
    // A calendar identifier set on one side alone makes the two unequal; setting it on both makes
    // them equal again. The zone name behaves the same way below.
    b.calendarIdentifier = QStringLiteral("gregorian");
    EXPECT_FALSE(Logging::isEqualToNSDateComponent(a, b));
    a.calendarIdentifier = QStringLiteral("gregorian");
    EXPECT_TRUE(Logging::isEqualToNSDateComponent(a, b));
    a.timeZoneName = QStringLiteral("Europe/Berlin");
    EXPECT_FALSE(Logging::isEqualToNSDateComponent(a, b));
    b.timeZoneName = QStringLiteral("Europe/Berlin");
    b.weekday = 4; // not compared
    EXPECT_TRUE(Logging::isEqualToNSDateComponent(a, b));
    b.minute = 1;
    EXPECT_FALSE(Logging::isEqualToNSDateComponent(a, b));
    // A missing value on either side is unequal to a filled one.
    EXPECT_FALSE(Logging::isEqualToNSDateComponent(std::nullopt, b));
    EXPECT_FALSE(Logging::isEqualToNSDateComponent(a, std::nullopt));
}

TEST_F(DateExtensionsTest, CalendarCacheFollowsTheDisplayZone)
{
    useDisplayZone(QStringLiteral("Asia/Kolkata"));
    icu::Calendar& cal = CalendarCache::halvard_currentCalendarCache();
    EXPECT_TRUE(cal.getTimeZone() == defaultTimeZone());
    // Asking for the display zone hands out the cached calendar. Another zone, as with Apia below,
    // gets one of its own that isn't cached, so the shared calendar keeps its zone.
    EXPECT_TRUE(CalendarCache::halvard_currentCalendarCacheForTimeZone(defaultTimeZone()).isCached());
    auto apia = platform::icu_support::createTimeZone(QStringLiteral("Pacific/Apia"));
    const CalendarCache::CalendarRef other = CalendarCache::halvard_currentCalendarCacheForTimeZone(*apia);
    EXPECT_FALSE(other.isCached());
    EXPECT_TRUE(other->getTimeZone() == *apia);

    useDisplayZone(QStringLiteral("Pacific/Apia"));
    // The calendar is asked for again after the switch, because the cache follows the display zone
    // when it is called.
    EXPECT_TRUE(CalendarCache::halvard_currentCalendarCache().getTimeZone() == *apia);
    // A caller that swaps the shared calendar's zone doesn't skew later readings.
    CalendarCache::halvard_currentCalendarCache().setTimeZone(*platform::icu_support::createTimeZone(QStringLiteral("UTC")));
    EXPECT_TRUE(CalendarCache::halvard_currentCalendarCache().getTimeZone() == *apia);
}

TEST_F(DateExtensionsTest, DayEnumerations)
{
    useDisplayZone(QStringLiteral("America/New_York"));
    const QString z = QStringLiteral("America/New_York");
    const TimeValue d1 = wallTime(z, 2024, 3, 9, 18);

    // Both times are on 9 March, but 01:00 comes before 18:00; the instants are compared, not the
    // days, so there are no calls.
    EXPECT_EQ(collect(vq_enumerateDaysFromDate, z, d1, wallTime(z, 2024, 3, 9, 1)).size(), 0u); // end before start
    // A minute within one day still gives that day, reported with its midnight rather than the
    // 18:00 that was passed in.
    EXPECT_EQ(collect(vq_enumerateDaysFromDate, z, d1, d1 + 60), (std::vector<Day>{{0, {2024, 3, 9}}}));
    EXPECT_TRUE(collect(vq_enumerateDaysFromDate, z, std::nullopt, d1).empty());
    EXPECT_TRUE(collect(vq_enumerateDaysFromDate, z, d1, std::nullopt).empty());
    vq_enumerateDaysFromDate(d1, d1, nullptr); // no handler: nothing

    // Across the spring change: every day's start is its midnight.
    const std::vector<Day> forward = collect(vq_enumerateDaysFromDate, z, d1, wallTime(z, 2024, 3, 11, 0, 1));
    // The end is one minute into 11 March, and that day still counts. 10 March has 23 hours, so
    // stepping by 86400 seconds would report 01:00 for the 11th and fail here.
    EXPECT_EQ(forward, (std::vector<Day>{{0, {2024, 3, 9}}, {1, {2024, 3, 10}}, {2, {2024, 3, 11}}}));
    // Going backwards keeps each day's index from the start date, so the indexes run down from 2.
    EXPECT_EQ(collect(vq_reverseEnumerateDaysFromDate, z, d1, wallTime(z, 2024, 3, 11, 23)),
              (std::vector<Day>{{2, {2024, 3, 11}}, {1, {2024, 3, 10}}, {0, {2024, 3, 9}}}));
    std::vector<int64_t> order;
    vq_enumerateAlternatingDaysFromDate(wallTime(z, 2024, 11, 1), wallTime(z, 2024, 11, 5, 23),
                                        [&](int64_t i, TimeValue) { order.push_back(i); });
    // The order works inwards from both ends: first, last, second, second to last, middle.
    EXPECT_EQ(order, (std::vector<int64_t>{0, 4, 1, 3, 2}));
}

TEST_F(DateExtensionsTest, EnumerationLeavesOutASkippedDay)
{
    useDisplayZone(QStringLiteral("Pacific/Apia"));
    const QString z = QStringLiteral("Pacific/Apia");
    // Apia had no 30 December 2011. Index 2 is left out, not reused, so an index stays the
    // distance in calendar days from the start.
    const std::vector<Day> want{{0, {2011, 12, 28}}, {1, {2011, 12, 29}}, {3, {2011, 12, 31}}, {4, {2012, 1, 1}}};
    EXPECT_EQ(collect(vq_enumerateDaysFromDate, z, wallTime(z, 2011, 12, 28, 9), wallTime(z, 2012, 1, 1, 9)), want);
    EXPECT_EQ(collect(vq_reverseEnumerateDaysFromDate, z, wallTime(z, 2011, 12, 28, 9), wallTime(z, 2012, 1, 1, 9)),
              std::vector<Day>(want.rbegin(), want.rend()));
    // With indexes 0 to 4 the order would be 0, 4, 1, 3, 2; the skipped day 2 drops off the end.
    EXPECT_EQ(collect(vq_enumerateAlternatingDaysFromDate, z, wallTime(z, 2011, 12, 28, 9), wallTime(z, 2012, 1, 1, 9)),
              (std::vector<Day>{want[0], want[3], want[1], want[2]}));
}

TEST_F(DateExtensionsTest, ChunkedRanges)
{
    for (const QString& zone : kZones) {
        useDisplayZone(zone);
        // Seven days in chunks of 3: three ranges, the last one day; spans cross the autumn change.
        const bool south = zone == QLatin1String("Australia/Sydney");
        // The start lies just before the change: Sydney sets its clocks back on 7 April 2024, New
        // York on 3 November.
        const Civil s = south ? Civil{2024, 4, 5} : Civil{2024, 10, 31};
        const TimeValue from = wallTime(zone, s.y, s.m, s.d, 8);
        // Both end days count, so six days later makes seven days in all.
        const TimeValue to = timeByAddingDays(from, 6);
        std::vector<std::pair<Civil, Civil>> chunks;
        enumerateDateRangesFromDate(from, to, 3, [&](int64_t k, const VQCalendarDateRange& r) {
            // Chunks are numbered from 0 in call order; the size is read before this chunk is
            // added.
            EXPECT_EQ(k, int64_t(chunks.size()));
            chunks.push_back({civilOf(zone, *r.fromDate()), civilOf(zone, *r.toDate())});
        });
        // Stops the test before chunks[2] is read from a shorter list.
        ASSERT_EQ(chunks.size(), 3u) << zone.toStdString();
        EXPECT_EQ(chunks[0].first.d, s.d);
        // Ranges run from noon to noon, whatever the time of day of the bounds passed in; here
        // that was 08:00.
        EXPECT_EQ(chunks[0].first.h, 12);
        // The last one covers one day (noon plus days may sit an hour off noon after the change).
        const auto dateOf = [](const Civil& c) { return Civil{c.y, c.m, c.d}; };
        EXPECT_EQ(dateOf(chunks[2].first), dateOf(chunks[2].second)) << zone.toStdString();
        EXPECT_EQ(chunks[2].second, civilOf(zone, middayForTime(defaultTimeZone(), to)));
        EXPECT_EQ(dateOf(chunks[1].first), dateOf(civilOf(zone, timeByAddingDays(from, 3))));
    }
    int calls = 0;
    enumerateDateRangesFromDate(0.0, 86400.0 * 3, 1, [&](int64_t, const VQCalendarDateRange&) { ++calls; });
    // Day 0 and day 3 are both included, so one-day chunks give four calls.
    EXPECT_EQ(calls, 4);
}

TEST_F(DateExtensionsTest, WeekPages)
{
    useDisplayZone(QStringLiteral("America/New_York"));
    const QString z = QStringLiteral("America/New_York");
    const TimeValue wed = wallTime(z, 2024, 11, 6, 15); // a Wednesday after the autumn change

    const VQCalendarDateRange week = vq_dateRangeForWeekAtOffset(wed, 0, 1, 7);
    // The Sunday on or before Wednesday 6 November. It is the 25-hour day, yet the page starts at
    // its midnight and counts seven days.
    EXPECT_EQ(civilOf(z, *week.fromDate()), (Civil{2024, 11, 3}));
    EXPECT_EQ(civilOf(z, *week.toDate()), (Civil{2024, 11, 9, 23, 59, 59}));
    EXPECT_EQ(week.numberOfDays(), 7);
    // Five-day pages step by five days.
    const VQCalendarDateRange page = vq_dateRangeForWeekAtOffset(wed, 0, 2, 5);
    // One page back is five days back, from 4 November to 30 October, so it ends one second before
    // the current page and isn't tied to a Monday.
    const VQCalendarDateRange before = vq_dateRangeForWeekAtOffset(wed, -1, 2, 5);
    EXPECT_EQ(civilOf(z, *page.fromDate()), (Civil{2024, 11, 4}));
    EXPECT_EQ(civilOf(z, *before.fromDate()), (Civil{2024, 10, 30}));
    EXPECT_EQ(civilOf(z, *before.toDate()), (Civil{2024, 11, 3, 23, 59, 59}));

    const FixedTheme theme(2, 7, wed);
    // The start of the week keeps the 15:00 of the date passed in, while the end is the last
    // second of its day. The date range below starts at midnight.
    EXPECT_EQ(civilOf(z, vq_dateForStartOfTheWeekWithTheme(wed, theme)), (Civil{2024, 11, 4, 15}));
    EXPECT_EQ(civilOf(z, vq_dateForEndOfTheWeekWithTheme(wed, theme)), (Civil{2024, 11, 10, 23, 59, 59}));
    EXPECT_EQ(vq_dateRangeForWeekAtOffset(wed, 1, theme).fromDate(), wallTime(z, 2024, 11, 11));

    // The page that holds a date, counted from the represented page, also before it.
    const FixedTheme fourDays(1, 4, wed); // pages start Sun 3 Nov, Thu 7 Nov, ...
    // 8 November falls in the four days from Thursday the 7th.
    EXPECT_EQ(civilOf(z, fourDays.dateBasedOnRepresentedDateForStartOfWeekPageContainingDate(wallTime(z, 2024, 11, 8, 1))),
              (Civil{2024, 11, 7}));
    // 2 November is one day before the represented page. The page count must round down to -1,
    // giving 3 November minus four days; rounding towards zero would stay on the 3rd.
    EXPECT_EQ(civilOf(z, fourDays.dateBasedOnRepresentedDateForStartOfWeekPageContainingDate(wallTime(z, 2024, 11, 2, 1))),
              (Civil{2024, 10, 30}));

    // Halves round away from zero: 7.5 / 5 = 1.5 goes to 2 steps and -1.5 to -2, while 7.4 / 5 =
    // 1.48 goes to 1.
    EXPECT_EQ(vq_dateRoundedToNearestSeconds(7.5, 5), 10.0);
    EXPECT_EQ(vq_dateRoundedToNearestSeconds(-7.5, 5), -10.0);
    EXPECT_EQ(vq_dateRoundedToNearestSeconds(7.4, 5), 5.0);
    EXPECT_EQ(vq_dateRoundedToNearestSeconds(1000, 900), 900.0);
    EXPECT_EQ(vq_minuteOfHour(wallTime(z, 2024, 11, 3, 1, 47)), 47);
    EXPECT_EQ(vq_weekOfYear(wallTime(z, 2024, 1, 1, 12)), 1);
    EXPECT_EQ(vq_dateByAddingDays(wed, -3), wallTime(z, 2024, 11, 3, 15));
}
