// Week items and the day parser: events filed by every day they touch, tasks by the task styles
// at a fixed "now", bad times left out, and changes judged by their timestamps.
#include "WeekFixture.h"

#include "views/week/WeekItems.h"

#include "platform/time/Clock.h"

#include <cmath>
#include <limits>

using namespace weektest;
using platform::TimeValue;
namespace parser = WeekCalendarItemDayParser;

namespace {

int64_t dayOf(TimeValue t) { return parser::dayNumberForTime(t); }

// The titles filed under each day, "day offset from `first`: titles".
QStringList filed(const VQItemsByDay& days, TimeValue first)
{
    // Offsets from `first` keep the expected strings free of absolute day numbers: an item one day
    // later reads "1:title". The keys are sorted so that the result doesn't depend on the order of
    // the map, while titles keep the order in which they were filed. A day left in the map with an
    // empty list would show up as "0:", so a match also proves that there is none.
    QStringList out;
    QList<int64_t> keys = days.keys();
    std::sort(keys.begin(), keys.end());
    for (int64_t k : keys) {
        QStringList titles;
        for (const auto& item : days.value(k))
            titles << item->calendarItemTitle();
        out << QStringLiteral("%1:%2").arg(k - dayOf(first)).arg(titles.join(','));
    }
    return out;
}

// The due time travels in the end field. A time given as noDateTime is left out of the item's
// dictionary by makeItem(), which is how a row gets a task without a start or a due time.
VQItemPtr task(const QString& title, TimeValue start, TimeValue due, TimeValue completed = platform::noDateTime)
{
    return makeItem({.title = title, .start = start, .end = due, .kind = kKRCalTaskClass, .completed = completed});
}

} // namespace

// The end of an event is exclusive: "tomidnight" ends at 00:00 on the 11th and is filed under the
// 10th only, and "endsatstart" ends just as the range begins and is not filed at all. An event of
// zero length still gets its day. "frombefore" began on the 9th, but days before the range get no
// entry.
TEST(DayParser, EventsAreFiledUnderEveryDayTheyTouch)
{
    const TimeValue d0 = local(2026, 3, 10), d1 = local(2026, 3, 11);
    const VQItemList events{event("night", local(2026, 3, 10, 23), local(2026, 3, 11, 1)),
                            event("tomidnight", local(2026, 3, 10, 10), d1),
                            event("frombefore", local(2026, 3, 9, 20), local(2026, 3, 10, 2)),
                            event("endsatstart", local(2026, 3, 9, 20), d0),
                            event("after", local(2026, 3, 12, 9), local(2026, 3, 12, 10)),
                            event("zero", local(2026, 3, 11, 9), local(2026, 3, 11, 9))};
    // Titles within a day follow the input order, not the start times: "frombefore" comes last
    // although it starts first.
    EXPECT_EQ(filed(parser::dictionaryOfEvents(events, d0, local(2026, 3, 11, 23, 59, 59)), d0),
              (QStringList{"0:night,tomidnight,frombefore", "1:night,zero"}));
    // An end before the first noon still gives one day.
    EXPECT_EQ(filed(parser::dictionaryOfEvents(events, d0, local(2026, 3, 10, 6)), d0), (QStringList{"0:night,tomidnight,frombefore"}));
}

// One bad event must not cost the good one its place, so "fine" stands last in the same list. The
// end of "far" is a finite number, which a check for infinity or NaN alone would let through.
TEST(DayParser, EventsWithTimesThatCannotBeLaidOutAreLeftOut)
{
    const TimeValue d0 = local(2026, 3, 10);
    const TimeValue year9999 = 252423993600.0;
    const VQItemList events{event("reversed", local(2026, 3, 10, 12), local(2026, 3, 10, 9)),
                            event("noend", local(2026, 3, 10, 12), platform::noDateTime),
                            event("nan", std::nan(""), local(2026, 3, 10, 9)),
                            event("inf", local(2026, 3, 10, 9), std::numeric_limits<double>::infinity()),
                            event("far", local(2026, 3, 10, 9), year9999),
                            event("fine", local(2026, 3, 10, 9), local(2026, 3, 10, 10))};
    EXPECT_EQ(filed(parser::dictionaryOfEvents(events, d0, local(2026, 3, 10, 23, 59, 59)), d0), QStringList{"0:fine"});
}

