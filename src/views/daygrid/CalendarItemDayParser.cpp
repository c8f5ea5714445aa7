#include "views/daygrid/CalendarItemDayParser.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRAttributeTable.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "objectstore/Model.h"
#include "platform/icu/IcuSupport.h"
#include "platform/time/Clock.h"

#include <algorithm>
#include <optional>

using platform::TimeValue;
using platform::isNoDate;

namespace {

constexpr double kSecondsPerDay = 86400.0;

const icu::TimeZone& zone() { return defaultTimeZone(); }
TimeValue dayStart(TimeValue t) { return startOfDayForTime(zone(), t); }
TimeValue dayEnd(TimeValue t) { return endOfDayForTime(zone(), t); }

struct ListedDay {
    TimeValue first;  // 00:00:00
    TimeValue last;   // 23:59:59
    int64_t number;
};

// One entry per day of the window, stepped at midday so that daylight-saving days never skip or
// repeat a day; the first day is listed even when the window ends before its midday.
std::vector<ListedDay> listedDays(TimeValue windowStart, TimeValue windowEnd)
{
    std::vector<ListedDay> days;
    days.reserve(42);
    for (TimeValue midday = middayForTime(zone(), windowStart); days.empty() || !(midday > windowEnd); midday += kSecondsPerDay)
        days.push_back({NSDateExtensions::beginningOfDay(midday), NSDateExtensions::endOfDay(midday), NSDateExtensions::dayInterval(midday)});
    return days;
}

// The start and end by which an event is placed: its occurrence (else its start), and for a
// timed event of a calendar kept in another zone, that zone's wall clock. False when it has no
// start. An event without an end counts as a moment at its start.
bool placementTimes(const KRCalEvent& event, TimeValue* start, TimeValue* end)
{
    *start = event.occurrenceTime();
    if (isNoDate(*start))
        return false;
    *end = event.endTime();
    if (isNoDate(*end)) {
        KR_LOG_INFO(QStringLiteral("Month view files an event without end on its start day only: %1").arg(event.title()));
        *end = *start + 1;
    }
    if (event.isAllDay())
        return true;
    const auto calendar = event.calendar();
    const QString zoneId = calendar ? calendar->timeZone() : QString();
    if (zoneId.isEmpty())
        return true;
    const std::unique_ptr<icu::TimeZone> own = platform::icu_support::createTimeZone(zoneId);
    if (!own) {
        KR_LOG_WARN(QStringLiteral("Month view places an event by the display zone: its calendar's zone \"%1\" is unknown").arg(zoneId));
        return true;
    }
    *start = timeShiftedBetweenTimeZones(zone(), *own, *start);
    *end = timeShiftedBetweenTimeZones(zone(), *own, *end);
    return true;
}

} // namespace

TaskDayRules TaskDayRules::current()
{
    const KRSharedUserDefaultsController& s = KRDefaultKeys::sharedGroupDefaults();
    TaskDayRules r;
    r.style = s.integerForKey(KRDefaultKeys::KRTasksShowInCalendarStyle);
    r.overdueOnToday = s.boolForKey(KRDefaultKeys::KRTasksCalendarShowOverdueOnToday);
    r.showCompleted = s.boolForKey(KRDefaultKeys::KRTasksCalendarShowCompletedTasks);
    r.now = platform::currentTime();
    return r;
}

int64_t CalendarItemDayParser::dayNumberForTime(TimeValue t) { return ::dayNumberForTime(zone(), t); }

DayDictionary<KRCalEvent> CalendarItemDayParser::DictionaryOfEvents(const std::vector<std::shared_ptr<KRCalEvent>>& events,
                                                                    TimeValue windowStart, TimeValue windowEnd)
{
    DayDictionary<KRCalEvent> result;
    if (events.empty())
        return result;
    const std::vector<ListedDay> days = listedDays(windowStart, windowEnd);
    for (const auto& event : events) {
        TimeValue start = 0;
        TimeValue end = 0;
        if (!event || !placementTimes(*event, &start, &end))
            continue;
        // The first day whose last second is later than the start: a start within a day's
        // last second belongs to the next day.
        const auto first = std::upper_bound(days.begin(), days.end(), start, [](TimeValue t, const ListedDay& d) { return t < d.last; });
        if (first == days.end())
            continue;
        if (first == days.begin() && !(end > first->first))
            continue;
        addItemForKey(event, result, first->number);
        for (auto day = first + 1; day != days.end() && day->first < end; ++day)
            addItemForKey(event, result, day->number);
    }
    return result;
}

