#include "views/focus/TaskRow.h"

#include "common/colors/KRColor.h"
#include "common/date/DateFormatterCache.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalStoreObject.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "model/KRTaskRowSupport.h"
#include "objectstore/FetchRequest.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStore.h"

#include <QHash>

#include <algorithm>
#include <bit>
#include <mutex>
#include <typeinfo>
#include <unordered_map>

namespace {

const QString kTaskCompletedKeyPath = QStringLiteral("isCompleted");
const QString kTaskTitleKeyPath = QStringLiteral("title");

// Walks up from the subtask's parent. True when the subtask is its own ancestor; a loop that
// does not pass through the subtask ends at the first ancestor seen twice.
bool isOwnAncestor(const KRCalTask& subtask)
{
    // Chains are a level or two: a scan of the few seen (one object per ID in a context) costs
    // less than a set.
    std::vector<const KRCalTask*> seen;
    for (auto up = subtask.parentTask(); up; up = up->parentTask()) {
        if (up->isObjectIDEqualTo(&subtask))
            return true;
        if (std::find(seen.begin(), seen.end(), up.get()) != seen.end())
            return false;
        seen.push_back(up.get());
    }
    return false;
}

std::shared_ptr<KRCalTask> defaultStoreTask(const CorvaneIDPtr& id)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store || !id)
        return nullptr;
    return std::dynamic_pointer_cast<KRCalTask>(store->fetchObjectWithID(id));
}

// The context of all the tasks; null when they are of several or none.
objectstore::ManagedObjectContext* oneContextOf(const std::vector<std::shared_ptr<KRCalTask>>& tasks)
{
    objectstore::ManagedObjectContext* context = nullptr;
    for (const auto& t : tasks) {
        if (context && t->managedObjectContext() != context)
            return nullptr;
        context = t->managedObjectContext();
    }
    return context;
}

// Items of one batch stored by value in blocks of a few dozen, handed out as pointers sharing
// the storage's one control block: a list of thousands is a few hundred allocations written and
// freed in order, not a heap object an item. An item kept alone keeps its whole batch. Blocks
// stay well under the allocator's threshold for fresh pages, so a list built again reuses the
// memory of the last.
template <class T, size_t BlockSize>
class BatchStorage {
public:
    BatchStorage() = default;
    BatchStorage(const BatchStorage&) = delete;
    BatchStorage& operator=(const BatchStorage&) = delete;
    ~BatchStorage()
    {
        for (size_t b = 0; b < m_blocks.size(); ++b) {
            const size_t used = b + 1 == m_blocks.size() ? m_usedInLast : BlockSize;
            for (size_t i = 0; i < used; ++i)
                m_blocks[b]->at(i)->~T();
        }
        std::lock_guard guard(poolLock());
        auto& kept = pool();
        for (auto& block : m_blocks) {
            if (kept.size() == kKeptBlocks)
                break;
            kept.push_back(std::move(block));
        }
    }

    // An item made in place from `args` (items can't move: identifiers are shared by address).
    template <class... Args>
    static std::shared_ptr<T> make(std::shared_ptr<BatchStorage>& storage, Args&&... args)
    {
        if (!storage)
            storage = std::make_shared<BatchStorage>();
        auto& blocks = storage->m_blocks;
        if (blocks.empty() || storage->m_usedInLast == BlockSize) {
            blocks.push_back(keptBlock());
            storage->m_usedInLast = 0;
        }
        T* item = new (blocks.back()->at(storage->m_usedInLast)) T(std::forward<Args>(args)...);
        ++storage->m_usedInLast;
        return std::shared_ptr<T>(storage, item);
    }

private:
    struct Block {
        alignas(T) unsigned char bytes[BlockSize * sizeof(T)];
        T* at(size_t i) { return reinterpret_cast<T*>(bytes + i * sizeof(T)); }
    };
    // Blocks of batches gone, kept for the next (up to a few megabytes): a list built again takes
    // the memory of the last, where the allocator could give it back to the system in between
    // and have every page of the next list fault in afresh.
    static constexpr size_t kKeptBlocks = (size_t(8) << 20) / sizeof(Block);
    static std::mutex& poolLock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::unique_ptr<Block>>& pool() // guarded by poolLock()
    {
        static std::vector<std::unique_ptr<Block>> blocks;
        return blocks;
    }
    // Raw: items are made one by one.
    static std::unique_ptr<Block> keptBlock()
    {
        {
            std::lock_guard guard(poolLock());
            if (auto& kept = pool(); !kept.empty()) {
                auto block = std::move(kept.back());
                kept.pop_back();
                return block;
            }
        }
        return std::unique_ptr<Block>(new Block);
    }