// The clock stands at noon on 10 March, so offset 0 is the 10th. The first range covers offsets -1
// to 5 and the later one 6 to 12. The rows call dictionaryOfTasks() with a placement of their own,
// so the stored settings play no part until the last block.
TEST(DayParser, TasksFollowTheirStyleAtAFixedNow)
{
    kr::test::ClockRestorer clock;
    const TimeValue now = local(2026, 3, 10, 12);
    platform::Clock::set(now);
    const TimeValue today = local(2026, 3, 10);
    auto at = [](int day, int hour = 17) { return local(2026, 3, 10 + day, hour); };
    const TimeValue a = local(2026, 3, 9), b = local(2026, 3, 15, 23, 59, 59); // today inside
    const TimeValue laterA = local(2026, 3, 16), laterB = local(2026, 3, 22, 23, 59, 59);
    const TimeValue none = platform::noDateTime;
    struct Row {
        const char* what;
        // Style 1 files a task under a single day: that of its completion, else its due day, or
        // today when it is overdue and overdueOnToday is set. Style 0 spreads a task over several
        // days, and style 2 files nothing.
        int64_t style;
        bool overdueOnToday;
        bool showCompleted;
        VQItemPtr task;
        TimeValue a, b;
        QStringList expected; // day offsets from today
    };
    // Style 1 doesn't clip to the range: offsets 20 and -2 both lie outside -1 to 5 and are still
    // returned. Style 0 does clip the start: begun three days ago with no due time, a task fills
    // -1 (the first day of the range) and 0 (today). Without a start it runs from today to its due
    // day. Once overdue it shrinks to today, and when it lies wholly after the range only its
    // start day is given, 10 and not 10 to 12.
    const Row rows[] = {
        {"due yesterday, on today", 1, true, true, task("t", none, at(-1)), a, b, {"0:t"}},
        {"due yesterday, not on today", 1, false, true, task("t", none, at(-1)), a, b, {"-1:t"}},
        {"due tomorrow", 1, true, true, task("t", none, at(1)), a, b, {"1:t"}},
        {"no due", 1, true, true, task("t", at(-1), none), a, b, {}},
        {"completed, shown", 1, true, true, task("t", none, at(3), at(-2)), a, b, {"-2:t"}},
        {"completed, hidden", 1, true, false, task("t", none, at(3), at(-2)), a, b, {}},
        {"due outside the range", 1, true, true, task("t", none, at(20)), a, b, {"20:t"}},
        {"start 3 days ago", 0, true, true, task("t", at(-3), none), a, b, {"-1:t", "0:t"}},
        {"due in two days", 0, true, true, task("t", none, at(2)), a, b, {"0:t", "1:t", "2:t"}},
        {"start and due after the range", 0, true, true, task("t", at(10), at(12)), a, b, {"10:t"}},
        {"started last week, range after today", 0, true, true, task("t", at(-7), none), laterA, laterB, {"6:t"}},
        {"overdue spans one day", 0, true, true, task("t", at(-4), at(-2)), a, b, {"0:t"}},
        {"style 2", 2, true, true, task("t", none, at(1)), a, b, {}},
    };
    for (const Row& r : rows) {
        // The placement carries its own "now", the same value the clock was set to.
        const VQTaskPlacement p{r.style, r.overdueOnToday, r.showCompleted, now};
        EXPECT_EQ(filed(parser::dictionaryOfTasks({r.task}, r.a, r.b, p), today), r.expected) << r.what;
    }
    // The settings and the clock, read at the call.
    SettingsRestorer restore;
    restore.set(KRDefaultKeys::KRTasksShowInCalendarStyle, 1);
    restore.set(KRDefaultKeys::KRTasksCalendarShowOverdueOnToday, false);
    const VQTaskPlacement current = VQTaskPlacement::current();
    EXPECT_EQ(current.style, 1);
    EXPECT_FALSE(current.overdueOnToday);
    EXPECT_EQ(current.now, now);
}

// The task is due at 23:30 on 10 March in New York, which is 04:30 on the 11th in Berlin, five
// hours ahead on that date. Filing by the machine's zone would put it one day late.
TEST(DayParser, TasksUseTheDisplayZoneDays)
{
    kr::test::ClockRestorer clock;
    SettingsRestorer restore;
    restore.set(KRDefaultKeys::KRTimeZoneSupport, QStringLiteral("America/New_York"));
    resetDefaultTimeZone();
    // 23:30 in New York is already the next day in Berlin, where the machine is.
    const TimeValue due = local(2026, 3, 10, 23, 30);
    // The clock is a day and a half before the due time, so the task isn't overdue and style 1
    // files it under its due day.
    platform::Clock::set(local(2026, 3, 9, 12));
    const VQTaskPlacement p{1, true, true, platform::currentTime()};
    KRDCalendarWeekItems items;
    items.setTaskPlacement(p);
    items.setDateRange(VQCalendarDateRange(local(2026, 3, 9), local(2026, 3, 15, 23, 59, 59)));
    items.setTasks({task("late", platform::noDateTime, due)});
    items.updateSource();
    const VQItemsByDay byDay = items.tasksByDay();
    // This has to be worked out while New York is still the display zone, because local() and
    // dayOf() follow the zone in force when they are called.
    const int64_t newYorkDay = dayOf(local(2026, 3, 10, 12));
    restore.set(KRDefaultKeys::KRTimeZoneSupport, QStringLiteral("Europe/Berlin"));
    // The zone is put back before the first ASSERT, which would leave the test at once on failure;
    // the restorer rewrites the setting but doesn't call resetDefaultTimeZone().
    resetDefaultTimeZone();
    ASSERT_EQ(byDay.size(), 1);
    EXPECT_EQ(byDay.keys().first(), newYorkDay) << "10 March, a day of the display zone";
    EXPECT_NE(newYorkDay, dayOf(due)) << "Berlin's day of the due time is the 11th";
}

