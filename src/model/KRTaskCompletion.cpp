// Task completion and repetition, subtasks and copies, and task templates.
#include "model/KRCalTask.h"
#include "model/KRDerivedColumns.h"

#include "model/KRCalAlarm.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRTag.h"

#include "common/date/DateFunctions.h"
#include "recurrence/KRRecurringEventExpander.h"

#include "common/logging/KRLog.h"

#include <QtDebug>

#include <algorithm>
#include <cmath>

using namespace objectstore;

namespace {


// What repeats a task: its due date, its completion or its start date.
enum TaskRepeatKind : quint64 { RepeatFromDueDate = 0, RepeatFromCompletion = 1, RepeatFromStartDate = 2 };

} // namespace

// The next instance of a repeating task: the rule stepped from the seed date (due date, completion
// or start, by how the task repeats), the anchor date (start or due) moved there keeping its time
// of day, the other date moved by the same number of calendar days.
std::shared_ptr<KRCalTask> KRModelStore::nextOccurrenceAfterTask(KRCalTask* task)
{
    // 1. Reminders mirror the system; a task repeating from completion needs one.
    if (!task || task->isEKReminder() || !task->hasRecurrence())
        return nullptr;
    const quint64 kind = task->recurrenceType();
    // The completion time is the seed for this kind, so _setIsComplete stores it before calling
    // here.
    if (kind == RepeatFromCompletion && !task->isCompleted())
        return nullptr;
    auto rule = task->recurrenceRule();
    if (!rule)
        return nullptr;
    // An empty end means that the series has none; an end holds either a date or a count.
    const KRRecurrenceEndOpt end = rule->recurrenceEnd();

    // 2. A count end: the series may be full already; unknown when the count fails, and then no
    // instance is made (one past the end can't be taken back unnoticed).
    if (end && !end->usesEndDate()) {
        Error error;
        const int inSeries = countOfObjectsForFetchRequest(
            makeRequest(QStringLiteral("KRCalTask"), QStringLiteral("rootItem == %@"), {objectVariant(task->self())}, false, 0), &error);
        if (inSeries < 0) {
            KR_LOG_ERROR(QStringLiteral("The next instance of a repeating task is not made: its series could not be counted: %1")
                             .arg(error.description()));
            return nullptr;
        }
        // With an end count of 3, three tasks that have this one as their rootItem stop the series
        // here.
        if (inSeries >= end->occurrenceCount())
            return nullptr;
    }

    // 3-4. Anchor and seed.
    const platform::TimeValue due = task->dueTime();
    const platform::TimeValue start = task->startTime();
    // The start also leads when the task has no due date, even if it repeats from its due date or
    // completion. With neither date, a task repeating from completion takes the due branch below
    // and so receives a due date.
    const bool anchoredByStart = kind == RepeatFromStartDate || (platform::isNoDate(due) && !platform::isNoDate(start));
    // A kind other than the three gets no seed here and relies on the search below.
    platform::TimeValue seed = kind == RepeatFromDueDate ? due : kind == RepeatFromCompletion ? task->completedTime()
                               : kind == RepeatFromStartDate ? start : platform::noDateTime;
    if (platform::isNoDate(seed)) {
        KR_LOG_WARN(QStringLiteral("%1:  Someone messed up - I have a nil seedDate.  I'll make the best of it.").arg(QLatin1String(__func__)));
        // The first date that exists wins, in the order due, start, completion.
        for (platform::TimeValue candidate : {due, start, task->completedTime()})
            if (!platform::isNoDate(candidate)) {
                seed = candidate;
                break;
            }
        if (platform::isNoDate(seed)) {
            KR_LOG_ERROR(QStringLiteral("%1:  Sorry - nothing I could do.  I can't give you the next occurrence of a repeating task that has no dates.")
                             .arg(QLatin1String(__func__)));
            return nullptr;
        }
    }

    // 5-6. The first date of the rule after the seed. A date-only task steps as an all-day item
    // (display zone), a timed one in the rule's zone.
    const platform::TimeValue windowEnd = end && end->usesEndDate() ? end->endTime() : platform::noDateTime;
    // The window opens one second after the seed and asks for a single date, so the occurrence
    // just done isn't offered again. A series ending by date closes the window there; otherwise it
    // stays open.
    const auto dates = KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(*rule, seed, 0, !task->dueDateIncludesTime(), seed + 1,
                                                                                    windowEnd, 1);
    platform::TimeValue next = platform::noDateTime;
    for (platform::TimeValue t : dates)
        if (t > seed) {
            next = t;
            break;
        }
    // No later date means that the series has ended. Nothing has been inserted up to this point,
    // so the early returns leave no half-made task in the store.
    if (platform::isNoDate(next))
        return nullptr;

    // 7. The copy.
    auto n = std::dynamic_pointer_cast<KRCalTask>(insertNewObjectOfType(task->className()));
    if (!n)
        return nullptr;
    // Subtasks are left out, since _setIsComplete decides for each one whether it is copied, moved
    // or completed.
    n->copyTaskDataFromTask(*task, false);
    // copyTaskDataFromTask doesn't set a parent, so the new instance is placed beside the old one
    // here.
    n->setParentTask(task->parentTask());
    n->setCompletedTime(platform::noDateTime);

    // 8-9. The anchor takes the date (its own time of day kept), the other date follows by days.
    const icu::TimeZone& zone = defaultTimeZone();
    // The rule supplies the day, and a timed date keeps its own clock time: with the next date on
    // the 8th, an old 14:30 becomes the 8th at 14:30. A date-only value takes the rule's date as
    // it is.
    auto moved = [&](platform::TimeValue old, bool includesTime) {
        return includesTime ? timeCombiningDateAndTimeOfDay(zone, next, old) : next;
    };
    if (anchoredByStart) {
        // For example, a start on the 1st at 9:00 and a due on the 3rd at 17:00, with the next
        // date on the 8th, give a start on the 8th at 9:00. That is a move of 7 days, so the due
        // becomes the 10th at 17:00.
        const platform::TimeValue newStart = platform::isNoDate(start) ? next : moved(start, task->startDateIncludesTime());
        n->setStartTime(newStart);
        if (!platform::isNoDate(due) && !platform::isNoDate(start))
            n->setDueTime(timeByAddingDays(due, int(daysBetweenTimes(zone, newStart, start))));
    } else {
        const platform::TimeValue newDue = moved(due, task->dueDateIncludesTime());
        n->setDueTime(newDue);
        if (!platform::isNoDate(start))
            n->setStartTime(timeByAddingDays(start, int(daysBetweenTimes(zone, newDue, due))));
    }
    return n;
}

