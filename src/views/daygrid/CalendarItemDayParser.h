#pragma once
// Files a month view's fetched events, tasks and notes under the days it shows them on.
//
// Days are day numbers of the display zone: floor((t + offset) / 86400), whole days since
// 2001-01-01. An event or task that spans several days is listed under each of them; items keep
// the order of the input within a day. Stateless; callable from any thread whose store context
// may read the items. The task rules here are the month view's own (the week view places its
// view objects by rules of its own).
#include "platform/time/TimeValue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class KRCalEvent;
class KRCalTask;
class KRCalNote;

template <class T> using DayDictionary = std::map<int64_t, std::vector<std::shared_ptr<T>>>;

// How tasks are placed, from the settings read at each call (`current`), or set by a caller.
struct TaskDayRules {
    enum Style { SpanFromStartToDue = 0, OnDueDay = 1 };
    qint64 style = OnDueDay;  // any other value places no task
    bool overdueOnToday = true;
    bool showCompleted = true;
    platform::TimeValue now = 0;

    // "KRTasksShowInCalendarStyle", "KRTasksCalendarShowOverdueOnToday",
    // "KRTasksCalendarShowCompletedTasks" and the clock.
    static TaskDayRules current();
};

class CalendarItemDayParser {
public:
    using TimeValue = platform::TimeValue;

    // The window runs from 00:00:00 of its first day to 23:59:59 of its last (the view's first
    // and last time in view).
    static DayDictionary<KRCalEvent> DictionaryOfEvents(const std::vector<std::shared_ptr<KRCalEvent>>& events,
                                                        TimeValue windowStart, TimeValue windowEnd);
    static DayDictionary<KRCalTask> DictionaryOfTasks(const std::vector<std::shared_ptr<KRCalTask>>& tasks,
                                                      TimeValue windowStart, TimeValue windowEnd);
    static DayDictionary<KRCalTask> DictionaryOfTasks(const std::vector<std::shared_ptr<KRCalTask>>& tasks,
                                                      TimeValue windowStart, TimeValue windowEnd, const TaskDayRules& rules);
    static DayDictionary<KRCalNote> DictionaryOfNotes(const std::vector<std::shared_ptr<KRCalNote>>& notes,
                                                      TimeValue windowStart, TimeValue windowEnd);

    static int64_t dayNumberForTime(TimeValue t);
    template <class T> static void addItemForTime(const std::shared_ptr<T>& item, DayDictionary<T>& days, TimeValue t)
    {
        addItemForKey(item, days, dayNumberForTime(t));
    }
    template <class T> static void addItemForKey(const std::shared_ptr<T>& item, DayDictionary<T>& days, int64_t key)
    {
        days[key].push_back(item);
    }
};
