// Filing a window's events, tasks and notes by day, in two display zones.
#include "DaygridFixture.h"

#include "store/KRCalCalendarStore.h"
#include "views/daygrid/CalendarItemDayParser.h"

#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "platform/time/Clock.h"

#include <optional>

using namespace daygridtest;
using platform::TimeValue;

namespace {

// Days relative to the window's first day, each with the titles filed on it in order.
using Filed = std::map<int64_t, QStringList>;

// Subtracting the first day turns absolute day numbers into offsets, so the tables below can say 0
// to 6 and a day before the window comes out negative. An entry is made only when an item is
// appended, so a day whose list is empty compares equal to a day that is absent.
template <class T> Filed relative(const DayDictionary<T>& days, int64_t firstDay)
{
    Filed out;
    for (const auto& [day, items] : days)
        for (const auto& item : items)
            out[day - firstDay].append(item->title());
    return out;
}

// Puts the display zone back to the program's when the test ends.
class DisplayZone {
public:
    // Build this before any time is made with local(), which gives wall-clock times in the display
    // zone. The setting is stored before the reset, here and in the destructor.
    explicit DisplayZone(const QString& id)
    {
        settings().setObject(id, KRDefaultKeys::KRTimeZoneSupport);
        resetDefaultTimeZone();
    }
    // This runs on every way out of the test body, including an early return from a failed
    // assertion. It writes Berlin rather than a remembered earlier value, so two of these cannot
    // be nested and unwound step by step.
    ~DisplayZone()
    {
        settings().setObject(QStringLiteral("Europe/Berlin"), KRDefaultKeys::KRTimeZoneSupport);
        resetDefaultTimeZone();
    }
};

class DayParserTest : public StoreFixture, public ::testing::WithParamInterface<const char*> {};

} // namespace

// Window Monday 5 to Sunday 11 January 2026 (winter: offsets are fixed for the week).
TEST_P(DayParserTest, EventsAreFiledOnEveryDayTheyCover)
{
    DisplayZone zone(QString::fromLatin1(GetParam()));
    const bool berlin = QString::fromLatin1(GetParam()) == QLatin1String("Europe/Berlin");
    // Two hours ahead of the display zone in January.
    auto ahead = store->insertNewObjectOfType<KRCalCalendar>();
    ahead->setTitle(QStringLiteral("Ahead"));
    // The signs of the Etc zones are inverted: Etc/GMT-3 is UTC+3 and Etc/GMT+3 is UTC-3. Against
    // Berlin at UTC+1 and New York at UTC-5 in January, both come out two hours ahead.
    ahead->setTimeZone(berlin ? QStringLiteral("Etc/GMT-3") : QStringLiteral("Etc/GMT+3"));
    auto unknown = store->insertNewObjectOfType<KRCalCalendar>();
    unknown->setTitle(QStringLiteral("Unknown zone"));
    // No such zone exists, so the calendar gives the parser nothing to convert with. The case
    // using it expects 23:30 on day 5 to stay on day 5, the day in the display zone.
    unknown->setTimeZone(QStringLiteral("Mars/Olympus_Mons"));

    auto at = [](int day, int h, int m = 0, int s = 0) { return local(2026, 1, 5 + day, h, m, s); };
    struct Case {
        const char* title;
        TimeValue start;
        std::optional<TimeValue> end; // none: no end
        bool allDay;
        std::shared_ptr<KRCalCalendar> cal;
        std::vector<int64_t> days;
    };
    // An end is exclusive: 10:00 on day 1 to 0:00 on day 2 files on day 1 alone. A start at
    // 23:59:59 does not count for its day, so that event appears only on day 1. Timed events go by
    // their calendar's zone: 23:30 on day 2 is 01:30 on day 3 two hours ahead, hence {3}, while
    // the all-day event there keeps day 4. A missing end, or one before the start, leaves just the
    // start day.
    const std::vector<Case> cases = {
        {"overnight", at(1, 10), at(2, 10), false, calendar, {1, 2}},
        {"to midnight", at(1, 10), at(2, 0), false, calendar, {1}},
        {"began before, ends in first day", at(-1, 10), at(0, 1), false, calendar, {0}},
        {"ends at window start", at(-1, 10), at(0, 0), false, calendar, {}},
        {"in the last second", at(0, 23, 59, 59), at(1, 0, 30), false, calendar, {1}},
        {"after the window", at(7, 0), at(7, 1), false, calendar, {}},
        {"late in a zone ahead", at(2, 23, 30), at(2, 23, 45), false, ahead, {3}},
        {"all-day in a zone ahead", at(4, 0), at(4, 0), true, ahead, {4}}, // ends 23:59:59
        {"unknown zone", at(5, 23, 30), at(5, 23, 45), false, unknown, {5}},
        {"no end", at(6, 9), std::nullopt, false, calendar, {6}},
        {"end before start", at(3, 10), at(2, 10), false, calendar, {3}},
        {"whole window", at(-3, 8), at(9, 8), false, calendar, {0, 1, 2, 3, 4, 5, 6}},
    };
    std::vector<std::shared_ptr<KRCalEvent>> events;
    Filed expected;
    for (const Case& c : cases) {
        auto e = store->insertNewObjectOfType<KRCalEvent>();
        e->setTitle(QString::fromUtf8(c.title));
        e->setCalendar(c.cal);
        e->setIsAllDay(c.allDay);
        e->setStartTime(c.start);
        e->setEndTime(c.end.value_or(platform::noDateTime));
        events.push_back(e);
        // Titles are appended in case order, so the order within a day is checked too. "whole
        // window" starts earliest, on day -3, yet is expected last on each day, which shows that
        // input order counts and not start time.
        for (int64_t d : c.days)
            expected[d].append(e->title());
    }
    save();

    const TimeValue first = at(0, 0);
    // The window's end is its last second, not the next midnight. The event at 0:00 on day 7
    // begins one second later and must be left out.
    const TimeValue last = at(6, 23, 59, 59);
    const auto days = CalendarItemDayParser::DictionaryOfEvents(events, first, last);
    // Whole maps are compared, so an event filed on day -1 or 7 fails the test just as a missing
    // one does.
    EXPECT_EQ(relative(days, CalendarItemDayParser::dayNumberForTime(first)), expected);
}

