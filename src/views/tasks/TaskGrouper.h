#pragma once
// Splits a flat task list into titled sections: by the objects of a class (calendars, projects,
// contexts, tags), by action, priority, a date, or how soon tasks are due. Each section carries
// the predicate its tasks satisfy and, for most kinds, what dropping a task on it does.
//
// Thread rules: the class grouping fetches from `calendarStore`, so it runs on that store's
// thread, and the tasks must come from the same context. Nothing here changes a task or the
// store; only a section's drop (`dropTask`) changes the task, in its own context, without saving.
// The due predicates read the clock whenever they are evaluated.
#include "objectstore/predicate/Predicate.h"
#include "platform/time/TimeValue.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class KRCalTask;
class KRModelStore;

struct TaskSection {
    // What a drop sets through `ddProp` ("action", "priority" or "FCAlphaPriority").
    static const QString kDropAction;
    static const QString kDropPriority;
    static const QString kDropAlphaPriority;

    QString title;
    std::vector<std::shared_ptr<KRCalTask>> items;  // in the order of the grouper's list
    objectstore::PredicatePtr sectionPredicate;     // null only for a "None" section given none
    QString ddProp;                                 // empty: no value to set
    QVariant ddValue;
    std::function<bool(const std::shared_ptr<KRCalTask>&)> ddCondBlock;
    std::function<void(const std::shared_ptr<KRCalTask>&)> ddValueBlock;

    // Whether a task may be dropped here (no condition: yes).
    bool acceptsDrop(const std::shared_ptr<KRCalTask>& task) const;
    // Gives the task this section's value; false (nothing changed) when refused or there is
    // nothing to give.
    bool dropTask(const std::shared_ptr<KRCalTask>& task) const;
};
using TaskSections = std::vector<TaskSection>;

class TaskGrouper {
public:
    // Kinds of date for groupByDateType.
    enum DateKind { StartDate = 0, DueDate = 1, CompletionDate = 2 };

    TaskGrouper() = default;
    explicit TaskGrouper(std::vector<std::shared_ptr<KRCalTask>> rawTaskList) : m_raw(std::move(rawTaskList)) {}

    const std::vector<std::shared_ptr<KRCalTask>>& rawTaskList() const { return m_raw; }
    // Unset: the first read on the main thread takes the default store; elsewhere none.
    KRModelStore* calendarStore();
    void setCalendarStore(KRModelStore* store) { m_store = store; }
    bool sortAscending() const { return m_ascending; }
    void setSortAscending(bool ascending) { m_ascending = ascending; }
    // 0 letter priorities, 1 and 2 coded priorities.
    int taskMode() const { return m_taskMode; }
    void setTaskMode(int mode) { m_taskMode = mode; }

    // n < 0 overdue, 0 due today (from now on when the due has a time), else due in n days.
    static objectstore::PredicatePtr todosPredicateWithDueInDays(int64_t n);
    // Due between a and b days from today, both included.
    static objectstore::PredicatePtr todoPredicatesInBetweenInDays(int64_t a, int64_t b);

    // Appends when ascending, else puts in front.
    void addObjectToArrayInProperPosition(TaskSection section, TaskSections& sections) const;

    // One section per object of the class that has tasks (format with one argument, the
    // object), then "None" with the rest (and `notPredicate` when given).
    TaskSections groupByClass(const QString& className, const QString& predicateFormat, const objectstore::PredicatePtr& notPredicate);
    TaskSections groupByAction() const;
    TaskSections groupByPriority() const;
    // Sections by day of the date in the list's order (pass it sorted by that date); titles from
    // the date formatter of `formatterType` with relative day names.
    TaskSections groupByDateType(int dateKind, uint32_t formatterType) const;
    // Orders tasks by a date for groupByDateType, keeping the order of equal dates; tasks without
    // the date go last when ascending, first when not. Each task's date is read once.
    static void sortByDate(std::vector<std::shared_ptr<KRCalTask>>& tasks, int dateKind, bool ascending);
    TaskSections groupForProgress() const;

    // The title of a calendar's section: "Default Task Calendar (name)" shows the name alone.
    static QString calendarSectionTitle(const QString& title);

private:
    std::vector<std::shared_ptr<KRCalTask>> m_raw;
    KRModelStore* m_store = nullptr;
    bool m_ascending = false;
    int m_taskMode = 1;
};
