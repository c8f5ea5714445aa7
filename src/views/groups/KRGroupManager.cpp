// The task and note trees, smart groups and the per-group options.
#include "views/groups/KRGroupManager.h"
#include "platform/StaticInit.h"

#include "common/colors/KRColor.h"
#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/helpers/SharedHelpers.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRReminderBridge.h"
#include "model/KRSmartGroup.h"
#include "platform/time/Clock.h"
#include "sync/core/ApplicationSyncBaseController.h"
#include "views/groups/GroupSupport.h"

#include <algorithm>

using namespace groupsupport;

namespace {

// These tag colours are set during static initialization, and the dark one calls into KRColor at
// that point. greyTag is their only user, for the completed lists and the smart groups.
const QColor kLightGrey = QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
const QColor kDarkGrey = KRColor::darkGrayColor().toQColor();

// The name is more than a label: for fixed groups it is the key of the saved hidden and order
// options, and the show-completed flags are looked up by it too. Changing or translating a name
// here would detach the user's saved state, so use setCustomTitle for a different caption.
KRGroupPtr makeGroup(const QString& name, qint64 tag, const QString& image, qint64 groupMode)
{
    auto group = KRGroup::create();
    group->name = name;
    group->tag = tag;
    group->setImageNamed(image);
    group->defaultGroupMode = groupMode;
    return group;
}

// The common rule of task groups: S is the group's show-completed flag; the items request
// includes completed tasks exactly when S, the count request never.
void applyShowCompleted(KRGroup& group, bool showCompleted, const std::function<KRFetchRequestPtr(bool includingCompleted)>& builder)
{
    // The row flag is the inverse of S and must be set before the request is built, because the
    // next lines read it. With S = true the row is off, the items request is builder(true) and the
    // count request is builder(false).
    group.displayCompletedTaskRow = !showCompleted;
    group.showCompletedTaskOption = true;
    // The builder runs right here, twice, and is not kept, so callers may pass lambdas that
    // capture locals by reference. Both requests therefore reflect the flag at build time; a later
    // change of the flag needs a rebuilt tree.
    group.setFetchRequest(builder(!group.displayCompletedTaskRow));
    group.setFetchRequestForCount(builder(false));
}

void greyTag(KRGroup& group)
{
    group.backgroundTagColor = kLightGrey;
    group.textTagColor = kDarkGrey;
}

// The task may belong to another store than the one the tree was built from, so the inbox is
// looked up by ID in the task's own store. If the lookup fails the project stays as it was, but a
// next action is still reset to None.
void dropIntoInbox(KRCalTask& task, const objectstore::ObjectID& inboxID)
{
    if (auto inbox = lookUpInStoreOf<KRProject>(task, inboxID))
        task.setProjectAndUpdateSyncAccountForProject(inbox);
    if (task.action() == KRTaskAction::NextAction)
        task.setAction(KRTaskAction::None);
}

// Without a project, or in a project of type 0, the task is marked as a next action itself. In a
// project of type 1 it is moved to sequence 0 instead and its action is left alone. For other
// project types the drop changes nothing.
void dropOnNextActions(KRCalTask& task)
{
    const auto project = task.project();
    if (!project || project->type() == 0)
        task.setAction(KRTaskAction::NextAction);
    else if (project->type() == 1)
        task.setSequence(0);
}

} // namespace

KRGroupManager& KRGroupManager::sharedManager()
{
    // A function-local static is constructed on first use and its initialization is thread-safe,
    // which makes obtaining the manager possible from any thread, though its methods are not.
    static KRGroupManager manager;
    return manager;
}

ApplicationSyncBaseController& KRGroupManager::applicationSyncController() { return ApplicationSyncBaseController::sharedSyncController(); }

// ---- options ----

QString KRGroupManager::optionKeyForGroup(const KRGroup& group)
{
    // Keying by object URI lets a smart group keep its options when it is renamed. Fixed groups
    // have no object, so their name is the key and must be unique within one settings dictionary.
    if (!group.groupID.isNull())
        return group.groupID.uriRepresentation().toString(QUrl::FullyEncoded);
    return group.name;
}

