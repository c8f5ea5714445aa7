// Layout profiles of dictionary items: a table of items, display days, settings and zones.
#include "ViewObjectFixture.h"

#include "viewobjects/VQCalendarItem.h"

#include "platform/time/Clock.h"
#include "support/TestClock.h"

using platform::noDateTime;

namespace {

// The settings integer the profilers pass.
constexpr int kStyleDue = 1024, kStyleSpan = 2048, kOverdueOnToday = 4096, kNoOverdueOnToday = 8192;

// Dates are stored as the model stores them: a date-only due is the end of its day.
struct ItemShape {
    // The defaults describe a timeless event: noDateTime means the item has no such date, so a row
    // writes fields only up to the last one it needs. Rows are positional, so a new field belongs
    // at the end or every row shifts.
    QString kind = kKRCalEventClass;
    double start = noDateTime;
    bool startTimed = false;
    double end = noDateTime;
    bool endTimed = false;
    bool allDay = false;
    double completed = noDateTime;
    QString zone;
};

#pragma GCC diagnostic ignored "-Wmissing-field-initializers" // rows name only the fields they need

// Builds the item through the same dictionary keys the view objects read, so no store is involved
// in these tables.
std::shared_ptr<VQCalendarItem> item(const ItemShape& s)
{
    QVariantMap d{{vqkeys::objectType, s.kind}, {vqkeys::isAllDay, s.allDay}};
    // A missing date leaves its key out instead of storing noDateTime, so the item sees a
    // dictionary without the entry.
    if (!platform::isNoDate(s.start))
        d.insert(vqkeys::startDateInternal, s.start);
    if (!platform::isNoDate(s.end))
        d.insert(vqkeys::endDateInternal, s.end);
    if (!platform::isNoDate(s.completed))
        d.insert(vqkeys::completedDate, s.completed);
    if (!s.zone.isEmpty())
        d.insert(vqkeys::calendarTimeZone, s.zone);
    // The two time flags go in even when their date is absent; a task with only a due time has a
    // start flag of false and no start.
    d.insert(vqkeys::startDateIncludesTimeInteger, s.startTimed);
    d.insert(vqkeys::dueDateIncludesTime, s.endTimed);
    return VQCalendarItem::initWithItemDictionary(d);
}

struct Span {
    double start;
    double end;
    bool before;
    bool after;
};

// An absent profile stays nullopt, which keeps "nothing to draw" apart from a span of zeros. A key
// missing from a present profile reads as 0 or false and so fails the comparison that follows.
std::optional<Span> spanOf(const std::optional<QVariantMap>& p)
{
    if (!p)
        return std::nullopt;
    return Span{p->value(QStringLiteral("kStartTimeKey")).toDouble(), p->value(QStringLiteral("kEndTimeKey")).toDouble(),
                p->value(QStringLiteral("kContinuesBeforeKey")).toBool(), p->value(QStringLiteral("kContinuesAfterKey")).toBool()};
}

// An ASSERT in a helper leaves only the helper, so one failing row does not stop the loop in the
// calling test.
void expectSpan(const std::optional<Span>& got, const std::optional<Span>& expected)
{
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (!got)
        return;
    // Doubles are compared exactly. The expected times are whole seconds, which a double holds
    // without rounding, and a one-second difference is part of what the tables check.
    EXPECT_EQ(got->start, expected->start);
    EXPECT_EQ(got->end, expected->end);
    EXPECT_EQ(got->before, expected->before);
    EXPECT_EQ(got->after, expected->after);
}

class LayoutProfiles : public ViewObjectFixture {
protected:
    // As a fixture member it outlives the test body, which moves the static platform clock.
    kr::test::ClockRestorer clock;
};

} // namespace