    std::vector<std::unique_ptr<Block>> m_blocks;
    size_t m_usedInLast = 0;
};

// Rows of a batch hold identifiers, and parents hold subtask rows: so identifiers are stored
// apart from rows, and only top-level rows (held by the list alone) with the rows, else a
// batch would hold itself.
using RowStorage = BatchStorage<TaskRow, 32>;
using IdentifierStorage = BatchStorage<CorvaneID, 64>;

// A store task that mirrors no system reminder is named by its object ID alone, as
// CorvaneID::CorvaneIDFromObject names it, without the object tests other kinds need; with
// `storage`, stored there.
template <class Storage>
CorvaneIDPtr identifierOf(const KRCalTask& task, bool isEKReminder, std::shared_ptr<Storage>* storage)
{
    if (isEKReminder || typeid(task) != typeid(KRCalTask))
        return CorvaneID::CorvaneIDFromObject(std::const_pointer_cast<objectstore::ManagedObject>(task.shared_from_this()));
    auto id = storage ? Storage::make(*storage) : std::make_shared<CorvaneID>();
    id->setManagedObjectID(task.objectID());
    id->setObjectType(task.entity().className());
    return id;
}

} // namespace

// What rows of one batch share, each read once: date lines, project and context facts and
// inherited colours (looked up by the object IDs rows read, so a row touches no related object
// its batch has seen), and the clock.
struct TaskRow::BatchMemo {
    struct ProjectFacts {
        std::shared_ptr<KRProject> project; // null: the ID names no project
        QString title, image;
    };
    // What a date line reads of a task: rows of one batch with equal dates share one line,
    // formatted once (a list of thousands holds a few hundred distinct dates).
    struct DateLineKey {
        platform::TimeValue start, due, completed;
        bool startHasTime, dueHasTime;
        bool operator==(const DateLineKey&) const = default;
    };
    struct DateLineKeyHash {
        size_t operator()(const DateLineKey& k) const noexcept
        {
            // The times' bits mixed by multiplication: a list holds a few hundred keys.
            const auto bits = [](double t) { return std::bit_cast<uint64_t>(t); };
            const uint64_t h = (bits(k.start) * 0x9E3779B97F4A7C15ull) ^ (bits(k.due) * 0xC2B2AE3D27D4EB4Full)
                             ^ (bits(k.completed) * 0x165667B19E3779F9ull);
            return size_t((h ^ (h >> 29)) * 4 + k.startHasTime * 2 + k.dueHasTime);
        }
    };
    std::unordered_map<DateLineKey, KRCalTask::DateLine, DateLineKeyHash> lines;
    // A default row, copied for each new row: a row made empty would ask the application for
    // its font each time.
    const TaskRow blankRow;
    std::unordered_map<objectstore::ObjectID, ProjectFacts> projects;
    struct ContextFacts {
        bool exists = false; // false: the ID names no context
        QString title;
    };
    std::unordered_map<objectstore::ObjectID, ContextFacts> contexts;
    using IDPair = std::pair<objectstore::ObjectID, objectstore::ObjectID>;
    struct IDPairHash {
        size_t operator()(const IDPair& p) const noexcept { return p.first.hash() * 31 + p.second.hash(); }
    };
    std::unordered_map<IDPair, QColor, IDPairHash> inheritedColors;
    const std::pair<const IDPair, QColor>* lastInherited = nullptr; // the last found (most rows share it)
    // Tags and sync accounts as a batch reads them from the store's few tags and accounts
    // (readListsOfBatch), so that a row reads no list of its task; unread, each row reads its
    // task's tags and sync records.
    // The attributes rows read, looked up once for the batch (null: each row looks them up).
    const krmodel::TaskRowAttributes* attributes = nullptr;
    std::shared_ptr<RowStorage> topLevelRows;
    // The values of listed tasks under listed parents, read in the batch's pass over memory, by
    // address; a subtask's row takes them once (else it reads its task).
    struct ReadAhead {
        const KRCalTask* task;
        krmodel::TaskRowValues values;
        bool taken = false;
    };
    std::vector<ReadAhead> readAhead;
    krmodel::TaskRowValues* takeReadAhead(const KRCalTask& task)
    {
        const auto it = std::lower_bound(readAhead.begin(), readAhead.end(), &task,
                                         [](const ReadAhead& r, const KRCalTask* t) { return std::less<>()(r.task, t); });
        if (it == readAhead.end() || it->task != &task || it->taken)
            return nullptr;
        it->taken = true;
        return &it->values;
    }
    // A batch adds the subtask rows of its top-level rows itself, once it has read all their
    // subtask lists in one query (readSubtaskLists); other rows read theirs at once.
    bool subtasksOfTopLevelRowsLater = false;

