// The overlap profiler: rows of "HH:MM-HH:MM" items and the positions, depths, spans and indents
// they get; the all-day columns and order; the per-day selection; the stored-item twin.
#include "WeekFixture.h"

#include "model/KRModelStore.h"
#include "views/week/ItemProfiler.h"
#include "views/week/WeekItemProfiler.h"

#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "store/DefaultStore.h"

#include "platform/time/Clock.h"

using namespace weektest;
using platform::TimeValue;

namespace {

constexpr int kDay = 10; // 10 March 2026

// Reads fixed places, two digits at 0 and two at 3, so hours need their leading zero: "08:10"
// works, "8:10" would be cut wrongly.
TimeValue clock(const QString& hhmm) { return local(2026, 3, kDay, hhmm.left(2).toInt(), hhmm.mid(3, 2).toInt()); }

// "09:00-10:00" items titled by their index.
VQItemList itemsOf(const QStringList& spans)
{
    VQItemList items;
    // The size is read before the append, so the titles run 0, 1, 2. Character 5 of the span is
    // the dash, which is why the end starts at 6.
    for (const QString& s : spans)
        items << event(QString::number(items.size()), clock(s.left(5)), clock(s.mid(6, 5)));
    return items;
}

// "position/depth/span/indent" of each item.
QStringList placements(const VQItemList& items, const VQProfileDictionary& profile)
{
    QStringList out;
    for (const auto& item : items) {
        // A missing key gives a default entry instead of an error, so an item that was not
        // profiled has to be noticed by the comparison.
        const VQProfileEntry e = profile.entries.value(weekItemKey(*item));
        out << QStringLiteral("%1/%2/%3/%4").arg(e.position).arg(e.depth).arg(e.colSpan).arg(e.indent);
    }
    return out;
}

} // namespace

// Each row is profiled on its own and compared as text, so a failure shows position, depth, span
// and indent of its items at once.
TEST(OverlapProfiler, RowsOfItemsGetTheirPlaces)
{
    struct Row {
        const char* what;
        QStringList spans;
        bool cascade;
        QStringList expected;
        int64_t maxDepth;
    };
    // In "freed slot reused" the third item starts at 10:00, just as the first ends, and takes
    // position 1 again; depth stays 2 for the whole group. In "widens" the last item takes
    // position 2 at 10:00 and spans 2, because the item at position 3 has ended as well. In "stops
    // before" that item runs until 11:00, so the span stays 1.
    const Row rows[] = {
        {"one item", {"09:00-10:00"}, false, {"1/1/1/0"}, 1},
        {"end equal to the next start", {"09:00-10:00", "10:00-11:00"}, false, {"1/1/1/0", "1/1/1/0"}, 1},
        {"freed slot reused", {"09:00-10:00", "09:30-11:00", "10:00-10:30"}, false, {"1/2/1/0", "2/2/1/0", "1/2/1/0"}, 2},
        {"cascade", {"09:00-10:00", "09:30-11:00", "09:40-10:30"}, true, {"1/1/1/0", "1/2/1/1", "2/2/1/1"}, 2},
        {"cascade off never indents", {"09:00-12:00", "10:00-11:00", "11:00-12:00"}, false, {"1/2/1/0", "2/2/1/0", "2/2/1/0"}, 2},
        {"widens to the group's last position", {"09:00-12:00", "09:00-10:00", "09:00-10:00", "10:00-11:00"}, false,
         {"1/3/1/0", "2/3/1/0", "3/3/1/0", "2/3/2/0"}, 3},
        {"stops before a later position it overlaps", {"09:00-12:00", "09:00-10:00", "09:00-11:00", "10:00-11:00"}, false,
         {"1/3/1/0", "2/3/1/0", "3/3/1/0", "2/3/1/0"}, 3},
        {"restart exactly the offset later, indented by the running", {"09:00-11:00", "09:30-10:00", "10:00-10:15"}, true,
         {"1/1/1/0", "1/1/1/1", "1/1/1/1"}, 1},
    };
    for (const Row& r : rows) {
        const VQItemList items = itemsOf(r.spans);
        // A new dictionary per row, so that no entry or depth of one row can show up in the next.
        VQProfileDictionary profile;
        // The offset is 1800 seconds. In "cascade" the 09:30 item starts 30 minutes after the
        // first, so it begins again at position 1 with indent 1; the 09:40 item follows only 10
        // minutes later and goes beside it at position 2. In the last row the 10:00 item is
        // indented by 1, not 2, because the 09:30 item has just ended and one item is still
        // running.
        WeekItemProfiler::profileItems(items, profile, r.cascade, 1800);
        EXPECT_EQ(placements(items, profile), r.expected) << r.what;
        EXPECT_EQ(profile.maxDepth, r.maxDepth) << r.what;
    }
}