// Copies the saved order and visibility onto a freshly built node. A group with no saved entry
// gets sequence 0 and visible, because an absent value converts to an empty map. Groups of other
// populate kinds have no saved options and are left untouched.
void KRGroupManager::updateGroup(KRGroup& group, const QVariantMap& options) const
{
    if (group.populateOption != KRGroupKind::FixedOrSmart)
        return;
    const QVariant raw = options.value(optionKeyForGroup(group));
    const QVariantMap entry = raw.toMap();
    // An absent entry is the normal case and is not logged; the warning is for a stored value of
    // another type.
    if (raw.isValid() && raw.typeId() != QMetaType::QVariantMap)
        KR_LOG_WARN(QStringLiteral("Group options of %1 are not a dictionary; defaults used").arg(group.name));
    group.sequenceInt = entry.value(kGroupOptionSequence).toLongLong();
    // A saved hidden option is ignored for groups tagged kAllActive, so this list cannot disappear
    // from a rebuilt tree. The note tree's All Notes carries the same tag and gets the same
    // treatment.
    if (group.tag != KRGroupTag::kAllActive)
        group.hidden = entry.value(kGroupOptionHidden).toBool();
}

KRGroupSection KRGroupManager::dictForRootArray(const std::vector<KRGroupPtr>& groups, const QString& title,
                                                const QString& settingsKey) const
{
    const QVariantMap options = dictionarySetting(settingsKey);
    // The options must be applied before dictForArray runs, since its sort reads the sequenceInt
    // set here.
    for (const auto& group : groups)
        updateGroup(*group, options);
    return dictForArray(groups, title);
}

KRGroupSection KRGroupManager::dictForArray(const std::vector<KRGroupPtr>& groups, const QString& title, bool isStack)
{
    KRGroupSection section;
    section.items = groups;
    // The sort has to be stable: groups without a saved order all have sequence 0 and must keep
    // the order in which they were built. For example Inbox 2, Projects 0, Contexts 0 becomes
    // Projects, Contexts, Inbox.
    std::stable_sort(section.items.begin(), section.items.end(),
                     [](const KRGroupPtr& a, const KRGroupPtr& b) { return a->sequenceInt < b->sequenceInt; });
    section.title = title;
    section.stack = isStack;
    // A stack starts collapsed, an ordinary section expanded.
    section.collapsed = isStack;
    return section;
}

// Saves one option by reading the whole dictionary, changing one entry and writing it all back.
// Groups of other populate kinds, and groups with neither ID nor name, are skipped silently.
void KRGroupManager::setOption(const QString& option, const QVariant& value, KRGroup& group, const QString& settingsKey)
{
    if (group.populateOption != KRGroupKind::FixedOrSmart)
        return;
    const QString key = optionKeyForGroup(group);
    if (key.isEmpty())
        return;
    QVariantMap all = dictionarySetting(settingsKey);
    // Starting from the existing entry keeps the group's other option: setting HGO to true on
    // {"SGO": 3} gives {"HGO": true, "SGO": 3}. A group without an entry starts from an empty map.
    QVariantMap entry = all.value(key).toMap();
    entry.insert(option, value);
    all.insert(key, entry);
    settings().setObject(all, settingsKey);
}

void KRGroupManager::setGroupHidden(KRGroup& group, bool hidden, const QString& settingsKey)
{
    setOption(kGroupOptionHidden, hidden, group, settingsKey);
    // The node is updated even when setOption declined to save, so for such a group the change
    // lasts only as long as this node.
    group.hidden = hidden;
}

void KRGroupManager::setGroupSequence(KRGroup& group, quint64 sequence, const QString& settingsKey)
{
    setOption(kGroupOptionSequence, sequence, group, settingsKey);
    // Only this node's number changes. The section that holds it is not sorted again, so the new
    // order shows once the section is rebuilt.
    group.sequenceInt = qint64(sequence);
}

