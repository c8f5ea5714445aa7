// Day ranges and index sets.
#include "DateTestSupport.h"

#include "common/date/NSDateExtensions.h"
#include "common/date/VQCalendarDateRange.h"

#include <QHash>

using namespace datetest;
using platform::TimeValue;

namespace {

// The tests call useDisplayZone and leave the last zone set, so they depend on the fixture's
// TearDown to put the setting back.
class DateRangeTest : public DisplayZoneFixture {};

// Callers compare the vector position by position, so a match also proves ascending order and no
// repeated index.
std::vector<int64_t> indexes(const VQIndexSet& set) { return set.implementation(); }

} // namespace

// Checks whole-day counting twice: over one plain week in each zone, then over weeks that start
// next to a change of offset, where days can last 23 or 25 hours or be missing altogether.
TEST_F(DateRangeTest, DayCountsAndDayStartsInEveryZone)
{
    for (const QString& zone : kZones) {
        useDisplayZone(zone);
        const VQCalendarDateRange march = VQCalendarDateRange::calendarDateRangeFromAbsoluteTime(
            wallTime(zone, 2016, 3, 1), wallTime(zone, 2016, 3, 7, 23, 59, 59));
        EXPECT_EQ(march.numberOfDays(), 7) << zone.toStdString();
        EXPECT_EQ(march.dateForDayAtIndex(0), march.fromDate());
        EXPECT_EQ(march.dateForDayAtIndex(6), wallTime(zone, 2016, 3, 7));
        // Equal ends hold no day at all, while the range above counts its last day because it runs
        // to 23:59:59.
        EXPECT_EQ(VQCalendarDateRange(wallTime(zone, 2016, 3, 1), wallTime(zone, 2016, 3, 1)).numberOfDays(), 0);
        EXPECT_TRUE(march.isValidRange());
        EXPECT_DOUBLE_EQ(march.duration(), *march.toDate() - *march.fromDate());
    }
    // Across each zone's changes: a week of days is 7 days, whatever their lengths.
    for (const ZoneDates& zd : zoneDates()) {
        useDisplayZone(zd.zone);
        const Civil& c = zd.dates.front();
        const TimeValue from = wallTime(zd.zone, c.y, c.m, c.d);
        // Adding 6 days and then taking the end of that day gives seven dates with both ends
        // included: 9 to 15 March 2024 in New York, which spans the change on the 10th.
        const VQCalendarDateRange week(from, NSDateExtensions::endOfDay(timeByAddingDays(from, 6)));
        const bool apiaGap = zd.zone == QLatin1String("Pacific/Apia");
        // Apia's week from 28 December counts the lost day among its dates but has six days.
        EXPECT_EQ(week.numberOfDays(), 7) << zd.zone.toStdString();
        int64_t count = 0;
        // The dates used here all lie after time 0, so the first day passes the "later than the
        // previous one" check as well.
        TimeValue previous = 0;
        week.enumerateDaysWithIndexHandler([&](int64_t, TimeValue day) {
            // Fixed steps of 86400 seconds would fail here. 10 March 2024 has only 23 hours in New
            // York, so the step after it would land at 01:00 on the 11th instead of midnight.
            EXPECT_EQ(day, NSDateExtensions::beginningOfDay(day));
            EXPECT_GT(day, previous);
            previous = day;
            ++count;
        });
        // Enumeration visits only days that exist. In Apia those are 28, 29 and 31 December and 1,
        // 2 and 3 January, six in all, although numberOfDays gives 7. Code that sizes a buffer
        // from one and fills it from the other must allow for that.
        EXPECT_EQ(count, apiaGap ? 6 : 7) << zd.zone.toStdString();
        const VQIndexSet intervals = week.dayIntervalIndexes();
        EXPECT_EQ(intervals.count(), apiaGap ? 6u : 7u);
        EXPECT_EQ(intervals.firstIndex(), NSDateExtensions::dayInterval(from));
    }
}