    // The rows of `task`'s subtasks under `row`: the given order here, the default order below.
    // `taskHasParent`: false when the task is known to have no parent, so that a subtask can be
    // its ancestor only by being the task itself.
    void addSubtaskRows(const TaskRowPtr& row, const KRCalTask& task, const TaskComparator& sortSubtasks, bool taskHasParent = true)
    {
        auto children = task.subTasks();
        std::stable_sort(children.begin(), children.end(),
                         [&](const auto& a, const auto& b) { return sortSubtasks(*a, *b) < 0; });
        for (const auto& child : children) {
            if (taskHasParent ? isOwnAncestor(*child) : child->isObjectIDEqualTo(&task)) {
                KR_LOG_ERROR(QStringLiteral("Unexpected condition! A parent task is the subtask of its own subtask.  This creates an infinite parent/child loop."));
                continue;
            }
            auto childRow = taskRowWithTask(*child, defaultComparator(), *this);
            childRow->parentTaskRow = row;
            row->subtasks.push_back(std::move(childRow));
        }
    }
    bool listsOfBatchRead = false;
    bool anySyncAccount = true;
    // The first tag of each task that has any, found from the tags' side; null for a task under
    // several tags (its own ordered list says which is first).
    std::unordered_map<const objectstore::ManagedObject*, const KRTag*> firstTags;
    // One clock reading and display day for the whole batch, so rows agree on what is overdue.
    platform::TimeValue now = platform::currentTime();
    platform::TimeValue displayDayStart = KRCalTask::startOfDisplayDay(now);

