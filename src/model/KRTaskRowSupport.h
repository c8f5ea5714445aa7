#pragma once
// What the task accessors and the builders of task rows share, so that a list of thousands can
// judge each task from the values it has already read instead of reading them again.
#include "objectstore/Model.h"
#include "objectstore/ObjectID.h"
#include "platform/time/TimeValue.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class KRCalTask;
class KRCoreCalCalendarItemProtocol;
class KRTag;
namespace objectstore {
class AttributeDescription;
class EntityDescription;
class RelationshipDescription;
} // namespace objectstore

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

// The colour an item takes from its first tag: invalid without tags or when nearly transparent.
QColor firstTagColor(const KRCoreCalCalendarItemProtocol& item);
// The colour an item takes from `tag` as its first tag.
QColor visibleTagColor(const KRTag& tag);

// A task's own values as a task row shows them, each as the task's accessor gives it.
struct TaskRowValues {
    QString title;
    QString icon;
    platform::TimeValue start = platform::noDateTime;
    platform::TimeValue due = platform::noDateTime;
    platform::TimeValue completed = platform::noDateTime;
    qint64 priority = 0;
    qint64 action = 0;
    qint64 type = 0;
    bool startHasTime = false;
    bool dueHasTime = false;
    bool flagged = false;
    bool isEKReminder = false;
    bool hasAlarm = false;
    bool hasLocation = false;
    bool hasNote = false;
    bool hasRecurrence = false;
    bool hasChildren = false;
    QColor ownColor; // the item's own colour (invalid: none; tags not asked)
    // Targets' IDs; null: none.
    objectstore::ObjectID project;
    objectstore::ObjectID context;
    objectstore::ObjectID calendar;
    objectstore::ObjectID parentTask;
};

// The attributes a row reads, looked up once by name for a list: a task entity's attributes
// are all declared by the task entity or above it, so one set serves every kind of task of the
// model it was made from.
struct TaskRowAttributes {
    explicit TaskRowAttributes(const objectstore::EntityDescription& taskEntity);
    // Whether these descriptions are the ones `task` reads (tasks of another model are not).
    bool serves(const KRCalTask& task) const;

    const objectstore::AttributeDescription *title, *iconString, *itemColor, *startDate, *endDate,
        *completedDate, *priority, *action, *type, *startIncludesTime, *isAllDay, *flagged, *isEKReminder,
        *alarmCount, *locationCount, *notesCount, *hasRecurrence, *childCount;
    // The to-ones whose target IDs a row reads.
    const objectstore::RelationshipDescription *toProject, *toContext, *toCalendar, *toParentTask;
    // The attribute of the lowest value slot, and the byte offsets of the others' values from its
    // own, in order (for prefetchTaskRowValues).
    const objectstore::AttributeDescription* lowestSlot;
    static constexpr int kReadCount = 18;
    int valueOffsets[kReadCount];
};

// Lists read thousands of objects that lie beyond the caches, and a read waits on memory for
// each value block and object in turn. These ask memory for the lines a later read needs without
// waiting, so that a list issuing them a few tasks ahead has its misses overlap.
// The task object itself (a few hundred bytes: where its values and relationships are, its flags).
inline void prefetchObject(const void* object)
{
    constexpr int kObjectBytes = 384;
    for (int offset = 0; offset < kObjectBytes; offset += 64)
        __builtin_prefetch(static_cast<const char*>(object) + offset);
}
// The values readTaskRowValues reads: reads the object (best prefetched a few tasks earlier).
void prefetchTaskRowValues(const KRCalTask& task, const TaskRowAttributes& attributes);
// The text of the task's title, whose count a row's copy of the title changes: reads the title's
// value (best prefetched a few tasks earlier).
void prefetchTaskTitleText(const KRCalTask& task, const TaskRowAttributes& attributes);
// One value (of an attribute of `task`'s entity or above).
void prefetchTaskValue(const KRCalTask& task, const objectstore::AttributeDescription* attribute);

// Reads all of them, as a list does for each task in one pass over its tasks, so that each
// object is walked once and its values are read close together (by description, without a
// look-up by name per value).
void readTaskRowValues(const KRCalTask& task, const TaskRowAttributes& attributes, TaskRowValues& out);
void readTaskRowValues(const KRCalTask& task, TaskRowValues& out);
// The tasks of `tasks` (null ones left out) with their positions, in the order their objects lie
// in memory. Objects made or read together lie together, so reading a list's values in this
// order walks memory forward, where a list sorted by date jumps from object to object and each
// read waits on memory. Sorted by address, the result also answers whether a task is listed
// (findInMemoryOrder).
using TasksInMemoryOrder = std::vector<std::pair<const KRCalTask*, uint32_t>>;
// A list position with the number it is sorted by.
struct KeyedPosition {
    uint64_t key;
    uint32_t position;
};
// Sorts by key, equal keys keeping their order: a radix sort, a fraction of a sort by comparison
// for the thousands of tasks of a list.
void sortKeepingOrderOfEquals(std::vector<KeyedPosition>& keys);
TasksInMemoryOrder tasksInMemoryOrder(const std::vector<std::shared_ptr<KRCalTask>>& tasks);
// The entry of `task` in `ordered`; null when it is not there.
const TasksInMemoryOrder::value_type* findInMemoryOrder(const TasksInMemoryOrder& ordered, const KRCalTask* task);

// One of the dates of TaskRowAttributes, as the task's accessor gives it.
platform::TimeValue taskDate(const KRCalTask& task, const objectstore::AttributeDescription* date);

} // namespace krmodel
