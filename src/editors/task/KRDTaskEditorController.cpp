/*
 * Edits one task or task template: loads its values into the editor, tells whether they were
 * changed and writes back those that differ. Values live in members and in named Qt properties
 * that the panes are tied to. A new item is loaded from a default task made in a temporary store,
 * and the change test makes that default again to compare with. A save creates or fetches the real
 * task, then runs writeCalendar(), writeFields(), writeRepetition() and finishSave() in that order
 * over one SaveState. A template can also be laid over an open editor without saving.
 */
#include "editors/task/KRDTaskEditorController.h"

#include "editors/core/TemplateMenu.h"
#include "editors/event/EditorItemBuilding.h"
#include "editors/fields/EditorAlerts.h"
#include "editors/task/TaskPanes.h"

#include "common/codes/TaskCodes.h"
#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "common/widgets/SubDatePicker.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/NotesContainer.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "systemcalendar/EventKitController.h"
#include "viewobjects/VQContainers.h"
#include "views/groups/KRGroupManager.h"

#include <QComboBox>
#include <QToolButton>

using platform::TimeValue;
using platform::strings::localizedString;
namespace build = EditorItemBuilding;

namespace {

const QString kTaskTemplateEntity = QStringLiteral("KRCalTaskTemplate");
const QString kTaskEntity = QStringLiteral("KRCalTask");
// Kept in a template's externalIdentifier to say that it belongs to the reminder calendar:
// writeCalendar() writes it and applyTemplate() reads it back.
const QString kReminderTemplateMark = QStringLiteral("ekreminder");
const QString kProjectPopupKey = QStringLiteral("kProjectPopupKey");

// Texts from line edits: no text and an empty text are one.
bool sameText(const QString& a, const QString& b) { return a.isEmpty() ? b.isEmpty() : a == b; }
// Two invalid colours count as equal and an invalid one differs from a valid one, so having no
// colour compares as a value of its own.
bool sameColor(const QColor& a, const QColor& b) { return a.isValid() == b.isValid() && (!a.isValid() || a == b); }

// Turns the model's no-date marker into an empty optional, so stored times can be compared
// directly with those from editorTime(), and no date equals no date.
std::optional<TimeValue> storedTime(TimeValue t)
{
    return platform::isNoDate(t) ? std::nullopt : std::optional<TimeValue>(t);
}

std::optional<TimeValue> editorTime(const QObject& editor, const char* key) { return timeValueFromVariant(editor.property(key)); }

QString addressOf(const objectstore::ObjectPtr& object)
{
    return object ? object->objectID().uriRepresentation().toString() : QString();
}

QString idString(const CorvaneIDPtr& id) { return id ? id->stringValue() : QString(); }

CorvaneIDPtr idOf(const QString& text) { return text.isEmpty() ? nullptr : CorvaneID::CorvaneIDFromString(text); }

// Whether the identifier names the object; an empty identifier names no object.
bool denotes(const QString& id, const objectstore::ObjectPtr& object)
{
    // Empty text matches only a missing object: ("", null) is true, ("", project) is false, and an
    // identifier against null is false too.
    if (id.isEmpty())
        return object == nullptr;
    return object && CorvaneID::CorvaneIDFromString(id)->isIDForObject(object);
}

std::shared_ptr<KRCalTemporaryCalendarStore> scratchStore()
{
    // The store can be null, which callers must test. Automatic invalidation is off, so the
    // callers end with rollbackChanges() and invalidateStoreReference() themselves.
    auto store = KRCalTemporaryCalendarStore::TemporaryStore();
    if (store)
        store->setAutomaticallyInvalidateStore(false);
    return store;
}

// A completed task reads as 100 whatever percent it stored.
qint64 shownPercent(const KRCalTask& task) { return task.isCompleted() ? 100 : task.percentComplete(); }

QString projectIDOf(const KRCalTask& task)
{
    // The identifier is made from the project together with the task's calendar, not from the
    // project alone, and is empty when there is no project.
    const auto project = task.project();
    return project ? idString(CorvaneID::CorvaneIDFromProject(project, task.calendar())) : QString();
}

} // namespace

// One save: the target, where it lives and whether anything was written.
struct KRDTaskEditorController::SaveState {
    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRCalTask> task;
    bool changed = false;
    // The recurrence type before the save touches the task; writeFields() uses it to decide
    // whether a moved date takes the pattern with it.
    qint64 storedRepeatType = 0;
};

// The project menu has no parent, so the destructor deletes it. Template mode is set before view()
// is called, because timeChooserController() picks its pane by that mode. The template menu is
// refilled at each press of its button.
KRDTaskEditorController::KRDTaskEditorController(bool templateEditor, QObject* parent)
    : KRDCalendarItemEditorController(parent), m_projectMenu(new QMenu)
{
    setIsTemplateItem(templateEditor);
    view();
    showFlaggedButton(true);
    if (QToolButton* button = templateButton())
        connect(button, &QToolButton::pressed, this, &KRDTaskEditorController::fillTemplatesMenu);
    // A task has no availability; only the sensitivity stays.
    if (SubEditorViewController* status = subEditorFactory()->statusChooser())
        status->setProperty("showBusyStatusSelector", false);
}

KRDTaskEditorController::~KRDTaskEditorController() { delete m_projectMenu; }