TEST(OverlapProfiler, TwentyOneSimultaneousItemsAndATwentySecond)
{
    QStringList spans;
    for (int i = 0; i < 22; ++i)
        spans << "09:00-10:00";
    const VQItemList items = itemsOf(spans);
    VQProfileDictionary profile;
    WeekItemProfiler::profileItems(items, profile, false, 0);
    // Positions stop at 21: item 20 gets 21, and item 21, the twenty-second, shares that place
    // instead of getting 22.
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ(profile.entries.value(weekItemKey(*items[i])).position, std::min(i + 1, 21)) << i;
    EXPECT_EQ(profile.maxDepth, 21);
    // Siblings are mutual.
    const VQProfileEntry first = profile.entries.value(weekItemKey(*items[0]));
    // The first item was there before the second, yet it lists it, so the link is also written
    // back to the earlier entry.
    EXPECT_TRUE(first.immediateSiblings.contains(weekItemKey(*items[1])));
    // An empty list changes nothing.
    WeekItemProfiler::profileItems({}, profile, false, 0);
    EXPECT_EQ(profile.entries.size(), 22);
}

TEST(OverlapProfiler, AllDayColumnsAndOrder)
{
    kr::test::ClockRestorer restore;
    // The fixed day decides where the overdue task goes: it was due on 8 March, before the page,
    // and is shown under today, 10 March, which is column 1.
    platform::Clock::set(local(2026, 3, 10, 12));
    const TimeValue monday = local(2026, 3, 9);
    auto allDay = [](const QString& title, int fromDay, int toDay) {
        return event(title, local(2026, 3, fromDay), local(2026, 3, toDay, 23, 59, 59), true);
    };
    // Columns count from Monday 9 March. "before" starts on the 7th and is cut to column 0 with
    // its flag set; "last" covers the 14th and 15th, columns 5 to 6; "gone" ends before the page
    // and "timed" is not all-day, so both are left out.
    const VQItemList events{allDay("short", 10, 10),
                            allDay("long", 10, 12),
                            allDay("before", 7, 9),
                            allDay("last", 14, 15),
                            allDay("beta", 11, 11),
                            allDay("alpha", 11, 11),
                            allDay("gone", 1, 3),
                            event("timed", local(2026, 3, 10, 9), local(2026, 3, 10, 10))};
    const auto task = [](const QString& title, TimeValue due) {
        return makeItem({.title = title, .end = due, .kind = kKRCalTaskClass, .dueTimed = false});
    };
    const VQItemList tasks{task("later", local(2026, 3, 13, 23, 59, 59)), task("overdue", local(2026, 3, 8, 23, 59, 59))};
    VQItemList out;
    VQProfileDictionary profile;
    WeekItemProfiler::determineAllDayItems(events, tasks, out, profile, false, false, true, monday, 7, VQProfilerSettings{1, true});
    QStringList got;
    for (const auto& item : out) {
        const VQProfileEntry e = profile.entries.value(weekItemKey(*item));
        // The last two places have no space before them because the flags bring their own and are
        // empty when unset.
        got << QStringLiteral("%1 %2-%3%4%5")
                   .arg(item->calendarItemTitle())
                   .arg(e.startingCol)
                   .arg(e.endCol)
                   .arg(e.continuesBefore ? " before" : "")
                   .arg(e.continuesAfter ? " after" : "");
    }
    // The order goes by start first. On the 10th the longer bar precedes the shorter one, on the
    // 11th equal bars go by title, and the tasks follow the events, ordered by due date.
    EXPECT_EQ(got, (QStringList{"before 0-0 before", "long 1-3", "short 1-1", "alpha 2-2", "beta 2-2", "last 5-6",
                                "overdue 1-1", "later 4-4"}));
}