// One zone lies east of UTC and one west, so day numbers counted in UTC would fail. Midnight in
// Berlin is 23:00 UTC on the day before, and 23:59:59 in New York is already 04:59:59 UTC on the
// next day.
INSTANTIATE_TEST_SUITE_P(DisplayZones, DayParserTest, ::testing::Values("Europe/Berlin", "America/New_York"));

TEST_F(StoreFixture, EventWindowEdges)
{
    // With no events the dictionary has no entries at all, not an empty list for each day of the
    // window.
    EXPECT_TRUE(CalendarItemDayParser::DictionaryOfEvents({}, local(2026, 1, 5), local(2026, 1, 5, 6)).empty());

    // A window ending before the midday of its first day still lists that day.
    auto e = store->insertNewObjectOfType<KRCalEvent>();
    e->setTitle(QStringLiteral("morning"));
    e->setCalendar(calendar);
    // The event starts at 8:00, two hours after the window closes at 6:00, and is still expected:
    // the window selects whole days, not the hours between its two times.
    e->setStartTime(local(2026, 1, 5, 8));
    e->setEndTime(local(2026, 1, 5, 9));
    const auto days = CalendarItemDayParser::DictionaryOfEvents({e}, local(2026, 1, 5), local(2026, 1, 5, 6));
    EXPECT_EQ(relative(days, CalendarItemDayParser::dayNumberForTime(local(2026, 1, 5))), (Filed{{0, {"morning"}}}));
}

namespace {

// Every day number here counts from Monday 5 January, even when windowShift moves the window. With
// a shift of 7 the window covers days 7 to 13, so a start of 9 lies inside it. An empty optional
// means the setter is not called.
struct TaskCase {
    const char* title;
    qint64 style;
    std::optional<int> start; // day offsets from the window's first day
    std::optional<int> due;
    std::optional<int> completed;
    int windowShift;          // days the window is moved from the base week
    bool overdueOnToday;
    bool showCompleted;
    std::vector<int64_t> days;
};

} // namespace