// Acts only when the state changes; asking for the state the task already has just runs
// postTaskCompletionOperations. Returns the next instance of a repeating task, inserted but not
// saved, or null if there is none.
std::shared_ptr<KRCalTask> KRCalTask::_setIsComplete(bool flag)
{
    KRModelStore* s = store();
    std::shared_ptr<KRCalTask> next;
    if (flag && !isCompleted()) {
        // Stored first, because the steps below read it: nextOccurrenceAfterTask refuses a task
        // repeating from completion that isn't completed, and the project check at the end must
        // find this task done.
        setCompletedTime(platform::currentTime());
        setValue(qint64(100), QStringLiteral("percentComplete"));
        clearLocationAlarms();
        auto parent = parentTask();
        // A task under a completed parent starts no new instance, as that would put an open task
        // below a finished one. When a parent completes, the loop below decides what its subtasks
        // pass on.
        if (recurrenceRule() && !(parent && parent->isCompleted())) {
            next = s ? s->nextOccurrenceAfterTask(this) : nullptr;
            if (next) {
                next->setCompletedTime(platform::noDateTime);
                // The remaining count goes down with each instance: a rule ending after 5
                // occurrences is handed on with 4. The next instance has a rule object of its own,
                // so the completed task keeps its 5. A series ending by date needs no change.
                if (auto rule = next->recurrenceRule()) {
                    const KRRecurrenceEndOpt end = rule->recurrenceEnd();
                    if (end && !end->usesEndDate() && end->occurrenceCount() >= 1)
                        rule->setRecurrenceEnd(KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(end->occurrenceCount() - 1));
                }
            }
        }
        for (auto& child : subTasks()) {
            // The task itself is skipped in case it is listed among its own subtasks.
            if (child.get() == this || child->isEKReminder() || child->isDeleted())
                continue;
            // Without a next instance there is nowhere to carry subtasks on to, so they are
            // completed with their parent.
            if (!next) {
                child->setIsCompleted(true);
                continue;
            }
            // These subtasks stay with the finished task as done, and the next instance gets open
            // copies. Subtasks that were already completed are copied too, so a checklist with 2
            // of 5 items ticked starts again with all 5 open.
            if (child->recurrenceType() == 3 || child->isChecklistItem()) {
                if (!child->isCompleted())
                    child->setIsCompleted(true);
                if (!s)
                    continue;
                auto copy = std::dynamic_pointer_cast<KRCalTask>(s->insertNewObjectOfType(QStringLiteral("KRCalTask")));
                if (!copy)
                    continue;
                copy->copyTaskDataFromTask(*child, true);
                copy->setIsCompleted(false);
                copy->setParentTask(next);
                // The copy keeps its distance to the parent's dates.
                const platform::TimeValue cDue = child->dueTime();
                const platform::TimeValue cStart = child->startTime();
                const platform::TimeValue pDue = dueTime(), pStart = startTime();
                // Measured from the parent's due date if it has one, otherwise from its start.
                // With the parent due on the 10th and the subtask on the 8th, a next due on the
                // 17th puts the copy on the 15th.
                if (!platform::isNoDate(cDue)) {
                    if (!platform::isNoDate(pDue))
                        copy->setEndTime(next->dueTime() - (pDue - cDue));
                    else if (!platform::isNoDate(pStart))
                        copy->setEndTime(next->startTime() - (pStart - cDue));
                }
                // The copy's due date must be set by now, since the start keeps its distance to
                // it: a subtask starting one day before its due on the 15th starts on the 14th.
                // Only a subtask without a usable due date is measured from the parent's start, or
                // else from the parent's due.
                if (!platform::isNoDate(cStart)) {
                    if (!platform::isNoDate(copy->dueTime()) && !platform::isNoDate(cDue))
                        copy->setStartTime(copy->dueTime() - (cDue - cStart));
                    else if (!platform::isNoDate(pStart))
                        copy->setStartTime(next->startTime() - (pStart - cStart));
                    else if (!platform::isNoDate(pDue))
                        copy->setStartTime(next->dueTime() - (pDue - cStart));
                }
            } else if (!child->isCompleted()) {
                // An open subtask with its own rule moves to the next instance and goes on
                // repeating there; others are finished with the old one. Subtasks completed
                // earlier stay where they are.
                if (child->recurrenceRule())
                    child->setParentTask(next);
                else
                    child->setIsCompleted(true);
            }
        }
    } else if (!flag && isCompleted()) {
        // An open task must not sit under a completed parent or project, so both are reopened.
        // This task still counts as completed here, which is why the identity tests are needed: a
        // task that is its own parent or project would be asked to reopen itself. Subtasks stay as
        // they are.
        auto parent = parentTask();
        if (parent && parent.get() != this && parent->isCompleted())
            parent->setIsCompleted(false);
        if (auto p = project(); p && p.get() != this && p->isCompleted())
            p->setIsCompleted(false);
        setCompletedTime(platform::noDateTime);
        setValue(qint64(0), QStringLiteral("percentComplete"));
        for (auto& location : objectsForKey<KRLocation>(QStringLiteral("locations")))
            if (location->locationMonitoringIsActive()) {
                const QString t = location->title();
                // The title ends as it began, but the location goes through a change that writing
                // the same title once would not give it.
                location->setTitle(t + QLatin1Char(' '));
                location->setTitle(t);
            }
    }
    // Runs last, when the next instance exists and the subtasks are settled, because the project
    // check looks at the project's remaining open tasks.
    postTaskCompletionOperations(flag, s);
    return next;
}