KRFetchRequestPtr KRGroupManager::setupFilteredFetchRequestWithFetchRequest(const KRFetchRequestPtr& request,
                                                                           const objectstore::PredicatePtr& filter)
{
    // A null request stays null rather than turning into one that holds just the filter.
    if (!request)
        return nullptr;
    auto copy = std::make_shared<KRFetchRequest>(*request);
    // With a null filter the result is still a separate copy with the original predicate. With
    // both present they are joined by AND, so the filter can only narrow the result.
    if (filter)
        copy->setPredicate(request->predicate() ? objectstore::Predicate::andPredicate({request->predicate(), filter}) : filter);
    return copy;
}

// ---- the task tree ----

KRGroupSections KRGroupManager::allTaskViewGroups()
{
    // The mode and the show-completed flags are read once and handed to both builders, so the root
    // and filter sections cannot disagree within one tree.
    const int mode = KRCalTask::taskMode();
    const QVariantMap showCompleted = dictionarySetting(KRDefaultKeys::KRTaskShowCompletedTasks);
    KRGroupSections sections;
    // All sections of the task tree share one options dictionary. Fixed groups in the root and
    // filter sections therefore need distinct names, or they would share their hidden state and
    // order.
    sections.push_back(dictForRootArray(rootTaskGroups(mode, showCompleted), QString(), KRDefaultKeys::KRGroupManagerTasksOptions));
    sections.push_back(dictForRootArray(filterTaskGroups(mode, showCompleted), localized(QStringLiteral("Filters")),
                                        KRDefaultKeys::KRGroupManagerTasksOptions));
    if (mode != 2)
        sections.push_back(dictForRootArray(allSmartGroups(), localized(QStringLiteral("Smart Groups")),
                                            KRDefaultKeys::KRGroupManagerTasksOptions));
    return sections;
}

// Builds the root groups in their default order. Mode 1 gives Inbox, Projects, Contexts, Tagged,
// Starred, Next Actions; mode 2 gives Projects alone; other modes give the list of mode 1 without
// Inbox and Contexts.
std::vector<KRGroupPtr> KRGroupManager::rootTaskGroups(int mode, const QVariantMap& showCompleted)
{
    std::vector<KRGroupPtr> root;
    KRCalCalendarStore& s = store();
    // A name with no saved flag reads as false, so completed tasks are left out until the user
    // asks for them.
    const auto flag = [&](const QString& name) { return showCompleted.value(name).toBool(); };

    if (mode == 1) {
        auto inbox = makeGroup(QStringLiteral("Inbox"), KRGroupTag::kInbox, QStringLiteral("inbox"), 3);
        applyShowCompleted(*inbox, flag(inbox->name), [&](bool c) { return s.taskFetchRequestWithTasksInInboxIncludingCompleted(c); });
        inbox->allowEKDrop = true;
        const auto inboxProject = KRProject::Inbox();
        // The drop action captures the ID, not the project object, because dropIntoInbox resolves
        // it in the store of whichever task is dropped. Without an inbox project the ID is
        // default-constructed.
        const objectstore::ObjectID inboxID = inboxProject ? inboxProject->objectID() : objectstore::ObjectID();
        inbox->dropAction = [inboxID](KRCalTask& task) { dropIntoInbox(task, inboxID); };
        root.push_back(inbox);
    }

    auto projects = makeGroup(QStringLiteral("Projects"), KRGroupTag::kProjects, QStringLiteral("project_TaskGroup"), 9);
    // Only the caption changes. The name stays "Projects", so the saved options and the
    // show-completed flag carry over between modes.
    if (mode == 2)
        projects->setCustomTitle(QStringLiteral("Folders"));
    applyShowCompleted(*projects, flag(projects->name), [&](bool c) { return s.taskFetchRequestForTasksHavingAProjectIncludingCompleted(c); });
    projects->allowCustomGrouping = false;
    projects->groupClass = QStringLiteral("KRProject");
    // The children are not built here; the selector names the list that supplies them, with a
    // separate one for editing mode.
    projects->groupListSelector = KRGroupList::ProjectGroups;
    projects->groupListSelectorEditingMode = KRGroupList::AllProjectGroups;
    root.push_back(projects);

    if (mode == 1) {
        auto contexts = makeGroup(QStringLiteral("Contexts"), KRGroupTag::kContexts, QStringLiteral("context"), 6);
        applyShowCompleted(*contexts, flag(contexts->name),
                           [&](bool c) { return s.taskFetchRequestForTasksHavingAContextIncludingCompleted(c); });
        contexts->allowCustomGrouping = false;
        contexts->groupClass = QStringLiteral("KRContext");
        contexts->groupListSelector = KRGroupList::ContextGroups;
        root.push_back(contexts);
    }
    // Mode 2 ends with the project folder; the groups below belong to the other modes.
    if (mode == 2)
        return root;

    auto tagged = makeGroup(QStringLiteral("Tagged"), KRGroupTag::kTagged, QStringLiteral("tag_TaskGroup"), 8);
    applyShowCompleted(*tagged, flag(tagged->name),
                       [&](bool c) { return s.fetchRequestForAllObjectsOfTypeHavingATagIncludingCompleted(kTaskClass, c); });
    tagged->allowCustomGrouping = false;
    tagged->groupListSelector = KRGroupList::TagGroupsForTasks;
    tagged->groupClass = QStringLiteral("KRTag");
    root.push_back(tagged);

    // The default group mode depends on whether reminders are enabled at this moment, so switching
    // reminders on or off takes a rebuild to show here.
    auto starred = makeGroup(QStringLiteral("Starred"), KRGroupTag::kStarred, QStringLiteral("star_TaskGroup"),
                             EventKitController::enabledReminders() ? 9 : 1);
    applyShowCompleted(*starred, flag(starred->name), [&](bool c) { return s.taskFetchRequestWithStarredIncludingCompleted(c); });
    starred->dropAction = [](KRCalTask& task) { task.setFlagged(true); };
    root.push_back(starred);

    auto next = makeGroup(QStringLiteral("Next Actions"), KRGroupTag::kNextActions, QStringLiteral("NextAction_TaskGroup"), 0);
    applyShowCompleted(*next, flag(next->name), [&](bool c) { return s.taskFetchRequestWithAction(1, c); });
    next->dropAction = &dropOnNextActions;
    root.push_back(next);
    return root;
}

