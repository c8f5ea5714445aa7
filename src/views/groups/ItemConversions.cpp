/*
 * Converts a task to an event, an event to a task, or a task to a project, creating the result in
 * the default store. The conversions between task and event copy alarms, locations, attachments
 * and the recurrence rule through copySharedParts and copyRule, so the source keeps its own.
 * convertTaskToProject instead moves the subtasks over, deletes the task and calls saveChanges,
 * which the other two do not. Each returns null when its new object can't be made.
 */
#include "views/groups/ItemConversions.h"

#include "common/date/DateFunctions.h"
#include "common/helpers/SharedHelpers.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/KRReminderBridge.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "views/groups/GroupSupport.h"

using namespace groupsupport;

namespace ItemConversions {
namespace {

constexpr qint64 kAllDaySeconds = 86400;
constexpr qint64 kChecklistType = 1;

// New alarms, places and attachments of the source, for the target item in the default store.
struct SharedParts {
    std::vector<std::shared_ptr<KRCalAlarm>> alarms;
    std::vector<std::shared_ptr<KRLocation>> locations;
    objectstore::ObjectList attachments;
};

// The copies are already in the store but belong to no item until the caller attaches them, so
// both callers first make sure that their target exists. A part whose copy can't be made is
// skipped and the rest go on.
SharedParts copySharedParts(const KRCalCalendarItemProtocol& source)
{
    KRCalCalendarStore& s = store();
    SharedParts parts;
    for (const auto& alarm : source.objectsForKey<KRCalAlarm>(QStringLiteral("alarms")))
        if (auto copy = s.insertNewObjectOfType<KRCalAlarm>()) {
            copy->copyPropertiesFromObject(*alarm, true);
            parts.alarms.push_back(copy);
        }
    for (const auto& location : source.objectsForKey<KRLocation>(QStringLiteral("locations")))
        if (auto copy = s.insertNewObjectOfType<KRLocation>()) {
            copy->copyPropertiesFromObject(*location, true);
            parts.locations.push_back(copy);
        }
    for (const auto& attachment : source.attachments())
        if (auto copy = attachment->copyIntoStore(&s))
            parts.attachments.push_back(copy);
    return parts;
}

std::shared_ptr<KRCalRecurrenceRule> copyRule(const std::shared_ptr<KRCalRecurrenceRule>& rule)
{
    if (!rule)
        return nullptr;
    auto copy = store().insertNewObjectOfType<KRCalRecurrenceRule>();
    if (copy)
        copy->copyDataFromRecurrenceRule(*rule);
    return copy;
}

// The event's times from the task's dates (phase 2 of eventFromTask).
void setEventTimes(KRCalEvent& event, const KRCalTask& task, bool allDay)
{
    const auto& zone = defaultTimeZone();
    const qint64 duration = settings().integerForKey(KRDefaultKeys::KRDefaultNewEventDuration);
    const bool hasStart = !platform::isNoDate(task.startTime());
    const bool hasDue = !platform::isNoDate(task.dueTime());
    platform::TimeValue start = platform::noDateTime;
    platform::TimeValue end = platform::noDateTime;
    // Without dates the start is today's default. A default duration of 86400 seconds selects an
    // all-day event, and end then stays unset until the all-day step below fills it.
    if (!hasStart && !hasDue) {
        start = defaultStartTimeForDay(zone, now());
        if (duration == kAllDaySeconds)
            allDay = true;
        else
            end = start + double(duration);
    } else if (hasDue) {
        // The due date decides over the start date and becomes the end: due 15:00 with a duration
        // of 1800 gives 14:30 to 15:00. A due date without a time makes the event all-day even if
        // the start has one.
        allDay = allDay || !task.dueDateIncludesTime();
        end = task.dueTime();
        start = end - double(duration);
    } else {
        allDay = allDay || !task.startDateIncludesTime();
        start = task.startTime();
        end = start + double(duration);
    }
    if (allDay) {
        // Both bounds come from the day holding start, so an all-day event covers one day of the
        // default time zone, whatever end was worked out above.
        end = endOfDayForTime(zone, start);
        start = startOfDayForTime(zone, start);
    }
    event.setIsAllDay(allDay);
    event.setStartTime(start);
    event.setEndTime(end);
}

} // namespace

QString checklistText(const KRCalTask& task)
{
    QString text = task.notes();
    text += QStringLiteral("\n%1\n").arg(localized(QStringLiteral("Checklist")));
    // Both values go in one arg call, so a title containing %1 isn't itself filled in. An open
    // item Map gives "- [ ] Map", a completed one "- [X] Map".
    for (const auto& item : task.sortedSubtasks())
        text += QStringLiteral("- [%1] %2\n").arg(item->isCompleted() ? QStringLiteral("X") : QStringLiteral(" "), item->title());
    return text;
}

std::shared_ptr<KRCalEvent> eventFromTask(const KRCalTask& task)
{
    KRCalCalendarStore& s = store();
    // Phase 1: the event in the default event calendar, with the values the two kinds share.
    const auto calendar = s.defaultEventCalendar();
    // The calendar's class picks the event's class; a missing calendar fails the cast and leads to
    // a plain KRCalEvent.
    const bool system = std::dynamic_pointer_cast<KRCalCalendarEK>(calendar) != nullptr;
    auto event = std::dynamic_pointer_cast<KRCalEvent>(s.insertNewObjectOfType(system ? QStringLiteral("KRCalEventEK") : QStringLiteral("KRCalEvent")));
    if (!event)
        return nullptr;
    event->setCalendar(calendar);
    event->setTitle(task.title());
    event->setUrl(task.url());
    event->setSensitivity(task.sensitivity());
    // setEventTimes can turn this flag on but never off.
    const bool allDay = !task.startDateIncludesTime() && !task.dueDateIncludesTime();
    // Only a task of type 1 has its subtasks written out, as text; subtasks of other tasks don't
    // reach the event.
    event->setNotes(task.type() == kChecklistType ? checklistText(task) : task.notes());
    SharedParts parts = copySharedParts(task);
    for (const auto& alarm : parts.alarms)
        event->addAlarm(alarm);
    event->setLocations(parts.locations);
    // The event keeps its own copies: handing it the task's attachment objects would take them
    // from the task.
    event->setObjects(parts.attachments, QStringLiteral("attachments"));
    if (auto rule = copyRule(task.recurrenceRule()))
        event->setRecurrenceRule(rule, true);
    if (!system) {
        event->setTags(task.tags());
        event->setIcon(task.icon());
    }
    // Phase 2: the times.
    setEventTimes(*event, task, allDay);
    return event;
}

std::shared_ptr<KRCalTask> taskFromEvent(const KRCalEvent& event)
{
    KRCalCalendarStore& s = store();
    auto task = KRCalTask::taskWithDefaults();
    if (!task)
        return nullptr;
    task->setTitle(event.title());
    task->setValue(event.url().isNull() ? QVariant() : QVariant(event.url()), QStringLiteral("url"));
    task->setNotes(event.notes());
    task->setSensitivityCode(event.sensitivity());
    task->setIcon(event.icon());
    const bool timed = !event.isAllDay();
    task->setDueDateIncludesTime(timed);
    task->setStartDateIncludesTime(timed);
    task->setStartTime(event.startTime());
    task->setDueTime(event.endTime());
    task->setCalendar(s.defaultTaskCalendar());
    task->setPriority(settings().integerForKey(KRDefaultKeys::KRTaskDefaultImportance));

    // Tags: the event's (as this store's objects), the project's companion, the default task tags.
    objectstore::ObjectList tags;
    // Duplicates are found by pointer, which is why the event's tags are first looked up in this
    // store. The first occurrence fixes the order.
    const auto addTag = [&](const objectstore::ObjectPtr& tag) {
        if (tag && std::find(tags.begin(), tags.end(), tag) == tags.end())
            tags.push_back(tag);
    };
    for (const auto& tag : event.tags())
        addTag(s.objectWithID(tag->objectID()));
    // Read before the reminder branch below can set another project, so the tag belongs to the
    // project the task has at this point.
    if (const auto project = task->project())
        addTag(project->companionTag());
    for (const QVariant& uri : settings().objectForKey(KRDefaultKeys::KRDefaultTagsTasks).toList())
        if (auto tag = std::dynamic_pointer_cast<KRTag>(s.objectWithURI(QUrl(uri.toString()))))
            addTag(tag);
    if (!tags.empty())
        task->setObjects(tags, QStringLiteral("tags"));

    if (KRCalTask::newTasksAreReminders()) {
        task->setIsEKReminder(true);
        task->setProject(EventKitController::defaultEKProjectUsingStore(&s));
    } else if (KRCalTask::taskMode() == 0) {
        task->setFCPriority(KRCalFCPriority(QString()));
    }
    // The recurrence type is reset only when there is a rule copy to set.
    if (auto rule = copyRule(event.recurrenceRule())) {
        task->setRecurrenceType(0);
        task->setRecurrenceRule(rule, true);
    }
    SharedParts parts = copySharedParts(event);
    for (const auto& alarm : parts.alarms)
        task->addObject(alarm, QStringLiteral("alarms"));
    for (const auto& location : parts.locations)
        task->addObject(location, QStringLiteral("locations"));
    for (const auto& attachment : parts.attachments)
        task->addObject(attachment, QStringLiteral("attachments"));
    return task;
}

// Besides the moved subtasks, only the title, the icon and the first sync account are carried
// over. The task must be owned by a shared_ptr, as shared_from_this throws otherwise, and callers
// must not go on using it as a stored item.
std::shared_ptr<KRProject> convertTaskToProject(KRCalTask& task)
{
    KRCalCalendarStore& s = store();
    auto project = s.insertNewObjectOfType<KRProject>();
    if (!project)
        return nullptr;
    project->setTitle(task.title());
    project->setIcon(task.icon());
    if (const auto calendar = task.calendar()) {
        const auto accounts = calendar->syncAccounts();
        if (!accounts.empty())
            project->setObjects({accounts.front()}, QStringLiteral("syncAccounts"));
    }
    // Subtasks are detached before the deletion below, so the task is no longer their parent when
    // it goes.
    for (const auto& subtask : task.sortedSubtasks()) {
        subtask->setProject(project);
        subtask->setParentTask(nullptr);
        subtask->setType(0);
    }
    s.deleteObject(task.shared_from_this());
    // One save covers the new project, the moved subtasks and the deletion.
    s.saveChanges();
    return project;
}

} // namespace ItemConversions
