// The project, reminder-list, notebook, context and tag lists of the group manager.
#include "views/groups/KRGroupManager.h"

#include "common/colors/KRColor.h"
#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/helpers/SharedHelpers.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/GoneRows.h"
#include "model/KRCalCalendar.h"
#include "model/KRContext.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "platform/time/Clock.h"
#include "sync/core/ApplicationSyncBaseController.h"
#include "views/groups/GroupSupport.h"

#include <QCollator>

#include <algorithm>

using namespace groupsupport;

namespace {

// The kind of note-service notebooks, left out of task lists, and of task folders, left out of
// notebook lists.
constexpr qint64 kNotebookProjectType = 100;
constexpr qint64 kTaskOnlyProjectType = 101;
constexpr int kMediumDateFormatter = 4;

bool showCompletedFlag(const QString& groupName)
{
    // A group name the setting does not hold reads as false, so a group starts with the completed
    // row shown.
    return dictionarySetting(KRDefaultKeys::KRTaskShowCompletedTasks).value(groupName).toBool();
}

int compareNames(const QString& a, const QString& b)
{
    // The collator is built on the first call and kept, so sorting a long list does not build one
    // per comparison. It orders by the locale's rules and ignores case.
    static QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b);
}

bool lessBySequenceThenName(const KRGroupPtr& a, const KRGroupPtr& b)
{
    // The sequence decides and the name only breaks ties: (0, "b"), (5, "a"), (0, "A") come out as
    // "A", "b", "a".
    if (a->sequenceInt != b->sequenceInt)
        return a->sequenceInt < b->sequenceInt;
    return compareNames(a->name, b->name) < 0;
}

// The overdue colour setting; a stored value of another form gives none (logged).
QColor overdueColour()
{
    const QVariant raw = KRDefaultKeys::sharedGroupDefaults().objectForKey(KRDefaultKeys::KRColorTaskOverdue);
    const KRColor colour = expanded::colorWithArray(raw.toList());
    // An absent setting is an invalid variant and passes without a log line; the warning is for a
    // value that is stored but cannot be read as a colour.
    if (!colour.isValid() && raw.isValid())
        KR_LOG_WARN(QStringLiteral("KRColorTaskOverdue is not a colour array"));
    return colour.isValid() ? colour.toQColor() : QColor();
}

// Own projects only: the Inbox and reminder lists are listed on their own.
bool isPlainProject(const KRProject& project) { return project.entityName() == QLatin1String("KRProject"); }

// Adds the group `make` gives for one project (none: the project is not listed). A project another
// writer deleted meanwhile, or an account or calendar it reads, is left out: lists kept in memory
// (an account's projects) still hold it until the deletion is merged.
template <typename Make>
void addUnlessGone(std::vector<KRGroupPtr>& groups, const KRProject& project, Make&& make)
{
    // A null group may also mean that `make` turned the project down, so filters belong inside
    // `make`. There, the fields they read are covered when the project has gone meanwhile.
    if (KRGroupPtr group = krmodel::leftOutIfGone(QStringLiteral("Groups"), project, std::forward<Make>(make)))
        groups.push_back(std::move(group));
}

std::vector<std::shared_ptr<KRProject>> fetchProjects(const KRFetchRequestPtr& request)
{
    std::vector<std::shared_ptr<KRProject>> projects;
    // The cast lets subclasses of KRProject through, reminder lists among them. Callers that want
    // plain projects have to test isPlainProject as well.
    for (const auto& object : store().objectsForFetchRequest(request))
        if (auto project = std::dynamic_pointer_cast<KRProject>(object))
            projects.push_back(project);
    return projects;
}

} // namespace

bool KRGroupManager::accountHandlesProjects(const KRSyncAccount& account, const QString& itemClass)
{
    // Both classes are needed: an account that syncs tasks but no projects has nothing to list
    // here.
    const QStringList types = account.supportedClassType();
    return types.contains(QStringLiteral("KRProject")) && types.contains(itemClass);
}

// The sort is stable, so groups equal in sequence and name keep the order they were fetched in.
void KRGroupManager::sortProjects(std::vector<KRGroupPtr>& groups) { std::stable_sort(groups.begin(), groups.end(), lessBySequenceThenName); }

// ---- single groups ----

