#include "sync/toodledo/ToodledoDeletedRows.h"

#include "common/codes/TaskCodes.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRDerivedColumns.h"
#include "model/KRItemRowRules.h"
#include "model/KRSyncAccount.h"
#include "objectstore/DeleteRows.h"
#include "objectstore/FetchRows.h"
#include "objectstore/RowWriteBatch.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/core/SyncRecordRows.h"
#include "sync/toodledo/ToodledoPageWriter.h"

#include <QHash>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

using objectstore::ObjectID;

namespace toodledo {

namespace {

const QString kTaskEntity = QStringLiteral("KRCalTask");
const QString kProjectEntity = QStringLiteral("KRProject");
constexpr qint64 kSequentialProject = 1; // a project's type whose tasks carry a next action

const QStringList kDeletedItemKeys{QStringLiteral("uid"), QStringLiteral("storageUID"), QStringLiteral("objectType"), QStringLiteral("objectInfo"),
                                   QStringLiteral("account")};
const QStringList kPlaceKeys{QStringLiteral("sequence"), QStringLiteral("actionInteger")};

using Visit = std::function<void(const objectstore::FetchedRow&)>;

// The saved rows of `entity` (its sub-entities too) whose `key` names one of `ids`, `extra` (a
// predicate format without arguments) also holding; `properties` in the visit's column order.
bool readRowsNaming(objectstore::ManagedObjectContext& context, const QString& entity, const QString& key, const QList<ObjectID>& ids,
                    const std::vector<const char*>& properties, const Visit& visit, objectstore::Error* error, const QString& extra = {})
{
    if (ids.isEmpty())
        return true;
    QVariantList values;
    values.reserve(ids.size());
    for (const ObjectID& id : ids)
        values << QVariant::fromValue(id);
    objectstore::FetchRequest request(entity);
    QString format = key + QStringLiteral(" IN %@");
    if (!extra.isEmpty())
        format += QStringLiteral(" AND ") + extra;
    request.setPredicate(objectstore::Predicate::fromFormat(format, {QVariant(values)}));
    std::vector<objectstore::PropertyToFetch> fetched;
    for (const char* p : properties)
        fetched.emplace_back(QString::fromLatin1(p));
    request.setPropertiesToFetch(fetched);
    return objectstore::fetchRows(context, request, visit, error);
}

bool byKey(const ObjectID& a, const ObjectID& b) { return a.primaryKey() < b.primaryKey(); }

// A stored task of a doomed tree, or a parent that stays.
struct TaskRow {
    ObjectID parent, project, rule;
    QString entity;
    bool reminder = false, linked = false, titled = false;
    bool needsObjects = false; // something here only the model's hooks handle
    std::vector<ObjectID> children; // in key order, as the objects list them
};

// A task of a sequential project, in the project's list (key order).
struct ProjectTask {
    ObjectID id;
    qint64 sequence = 0, action = 0;
    platform::TimeValue created = platform::noDateTime;
    bool ranked = false; // neither completed nor a checklist item: it takes a place and maybe the next action
};

enum class ProjectKind {
    Plain,
    Sequential, // its open tasks are renumbered and the first takes the next action
    Blocked,    // sequential, with a task whose save the model must run (a system reminder, no title, another kind)
};

struct Renumbered {
    ObjectID task;
    qint64 sequence, action;
};

class DeletedTaskRows {
public:
    DeletedTaskRows(KRCalCalendarStore* store, const std::shared_ptr<KRSyncAccount>& account, objectstore::Error* error)
        : m_store(store), m_context(*store->managedObjectContext()), m_account(account), m_error(error)
    {
    }