// Today is Wednesday 7 January (day 2 of the base window).
TEST_F(StoreFixture, TasksAreFiledByStyle)
{
    // Pinning the clock fixes which tasks are overdue. It has to happen before rules.now is read
    // in the loop.
    platform::Clock::set(local(2026, 1, 7, 12));
    auto at = [](int day, int h = 9) { return local(2026, 1, 5 + day, h); };
    // Style 1 uses the due day alone. Style 0 fills start to due, with today standing in for a
    // missing side: start 1 gives {1, 2}, due 5 gives {2, 3, 4, 5}. A task due today shows on
    // today only, however early it started, and a start after the due keeps just the start day. A
    // completed task goes on its completion day in both styles. Spans are clipped to the window,
    // but an overdue task may land outside it, as in {-1}, or {2} for the past window.
    const std::vector<TaskCase> cases = {
        // Due-day style.
        {"no due", 1, 0, {}, {}, 0, true, true, {}},
        {"due in two days", 1, {}, 4, {}, 0, true, true, {4}},
        {"overdue, on today", 1, {}, -1, {}, 0, true, true, {2}},
        {"overdue, on its day", 1, {}, -1, {}, 0, false, true, {-1}},
        {"completed", 1, {}, 5, 1, 0, true, true, {1}},
        {"completed, hidden", 1, {}, 5, 1, 0, true, false, {}},
        // Span style, today in the window.
        {"started yesterday", 0, 1, {}, {}, 0, true, true, {1, 2}},
        {"due in three days", 0, {}, 5, {}, 0, true, true, {2, 3, 4, 5}},
        {"started a week ago, due today", 0, -5, 2, {}, 0, true, true, {2}},
        {"due today, on its day", 0, -5, 2, {}, 0, false, true, {2}},
        {"start after due", 0, 5, 3, {}, 0, true, true, {5}},
        {"start before the window", 0, -3, 4, {}, 0, true, true, {0, 1, 2, 3, 4}},
        {"due after the window", 0, 5, 12, {}, 0, true, true, {5, 6}},
        {"neither date", 0, {}, {}, {}, 0, true, true, {}},
        {"completed, span style", 0, 1, 4, 3, 0, true, true, {3}},
        // Span style, the window a week on or a week back.
        {"future window, start only", 0, 9, {}, {}, 7, true, true, {9}},
        {"future window, due only", 0, {}, 10, {}, 7, true, true, {7, 8, 9, 10}},
        {"past window, start only", 0, -5, {}, {}, -7, true, true, {-5, -4, -3, -2, -1}},
        {"past window, overdue", 0, {}, -5, {}, -7, true, true, {2}},
        // Styles that place nothing.
        {"style 2", 2, 1, 3, {}, 0, true, true, {}},
        {"style 7", 7, 1, 3, {}, 0, true, true, {}},
    };
    for (const TaskCase& c : cases) {
        SCOPED_TRACE(c.title);
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(QString::fromUtf8(c.title));
        t->setCalendar(calendar);
        if (c.start)
            t->setStartTime(at(*c.start));
        if (c.due)
            t->setDueTime(at(*c.due));
        if (c.completed)
            t->setCompletedTime(at(*c.completed));
        TaskDayRules rules;
        rules.style = c.style;
        rules.overdueOnToday = c.overdueOnToday;
        rules.showCompleted = c.showCompleted;
        rules.now = platform::currentTime();
        // A shift of -7 asks for January -2, which has to carry back to Monday 29 December. The
        // start offset of -5 likewise asks for January 0, meaning 31 December.
        const TimeValue first = local(2026, 1, 5 + c.windowShift);
        const TimeValue last = local(2026, 1, 11 + c.windowShift, 23, 59, 59);
        Filed expected;
        for (int64_t d : c.days)
            expected[d].append(t->title());
        // The base stays at 5 January and does not follow the shifted window, matching the offsets
        // in the table.
        const int64_t base = CalendarItemDayParser::dayNumberForTime(local(2026, 1, 5));
        // Each task is parsed alone, so tasks left in the store by earlier cases do not reach the
        // result.
        EXPECT_EQ(relative(CalendarItemDayParser::DictionaryOfTasks({t}, first, last, rules), base), expected);
    }
}

