/*
 * Drives the context menu of the selected tasks. The selection is kept either as task rows or as
 * view objects, and selection() turns both into elements that validation reads. When the menu is
 * about to show, menuNeedsUpdate enables the plain items and prepares the project, context and
 * action submenus for a single task. A chosen item reaches its command through the selector table
 * in dispatch, while submenu choices arrive through the group controllers' delegate call or a
 * connected action. Field edits such as star and due date run through forEachTask, which looks
 * tasks up by identifier and saves once.
 */
#include "views/groups/menus/TaskRowMenuController.h"
#include "platform/StaticInit.h"

#include "common/date/DateFunctions.h"
#include "common/helpers/SharedHelpers.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRProject.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "viewobjects/VQCalendarItem.h"
#include "views/groups/ItemConversions.h"
#include "views/groups/KRGroupManager.h"
#include "views/groups/menus/RowMenuServices.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

using namespace rowmenus;

namespace {

const QString kTaskNibName = QStringLiteral("TaskRowMenuController");
// The two group submenus share one delegate callback, so these identifiers are what tells a
// project choice from a context choice there.
const QString kProjectPopupKey = QStringLiteral("kProjectPopupKey");
const QString kContextPopupKey = QStringLiteral("kContextPopupKey");

// The selector strings are matched as text in dispatch and validateMenuItem, so renaming one here
// means renaming it there too; a string that dispatch does not know does nothing. The Project,
// Context and Action entries carry no selector and are found by their tags.
const std::vector<MenuEntry>& taskMenuItems()
{
    static const std::vector<MenuEntry> items{
        {"toggleCompletion:", "Mark as Complete", TaskRowMenuController::kCompletionTag},
        {"toggleFlag:", "Make Starred", TaskRowMenuController::kStarTag},
        {"", "-"},
        {"", "Project", TaskRowMenuController::kProjectTag},
        {"", "Context", TaskRowMenuController::kContextTag},
        {"", "Action", TaskRowMenuController::kActionTag},
        {"", "-"},
        {"makeDueToday:", "Due Today"},
        {"makeDueTomorrow:", "Due Tomorrow"},
        {"skipOccurrence:", "Skip Occurrence", TaskRowMenuController::kSkipTag},
        {"", "-"},
        {"convertToProject:", "Convert to Project"},
        {"convertToEvent:", "Convert to Event"},
        {"makeTemplate:", "Make Template"},
        {"share:", "Share"},
        {"", "-"},
        {"cut:", "Cut"},
        {"copy:", "Copy"},
        {"paste:", "Paste"},
        {"duplicate:", "Duplicate"},
        {"delete:", "Delete"},
    };
    return items;
}

} // namespace

TaskRowMenuController::TaskRowMenuController(QObject* parent)
    : RowMenuController(kTaskNibName, taskMenuItems(), localized(QStringLiteral("Task")), parent)
{
}

void TaskRowMenuController::setTaskRows(TaskRowList rows)
{
    // An engaged optional marks rows as the source even when the list is empty. selection(),
    // rowIDs() and toggleCompletion() test it, so the view objects are dropped to keep one source
    // at a time.
    m_taskRows = std::move(rows);
    m_items.clear();
}

void TaskRowMenuController::setTaskItems(std::vector<std::shared_ptr<VQCalendarItem>> items)
{
    m_items = std::move(items);
    // Resetting to nullopt, rather than to an empty list, is what makes selection() read m_items.
    m_taskRows.reset();
}

std::vector<TaskRowMenuController::Element> TaskRowMenuController::selection() const
{
    // Null entries are skipped, but an element may still carry a null identifier, which lookUp()
    // and the system check in validateMenuItem both tolerate.
    std::vector<Element> out;
    if (m_taskRows) {
        for (const auto& row : *m_taskRows)
            if (row)
                out.push_back({row->corvaneID, row->isCompleted(), row->hasRecurrence, row->flagged});
        return out;
    }
    // View objects leave the star unset here; validateMenuItem then reads it from the store, and
    // only when it validates the star item.
    for (const auto& item : m_items)
        if (item)
            out.push_back({item->corvaneID(), item->isCompleted(), item->calendarItemIsRecuring(), std::nullopt});
    return out;
}