// Builds the filters in their default order. Mode 2 gets only All Active, Overdue, Due
// Today/Tomorrow and Completed; other modes get the rest as well, with Evernote Reminders
// depending on the sync accounts.
std::vector<KRGroupPtr> KRGroupManager::filterTaskGroups(int mode, const QVariantMap& showCompleted)
{
    std::vector<KRGroupPtr> filters;
    KRCalCalendarStore& s = store();
    const auto flag = [&](const QString& name) { return showCompleted.value(name).toBool(); };
    const bool full = mode != 2;

    auto all = makeGroup(QStringLiteral("All Active"), KRGroupTag::kAllActive, QStringLiteral("All Tasks"), 1);
    applyShowCompleted(*all, flag(all->name), [&](bool c) { return s.taskFetchRequestWithTasksInCalendars(nullptr, c); });
    // This must follow applyShowCompleted, which sets the row from the flag. The requests are
    // already built by then, so switching the row off here does not alter which tasks they
    // include.
    all->displayCompletedTaskRow = false;
    filters.push_back(all);

    if (full) {
        auto progress = makeGroup(QStringLiteral("In Progress"), KRGroupTag::kInProgress, QStringLiteral("In Progress"), 3);
        // A block instead of a finished request: the day's bounds are worked out each time it
        // runs, so the list moves on to the new day without a rebuilt tree. Completed tasks are
        // left out whatever the flag says.
        progress->setFetchRequestBlock([](const objectstore::PredicatePtr&) {
            const auto& zone = defaultTimeZone();
            return store().taskFetchRequestWithTasksInProgressBetween(startOfDayForTime(zone, now()), endOfDayForTime(zone, now()), false,
                                                                      nullptr);
        });
        progress->displayCompletedTaskRow = false;
        progress->showCompletedTaskOption = true;
        filters.push_back(progress);
    }

    // Overdue and due-soon requests follow the clock and the group's own show-completed state.
    auto overdue = makeGroup(QStringLiteral("Overdue"), KRGroupTag::kOverdue, QStringLiteral("Overdue"), 0);
    overdue->displayCompletedTaskRow = !flag(overdue->name);
    overdue->showCompletedTaskOption = true;
    {
        // The group owns the block, so a strong pointer captured in it would form a cycle and the
        // node would never be freed.
        std::weak_ptr<KRGroup> weak = overdue;
        overdue->setFetchRequestBlock([weak](const objectstore::PredicatePtr&) {
            const auto group = weak.lock();
            // The row state is read when the block runs, so toggling it on the node affects the
            // next request without a rebuild. If the group is already gone, completed tasks are
            // included.
            return store().taskFetchRequestWithTasksDueBefore(now(), group ? !group->displayCompletedTaskRow : true, nullptr);
        });
        overdue->setFetchRequestForCountBlock(
            [](const objectstore::PredicatePtr&) { return store().taskFetchRequestWithTasksDueBefore(now(), false, nullptr); });
    }
    overdue->backgroundTagColor = QColor::fromRgbF(0.78f, 0.01f, 0.01f, 1.0f);
    filters.push_back(overdue);

    auto due = makeGroup(QStringLiteral("Due Today/Tomorrow"), KRGroupTag::kDueTodayTomorrow, QStringLiteral("Due Today"), 0);
    due->displayCompletedTaskRow = !flag(due->name);
    due->showCompletedTaskOption = true;
    {
        std::weak_ptr<KRGroup> weak = due;
        const auto block = [weak](const objectstore::PredicatePtr&) {
            const auto group = weak.lock();
            const auto& zone = defaultTimeZone();
            // One reading of the clock serves both bounds, so they always describe the same pair
            // of days. At 15:00 on the 10th the window runs from the start of the 10th to the end
            // of the 11th.
            const platform::TimeValue t = now();
            return store().taskFetchRequestWithTasksDueBetween(startOfDayForTime(zone, t), endOfDayForTime(zone, timeByAddingDays(t, 1)),
                                                               group ? !group->displayCompletedTaskRow : true, nullptr);
        };
        due->setFetchRequestBlock(block);
        due->setFetchRequestForCountBlock(block);
    }
    due->backgroundTagColor = QColor::fromRgbF(0.6f, 0.87f, 0.65f, 1.0f);
    due->textTagColor = Qt::black;
    // The dropped task becomes due at the moment of the drop, which lies inside this group's
    // window.
    due->dropAction = [](KRCalTask& task) { task.setDueTime(now()); };
    filters.push_back(due);

    if (full) {
        auto undated = makeGroup(QStringLiteral("Undated"), KRGroupTag::kUndated, QStringLiteral("Undated"), 0);
        applyShowCompleted(*undated, flag(undated->name), [&](bool c) { return s.taskFetchRequestWithTasksUndatedWithCalendars(nullptr, c); });
        undated->backgroundTagColor = QColor::fromRgbF(0.6f, 0.68f, 0.65f, 1.0f);
        undated->textTagColor = Qt::black;
        // Both dates are cleared, not just the due time, so that a task with only a start time
        // also ends up undated.
        undated->dropAction = [](KRCalTask& task) {
            task.setStartTime(platform::noDateTime);
            task.setDueTime(platform::noDateTime);
        };
        filters.push_back(undated);

        auto today = makeGroup(QStringLiteral("Completed Today"), KRGroupTag::kCompletedToday, QStringLiteral("CompletedToday"), 0);
        // Unlike the block-based filters, the start of day is fixed when the tree is built. A tree
        // kept past midnight still counts from the previous day until it is rebuilt.
        today->setFetchRequest(s.taskFetchRequestWithTasksCompletedSince(startOfDayForTime(defaultTimeZone(), now()), nullptr));
        today->defaultSortMode = 5;
        today->preservesParentChildHierarchy = false;
        greyTag(*today);
        today->dropAction = [](KRCalTask& task) { task.setIsCompleted(true); };
        filters.push_back(today);

        auto comments = makeGroup(QStringLiteral("Tasks with Comments"), KRGroupTag::kTasksWithComments, QStringLiteral("tasksWithComments"), 0);
        // applyShowCompleted is not used here because the request needs an extra filter around it.
        // The row must be set before the request below, which reads it to decide on completed
        // tasks.
        comments->displayCompletedTaskRow = !flag(comments->name);
        comments->showCompletedTaskOption = true;
        const auto withNotes = objectstore::Predicate::fromFormat(QStringLiteral("notesInfo != nil"));
        comments->setFetchRequest(setupFilteredFetchRequestWithFetchRequest(
            s.taskFetchRequestWithTasksInCalendars(nullptr, !comments->displayCompletedTaskRow), withNotes));
        filters.push_back(comments);

        // The accounts are checked only while building, so adding or removing such an account
        // shows after a rebuild.
        if (applicationSyncController().hasEvernoteSyncAccounts()) {
            auto pinned = makeGroup(QStringLiteral("Evernote Reminders"), KRGroupTag::kNoteReminders, QStringLiteral("Folders_Evernote"), 0);
            auto request = s.fetchRequestForAllObjectsOfType(kNoteClass);
            // Selects notes that are pinned by date and have no completion date yet.
            request->setPredicate(objectstore::Predicate::fromFormat(
                QStringLiteral("isDateToPinForTask = YES && dateMarkedCompleteForEvernote = nil")));
            pinned->setFetchRequest(request);
            // This filter sits among the task filters but its items are notes, so the item class
            // has to be set explicitly.
            pinned->groupClass = kNoteClass;
            filters.push_back(pinned);
        }
    }

    auto completed = makeGroup(QStringLiteral("Completed"), KRGroupTag::kCompleted, QStringLiteral("Completed"), 0);
    // Same kind of request as Completed Today, but starting in the distant past, so the completion
    // date excludes nothing in practice.
    completed->setFetchRequest(s.taskFetchRequestWithTasksCompletedSince(NSDateExtensions::distantPast, nullptr));
    completed->defaultSortMode = 5;
    completed->preservesParentChildHierarchy = false;
    greyTag(*completed);
    completed->dropAction = [](KRCalTask& task) { task.setIsCompleted(true); };
    filters.push_back(completed);
    return filters;
}