// ---- ties and sections ----

SubEditorViewController* KRDTaskEditorController::timeChooserController()
{
    return isTemplateItem() ? subEditorFactory()->templateTaskTimeChooser() : subEditorFactory()->taskTimeChooser();
}

// tie() takes the pane, the pane's key and then this editor's key. Where the two names differ the
// pane uses its own wording: its end date flag, for example, is the due date flag here.
void KRDTaskEditorController::makeExtraBindings()
{
    SubEditorFactory* factory = subEditorFactory();
    if (SubEditorViewController* time = timeChooserController()) {
        for (const char* key : {"completedDate", "startDateIncludesTime", "taskRecurrenceType"})
            tie(time, key, key);
        tie(time, "endDateIncludesTime", "dueDateIncludesTime");
        tie(time, "showRepeatsWithParentOption", "parentTaskRepeats");
    }
    SubEditorViewController* contextPane = factory->contextActionChooser();
    tie(contextPane, "projectCalendarID", "calendarID");
    tie(contextPane, "context", "context");
    tie(contextPane, "taskAction", "taskAction");
    for (const char* key : {"taskPriority", "percentComplete", "accountType"})
        tie(factory->priorityPercentChooser(), key, key);
    for (const char* key : {"busyStatus", "sensitivity"})
        tie(factory->statusChooser(), key, key);
}

QList<SubEditorSectionInfo> KRDTaskEditorController::allSubEditors()
{
    QList<SubEditorSectionInfo> infos;
    for (const QString& type : {SubEditorSectionTypeIcon, SubEditorSectionTypeProjectContext,
                                SubEditorSectionTypeActionPriorityPercent, SubEditorSectionTypeTags, SubEditorSectionTypeComments})
        if (auto info = SubEditorSectionInfo::SubEditorInfoForType(type))
            infos << *info;
    return infos;
}

namespace {
bool availableForReminders(const QString& type)
{
    return type == SubEditorSectionTypeIcon || type == SubEditorSectionTypeComments
        || type == SubEditorSectionTypeActionPriorityPercent;
}
} // namespace

bool KRDTaskEditorController::enableSubEditorOptionAtIndex(int index)
{
    // For a reminder the answer depends only on the section type, and the base class is not asked.
    // Of the sections in allSubEditors(), project with context and tags are the ones refused.
    if (isReminder())
        return availableForReminders(identifierForSubEditorOptionAtIndex(index));
    return KRDCalendarItemEditorController::enableSubEditorOptionAtIndex(index);
}

QString KRDTaskEditorController::toolTipForSubEditorOptionAtIndex(int index)
{
    const QString base = KRDCalendarItemEditorController::toolTipForSubEditorOptionAtIndex(index);
    if (isReminder() && !availableForReminders(identifierForSubEditorOptionAtIndex(index)))
        return QStringLiteral("%1. %2").arg(base, localizedString(QStringLiteral("Not available for Reminders")));
    return base;
}

// Opens the sections whose values would otherwise stay out of sight. A percent of 40 opens the
// priority section; 0 or 100 does so only together with a priority.
void KRDTaskEditorController::addSectionsRequiredForCurrentTask()
{
    _addSectionsRequiredForCurrentInfo();
    if (!m_context.isEmpty() || m_taskAction != KRTaskAction::None)
        showSubEditor(SubEditorSectionTypeProjectContext, false);
    if ((m_percentComplete > 0 && m_percentComplete < 100) || m_taskPriority != KRTaskPriority::None)
        showSubEditor(SubEditorSectionTypeActionPriorityPercent, false);
}

// ---- coupled values ----

void KRDTaskEditorController::setPercentComplete(qint64 percent)
{
    // Returning on an equal value also stops a tied pane that writes the same percent back from
    // causing another signal.
    if (percent == m_percentComplete)
        return;
    m_percentComplete = percent;
    emit percentCompleteChanged();
    // Only 100 means completed. Going from 40 to 100 stamps the current time, 100 to 40 clears the
    // date, and 40 to 60 with no date set sends no date signal. m_completedDate is set directly,
    // since setCompletedDate() would couple back to the percent.
    const QVariant completed = percent == 100 ? variantFromTimeValue(platform::Clock::now()) : QVariant();
    if (completed.isValid() != m_completedDate.isValid() || completed.isValid()) {
        m_completedDate = completed;
        emit completedDateChanged();
    }
}

void KRDTaskEditorController::setCompletedDate(const QVariant& date)
{
    const auto t = timeValueFromVariant(date);
    // Compares times, not variants, so two forms of "no date" are equal and change nothing.
    if (t == timeValueFromVariant(m_completedDate))
        return;
    m_completedDate = t ? date : QVariant();
    emit completedDateChanged();
    // A date forces 100 percent. Clearing the date resets 100 to 0, while a percent such as 40
    // stays, as it does not stand for completion.
    if (t && m_percentComplete != 100) {
        m_percentComplete = 100;
        emit percentCompleteChanged();
    } else if (!t && m_percentComplete == 100) {
        m_percentComplete = 0;
        emit percentCompleteChanged();
    }
}

void KRDTaskEditorController::setCalendarID(const QString& address)
{
    if (address == m_calendarID)
        return;
    m_calendarID = address;
    emit calendarIDChanged();
    updateAccountType();
}