// Keeps percentage and completion in step: 150 is stored as 100 and completes the task, and -5 is
// stored as 0.
void KRCalTask::setPercentComplete(qint64 percent)
{
    if (percent >= 100) {
        if (!isCompleted())
            setIsCompleted(true);
        setValue(qint64(100), QStringLiteral("percentComplete"));
        return;
    }
    if (isCompleted())
        setIsCompleted(false);
    // Written after reopening, because that sets the percentage to 0: giving 40 to a completed
    // task first clears it to 0, then stores 40.
    setValue(std::max<qint64>(0, percent), QStringLiteral("percentComplete"));
}

void KRCalTask::skipOccurrence()
{
    // Completing comes first, so that a repeating task can make its next instance from this one's
    // dates and rule before it is deleted. A task without a next instance is simply removed.
    setIsCompleted(true);
    if (KRModelStore* s = store())
        s->deleteObject(self());
}

void KRCalTask::clearLocationAlarms()
{
    // The locations stay on the task; only the radius and beacon of monitored ones are cleared, so
    // the others aren't changed.
    for (auto& location : objectsForKey<KRLocation>(QStringLiteral("locations")))
        if (location->locationMonitoringIsActive()) {
            location->setLocationNotificationRadius(-1.0);
            location->setObject(nullptr, QStringLiteral("beacon"));
        }
}