    const ProjectFacts& project(const KRCalTask& task, const objectstore::ObjectID& id)
    {
        auto it = projects.find(id);
        if (it == projects.end()) {
            ProjectFacts facts;
            if ((facts.project = task.project())) {
                facts.title = facts.project->title();
                facts.image = facts.project->imageRepresentation();
            }
            it = projects.emplace(id, std::move(facts)).first;
        }
        return it->second;
    }
    const ContextFacts& context(const KRCalTask& task, const objectstore::ObjectID& id)
    {
        auto it = contexts.find(id);
        if (it == contexts.end()) {
            const auto context = task.context();
            it = contexts.emplace(id, ContextFacts{context != nullptr, context ? context->title() : QString()}).first;
        }
        return it->second;
    }
    // The task's own or first tag's colour, else the one inherited from the project the row took
    // (null ID without one) and the calendar, kept by the pair of IDs.
    QColor color(const KRCalTask& task, const krmodel::TaskRowValues& values, const ProjectFacts* project,
                 const objectstore::ObjectID& projectID)
    {
        if (values.ownColor.isValid())
            return values.ownColor;
        if (const QColor tagColor = firstTagColor(task); tagColor.isValid())
            return tagColor;
        if (lastInherited && lastInherited->first.first == projectID && lastInherited->first.second == values.calendar)
            return lastInherited->second;
        auto [it, added] = inheritedColors.try_emplace({projectID, values.calendar});
        if (added)
            it->second = krmodel::inheritedDisplayColor(project ? project->project.get() : nullptr, task.calendar().get());
        lastInherited = &*it;
        return it->second;
    }
    QColor firstTagColor(const KRCalTask& task) const
    {
        if (!listsOfBatchRead)
            return krmodel::firstTagColor(task);
        const auto it = firstTags.find(&task);
        if (it == firstTags.end())
            return {};
        return it->second ? krmodel::visibleTagColor(*it->second) : krmodel::firstTagColor(task);
    }
    bool mayHaveSyncAccount() const { return anySyncAccount; }

    // Reads which tasks have tags from the tags' lists (all tags' lists in one query; they stay
    // loaded) and whether any sync account exists (without one no record names an account).
    // Unsaved changes count: fetches include them and links are kept on both sides. A failed
    // read leaves each row reading its own lists.
    void readListsOfBatch(objectstore::ManagedObjectContext& context)
    {
        static const QString kTagEntity = QStringLiteral("KRTag"), kTasks = QStringLiteral("tasks"),
                             kAccountEntity = QStringLiteral("KRSyncAccount");
        objectstore::FetchRequest accounts(kAccountEntity);
        accounts.setResultType(objectstore::FetchResultType::ObjectIDs);
        accounts.setFetchLimit(1);
        objectstore::Error error;
        const bool noAccount = context.fetchObjectIDs(accounts, &error).empty();
        if (error)
            return;
        const objectstore::ObjectList tags = context.executeFetchRequest(objectstore::FetchRequest(kTagEntity), &error);
        if (error)
            return;
        if (!tags.empty())
            context.prefetchRelationships(tags, QStringList{kTasks});
        for (const auto& tag : tags) {
            const auto* asTag = dynamic_cast<const KRTag*>(tag.get());
            if (!asTag)
                continue;
            for (const auto& member : tag->objectsForKey(kTasks)) {
                auto [it, added] = firstTags.try_emplace(member.get(), asTag);
                if (!added)
                    it->second = nullptr;
            }
        }
        anySyncAccount = !noAccount;
        listsOfBatchRead = true;
    }
};

TaskRow::TaskComparator TaskRow::defaultComparator()
{
    return [](const KRCalTask& a, const KRCalTask& b) { return KRCompareTasksByDueDate(&a, &b, nullptr); };
}

TaskRowPtr TaskRow::taskRowWithTask(const KRCalTask& task)
{
    return taskRowWithTask(task, defaultComparator());
}

TaskRowPtr TaskRow::taskRowWithTask(const KRCalTask& task, const TaskComparator& sortSubtasks)
{
    BatchMemo memo;
    return taskRowWithTask(task, sortSubtasks, memo);
}

TaskRowPtr TaskRow::taskRowWithTask(const KRCalTask& task, const TaskComparator& sortSubtasks, BatchMemo& memo)
{
    if (auto* read = memo.takeReadAhead(task))
        return taskRowWithValues(task, *read, nullptr, sortSubtasks, memo);
    krmodel::TaskRowValues values;
    if (memo.attributes && memo.attributes->serves(task))
        krmodel::readTaskRowValues(task, *memo.attributes, values);
    else
        krmodel::readTaskRowValues(task, values);
    return taskRowWithValues(task, values, nullptr, sortSubtasks, memo);
}

