/*
 * Files the events and tasks of one date range under the days they show on, and keeps those day
 * lists current as single items change. The setters store their input but leave the published
 * snapshot alone until updateSource() rebuilds it, while moveItem() edits the lists and rebuilds
 * by itself. Both paths end in rebuildLocked(), which runs the two day parsers over the stored
 * range and swaps in a new snapshot. Functions with Locked in their name, and placement(), expect
 * m_mutex to be held already. Stamps kept per item key let moveItem() turn down older data; the
 * setters do not touch them.
 */
#include "views/week/WeekItems.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KREventSupport.h"
#include "platform/time/Clock.h"
#include "viewobjects/VQCalendarItem.h"

#include <algorithm>
#include <cmath>
#include <vector>

using platform::TimeValue;
using platform::isNoDate;

static constexpr double kSecondsPerDay = 86400.0;

QString weekItemKey(const VQCalendarItem& item)
{
    const CorvaneIDPtr id = item.corvaneID();
    return id ? id->stringValue() : QString();
}

VQTaskPlacement VQTaskPlacement::current()
{
    const KRSharedUserDefaultsController& s = KRDefaultKeys::sharedGroupDefaults();
    VQTaskPlacement p;
    p.style = s.integerForKey(KRDefaultKeys::KRTasksShowInCalendarStyle);
    p.overdueOnToday = s.boolForKey(KRDefaultKeys::KRTasksCalendarShowOverdueOnToday);
    p.showCompleted = s.boolForKey(KRDefaultKeys::KRTasksCalendarShowCompletedTasks);
    // Read once, so a whole filing run judges its tasks against the same moment.
    p.now = platform::currentTime();
    return p;
}

// ---- the day parser ----

namespace {

const icu::TimeZone& zone() { return defaultTimeZone(); }
TimeValue dayStart(TimeValue t) { return startOfDayForTime(zone(), t); }
TimeValue dayEnd(TimeValue t) { return endOfDayForTime(zone(), t); }

// Times the store can hold: after its distant past and before its "no date" (year 4001).
bool isLayableTime(TimeValue t) { return std::isfinite(t) && t > NSDateExtensions::distantPast && t < platform::noDateTime; }

struct DayEntry {
    TimeValue begin;
    TimeValue end;
    int64_t day;
};

// The days of the range, each named by its noon and stepping by exactly a day of seconds.
std::vector<DayEntry> dayTable(TimeValue start, TimeValue end)
{
    std::vector<DayEntry> table;
    const TimeValue noon0 = middayForTime(zone(), start);
    // Stepping from noon keeps every step inside its own day: a one-hour clock change moves the
    // time to 11:00 or 13:00, whereas steps from midnight could land at 23:00 of the day before.
    // The table.empty() test gives at least one row, even when the end lies before the first noon.
    for (TimeValue noon = noon0; table.empty() || noon <= end; noon += kSecondsPerDay)
        table.push_back({dayStart(noon), dayEnd(noon), dayNumberForTime(zone(), noon)});
    return table;
}

} // namespace

// The leading :: reaches the shared date function; an unqualified name would find this
// one-argument function instead.
int64_t WeekCalendarItemDayParser::dayNumberForTime(TimeValue t) { return ::dayNumberForTime(zone(), t); }

void WeekCalendarItemDayParser::addItem(const VQItemPtr& item, VQItemsByDay& days, TimeValue t)
{
    // The argument's type picks the overload: the int64_t day number goes to the one below, a
    // TimeValue would come back here.
    addItem(item, days, dayNumberForTime(t));
}

// operator[] creates a day's list on first use, so days with nothing filed have no key and
// isEmpty() means that nothing was filed.
void WeekCalendarItemDayParser::addItem(const VQItemPtr& item, VQItemsByDay& days, int64_t day) { days[day].append(item); }

