// The occurrence cache against libical's starts: the five window cases with their 1 s boundaries,
// windows moved over a year and back, the cache marks, cached ends of count rules.
#include "OccurrenceFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "model/KRCalEvent.h"
#include "store/KRStoredEventExpander.h"
#include "store/KRCalCalendarStoreImpl.h"

using namespace occtest;
using platform::noDateTime;

namespace {

// One fetch and the cache window the root must carry after it. The steps run in order against the
// same root, so a row's expected window includes what earlier rows left behind and moving a row
// changes the numbers of those after it.
struct WindowStep {
    const char* what;
    TimeValue from, to;
    TimeValue cacheStart, cacheEnd; // expected afterwards
    // False demands that the fetch leaves the row count as it was. True is not checked by itself,
    // as the comparison of the full row list covers it.
    bool makesRows;
};

// Adds nothing to the fixture; the name just groups these tests.
class OccurrenceCacheTest : public OccurrenceFixture {};

} // namespace

// Fetches a chain of windows over one daily series. After each fetch the result, the two cache
// marks and the stored rows are compared with libical's starts, so a gap, a double or a wrongly
// moved mark shows up at the step that caused it.
TEST_F(OccurrenceCacheTest, FiveCasesMatchLibicalAndKeepEachOccurrenceOnce)
{
    const QString rrule = QStringLiteral("FREQ=DAILY");
    const TimeValue first = local(2025, 1, 1, 10);
    auto root = series(QStringLiteral("Daily stand-up"), first, kHour, 0);
    const TimeValue past = KRStoredEventExpander::kCacheStartComplete;
    // The cache stays one unbroken window. 5 to 15 January against a cache of 10 to 20 January
    // gives 5 to 20. A window apart from the cache widens it over the gap too: 1 to 5 March
    // against a cache ending 7 February 10:00 also makes the rows of 8 to 28 February. A window
    // starting before the root's own start turns the start mark into kCacheStartComplete, and
    // later steps keep it.
    const WindowStep steps[] = {
        {"no cache", local(2025, 1, 10), local(2025, 1, 20), local(2025, 1, 10), local(2025, 1, 20), true},
        {"equal to the cache", local(2025, 1, 10), local(2025, 1, 20), local(2025, 1, 10), local(2025, 1, 20), false},
        {"inside the cache", local(2025, 1, 12), local(2025, 1, 15), local(2025, 1, 10), local(2025, 1, 20), false},
        {"starts before, ends inside", local(2025, 1, 5), local(2025, 1, 15), local(2025, 1, 5), local(2025, 1, 20), true},
        {"starts inside, ends after", local(2025, 1, 15), local(2025, 1, 25), local(2025, 1, 5), local(2025, 1, 25), true},
        {"starts where the cache ends", local(2025, 1, 25), local(2025, 2, 2), local(2025, 1, 5), local(2025, 2, 2), true},
        {"starts at an occurrence on the cache end", local(2025, 2, 2, 10), local(2025, 2, 4, 10), local(2025, 1, 5), local(2025, 2, 4, 10), true},
        {"cache strictly inside", local(2025, 1, 3), local(2025, 2, 6), local(2025, 1, 3), local(2025, 2, 6), true},
        {"ends where the cache starts, from before the root", local(2024, 12, 20), local(2025, 1, 3), past, local(2025, 2, 6), true},
        {"ends at an occurrence 1 s past the cache", local(2025, 2, 1), local(2025, 2, 7, 10), past, local(2025, 2, 7, 10), true},
        {"far apart, the gap filled", local(2025, 3, 1), local(2025, 3, 5), past, local(2025, 3, 5), true},
        {"back inside", local(2025, 2, 10), local(2025, 2, 20), past, local(2025, 3, 5), false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Counted before the fetch, because the fetch itself adds rows.
        const size_t rowsBefore = rowStarts(*root).size();
        const auto found = fetch(step.from, step.to);
        EXPECT_EQ(texts(startsOf(found, *root)), texts(libicalStarts(rrule, first, step.from, step.to)));
        EXPECT_TRUE(unique(startsOf(found, *root)));
        EXPECT_EQ(root->occurrenceCacheStartTime(), step.cacheStart) << text(root->occurrenceCacheStartTime()).toStdString();
        EXPECT_EQ(root->occurrenceCacheEndTime(), step.cacheEnd) << text(root->occurrenceCacheEndTime()).toStdString();
        // Every occurrence of the cache window exists once: the root for its own start, rows for the rest.
        const TimeValue from = step.cacheStart == past ? first : step.cacheStart;
        // The rows must cover the whole cache window, not just the window fetched. The first step
        // expects the ten starts of 10 to 19 January, as the 20th ends at midnight before its
        // 10:00 start; the fourth, with the cache at 5 to 20 January, expects fifteen.
        auto expectedRows = libicalStarts(rrule, first, from, step.cacheEnd);
        // This changes the list just when the cache reaches back to 1 January; for a later cache
        // start the root's own start is not in it.
        expectedRows.erase(std::remove(expectedRows.begin(), expectedRows.end(), first), expectedRows.end());
        EXPECT_EQ(texts(rowStarts(*root)), texts(expectedRows));
        if (!step.makesRows)
            EXPECT_EQ(rowStarts(*root).size(), rowsBefore);
        EXPECT_FALSE(store->hasChanges()) << "the wrap-up saves the rows";
    }
}

TEST_F(OccurrenceCacheTest, WindowsMovedOverAYearAndBackMissAndDoubleNothing)
{
    const QString rrule = QStringLiteral("FREQ=WEEKLY;BYDAY=MO,TH");
    const TimeValue first = local(2025, 1, 2, 9); // a Thursday
    auto root = series(QStringLiteral("Gym"), first, kHour, 1);
    // Days 2 and 5 are the Monday and Thursday of the libical rule above. They are set after
    // series() has saved, so a second save is needed before the fetch.
    root->recurrenceRule()->setDaysOfTheWeek({2, 5});
    ASSERT_FALSE(store->saveChanges().isError());

    // One occurrence deleted, one moved by two hours.
    const TimeValue gone = local(2025, 3, 6, 9), moved = local(2025, 8, 4, 9);
    auto rows = fetch(local(2025, 3, 1), local(2025, 8, 10));
    for (const auto& o : rows) {
        auto e = std::dynamic_pointer_cast<KRCalEvent>(o);
        if (e->occurrenceTime() == gone)
            store->deleteEvent(e, KRCalCalendarStore::SpanThisEvent);
        // 4 August 09:00 becomes 11:00 to 12:00. The start, the occurrence time and the end are
        // set together before the update, so the row stays one hour long.
        if (e->occurrenceTime() == moved) {
            e->setStartTime(moved + 2 * kHour);
            e->setOccurrenceTime(moved + 2 * kHour);
            e->setEndTime(moved + 3 * kHour);
            ASSERT_NE(store->updateEvent(e, KRCalCalendarStore::SpanThisEvent), nullptr);
        }
    }
    ASSERT_FALSE(store->saveChanges().isError());
    // Empties the cache, marks and rows alike, so the fetches below build it anew. The deleted and
    // the moved occurrence have to survive that.
    root->setOccurrenceCacheWindow(noDateTime, noDateTime);
    for (auto& row : root->occurrences())
        store->deleteEventObjectBypassingAutomaticHandling(row);
    ASSERT_FALSE(store->saveChanges().isError());

    // From June forward to the year's end, back to January, forward to June again.
    std::vector<TimeValue> starts;
    // Windows of 14 days at steps of 7 overlap by half, so a start is asked for again while the
    // cache grows. Week 22 begins on 4 June. Weeks are added as plain seconds, so where summer
    // time applies a window may begin an hour off midnight; libical gets the same bounds.
    for (int week = 22; week < 52; ++week)
        starts.push_back(local(2025, 1, 1) + week * 7 * kDay);
    for (int week = 51; week >= 0; --week)
        starts.push_back(local(2025, 1, 1) + week * 7 * kDay);
    for (int week = 0; week < 23; ++week)
        starts.push_back(local(2025, 1, 1) + week * 7 * kDay);
    for (TimeValue from : starts) {
        const TimeValue to = from + 14 * kDay;
        SCOPED_TRACE(text(from).toStdString());
        std::vector<TimeValue> expected = libicalStarts(rrule, first, from, to);
        // Just the deleted start is taken out. The moved one stays expected at 09:00, because the
        // result is read through effectiveOccurrenceDate(), which must still give the original
        // time.
        expected.erase(std::remove(expected.begin(), expected.end(), gone), expected.end());
        std::vector<TimeValue> got;
        for (const auto& o : fetch(from, to)) {
            auto e = std::dynamic_pointer_cast<KRCalEvent>(o);
            if (e && e->rootItem() && e->rootItem()->isObjectIDEqualTo(root.get()))
                got.push_back(e->effectiveOccurrenceDate());
        }
        // texts() sorts but keeps doubles, so an occurrence returned twice fails here as surely as
        // a missing one.
        ASSERT_EQ(texts(got), texts(expected));
    }
    EXPECT_TRUE(unique(rowStarts(*root)));
}

TEST_F(OccurrenceCacheTest, CacheMarksAreTheDistantPastAndOneSecondBeforeTheNoDateValue)
{
    // A count end reached inside the window marks the cache complete at both ends.
    auto root = series(QStringLiteral("Ten lessons"), local(2025, 4, 1, 18), kHour, 0, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(10));
    // The ten lessons run from 1 to 10 April, so the window holds both the first start and the
    // last.
    const auto found = fetch(local(2025, 3, 1), local(2025, 6, 1));
    EXPECT_EQ(startsOf(found, *root).size(), 10u);
    EXPECT_EQ(root->occurrenceCacheStartTime(), KRStoredEventExpander::kCacheStartComplete);
    EXPECT_EQ(root->occurrenceCacheEndTime(), noDateTime - 1);
    // Stored as a date, not read back as "no date".
    store->managedObjectContext()->refreshObject(root, false);
    // The refresh makes the mark come back from the store, where it must still differ from
    // noDateTime by its one second.
    EXPECT_EQ(root->occurrenceCacheEndTime(), noDateTime - 1);
    EXPECT_NE(root->occurrenceCacheEndTime(), noDateTime);
    // Any later window is inside the cache and makes nothing.
    const size_t rows = rowStarts(*root).size();
    EXPECT_TRUE(startsOf(fetch(local(2026, 1, 1), local(2026, 2, 1)), *root).empty());
    EXPECT_EQ(rowStarts(*root).size(), rows);
}

TEST_F(OccurrenceCacheTest, CountEndsUpTo125GetACachedEnd)
{
    // 125 and 126 stand on either side of the limit; a count of 1 checks that the single start is
    // its own last day.
    struct Case {
        qint64 count;
        bool cached;
    } cases[] = {{1, true}, {125, true}, {126, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        auto root = series(QStringLiteral("Counted"), local(2025, 1, 1, 8), kHour, 0, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(c.count));
        root->cacheEndDateIfNecessary();
        const auto end = root->recurrenceRule()->recurrenceEnd();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->hasCachedEndDate(), c.cached);
        // The last start lies count - 1 days after the first: for 125 that is 124 days after 1
        // January, so the cached end is the end of 5 May. Rounding to the end of the day absorbs
        // an hour of summer time in the sum.
        if (c.cached)
            EXPECT_EQ(text(end->cachedEndTime()), text(endOfDayForTime(defaultTimeZone(), local(2025, 1, 1, 8) + (c.count - 1) * kDay)));
    }
}

TEST_F(OccurrenceCacheTest, HasOccurrenceBetweenUsesRuleEndRowsAndStepping)
{
    // Mondays at 12:00 from 6 January, the last one before the end being 24 February. So 10
    // February holds a start, 11 February none.
    auto root = series(QStringLiteral("Weekly"), local(2025, 1, 6, 12), kHour, 1, KRCalRecurrenceEnd::recurrenceEndWithEndTime(local(2025, 2, 28)));
    EXPECT_TRUE(root->occursBetweenDates(local(2025, 2, 10), local(2025, 2, 11)));
    EXPECT_FALSE(root->occursBetweenDates(local(2025, 2, 11), local(2025, 2, 12)));
    EXPECT_FALSE(root->occursBetweenDates(local(2025, 3, 1), local(2025, 4, 1))) << "after the rule's end";
    fetch(local(2025, 1, 1), local(2025, 3, 1));
    // Asked again once the fetch has filled the cache; the start on 17 February at 12:00 lies
    // inside the window that ends at 13:00.
    EXPECT_TRUE(root->occursBetweenDates(local(2025, 2, 17), local(2025, 2, 17, 13)));
}

TEST_F(OccurrenceCacheTest, RootWithoutRuleAndBadWindowsGiveEmptyResults)
{
    auto root = series(QStringLiteral("Lost rule"), local(2025, 5, 1, 9), kHour, 0);
    // Older files: a root marked recurring whose rule is gone.
    root->setObject(nullptr, QStringLiteral("recurrenceRule"));
    EXPECT_TRUE(KRStoredEventExpander::OccurrencesForEvent(root, local(2025, 5, 1), local(2025, 6, 1), {}).empty());
    EXPECT_FALSE(root->hasRecurrence());

    auto daily = series(QStringLiteral("Daily"), local(2025, 5, 1, 9), kHour, 0);
    bool called = false;
    // A window without a start date still owes its caller an answer. The flag is checked right
    // after the call with no waiting, so the callback has to run before the function returns, and
    // with an empty list.
    KRCalCalendarStore::Internals::_doExpansionForEvent(*store, daily, noDateTime, local(2025, 6, 1), KRStoredEventExpander::kNoLimit, {}, true,
                                [&](const objectstore::ObjectList& list) {
                                    called = true;
                                    EXPECT_TRUE(list.empty());
                                });
    EXPECT_TRUE(called);
    // A window that ends before it starts holds nothing.
    EXPECT_TRUE(startsOf(fetch(local(2025, 6, 1), local(2025, 5, 1)), *daily).empty());
    // A rule type outside 0-3.
    daily->recurrenceRule()->setRecurrenceType(7);
    EXPECT_TRUE(KRStoredEventExpander::OccurrencesForEvent(daily, local(2025, 5, 1), local(2025, 6, 1), {}).empty());
}