// Makes one group per stored smart group. The nodes are snapshots: a changed title, icon or
// predicate appears only after the next build.
std::vector<KRGroupPtr> KRGroupManager::allSmartGroups()
{
    KRCalCalendarStore& s = store();
    std::vector<KRGroupPtr> groups;
    for (const auto& object : s.objectsForFetchRequest(s.fetchRequestForAllObjectsOfType(QStringLiteral("KRSmartGroup")))) {
        // Objects that are not smart groups are skipped instead of producing a group without a
        // predicate.
        const auto smart = std::dynamic_pointer_cast<KRSmartGroup>(object);
        if (!smart)
            continue;
        auto group = makeGroup(smart->title(), KRGroupTag::kSmartGroup, smart->icon(), 0);
        // The default icon steps in when the smart group's own icon name yields no image.
        if (group->image.isNull())
            group->setImageNamed(KRSmartGroup::defaultIcon());
        greyTag(*group);
        group->relatedSmartGroup = smart;
        // The ID must be set before dictForRootArray sees the group. Without it the options would
        // be looked up under the title, and two smart groups with equal titles would share them.
        group->groupID = smart->objectID();
        group->groupCorvaneID = CorvaneID::CorvaneIDFromObject(smart);
        auto request = std::make_shared<KRFetchRequest>(s.entityNameForClass(kTaskClass));
        // Restricts the fetch to the task entity itself, leaving out entities derived from it.
        request->setIncludesSubentities(false);
        request->setPredicate(smart->predicateForFetching());
        group->setFetchRequest(request);
        groups.push_back(group);
    }
    return groups;
}