void KRDTaskEditorController::setProject(const QString& id)
{
    if (id == m_project)
        return;
    m_project = id;
    emit projectChanged();
}

void KRDTaskEditorController::updateAccountType()
{
    // An empty calendar is never taken for the reminder calendar, even if that one has no address
    // either.
    const bool reminder = !m_calendarID.isEmpty() && m_calendarID == reminderCalendarAddress();
    setProperty("accountType", reminder ? kAccountReminders : kAccountOwn);
}

// ---- set-up ----

void KRDTaskEditorController::loadRecurrence(const KRCalTask& source)
{
    setProperty("hasRecurrence", source.hasRecurrence());
    setProperty("taskRecurrenceType", qint64(source.recurrenceType()));
    // Type 0 counts from the due date and type 2 from the start date; another type keeps
    // noDateTime as its reference. writeFields() uses the same numbers when a date moves.
    TimeValue reference = platform::noDateTime;
    if (source.recurrenceType() == 0)
        reference = source.dueTime();
    else if (source.recurrenceType() == 2)
        reference = source.startTime();
    setProperty("recurrenceReferenceTime", reference);
    // The flag and the rule are read apart: a task that says it repeats but yields no rule leaves
    // the pattern fields as they were.
    if (source.hasRecurrence())
        if (const auto rule = source.safeRecurrenceRule())
            build::setupRecurrenceFields(*this, *rule);
}

void KRDTaskEditorController::loadParent(const KRCalTask& source)
{
    const auto parent = source.parentTask();
    setProperty("parentTaskID", parent ? idString(CorvaneID::CorvaneIDFromObject(parent)) : QString());
    setProperty("parentTaskRepeats", parent && parent->hasRecurrence());
}

void KRDTaskEditorController::loadLocation(const KRCalTask& source, bool asStored)
{
    // Only the first location reaches the editor; without one the location fields stay as they
    // are.
    const auto locations = source.objectsForKey<KRLocation>(QStringLiteral("locations"));
    if (locations.empty())
        return;
    const auto& location = locations.front();
    setLocationTitle(location->title());
    setLocationDescription(location->locationDescription());
    const KRCoordinate c = location->locationCoordinates();
    // The point holds latitude in x and longitude in y, so a reader must unpack it in that order.
    setProperty("locationCoordinates", QPointF(c.latitude, c.longitude));
    // A template's place becomes a new one of the task; a stored task's stays its own.
    if (asStored)
        setProperty("locationObjectID", build::locationObjectIDString(*location));
}

void KRDTaskEditorController::activatePanes()
{
    for (SubEditorViewController* pane : _permanentSubEditors()) {
        pane->viewWillBecomeActive();
        pane->viewBecameActive();
    }
}

// Fills the editor from a stored task or from the temporary default task. Template mode is only
// switched on here: an editor made for templates keeps it even when handed a plain task. Sections
// are opened near the end, because addSectionsRequiredForCurrentTask() decides by the loaded
// values.
void KRDTaskEditorController::loadTask(const KRCalTask& task)
{
    // Phase 1: mode and identity.
    if (!isTemplateItem())
        setIsTemplateItem(dynamic_cast<const KRCalTaskTemplate*>(&task) != nullptr);
    if (const auto* templ = dynamic_cast<const KRCalTaskTemplate*>(&task)) {
        setProperty("templateName", templ->templateTitle());
        setProperty("showTemplateInMenu", templ->showInMenu());
    }

    // Phase 2: plain values. The percent goes before the completed date, so the stored date stays.
    setProperty("itemTitle", task.title());
    setProperty("titleColor", task.color());
    setProperty("startDateIncludesTime", task.startDateIncludesTime());
    setProperty("dueDateIncludesTime", task.dueDateIncludesTime());
    setProperty("startDate", variantFromTimeValue(storedTime(task.startTime())));
    setProperty("endDate", variantFromTimeValue(storedTime(task.dueTime())));
    setPercentComplete(shownPercent(task));
    setCompletedDate(variantFromTimeValue(storedTime(task.completedTime())));
    loadLocation(task, true);
    setProperty("icon", task.icon().isEmpty() ? QString() : task.icon());
    setProperty("itemColor", task.itemColor());
    setProperty("sensitivity", uint(task.sensitivity()));

    // Phase 3: repetition, groups and the rest.
    loadRecurrence(task);
    if (task.project())
        setProject(projectIDOf(task));
    if (const auto context = task.context())
        setProperty("context", idString(CorvaneID::CorvaneIDFromObject(context)));
    setCalendarID(addressOf(task.calendar()));
    setProperty("flagged", task.flagged());
    setProperty("taskAction", task.action());
    setProperty("taskPriority", task.priority());
    loadParent(task);
    const auto notesInfo = task.notesInfo();
    readNotesWithNotesInfo(notesInfo && notesInfo->isHTML(), task.notes());
    setProperty("tags", build::tagEntries(task.tags()));
    setProperty("alarms", build::alarmEntries(task.alarms()));

    // Phase 4: head and sections.
    _updateProjectList();
    updateAccountType();
    activatePanes();
    addSectionsRequiredForCurrentTask();
    _addSectionsFromUserPreferences();
    if (fieldPicker())
        fieldPicker()->refreshInfoOnExistingOptions();
    setDiscardChanges(false);
}