std::optional<QList<CorvaneIDPtr>> TaskRowMenuController::rowIDs() const
{
    // No value means that the selection is not made of rows, which differs from an empty list of
    // rows. Rows without an identifier are left out, so the result can be shorter than
    // selection().
    if (!m_taskRows)
        return std::nullopt;
    QList<CorvaneIDPtr> ids;
    for (const auto& row : *m_taskRows)
        if (row && row->corvaneID)
            ids << row->corvaneID;
    return ids;
}

std::optional<QVariantMap> TaskRowMenuController::dictionaryForObject(const objectstore::ObjectPtr& object) const
{
    // The cast is the filter: an object that is not a task yields no dictionary.
    return std::dynamic_pointer_cast<KRCalTask>(object) ? VQItemDictionaryForTask(object, std::nullopt) : std::nullopt;
}

std::shared_ptr<KRCalTask> TaskRowMenuController::lookUp(const CorvaneIDPtr& id) const
{
    // A null identifier, a missing object and an object of another class all come back as null, so
    // callers need a single check.
    return id ? std::dynamic_pointer_cast<KRCalTask>(menuStore()->fetchObjectWithID(id)) : nullptr;
}

// The identifiers must not be null, because the log line for a missing task dereferences them.
// With three identifiers of which the second is gone, two tasks are changed, one line is logged
// and one save follows.
void TaskRowMenuController::forEachTask(const QList<CorvaneIDPtr>& ids, const std::function<void(KRCalTask&)>& change)
{
    for (const auto& id : ids)
        if (auto task = lookUp(id))
            change(*task);
        else
            KR_LOG_INFO(QStringLiteral("Task menu: %1 is gone").arg(id->stringValue()));
    menuStore()->saveChanges();
}

void TaskRowMenuController::menuDidLoad()
{
    if (QMenu* m = menu())
        if (QMenu* actions = submenuOf(*m, kActionTag)) {
            // The submenu has to be filled before the loop, since items added later would have no
            // connection to actionSelected. The tag is read when an item is triggered and becomes
            // the task's action value as it stands.
            rowMenuServices().fillActionMenu(*actions);
            for (QAction* item : actions->actions())
                connect(item, &QAction::triggered, this, [this, item] { actionSelected(tagOf(item)); });
        }
}

void TaskRowMenuController::dispatch(QAction* item)
{
    // Cut, copy and paste are inherited members; their pointers convert to this class's pointer
    // type, so they fit the same table.
    static const std::map<QString, void (TaskRowMenuController::*)()> commands{
        {QStringLiteral("toggleCompletion:"), &TaskRowMenuController::toggleCompletion},
        {QStringLiteral("toggleFlag:"), &TaskRowMenuController::toggleFlag},
        {QStringLiteral("makeDueToday:"), &TaskRowMenuController::makeDueToday},
        {QStringLiteral("makeDueTomorrow:"), &TaskRowMenuController::makeDueTomorrow},
        {QStringLiteral("skipOccurrence:"), &TaskRowMenuController::skipOccurrence},
        {QStringLiteral("convertToProject:"), &TaskRowMenuController::convertToProject},
        {QStringLiteral("convertToEvent:"), &TaskRowMenuController::convertToEvent},
        {QStringLiteral("makeTemplate:"), &TaskRowMenuController::makeTemplate},
        {QStringLiteral("cut:"), &TaskRowMenuController::cut},
        {QStringLiteral("copy:"), &TaskRowMenuController::copy},
        {QStringLiteral("paste:"), &TaskRowMenuController::paste},
        {QStringLiteral("duplicate:"), &TaskRowMenuController::duplicate},
    };
    const QString selector = selectorOf(item);
    // Delete stays out of the table because deleteTaskItems returns a list and does not match the
    // table's void signature.
    if (selector == QLatin1String("delete:"))
        deleteTaskItems();
    else if (const auto it = commands.find(selector); it != commands.end())
        (this->*(it->second))();
}