TEST_F(LayoutProfiles, TimedSpansOfEventsAndTasks)
{
    // Today is 1 July, before the displayed 6 and 7 July, so a task due on those days is not yet
    // overdue.
    platform::Clock::set(local(2026, 7, 1, 8));
    // The display days are given as noon, a moment inside the day and not its first second.
    const double day1 = local(2026, 7, 6, 12), day2 = local(2026, 7, 7, 12);
    struct Row {
        const char* what;
        ItemShape shape;
        int settings;
        int minutes;
        double displayDay;
        std::optional<Span> expected;
    };
    // The 23:00 to 01:00 event gives 22:59:59 to 00:59:59 continuing after on 6 July, and 23:00 to
    // 01:00 continuing before on 7 July. With 15 minutes passed, the event from 10:00 to 10:05 is
    // stretched to 10:15. A task with only a due time of 14:00 takes the hour that ends a second
    // earlier, 12:59:59 to 13:59:59, in both styles. A timed start at 9:00 with a later date-only
    // due takes 9:00 to 10:00 and continues after.
    const std::vector<Row> rows = {
        {"late event, first day", {kKRCalEventClass, local(2026, 7, 6, 23), true, local(2026, 7, 7, 1), true}, 0, 15, day1,
         Span{local(2026, 7, 6, 22, 59, 59), local(2026, 7, 7, 0, 59, 59), false, true}},
        {"late event, second day", {kKRCalEventClass, local(2026, 7, 6, 23), true, local(2026, 7, 7, 1), true}, 0, 15, day2,
         Span{local(2026, 7, 6, 23), local(2026, 7, 7, 1), true, false}},
        {"5-minute event", {kKRCalEventClass, local(2026, 7, 6, 10), true, local(2026, 7, 6, 10, 5), true}, 0, 15, day1,
         Span{local(2026, 7, 6, 10), local(2026, 7, 6, 10, 15), false, false}},
        {"event on another day", {kKRCalEventClass, local(2026, 7, 8, 10), true, local(2026, 7, 8, 11), true}, 0, 15, day1, std::nullopt},
        {"event without dates", {kKRCalEventClass}, 0, 15, day1, std::nullopt},
        {"task start and due same day", {kKRCalTaskClass, local(2026, 7, 6, 9), true, local(2026, 7, 6, 11), true}, kStyleSpan | kNoOverdueOnToday,
         15, day1, Span{local(2026, 7, 6, 9), local(2026, 7, 6, 10, 59, 59), false, false}},
        {"task due only, style span", {kKRCalTaskClass, noDateTime, false, local(2026, 7, 6, 14), true}, kStyleSpan | kNoOverdueOnToday, 15,
         day1, Span{local(2026, 7, 6, 12, 59, 59), local(2026, 7, 6, 13, 59, 59), true, false}},
        {"task due only, style due", {kKRCalTaskClass, noDateTime, false, local(2026, 7, 6, 14), true}, kStyleDue | kNoOverdueOnToday, 15,
         day1, Span{local(2026, 7, 6, 12, 59, 59), local(2026, 7, 6, 13, 59, 59), true, false}},
        {"task timed start, date-only due later", {kKRCalTaskClass, local(2026, 7, 6, 9), true, local(2026, 7, 9), false},
         kStyleSpan | kNoOverdueOnToday, 15, day1, Span{local(2026, 7, 6, 9), local(2026, 7, 6, 10), false, true}},
        {"task without dates", {kKRCalTaskClass}, kStyleSpan | kNoOverdueOnToday, 15, day1, std::nullopt},
        {"completed task", {kKRCalTaskClass, local(2026, 7, 6, 9), true, local(2026, 7, 6, 11), true, false, local(2026, 7, 6, 10)},
         kStyleSpan, 15, day1, std::nullopt},
        {"overdue task shown on today", {kKRCalTaskClass, noDateTime, false, local(2026, 6, 20, 14), true}, kStyleSpan | kOverdueOnToday, 15,
         local(2026, 6, 20, 12), std::nullopt},
        {"note item", {kKRCalNoteClass, local(2026, 7, 6, 9), true, local(2026, 7, 6, 10), true}, 0, 15, day1, std::nullopt},
    };
    for (const Row& row : rows) {
        // Adds the row's name to any failure reported from expectSpan, whose own line number is
        // the same for every row.
        SCOPED_TRACE(row.what);
        expectSpan(spanOf(item(row.shape)->timedItemProfileStartEndTimesWithSettings(row.settings, row.minutes, row.displayDay)), row.expected);
    }
}