// No pointer to the task is kept. The change test and the save fetch it again by the identifier
// set here, so they see its state at that moment. A null task leaves the editor untouched.
void KRDTaskEditorController::setupEditorWithTask(const std::shared_ptr<KRCalTask>& task)
{
    if (!task)
        return;
    setObjectID(idString(CorvaneID::CorvaneIDFromObject(task)));
    setIsNewItem(false);
    loadTask(*task);
}

// Makes the task a new editor starts from. _changesHaveBeenMade() calls it again with the
// remembered reference time and callback, so the callback must give the same result on a second
// run, or an untouched editor would look changed.
std::shared_ptr<KRCalTask> KRDTaskEditorController::makeDefaultTask(KRCalCalendarStore* store) const
{
    auto task = KRCalTask::taskWithDefaultsUsingStore(store, isTemplateItem() ? kTaskTemplateEntity : kTaskEntity);
    if (!task)
        return nullptr;
    // The reference time becomes the due date, for tasks only. A default start after it is pulled
    // back so that the range stays in order: start 500 and due 300 give 300 for both.
    if (!platform::isNoDate(m_originalReferenceTime) && !isTemplateItem()) {
        task->setDueTime(m_originalReferenceTime);
        if (!platform::isNoDate(task->startTime()) && task->startTime() > task->dueTime())
            task->setStartTime(task->dueTime());
    }
    if (m_applyDefaults)
        m_applyDefaults(*task);
    return task;
}

void KRDTaskEditorController::setupEditorWithNewTaskWithReferenceTime(TimeValue referenceTime, ApplyDefaults applyDefaults)
{
    m_originalReferenceTime = referenceTime;
    m_applyDefaults = std::move(applyDefaults);
    if (auto store = scratchStore()) {
        if (auto task = makeDefaultTask(store.get()))
            loadTask(*task);
        // The default task has served only as a source of values. The rollback drops it, and
        // saveEditorChanges() makes a new one in the default store.
        store->rollbackChanges();
        store->invalidateStoreReference();
    }
    // Set even when no temporary store or task could be made, so the editor is still treated as
    // holding a new item.
    setIsNewItem(true);
    setObjectID({});
}

// ---- project menu ----

void KRDTaskEditorController::_updateProjectList()
{
    // The first call builds the menu controller and its pop-up; later calls only move the
    // selection to the current project and calendar.
    const objectstore::ObjectID calendar = objectstore::ObjectID::fromURIString(m_calendarID);
    if (m_projectController) {
        m_projectController->selectItemWithCorvaneID(idOf(m_project), calendar);
    } else {
        m_projectController = new KRGroupMenuItemController(m_projectMenu, idOf(m_project), calendar, this);
        m_projectController->groupList = KRGroupManager::sharedManager().projectGroupsIncludingAllInboxes(true, true);
        m_projectController->includeNoneOption = false;
        m_projectController->delegate = this;
        // Checked in groupMenuItemControllerDidSelect(), which ignores choices from a controller
        // with another identifier.
        m_projectController->identifier = kProjectPopupKey;
        m_projectController->updateMenu();
        const qint64 tag = m_projectController->tagOfSelectedItem();
        if (tag == KRGroupMenuItemController::tagOfNoneItem() || tag == KRGroupMenuItemController::kNotFound) {
            // Nothing matched: the menu shows the built-in Inbox; the project itself stays empty.
            const auto builtIn = KRCalCalendar::KRBuiltInTaskCalendar();
            m_projectController->selectItemWithCorvaneID(CorvaneID::CorvaneIDFromProject(KRProject::Inbox(), builtIn),
                                                         builtIn ? builtIn->objectID() : objectstore::ObjectID());
        }
        if (QComboBox* popUp = calendarPopUp()) {
            popUp->setAccessibleName(localizedString(QStringLiteral("Project")));
            m_projectPopUp = new GroupMenuPopUp(popUp, m_projectController, this);
        }
    }
    if (m_projectPopUp)
        m_projectPopUp->reload();
}

void KRDTaskEditorController::groupMenuItemControllerDidSelect(KRGroupMenuItemController& controller, const CorvaneIDPtr& id,
                                                               const objectstore::ObjectID& calendarID)
{
    if (controller.identifier != kProjectPopupKey)
        return;
    // A choice sets project and calendar together, so the two fields stay a pair from one menu
    // item. A null calendar identifier becomes empty text.
    setProject(idString(id));
    setCalendarID(!calendarID.isNull() ? calendarID.uriRepresentation().toString() : QString());
    if (fieldPicker())
        fieldPicker()->refreshInfoOnExistingOptions();
    updateAccountType();
}

// ---- change test ----

KRRecurrenceEndOpt KRDTaskEditorController::editorRecurrenceEnd() const
{
    const QVariant value = property("recurrenceEnd");
    // Anything that is not a KRCalRecurrenceEnd, an unset property included, means that the
    // repetition has no end.
    if (value.metaType() != QMetaType::fromType<KRCalRecurrenceEnd>())
        return std::nullopt;
    return value.value<KRCalRecurrenceEnd>();
}