// ---- validation ----

bool TaskRowMenuController::validateMenuItem(QAction* item)
{
    // The checks run in order and the first that applies decides. Items without a rule of their
    // own end up enabled, as long as they have the selection they require.
    const std::vector<Element> selected = selection();
    const QString selector = selectorOf(item);
    const qint64 tag = tagOf(item);
    if (selected.empty() && requiresSelection(item))
        return false;
    if (selector == QLatin1String("share:"))
        return false;
    if (selector == QLatin1String("paste:"))
        return VQMenuController::canPasteType(VQMenuController::PasteKind::Task);
    // Both commands work on the first selected identifier alone, so they are offered for exactly
    // one task.
    if (selector == QLatin1String("makeTemplate:") || selector == QLatin1String("convertToEvent:"))
        return selected.size() == 1;
    if (tag == kCompletionTag && selector == QLatin1String("toggleCompletion:")) {
        if (selected.empty())
            return true;
        // The title can name just one direction, so a mixed selection disables the item: two
        // completed tasks and one open task return false at the open one. If all agree, the title
        // names the opposite of their state.
        const bool first = selected.front().isCompleted;
        for (const Element& e : selected)
            if (e.isCompleted != first)
                return false;
        item->setText(localized(first ? QStringLiteral("Mark as Uncomplete") : QStringLiteral("Mark as Complete")));
        return true;
    }
    const bool isStar = tag == kStarTag && selector == QLatin1String("toggleFlag:");
    const bool isSkip = tag == kSkipTag && selector == QLatin1String("skipOccurrence:");
    // Past this line the selection is not empty and the item is star, skip or convert to project.
    // The call to front() at the end relies on that.
    if (selected.empty() || !(isStar || isSkip || selector == QLatin1String("convertToProject:")))
        return true;
    // An element without an identifier counts as not being a system object.
    const auto isSystem = [](const Element& e) { return e.id && e.id->isIDForEKObject(); };
    if (isStar) {
        // Holds the star state seen so far and is empty only before the first element. Flags of
        // true, true, false stop at the third element and disable the item.
        std::optional<bool> state;
        for (const Element& e : selected) {
            if (isSystem(e))
                return false;
            // Rows bring the flag with them, while view objects need a lookup; a task that is no
            // longer found counts as not starred.
            bool flagged = false;
            if (e.flagged)
                flagged = *e.flagged;
            else if (const auto task = lookUp(e.id))
                flagged = task->flagged();
            if (state && *state != flagged)
                return false;
            state = flagged;
        }
        item->setText(localized(state.value_or(false) ? QStringLiteral("Remove Star") : QStringLiteral("Make Starred")));
        return true;
    }
    // One task that does not recur, or one system object, is enough to disable skipping for the
    // whole selection.
    if (isSkip)
        return std::all_of(selected.begin(), selected.end(), [&](const Element& e) { return e.recurring && !isSystem(e); });
    return !isSystem(selected.front()); // convert to project
}

void TaskRowMenuController::menuNeedsUpdate()
{
    QMenu* m = menu();
    if (!m)
        return;
    // Items that open a submenu are passed over, because prepareSingleTaskSubmenus enables them by
    // rules of its own.
    for (QAction* item : m->actions())
        if (!item->isSeparator() && !item->menu())
            item->setEnabled(validateMenuItem(item));
    prepareSingleTaskSubmenus(*m);
}

