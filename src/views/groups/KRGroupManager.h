#pragma once
// Which groups the task and note lists offer: the task tree (root, filters, smart groups), the
// note tree, and the lists of projects, reminder lists, contexts and tags that folders, menus and
// choosers show. Also the user's per-group options (hidden, order) in the shared settings:
// {option key -> {"HGO": hidden, "SGO": sequence}}, keyed by the smart group's object URI or the
// fixed group's English name.
//
// Every call builds fresh nodes from the default store and the settings at that moment; the
// manager keeps no tree (only the built-in reminder calendar between reminder-list builds) and
// observes nothing: callers rebuild when the store or the settings change.
//
// Thread rules: main thread only (the default store's context); sharedManager is safe anywhere.
#include "views/groups/KRGroup.h"

#include <QVariantMap>

class ApplicationSyncBaseController;
class KRCalCalendar;
class KRContext;
class KRProject;
class KRSyncAccount;
class KRTag;

// Option keys of the options dictionaries.
extern const QString kGroupOptionHidden;
extern const QString kGroupOptionSequence;
// Item classes the lists are built for.
extern const QString kTaskClass;
extern const QString kNoteClass;

class KRGroupManager {
public:
    static KRGroupManager& sharedManager();

    // ---- trees ----
    // Root, filters and (unless KRTaskMode2 is 2) smart groups.
    KRGroupSections allTaskViewGroups();
    std::vector<KRGroupPtr> allSmartGroups();
    KRGroupSections allNoteGroups();
    ApplicationSyncBaseController& applicationSyncController();

    // ---- options ----
    void updateGroup(KRGroup& group, const QVariantMap& options) const;
    KRGroupSection dictForRootArray(const std::vector<KRGroupPtr>& groups, const QString& title, const QString& settingsKey) const;
    static KRGroupSection dictForArray(const std::vector<KRGroupPtr>& groups, const QString& title, bool isStack = false);
    void setOption(const QString& option, const QVariant& value, KRGroup& group, const QString& settingsKey);
    void setGroupHidden(KRGroup& group, bool hidden, const QString& settingsKey);
    void setGroupSequence(KRGroup& group, quint64 sequence, const QString& settingsKey);
    // The smart group's object URI, else the name; "" for neither.
    static QString optionKeyForGroup(const KRGroup& group);
    // A copy of the request whose predicate is its own AND the filter (the filter alone when it
    // had none); the given request is not changed.
    static KRFetchRequestPtr setupFilteredFetchRequestWithFetchRequest(const KRFetchRequestPtr& request,
                                                                      const objectstore::PredicatePtr& filter);

    // ---- project, context and tag groups ----
    KRGroupPtr projectGroupForProject(const std::shared_ptr<KRProject>& project, const QString& itemClass);
    KRGroupPtr projectGroupForInbox(const QString& itemClass, const std::shared_ptr<KRCalCalendar>& calendar);
    KRGroupPtr projectGroupForProjectOnCalendar(const std::shared_ptr<KRProject>& project, const QString& itemClass,
                                                const std::shared_ptr<KRCalCalendar>& calendar);
    KRGroupPtr contextGroupForContext(const std::shared_ptr<KRContext>& context);
    KRGroupPtr tagGroupForTag(const std::shared_ptr<KRTag>& tag, const QString& itemClass);
    // sequenceInt, then name, case-insensitively.
    static void sortProjects(std::vector<KRGroupPtr>& groups);

    std::vector<KRGroupPtr> projectEKGroups();
    KRGroupSections projectGroups() { return projectGroupsIncludingAllInboxes(false, true); }
    KRGroupSections projectGroupsIncludingAllInboxes(bool allInboxes, bool includingReminders);
    KRGroupSections allProjectGroups() { return allProjectGroupsForClass(kTaskClass); }
    KRGroupSections allProjectGroupsForClass(const QString& itemClass);
    std::vector<KRGroupPtr> arrayForSyncAccount(const std::shared_ptr<KRSyncAccount>& account, const QString& itemClass,
                                                bool includingCompletedProjects);
    std::vector<KRGroupPtr> projectGroupsIncludingCompleted(bool includingCompleted, const QString& itemClass);
    KRGroupSections projectGroupsForNotes() { return projectGroupsForNotesShowAll(false); }
    KRGroupSections allProjectGroupsForNotes() { return projectGroupsForNotesShowAll(true); }
    KRGroupSections projectGroupsForNotesShowAll(bool showAll);
    // Runs of equal stack titles as sections; a run without a stack takes the given title.
    static KRGroupSections arrayOfDictsForArrayWithStacks(const std::vector<KRGroupPtr>& sorted, const QString& title);
    KRGroupSections contextGroups();
    KRGroupSections tagGroupsForClass(const QString& itemClass);
    KRGroupSections tagGroupsForTasks() { return tagGroupsForClass(kTaskClass); }
    KRGroupSections tagGroupsForNotes() { return tagGroupsForClass(kNoteClass); }
    KRGroupSections listForSelector(KRGroupList selector);
    // The children of a folder: nothing, the groups of one section, or a header per section.
    std::vector<KRGroupNodePtr> groupListFromSelector(KRGroupList selector);

    const std::shared_ptr<KRCalCalendar>& remindersCalendar() const { return m_remindersCalendar; }

private:
    KRGroupManager() = default;
    // Whether the account files projects of the item class.
    static bool accountHandlesProjects(const KRSyncAccount& account, const QString& itemClass);
    std::vector<KRGroupPtr> rootTaskGroups(int mode, const QVariantMap& showCompleted);
    std::vector<KRGroupPtr> filterTaskGroups(int mode, const QVariantMap& showCompleted);

    std::shared_ptr<KRCalCalendar> m_remindersCalendar;
};