namespace {

// The first and last day (any instant within each) a task spans in the span style; nothing for
// a task with neither a start nor a due date.
std::optional<std::pair<TimeValue, TimeValue>> spanDays(TimeValue start, TimeValue due, TimeValue windowStart, TimeValue windowEnd,
                                                        TimeValue endOfToday)
{
    const bool hasStart = !isNoDate(start);
    const bool hasDue = !isNoDate(due);
    if (hasStart && hasDue)
        return std::pair{start, due};
    const bool todayOutside = endOfToday < windowStart || windowEnd < endOfToday;
    if (hasStart) {
        if (!todayOutside)
            return std::pair{start, endOfToday};
        if (windowEnd > endOfToday)  // the window lies in the future
            return std::pair{start, start};
        return std::pair{start, std::max(dayStart(start), dayStart(windowEnd))};
    }
    if (hasDue) {
        if (!todayOutside)
            return std::pair{endOfToday, due};
        if (endOfToday > windowStart)  // the window lies in the past
            return std::pair{due, due};
        return std::pair{std::min(dayStart(windowStart), dayStart(due)), due};
    }
    return std::nullopt;
}

// The dates a task is placed by, read by attribute description (krmodel::attributeTableFor); a
// task of another model is read through the model's accessors.
struct TaskDateAttributes {
    explicit TaskDateAttributes(const objectstore::EntityDescription& entity)
        : completedDate(entity.attribute(QStringLiteral("completedDate"))), endDate(entity.attribute(QStringLiteral("endDate"))),
          startDate(entity.attribute(QStringLiteral("startDate"))), complete(completedDate && endDate && startDate)
    {
    }
    const objectstore::AttributeDescription* completedDate;
    const objectstore::AttributeDescription* endDate;
    const objectstore::AttributeDescription* startDate;
    bool complete;
};

struct TaskDates {
    TimeValue completed, due, start;
};

TaskDates readTaskDates(const KRCalTask& task)
{
    const auto* a = krmodel::attributeTableFor<TaskDateAttributes>(task);
    if (!a)
        return {task.completedTime(), task.dueTime(), task.startTime()};
    // ManagedObject::dateForKey on a value already read.
    const auto date = [&](const objectstore::AttributeDescription* d) {
        const QVariant& v = task.valueForAttribute(d);
        return v.isValid() ? v.toDouble() : platform::noDateTime;
    };
    return {date(a->completedDate), date(a->endDate), date(a->startDate)};
}

} // namespace

DayDictionary<KRCalTask> CalendarItemDayParser::DictionaryOfTasks(const std::vector<std::shared_ptr<KRCalTask>>& tasks,
                                                                  TimeValue windowStart, TimeValue windowEnd)
{
    return DictionaryOfTasks(tasks, windowStart, windowEnd, TaskDayRules::current());
}

DayDictionary<KRCalTask> CalendarItemDayParser::DictionaryOfTasks(const std::vector<std::shared_ptr<KRCalTask>>& tasks,
                                                                  TimeValue windowStart, TimeValue windowEnd, const TaskDayRules& rules)
{
    DayDictionary<KRCalTask> result;
    if (tasks.empty() || (rules.style != TaskDayRules::OnDueDay && rules.style != TaskDayRules::SpanFromStartToDue))
        return result;
    const TimeValue endOfToday = dayEnd(rules.now);
    // Today's bounds and day number, read once: a due before today's start lies on an earlier
    // day, a due up to today's end on today or earlier; only a later one asks for its day's end.
    const TimeValue startOfToday = dayStart(rules.now);
    const int64_t today = dayNumberForTime(endOfToday);
    const auto dueByToday = [&](TimeValue due) { return !(due > endOfToday) || !(dayEnd(due) > endOfToday); };
    const auto addOnDay = [&](const std::shared_ptr<KRCalTask>& task, TimeValue t) {
        if (t == endOfToday)
            addItemForKey(task, result, today);
        else
            addItemForTime(task, result, t);
    };
    for (const auto& task : tasks) {
        if (!task)
            continue;
        const TaskDates dates = readTaskDates(*task);
        // Completed tasks show on the day they were done, in both styles.
        if (!isNoDate(dates.completed)) {
            if (rules.showCompleted)
                addItemForTime(task, result, dates.completed);
            continue;
        }
        const TimeValue due = dates.due;
        const bool hasDue = !isNoDate(due);
        if (rules.style == TaskDayRules::OnDueDay) {
            if (!hasDue)
                continue;
            const bool overdue = due < startOfToday;
            addOnDay(task, overdue && rules.overdueOnToday ? endOfToday : due);
            continue;
        }
        // Due today (at any time, all-day dues being stored as 23:59:59) or before: one day only,
        // whatever the span.
        if (hasDue && dueByToday(due)) {
            addOnDay(task, rules.overdueOnToday ? endOfToday : due);
            continue;
        }
        auto span = spanDays(dates.start, due, windowStart, windowEnd, endOfToday);
        if (!span)
            continue;
        TimeValue first = dayStart(span->first);
        const TimeValue last = std::min(dayEnd(span->second), dayEnd(windowEnd));
        if (first < windowStart)
            first = dayStart(windowStart);
        // At least once, on the first day, even when the last day lies before it.
        addItemForTime(task, result, first);
        for (int n = 1;; ++n) {
            const TimeValue day = timeByAddingDays(first, n);
            if (day > last || day == first)
                break;
            addItemForTime(task, result, day);
        }
    }
    return result;
}

DayDictionary<KRCalNote> CalendarItemDayParser::DictionaryOfNotes(const std::vector<std::shared_ptr<KRCalNote>>& notes,
                                                                  TimeValue windowStart, TimeValue windowEnd)
{
    DayDictionary<KRCalNote> result;
    for (const auto& note : notes) {
        if (!note)
            continue;
        // A note without a pin date counts as 2001-01-01 00:00 GMT, outside any real window.
        TimeValue pinned = note->dateToPinOnCalendar();
        if (isNoDate(pinned))
            pinned = 0;
        if (!(pinned < windowStart) && !(pinned > windowEnd))
            addItemForTime(note, result, pinned);
    }
    return result;
}