void TaskRowMenuController::prepareSingleTaskSubmenus(QMenu& m)
{
    QMenu* projects = submenuOf(m, kProjectTag);
    QMenu* contexts = submenuOf(m, kContextTag);
    QMenu* actions = submenuOf(m, kActionTag);
    const std::vector<Element> selected = selection();
    // The project and context submenus show the current choice of one task, so they are off for
    // any other count. The action submenu stays on, as actionSelected sets the same action on
    // several tasks at once.
    if (selected.size() != 1) {
        if (projects)
            projects->menuAction()->setEnabled(false);
        if (contexts)
            contexts->menuAction()->setEnabled(false);
        if (actions)
            actions->menuAction()->setEnabled(true);
        return;
    }
    const auto task = lookUp(selected.front().id);
    if (!task)
        return;
    // A task without a calendar passes an empty object ID on to the project controller.
    const auto calendar = task->calendar();
    const objectstore::ObjectID calendarID = calendar ? calendar->objectID() : objectstore::ObjectID();
    if (projects) {
        projects->menuAction()->setEnabled(true);
        const auto project = task->project();
        // A new controller replaces the last one at each update, so a pointer taken from
        // projectMenuItemController() must not be kept across menu openings. The identifier is
        // built from project and calendar together, because an Inbox can exist per calendar.
        m_projectController = std::make_unique<KRGroupMenuItemController>(
            projects, project ? CorvaneID::CorvaneIDFromProject(project, calendar) : nullptr, calendarID);
        // The list, the options and the delegate are set before updateMenu(), so that they are in
        // place when it runs.
        m_projectController->groupList = KRGroupManager::sharedManager().projectGroupsIncludingAllInboxes(true, true);
        m_projectController->includeNoneOption = false;
        m_projectController->delegate = this;
        m_projectController->identifier = kProjectPopupKey;
        m_projectController->updateMenu();
        // Both "none" and "not found" mean that no project is marked. The Inbox of the built-in
        // task calendar is then selected, provided that the calendar and the Inbox both exist.
        const qint64 chosen = m_projectController->tagOfSelectedItem();
        if (chosen == KRGroupMenuItemController::tagOfNoneItem() || chosen == KRGroupMenuItemController::kNotFound) {
            const auto builtIn = KRCalCalendar::KRBuiltInTaskCalendar();
            if (builtIn && KRProject::Inbox())
                m_projectController->selectItemWithCorvaneID(CorvaneID::CorvaneIDFromProject(KRProject::Inbox(), builtIn), builtIn->objectID());
        }
    }
    if (contexts) {
        // Reminder tasks get neither a context nor an action submenu, and the controller is not
        // rebuilt for them.
        contexts->menuAction()->setEnabled(!task->isEKReminder());
        if (!task->isEKReminder()) {
            const auto context = task->context();
            m_contextController = std::make_unique<KRGroupMenuItemController>(contexts, context ? CorvaneID::CorvaneIDFromObject(context) : nullptr,
                                                                              objectstore::ObjectID());
            m_contextController->groupList = KRGroupManager::sharedManager().contextGroups();
            m_contextController->delegate = this;
            m_contextController->identifier = kContextPopupKey;
            m_contextController->updateMenu();
        }
    }
    if (actions) {
        actions->menuAction()->setEnabled(!task->isEKReminder());
        if (!task->isEKReminder()) {
            const QList<QAction*> items = actions->actions();
            // The mark goes by position: action 3 checks items[3] and unchecks the others from 1
            // to 10. The item at 0 is never touched, and a submenu of six items ends the loop at
            // 5. For the mark to land on the item the user chose, an item's tag must equal its
            // position.
            for (int i = 1; i < items.size() && i <= 10; ++i) {
                items[i]->setCheckable(true);
                items[i]->setChecked(i == task->action());
            }
        }
    }
}

void TaskRowMenuController::groupMenuItemControllerDidSelect(KRGroupMenuItemController& controller, const CorvaneIDPtr& id,
                                                             const objectstore::ObjectID& calendarID)
{
    // The calendar matters for projects alone, where it decides which calendar an Inbox stands
    // for.
    if (controller.identifier == kProjectPopupKey)
        projectSelected(id, calendarID);
    else if (controller.identifier == kContextPopupKey)
        contextSelected(id);
}

// ---- commands ----

