#pragma once
// What the task accessors and the builders of task rows share, so that a list of thousands can
// judge each task from the values it has already read instead of reading them again.
#include "platform/time/TimeValue.h"

namespace krmodel {

// Open, with a due date before `now` (a timed due) or before the display day starting at
// `displayDayStart` (a due date alone).
inline bool isOverdueTask(platform::TimeValue due, bool dueIncludesTime, platform::TimeValue completed,
                          platform::TimeValue now, platform::TimeValue displayDayStart)
{
    if (!platform::isNoDate(completed) || platform::isNoDate(due))
        return false;
    return due < (dueIncludesTime ? now : displayDayStart);
}

} // namespace krmodel
