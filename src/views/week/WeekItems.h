#pragma once
// The items of one date range as the week view lays them out: the events and tasks, the same
// items filed by day, and the time of the data each item came from, so that store changes apply
// in place and a late, older answer loses against a newer one.
//
// Days are days of the display zone throughout: day numbers are dayNumberForTime(defaultTimeZone())
// of a time of the day, for events and tasks alike.
//
// Threads: KRDCalendarWeekItems may be filled on a fetching thread and changed and read on any;
// its mutex guards every member. Readers take a snapshot(): an immutable value that later changes
// replace (copy on write) and never alter.
#include "common/date/VQCalendarDateRange.h"
#include "platform/time/TimeValue.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>

class VQCalendarItem;

// Bit of the "KRLogging" setting that switches on the week view's debug lines.
constexpr int kWeekDebugLogArea = 8;

using VQItemPtr = std::shared_ptr<VQCalendarItem>;
using VQItemList = QList<VQItemPtr>;
// Day number -> the items of that day, in the order they were filed.
using VQItemsByDay = QHash<int64_t, VQItemList>;

// The key items are known by in maps: the text of their CorvaneID (empty without one).
QString weekItemKey(const VQCalendarItem& item);

// How tasks are placed on days: the task settings and the clock's "now".
struct VQTaskPlacement {
    enum Style : int64_t { SpanFromStartToDue = 0, OnDueDay = 1, NotShown = 2 };
    int64_t style = OnDueDay;
    bool overdueOnToday = true;
    bool showCompleted = true;
    platform::TimeValue now = 0;

    // The shared settings and the clock as they are now (any thread).
    static VQTaskPlacement current();
};

namespace WeekCalendarItemDayParser {

int64_t dayNumberForTime(platform::TimeValue t);
// Files the item under the day of the time.
void addItem(const VQItemPtr& item, VQItemsByDay& days, platform::TimeValue t);
void addItem(const VQItemPtr& item, VQItemsByDay& days, int64_t day);
// Each event under every day from `start`'s day to `end`'s that it touches. An event ending at a
// midnight is not filed on the day that begins there. Events whose times can't be laid out are
// left out with a log line.
VQItemsByDay dictionaryOfEvents(const VQItemList& events, platform::TimeValue start, platform::TimeValue end);
// Tasks on the days their dates and the placement decide (style 1 may file outside the range).
VQItemsByDay dictionaryOfTasks(const VQItemList& tasks, platform::TimeValue start, platform::TimeValue end,
                               const VQTaskPlacement& placement);
// Finite times within the calendar's years, and an end not before the start; logs what it refuses.
bool hasLayableTimes(const VQCalendarItem& item);

} // namespace WeekCalendarItemDayParser

// One consistent state of an item source.
struct VQWeekItemsSnapshot {
    VQCalendarDateRange dateRange;
    VQItemList events;
    VQItemList tasks;
    VQItemList allItems; // events, then tasks
    VQItemsByDay eventsByDay;
    VQItemsByDay tasksByDay;
};
using VQWeekItemsSnapshotPtr = std::shared_ptr<const VQWeekItemsSnapshot>;

// What the layouts read of the items of a range.
class VQCalendarWeekItemsSource {
public:
    virtual ~VQCalendarWeekItemsSource() = default;
    // Rebuilds the day lists from the current events and tasks.
    virtual void updateSource() = 0;
    // The state as of the last updateSource (empty lists before the first).
    virtual VQWeekItemsSnapshotPtr snapshot() const = 0;

    VQCalendarDateRange dateRange() const { return snapshot()->dateRange; }
    VQItemList events() const { return snapshot()->events; }
    VQItemList tasks() const { return snapshot()->tasks; }
    VQItemList allItems() const { return snapshot()->allItems; }
    VQItemsByDay eventsByDay() const { return snapshot()->eventsByDay; }
    VQItemsByDay tasksByDay() const { return snapshot()->tasksByDay; }
};

class KRDCalendarWeekItems final : public VQCalendarWeekItemsSource {
public:
    KRDCalendarWeekItems();

    // Store the lists; the day lists change at the next updateSource. Items whose times can't be
    // laid out are left out with a log line.
    void setEvents(const VQItemList& events);
    void setTasks(const VQItemList& tasks);
    void setDateRange(const VQCalendarDateRange& range);
    // For tests: a fixed task placement instead of the settings and clock at each rebuild.
    void setTaskPlacement(const VQTaskPlacement& placement);

    void updateSource() override;
    VQWeekItemsSnapshotPtr snapshot() const override;

    // Records the time of the data for every event and task held now.
    void updateAllTimestampsToDate(platform::TimeValue timestamp);
    // The time recorded for the item, if any.
    std::optional<platform::TimeValue> timestampForItem(const VQCalendarItem& item) const;
    // Replaces `source` (removed) by `destination` (added when it belongs to the range): an update,
    // an insertion (no source) or a deletion (no destination). A destination older than the data
    // held for it changes nothing. Returns whether anything changed.
    bool moveItem(const VQItemPtr& source, const VQItemPtr& destination, platform::TimeValue timestamp);

    QString description() const;

private:
    VQTaskPlacement placement() const;
    void rebuildLocked();
    bool removeLocked(VQItemList& list, const QString& key);

    mutable std::mutex m_mutex;
    VQItemList m_events;                         // guarded by m_mutex
    VQItemList m_tasks;                          // guarded by m_mutex
    QHash<QString, platform::TimeValue> m_stamps; // guarded by m_mutex
    VQCalendarDateRange m_range;                 // guarded by m_mutex
    std::optional<VQTaskPlacement> m_placement;  // guarded by m_mutex
    VQWeekItemsSnapshotPtr m_snapshot;           // guarded by m_mutex; replaced, never changed
};