void TaskRowMenuController::toggleFlag()
{
    // Each task is inverted on its own. The menu enables this item only when all stars agree, and
    // that is what makes the result uniform.
    forEachTask(selectedIDs(), [](KRCalTask& task) { task.setFlagged(!task.flagged()); });
}

void TaskRowMenuController::toggleCompletion()
{
    // Rows are changed through their own setter, with no lookup and no save in this method; only
    // view objects take the forEachTask path.
    if (m_taskRows) {
        for (const auto& row : *m_taskRows)
            if (row)
                row->setIsCompleted(!row->isCompleted());
        return;
    }
    forEachTask(selectedIDs(), [](KRCalTask& task) { task.setIsCompleted(!task.isCompleted()); });
}

void TaskRowMenuController::makeDueToday() { makeDueAtTime(platform::Clock::now()); }

void TaskRowMenuController::makeDueTomorrow()
{
    // Midday is taken before the day is added, so an hour gained or lost to a clock change cannot
    // push the result onto another date.
    makeDueAtTime(timeByAddingDays(middayForTime(defaultTimeZone(), platform::Clock::now()), 1));
}

void TaskRowMenuController::makeDueAtTime(platform::TimeValue due)
{
    const auto& zone = defaultTimeZone();
    forEachTask(selectedIDs(), [&](KRCalTask& task) {
        // Read before any setter runs, because all three phases measure from the old due.
        const platform::TimeValue oldDue = task.dueTime();
        const bool hadDue = !platform::isNoDate(oldDue);
        // Phase 1: a start after the new due keeps its distance in days from the due; without a
        // due there is no distance and the start moves to the new due.
        const platform::TimeValue start = task.startTime();
        // With a new due of 10 June, an old due of 16 June and a start of 14 June, the distance is
        // 2 days and the start becomes 8 June. A start on or before the new due is left alone. The
        // absolute value also puts a start that lay after the old due in front of the new one.
        if (!platform::isNoDate(start) && start > due) {
            const int days = hadDue ? int(std::llabs(daysBetweenTimes(zone, start, oldDue))) : 0;
            task.setStartTime(timeByAddingDays(due, -days));
        }
        // Phase 2: the new due keeps the old time of day.
        const platform::TimeValue newDue = hadDue && task.dueDateIncludesTime() ? timeCombiningDateAndTimeOfDay(zone, due, oldDue) : due;
        // Phase 3: weekday and month-day patterns follow the move.
        const quint64 type = task.recurrenceType();
        // Without an old due there is no origin to shift the rule from. Recurrence types 1 and 2
        // and reminder tasks keep their rule unchanged.
        if (hadDue && task.hasRecurrence() && !task.isEKReminder() && type != 1 && type != 2)
            if (auto rule = task.recurrenceRule())
                rule->updateRuleFromOriginalTime(oldDue, newDue);
        task.setDueTime(newDue);
    });
}

void TaskRowMenuController::skipOccurrence()
{
    // The answer acts on the tasks selected when asking.
    const QList<CorvaneIDPtr> ids = selectedIDs();
    // Drops the handle to an earlier alert, as the suppressed path below creates no new one.
    m_alert = nullptr;
    // The identifiers are captured by value because the answer can come after this method has
    // returned. Recurrence is checked per task at that moment, so tasks that do not repeat are
    // passed over.
    const auto skip = [this, ids] {
        forEachTask(ids, [](KRCalTask& task) {
            if (task.hasRecurrence())
                task.skipOccurrence();
        });
    };
    if (KRDefaultKeys::sharedGroupDefaults().boolForKey(kSuppressConfirmSkip)) {
        skip();
        return;
    }
    m_alert = confirm(
        m_delegate ? m_delegate->delegateWindow() : nullptr, localized(QStringLiteral("Skip Occurrence")),
        localized(QStringLiteral("Skip Occurrence Text")), {localized(QStringLiteral("OK")), localized(QStringLiteral("Cancel"))},
        [skip](bool suppress) {
            // The choice is stored before skipping, and from then on the check above goes straight
            // to skip() without asking.
            if (suppress)
                KRDefaultKeys::sharedGroupDefaults().setBool(true, kSuppressConfirmSkip);
            skip();
        },
        true);
}