// Events need both times, in order, though an end equal to the start passes. Tasks may lack either
// date or both, and may even be due before they start, so code that handles tasks can't rely on
// that order.
bool WeekCalendarItemDayParser::hasLayableTimes(const VQCalendarItem& item)
{
    const TimeValue s = item.calendarItemStartTime();
    const TimeValue e = item.calendarItemEndTime();
    QString fault;
    if (item.calendarItemIsEvent() && (isNoDate(s) || isNoDate(e)))
        fault = QStringLiteral("no start or no end");
    else if ((!isNoDate(s) && !isLayableTime(s)) || (!isNoDate(e) && !isLayableTime(e)))
        fault = QStringLiteral("a time out of range");
    else if (!isNoDate(s) && !isNoDate(e) && e < s && item.calendarItemIsEvent())
        fault = QStringLiteral("an end before its start");
    if (fault.isEmpty())
        return true;
    KR_LOG_INFO(QStringLiteral("Week view leaves out %1, which has %2").arg(weekItemKey(item), fault));
    return false;
}

VQItemsByDay WeekCalendarItemDayParser::dictionaryOfEvents(const VQItemList& events, TimeValue start, TimeValue end)
{
    VQItemsByDay result;
    const std::vector<DayEntry> table = dayTable(start, end);
    for (const VQItemPtr& event : events) {
        if (!event || !hasLayableTimes(*event))
            continue;
        TimeValue s = event->calendarItemStartTime();
        TimeValue e = event->calendarItemEndTime();
        if (!event->calendarItemIsAllDay()) {
            // Drawn at the wall-clock times of the event's own zone.
            const icu::TimeZone& own = krevent::zoneNamed(event->calendarTimeZone());
            // The shifted times decide the day as well. An event at 01:00 on Tuesday in Tokyo
            // happens on Monday afternoon in Berlin, yet a Berlin display files it under Tuesday.
            // All-day events keep their stored times.
            s = timeShiftedBetweenTimeZones(zone(), own, s);
            e = timeShiftedBetweenTimeZones(zone(), own, e);
        }
        // The first day whose end is later than the start.
        const auto first = std::upper_bound(table.begin(), table.end(), s, [](TimeValue t, const DayEntry& d) { return t < d.end; });
        if (first == table.end())
            continue;
        // Only the table's first day needs this test, for events that were over before the range
        // began. If a later day was found, the start is already at or past the end of the day
        // before it.
        if (first == table.begin() && e <= first->begin)
            continue;
        addItem(event, result, first->day);
        // The strict comparison keeps out a day that begins just as the event ends: Monday 22:00
        // to Wednesday 00:00 is filed on Monday and Tuesday.
        for (auto it = first + 1; it != table.end() && it->begin < e; ++it)
            addItem(event, result, it->day);
    }
    return result;
}

namespace {

// The first and last moments of the days a task not yet completed spans in style 0; none when it
// has neither date.
std::optional<std::pair<TimeValue, TimeValue>> spanOfOpenTask(const VQCalendarItem& task, TimeValue a, TimeValue b, TimeValue today)
{
    const TimeValue s = task.calendarItemStartTime();
    const TimeValue d = task.calendarItemEndTime();
    // The caller passes the end of the current day as today, and has already dealt with completed
    // and overdue tasks.
    const bool todayInside = !(today < a) && !(today > b);
    const bool rangeAfterToday = a > today;
    if (!isNoDate(s) && !isNoDate(d))
        return std::pair{dayStart(s), dayEnd(d)};
    if (!isNoDate(s)) {
        // With only a start, an open task runs on until today: started Monday, seen on Wednesday,
        // it covers Monday to Wednesday.
        if (todayInside)
            return std::pair{dayStart(s), today};
        if (rangeAfterToday)
            return std::pair{dayStart(s), dayEnd(s)};
        // The range lies in the past here, so the task runs to the range's last day; std::max
        // keeps the end from falling before a start that is later than that.
        return std::pair{dayStart(s), dayEnd(std::max(dayStart(s), dayStart(b)))};
    }
    if (!isNoDate(d)) {
        // With only a due date, the task runs from today until it is due: on Wednesday, one due
        // Friday covers Wednesday to Friday.
        if (todayInside)
            return std::pair{dayStart(today), dayEnd(d)};
        if (!rangeAfterToday || dayEnd(d) < a)
            return std::pair{dayStart(d), dayEnd(d)};
        return std::pair{dayStart(a), dayEnd(d)};
    }
    return std::nullopt;
}

} // namespace