// The items start with A on the 10th and B on the 11th, both stamped 100. The tests judge their
// changes against that number.
class WeekItemsChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        items.setDateRange(VQCalendarDateRange(local(2026, 3, 9), local(2026, 3, 15, 23, 59, 59)));
        items.setEvents({a, b});
        items.updateAllTimestampsToDate(100);
        items.updateSource();
    }
    QStringList titles() const
    {
        QStringList t;
        for (const auto& i : items.allItems())
            t << i->calendarItemTitle();
        return t;
    }
    // The copy keeps the identity of the item, so moveItem() can match it with the one already
    // held even though title and times differ.
    VQItemPtr copyOf(const VQItemPtr& item, const QString& title, TimeValue start, TimeValue end)
    {
        auto m = item->mutableCopy();
        m->setCalendarItemTitle(title);
        m->setCalendarItemStartTime(start);
        m->setCalendarItemEndTime(end);
        return m;
    }

    VQItemPtr a = event("A", local(2026, 3, 10, 9), local(2026, 3, 10, 10));
    VQItemPtr b = event("B", local(2026, 3, 11, 9), local(2026, 3, 11, 10));
    KRDCalendarWeekItems items;
};

// A change stamped 99 is older than 100 and is refused with nothing altered; 100 is a tie and
// wins. The move also takes the emptied 10th out of the day map instead of leaving an empty list.
// The last move names no source, yet A2 is found by its identity and replaced by A3, and the new
// stamp 150 is kept.
TEST_F(WeekItemsChanges, AnOlderChangeLosesAndAnEqualOrNewerOneWins)
{
    auto a2 = copyOf(a, "A2", local(2026, 3, 12, 9), local(2026, 3, 12, 10));
    EXPECT_FALSE(items.moveItem(a, a2, 99));
    EXPECT_EQ(titles(), (QStringList{"A", "B"}));
    EXPECT_TRUE(items.moveItem(a, a2, 100));
    EXPECT_EQ(titles(), (QStringList{"B", "A2"}));
    EXPECT_EQ(items.eventsByDay().value(dayOf(local(2026, 3, 12))).size(), 1);
    EXPECT_FALSE(items.eventsByDay().contains(dayOf(local(2026, 3, 10))));
    // Without a source, a destination already held replaces its old copy.
    auto a3 = copyOf(a, "A3", local(2026, 3, 13, 9), local(2026, 3, 13, 10));
    EXPECT_TRUE(items.moveItem(nullptr, a3, 150));
    EXPECT_EQ(titles(), (QStringList{"B", "A3"}));
    EXPECT_EQ(items.timestampForItem(*a3), 150);
}

// The 20th lies past the end of the range on the 15th, so B goes and nothing takes its place. The
// call still returns true because the items changed, and B's timestamp is forgotten with it.
TEST_F(WeekItemsChanges, ADestinationOutsideTheRangeOnlyRemovesTheSource)
{
    // Snapshots handed out before a change keep their state.
    const VQWeekItemsSnapshotPtr before = items.snapshot();
    auto away = copyOf(b, "B2", local(2026, 3, 20, 9), local(2026, 3, 20, 10));
    EXPECT_TRUE(items.moveItem(b, away, 200));
    EXPECT_EQ(titles(), QStringList{"A"});
    EXPECT_FALSE(items.timestampForItem(*b));
    EXPECT_EQ(before->allItems.size(), 2);
    // A deletion.
    EXPECT_TRUE(items.moveItem(a, nullptr, 200));
    EXPECT_TRUE(items.allItems().isEmpty());
    // A newer stamp doesn't help here: the item is no longer held, so there is nothing to remove
    // and the call returns false.
    EXPECT_FALSE(items.moveItem(a, nullptr, 300));
}
