// Calendar-view profiles and the date line of task rows.
#include "TaskFixture.h"

namespace {
// The tests below show what the sets do: kSpan draws a task from start to due, kDueDay on its due
// day alone, and kSpanOverdueToday moves an overdue task to the current day.
constexpr int kSpan = 2048 | 8192, kDueDay = 1024 | 8192, kSpanOverdueToday = 2048 | 4096;
}

class TaskDisplayFixture : public TaskFixture {
protected:
    void SetUp() override
    {
        TaskFixture::SetUp();
        m_now = local(2026, 3, 9, 8);
        // The lambda reads m_now at each call, so a test moves the display day just by assigning
        // m_now. This clock is separate from platform::Clock, which some tests below use instead.
        KRCalTask::setDisplayClock([this] { return m_now; });
    }
    platform::TimeValue m_now = 0;
};

TEST_F(TaskDisplayFixture, AllDayBars)
{
    // Monday 9 March 09:00 to Thursday 12 March 17:00.
    auto timed = newTask(QStringLiteral("timed"), local(2026, 3, 12, 17), true);
    // The flag is switched on before the start is set, so that 09:00 is taken as a time of day.
    timed->setStartDateIncludesTime(true);
    timed->setStartTime(local(2026, 3, 9, 9));
    // The all-day bar holds only the days covered in full, Tuesday and Wednesday. The two flags
    // tell the view that the task goes on at either side, where timed blocks show the rest.
    auto bar = timed->allDayItemProfileStartEndTimesWithSettings(kSpan);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->value(QStringLiteral("kStartTimeKey")).toDouble(), local(2026, 3, 10));
    EXPECT_EQ(bar->value(QStringLiteral("kEndTimeKey")).toDouble(), local(2026, 3, 11, 23, 59, 59));
    EXPECT_TRUE(bar->value(QStringLiteral("kContinuesBeforeKey")).toBool());
    EXPECT_TRUE(bar->value(QStringLiteral("kContinuesAfterKey")).toBool());
    // The last argument picks the day, and noon serves as well as midnight. The block returned is
    // that day's share: from 09:00 on Monday, and up to 16:59:59 on Thursday, one second before
    // the due.
    auto monday = timed->itemProfileStartEndTimesWithSettings(kSpan, 30, local(2026, 3, 9, 12));
    ASSERT_TRUE(monday);
    EXPECT_EQ(monday->value(QStringLiteral("kStartTimeKey")).toDouble(), local(2026, 3, 9, 9));
    EXPECT_TRUE(monday->value(QStringLiteral("kContinuesAfterKey")).toBool());
    auto thursday = timed->itemProfileStartEndTimesWithSettings(kSpan, 30, local(2026, 3, 12, 12));
    ASSERT_TRUE(thursday);
    EXPECT_EQ(thursday->value(QStringLiteral("kEndTimeKey")).toDouble(), local(2026, 3, 12, 16, 59, 59));
    EXPECT_TRUE(thursday->value(QStringLiteral("kContinuesBeforeKey")).toBool());

    auto dates = newTask(QStringLiteral("dates"), local(2026, 3, 12));
    dates->setStartTime(local(2026, 3, 9));
    auto span = dates->allDayItemProfileStartEndTimesWithSettings(kSpan);
    ASSERT_TRUE(span);
    // Without times the first and last day count in full, so the bar runs from Monday to Thursday
    // and no timed block is left for any day between.
    EXPECT_EQ(span->value(QStringLiteral("kStartTimeKey")).toDouble(), local(2026, 3, 9));
    EXPECT_EQ(span->value(QStringLiteral("kEndTimeKey")).toDouble(), local(2026, 3, 12, 23, 59, 59));
    EXPECT_FALSE(dates->itemProfileStartEndTimesWithSettings(kSpan, 30, local(2026, 3, 10)));
    auto dueDay = dates->allDayItemProfileStartEndTimesWithSettings(kDueDay);
    ASSERT_TRUE(dueDay);
    EXPECT_EQ(dueDay->value(QStringLiteral("kStartTimeKey")).toDouble(), local(2026, 3, 12));
}

TEST_F(TaskDisplayFixture, ShortBlocksGrowToTheMinimum)
{
    auto task = newTask(QStringLiteral("short"), local(2026, 3, 10, 10, 30), true);
    task->setStartDateIncludesTime(true);
    task->setStartTime(local(2026, 3, 10, 10));
    // A timed task within a single day covers no full day, so it has no bar.
    EXPECT_FALSE(task->allDayItemProfileStartEndTimesWithSettings(kSpan));
    // The second argument is the minimum length in minutes. The task lasts 30, so with a minimum
    // of 60 its end is pushed from 10:30 to 11:00 while the start stays.
    auto block = task->itemProfileStartEndTimesWithSettings(kSpan, 60, local(2026, 3, 10));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->value(QStringLiteral("kStartTimeKey")).toDouble(), local(2026, 3, 10, 10));
    EXPECT_EQ(block->value(QStringLiteral("kEndTimeKey")).toDouble(), local(2026, 3, 10, 11));

    auto early = newTask(QStringLiteral("early"), local(2026, 3, 10, 0, 30), true);
    // An hour that ended at the due of 00:30 would begin on the day before. The block starts at
    // midnight instead and still gets its full hour, to 01:00.
    auto dueDay = early->itemProfileStartEndTimesWithSettings(kDueDay, 60, local(2026, 3, 10));
    ASSERT_TRUE(dueDay);
    EXPECT_EQ(dueDay->value(QStringLiteral("kStartTimeKey")).toDouble(), local(2026, 3, 10));
    EXPECT_EQ(dueDay->value(QStringLiteral("kEndTimeKey")).toDouble(), local(2026, 3, 10, 1));
    // The same task without a start is placed differently under kSpan, where its block ends at
    // 01:45.
    auto spanStyle = early->itemProfileStartEndTimesWithSettings(kSpan, 60, local(2026, 3, 10));
    ASSERT_TRUE(spanStyle);
    EXPECT_EQ(spanStyle->value(QStringLiteral("kEndTimeKey")).toDouble(), local(2026, 3, 10, 1, 45));
}