TaskRowPtr TaskRow::taskRowWithValues(const KRCalTask& task, krmodel::TaskRowValues& values, CorvaneIDPtr identifier,
                                      const TaskComparator& sortSubtasks, BatchMemo& memo)
{
    // A top-level row of a batch (its identifier made ahead) is stored with the batch's rows.
    const bool topLevel = identifier != nullptr;
    auto row = topLevel ? RowStorage::make(memo.topLevelRows, memo.blankRow) : std::make_shared<TaskRow>(memo.blankRow);
    // Identity and relations.
    row->isEKReminder = values.isEKReminder;
    row->corvaneID = identifier ? std::move(identifier) : identifierOf<IdentifierStorage>(task, row->isEKReminder, nullptr);
    const BatchMemo::ProjectFacts* project = nullptr;
    if (!values.project.isNull()) {
        project = &memo.project(task, values.project);
        if (project->project) {
            row->projectObjectID = values.project;
            row->projectTitle = project->title;
            row->projectImageRepresentation = project->image;
        } else {
            project = nullptr;
        }
    }
    if (!values.context.isNull()) {
        if (const auto& context = memo.context(task, values.context); context.exists) {
            row->contextObjectID = values.context;
            row->contextTitle = context.title;
        }
    }
    if (!row->isEKReminder && memo.mayHaveSyncAccount()) {
        for (const auto& info : krmodel::syncInfoOf(&task)) {
            if (auto account = info->account()) {
                row->syncAccountObjectID = account->objectID();
                break;
            }
        }
    }

    // Copied values.
    row->title = std::move(values.title);
    row->icon = std::move(values.icon);
    row->action = values.action;
    row->startDate = values.start;
    row->dueDate = values.due;
    row->startDateIncludesTime = values.startHasTime;
    row->dueDateIncludesTime = values.dueHasTime;
    row->flagged = values.flagged;
    row->completedDate = values.completed;
    row->hasAlarm = values.hasAlarm;
    row->hasLocation = values.hasLocation;
    row->hasNote = values.hasNote;
    row->hasRecurrence = values.hasRecurrence;
    row->priority = values.priority;
    row->isOverdue = krmodel::isOverdueTask(row->dueDate, row->dueDateIncludesTime, row->completedDate, memo.now, memo.displayDayStart);
    row->taskColor = memo.color(task, values, project, row->projectObjectID);
    const BatchMemo::DateLineKey dateKey{row->startDate, row->dueDate, row->completedDate, row->startDateIncludesTime, row->dueDateIncludesTime};
    auto line = memo.lines.find(dateKey);
    if (line == memo.lines.end())
        line = memo.lines.emplace(dateKey, task.startDueDateDescriptionWithFontSize(kDateLineFontSize, true, false, false)).first;
    row->startDueDateString = line->second.text;
    row->startDueDateFont = line->second.font;
    row->startDueDateColor = line->second.color;

    if (values.type == 1) {
        if (!values.parentTask.isNull() && task.parentTask())
            row->isChecklistChild = true;
        else
            row->isChecklistParent = true;
    }

    if (values.hasChildren && !(topLevel && memo.subtasksOfTopLevelRowsLater))
        memo.addSubtaskRows(row, task, sortSubtasks, !values.parentTask.isNull());
    return row;
}