// ---- the note tree ----

KRGroupSections KRGroupManager::allNoteGroups()
{
    KRCalCalendarStore& s = store();
    std::vector<KRGroupPtr> top;
    // Projects, Tagged and Starred repeat names of the task tree. That is fine because the note
    // tree saves its options under its own settings key, so hiding a group in one tree does not
    // hide it in the other.
    auto projects = makeGroup(QStringLiteral("Projects"), KRGroupTag::kProjects, QStringLiteral("project_TaskGroup"), 0);
    projects->setCustomTitle(QStringLiteral("Notebooks"));
    projects->setFetchRequest(s.noteFetchRequestHavingAProject());
    projects->groupClass = QStringLiteral("KRProject");
    projects->groupListSelector = KRGroupList::ProjectGroupsForNotes;
    projects->groupListSelectorEditingMode = KRGroupList::AllProjectGroupsForNotes;
    top.push_back(projects);

    auto tagged = makeGroup(QStringLiteral("Tagged"), KRGroupTag::kTagged, QStringLiteral("tag_TaskGroup"), 9);
    // Passing true includes completed items; the note groups offer no show-completed switch, so no
    // flag is consulted.
    tagged->setFetchRequest(s.fetchRequestForAllObjectsOfTypeHavingATagIncludingCompleted(kNoteClass, true));
    tagged->groupListSelector = KRGroupList::TagGroupsForNotes;
    tagged->groupClass = QStringLiteral("KRTag");
    top.push_back(tagged);

    // This group has no tag of its own, and neither has Voice Notes below, so code that needs to
    // tell them apart cannot go by the tag.
    auto starred = makeGroup(QStringLiteral("Starred"), KRGroupTag::kNone, QStringLiteral("star_TaskGroup"), 1);
    starred->setFetchRequest(s.noteFetchRequestWithStarred());
    top.push_back(starred);

    // Each call makes a new request, so a predicate set for one group does not reach another. An
    // empty format leaves the predicate unset, which selects all notes.
    const auto notesWhere = [&](const QString& format, const QVariantList& args) {
        auto request = s.fetchRequestForAllObjectsOfType(kNoteClass);
        if (!format.isEmpty())
            request->setPredicate(objectstore::Predicate::fromFormat(format, args));
        return request;
    };
    std::vector<KRGroupPtr> groups;
    auto all = makeGroup(QStringLiteral("All Notes"), KRGroupTag::kAllActive, QStringLiteral("AllNotes"), 0);
    all->setFetchRequest(notesWhere({}, {}));
    groups.push_back(all);
    // Fixed to the day the tree is built.
    const platform::TimeValue t = now();
    auto today = makeGroup(QStringLiteral("Today's Notes"), KRGroupTag::kTodaysNotes, QStringLiteral("todayTab"), 0);
    // Both bounds are inclusive, so a note created exactly at the start of the day counts as
    // today's.
    today->setFetchRequest(notesWhere(QStringLiteral("createdDate >= %@ AND createdDate <= %@"),
                                      {QVariant(startOfDayForTime(defaultTimeZone(), t)), QVariant(endOfDayForTime(defaultTimeZone(), t))}));
    groups.push_back(today);
    auto voice = makeGroup(QStringLiteral("Voice Notes"), KRGroupTag::kNone, QStringLiteral("soundNote"), 0);
    voice->setFetchRequest(notesWhere(QStringLiteral("isVoiceNote = YES"), {}));
    groups.push_back(voice);

    return {dictForRootArray(top, QString(), KRDefaultKeys::KRGroupManagerNotesOptions),
            dictForRootArray(groups, localized(QStringLiteral("Groups")), KRDefaultKeys::KRGroupManagerNotesOptions)};
}

// Reads a settings dictionary, never failing: an absent key is silent, a value of the wrong type
// is logged. A hash is accepted as well as a map.
QVariantMap groupsupport::dictionarySetting(const QString& key)
{
    const QVariant value = settings().objectForKey(key);
    if (value.isValid() && value.typeId() != QMetaType::QVariantMap && value.typeId() != QMetaType::QVariantHash)
        KR_LOG_WARN(QStringLiteral("Setting %1 is not a dictionary; read as empty").arg(key));
    return settings().dictionaryForKey(key);
}

// These two keys are stored in the user's settings. Changing either string would make every saved
// hidden state or order unreadable.
const QString kGroupOptionHidden KR_CONSTANT_LEVEL(0) = QStringLiteral("HGO");
const QString kGroupOptionSequence KR_CONSTANT_LEVEL(0) = QStringLiteral("SGO");
// The class names are handed to the store to choose what to fetch, so they must match the names it
// knows.
const QString kTaskClass KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalTask");
const QString kNoteClass KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalNote");