void KRCalTask::postTaskCompletionOperations(bool complete, KRModelStore* s)
{
    // Notifications are cleared on completion only. The project check runs in both directions, but
    // after a reopening it finds this open task and leaves the project alone.
    if (complete && hasAlarm())
        clearFutureNotificationsUsingStore(s);
    _autoCompleteProjectIfNecessary();
}

void KRCalTask::_autoCompleteProjectIfNecessary()
{
    if (isEKReminder())
        return;
    // A project is itself a task, so it could be its own project and must not complete itself
    // here.
    auto p = project();
    if (!p || p.get() == this || !p->automaticallyCompleteProjectWithLastTask() || p->isCompleted())
        return;
    // One open task is enough to keep the project open. The next instance of a repeating task
    // already belongs to the project by now, so completing a repeating task doesn't complete its
    // project.
    for (auto& t : p->tasks())
        if (!t->isDeleted() && !t->isCompleted())
            return;
    p->setIsCompleted(true);
}

void KRCalTask::_updateNextActionForProject()
{
    if (isEKReminder())
        return;
    auto p = project();
    if (!p || p.get() == this || p->type() != 1 || p->isInbox())
        return;
    // The mark comes off before the project assigns next actions below, so a completed task
    // doesn't go into that step still holding it.
    if (!isDeleted() && isCompleted() && action() == KRTaskAction::NextAction)
        setValue(qint64(KRTaskAction::None), QStringLiteral("actionInteger"));
    p->setNextActionAndSortOrderForTasks(true);
    // Renumber now: the project may have no change of its own in this save.
    p->_updateNextActionAndSortOrderForTasksInThisProject();
}

void KRCalTask::setRecurrenceRule(const std::shared_ptr<KRCalRecurrenceRule>& rule, bool fixRule)
{
    // The rule object passed in is itself adjusted, before it is attached. Callers that have
    // already fitted the rule to the task pass false.
    if (rule && fixRule)
        _fixRecurrenceRule(rule.get());
    setObject(rule, QStringLiteral("recurrenceRule"));
    // Must follow setObject, because the stored flag is derived from the rule just set. A null
    // rule clears it.
    krmodel::storeDerived(*this, krmodel::Derived::HasRecurrence);
}

void KRCalTask::_fixRecurrenceRule(KRCalRecurrenceRule* rule)
{
    if (!rule)
        return;
    // The next date counts from whenever the task is completed, so a fixed pattern of days would
    // pull it back to set dates. Depending on the rule's type, the fixed days or months are
    // removed and the rest of the rule stays.
    if (recurrenceType() == 1) {
        KRModelStore* s = store();
        // Nth weekdays are objects of their own, so they are deleted from the store instead of
        // being set to null like the day lists.
        auto deleteNthWeekdays = [&] {
            for (auto& nth : rule->objectsForKey(QStringLiteral("nthWeekDaysOfTheMonth")))
                if (s)
                    s->deleteObject(nth);
        };
        switch (rule->recurrenceType()) {
        case 1:
            // Written only when there is something to remove, so a rule that already fits doesn't
            // count as changed.
            if (!rule->daysOfTheWeek().value_or(QList<int>()).isEmpty())
                rule->setValue(QVariant(), QStringLiteral("daysOfTheWeek"));
            break;
        case 2:
            if (!rule->daysOfTheMonth().value_or(QList<int>()).isEmpty() || rule->countForKey(QStringLiteral("nthWeekDaysOfTheMonth")) > 0) {
                rule->setValue(QVariant(), QStringLiteral("daysOfTheMonth"));
                deleteNthWeekdays();
            }
            break;
        case 3:
            if (!rule->monthsOfTheYear().value_or(QList<int>()).isEmpty() || !rule->daysOfTheWeek().value_or(QList<int>()).isEmpty() || rule->countForKey(QStringLiteral("nthWeekDaysOfTheMonth")) > 0) {
                rule->setValue(QVariant(), QStringLiteral("daysOfTheWeek"));
                rule->setValue(QVariant(), QStringLiteral("monthsOfTheYear"));
                deleteNthWeekdays();
            }
            break;
        default: break;
        }
        return;
    }
    // A task repeating from its start uses the start date, others the due date. Without that date
    // there is nothing to fit the rule to, and it stays as given.
    const platform::TimeValue anchor = recurrenceType() == 2 ? startTime() : endTime();
    if (!platform::isNoDate(anchor))
        rule->makeRuleExplicitForTime(anchor);
}