TaskRowList TaskRow::taskRowsWithTasks(const std::vector<std::shared_ptr<KRCalTask>>& tasks)
{
    if (tasks.empty())
        return {};
    // The tags and sync accounts for all rows first (tasks of several contexts: each row reads
    // its own as touched).
    BatchMemo memo;
    auto* context = oneContextOf(tasks);
    if (context)
        memo.readListsOfBatch(*context);
    const krmodel::TaskRowAttributes attributes(tasks.front()->entity());
    memo.attributes = &attributes;
    memo.subtasksOfTopLevelRowsLater = true;

    // Each top-level row is built in one pass over the tasks in the order their objects lie in
    // memory (the list's own order, by date, would wait on memory for nearly every object),
    // asking memory for the objects and values of the tasks a few places ahead. A task under a
    // listed parent shows in its parent's row. Sorted by address, the same array tells whether
    // a task is in the list (one context registers one object per row).
    const krmodel::TasksInMemoryOrder inMemory = krmodel::tasksInMemoryOrder(tasks);
    constexpr size_t kObjectsAhead = 8, kValuesAhead = 4, kTitlesAhead = 2;
    std::vector<TaskRowPtr> byPosition(tasks.size());
    std::vector<std::pair<uint32_t, bool>> parents; // positions of rows whose tasks have subtasks; whether they have a parent
    std::shared_ptr<IdentifierStorage> identifierStorage;
    const TaskComparator byDueDate = defaultComparator();
    krmodel::TaskRowValues values;
    for (size_t n = 0; n < inMemory.size(); ++n) {
        if (n + kObjectsAhead < inMemory.size())
            krmodel::prefetchObject(inMemory[n + kObjectsAhead].first);
        if (n + kValuesAhead < inMemory.size() && attributes.serves(*inMemory[n + kValuesAhead].first))
            krmodel::prefetchTaskRowValues(*inMemory[n + kValuesAhead].first, attributes);
        if (n + kTitlesAhead < inMemory.size() && attributes.serves(*inMemory[n + kTitlesAhead].first))
            krmodel::prefetchTaskTitleText(*inMemory[n + kTitlesAhead].first, attributes);
        const auto [t, i] = inMemory[n];
        values = krmodel::TaskRowValues();
        if (attributes.serves(*t))
            krmodel::readTaskRowValues(*t, attributes, values);
        else
            krmodel::readTaskRowValues(*t, values);
        // Only a task with a parent's ID resolves its parent.
        if (!values.parentTask.isNull())
            if (const auto parent = t->parentTask(); parent && krmodel::findInMemoryOrder(inMemory, parent.get())) {
                memo.readAhead.push_back({t, std::move(values)}); // in memory order, so by address
                continue;
            }
        if (values.hasChildren)
            parents.emplace_back(i, !values.parentTask.isNull());
        auto identifier = identifierOf(*t, values.isEKReminder, &identifierStorage);
        byPosition[i] = taskRowWithValues(*t, values, std::move(identifier), byDueDate, memo);
    }

    // Subtask rows, once the subtask lists of all parents are read in one query (the store would
    // otherwise read them for every task of the fetch at the first parent's touch).
    if (context && !parents.empty()) {
        static const QStringList kSubtasks{QStringLiteral("subTasks")};
        objectstore::ObjectList parentTasks;
        parentTasks.reserve(parents.size());
        for (const auto& [i, hasParent] : parents)
            parentTasks.push_back(tasks[i]);
        context->prefetchRelationships(parentTasks, kSubtasks);
    }
    for (const auto& [i, hasParent] : parents)
        memo.addSubtaskRows(byPosition[i], *tasks[i], byDueDate, hasParent);

    TaskRowList rows;
    rows.reserve(tasks.size());
    for (auto& row : byPosition)
        if (row)
            rows.push_back(std::move(row));
    return rows;
}

void TaskRow::stripCompletedSubtasks()
{
    std::erase_if(subtasks, [](const TaskRowPtr& r) { return r->isCompleted(); });
}

void TaskRow::setIsCompleted(bool completed)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    const auto task = defaultStoreTask(corvaneID);
    if (task) {
        task->setIsCompleted(completed);
        completedDate = task->completedTime();
    } else {
        completedDate = platform::noDateTime;
    }
    if (store)
        (void)store->saveChanges(); // the store logs its own failures
}

void TaskRow::updateDatabaseWithCurrentValuesApplyImmediately(bool apply)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    if (const auto task = defaultStoreTask(corvaneID))
        task->setTitle(title);
    if (apply && store)
        (void)store->saveChanges();
}