    bool run(const QStringList& uids, QSet<QString>* taken);

private:
    // 1. The records' tasks and their subtrees as rows, with what needs the objects marked.
    bool readTrees(const std::vector<ObjectID>& roots);
    // The kinds of the read tasks' projects, and the sequential ones' tasks.
    bool readProjects();
    bool readTaskRows(const QList<ObjectID>& ids);
    // The tasks of `ids` without attachments, places or subtasks, read at once with those lists
    // known empty (and their other rooted items, which leave them to the objects); *rest gets the
    // others (gone, or read list by list).
    bool readPlainTasks(const QList<ObjectID>& ids, QList<ObjectID>* rest);
    void noteTaskRow(const objectstore::FetchedRow& row);
    bool markBlockers(const QList<ObjectID>& ids);
    // 2. The roots taken, in the reply's order; `m_doomed` their trees in the order the objects'
    // deletion visits them (a task, its subtasks, then its alarms' records).
    void takeRoots(const QStringList& uids, const QHash<QString, ObjectID>& sources, QSet<QString>* taken);
    bool treeNeedsObjects(const ObjectID& root) const;
    // A parent that stays is saved with one child less: only a plain task the save neither files
    // into the Inbox nor gives the default title is left to the rows.
    bool parentTakesRows(const ObjectID& root) const;
    void doom(const ObjectID& task);
    // 3. The hooks' bookkeeping, read before anything is written.
    bool readBookkeeping();
    bool readOtherRecords(const QString& sourceEntity, const QString& entity, const QList<ObjectID>& sources, QHash<ObjectID, std::vector<ObjectID>>* out);
    // A list read here that deleteRows would read again: handed to it (objectstore::KnownList).
    objectstore::KnownList& known(const QString& entity, const QString& key);
    // A to-one read here, handed over too: deleteRows reads an entity's to-ones unless all are
    // given (the records' and alarms' are; the tasks' cost more to hand over than to read).
    static void handOver(objectstore::KnownList& toOne, const ObjectID& owner, const ObjectID& target);
    bool tombstone(const ObjectID& record, const QString& objectType, bool withObjectInfo);
    bool readRules();
    bool readStayingParents();
    // The project's open tasks that stay, renumbered as the project's save does (the deletion hook
    // asks it to) when a task of it goes; a renumbered task's records are flagged by its save.
    void renumberProjects();
    bool readProjectTasks(const QList<ObjectID>& projects);
    bool readFlaggedRecords(const QList<ObjectID>& sources);
    // 4. The batch begun before the reads, so that deleteRows can take what they found.
    bool write(objectstore::RowWriteBatch& batch);

    KRCalCalendarStore* m_store;
    objectstore::ManagedObjectContext& m_context;
    std::shared_ptr<KRSyncAccount> m_account;
    objectstore::Error* m_error;