VQItemsByDay WeekCalendarItemDayParser::dictionaryOfTasks(const VQItemList& tasks, TimeValue a, TimeValue b, const VQTaskPlacement& placement)
{
    VQItemsByDay result;
    if (placement.style != VQTaskPlacement::OnDueDay && placement.style != VQTaskPlacement::SpanFromStartToDue)
        return result;
    const TimeValue today = dayEnd(placement.now);
    for (const VQItemPtr& task : tasks) {
        if (!task || !hasLayableTimes(*task))
            continue;
        const TimeValue completed = task->calendarItemCompletedTime();
        // A completed task is filed once, on its completion day, whatever the style.
        // hasLayableTimes() doesn't look at the completion time, hence the separate range check.
        if (!isNoDate(completed)) {
            if (placement.showCompleted && isLayableTime(completed))
                addItem(task, result, dayStart(completed));
            continue;
        }
        const TimeValue due = task->calendarItemEndTime();
        // Comparing ends of days means a task due at 09:00 today is not overdue at 15:00; it
        // becomes so tomorrow.
        const bool overdue = !isNoDate(due) && today > dayEnd(due);
        if (overdue) {
            addItem(task, result, placement.overdueOnToday ? dayStart(today) : dayStart(due));
            continue;
        }
        if (placement.style == VQTaskPlacement::OnDueDay) {
            if (!isNoDate(due))
                addItem(task, result, dayEnd(due));
            continue;
        }
        auto span = spanOfOpenTask(*task, a, b, today);
        if (!span)
            continue;
        auto [first, last] = *span;
        // An unset range arrives as the "no date" value, which is later than any layable time;
        // without the isNoDate() test every span would be moved to it.
        if (first < a && !isNoDate(a))
            first = dayStart(a);
        if (last > b && !isNoDate(b))
            last = dayEnd(b);
        // The first day is filed unconditionally, so a task due before its start still gets one
        // day.
        addItem(task, result, first);
        for (int n = 1;; ++n) {
            const TimeValue t = timeByAddingDays(first, n);
            if (t > last)
                break;
            addItem(task, result, t);
        }
    }
    return result;
}

// ---- the week items ----

KRDCalendarWeekItems::KRDCalendarWeekItems() : m_snapshot(std::make_shared<VQWeekItemsSnapshot>()) {}

namespace {
// Items whose times can't be laid out never enter a source, so no layout meets them.
VQItemList layableItems(const VQItemList& items)
{
    VQItemList kept;
    kept.reserve(items.size());
    for (const VQItemPtr& item : items) {
        if (item && WeekCalendarItemDayParser::hasLayableTimes(*item))
            kept.append(item);
    }
    return kept;
}
} // namespace

void KRDCalendarWeekItems::setEvents(const VQItemList& events)
{
    // Filtering happens before the lock is taken, to hold it briefly. It also drops null pointers,
    // which the stamp and removal loops rely on because they dereference each item unchecked.
    VQItemList kept = layableItems(events);
    std::lock_guard lock(m_mutex);
    m_events = std::move(kept);
}

void KRDCalendarWeekItems::setTasks(const VQItemList& tasks)
{
    VQItemList kept = layableItems(tasks);
    std::lock_guard lock(m_mutex);
    m_tasks = std::move(kept);
}

void KRDCalendarWeekItems::setDateRange(const VQCalendarDateRange& range)
{
    std::lock_guard lock(m_mutex);
    m_range = range;
}

void KRDCalendarWeekItems::setTaskPlacement(const VQTaskPlacement& placement)
{
    std::lock_guard lock(m_mutex);
    m_placement = placement;
}

// Takes no lock, because its callers hold m_mutex and a std::mutex can't be locked twice by one
// thread.
VQTaskPlacement KRDCalendarWeekItems::placement() const { return m_placement ? *m_placement : VQTaskPlacement::current(); }

void KRDCalendarWeekItems::updateSource()
{
    std::lock_guard lock(m_mutex);
    rebuildLocked();
}

void KRDCalendarWeekItems::rebuildLocked()
{
    // The new state is filled in completely before it replaces m_snapshot, so readers holding the
    // old pointer keep a consistent one.
    auto next = std::make_shared<VQWeekItemsSnapshot>();
    next->dateRange = m_range;
    next->events = m_events;
    next->tasks = m_tasks;
    next->allItems = m_events + m_tasks;
    const TimeValue a = m_range.fromDate().value_or(platform::noDateTime);
    const TimeValue b = m_range.toDate().value_or(platform::noDateTime);
    next->eventsByDay = WeekCalendarItemDayParser::dictionaryOfEvents(m_events, a, b);
    next->tasksByDay = WeekCalendarItemDayParser::dictionaryOfTasks(m_tasks, a, b, placement());
    m_snapshot = std::move(next);
}