bool KRDTaskEditorController::recurrenceEndDiffers(const KRCalRecurrenceRule& rule) const
{
    const KRRecurrenceEndOpt editorEnd = editorRecurrenceEnd();
    const KRRecurrenceEndOpt storedEnd = rule.recurrenceEnd();
    // Differs when one side has an end and the other has none. Past the first test both have one
    // or neither does, so *storedEnd is read only when present.
    return editorEnd.has_value() != storedEnd.has_value() || (editorEnd && !editorEnd->isEqualToRecurrenceEnd(*storedEnd));
}

QString KRDTaskEditorController::firstDifferenceFromTask(const KRCalTask* task) const
{
    // A null task is reported as a calendar difference, and so is an editor without a calendar;
    // the checks below can then rely on a task.
    if (!task || m_calendarID.isEmpty() || m_calendarID != addressOf(task->calendar()))
        return QStringLiteral("calendar");
    const auto notesInfo = task->notesInfo();
    // Read once for the last two checks. The end is compared only where a rule exists, since a
    // missing rule is left to the pattern check.
    const auto rule = task->safeRecurrenceRule();
    // In the order of the save; the first that differs answers.
    const std::pair<const char*, std::function<bool()>> checks[] = {
        {"title", [&] { return !sameText(task->title(), property("itemTitle").toString()); }},
        {"flagged", [&] { return task->flagged() != property("flagged").toBool(); }},
        {"icon", [&] { return !sameText(task->icon(), property("icon").toString()); }},
        {"itemColor", [&] { return !sameColor(task->itemColor(), property("itemColor").value<QColor>()); }},
        {"startDateIncludesTime", [&] { return task->startDateIncludesTime() != m_startIncludesTime; }},
        {"dueDateIncludesTime", [&] { return task->dueDateIncludesTime() != m_dueIncludesTime; }},
        {"startDate", [&] { return editorTime(*this, "startDate") != storedTime(task->startTime()); }},
        {"dueDate", [&] { return editorTime(*this, "endDate") != storedTime(task->dueTime()); }},
        {"completedDate", [&] { return timeValueFromVariant(m_completedDate) != storedTime(task->completedTime()); }},
        {"project", [&] { return !denotes(m_project, task->project()); }},
        {"context", [&] { return !denotes(m_context, task->context()); }},
        {"action", [&] { return task->action() != m_taskAction; }},
        {"priority", [&] { return task->priority() != m_taskPriority; }},
        {"percent", [&] { return shownPercent(*task) != m_percentComplete; }},
        {"repeatType", [&] { return qint64(task->recurrenceType()) != m_taskRecurrenceType; }},
        {"sensitivity", [&] { return task->sensitivity() != qint64(property("sensitivity").toUInt()); }},
        {"parent", [&] { return !denotes(m_parentTaskID, task->parentTask()); }},
        {"notes", [&] {
             // Missing notes info counts as plain text, and null and empty notes are equal.
             return (notesInfo && notesInfo->isHTML()) != property("notesAreRichText").toBool()
                 || !sameText(task->notes(), rawNotesString().value_or(QString()));
         }},
        {"tags", [&] { return !build::tagsAreSame(*this, task->tags()); }},
        {"location", [&] { return !build::locationIsSame(*this, task->objectsForKey<KRLocation>(QStringLiteral("locations"))); }},
        {"alarms", [&] { return !build::alarmsAreSame(*this, task->alarms()); }},
        {"pattern", [&] { return !build::recurrencePatternIsSame(*this, rule.get()); }},
        {"recurrenceEnd", [&] { return rule && recurrenceEndDiffers(*rule); }},
    };
    // The checks are functions, so those after the first difference are not run; an empty result
    // means that nothing differs.
    for (const auto& [name, differs] : checks)
        if (differs())
            return QString::fromLatin1(name);
    return {};
}

bool KRDTaskEditorController::_changesHaveBeenMade()
{
    // Starts as true, so when no comparison can be made the edits count as changes and are not
    // dropped unnoticed.
    bool different = true;
    if (isNewItem()) {
        // A new item has no stored task to compare with, so its starting point is made again in a
        // temporary store.
        auto store = scratchStore();
        if (!store)
            return true;
        if (auto task = makeDefaultTask(store.get())) {
            const QString difference = firstDifferenceFromTask(task.get());
            different = !difference.isEmpty();
            if (different)
                KR_LOG_INFO(QStringLiteral("The new task's %1 was changed").arg(difference));
        }
        store->rollbackChanges();
        store->invalidateStoreReference();
        return different;
    }
    KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(
        idOf(objectID()), [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*) {
            auto task = std::dynamic_pointer_cast<KRCalTask>(object);
            // A deleted or vanished task is passed as null and not compared by its old values.
            different = editorValuesAreDifferentThanTask(task && !task->isDeleted() ? task.get() : nullptr);
        });
    return different;
}

// ---- templates ----

void KRDTaskEditorController::fillTemplatesMenu()
{
    // The entries are read afresh and carry the template's identifier, not a pointer;
    // templateSelected() fetches the template by identifier and does nothing if it is gone.
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    std::vector<TemplateMenuEntry> entries;
    for (const auto& object : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(kTaskTemplateEntity)))
        // A subtask of a template comes with its parent.
        if (auto t = std::dynamic_pointer_cast<KRCalTaskTemplate>(object); t && !t->parentTask())
            entries.push_back({t->templateTitle(), t->title(), t->effectiveTitle(), idString(CorvaneID::CorvaneIDFromObject(t))});
    fillTemplateMenu(templateMenu(), std::move(entries), [this](QAction* item) { templateSelected(item); });
}

