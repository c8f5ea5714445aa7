#pragma once
// Projects (task folders and notebooks), the built-in Inbox and the mirrors of system reminder
// lists. A project is a task: a sub-entity of the task entity.
#include "model/KRCalTask.h"

#include <QVariantMap>

class KRProject : public KRCalTask {
public:
    // 0 parallel, 1 sequential, 2 single action, 100 note-service notebook.
    qint64 type() const { return integerForKey(QStringLiteral("typeInteger")); }
    void setType(qint64 t) { setValue(t, QStringLiteral("typeInteger")); }
    bool automaticallyCompleteProjectWithLastTask() const { return boolForKey(QStringLiteral("automaticallyCompleteProjectWithLastTask")); }
    void setAutomaticallyCompleteProjectWithLastTask(bool b) { setValue(b, QStringLiteral("automaticallyCompleteProjectWithLastTask")); }
    std::vector<std::shared_ptr<KRCalTask>> tasks() const { return objectsForKey<KRCalTask>(QStringLiteral("tasks")); }

    const QSet<QString>& setOfFieldsToIgnoreSync() const override;
    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override;
    // A project stores no calendar.
    void setCalendar(const std::shared_ptr<KRCalCalendar>&) override {}
    // The default task calendar of one of its accounts, else the store's.
    std::shared_ptr<KRCalCalendar> syncCalendar() const;
    std::shared_ptr<KRTag> companionTag() const { return nullptr; }
    QString imageRepresentation() const;
    bool isInbox() const;

    // Projects complete without the task completion work (repetition, subtasks, alarms).
    std::shared_ptr<KRCalTask> _setIsComplete(bool flag) override;
    void _updateNextActionForProject() override {}
    void _rewriteAlarmSortfields() override {}

    // The renumber-pending flag: set, the next store hook renumbers.
    bool nextActionAndSortOrderForTasks() const { return m_renumberPending; }
    void setNextActionAndSortOrderForTasks(bool pending);
    // Sequential projects: open tasks numbered 1, 2, ... in their order; the first open task
    // whose action is None or Next Action is the Next Action, later ones None.
    void _updateNextActionAndSortOrderForTasksInThisProject();

    void calendarStoreWillInsert(KRModelStore* store) override;
    void calendarStoreWillSave(KRModelStore* store) override;

    // The store's Inbox, made on first demand (saved at once when nothing else was pending).
    static std::shared_ptr<KRProject> InboxUsingCalendarStore(KRModelStore* store);
    // The default store's Inbox, cached until the store closes.
    static std::shared_ptr<KRProject> Inbox();
    static void _resetInbox();
    static std::shared_ptr<KRProject> projectWithTitle(const QString& title, KRModelStore* store);
    static qint64 DefaultProjectType();
    static QString userTitleForClassType();
    static std::vector<std::shared_ptr<KRProject>> allOpenProjects();
    static std::vector<QVariantMap> eligibleProjectsToSyncWithAccount(const std::shared_ptr<KRSyncAccount>& account, KRModelStore* store);
    static std::shared_ptr<KRProject> defaultFolderForAccount(const KRSyncAccount* account);
    // The calendar an account files new tasks in: its own task calendar, else the first it syncs.
    static std::shared_ptr<KRCalCalendar> defaultTaskCalendarForAccount(const KRSyncAccount* account);

    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void _myWillSave() override;

private:
    bool m_renumberPending = false;
};

// The Inbox.
class KRInternalProject final : public KRProject {};

// The project that stands for a system reminder list. A list made or renamed here reaches the
// system at the store's save (through the reminder bridge's handler); rows the bridge itself
// writes (a controller operation) are never written back. No task-order upkeep and no sync
// records: the system keeps the list.
class KRProjectEK final : public KRProject {
public:
    void calendarStoreWillInsert(KRModelStore* store) override;
    void calendarStoreWillSave(KRModelStore* store) override;
    void _myPrepareForDeletion(KRModelStore* store) override;
    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override { return {}; }
    bool shouldUpdateSyncInfoRecordsOnSave() const override { return false; }
};