VQWeekItemsSnapshotPtr KRDCalendarWeekItems::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_snapshot;
}

void KRDCalendarWeekItems::updateAllTimestampsToDate(TimeValue timestamp)
{
    std::lock_guard lock(m_mutex);
    // Starting empty forgets the stamps of items no longer held.
    m_stamps.clear();
    for (const VQItemList* list : {&m_events, &m_tasks})
        for (const VQItemPtr& item : *list)
            m_stamps.insert(weekItemKey(*item), timestamp);
}

std::optional<TimeValue> KRDCalendarWeekItems::timestampForItem(const VQCalendarItem& item) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_stamps.constFind(weekItemKey(item));
    return it == m_stamps.cend() ? std::nullopt : std::optional<TimeValue>(*it);
}

// Matches by key and not by pointer, so a newly fetched copy of an item also removes the older
// object.
bool KRDCalendarWeekItems::removeLocked(VQItemList& list, const QString& key)
{
    const qsizetype removed = list.removeIf([&](const VQItemPtr& item) { return weekItemKey(*item) == key; });
    if (removed > 0)
        m_stamps.remove(key);
    return removed > 0;
}

bool KRDCalendarWeekItems::moveItem(const VQItemPtr& source, const VQItemPtr& destination, TimeValue timestamp)
{
    std::lock_guard lock(m_mutex);
    // This must come before any removal, since removeLocked() also forgets the stamp. With 200
    // held, an answer of 150 is refused and one of 200 applied. A deletion has no destination and
    // is not checked.
    if (destination) {
        auto held = m_stamps.constFind(weekItemKey(*destination));
        if (held != m_stamps.cend() && *held > timestamp)
            return false; // an older answer than the data held
    }
    bool changed = false;
    auto removeFromItsList = [&](const VQCalendarItem& item, const char* what) {
        VQItemList* list = item.calendarItemIsEvent() ? &m_events : item.calendarItemIsTask() ? &m_tasks : nullptr;
        if (!list || !removeLocked(*list, weekItemKey(item)))
            return;
        changed = true;
        KR_LOG_AREA(kWeekDebugLogArea, KRLogLevel::Debug, QStringLiteral("Removing %1 from cache: %2").arg(what, item.description()));
    };
    if (source)
        removeFromItsList(*source, source->calendarItemIsEvent() ? "event" : "task");
    if (destination) {
        // The old copy goes even if the new one is not added below, so an event moved out of the
        // range disappears.
        removeFromItsList(*destination, destination->calendarItemIsEvent() ? "dst event (old copy)" : "dst task (old copy)");
        const TimeValue a = m_range.fromDate().value_or(platform::noDateTime);
        const TimeValue b = m_range.toDate().value_or(platform::noDateTime);
        VQItemList* list = nullptr;
        // Filing the destination alone applies the same rules as the rebuild, so an item is kept
        // only if it would get a day.
        if (!WeekCalendarItemDayParser::hasLayableTimes(*destination))
            list = nullptr;
        else if (destination->calendarItemIsEvent() && !WeekCalendarItemDayParser::dictionaryOfEvents({destination}, a, b).isEmpty())
            list = &m_events;
        else if (destination->calendarItemIsTask() && !WeekCalendarItemDayParser::dictionaryOfTasks({destination}, a, b, placement()).isEmpty())
            list = &m_tasks;
        if (list) {
            list->append(destination);
            m_stamps.insert(weekItemKey(*destination), timestamp);
            changed = true;
            KR_LOG_AREA(kWeekDebugLogArea, KRLogLevel::Debug, QStringLiteral("Add item to cache: %1").arg(destination->description()));
        }
    }
    // Done under the same lock, so no reader gets a snapshot from between the removal and the
    // addition. It also publishes whatever the setters stored since the last rebuild.
    if (changed)
        rebuildLocked();
    return changed;
}

QString KRDCalendarWeekItems::description() const
{
    std::lock_guard lock(m_mutex);
    return QStringLiteral("<KRDCalendarWeekItems> { %1 }").arg(m_range.description());
}