// Covers equality, hashing and copying together, because a range serves as a hash key and has a
// mutable form whose equality is not symmetric.
TEST_F(DateRangeTest, IdentityAndCopies)
{
    const VQCalendarDateRange a(100.0, 200.5);
    const VQCalendarDateRange b = VQCalendarDateRange::calendarDateRangeFromDate(100.0, 200.5);
    EXPECT_EQ(a.uniqueIdentifier(), QStringLiteral("100.000000-200.500000"));
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(qHash(a), qHash(b));
    // The lookup with b finds the entry stored under a only if the hash and the equality agree, so
    // a change to one has to be matched in the other.
    QHash<VQCalendarDateRange, int> cache;
    cache.insert(a, 1);
    EXPECT_EQ(cache.value(b), 1);

    // A mutable range equals an immutable one only when the immutable one is asked.
    const VQMutableCalendarDateRange m = a.mutableCopy();
    EXPECT_TRUE(a.isEqual(m));
    EXPECT_FALSE(m.isEqual(a));
    EXPECT_TRUE(m.isEqual(m.mutableCopy()));
    // Copying a mutable range gives an immutable one, and equality then holds in both directions
    // again.
    const VQCalendarDateRange frozen = m.copy();
    EXPECT_TRUE(frozen.isEqual(a));
    EXPECT_TRUE(a.isEqual(frozen));

    VQMutableCalendarDateRange changing(1.0, 2.0);
    // The identifier has to follow the setter; one kept from construction would still end in
    // 2.000000.
    changing.setToDate(5.0);
    EXPECT_EQ(changing.uniqueIdentifier(), QStringLiteral("1.000000-5.000000"));

    // A missing end: no range, equal to nothing, itself included.
    const VQCalendarDateRange open = VQCalendarDateRange::calendarDateRangeFromAbsoluteTime(100.0, noDateTime);
    EXPECT_FALSE(open.toDate().has_value());
    EXPECT_FALSE(open.isValidRange());
    EXPECT_FALSE(open.containsDate(150.0));
    EXPECT_FALSE(open.containsDate(100.0));
    EXPECT_FALSE(open.isEqual(open));
    // A missing end counts as 0 in the identifier and in the duration, hence 0 - 100 = -100. Check
    // isValidRange before relying on either.
    EXPECT_EQ(open.uniqueIdentifier(), QStringLiteral("100.000000-0.000000"));
    EXPECT_EQ(open.duration(), -100.0);
    EXPECT_FALSE(VQCalendarDateRange(5.0, 1.0).isValidRange());
    EXPECT_FALSE(a.containsDate(std::nullopt));
    // The end belongs to the range: 200.5 is the exact upper bound and is still contained.
    EXPECT_TRUE(a.containsDate(200.5));
}

// Ranges are closed at both ends, so sharing a single instant is enough to intersect. The mutating
// calls change the receiver in place, and the later steps on u build on the earlier ones.
TEST_F(DateRangeTest, IntersectionsAndUnions)
{
    const VQCalendarDateRange r(100.0, 200.0);
    EXPECT_TRUE(r.intersectsWithStartDate(200.0, 300.0)); // touches the end
    EXPECT_TRUE(r.intersectsWithStartDate(0.0, 100.0));   // touches the start
    EXPECT_TRUE(r.intersectsWithStartDate(0.0, 300.0));   // encloses
    EXPECT_TRUE(r.intersectsWithStartDate(120.0, 130.0)); // inside
    EXPECT_FALSE(r.intersectsWithStartDate(201.0, 300.0));
    // With no start there is nothing to compare, so the answer is false even though the given end,
    // 300, lies beyond the range.
    EXPECT_FALSE(r.intersectsWithStartDate(std::nullopt, 300.0));

    VQMutableCalendarDateRange m(100.0, 200.0);
    // Disjoint ranges leave no overlap, and the receiver loses both ends instead of keeping a
    // reversed pair such as 300 to 200.
    m.intersectRange(VQCalendarDateRange(300.0, 400.0));
    EXPECT_FALSE(m.fromDate().has_value());
    EXPECT_FALSE(m.toDate().has_value());

    VQMutableCalendarDateRange u(100.0, 200.0);
    // A range already enclosed changes nothing; the next union, 50 to 250, moves both ends
    // outward.
    u.unionRange(VQCalendarDateRange(120.0, 130.0));
    EXPECT_TRUE(u.isEqual(VQMutableCalendarDateRange(100.0, 200.0)));
    u.unionRange(VQCalendarDateRange(50.0, 250.0));
    EXPECT_EQ(u.fromDate(), 50.0);
    EXPECT_EQ(u.toDate(), 250.0);
    // The later start and the earlier end win: 50 to 250 cut by 150 to 400 leaves 150 to 250.
    u.intersectRange(VQCalendarDateRange(150.0, 400.0));
    EXPECT_EQ(u.fromDate(), 150.0);
    EXPECT_EQ(u.toDate(), 250.0);
}