// ---- Subtasks ----

QString KRCalTask::isChecklistItemPredicateFormat() { return QStringLiteral("typeInteger != nil AND typeInteger == 1 AND parentTask != nil"); }

void KRCalTask::addSubTasksObject(const std::shared_ptr<KRCalTask>& child)
{
    addObject(child, QStringLiteral("subTasks"));
    // The stored child count is derived from subTasks, so this method and the two below refresh it
    // after their change. Code that writes the relationship directly would leave the count out of
    // date.
    krmodel::storeDerived(*this, krmodel::Derived::ChildCount);
}

void KRCalTask::removeSubTasksObject(const std::shared_ptr<KRCalTask>& child)
{
    removeObject(child, QStringLiteral("subTasks"));
    krmodel::storeDerived(*this, krmodel::Derived::ChildCount);
}

void KRCalTask::setSubTasks(const std::vector<std::shared_ptr<KRCalTask>>& children)
{
    setObjects(ObjectList(children.begin(), children.end()), QStringLiteral("subTasks"));
    krmodel::storeDerived(*this, krmodel::Derived::ChildCount);
}

std::vector<std::shared_ptr<KRCalTask>> KRCalTask::sortedSubtasks() const
{
    auto list = subTasks();
    // Sorts a local list, so the stored relationship keeps its order. Subtasks that compare equal
    // keep their order too.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return KRCompareTasksByTitle(a.get(), b.get(), nullptr) < 0; });
    return list;
}

void KRCalTask::removeChildren()
{
    // The subtasks aren't deleted; they live on as tasks without a parent.
    for (auto& child : subTasks())
        child->setParentTask(nullptr);
}

void KRCalTask::becomeTheParentOfThisNewTask(KRCalTask* child)
{
    if (!child)
        return;
    // Kept aside because the copy below overwrites the child's title, the one text the new task
    // should keep.
    const QString title = child->title();
    child->copyPropertiesFromObject(*this, false);
    // The copied properties come from the parent, so the flag is derived again from the rule that
    // the child really has.
    krmodel::storeDerived(*child, krmodel::Derived::HasRecurrence);
    child->setCalendar(calendar());
    child->setValue(qint64(0), QStringLiteral("percentComplete"));
    // Under a parent of this type the child starts without dates, action, priority or flag. Under
    // others it keeps the copied dates and also takes on context and tags.
    if (type() == 1) {
        child->setEndTime(platform::noDateTime);
        child->setStartTime(platform::noDateTime);
        child->setAction(KRTaskAction::None);
        child->setPriority(KRTaskPriority::None);
        child->setFlagged(false);
    } else {
        child->setContext(context());
        child->setObjects(objectsForKey(QStringLiteral("tags")), QStringLiteral("tags"));
        child->setCompletedTime(platform::noDateTime);
    }
    child->setTitle(title);
    // A new task has no subtasks of its own, so the list is emptied and its count refreshed.
    child->setSubTasks({});
    child->setParentTask(std::static_pointer_cast<KRCalTask>(self()));
    child->setProject(project());
}