void TaskRowMenuController::actionSelected(qint64 action)
{
    forEachTask(selectedIDs(), [action](KRCalTask& task) { task.setAction(action); });
}

void TaskRowMenuController::projectSelected(const CorvaneIDPtr& projectID, const objectstore::ObjectID& calendarID)
{
    // Fetched once and shared by all selected tasks. A null identifier, or one that no longer
    // leads to a project, hands a null project to the setter.
    const auto project = projectID ? std::dynamic_pointer_cast<KRProject>(menuStore()->fetchObjectWithID(projectID)) : nullptr;
    forEachTask(selectedIDs(), [&](KRCalTask& task) {
        task.setProjectAndUpdateSyncAccountForProject(project);
        // A per-calendar Inbox moves the task into its calendar; set after the project, whose
        // account rule would otherwise move it back to the default task calendar.
        if (project && project->isInbox())
            if (auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(menuStore()->objectWithID(calendarID)))
                task.setCalendar(calendar);
    });
}

void TaskRowMenuController::contextSelected(const CorvaneIDPtr& contextID)
{
    // As with projects, a null identifier reaches the tasks as a null context.
    const auto context = contextID ? std::dynamic_pointer_cast<KRContext>(menuStore()->fetchObjectWithID(contextID)) : nullptr;
    forEachTask(selectedIDs(), [&](KRCalTask& task) { task.setContext(context); });
}

void TaskRowMenuController::convertToProject()
{
    const QList<CorvaneIDPtr> ids = selectedIDs();
    // The task is looked up before asking, both for its title in the alert and to avoid a question
    // about a task that is gone.
    const auto task = ids.isEmpty() ? nullptr : lookUp(ids.front());
    if (!task)
        return;
    const CorvaneIDPtr id = ids.front();
    m_alert = confirm(m_delegate ? m_delegate->delegateWindow() : nullptr, task->title(), localized(QStringLiteral("ConvertProjectQuestion")),
                      {localized(QStringLiteral("Convert To Project")), localized(QStringLiteral("Cancel"))}, [this, id](bool) {
                          // The callback holds the identifier rather than the task, and looks it
                          // up again because the task may have been deleted while the question was
                          // open.
                          if (auto again = lookUp(id))
                              ItemConversions::convertTaskToProject(*again);
                      });
}

void TaskRowMenuController::convertToEvent()
{
    const QList<CorvaneIDPtr> ids = selectedIDs();
    const auto task = ids.isEmpty() ? nullptr : lookUp(ids.front());
    // The event is created here, before the question is asked. If that fails, the method ends and
    // the original task is not put up for deletion.
    if (!task || !ItemConversions::eventFromTask(*task))
        return;
    const CorvaneIDPtr id = ids.front();
    const QString kind = localized(QStringLiteral("Task"));
    // The question concerns the original task alone. The localized texts carry a "%@" placeholder
    // that is filled with the word for a task.
    m_alert = confirm(m_delegate ? m_delegate->delegateWindow() : nullptr,
                      localized(QStringLiteral("Delete Original %@")).replace(QStringLiteral("%@"), kind),
                      localized(QStringLiteral("DeleteAfterConversionQuestion")).replace(QStringLiteral("%@"), kind),
                      {localized(QStringLiteral("Delete")), localized(QStringLiteral("Keep"))}, [this, id](bool) {
                          if (auto again = lookUp(id)) {
                              menuStore()->deleteObject(again);
                              menuStore()->saveChanges();
                          }
                      });
    // The event is kept whatever the answer.
    menuStore()->saveChanges();
}