// Dues on the edges of today (Wednesday 7 January, day 2), overdue ones shown on today: the last
// second of yesterday is overdue, today's first and last seconds are due today, and a due at
// tomorrow's first second stays on its day (in the span style it spans from today).
TEST_F(StoreFixture, TaskDuesOnTheEdgesOfToday)
{
    platform::Clock::set(local(2026, 1, 7, 12));
    struct DueCase {
        const char* title;
        TimeValue due;
        std::vector<int64_t> dueDayStyle, spanStyle;
    };
    // A due at midnight belongs to the day that begins then, unlike an event's end at midnight,
    // which leaves that day out.
    const std::vector<DueCase> cases = {
        {"yesterday's last second", local(2026, 1, 6, 23, 59, 59), {2}, {2}},
        {"today's first second", local(2026, 1, 7, 0), {2}, {2}},
        {"today's last second", local(2026, 1, 7, 23, 59, 59), {2}, {2}},
        {"tomorrow's first second", local(2026, 1, 8, 0), {3}, {2, 3}},
    };
    const TimeValue first = local(2026, 1, 5);
    const TimeValue last = local(2026, 1, 11, 23, 59, 59);
    const int64_t base = CalendarItemDayParser::dayNumberForTime(first);
    for (const DueCase& c : cases) {
        SCOPED_TRACE(c.title);
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(QString::fromUtf8(c.title));
        t->setCalendar(calendar);
        t->setDueTime(c.due);
        // The same unchanged task is parsed under both styles. It has no start, so style 0 begins
        // its span at today.
        for (const qint64 style : {1, 0}) {
            TaskDayRules rules;
            rules.style = style;
            rules.overdueOnToday = true;
            rules.showCompleted = true;
            rules.now = platform::currentTime();
            Filed expected;
            for (int64_t d : style == 1 ? c.dueDayStyle : c.spanStyle)
                expected[d].append(t->title());
            EXPECT_EQ(relative(CalendarItemDayParser::DictionaryOfTasks({t}, first, last, rules), base), expected) << "style " << style;
        }
    }
}

TEST_F(StoreFixture, TaskRulesComeFromTheSettings)
{
    platform::Clock::set(local(2026, 1, 7, 12));
    auto t = store->insertNewObjectOfType<KRCalTask>();
    t->setTitle(QStringLiteral("overdue"));
    t->setCalendar(calendar);
    t->setDueTime(local(2026, 1, 4, 9));
    const TimeValue first = local(2026, 1, 5);
    const TimeValue last = local(2026, 1, 11, 23, 59, 59);
    const int64_t base = CalendarItemDayParser::dayNumberForTime(first);

    setSetting(KRDefaultKeys::KRTasksShowInCalendarStyle, 1);
    setSetting(KRDefaultKeys::KRTasksCalendarShowOverdueOnToday, false);
    // Without a rules argument the parser takes style and overdue handling from the settings. They
    // change between the calls, so each call has to read them afresh. The due on 4 January is day
    // -1, and moves to day 2 once overdue tasks show on today.
    EXPECT_EQ(relative(CalendarItemDayParser::DictionaryOfTasks({t}, first, last), base), (Filed{{-1, {"overdue"}}}));
    setSetting(KRDefaultKeys::KRTasksCalendarShowOverdueOnToday, true);
    EXPECT_EQ(relative(CalendarItemDayParser::DictionaryOfTasks({t}, first, last), base), (Filed{{2, {"overdue"}}}));
    setSetting(KRDefaultKeys::KRTasksShowInCalendarStyle, 2);
    EXPECT_TRUE(CalendarItemDayParser::DictionaryOfTasks({t}, first, last).empty());
}

TEST_F(StoreFixture, NotesAreFiledOnTheirPinnedDayWithinTheWindow)
{
    const TimeValue first = local(2026, 1, 5);
    const TimeValue last = local(2026, 1, 11, 23, 59, 59);
    // Both ends of the window are inclusive, and one second beyond either drops the note. Unlike
    // an overdue task, a note is never moved to another day, so the far years and the unpinned
    // note must yield no entry.
    const struct {
        const char* title;
        TimeValue pinned;
    } cases[] = {
        {"at the window start", first},
        {"at the window end", last},
        {"a second early", first - 1},
        {"a second late", last + 1},
        {"unpinned", platform::noDateTime},
        {"year 3000", local(3000, 1, 5, 12)},
        {"year 1", local(1, 1, 5, 12)},
        {"midweek", local(2026, 1, 8, 15)},
    };
    std::vector<std::shared_ptr<KRCalNote>> notes;
    for (const auto& c : cases) {
        auto n = store->insertNewObjectOfType<KRCalNote>();
        n->setTitle(QString::fromUtf8(c.title));
        n->setDateToPinOnCalendar(c.pinned);
        notes.push_back(n);
    }
    save();
    const auto days = CalendarItemDayParser::DictionaryOfNotes(notes, first, last);
    EXPECT_EQ(relative(days, CalendarItemDayParser::dayNumberForTime(first)),
              (Filed{{0, {"at the window start"}}, {3, {"midweek"}}, {6, {"at the window end"}}}));
}