void KRCalTask::copyTaskDataFromTask(const KRCalTask& source, bool includingChildren)
{
    KRModelStore* s = store();
    // The source's class decides this, so applying a template and copying an ordinary task differ
    // in how properties are copied.
    const bool fromTemplate = dynamic_cast<const KRCalTaskTemplate*>(&source) != nullptr;
    // These values are derived from the source's own relationships. A task with 3 subtasks, copied
    // without them, would otherwise claim to have 3.
    static const QSet<QString> skipped{QStringLiteral("childCountInternal"), QStringLiteral("alarmCountInternal"),
                                       QStringLiteral("locationCountInternal"), QStringLiteral("notesInfoCountInternal"),
                                       QStringLiteral("hasRecurrenceInternal")};
    copyPropertiesFromObject(source, fromTemplate, skipped);
    setCreatedTime(platform::currentTime());
    setCalendar(source.calendar());
    // A project isn't filed under another project, so this link is left out when the target is
    // one.
    if (!dynamic_cast<KRProject*>(this))
        setProject(source.project());
    setContext(source.context());
    setObjects(source.objectsForKey(QStringLiteral("tags")), QStringLiteral("tags"));
    setIsCompleted(false);
    // The identifier belongs to the source. applyTemplateToTask therefore reads its marker from
    // the template and not from the copy.
    setValue(QVariant(), QStringLiteral("externalIdentifier"));
    // A UID names one item.
    setICalUID(QString());
    // Alarms, attachments, locations, subtasks and rules need new objects in a store, so without
    // one the copy ends with the plain values and links set above.
    if (!s)
        return;
    // Each object is copied, not shared, so editing the copy's alarm leaves the source's alone.
    // The new list replaces what the target held under that key.
    auto copyEach = [&](const QString& key, const QString& className) {
        ObjectList copies;
        for (auto& item : source.objectsForKey(key)) {
            auto copy = std::dynamic_pointer_cast<KRCalStoreObject>(s->insertNewObjectOfType(className));
            if (!copy)
                continue;
            copy->copyPropertiesFromObject(*item, true);
            copies.push_back(copy);
        }
        setObjects(copies, key);
    };
    copyEach(QStringLiteral("alarms"), QStringLiteral("KRCalAlarm"));
    copyEach(QStringLiteral("attachments"), QStringLiteral("KRCalAttachmentInfo"));
    if (includingChildren) {
        std::vector<std::shared_ptr<KRCalTask>> children;
        for (auto& child : source.subTasks()) {
            // Subtasks take the class of this object, not that of the source: they become
            // templates when a template is made, and plain tasks when it is applied to one.
            auto copy = std::dynamic_pointer_cast<KRCalTask>(s->insertNewObjectOfType(className()));
            if (!copy)
                continue;
            // False ends the copying at one level, so subtasks of subtasks aren't copied.
            copy->copyTaskDataFromTask(*child, false);
            children.push_back(copy);
        }
        setSubTasks(children);
    }
    copyEach(QStringLiteral("locations"), QStringLiteral("KRLocation"));
    if (source.hasNotes())
        setNotes(source.notes());
    auto sourceRule = source.recurrenceRule();
    // Checklist items don't repeat on their own, nor does a copy of type 1 whose source has a
    // parent. Setting a null rule also renews the derived flag, which the property copy skipped.
    if (!sourceRule || !source.hasRecurrence() || isChecklistItem() || (type() == 1 && source.parentTask())) {
        setRecurrenceRule(nullptr, false);
    } else {
        auto rule = s->insertNewObjectOfType<KRCalRecurrenceRule>();
        rule->copyDataFromRecurrenceRule(*sourceRule);
        // The rule is fitted to this task's repeat kind and dates, so it comes after the
        // properties have been copied.
        setRecurrenceRule(rule, true);
    }
}

// ---- Templates ----

QString KRCalTaskTemplate::effectiveTitle() const
{
    // The template's own name comes first, then the title its tasks will get, then a fixed text,
    // so a menu entry is never blank.
    if (!templateTitle().isEmpty())
        return templateTitle();
    const QString t = titleAndIconString();
    return t.isEmpty() ? QStringLiteral("Unnamed Template") : t;
}

void KRCalTaskTemplate::_myWillSave()
{
    // Once the template has a name of its own, the default title is only filler and would be
    // passed to tasks made from it. A title that the user typed is kept.
    if (!templateTitle().isEmpty() && title() == DefaultTitle())
        setValue(QString(), QStringLiteral("title"));
}

std::shared_ptr<KRCalTaskTemplate> KRCalTaskTemplate::taskTemplate()
{
    KRModelStore* s = KRModelStore::defaultCalendarStore();
    if (!s)
        return nullptr;
    auto t = s->insertNewObjectOfType<KRCalTaskTemplate>();
    if (t)
        t->setCalendar(s->defaultTaskCalendar());
    return t;
}

// Dues below nine days are relative: whole days after the day of application plus a time of day
// read on the wall clock (hours, minutes and seconds), so 14:30 stays 14:30 on days whose
// midnight has another offset.
static constexpr double kRelativeDueLimit = 777600.0;

static double wallClockSecondsOfDay(platform::TimeValue t)
{
    const double floating = floatingTimeFromTime(t);
    // floor() rounds down for times before the reference date too: -3600 gives -1 day, hence 82800
    // seconds or 23:00, where cutting off towards zero would leave a negative time of day.
    return floating - std::floor(floating / 86400.0) * 86400.0;
}