KRGroupPtr KRGroupManager::projectGroupForProject(const std::shared_ptr<KRProject>& project, const QString& itemClass)
{
    std::shared_ptr<KRCalCalendar> calendar;
    if (std::dynamic_pointer_cast<KRProjectEK>(project)) {
        // The reminder calendar is looked up once and kept for the lists that follow.
        // projectEKGroups clears it before it starts, so a full listing works with a fresh one.
        if (!m_remindersCalendar)
            m_remindersCalendar = KRCalCalendar::KRBuiltInReminderCalendarUsingStore(&store());
        calendar = m_remindersCalendar;
    } else {
        // The first account with a default task calendar wins. If none has one, or the project has
        // no account, `calendar` is null after the loop and the built-in task calendar steps in.
        for (const auto& account : project->objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts")))
            if ((calendar = account->defaultTaskCalendar()))
                break;
        if (!calendar)
            calendar = KRCalCalendar::KRBuiltInTaskCalendar();
    }
    return projectGroupForProjectOnCalendar(project, itemClass, calendar);
}

KRGroupPtr KRGroupManager::projectGroupForInbox(const QString& itemClass, const std::shared_ptr<KRCalCalendar>& calendar)
{
    // Callers pass different calendars for the same Inbox project, one for each place it is
    // listed. The calendar goes into the group's Corvane ID and projectCalendarID. The result is
    // null when there is no Inbox, so callers test it before renaming the group.
    const auto inbox = KRProject::Inbox();
    return inbox ? projectGroupForProjectOnCalendar(inbox, itemClass, calendar) : nullptr;
}

KRGroupPtr KRGroupManager::projectGroupForProjectOnCalendar(const std::shared_ptr<KRProject>& project, const QString& itemClass,
                                                            const std::shared_ptr<KRCalCalendar>& calendar)
{
    // The one place where project groups are filled in; projectGroupForProject and
    // projectGroupForInbox differ only in how the calendar is found. The calendar may be null,
    // which leaves projectCalendarID empty.
    auto group = KRGroup::create();
    group->name = project->title();
    group->groupID = project->objectID();
    group->groupCorvaneID = CorvaneID::CorvaneIDFromProject(project, calendar);
    group->projectCalendarID = calendar ? calendar->objectID() : objectstore::ObjectID();
    group->populateOption = KRGroupKind::Project;
    group->groupClass = QStringLiteral("KRProject");
    // A project whose ID is still temporary gets 0 instead of its own sequence, so it sorts by
    // name among the others at 0.
    group->sequenceInt = project->objectID().isTemporaryID() ? 0 : project->sequence();
    group->setImageNamed(project->imageRepresentation());
    group->projectType = project->type();
    group->completedItem = project->isCompleted();
    group->stackTitle = project->valueForKey(QStringLiteral("stackTitle")).toString();
    const platform::TimeValue due = project->dueTime();
    if (!platform::isNoDate(due)) {
        group->detailTitle = KRDateFormatterCacheController::sharedController().formatterForType(kMediumDateFormatter)->stringFromTime(due);
        // Overdue is judged by whole days in the default time zone. At noon on the 10th, a project
        // due on the 9th at 23:59 is coloured, while one due on the 10th at 08:00 is not until
        // midnight has passed.
        if (startOfDayForTime(defaultTimeZone(), platform::Clock::now()) > due)
            group->backgroundColor = overdueColour();
    }

    if (itemClass == kTaskClass) {
        // The setting is read when the group is made. A group that already exists keeps its row
        // and request when the setting changes, until the list is built again.
        group->displayCompletedTaskRow = !showCompletedFlag(QStringLiteral("Projects"));
        group->showCompletedTaskOption = true;
        group->setFetchRequest(store().taskFetchRequestWithTasksInProject(project, !group->displayCompletedTaskRow));
        // The count request passes a fixed false where the items request passes the setting, so
        // the number beside the project does not depend on whether completed tasks are shown.
        group->setFetchRequestForCount(store().taskFetchRequestWithTasksInProject(project, false));
        group->allowEKDrop = true;
        // The action captures the ID, not the project, because the dropped task may live in
        // another store. The project is looked up in the task's own store, and when it is not
        // found there the drop changes nothing.
        const objectstore::ObjectID id = project->objectID();
        group->dropAction = [id](KRCalTask& task) {
            if (auto target = lookUpInStoreOf<KRProject>(task, id))
                task.setProjectAndUpdateSyncAccountForProject(target);
        };
    } else if (itemClass == kNoteClass) {
        group->displayCompletedTaskRow = true;
        // Notes have no completed setting here, so the items and the count use the same request.
        group->setFetchRequest(store().noteFetchRequestWithNotesInProject(project));
        group->setFetchRequestForCount(store().noteFetchRequestWithNotesInProject(project));
    } else {
        // For other item classes the group has no request at all, so its count() stays -1.
        group->displayCompletedTaskRow = true;
    }
    return group;
}

KRGroupPtr KRGroupManager::contextGroupForContext(const std::shared_ptr<KRContext>& context)
{
    auto group = KRGroup::create();
    group->name = context->title();
    group->groupID = context->objectID();
    group->groupCorvaneID = CorvaneID::CorvaneIDFromObject(context);
    group->populateOption = KRGroupKind::Context;
    group->groupClass = QStringLiteral("KRContext");
    // As for projects, a context with a temporary ID counts as sequence 0.
    group->sequenceInt = context->objectID().isTemporaryID() ? 0 : context->valueForKey(QStringLiteral("sequence")).toLongLong();
    group->setImageNamed(QStringLiteral("context_single"));
    group->displayCompletedTaskRow = !showCompletedFlag(QStringLiteral("Contexts"));
    group->showCompletedTaskOption = true;
    // The items request follows the setting for contexts and the count request does not, as in the
    // project groups.
    group->setFetchRequest(store().taskFetchRequestWithTasksInContext(context, !group->displayCompletedTaskRow, false));
    group->setFetchRequestForCount(store().taskFetchRequestWithTasksInContext(context, false, false));
    const objectstore::ObjectID id = context->objectID();
    group->dropAction = [id](KRCalTask& task) { task.setContext(lookUpInStoreOf<KRContext>(task, id)); };
    return group;
}

KRGroupPtr KRGroupManager::tagGroupForTag(const std::shared_ptr<KRTag>& tag, const QString& itemClass)
{
    // No sequence is set, so it stays 0 for tag groups; sortProjects would order them by name
    // alone.
    auto group = KRGroup::create();
    group->name = tag->title();
    group->groupID = tag->objectID();
    group->groupCorvaneID = CorvaneID::CorvaneIDFromObject(tag);
    group->populateOption = KRGroupKind::Tag;
    group->groupClass = QStringLiteral("KRTag");
    group->setImageNamed(QStringLiteral("tag_TaskGroup"));
    if (itemClass == kTaskClass) {
        group->displayCompletedTaskRow = !showCompletedFlag(QStringLiteral("Tagged"));
        group->showCompletedTaskOption = true;
        group->setFetchRequest(store().fetchRequestWithAllObjectsOfType(itemClass, tag, !group->displayCompletedTaskRow));
        group->setFetchRequestForCount(store().fetchRequestWithAllObjectsOfType(itemClass, tag, false));
        const objectstore::ObjectID id = tag->objectID();
        group->dropAction = [id](KRCalTask& task) {
            if (auto target = lookUpInStoreOf<KRTag>(task, id))
                task.addObject(target, QStringLiteral("tags"));
        };
    } else {
        // Items other than tasks leave the completed row and its option at their defaults, and
        // list and count are built from the same arguments.
        group->setFetchRequest(store().fetchRequestWithAllObjectsOfType(itemClass, tag, true));
        group->setFetchRequestForCount(store().fetchRequestWithAllObjectsOfType(itemClass, tag, true));
    }
    return group;
}

// ---- project lists ----

std::vector<KRGroupPtr> KRGroupManager::projectEKGroups()
{
    // Drops the calendar kept from an earlier listing. It has to happen before the first
    // projectGroupForProject call below, which fills it again.
    m_remindersCalendar = nullptr;
    auto request = store().fetchRequestForAllObjectsOfType(QStringLiteral("KRProjectEK"));
    std::vector<KRGroupPtr> groups;
    store().enumerateObjectsForFetchRequest(request, [&](const objectstore::ObjectPtr& object, int, bool*) {
        if (auto list = std::dynamic_pointer_cast<KRProjectEK>(object))
            addUnlessGone(groups, *list, [&] { return projectGroupForProject(list, kTaskClass); });
    });
    sortProjects(groups);
    return groups;
}

KRGroupSections KRGroupManager::projectGroupsIncludingAllInboxes(bool allInboxes, bool includingReminders)
{
    KRGroupSections sections;
    // Phase 1: projects of no account.
    std::vector<KRGroupPtr> local;
    // Sections come in a fixed order: projects of no account, then the accounts in the order of
    // allAccounts, then the reminder lists. Sections without groups are left out.
    for (const auto& project : fetchProjects(store().unsyncedProjectFetchRequestIncludingClosedProjects(false)))
        addUnlessGone(local, *project, [&] {
            // The type and entity are tested inside the callback, not before it, so that a project
            // deleted meanwhile is caught while these fields are read.
            return project->type() != kNotebookProjectType && isPlainProject(*project) ? projectGroupForProject(project, kTaskClass) : nullptr;
        });
    if (allInboxes) {
        if (auto inbox = projectGroupForInbox(kTaskClass, KRCalCalendar::KRBuiltInTaskCalendar())) {
            inbox->name = localized(QStringLiteral("Inbox List Title"));
            // Far below ordinary sequences, so that the sort below puts the Inbox first. It has to
            // be added before that sort.
            inbox->sequenceInt = -2147483647;
            local.push_back(inbox);
        }
    }
    if (!local.empty()) {
        sortProjects(local);
        // The translated pattern carries a %@ mark, which QString::arg does not fill, so it is
        // replaced by hand.
        sections.push_back(dictForArray(local, localized(QStringLiteral("On My %@")).replace(QStringLiteral("%@"), QStringLiteral("Mac"))));
    }

    // Phase 2: each account that files task projects.
    for (const auto& account : applicationSyncController().allAccounts()) {
        if (!accountHandlesProjects(*account, kTaskClass))
            continue;
        const bool hasProjects = !account->projects().empty();
        // An account without projects still goes on when inboxes are wanted, since its Inbox alone
        // can make a section.
        if (!hasProjects && !allInboxes)
            continue;
        std::vector<KRGroupPtr> list = hasProjects ? arrayForSyncAccount(account, kTaskClass, false) : std::vector<KRGroupPtr>();
        if (allInboxes && account->supportsNilProject()) {
            if (auto inbox = projectGroupForInbox(kTaskClass, account->defaultTaskCalendar())) {
                inbox->name = localized(QStringLiteral("Inbox List Title"));
                // The list is already sorted by stack and sequence, so the Inbox is put in front
                // instead of being given a low sequence.
                list.insert(list.begin(), inbox);
            }
        }
        // The list can be empty even when the account has projects, for example when all of them
        // are completed.
        if (!list.empty())
            sections.push_back(dictForArray(list, account->titleWithAccountName()));
    }

    // Phase 3: system reminder lists.
    if (includingReminders) {
        const auto reminders = projectEKGroups();
        if (!reminders.empty())
            sections.push_back(dictForArray(reminders, localized(QStringLiteral("Reminders"))));
    }
    return sections;
}

KRGroupSections KRGroupManager::allProjectGroupsForClass(const QString& itemClass)
{
    // Builds two runs of sections, open and completed, with the owners in the same order in both.
    // The completed run is appended at the end, so finished projects of every owner come after the
    // open ones and the reminder lists.
    std::vector<KRGroupPtr> open;
    std::vector<KRGroupPtr> completed;
    for (const auto& project : fetchProjects(store().unsyncedProjectFetchRequestIncludingClosedProjects(true))) {
        KRGroupPtr group = krmodel::leftOutIfGone(QStringLiteral("Groups"), *project, [&] {
            return project->type() != kNotebookProjectType && isPlainProject(*project) ? projectGroupForProject(project, itemClass) : nullptr;
        });
        if (group)
            (group->completedItem ? completed : open).push_back(std::move(group));
    }
    sortProjects(open);
    sortProjects(completed);

    const QString completedTitle = localized(QStringLiteral("Completed"));
    // Both values go in with one arg call, which fills the marks in a single pass, so a "%1"
    // inside an account's title stays as it is. The owner "No Account" gives "Completed (No
    // Account)" in English.
    const auto completedOf = [&](const QString& owner) { return QStringLiteral("%1 (%2)").arg(completedTitle, owner); };
    KRGroupSections main;
    KRGroupSections closed;
    // Owner names are needed only when several accounts hold projects; otherwise the open section
    // has no title. Both local sections are added even when empty, unlike in
    // projectGroupsIncludingAllInboxes.
    if (applicationSyncController().hasMultipleProjectSyncAccounts()) {
        main.push_back(dictForArray(open, localized(QStringLiteral("No Account"))));
        closed.push_back(dictForArray(completed, completedOf(localized(QStringLiteral("No Account")))));
    } else {
        main.push_back(dictForArray(open, QString()));
        closed.push_back(dictForArray(completed, completedTitle));
    }
    for (const auto& account : applicationSyncController().allAccounts()) {
        if (!accountHandlesProjects(*account, itemClass) || account->projects().empty())
            continue;
        std::vector<KRGroupPtr> accountOpen;
        std::vector<KRGroupPtr> accountClosed;
        // Splitting a sorted list keeps the order within each half, so neither half is sorted
        // again.
        for (const auto& group : arrayForSyncAccount(account, itemClass, true))
            (group->completedItem ? accountClosed : accountOpen).push_back(group);
        main.push_back(dictForArray(accountOpen, account->titleWithAccountName()));
        closed.push_back(dictForArray(accountClosed, completedOf(account->titleWithAccountName())));
    }
    // Reminder lists go in before the completed run is appended and are not split into open and
    // completed.
    const auto reminders = projectEKGroups();
    if (!reminders.empty())
        main.push_back(dictForArray(reminders, localized(QStringLiteral("Reminders"))));
    main.insert(main.end(), closed.begin(), closed.end());
    return main;
}

std::vector<KRGroupPtr> KRGroupManager::arrayForSyncAccount(const std::shared_ptr<KRSyncAccount>& account, const QString& itemClass,
                                                            bool includingCompletedProjects)
{
    std::vector<KRGroupPtr> groups;
    for (const auto& project : account->projects()) {
        // The account's list is held in memory and may contain null entries. Internal projects are
        // skipped because they are not the user's own lists in an account.
        if (!project || std::dynamic_pointer_cast<KRInternalProject>(project))
            continue;
        addUnlessGone(groups, *project, [&] {
            return project->isCompleted() && !includingCompletedProjects ? nullptr : projectGroupForProject(project, itemClass);
        });
    }
    // The stack title comes first so that groups of one stack stand next to each other, which
    // arrayOfDictsForArrayWithStacks relies on. Groups without a stack have an empty title and
    // sort before all stacks.
    std::stable_sort(groups.begin(), groups.end(), [](const KRGroupPtr& a, const KRGroupPtr& b) {
        if (const int c = QString::compare(a->stackTitle, b->stackTitle); c != 0)
            return c < 0;
        return lessBySequenceThenName(a, b);
    });
    return groups;
}

std::vector<KRGroupPtr> KRGroupManager::projectGroupsIncludingCompleted(bool includingCompleted, const QString& itemClass)
{
    auto request = store().fetchRequestForAllObjectsOfType(QStringLiteral("KRProject"));
    std::vector<KRGroupPtr> groups;
    for (const auto& project : fetchProjects(request)) {
        // The return type is spelled out because the lambda returns both nullptr and a group, from
        // which no single type could be deduced.
        addUnlessGone(groups, *project, [&]() -> KRGroupPtr {
            if (itemClass == kTaskClass && project->type() == kNotebookProjectType)
                return nullptr;
            if (project->isCompleted() && !includingCompleted)
                return nullptr;
            return projectGroupForProject(project, itemClass);
        });
    }
    // Reminder lists hold tasks, so they join only a task list. They are added before the sort and
    // end up mixed with the projects by sequence and name, not in a block of their own.
    if (itemClass == kTaskClass)
        for (const auto& list : projectEKGroups())
            groups.push_back(list);
    sortProjects(groups);
    return groups;
}

KRGroupSections KRGroupManager::projectGroupsForNotesShowAll(bool showAll)
{
    KRGroupSections sections;
    std::vector<KRGroupPtr> local;
    for (const auto& project : fetchProjects(store().unsyncedProjectFetchRequestIncludingClosedProjects(showAll)))
        addUnlessGone(local, *project, [&] {
            return project->type() != kTaskOnlyProjectType && isPlainProject(*project) ? projectGroupForProject(project, kNoteClass) : nullptr;
        });
    if (!local.empty()) {
        // The same order as in arrayForSyncAccount; the split into stacks below needs the groups
        // of a stack side by side.
        std::stable_sort(local.begin(), local.end(), [](const KRGroupPtr& a, const KRGroupPtr& b) {
            if (const int c = QString::compare(a->stackTitle, b->stackTitle); c != 0)
                return c < 0;
            return lessBySequenceThenName(a, b);
        });
        const QString title = applicationSyncController().hasMultipleProjectSyncAccounts() ? localized(QStringLiteral("No Account")) : QString();
        for (auto& section : arrayOfDictsForArrayWithStacks(local, title))
            sections.push_back(std::move(section));
    }
    for (const auto& account : applicationSyncController().allAccounts()) {
        if (!accountHandlesProjects(*account, kNoteClass) || account->projects().empty())
            continue;
        // An account that has never set this option counts as syncing notes; only an explicit
        // false leaves it out.
        if (account->syncNotes().has_value() && !*account->syncNotes())
            continue;
        for (auto& section : arrayOfDictsForArrayWithStacks(arrayForSyncAccount(account, kNoteClass, false), account->titleWithAccountName()))
            sections.push_back(std::move(section));
    }
    return sections;
}

KRGroupSections KRGroupManager::arrayOfDictsForArrayWithStacks(const std::vector<KRGroupPtr>& sorted, const QString& title)
{
    // Cuts the sorted list into runs of equal stack title. With the title "Work" and the stack
    // titles "", "", "A", "A", "B" it gives "Work" with two groups, then the stacks "A" with two
    // and "B" with one. If the input were not sorted by stack, one stack would come out as several
    // sections. An empty list gives no sections.
    KRGroupSections sections;
    std::vector<KRGroupPtr> run;
    // Qt treats a null and an empty string as equal, so leading groups without a stack join the
    // first run without closing anything.
    QString stack; // null: no stack
    const auto close = [&] {
        if (run.empty())
            return;
        const bool isStack = !stack.isEmpty();
        sections.push_back(dictForArray(run, isStack ? stack : title, isStack));
        run.clear();
    };
    for (const auto& group : sorted) {
        if (group->stackTitle != stack) {
            // The run has to be closed before `stack` changes, because `close` takes the section's
            // title from it.
            close();
            stack = group->stackTitle;
        }
        run.push_back(group);
    }
    // The loop closes a run only when the next one starts, so the last run is closed here.
    close();
    return sections;
}

// ---- contexts and tags ----

KRGroupSections KRGroupManager::contextGroups()
{
    std::vector<KRGroupPtr> groups;
    for (const auto& object : store().objectsForFetchRequest(store().fetchRequestForAllObjectsOfType(QStringLiteral("KRContext"))))
        if (auto context = std::dynamic_pointer_cast<KRContext>(object))
            groups.push_back(contextGroupForContext(context));
    sortProjects(groups);
    // One section is returned even when there are no contexts, so groupListFromSelector gives the
    // contexts directly, without a header.
    return {dictForArray(groups, QString())};
}

KRGroupSections KRGroupManager::tagGroupsForClass(const QString& itemClass)
{
    auto request = store().fetchRequestForAllObjectsOfType(QStringLiteral("KRTag"), true);
    // Hidden tags are left out by the request itself, so no group is made for them.
    request->setPredicate(objectstore::Predicate::fromFormat(QStringLiteral("hidden = NO")));
    std::vector<KRGroupPtr> groups;
    for (const auto& object : store().objectsForFetchRequest(request))
        if (auto tag = std::dynamic_pointer_cast<KRTag>(object))
            groups.push_back(tagGroupForTag(tag, itemClass));
    // Tags are ordered by name alone, ignoring case.
    std::stable_sort(groups.begin(), groups.end(), [](const KRGroupPtr& a, const KRGroupPtr& b) { return compareNames(a->name, b->name) < 0; });
    return {dictForArray(groups, QString())};
}

KRGroupSections KRGroupManager::listForSelector(KRGroupList selector)
{
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // list operation that is not handled here.
    switch (selector) {
    case KRGroupList::ProjectGroups:
        return projectGroups();
    case KRGroupList::AllProjectGroups:
        return allProjectGroups();
    case KRGroupList::ContextGroups:
        return contextGroups();
    case KRGroupList::TagGroupsForTasks:
        return tagGroupsForTasks();
    case KRGroupList::ProjectGroupsForNotes:
        return projectGroupsForNotes();
    case KRGroupList::AllProjectGroupsForNotes:
        return allProjectGroupsForNotes();
    case KRGroupList::TagGroupsForNotes:
        return tagGroupsForNotes();
    case KRGroupList::None:
        break;
    }
    return {};
}

std::vector<KRGroupNodePtr> KRGroupManager::groupListFromSelector(KRGroupList selector)
{
    const KRGroupSections sections = listForSelector(selector);
    std::vector<KRGroupNodePtr> children;
    // A single section is flattened: its groups become the children and its title is not shown.
    // With two or more, each section gets a header node, and with none the folder is empty.
    if (sections.size() == 1) {
        children.assign(sections.front().items.begin(), sections.front().items.end());
        return children;
    }
    for (const auto& section : sections) {
        auto header = std::make_shared<KRGroupHeader>();
        header->name = section.title;
        // The optional is set even for a section without groups, so its header still counts as a
        // node with children, not as a leaf.
        header->children = section.items;
        children.push_back(header);
    }
    return children;
}