// Fault mended: the cached conditions follow the day, so a task turns overdue at midnight.
TEST_F(TaskDisplayFixture, OverdueStateFollowsTheDay)
{
    auto task = newTask(QStringLiteral("due Monday"), local(2026, 3, 9));
    auto before = task->allDayItemProfileStartEndTimesWithSettings(kSpanOverdueToday);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->value(QStringLiteral("kStartTimeKey")).toDouble(), local(2026, 3, 9));
    // Bit 512 is set on the due day itself, and bit 256 once the day has passed.
    EXPECT_TRUE(task->baseDisplayConditions() & 512);
    // Nothing on the task changes here, only the clock. The conditions and the bar must still move
    // on from 9 to 11 March.
    m_now = local(2026, 3, 11, 8);
    EXPECT_TRUE(task->baseDisplayConditions() & 256);
    auto after = task->allDayItemProfileStartEndTimesWithSettings(kSpanOverdueToday);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->value(QStringLiteral("kStartTimeKey")).toDouble(), local(2026, 3, 11));
    EXPECT_FALSE(task->itemProfileStartEndTimesWithSettings(kSpanOverdueToday, 30, local(2026, 3, 11)));
    // Completion does not remove the bar, and a date-only task still gets no timed block, even on
    // the day it was completed.
    task->setCompletedTime(local(2026, 3, 10, 12));
    auto done = task->allDayItemProfileStartEndTimesWithSettings(kSpan);
    ASSERT_TRUE(done);
    EXPECT_FALSE(task->itemProfileStartEndTimesWithSettings(kSpan, 30, local(2026, 3, 10)));
}

TEST_F(TaskDisplayFixture, DateLine)
{
    // No dates give an empty line. A missing side is shown as ∅, and a start and due on the same
    // day are merged into one entry that opens with a bracket.
    EXPECT_TRUE(newTask(QStringLiteral("nothing")).get()->startDueDateDescription(false, false).isEmpty());
    auto startOnly = newTask(QStringLiteral("start"));
    startOnly->setStartTime(timeByAddingDays(platform::currentTime(), 40));
    EXPECT_TRUE(startOnly->startDueDateDescription(false, false).endsWith(QStringLiteral(" - ∅")));
    auto dueOnly = newTask(QStringLiteral("due"), timeByAddingDays(platform::currentTime(), 40), true);
    EXPECT_TRUE(dueOnly->startDueDateDescription(false, false).startsWith(QStringLiteral("∅ - ")));
    auto oneDay = newTask(QStringLiteral("day"), timeByAddingDays(platform::currentTime(), 40));
    oneDay->setStartTime(timeByAddingDays(platform::currentTime(), 40));
    EXPECT_TRUE(oneDay->startDueDateDescription(false, false).startsWith(QLatin1Char('[')));
    auto overdue = newTask(QStringLiteral("late"), timeByAddingDays(platform::currentTime(), -2), true);
    // An overdue task has its remark in brackets, so both ends of the line are checked.
    const QString line = overdue->startDueDateDescription(false, false);
    EXPECT_TRUE(line.startsWith(QStringLiteral(" (")));
    EXPECT_TRUE(line.endsWith(QStringLiteral("overdue)")));
}

TEST_F(TaskDisplayFixture, OverdueFollowsTheDisplayDayAcrossMidnightBothWays)
{
    // Due Monday 9 March (no time), New York; the day's start is kept between calls.
    auto task = newTask(QStringLiteral("due monday"), local(2026, 3, 9));
    // The due lasts through 23:59:59 and is overdue one second later. The third case goes back to
    // Monday noon, so a day's start kept from the later call must not be used again.
    const struct {
        platform::TimeValue now;
        bool overdue;
    } cases[] = {
        {local(2026, 3, 9, 23, 59, 59), false},
        {local(2026, 3, 10), true},
        {local(2026, 3, 9, 12), false},
        {local(2026, 3, 11, 8), true},
    };
    // One task goes through all the cases in order, so whatever it keeps from one call is there at
    // the next. Here platform::Clock moves while m_now stays on 9 March.
    for (const auto& c : cases) {
        platform::Clock::set(c.now);
        EXPECT_EQ(task->isOverdue(), c.overdue) << qint64(c.now);
    }
}
