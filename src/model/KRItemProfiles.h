#pragma once
// The spans calendar views draw items in, computed from values: shared by stored events and
// tasks and by the view-side calendar items. A profile holds "kStartTimeKey", "kEndTimeKey",
// "kContinuesBeforeKey" and "kContinuesAfterKey". Task rules are display-condition bit sets
// matched against fixed masks (a rule matches when every bit set is also in its mask).
#include "platform/time/TimeValue.h"

#include <QVariantMap>

#include <unicode/timezone.h>

#include <optional>

namespace krprofiles {

enum TaskCondition : int {
    StartTimed = 1, StartDateOnly = 2, NoStart = 4, DueTimed = 8, DueDateOnly = 16, NoDue = 32,
    SameDay = 64, DifferentDays = 128, Overdue = 256, NotOverdue = 512,
    StartOnDisplayDay = 0x4000, StartNotOnDisplayDay = 0x8000,
    DueAfterDisplayDay = 0x10000, DueOnDisplayDay = 0x20000, DueBeforeDisplayDay = 0x40000,
};

// A task's dates; noDateTime for a missing one.
struct TaskDates {
    platform::TimeValue start = platform::noDateTime;
    platform::TimeValue due = platform::noDateTime;
    bool startHasTime = false;
    bool dueHasTime = false;
    platform::TimeValue completed = platform::noDateTime;
};

QVariantMap profile(platform::TimeValue start, platform::TimeValue end, bool before, bool after);

// Bits 1 … 512; 0 for a completed task.
int taskBaseDisplayConditions(const TaskDates& dates, const icu::TimeZone& calendarZone, platform::TimeValue now);
// The all-day span; `conditions` holds the base bits and the settings.
std::optional<QVariantMap> taskAllDayProfile(const TaskDates& dates, int conditions, platform::TimeValue now);
// The time-grid span of the display day. `shiftedStart` and `shiftedDueMinusOne` are the dates at
// the wall clock of the task's calendar (the due one second earlier); noDateTime when missing.
std::optional<QVariantMap> taskTimedProfile(const TaskDates& dates, platform::TimeValue shiftedStart, platform::TimeValue shiftedDueMinusOne,
                                            int conditions, int minDurationMinutes, platform::TimeValue displayDay);
// The time-grid span of an event from its shifted start and shifted end minus one second.
std::optional<QVariantMap> eventTimedProfile(platform::TimeValue start, platform::TimeValue endMinusOne, int minDurationMinutes,
                                             platform::TimeValue displayDay);

} // namespace krprofiles