void KRDTaskEditorController::templateSelected(QAction* item)
{
    const auto object = KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithID(idOf(item->data().toString()));
    if (auto t = std::dynamic_pointer_cast<KRCalTaskTemplate>(object))
        applyTemplate(*t);
}

// Lays a template's values over the open editor. The template is only read and the item's identity
// stays, so the result reaches the store only with a later save. Some values replace what was
// there, while title and tags are joined with it.
void KRDTaskEditorController::applyTemplate(const KRCalTaskTemplate& t)
{
    // Phase 1: type, title, notes.
    setProperty("taskType", t.type());
    const QString typed = property("itemTitle").toString();
    // Typed text is kept behind the template's title: "Buy" and "milk" give "Buy milk". If either
    // is empty the other stands alone, without a stray space.
    setProperty("itemTitle", typed.isEmpty() ? t.title() : t.title().isEmpty() ? typed : QStringLiteral("%1 %2").arg(t.title(), typed));
    const auto notesInfo = t.notesInfo();
    readNotesWithNotesInfo(notesInfo && notesInfo->isHTML(), t.notes());

    // Phase 2: dates. The template's due is an offset from the reference date, applied to today.
    std::optional<TimeValue> start, due;
    if (!platform::isNoDate(t.startTime())) {
        setProperty("startDateIncludesTime", t.startDateIncludesTime());
        start = t.startTime();
    }
    // A template without a due date applies no start either. The dates already in the editor stay,
    // but the due date's time flag is switched off.
    if (platform::isNoDate(t.dueTime())) {
        setProperty("dueDateIncludesTime", false);
        start.reset();
    } else if (t.dueTime() >= 0 && t.dueTime() < kLargestTemplateDueOffset) {
        // Offsets outside 0 to 9 days (a damaged or foreign template) apply no due.
        setProperty("dueDateIncludesTime", t.dueDateIncludesTime());
        // The offset counts from the start of today: 2 days and 9 hours lead to 9:00 on the day
        // after tomorrow when the clocks do not change in between. Without a time of day the due
        // moves to the end of that day. m_dueIncludesTime must already hold the template's flag,
        // so the flag is set first.
        const TimeValue offsetDay = startOfDayForTime(defaultTimeZone(), platform::Clock::now()) + t.dueTime();
        due = m_dueIncludesTime ? offsetDay : endOfDayForTime(defaultTimeZone(), offsetDay);
    }
    setProperty("titleColor", t.color());
    if (start)
        setProperty("startDate", variantFromTimeValue(*start));
    if (due)
        setProperty("endDate", variantFromTimeValue(*due));

    // Phase 3: the other values.
    loadLocation(t, false);
    setProperty("icon", t.icon());
    setProperty("itemColor", t.itemColor());
    setProperty("sensitivity", uint(t.sensitivity()));
    loadRecurrence(t);
    if (t.project())
        setProject(projectIDOf(t));
    if (const auto context = t.context())
        setProperty("context", idString(CorvaneID::CorvaneIDFromObject(context)));
    setProperty("flagged", t.flagged());
    setProperty("taskAction", t.action());
    setProperty("taskPriority", t.priority());
    // Goes through the setter, so a template at 100 percent also sets the completed date to the
    // current time, unless the editor already stood at 100.
    setPercentComplete(t.percentComplete());
    // The mark alone is not enough: with reminders switched off the template's own calendar is
    // used.
    if (t.externalIdentifier() == kReminderTemplateMark && systemcalendar::EventKitController::defaultController().enabledReminders()) {
        setCalendarID(reminderCalendarAddress());
    } else {
        setCalendarID(addressOf(t.calendar()));
        // A reminder list is no project outside the reminder calendar.
        const auto project = VQProject::ObjectWithCorvaneID<VQProject>(idOf(m_project));
        if (project && project->isEventKitObject())
            setProject({});
    }
    loadParent(t);
    // The template's tags add to those already chosen, while the alarms below are replaced.
    QVariantList tags = property("tags").toList();
    tags.append(build::tagEntries(t.tags()));
    setProperty("tags", tags);
    setProperty("alarms", build::alarmEntries(t.alarms()));

    // Phase 4: head and sections.
    _updateProjectList();
    updateAccountType();
    activatePanes();
    addSectionsRequiredForCurrentTask();
    if (fieldPicker())
        fieldPicker()->refreshInfoOnExistingOptions();
}

// ---- the save ----