TEST(OverlapProfiler, PerDaySelectionTakesTheTimedItemsOfTheDay)
{
    const VQItemList events{event("allday", local(2026, 3, 10), local(2026, 3, 10, 23, 59, 59), true),
                            event("late", clock("15:00"), clock("16:00")), event("early", clock("08:00"), clock("08:10")),
                            event("yesterday", local(2026, 3, 9, 8), local(2026, 3, 9, 9))};
    VQProfileDictionary profile;
    // This entry belongs to no item. The call has to start from an empty dictionary, or the count
    // of 2 below would be 3.
    profile.entries.insert("stale", {});
    // Noon stands for the whole day here: items at 08:00 and 15:00 are both found, sorted by start
    // although "late" comes first in the list.
    const VQItemList got = WeekItemProfiler::profileIntraDayEvents(events, {}, profile, local(2026, 3, 10, 12), 30, VQProfilerSettings{});
    QStringList titles;
    for (const auto& i : got)
        titles << i->calendarItemTitle();
    EXPECT_EQ(titles, (QStringList{"early", "late"}));
    EXPECT_EQ(profile.entries.size(), 2);
    // The short item is drawn at least the minimum duration long.
    const VQProfileEntry early = profile.entries.value(weekItemKey(*got[0]));
    // The argument 30 is in minutes, the times are in seconds. The item lasts from 08:00 to 08:10,
    // so 600 seconds are stretched to 1800.
    EXPECT_EQ(early.endTime - early.startTime, 30 * 60);
}

TEST(OverlapProfiler, StoredItemsRunTheSameAlgorithm)
{
    KRModelStore* store = calstore::defaultModelStore();
    ASSERT_NE(store, nullptr);
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Home"));
    QList<std::shared_ptr<KRCalCalendarItemProtocol>> stored;
    for (const QString& s : {"09:00-10:00", "09:30-11:00", "10:00-10:30", "10:15-12:00"}) {
        auto ev = store->insertNewObjectOfType<KRCalEvent>();
        ev->setTitle(s);
        ev->setStartTime(clock(s.left(5)));
        ev->setEndTime(clock(s.mid(6, 5)));
        ev->setCalendar(calendar);
        stored << ev;
    }
    // Kept out of the stored list, so the comparison of timed items below runs without it; it
    // joins them for the all-day call at the end.
    auto allDay = store->insertNewObjectOfType<KRCalEvent>();
    allDay->setTitle("all day");
    allDay->setIsAllDay(true);
    allDay->setStartTime(local(2026, 3, 8));
    allDay->setEndTime(local(2026, 3, 10, 23, 59, 59));
    allDay->setCalendar(calendar);
    ASSERT_FALSE(store->saveChanges().isError());

    VQProfileDictionary storedProfile, viewProfile;
    ItemProfiler::profileItems(stored, storedProfile, false, 0);
    VQItemList viewItems;
    // The same stored events are turned into view items, so both profilers get equal input in
    // equal order and their results can be compared one by one.
    for (const auto& s : stored)
        viewItems << VQCalendarItem::calendarEventForCoreDataEvent(s);
    WeekItemProfiler::profileItems(viewItems, viewProfile, false, 0);
    QStringList storedPlaces;
    for (const auto& s : stored) {
        const VQProfileEntry e = storedProfile.entries.value(ItemProfiler::profileKeyForItem(s));
        storedPlaces << QStringLiteral("%1/%2/%3/%4").arg(e.position).arg(e.depth).arg(e.colSpan).arg(e.indent);
    }
    EXPECT_EQ(storedPlaces, placements(viewItems, viewProfile));
    // At 10:00 the third item reuses position 1, freed by the first. At 10:15 positions 1 and 2
    // are both taken, so the fourth opens position 3 and the depth of the whole group becomes 3.
    EXPECT_EQ(storedPlaces, (QStringList{"1/3/1/0", "2/3/1/0", "1/3/1/0", "3/3/1/0"}));
    // Both kinds of item must give the same key, so that a profile made from one can be read with
    // the other.
    EXPECT_EQ(ItemProfiler::profileKeyForItem(stored[0]), weekItemKey(*viewItems[0]));

    QList<std::shared_ptr<KRCalCalendarItemProtocol>> out;
    VQProfileDictionary allDayProfile;
    // The four timed events are passed along on purpose: one item may come out. It runs from 8 to
    // 10 March on a page starting on the 9th, hence columns 0 to 1 and the flag for an earlier
    // start.
    ItemProfiler::determineAllDayItems(stored + QList<std::shared_ptr<KRCalCalendarItemProtocol>>{allDay}, {}, out, allDayProfile, false,
                                       false, false, local(2026, 3, 9), 7, VQProfilerSettings{});
    ASSERT_EQ(out.size(), 1);
    const VQProfileEntry e = allDayProfile.entries.value(ItemProfiler::profileKeyForItem(allDay));
    EXPECT_EQ(e.startingCol, 0);
    EXPECT_EQ(e.endCol, 1);
    EXPECT_TRUE(e.continuesBefore);
}
