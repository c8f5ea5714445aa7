// Where the week and day view draws a dictionary item: the all-day span and the span in the
// timed grid of one day. Read-only on the dictionary; any thread. Missing dates count as time 0.
#include "viewobjects/VQCalendarItem.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "model/KRCalTask.h"
#include "model/KREventSupport.h"
#include "model/KRItemProfiles.h"

using platform::TimeValue;

namespace {

const QString kCalendarIdentifierKey = QStringLiteral("kCalendarIdentifierKey");
constexpr TimeValue kTimeZero = 0;

TimeValue orZero(TimeValue t) { return platform::isNoDate(t) ? kTimeZero : t; }

} // namespace

// Copies the dates as they are, without orZero, so the krprofiles functions still receive the
// no-date value and can tell a missing date from time 0.
static krprofiles::TaskDates taskDatesOf(const VQCalendarItem& item)
{
    krprofiles::TaskDates d;
    d.start = item.calendarItemStartTime();
    d.due = item.calendarItemEndTime();
    d.startHasTime = item.calendarItemStartDateIncludesTime();
    d.dueHasTime = item.calendarItemEndDateIncludesTime();
    d.completed = item.calendarItemCompletedTime();
    return d;
}

// Both profile methods OR this result into the caller's settings for tasks. It depends on the
// current time, so the same task can give different flags on a later call.
int VQCalendarItem::_taskBaseDisplayConditions() const
{
    return krprofiles::taskBaseDisplayConditions(taskDatesOf(*this), krevent::zoneNamed(calendarTimeZone()), platform::currentTime());
}

std::optional<QVariantMap> VQCalendarItem::allDayItemProfileStartEndTimesWithSettings(int settings) const
{
    if (calendarItemIsTask()) {
        // A completed task fills the day it was completed on.
        const TimeValue completed = calendarItemCompletedTime();
        // Checked before the settings are used, so they have no effect on a completed task. The
        // day is the one in defaultTimeZone(), not in the calendar's zone.
        if (!platform::isNoDate(completed))
            return krprofiles::profile(startOfDayForTime(defaultTimeZone(), completed), endOfDayForTime(defaultTimeZone(), completed), false,
                                       false);
        return krprofiles::taskAllDayProfile(taskDatesOf(*this), settings | _taskBaseDisplayConditions(), platform::currentTime());
    }
    if (!calendarItemIsEvent())
        return std::nullopt;
    TimeValue start = orZero(calendarItemStartTime()), end = orZero(calendarItemEndTime());
    // An all-day event keeps its stored times. A timed one is widened to whole days: 14:00 to
    // 15:00 becomes the beginning to the end of that day.
    if (!calendarItemIsAllDay()) {
        start = NSDateExtensions::beginningOfDay(start);
        end = NSDateExtensions::endOfDay(end);
    }
    return QVariantMap{{QStringLiteral("kStartTimeKey"), start}, {QStringLiteral("kEndTimeKey"), end}};
}

std::optional<QVariantMap> VQCalendarItem::timedItemProfileStartEndTimesWithSettings(int settings, int minDurationMinutes,
                                                                                    TimeValue displayDate) const
{
    if (!calendarItemIsTask() && !calendarItemIsEvent())
        return std::nullopt;
    // Drawn at the wall-clock times the item has in its calendar's zone.
    const icu::TimeZone& zone = krevent::zoneNamed(calendarTimeZone());
    // orZero runs before the shift, so the no-date value never enters the zone arithmetic.
    auto shifted = [&](TimeValue t) { return timeShiftedBetweenTimeZones(defaultTimeZone(), zone, orZero(t)); };
    const TimeValue s = shifted(calendarItemStartTime());
    // One less than the end, so an item ending exactly at midnight does not reach into the next
    // day. With equal start and end, e is one below s.
    const TimeValue e = shifted(calendarItemEndTime()) - 1;
    std::optional<QVariantMap> result =
        calendarItemIsTask()
            ? krprofiles::taskTimedProfile(taskDatesOf(*this), s, e, settings | _taskBaseDisplayConditions(), minDurationMinutes, displayDate)
            : krprofiles::eventTimedProfile(s, e, minDurationMinutes, displayDate);
    if (result) {
        // The key is left out when the identifier is empty, so readers of the map must allow for
        // its absence.
        if (auto calendar = calendarItemIdentifier())
            result->insert(kCalendarIdentifierKey, QVariant::fromValue(calendar));
    }
    return result;
}