// With the flag set only the time of day counts, so ranges eleven weeks apart can meet; without it
// the real instants are compared and they don't.
TEST_F(DateRangeTest, TimeOnlyIntersection)
{
    for (const QString& zone : kZones) {
        useDisplayZone(zone);
        const VQCalendarDateRange morning(wallTime(zone, 2024, 3, 4, 9), wallTime(zone, 2024, 3, 4, 10));
        const VQCalendarDateRange overlapping(wallTime(zone, 2024, 5, 20, 9, 30), wallTime(zone, 2024, 5, 20, 11));
        // The clock times must be local. In New York 10:00 on 4 March and 11:00 on 20 May are both
        // 15:00 UTC, because the offset changed in between, so comparing UTC times would make
        // these ranges touch.
        const VQCalendarDateRange later(wallTime(zone, 2024, 5, 20, 11), wallTime(zone, 2024, 5, 20, 12));
        EXPECT_TRUE(morning.intersectsRange(overlapping, true)) << zone.toStdString();
        EXPECT_FALSE(morning.intersectsRange(overlapping, false));
        EXPECT_FALSE(morning.intersectsRange(later, true));
    }
}

TEST_F(DateRangeTest, WeekendPositionsExpansionAndDescription)
{
    useDisplayZone(QStringLiteral("Australia/Sydney"));
    const QString z = QStringLiteral("Australia/Sydney");
    // Friday 2024-04-05 to Monday 2024-04-08, across the autumn change.
    const VQCalendarDateRange fridayToMonday(wallTime(z, 2024, 4, 5), wallTime(z, 2024, 4, 8, 23, 59, 59));
    // Indexes count from the first day of the range: Friday is 0, so Saturday and Sunday are 1 and
    // 2.
    EXPECT_EQ(indexes(fridayToMonday.indexesForWeekendDays()), (std::vector<int64_t>{1, 2}));
    std::vector<Civil> days;
    // 7 April has 25 hours in Sydney. A fixed 24-hour step from its midnight would reach 23:00 on
    // the same date and list the 7th twice.
    fridayToMonday.enumerateDaysWithHandler([&](TimeValue d) { days.push_back(civilOf(z, d)); });
    EXPECT_EQ(days, (std::vector<Civil>{{2024, 4, 5}, {2024, 4, 6}, {2024, 4, 7}, {2024, 4, 8}}));

    // Both ends move by two days, so the range shifts and keeps its four days: 5 to 8 April
    // becomes 7 to 10 April. The clock times stay the same across the change of offset.
    const VQCalendarDateRange later = fridayToMonday.rangeExpandedByDays(2);
    EXPECT_EQ(civilOf(z, *later.fromDate()), (Civil{2024, 4, 7}));
    EXPECT_EQ(civilOf(z, *later.toDate()), (Civil{2024, 4, 10, 23, 59, 59}));

    // The description carries the day number of each end, and the fourth day is three after the
    // first.
    const int64_t from = NSDateExtensions::dayInterval(*fridayToMonday.fromDate());
    EXPECT_EQ(fridayToMonday.description(),
              QStringLiteral("{ 2024/4/5 00:00:00-%1 to 2024/4/8 23:59:59-%2 (4 days) }").arg(from).arg(from + 3));

    int chunks = 0;
    // Four days in chunks of two start at day numbers from and from + 2, so the handler runs
    // twice.
    fridayToMonday.enumerateSubRangesInChunksOf(2, [&](int64_t, const VQCalendarDateRange& r) {
        EXPECT_EQ(NSDateExtensions::dayInterval(*r.fromDate()), from + 2 * chunks);
        ++chunks;
    });
    EXPECT_EQ(chunks, 2);
}

// Pages are whole weeks, so the first begins before the range (28 October against 2 November) and
// the last ends after it (17 against 12 November). In New York the first page also holds the
// 25-hour day of 3 November.
TEST_F(DateRangeTest, WeekPagesOfARange)
{
    for (const QString& zone : kZones) {
        useDisplayZone(zone);
        const FixedTheme theme(2, 7, wallTime(zone, 2024, 11, 6, 12)); // Monday pages
        // Saturday 2 Nov to Tuesday 12 Nov touches three Monday-to-Sunday pages.
        const VQCalendarDateRange r(wallTime(zone, 2024, 11, 2), wallTime(zone, 2024, 11, 12, 23, 59, 59));
        std::vector<std::pair<Civil, Civil>> pages;
        r.enumerateWeekRangesWithTheme(theme, [&](const VQCalendarDateRange& p) {
            pages.push_back({civilOf(zone, *p.fromDate()), civilOf(zone, *p.toDate())});
        });
        const std::vector<std::pair<Civil, Civil>> want{{{2024, 10, 28}, {2024, 11, 3, 23, 59, 59}},
                                                        {{2024, 11, 4}, {2024, 11, 10, 23, 59, 59}},
                                                        {{2024, 11, 11}, {2024, 11, 17, 23, 59, 59}}};
        EXPECT_EQ(pages, want) << zone.toStdString();
    }
}

