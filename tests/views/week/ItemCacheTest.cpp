// The item cache: ranges as keys by value, one load per range, replacements judged per range by
// their timestamps, late loads of an earlier generation dropped; and layouts prepared on a worker
// while the main thread changes items and reads attributes.
#include "WeekFixture.h"

#include "views/week/AllDayLayout.h"
#include "views/week/VQItemCache.h"
#include "views/week/WeekLayout.h"

#include <atomic>
#include <thread>

using namespace weektest;
using platform::TimeValue;

namespace {

// Seven days with an inclusive end: week(9) runs from 9 March 00:00 to 15 March 23:59:59, and
// week(16) follows without overlap.
VQCalendarDateRange week(int firstDay) { return {local(2026, 3, firstDay), local(2026, 3, firstDay + 6, 23, 59, 59)}; }

// The loadedAt stamp is what replaceItem() is later judged against: a change with an older time
// than the stamp leaves this range as it is.
std::shared_ptr<KRDCalendarWeekItems> weekItems(const VQCalendarDateRange& range, const VQItemList& events, TimeValue loadedAt)
{
    auto items = std::make_shared<KRDCalendarWeekItems>();
    items->setDateRange(range);
    items->setEvents(events);
    items->updateAllTimestampsToDate(loadedAt);
    items->updateSource();
    return items;
}

QStringList titles(const std::shared_ptr<KRDCalendarWeekItems>& items)
{
    QStringList t;
    for (const auto& i : items->allItems())
        t << i->calendarItemTitle();
    return t;
}

// Works on a mutable copy, so the original stays unchanged and can still be passed to
// replaceItem() as the old item.
VQItemPtr movedCopy(const VQItemPtr& item, const QString& title, TimeValue start, TimeValue end)
{
    auto m = item->mutableCopy();
    m->setCalendarItemTitle(title);
    m->setCalendarItemStartTime(start);
    m->setCalendarItemEndTime(end);
    return m;
}

} // namespace

TEST(ItemCache, RangesAreKeysByValue)
{
    VQItemCache cache;
    auto items = weekItems(week(9), {}, 0);
    cache.setWeekItem(items);
    EXPECT_EQ(cache.weekItemForDateRange(week(9)), items);
    // One second less at the end makes a different key, so a lookup needs exactly the same bounds,
    // not just the same days.
    EXPECT_FALSE(cache.weekItemForDateRange(VQCalendarDateRange(local(2026, 3, 9), local(2026, 3, 15, 23, 59, 58))));
    auto again = weekItems(week(9), {}, 0);
    cache.setWeekItem(again);
    EXPECT_EQ(cache.weekItemForDateRange(week(9)), again);
    // The second set for an equal range took the place of the first instead of adding an entry.
    EXPECT_EQ(cache.count(), 1);
}

TEST(ItemCache, ARangeAskedForWhileLoadingLoadsOnce)
{
    VQItemCache cache;
    std::atomic<int> loads{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 8; ++i)
        askers.emplace_back([&] {
            // Asking and marking the range as requested have to be one step inside the cache;
            // otherwise two of the eight threads could both be told to load. The counter is atomic
            // because the askers run at the same time.
            if (cache.beginRequestIfNeeded(week(9)))
                ++loads;
        });
    for (auto& t : askers)
        t.join();
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(cache.isRequestingRange(week(9)));
    const auto generation = cache.generation();
    // The answer carries the generation it was requested under and is accepted because no clear()
    // came in between. Storing it and finishing the request are separate calls.
    EXPECT_TRUE(cache.setWeekItem(weekItems(week(9), {}, 0), generation));
    cache.finishRequestForRange(week(9), generation);
    EXPECT_FALSE(cache.isRequestingRange(week(9)));
    EXPECT_FALSE(cache.beginRequestIfNeeded(week(9))) << "loaded already";
    cache.beginRequestForRange(week(16));
    // Clearing also forgets requests under way, so a range that was loading can be requested
    // again.
    cache.clear();
    EXPECT_FALSE(cache.isRequestingRange(week(16)));
}

TEST(ItemCache, ALoadThatFinishesAfterClearIsDropped)
{
    VQItemCache cache;
    // The request answers with the generation to hand back with the result. The dereference relies
    // on the cache being empty: for a range loaded or loading already there would be no value.
    const auto old = *cache.beginRequestIfNeeded(week(9));
    cache.clear();
    const auto fresh = *cache.beginRequestIfNeeded(week(9));
    // The late answer of the first load.
    EXPECT_FALSE(cache.setWeekItem(weekItems(week(9), {event("stale", local(2026, 3, 10, 9), local(2026, 3, 10, 10))}, 0), old));
    // Finishing under the old generation must not end the request started after clear(), or the
    // range would look idle while its load is still running.
    cache.finishRequestForRange(week(9), old);
    EXPECT_FALSE(cache.weekItemForDateRange(week(9)));
    EXPECT_TRUE(cache.isRequestingRange(week(9))) << "the new load is still under way";
    EXPECT_TRUE(cache.setWeekItem(weekItems(week(9), {}, 0), fresh));
}