static platform::TimeValue relativeDueOnToday(double relative)
{
    // Midnight today on the wall clock, to which the relative due is added before the zone's
    // offset comes in. 52200 gives 14:30 today, and 138600 (86400 + 52200) gives 14:30 tomorrow.
    const double todayFloating = double(dayNumberForTime(defaultTimeZone(), platform::currentTime())) * 86400.0;
    return timeFromFloatingTime(todayFloating + relative);
}

std::shared_ptr<KRCalTask> KRCalTask::insertNewTemplateObject()
{
    KRModelStore* s = KRModelStore::defaultCalendarStore();
    if (!s)
        return nullptr;
    auto m = s->insertNewObjectOfType<KRCalTaskTemplate>();
    if (!m)
        return nullptr;
    m->copyTaskDataFromTask(*this, true);
    // A timed due keeps its time of day on the day of application; a date-only one ends that day.
    const platform::TimeValue due = dueTime();
    // A due at 14:30 is stored as 52200, whatever its day. One at exactly midnight would give 0
    // and is raised to 1, the value that date-only tasks get.
    if (!platform::isNoDate(due) && dueDateIncludesTime())
        m->setEndTime(std::max(1.0, wallClockSecondsOfDay(due)));
    else
        m->setEndTime(1.0);
    m->setIsEKReminder(false);
    // The template itself isn't a system reminder; this marker tells applyTemplateToTask to make
    // one. It must be written after copyTaskDataFromTask, which clears the identifier.
    if (isEKReminder())
        m->setValue(QStringLiteral("ekreminder"), QStringLiteral("externalIdentifier"));
    // Only the template on top is offered in the menu, so the templates made for its subtasks are
    // hidden and have no name of their own.
    for (auto& child : m->subTasks())
        if (dynamic_cast<KRCalTaskTemplate*>(child.get())) {
            child->setValue(false, QStringLiteral("showInMenu"));
            child->setValue(QVariant(), QStringLiteral("templateTitle"));
        }
    // The localized text has the placeholder %@, which QString::arg() doesn't know, so it is
    // replaced by hand.
    qInfo().noquote() << krmodel::localized(QStringLiteral("Template %@ Made…")).replace(QStringLiteral("%@"), m->title());
    return m;
}

void KRCalTaskTemplate::applyTemplateToTask(KRCalTask* task) const
{
    KRModelStore* s = KRModelStore::defaultCalendarStore();
    if (!task || !s)
        return;
    // Overwrites the task's own values, subtasks included, so anything that must differ from the
    // template is set below.
    task->copyTaskDataFromTask(*this, true);
    const platform::TimeValue templateStart = startTime();
    const platform::TimeValue due = dueTime();
    // A template without a due date gives a task without dates. A due below the limit is turned
    // into a time counted from today, and one at or above it is a real date that stays as copied.
    if (platform::isNoDate(due)) {
        task->setIsAllDayFlag(true);
        task->setEndTime(platform::noDateTime);
        task->setStartTime(platform::noDateTime);
    } else if (due < kRelativeDueLimit) {
        task->setIsAllDayFlag(isAllDay());
        task->setEndTime(relativeDueOnToday(due));
    }
    if (externalIdentifier() == QLatin1String("ekreminder")) {
        task->setCalendar(KRCalCalendar::KRBuiltInReminderCalendarUsingStore(s));
        task->setIsEKReminder(true);
    } else {
        task->setIsEKReminder(false);
    }
    // The copied rule was fitted to the template's own dates. It is detached before it is deleted,
    // so the task doesn't point at a deleted object and its repeat flag is renewed.
    if (auto copied = task->recurrenceRule()) {
        task->setRecurrenceRule(nullptr, false);
        s->deleteObject(copied);
    }
    if (auto rule = recurrenceRule()) {
        auto fresh = s->insertNewObjectOfType<KRCalRecurrenceRule>();
        fresh->copyDataFromRecurrenceRule(*rule);
        // The pattern moves from the template's start to the new task's due day.
        fresh->updateRuleFromOriginalTime(templateStart, task->dueTime());
        // Passed without fixing, because the rule has just been moved to the task's due date,
        // which must be set before this point.
        task->setRecurrenceRule(fresh, false);
    }
}