TEST(DateIndexSetTest, SortedUniqueIndexes)
{
    VQMutableIndexSet set = VQMutableIndexSet::indexSet();
    // An empty set answers 0 for both ends, which is also a legal index; only count tells the two
    // cases apart.
    EXPECT_EQ(set.firstIndex(), 0);
    EXPECT_EQ(set.lastIndex(), 0);
    for (int64_t i : {5, 2, 5, 9})
        set.addIndex(i);
    EXPECT_EQ(indexes(set), (std::vector<int64_t>{2, 5, 9}));
    EXPECT_EQ(set.count(), 3u);
    EXPECT_EQ(set.firstIndex(), 2);
    EXPECT_EQ(set.lastIndex(), 9);
    EXPECT_TRUE(set.containsIndex(5));
    EXPECT_FALSE(set.containsIndex(6));
    set.removeIndex(5);
    // Removing an index that isn't in the set changes nothing.
    set.removeIndex(42);
    EXPECT_EQ(indexes(set), (std::vector<int64_t>{2, 9}));

    // The pair is a start and a length, not two ends: {-1, 3} covers -1, 0 and 1.
    set.addIndexesInRange({-1, 3});
    EXPECT_EQ(indexes(set), (std::vector<int64_t>{-1, 0, 1, 2, 9}));
    set.removeIndexesInRange({0, 2});
    EXPECT_EQ(indexes(set), (std::vector<int64_t>{-1, 2, 9}));
    // This factory takes a first and a last index, both included, so 8 to 10 adds 8 and 10 beside
    // the 9 already there.
    set.addIndexes(VQIndexSet::indexSetWithIndexesInRangeFromIndex(8, 10));
    EXPECT_EQ(indexes(set), (std::vector<int64_t>{-1, 2, 8, 9, 10}));
    set.removeIndexes(VQIndexSet::indexSetWithIndex(9));
    EXPECT_EQ(indexes(set), (std::vector<int64_t>{-1, 2, 8, 10}));

    std::vector<int64_t> seen;
    // The flag is read after the block returns, so the index that sets it is still seen: 2 is
    // recorded, 8 and 10 are never visited.
    set.enumerateIndexesUsingBlock([&](int64_t i, bool* stop) {
        seen.push_back(i);
        *stop = i == 2;
    });
    EXPECT_EQ(seen, (std::vector<int64_t>{-1, 2}));

    // The copy is independent: clearing the original leaves its four indexes in place.
    const VQIndexSet frozen = set.copy();
    set.removeAllIndexes();
    EXPECT_EQ(set.count(), 0u);
    EXPECT_EQ(frozen.count(), 4u);
    EXPECT_TRUE(frozen.isEqualToIndexSet(frozen.mutableCopy()));
    EXPECT_FALSE(frozen.isEqualToIndexSet(set));

    // A length of zero or less gives an empty set, not an error.
    EXPECT_EQ(VQIndexSet::indexSetWithIndexesInRange({7, 0}).count(), 0u);
    EXPECT_EQ(VQIndexSet::indexSetWithIndexesInRange({7, -2}).count(), 0u);
    EXPECT_EQ(VQIndexSet::indexSetWithIndexesInRange({INT64_MAX, 2}).count(), 0u); // the end would overflow
    // One index at the very top still fits, since the last index is the start plus the length
    // minus one. Computing start + length first would overflow.
    EXPECT_EQ(indexes(VQIndexSet::indexSetWithIndexesInRange({INT64_MAX, 1})), (std::vector<int64_t>{INT64_MAX}));
    // A last index below the first gives an empty set too.
    EXPECT_EQ(VQIndexSet::indexSetWithIndexesInRangeFromIndex(5, 4).count(), 0u);
    EXPECT_EQ(indexes(VQIndexSet::indexSetWithIndexesInRange({3, 3})), (std::vector<int64_t>{3, 4, 5}));
}