TEST_F(LayoutProfiles, ACalendarInAnotherZoneIsDrawnAtItsWallClock)
{
    platform::Clock::set(local(2026, 7, 1, 8));
    // An instant that is 09:00 in Tokyo; the item shows 09:00-10:00 whatever the display zone.
    ItemShape shape{kKRCalEventClass, noDateTime, true, noDateTime, true, false, noDateTime, QStringLiteral("Asia/Tokyo")};
    // Build the instant from Tokyo's own calendar.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> tokyo(icu::TimeZone::createTimeZone("Asia/Tokyo"));
    icu::GregorianCalendar cal(*tokyo, status);
    // The constructor fills the calendar with the current time, and the set call below does not
    // touch the milliseconds. Without clearing, a leftover fraction would break the exact
    // comparisons.
    cal.clear();
    // ICU counts months from 0, so 6 is July here, while local() takes 7 for the same month.
    cal.set(2026, 6, 6, 9, 0, 0);
    // ICU gives milliseconds since 1970. Dividing by 1000 gives seconds, and 978307200 is the
    // number of seconds from 1970 to the start of 2001 in UTC, the reference the model's dates
    // count from.
    shape.start = cal.getTime(status) / 1000.0 - 978307200.0;
    shape.end = shape.start + 3600;
    auto got = spanOf(item(shape)->timedItemProfileStartEndTimesWithSettings(0, 15, local(2026, 7, 6, 12)));
    ASSERT_TRUE(got);
    // The expected 9:00 is built in the display zone, although the instant itself is 9:00 in
    // Tokyo: the clock reading is kept, not the instant.
    EXPECT_EQ(got->start, local(2026, 7, 6, 9));
    EXPECT_EQ(got->end, local(2026, 7, 6, 9, 59, 59));
}

TEST_F(LayoutProfiles, AllDaySpans)
{
    // Today matters here because the all-day method takes no display day. The task due on 1 July
    // is overdue at this clock and lands on 6 July.
    const double now = local(2026, 7, 6, 12);
    platform::Clock::set(now);
    struct Row {
        const char* what;
        ItemShape shape;
        int settings;
        std::optional<Span> expected;
    };
    // An event from 22:00 on 6 July to 02:00 on 7 July widens to 00:00 on the 6th through 23:59:59
    // on the 7th. The completed task has start 1 July and due 9 July, yet its span is the whole of
    // 3 July, the day it was completed at 15:00.
    const std::vector<Row> rows = {
        {"timed event widened to its days", {kKRCalEventClass, local(2026, 7, 6, 22), true, local(2026, 7, 7, 2), true}, 0,
         Span{local(2026, 7, 6), local(2026, 7, 7, 23, 59, 59), false, false}},
        {"all-day event as it is", {kKRCalEventClass, local(2026, 7, 6), false, local(2026, 7, 6, 23, 59, 59), false, true}, 0,
         Span{local(2026, 7, 6), local(2026, 7, 6, 23, 59, 59), false, false}},
        {"overdue task on today", {kKRCalTaskClass, noDateTime, false, local(2026, 7, 1), false}, kStyleSpan | kOverdueOnToday,
         Span{local(2026, 7, 6), local(2026, 7, 6, 23, 59, 59), false, false}},
        {"date-only start and due, style span", {kKRCalTaskClass, local(2026, 7, 8), false, local(2026, 7, 10, 23, 59, 59), false},
         kStyleSpan | kNoOverdueOnToday, Span{local(2026, 7, 8), local(2026, 7, 10, 23, 59, 59), false, false}},
        {"date-only due, style due", {kKRCalTaskClass, noDateTime, false, local(2026, 7, 9, 23, 59, 59), false}, kStyleDue | kNoOverdueOnToday,
         Span{local(2026, 7, 9), local(2026, 7, 9, 23, 59, 59), false, false}},
        {"task without dates", {kKRCalTaskClass}, kStyleSpan | kNoOverdueOnToday, std::nullopt},
        {"completed task on its completion day", {kKRCalTaskClass, local(2026, 7, 1), false, local(2026, 7, 9), false, false, local(2026, 7, 3, 15)},
         kStyleSpan, Span{local(2026, 7, 3), local(2026, 7, 3, 23, 59, 59), false, false}},
        {"note item", {kKRCalNoteClass, local(2026, 7, 6), false}, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        expectSpan(spanOf(item(row.shape)->allDayItemProfileStartEndTimesWithSettings(row.settings)), row.expected);
    }
}
