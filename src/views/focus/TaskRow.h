#pragma once
// A plain value copy of one task for the day list: everything a task line and its menu need,
// copied once, so rows can be built on the store's background queue and then read, compared
// and sorted on the main thread without the store.
//
// Thread rules: build anywhere the task objects live; afterwards read and edit on the main
// thread only (setIsCompleted/rename use the default store). priorityColor's cache is locked.
#include "objectstore/ObjectID.h"
#include "platform/time/TimeValue.h"
#include "store/CorvaneID.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class KRCalTask;
class TaskRow;
namespace krmodel { struct TaskRowValues; }
using TaskRowPtr = std::shared_ptr<TaskRow>;
using TaskRowList = std::vector<TaskRowPtr>;

class TaskRow {
public:
    // Orders two tasks (-1/0/1).
    using TaskComparator = std::function<int(const KRCalTask&, const KRCalTask&)>;

    static TaskRowPtr taskRowWithTask(const KRCalTask& task, const TaskComparator& sortSubtasks);
    static TaskRowPtr taskRowWithTask(const KRCalTask& task);
    // One row per task whose parent is not itself in the list, in list order. The tasks are of
    // one context.
    static TaskRowList taskRowsWithTasks(const std::vector<std::shared_ptr<KRCalTask>>& tasks);
    static TaskComparator defaultComparator();

    // Keeps only the open first-level subtask rows; deeper levels stay as they are.
    void stripCompletedSubtasks();
    // Main thread: completes or reopens the task in the default store and saves.
    void setIsCompleted(bool completed);
    // Main thread: writes the title back; saves when apply is set.
    void updateDatabaseWithCurrentValuesApplyImmediately(bool apply);
    void updateDatabaseWithCurrentValues() { updateDatabaseWithCurrentValuesApplyImmediately(true); }
    // The entry bound controls edit through: "isCompleted" completes, "title" renames.
    void setValueForKeyPath(const QVariant& value, const QString& keyPath);

    bool isEqual(const TaskRow& other) const;
    QString debugDescription() const;

    // ---- derived ----
    bool isCompleted() const { return !platform::isNoDate(completedDate); }
    bool isLeaf() const { return subtasks.empty(); }
    bool hasProject() const { return !projectObjectID.isNull(); }
    bool hasContext() const { return !contextObjectID.isNull(); }
    bool supportsSubtasks() const { return !isChecklistChild && !isEKReminder; }
    QColor titleColor() const { return taskColor; }
    // Invalid for priority 0; clear when the setting holds no colour.
    QColor priorityColor() const;

    // ---- copied fields ----
    CorvaneIDPtr corvaneID;
    objectstore::ObjectID projectObjectID; // null: none
    objectstore::ObjectID contextObjectID;
    objectstore::ObjectID syncAccountObjectID;
    QString title;
    platform::TimeValue startDate = platform::noDateTime;
    platform::TimeValue dueDate = platform::noDateTime;
    platform::TimeValue completedDate = platform::noDateTime;
    bool startDateIncludesTime = false;
    bool dueDateIncludesTime = false;
    bool flagged = false;
    QString icon;
    QString projectTitle;
    QString contextTitle;
    TaskRowList subtasks;
    bool isChecklistParent = false;
    bool isChecklistChild = false;
    qint64 priority = 0;
    QString projectImageRepresentation;
    QColor taskColor;
    bool isEKReminder = false;
    qint64 action = 0;
    std::weak_ptr<TaskRow> parentTaskRow;
    std::weak_ptr<void> userData;
    bool isOverdue = false;
    // The date line, right-aligned and cut at the tail by the cell (empty when the task has no
    // date text), with its font and colour (invalid: the cell's text colour).
    QString startDueDateString;
    QFont startDueDateFont;
    QColor startDueDateColor;
    bool hasRecurrence = false;
    bool hasNote = false;
    bool hasAlarm = false;
    bool hasLocation = false;

    static constexpr double kDateLineFontSize = 11.0;

private:
    struct BatchMemo;
    static TaskRowPtr taskRowWithTask(const KRCalTask& task, const TaskComparator& sortSubtasks, BatchMemo& memo);
    // The row of values already read from the task (moved from). `identifier` is given for a
    // top-level row of a batch, made ahead with the batch's values (null: made here).
    static TaskRowPtr taskRowWithValues(const KRCalTask& task, krmodel::TaskRowValues& values, CorvaneIDPtr identifier,
                                        const TaskComparator& sortSubtasks, BatchMemo& memo);
};

// A titled node holding task rows; nothing here creates one yet.
class TaskRowHeader {
public:
    QString title;
    TaskRowList taskRows;
    std::function<void()> dropAction;
    const TaskRowList& subtasks() const { return taskRows; }
    bool isLeaf() const { return false; }
    QString uniqueID() const { return title; }
    bool isEqual(const TaskRowHeader& other) const;
};

// Two identifiers naming the same item; two missing ones count as equal.
bool corvaneIDsEqual(const CorvaneIDPtr& a, const CorvaneIDPtr& b);

// Row lists compared row by row with TaskRow::isEqual.
bool taskRowListsEqual(const TaskRowList& a, const TaskRowList& b);