bool KRDTaskEditorController::saveEditorChanges()
{
    // True lets the editor close and false keeps it open. After a cancel or a discard nothing is
    // written, yet the close goes on.
    if (discardChanges() || userCanceledEditor())
        return true;
    // A second request during a running save is refused. The flag is set before the focus is
    // cleared, because clearing it can run other code that may ask again.
    if (isSaving())
        return false;
    if (!isDateRangeValid()) {
        EditorBeep::beep();
        return false;
    }
    setIsSaving(true);
    // Ends editing in the focused field so its text reaches the editor.
    if (QWidget* focus = view()->window()->focusWidget())
        focus->clearFocus();

    SaveState state;
    state.store = KRCalCalendarStore::defaultCalendarStore();
    if (isNewItem()) {
        state.task = KRCalTask::taskWithDefaultsUsingStore(state.store, isTemplateItem() ? kTaskTemplateEntity : kTaskEntity);
        // A new task is saved even if no field differs from the defaults.
        state.changed = true;
        if (!state.task) {
            setIsSaving(false);
            EditorAlerts::showError(localizedString(QStringLiteral("The new task could not be made.")));
            return false;
        }
    } else {
        state.task = std::dynamic_pointer_cast<KRCalTask>(state.store->fetchObjectWithID(idOf(objectID())));
        // Deleted meanwhile: nothing to write.
        if (!state.task || state.task->isDeleted())
            return true;
    }
    // Read before the writers run, as writeRepetition() can change the type. The calendar is
    // written first and the completed date, at the end of writeRepetition(), last.
    state.storedRepeatType = qint64(state.task->recurrenceType());
    writeCalendar(state);
    writeFields(state);
    writeRepetition(state);
    return finishSave(state);
}

void KRDTaskEditorController::writeCalendar(SaveState& state)
{
    KRCalTask& task = *state.task;
    // An empty calendar does not count as unchanged, so it goes on to the lookup below.
    if (!m_calendarID.isEmpty() && m_calendarID == addressOf(task.calendar()))
        return;
    auto chosen = std::dynamic_pointer_cast<KRCalCalendar>(state.store->objectWithID(objectstore::ObjectID::fromURIString(m_calendarID)));
    if (!chosen || chosen->readOnly()) {
        // A read-only or vanished calendar takes no tasks: the default task calendar does.
        if (!chosen)
            KR_LOG_WARN(QStringLiteral("The task's chosen calendar is gone; the task goes to the default task calendar"));
        chosen = state.store->defaultTaskCalendar();
    }
    task.setCalendar(chosen);
    const bool reminder = isReminder();
    // A template is not flagged as a reminder itself; the mark remembers the choice, and a null
    // value removes an old mark.
    if (isTemplateItem()) {
        task.setIsEKReminder(false);
        task.setValue(reminder ? QVariant(kReminderTemplateMark) : QVariant(), QStringLiteral("externalIdentifier"));
    } else {
        task.setIsEKReminder(reminder);
    }
    state.changed = true;
}

// Values are compared first and set when they differ, and a set value marks the save as changed.
// The tests mirror those of firstDifferenceFromTask(), so a field added to one belongs in the
// other too.
void KRDTaskEditorController::writeFields(SaveState& state)
{
    KRCalTask& task = *state.task;
    auto mark = [&] { state.changed = true; };
    KRCalCalendarStore* store = state.store;

    if (auto* templ = dynamic_cast<KRCalTaskTemplate*>(&task)) {
        const QString name = property("templateName").toString();
        if (name.isEmpty() || templ->templateTitle() != name) {
            templ->setValue(name, QStringLiteral("templateTitle"));
            mark();
        }
        if (templ->showInMenu() != property("showTemplateInMenu").toBool()) {
            templ->setValue(property("showTemplateInMenu").toBool(), QStringLiteral("showInMenu"));
            mark();
        }
    }
    const QString title = property("itemTitle").toString();
    // Like an empty template name above, an empty title is set without comparing, so it marks a
    // change even when the stored one is empty.
    if (title.isEmpty() || task.title() != title) {
        task.setTitle(title);
        mark();
    }
    if (task.flagged() != property("flagged").toBool()) {
        task.setFlagged(property("flagged").toBool());
        mark();
    }
    if (!sameText(task.icon(), property("icon").toString())) {
        task.setIcon(property("icon").toString());
        mark();
    }
    if (!sameColor(task.itemColor(), property("itemColor").value<QColor>())) {
        task.setItemColor(property("itemColor").value<QColor>());
        mark();
    }
    if (task.startDateIncludesTime() != m_startIncludesTime) {
        task.setStartDateIncludesTime(m_startIncludesTime);
        mark();
    }
    if (task.dueDateIncludesTime() != m_dueIncludesTime) {
        task.setDueDateIncludesTime(m_dueIncludesTime);
        mark();
    }
    // The dates; a pattern counting from the moved date moves with it.
    auto followPattern = [&](TimeValue previous, TimeValue now, qint64 countsFrom) {
        // The pattern follows only if the stored type counts from the moved date, old and new
        // dates both exist, and the pattern still equals the stored one; an edited pattern is the
        // user's choice and stays. Only the editor's fields change here; writeRepetition() then
        // finds any difference from the stored rule and writes it. With type 2, moving the start
        // can adjust the pattern and moving the due date cannot.
        if (state.storedRepeatType == countsFrom && task.hasRecurrence() && property("hasRecurrence").toBool()
            && !platform::isNoDate(previous) && !platform::isNoDate(now)
            && build::recurrencePatternIsSame(*this, task.safeRecurrenceRule().get()))
            build::updateRecurrenceToMatchNewDate(*this, now, previous);
    };
    const auto start = editorTime(*this, "startDate");
    if (start != storedTime(task.startTime())) {
        const TimeValue previous = task.startTime();
        task.setStartTime(start.value_or(platform::noDateTime));
        followPattern(previous, task.startTime(), 2);
        mark();
    }
    const auto due = editorTime(*this, "endDate");
    if (due != storedTime(task.dueTime())) {
        const TimeValue previous = task.dueTime();
        task.setDueTime(due.value_or(platform::noDateTime));
        followPattern(previous, task.dueTime(), 0);
        mark();
    }
    if (!denotes(m_project, task.project())) {
        // Empty text clears the project; the fetch runs only for a real identifier.
        task.setProject(std::dynamic_pointer_cast<KRProject>(m_project.isEmpty() ? nullptr : store->fetchObjectWithID(idOf(m_project))));
        mark();
    }
    // A reminder keeps no context: the pane shows "None" for it.
    const QString context = isReminder() ? QString() : m_context;
    // Compares the local value and not m_context, so turning a task into a reminder also removes
    // its stored context.
    if (!denotes(context, task.context())) {
        task.setContext(std::dynamic_pointer_cast<KRContext>(context.isEmpty() ? nullptr : store->fetchObjectWithID(idOf(context))));
        mark();
    }
    if (task.action() != m_taskAction) {
        task.setAction(m_taskAction);
        mark();
    }
    if (task.priority() != m_taskPriority) {
        task.setPriority(m_taskPriority);
        mark();
    }
    // Compared as shown: a completed task that stored 60 reads as 100, so leaving it at 100 writes
    // nothing.
    if (shownPercent(task) != m_percentComplete) {
        task.setPercentComplete(m_percentComplete);
        mark();
    }
}