    QHash<ObjectID, TaskRow> m_tasks;
    QHash<ObjectID, ProjectKind> m_projects;
    QHash<ObjectID, std::vector<ProjectTask>> m_projectTasks; // sequential projects' tasks
    std::vector<Renumbered> m_renumbered;
    std::vector<ObjectID> m_roots;
    QSet<ObjectID> m_doomedSet;
    std::vector<ObjectID> m_doomed;
    std::vector<ObjectID> m_rules; // rules no remaining item uses
    std::vector<QVariantList> m_tombstones;
    std::vector<ObjectID> m_flaggedRecords;
    QVariantList m_scheduled; // notification rows' scheduled notifications
    std::map<std::pair<QString, QString>, objectstore::KnownList> m_known;
};

objectstore::KnownList& DeletedTaskRows::known(const QString& entity, const QString& key)
{
    objectstore::KnownList& list = m_known[{entity, key}];
    list.entity = entity;
    list.key = key;
    return list;
}

void DeletedTaskRows::handOver(objectstore::KnownList& toOne, const ObjectID& owner, const ObjectID& target)
{
    toOne.owners.push_back(owner);
    if (!target.isNull())
        toOne.members.push_back({owner, target});
}

enum TaskColumn { Self, Parent, Project, Rule, Reminder, Root, Delegate, Title };
const std::vector<const char*> kTaskColumns{"self", "parentTask", "project", "recurrenceRule", "isEKReminder", "rootItem", "delegatedPerson", "title"};

void DeletedTaskRows::noteTaskRow(const objectstore::FetchedRow& row)
{
    const ObjectID self = row.objectID(Self);
    TaskRow& t = m_tasks[self];
    t.entity = self.entityName();
    t.parent = row.objectID(Parent);
    t.project = row.objectID(Project);
    t.rule = row.objectID(Rule);
    t.reminder = row.int64(Reminder) != 0;
    // A task is its own root; another root links it to more items.
    // (The root is a task, a row of the task's own table.)
    const qint64 root = row.int64(Root);
    t.linked = (root != 0 && root != self.primaryKey()) || row.int64(Delegate) != 0;
    t.titled = !row.value(Title).toString().isEmpty();
    t.needsObjects = t.needsObjects || t.entity != kTaskEntity || t.reminder || t.linked;
}

bool DeletedTaskRows::readTaskRows(const QList<ObjectID>& ids)
{
    return readRowsNaming(m_context, kTaskEntity, QStringLiteral("self"), ids, kTaskColumns, [&](const objectstore::FetchedRow& row) { noteTaskRow(row); },
                          m_error);
}

bool DeletedTaskRows::readPlainTasks(const QList<ObjectID>& ids, QList<ObjectID>* rest)
{
    // Each list read on its own walked every key once more: one pass over the keys tells the
    // tasks without attachments, places or subtasks, whose lists are then known empty.
    QSet<ObjectID> found;
    std::vector<ObjectID> plain;
    objectstore::KnownList& rooted = known(kTaskEntity, QStringLiteral("rootedItems"));
    const bool read = readRowsNaming(
        m_context, kTaskEntity, QStringLiteral("self"), ids, kTaskColumns,
        [&](const objectstore::FetchedRow& row) {
            const ObjectID self = row.objectID(Self);
            found.insert(self);
            plain.push_back(self);
            if (row.int64(Root) == self.primaryKey())
                rooted.members.push_back({self, self}); // a task is its own root
            noteTaskRow(row);
        },
        m_error, QStringLiteral("attachments.@count == 0 AND locations.@count == 0 AND subTasks.@count == 0"));
    if (!read)
        return false;
    for (const char* list : {"attachments", "locations", "subTasks", "rootedItems"}) {
        objectstore::KnownList& known = this->known(kTaskEntity, QString::fromLatin1(list));
        known.owners.insert(known.owners.end(), plain.begin(), plain.end());
    }
    // Other items rooted in a plain task link it to more items: the objects take it.
    const QList<ObjectID> plainIDs(plain.begin(), plain.end());
    const bool others = readRowsNaming(m_context, kTaskEntity, QStringLiteral("rootItem"), plainIDs, {"rootItem", "self"},
                                       [&](const objectstore::FetchedRow& row) {
                                           const ObjectID task = row.objectID(0);
                                           rooted.members.push_back({task, row.objectID(1)});
                                           m_tasks[task].needsObjects = true;
                                       },
                                       m_error, QStringLiteral("rootItem != self"));
    if (!others)
        return false;
    for (const ObjectID& id : ids)
        if (!found.contains(id))
            *rest << id;
    return true;
}

// Rows the model's hooks must see: attachments (their files), places, other items rooted here.
bool DeletedTaskRows::markBlockers(const QList<ObjectID>& ids)
{
    // Each read is the tasks' list of that name.
    for (const auto& [entity, key, list] : {std::tuple{"KRCalAttachmentInfo", "task", "attachments"}, std::tuple{"KRLocation", "task", "locations"},
                                            std::tuple{"KRCalTask", "rootItem", "rootedItems"}}) {
        objectstore::KnownList& members = known(kTaskEntity, QString::fromLatin1(list));
        members.owners.insert(members.owners.end(), ids.begin(), ids.end());
        const auto mark = [&](const objectstore::FetchedRow& row) {
            const ObjectID task = row.objectID(0), member = row.objectID(1);
            members.members.push_back({task, member});
            if (task == member)
                return; // the task itself, its own root
            if (auto it = m_tasks.find(task); it != m_tasks.end())
                it->needsObjects = true;
        };
        if (!readRowsNaming(m_context, QString::fromLatin1(entity), QString::fromLatin1(key), ids, {key, "self"}, mark, m_error))
            return false;
    }
    return true;
}

bool DeletedTaskRows::readTrees(const std::vector<ObjectID>& roots)
{
    QList<ObjectID> level(roots.begin(), roots.end());
    while (!level.isEmpty()) {
        QList<ObjectID> rest;
        if (!readPlainTasks(level, &rest))
            return false;
        level = rest;
        if (level.isEmpty())
            break;
        if (!readTaskRows(level) || !markBlockers(level))
            return false;
        QList<ObjectID> next;
        objectstore::KnownList& subtasks = known(kTaskEntity, QStringLiteral("subTasks"));
        subtasks.owners.insert(subtasks.owners.end(), level.begin(), level.end());
        const bool read = readRowsNaming(m_context, kTaskEntity, QStringLiteral("parentTask"), level, {"self", "parentTask"},
                                         [&](const objectstore::FetchedRow& row) {
                                             const ObjectID child = row.objectID(0), parent = row.objectID(1);
                                             subtasks.members.push_back({parent, child});
                                             m_tasks[parent].children.push_back(child);
                                             if (!m_tasks.contains(child))
                                                 next << child;
                                         },
                                         m_error);
        if (!read)
            return false;
        for (const ObjectID& id : level)
            std::sort(m_tasks[id].children.begin(), m_tasks[id].children.end(), byKey);
        level = next;
    }
    return true;
}

bool DeletedTaskRows::readProjects()
{
    // The projects whose next action a deletion moves: plain projects of the sequential type.
    QList<ObjectID> projects, sequential;
    for (const TaskRow& t : std::as_const(m_tasks))
        if (!t.project.isNull() && t.project.entityName() == kProjectEntity && !m_projects.contains(t.project)) {
            m_projects.insert(t.project, ProjectKind::Plain);
            projects << t.project;
        }
    const bool read = readRowsNaming(m_context, kProjectEntity, QStringLiteral("self"), projects, {"self", "typeInteger"},
                                     [&](const objectstore::FetchedRow& row) {
                                         if (row.objectID(0).entityName() == kProjectEntity && row.int64(1) == kSequentialProject) {
                                             m_projects[row.objectID(0)] = ProjectKind::Sequential;
                                             sequential << row.objectID(0);
                                         }
                                     },
                                     m_error);
    return read && readProjectTasks(sequential);
}

bool DeletedTaskRows::readProjectTasks(const QList<ObjectID>& projects)
{
    enum Column { Self, Project, Sequence, Action, Created, Completed, Type, Parent, Reminder, Title };
    const bool read = readRowsNaming(
        m_context, kTaskEntity, QStringLiteral("project"), projects,
        {"self", "project", "sequence", "actionInteger", "createdDate", "completedDate", "typeInteger", "parentTask", "isEKReminder", "title"},
        [&](const objectstore::FetchedRow& row) {
            const ObjectID project = row.objectID(Project);
            if (row.objectID(Self).entityName() != kTaskEntity || row.int64(Reminder) != 0 || row.value(Title).toString().isEmpty())
                m_projects[project] = ProjectKind::Blocked;
            ProjectTask t;
            t.id = row.objectID(Self);
            t.sequence = row.int64(Sequence);
            t.action = row.int64(Action);
            if (const QVariant created = row.value(Created); !created.isNull())
                t.created = created.toDouble();
            t.ranked = row.value(Completed).isNull() && !(row.int64(Type) == 1 && !row.objectID(Parent).isNull());
            m_projectTasks[project].push_back(t);
        },
        m_error);
    for (auto& list : m_projectTasks)
        std::sort(list.begin(), list.end(), [](const ProjectTask& a, const ProjectTask& b) { return byKey(a.id, b.id); });
    return read;
}

void DeletedTaskRows::renumberProjects()
{
    QList<ObjectID> touched;
    for (const ObjectID& id : m_doomed)
        if (const ObjectID p = m_tasks.value(id).project; m_projects.value(p) == ProjectKind::Sequential && !touched.contains(p))
            touched << p;
    for (const ObjectID& p : std::as_const(touched)) {
        std::vector<ProjectTask> list = m_projectTasks.value(p);
        std::stable_sort(list.begin(), list.end(), [](const ProjectTask& a, const ProjectTask& b) {
            return a.sequence != b.sequence ? a.sequence < b.sequence : a.created < b.created;
        });
        qint64 place = 1, nextAction = KRTaskAction::NextAction;
        for (const ProjectTask& t : list) {
            if (m_doomedSet.contains(t.id) || !t.ranked)
                continue;
            const qint64 sequence = place++;
            qint64 action = t.action;
            if (action <= KRTaskAction::NextAction) {
                action = nextAction;
                nextAction = KRTaskAction::None;
            }
            if (sequence != t.sequence || action != t.action)
                m_renumbered.push_back({t.id, sequence, action});
        }
    }
}

bool DeletedTaskRows::treeNeedsObjects(const ObjectID& root) const
{
    const auto it = m_tasks.constFind(root);
    if (it == m_tasks.cend() || it->entity.isEmpty())
        return true; // not read as a task
    if (it->needsObjects || m_projects.value(it->project) == ProjectKind::Blocked)
        return true;
    return std::any_of(it->children.begin(), it->children.end(), [this](const ObjectID& c) { return treeNeedsObjects(c); });
}

bool DeletedTaskRows::parentTakesRows(const ObjectID& root) const
{
    const ObjectID parent = m_tasks.value(root).parent;
    if (parent.isNull())
        return true;
    const auto it = m_tasks.constFind(parent);
    // One in a sequential project may be renumbered too: one save, one row write, left to the objects.
    return it != m_tasks.cend() && it->entity == kTaskEntity && !it->reminder && !it->project.isNull() && it->titled
        && m_projects.value(it->project, ProjectKind::Plain) == ProjectKind::Plain;
}

void DeletedTaskRows::doom(const ObjectID& task)
{
    if (m_doomedSet.contains(task))
        return;
    m_doomedSet.insert(task);
    m_doomed.push_back(task);
    for (const ObjectID& child : m_tasks.value(task).children)
        doom(child);
}

void DeletedTaskRows::takeRoots(const QStringList& uids, const QHash<QString, ObjectID>& sources, QSet<QString>* taken)
{
    for (const QString& uid : uids) {
        const ObjectID source = sources.value(uid);
        if (source.isNull())
            continue;
        if (m_doomedSet.contains(source)) {
            taken->insert(uid); // a subtask of a tree already taken
            continue;
        }
        if (treeNeedsObjects(source) || !parentTakesRows(source))
            continue;
        m_roots.push_back(source);
        doom(source);
        taken->insert(uid);
    }
}

// The records of `sources` (of `sourceEntity`) that belong to an account the store doesn't ignore and carry a uid,
// by source, in key order.
bool DeletedTaskRows::readOtherRecords(const QString& sourceEntity, const QString& entity, const QList<ObjectID>& sources,
                                       QHash<ObjectID, std::vector<ObjectID>>* out)
{
    const QSet<ObjectID>& ignored = m_store->syncAccountsToIgnoreObjectIds();
    // Every record is the sources' list; the other accounts' are kept apart.
    objectstore::KnownList& all = known(sourceEntity, QStringLiteral("syncInfo"));
    all.owners.insert(all.owners.end(), sources.begin(), sources.end());
    objectstore::KnownList& sourceOf = known(entity, QStringLiteral("sourceObject"));
    objectstore::KnownList& accountOf = known(entity, QStringLiteral("account"));
    const bool read = readRowsNaming(m_context, entity, QStringLiteral("sourceObject"), sources, {"self", "sourceObject", "account", "uid"},
                                     [&](const objectstore::FetchedRow& row) {
                                         const ObjectID self = row.objectID(0), source = row.objectID(1), account = row.objectID(2);
                                         handOver(sourceOf, self, source);
                                         handOver(accountOf, self, account);
                                         all.members.push_back({source, self});
                                         if (account.isNull() || ignored.contains(account) || row.value(3).toString().isEmpty())
                                             return;
                                         (*out)[source].push_back(self);
                                     },
                                     m_error);
    for (auto& list : *out)
        std::sort(list.begin(), list.end(), byKey);
    return read;
}

// A deleted-item row for the record, as KRDeletedItem::insertForRecord makes it; the account's
// own rules name the container (they read the record's object, so the record is read as one).
bool DeletedTaskRows::tombstone(const ObjectID& id, const QString& objectType, bool withObjectInfo)
{
    auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_context.objectWithID(id));
    auto account = record ? record->account() : nullptr;
    if (!account)
        return true;
    const QString storageUID = account->storageUIDFor(*record);
    // A task's record without a container identifier gets none (the objects log it).
    if (withObjectInfo && storageUID.isEmpty())
        return true;
    const QString info = withObjectInfo ? account->objectInfoFor(*record) : QString();
    m_tombstones.push_back({record->uid(), storageUID, objectType, info.isNull() ? QVariant() : QVariant(info),
                            QVariant::fromValue(account->objectID())});
    return true;
}

bool DeletedTaskRows::readRules()
{
    QList<ObjectID> rules;
    for (const ObjectID& id : m_doomed)
        if (const ObjectID rule = m_tasks.value(id).rule; !rule.isNull() && !rules.contains(rule))
            rules << rule;
    QSet<ObjectID> used; // by an item that stays
    for (const char* entity : {"KRCalTask", "KRCalEvent"})
        if (!readRowsNaming(m_context, QString::fromLatin1(entity), QStringLiteral("recurrenceRule"), rules, {"self", "recurrenceRule"},
                            [&](const objectstore::FetchedRow& row) {
                                if (!m_doomedSet.contains(row.objectID(0)))
                                    used.insert(row.objectID(1));
                            },
                            m_error))
            return false;
    for (const ObjectID& rule : std::as_const(rules))
        if (!used.contains(rule))
            m_rules.push_back(rule);
    return true;
}

// Parents that stay lose children: the save flags their records of accounts the store doesn't
// ignore (a changed subtask list is a synced change). Their counts are deleteRows'.
bool DeletedTaskRows::readStayingParents()
{
    QList<ObjectID> parents;
    for (const ObjectID& id : m_doomed)
        if (const ObjectID parent = m_tasks.value(id).parent; !parent.isNull() && !m_doomedSet.contains(parent) && !parents.contains(parent))
            parents << parent;
    if (parents.isEmpty())
        return true;
    return readFlaggedRecords(parents);
}

// The save flags a changed task's records of accounts it doesn't ignore (and of none).
bool DeletedTaskRows::readFlaggedRecords(const QList<ObjectID>& sources)
{
    const QSet<ObjectID>& ignored = m_store->syncAccountsToIgnoreObjectIds();
    const bool read = readRowsNaming(m_context, QStringLiteral("KRCalTaskSyncInfo"), QStringLiteral("sourceObject"), sources, {"self", "account"},
                                     [&](const objectstore::FetchedRow& row) {
                                         if (!ignored.contains(row.objectID(1)))
                                             m_flaggedRecords.push_back(row.objectID(0));
                                     },
                                     m_error);
    std::sort(m_flaggedRecords.begin(), m_flaggedRecords.end(), byKey);
    return read;
}

bool DeletedTaskRows::readBookkeeping()
{
    const QList<ObjectID> doomed(m_doomed.begin(), m_doomed.end());
    // The tasks' alarms, by task in key order, and the notification rows scheduled.
    QHash<ObjectID, std::vector<ObjectID>> alarms;
    QList<ObjectID> alarmIDs;
    objectstore::KnownList& taskAlarms = known(kTaskEntity, QStringLiteral("alarms"));
    taskAlarms.owners = m_doomed;
    objectstore::KnownList& taskOf = known(QStringLiteral("KRCalAlarm"), QStringLiteral("task"));
    objectstore::KnownList& noteOf = known(QStringLiteral("KRCalAlarm"), QStringLiteral("note"));
    if (!readRowsNaming(m_context, QStringLiteral("KRCalAlarm"), QStringLiteral("task"), doomed, {"self", "task", "note"},
                        [&](const objectstore::FetchedRow& row) {
                            const ObjectID self = row.objectID(0), task = row.objectID(1);
                            handOver(taskOf, self, task);
                            handOver(noteOf, self, row.objectID(2));
                            taskAlarms.members.push_back({task, self});
                            alarms[task].push_back(self);
                            alarmIDs << self;
                        },
                        m_error))
        return false;
    for (auto& list : alarms)
        std::sort(list.begin(), list.end(), byKey);
    // The notification rows, by task and by alarm: both owners' lists, and the scheduled ones.
    QSet<ObjectID> seen;
    objectstore::KnownList* list = nullptr;
    const auto scheduled = [&](const objectstore::FetchedRow& row) {
        const ObjectID self = row.objectID(0);
        list->members.push_back({row.objectID(2), self});
        if (row.storedValue(1).isValid() && !seen.contains(self)) { // stored, not null
            seen.insert(self);
            m_scheduled << row.value(1);
        }
    };
    list = &known(kTaskEntity, QStringLiteral("notifications"));
    list->owners = m_doomed;
    if (!readRowsNaming(m_context, QStringLiteral("KRAlarmNotification"), QStringLiteral("task"), doomed, {"self", "localNotification", "task"}, scheduled,
                        m_error))
        return false;
    list = &known(QStringLiteral("KRCalAlarm"), QStringLiteral("notifications"));
    list->owners.assign(alarmIDs.begin(), alarmIDs.end());
    if (!readRowsNaming(m_context, QStringLiteral("KRAlarmNotification"), QStringLiteral("parentAlarm"), alarmIDs, {"self", "localNotification", "parentAlarm"},
                        scheduled, m_error))
        return false;

    // Deleted-item records in the order the objects' hooks make them: a task's, its subtasks'
    // (each the same way), then its alarms'.
    QHash<ObjectID, std::vector<ObjectID>> taskRecords, alarmRecords;
    if (!readOtherRecords(kTaskEntity, QStringLiteral("KRCalTaskSyncInfo"), doomed, &taskRecords)
        || !readOtherRecords(QStringLiteral("KRCalAlarm"), QStringLiteral("KRAlarmSyncInfo"), alarmIDs, &alarmRecords))
        return false;
    // The records are read as objects (the account's rules take one): in a few queries, not one each.
    std::vector<ObjectID> recordIDs;
    for (const auto* records : {&taskRecords, &alarmRecords})
        for (const std::vector<ObjectID>& list : *records)
            recordIDs.insert(recordIDs.end(), list.begin(), list.end());
    objectstore::Error readError;
    const objectstore::ObjectList recordObjects = m_context.existingObjectsWithIDs(recordIDs, &readError);
    if (readError.isError()) {
        if (m_error)
            *m_error = readError;
        return false;
    }
    std::function<bool(const ObjectID&)> visit = [&](const ObjectID& task) {
        for (const ObjectID& record : taskRecords.value(task))
            if (!tombstone(record, kTaskEntity, true))
                return false;
        for (const ObjectID& child : m_tasks.value(task).children)
            if (!visit(child))
                return false;
        for (const ObjectID& alarm : alarms.value(task))
            for (const ObjectID& record : alarmRecords.value(alarm))
                if (!tombstone(record, QStringLiteral("KRCalAlarm"), false))
                    return false;
        return true;
    };
    for (const ObjectID& root : m_roots)
        if (!visit(root))
            return false;
    renumberProjects();
    QList<ObjectID> renumbered;
    for (const Renumbered& r : m_renumbered)
        renumbered << r.task;
    return readRules() && readStayingParents() && readFlaggedRecords(renumbered);
}

bool DeletedTaskRows::write(objectstore::RowWriteBatch& batch)
{
    const std::vector<ObjectID> ids = batch.reserveIDs(QStringLiteral("KRDeletedItem"), int(m_tombstones.size()), m_error);
    if (!batch.isOpen() || !batch.insertRows(QStringLiteral("KRDeletedItem"), kDeletedItemKeys, ids, m_tombstones, m_error))
        return false;
    std::vector<objectstore::ManagedObjectContext::RowUpdates> updates;
    if (!m_renumbered.empty()) {
        objectstore::ManagedObjectContext::RowUpdates places{kTaskEntity, kPlaceKeys, {}};
        for (const Renumbered& r : m_renumbered)
            places.rows.push_back({r.task, {r.sequence, r.action}});
        updates.push_back(std::move(places));
    }
    if (!m_flaggedRecords.empty()) {
        objectstore::ManagedObjectContext::RowUpdates flags{QStringLiteral("KRCalTaskSyncInfo"), krmodel::recordMarkColumns(), {}};
        const QVariantList changed = krmodel::recordMarkValues(krmodel::RecordMark::Changed, platform::Clock::now());
        for (const ObjectID& record : m_flaggedRecords)
            flags.rows.push_back({record, changed});
        updates.push_back(std::move(flags));
    }
    if (!updates.empty() && !m_context.updateRows(updates, m_error))
        return false;
    std::vector<ObjectID> rows = m_roots;
    rows.insert(rows.end(), m_rules.begin(), m_rules.end());
    std::vector<objectstore::KnownList> known;
    for (auto& [name, list] : m_known)
        known.push_back(std::move(list));
    return objectstore::deleteRows(m_context, rows, known, nullptr, m_error) && batch.commit(m_error);
}

bool DeletedTaskRows::run(const QStringList& uids, QSet<QString>* taken)
{
    if (m_store->syncControllerIsSynching())
        return true;
    // Holding the writer from here, what is read is what deleteRows finds (no save comes between).
    objectstore::RowWriteBatch batch(m_context);
    if (!batch.begin(m_error))
        return false;
    QHash<QString, ObjectID> recordSources; // by uid
    if (!synccore::readRecordSources(m_store, m_account, kTaskEntity, uids, &recordSources, m_error))
        return false;
    std::vector<ObjectID> sources;
    for (const QString& uid : uids)
        if (const ObjectID source = recordSources.value(uid); !source.isNull())
            sources.push_back(source);
    if (!readTrees(sources))
        return false;
    QList<ObjectID> parents;
    for (const ObjectID& root : sources)
        if (const ObjectID parent = m_tasks.value(root).parent; !parent.isNull() && !m_tasks.contains(parent) && !parents.contains(parent))
            parents << parent;
    if (!readTaskRows(parents) || !readProjects())
        return false;
    takeRoots(uids, recordSources, taken);
    if (m_roots.empty())
        return true;
    if (!readBookkeeping() || !write(batch)) {
        taken->clear();
        return false;
    }
    for (const QVariant& notification : std::as_const(m_scheduled))
        krmodel::removeScheduledNotification(notification);
    return true;
}

} // namespace

bool deleteReceivedTaskRows(KRCalCalendarStore* store, const std::shared_ptr<KRSyncAccount>& account, const QStringList& uids, QSet<QString>* taken,
                            objectstore::Error* error)
{
    taken->clear();
    if (!store || !account || uids.isEmpty())
        return true;
    return DeletedTaskRows(store, account, error).run(uids, taken);
}

} // namespace toodledo