void TaskRowMenuController::makeTemplate()
{
    const QList<CorvaneIDPtr> ids = selectedIDs();
    const auto task = ids.isEmpty() ? nullptr : lookUp(ids.front());
    if (!task)
        return;
    // One template per title: the older one goes.
    bool replaced = false;
    // Templates are compared by exact title, including case. The search stops at the first match,
    // so one call removes at most one older template.
    menuStore()->enumerateObjectsForFetchRequest(menuStore()->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalTaskTemplate")),
                                            [&](const objectstore::ObjectPtr& object, int, bool* stop) {
                                                auto old = std::dynamic_pointer_cast<KRCalTask>(object);
                                                if (old && old->title() == task->title()) {
                                                    menuStore()->deleteObject(old);
                                                    replaced = *stop = true;
                                                }
                                            });
    // The removal is saved on its own, before the new template is inserted.
    if (replaced)
        menuStore()->saveChanges();
    task->insertNewTemplateObject();
    menuStore()->saveChanges();
}

void TaskRowMenuController::duplicateAndApplyAction(const std::function<void(KRCalTask&)>& block)
{
    menuStore()->fetchObjectsWithIDsAndPerformBlock(selectedIDs(), [&](const objectstore::ObjectPtr& object, KRCalCalendarStore* s, bool*) {
        const auto source = std::dynamic_pointer_cast<KRCalTask>(object);
        if (!source || !s)
            return;
        // The copy is made in the store handed to the block, and that same store is saved after
        // each copy.
        auto copy = s->insertNewObjectOfType<KRCalTask>();
        if (!copy)
            return;
        copy->copyTaskDataFromTask(*source, true);
        // The copy of a subtask stays under the same parent, beside its source.
        if (const auto parent = source->parentTask())
            copy->setParentTask(parent);
        // Completion is reset after the data is copied, so duplicating a finished task gives an
        // open one at 0 percent. The caller's block runs last and can override these values;
        // duplicate() passes an empty one.
        copy->setIsCompleted(false);
        copy->setPercentComplete(0);
        if (block)
            block(*copy);
        s->saveChanges();
    });
}

QList<CorvaneIDPtr> TaskRowMenuController::deleteTaskItems()
{
    const QList<CorvaneIDPtr> ids = selectedIDs();
    if (ids.isEmpty())
        return {};
    // A single task with children is enough to choose the text that mentions subtasks, so the scan
    // stops there.
    bool withSubtasks = false;
    menuStore()->fetchObjectsWithIDsAndPerformBlock(ids, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*, bool* stop) {
        const auto task = std::dynamic_pointer_cast<KRCalTask>(object);
        if (task && task->hasChildren())
            withSubtasks = *stop = true;
    });
    // Rows and view objects are copied now, because the menu may be given another selection while
    // the question is open. The delegate then receives what the user was asked about.
    const TaskRowList rows = m_taskRows.value_or(TaskRowList());
    const auto items = m_items;
    m_alert = confirm(m_delegate ? m_delegate->delegateWindow() : nullptr, localized(QStringLiteral("Delete Task")),
                      localized(withSubtasks ? QStringLiteral("Delete Tasks & Subtasks Text") : QStringLiteral("Delete Tasks Text")),
                      {localized(QStringLiteral("OK")), localized(QStringLiteral("Cancel"))}, [this, ids, rows, items](bool) {
                          menuStore()->fetchObjectsWithIDsAndPerformBlock(ids, [](const objectstore::ObjectPtr& object, KRCalCalendarStore* s, bool*) {
                              if (object && s) {
                                  s->deleteObject(object);
                                  s->saveChanges();
                              }
                          });
                          // The delegate hears of the deletion after the loop has finished, and
                          // gets the whole selection even if some of its tasks had already gone.
                          if (m_delegate)
                              m_delegate->taskRowMenuControllerDidDeleteTaskRows(*this, rows, items);
                      });
    return ids;
}

void TaskRowMenuController::pasteToHost()
{
    if (m_delegate)
        m_delegate->paste();
}

// The key in the shared group defaults under which skipOccurrence keeps the "do not ask again"
// answer. Changing the string would bring the question back for users who had turned it off.
const QString TaskRowMenuController::kSuppressConfirmSkip KR_CONSTANT_LEVEL(0) = QStringLiteral("SuppressConfirmSkipTaskOccurrence");