// Must run after writeFields(), which may have adjusted the pattern fields to a moved date; the
// rule comparison below picks that up. Parent, notes, alarms, tags, location and sensitivity are
// written here as well.
void KRDTaskEditorController::writeRepetition(SaveState& state)
{
    KRCalTask& task = *state.task;
    KRCalCalendarStore* store = state.store;
    auto mark = [&] { state.changed = true; };
    if (qint64(task.recurrenceType()) != m_taskRecurrenceType) {
        task.setRecurrenceType(quint64(m_taskRecurrenceType));
        mark();
    }
    if (!denotes(m_parentTaskID, task.parentTask())) {
        task.setParentTask(std::dynamic_pointer_cast<KRCalTask>(m_parentTaskID.isEmpty() ? nullptr : store->fetchObjectWithID(idOf(m_parentTaskID))));
        mark();
    }
    const QString raw = rawNotesString().value_or(QString());
    const auto notesInfo = task.notesInfo();
    if ((notesInfo && notesInfo->isHTML()) != property("notesAreRichText").toBool() || !sameText(task.notes(), raw)) {
        task.setNotes(raw);
        mark();
    }
    if (!build::alarmsAreSame(*this, task.alarms())) {
        const auto alarms = build::generateAlarms(*this, store);
        task.setObjects(objectstore::ObjectList(alarms.begin(), alarms.end()), QStringLiteral("alarms"));
        mark();
    }
    if (!build::tagsAreSame(*this, task.tags())) {
        const auto tags = build::tagSet(*this, store);
        task.setObjects(objectstore::ObjectList(tags.begin(), tags.end()), QStringLiteral("tags"));
        mark();
    }
    const auto locations = task.objectsForKey<KRLocation>(QStringLiteral("locations"));
    if (!build::locationIsSame(*this, locations)) {
        build::applyLocation(*this, task, locations, store, [&](const std::vector<std::shared_ptr<KRLocation>>& l) {
            task.setObjects(objectstore::ObjectList(l.begin(), l.end()), QStringLiteral("locations"));
        });
        mark();
    }
    if (task.sensitivity() != qint64(property("sensitivity").toUInt())) {
        task.setSensitivityCode(qint64(property("sensitivity").toUInt()));
        mark();
    }
    // A changed pattern makes a new rule from the editor. If only the end differs, the stored rule
    // is kept and its end is set in place.
    const auto rule = task.safeRecurrenceRule();
    if (!build::recurrencePatternIsSame(*this, rule.get())) {
        task.setRecurrenceRule(build::generateRecurrenceRule(*this, store), true);
        mark();
    } else if (rule && recurrenceEndDiffers(*rule)) {
        rule->setRecurrenceEnd(editorRecurrenceEnd());
        mark();
    }
    // Last, so that nothing above re-opens or completes the task again.
    const auto completed = timeValueFromVariant(m_completedDate);
    // Compared with the task as it stands after the earlier writes, so a completed time they may
    // have set gives way to the editor's.
    if (completed != storedTime(task.completedTime())) {
        task.setCompletedTime(completed.value_or(platform::noDateTime));
        mark();
    }
}

bool KRDTaskEditorController::finishSave(SaveState& state)
{
    if (!state.changed)
        return true;
    const objectstore::Error error = state.store->saveChanges();
    if (!error.isError())
        return true;
    // Nothing half-written stays behind; the editor keeps every value for another try.
    KR_LOG_ERROR(QStringLiteral("Saving the task failed: %1").arg(error.message));
    // The rollback also drops a task created for this save, so another try does not leave two.
    state.store->rollbackChanges();
    // Must be cleared, or saveEditorChanges() would refuse the next try.
    setIsSaving(false);
    EditorAlerts::showError(localizedString(QStringLiteral("The task could not be saved: %1")).arg(error.message));
    return false;
}