void TaskRow::setValueForKeyPath(const QVariant& value, const QString& keyPath)
{
    if (keyPath == kTaskCompletedKeyPath) {
        setIsCompleted(value.toBool());
        return;
    }
    // Only the title is written back; other keys are not fields a control may edit.
    if (keyPath == kTaskTitleKeyPath)
        title = value.toString();
    updateDatabaseWithCurrentValues();
}

QColor TaskRow::priorityColor() const
{
    if (priority == KRTaskPriority::None)
        return {};
    static std::mutex lock;
    static QHash<QString, QColor> cache; // guarded by lock
    const QString key = QStringLiteral("KRCalPriorityColor_%1_%2").arg(priority).arg(QStringLiteral("background"));
    std::lock_guard guard(lock);
    if (const auto it = cache.constFind(key); it != cache.cend())
        return *it;
    const KRColor color = expanded::colorWithArray(KRDefaultKeys::sharedGroupDefaults().arrayForKey(key));
    if (!color.isValid())
        return QColor(Qt::transparent);
    const QColor q = color.toQColor();
    cache.insert(key, q);
    return q;
}

bool taskRowListsEqual(const TaskRowList& a, const TaskRowList& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const TaskRowPtr& x, const TaskRowPtr& y) { return x == y || (x && y && x->isEqual(*y)); });
}

bool corvaneIDsEqual(const CorvaneIDPtr& a, const CorvaneIDPtr& b)
{
    if (!a || !b)
        return !a && !b;
    return a->isEqual(*b);
}

namespace {
bool sameTime(platform::TimeValue a, platform::TimeValue b)
{
    return platform::isNoDate(a) ? platform::isNoDate(b) : (!platform::isNoDate(b) && a == b);
}
bool sameText(const QString& a, const QString& b)
{
    return (a.isEmpty() && b.isEmpty()) || a == b;
}
} // namespace

bool TaskRow::isEqual(const TaskRow& o) const
{
    // Cheap flags first, as rows in a list mostly differ there.
    return startDateIncludesTime == o.startDateIncludesTime && dueDateIncludesTime == o.dueDateIncludesTime
        && flagged == o.flagged && isEKReminder == o.isEKReminder && isCompleted() == o.isCompleted()
        && isOverdue == o.isOverdue && isLeaf() == o.isLeaf() && hasRecurrence == o.hasRecurrence
        && hasNote == o.hasNote && hasAlarm == o.hasAlarm && hasLocation == o.hasLocation
        && hasProject() == o.hasProject() && hasContext() == o.hasContext() && priority == o.priority
        && action == o.action && corvaneIDsEqual(corvaneID, o.corvaneID) && projectObjectID == o.projectObjectID
        && contextObjectID == o.contextObjectID && syncAccountObjectID == o.syncAccountObjectID
        && sameTime(startDate, o.startDate) && sameTime(dueDate, o.dueDate) && sameTime(completedDate, o.completedDate)
        && sameText(title, o.title) && sameText(icon, o.icon) && sameText(projectTitle, o.projectTitle)
        && sameText(contextTitle, o.contextTitle) && taskColor == o.taskColor && priorityColor() == o.priorityColor()
        && titleColor() == o.titleColor() && sameText(startDueDateString, o.startDueDateString)
        && taskRowListsEqual(subtasks, o.subtasks);
}

QString TaskRow::debugDescription() const
{
    QString due;
    if (!platform::isNoDate(dueDate))
        due = KRDateFormatterCacheController::sharedController().formatterForType(dueDateIncludesTime ? 6 : 3)->stringFromTime(dueDate);
    return QStringLiteral("TaskRow: %1 | %2 | %3  <%4>").arg(title, projectTitle, contextTitle, due);
}

bool TaskRowHeader::isEqual(const TaskRowHeader& other) const
{
    return sameText(title, other.title) && taskRowListsEqual(taskRows, other.taskRows);
}