TEST(ItemCache, AReplacementReachesEveryRangeJudgedByItsOwnTimestamp)
{
    VQItemCache cache;
    cache.replaceItem(nullptr, event("x", local(2026, 3, 10, 9), local(2026, 3, 10, 10)), 1); // empty cache: nothing
    // One event over both weeks, loaded at 100 for the first and 300 for the second.
    auto long_ = event("long", local(2026, 3, 14, 9), local(2026, 3, 17, 10));
    auto first = weekItems(week(9), {long_}, 100);
    auto second = weekItems(week(16), {long_}, 300);
    cache.setWeekItem(first);
    cache.setWeekItem(second);
    // The change is stamped 200. The first week was loaded at 100, so it takes the new title; the
    // second was loaded at 300, after the change, and keeps what it has. The results show in first
    // and second themselves because the cache shares these objects with the test.
    cache.replaceItem(long_, movedCopy(long_, "long v2", local(2026, 3, 14, 9), local(2026, 3, 17, 10)), 200);
    EXPECT_EQ(titles(first), QStringList{"long v2"});
    EXPECT_EQ(titles(second), QStringList{"long"});

    // Moved from one week into the other.
    auto a = event("a", local(2026, 3, 10, 9), local(2026, 3, 10, 10));
    // A null old item makes this an insertion. The event lies on 10 March, so it reaches the first
    // week alone, although 400 is newer than both loads.
    cache.replaceItem(nullptr, a, 400);
    EXPECT_EQ(titles(first), (QStringList{"long v2", "a"}));
    EXPECT_EQ(titles(second), QStringList{"long"});
    // The move to 18 March removes the event from the first week and adds it to the second in one
    // call; 500 is newer than what both ranges hold.
    cache.replaceItem(a, movedCopy(a, "a moved", local(2026, 3, 18, 9), local(2026, 3, 18, 10)), 500);
    EXPECT_EQ(titles(first), QStringList{"long v2"});
    EXPECT_EQ(titles(second), (QStringList{"long", "a moved"}));
}

TEST(WeekLayoutThreads, PreparingOnAWorkerWhileTheMainThreadReplacesAndReads)
{
    VQItemCache cache;
    const VQCalendarDateRange range = week(9);
    VQItemList events;
    // Item i falls on day 9 + i % 7 and starts at hour 8 + i % 10, so each day gets several items;
    // every fifth is marked all-day to feed the second layout.
    for (int i = 0; i < 60; ++i)
        events << event(QString::number(i), local(2026, 3, 9 + i % 7, 8 + i % 10), local(2026, 3, 9 + i % 7, 10 + i % 10), i % 5 == 0);
    cache.setWeekItem(weekItems(range, events, 0));
    KRDCalendarWeekViewTimedItemLayout timed;
    KRDCalendarWeekViewAllDayItemLayout allDay;
    const VQWeekLayoutContext context{VQWeekPageSnapshot(7, 2, local(2026, 3, 10, 12)), VQProfilerSettings{}};

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread worker([&] {
        while (!stop) {
            auto source = cache.weekItemForDateRange(range);
            timed.prepareLayoutForSource(*source, context);
            // A prepared all-day range keeps its rows, so without clearing it the later rounds
            // would do no work here.
            allDay.clearPreparedLayoutForRange(range);
            allDay.prepareLayoutForSource(*source, context);
            ++rounds;
        }
    });
    const int64_t tuesday = WeekCalendarItemDayParser::dayNumberForTime(local(2026, 3, 10, 12));
    size_t seen = 0;
    // Runs at least 300 replacements and goes on until the worker has finished five rounds, so
    // that both threads really overlap even if the worker starts late.
    for (int i = 0; i < 300 || rounds < 5; ++i) {
        const VQItemPtr old = events[i % events.size()];
        const VQItemPtr next = movedCopy(old, old->calendarItemTitle(), old->calendarItemStartTime() + 900, old->calendarItemEndTime() + 900);
        // The stamps rise from 1000, above the load time 0, so the replacements count as newer.
        // The list then takes the new item, because the next pass over it must name the current
        // one as old.
        cache.replaceItem(old, next, 1000 + i);
        events[i % events.size()] = next;
        // The counters matter less than the reads: using position and columns touches attributes
        // while the worker may be preparing new ones.
        for (const auto& a : timed.layoutAttributesForDayInterval(tuesday))
            seen += a->position > 0 ? 1 : 0;
        for (const auto& a : allDay.layoutAttributesForRange(range))
            seen += a->columnEnd >= a->columnStart ? 1 : 0;
    }
    stop = true;
    worker.join();
    EXPECT_GT(rounds, 0);
    EXPECT_GT(seen, 0u);
    // Once quiet, a last preparation matches the items as they are now.
    auto source = cache.weekItemForDateRange(range);
    // The worker has been joined, so nothing changes the items any more. The timed layout is
    // prepared again without clearing and must still pick up the current items.
    timed.prepareLayoutForSource(*source, context);
    for (const auto& item : source->eventsByDay().value(tuesday)) {
        if (!item->calendarItemIsAllDay())
            EXPECT_TRUE(timed.layoutAttributesForItem(item, range, tuesday)) << item->calendarItemTitle().toStdString();
    }
}
