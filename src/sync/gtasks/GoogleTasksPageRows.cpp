/*
 * Writes the plain tasks of a Google page directly as store rows instead of through objects.
 * beginPage reads the records, tasks and parents the page touches; mayTake and take then map each
 * task to a pending PageTask or refuse it, and a refused task goes to the transformer's object
 * path. Pending tasks and their parents can be looked up to receive sequence numbers before they
 * are written. savePageWithRows puts the rows in one transaction with the unsaved objects. Pending
 * tasks outlive endPage and stay until takeBack clears them; takeBackTouched hands back those
 * whose objects have changed meanwhile.
 */
#include "sync/gtasks/GoogleTasksPageRows.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRDerivedColumns.h"
#include "model/KRItemRowRules.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "objectstore/FetchRows.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/RowWriteBatch.h"
#include "objectstore/SaveStep.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/core/SyncRecordRows.h"
#include "sync/gcal/GoogleMetaData.h"
#include "sync/gtasks/GoogleTasksObjectTransformer.h"
#include "sync/gtasks/GoogleTasksText.h"
#include "sync/gtasks/SyncOperationGoogleTasks.h"

using krmodel::Derived;
using krmodel::derivedColumnName;
using objectstore::ObjectID;
using namespace GoogleTasksKeys;

namespace gtasks {

namespace {

const QString kTaskEntity = QStringLiteral("KRCalTask");
const QString kRecordEntity = QStringLiteral("KRCalTaskSyncInfo");
// Notes have rows of their own, linked both ways: the task's "notesInfo" names the container and
// the container's "task" names the task.
const QString kNotesEntity = QStringLiteral("NotesContainer");
// A page item's keys, looked up as Latin-1: a quarter cheaper than a UTF-16 key, and a task takes
// about ten.
constexpr QLatin1StringView kId("id");
constexpr QLatin1StringView kParent("parent");

// write() lists a new task's values in this very order and without names, so a key added, moved or
// removed here needs the same change there.
const QStringList kNewTaskKeys{
    QStringLiteral("title"), QStringLiteral("createdDate"), QStringLiteral("iconString"), QStringLiteral("readOnly"), QStringLiteral("sequence"),
    QStringLiteral("calendar"), QStringLiteral("notesInfo"), QStringLiteral("endDate"), QStringLiteral("endDateInternal"),
    QStringLiteral("isAllDay"), derivedColumnName(Derived::AlarmCount),
    derivedColumnName(Derived::HasRecurrence), derivedColumnName(Derived::LocationCount),
    derivedColumnName(Derived::HasNotes), QStringLiteral("startDateIncludesTimeInteger"), QStringLiteral("percentComplete"),
    derivedColumnName(Derived::ChildCount), QStringLiteral("isEKReminder"), QStringLiteral("project"),
    QStringLiteral("rootItem"), QStringLiteral("parentTask")};
// What the mapping sets on a changed task, with its new number.
const QStringList kChangedTaskKeys{QStringLiteral("title"),   QStringLiteral("notesInfo"), derivedColumnName(Derived::HasNotes),
                                   QStringLiteral("isAllDay"), QStringLiteral("endDate"),   QStringLiteral("endDateInternal"),
                                   QStringLiteral("sequence")};
// A changed task whose parent the page sets, moves or drops.
const QStringList kReparentedTaskKeys = kChangedTaskKeys + QStringList{QStringLiteral("parentTask")};
// For a stored task whose number alone changed; its other columns are left untouched.
const QStringList kSequenceKeys{QStringLiteral("sequence")};
// A parent's count of subtasks with its new number.
const QStringList kParentKeys{derivedColumnName(Derived::ChildCount), QStringLiteral("sequence")};
// A new record of this account, settled: its marks last.
const QStringList kNewRecordKeys = QStringList{QStringLiteral("uid"),          QStringLiteral("pendingSync"), QStringLiteral("objectType"),
                                               QStringLiteral("account"),      QStringLiteral("sourceObject"), QStringLiteral("syncToken"),
                                               QStringLiteral("xProperties")}
                                   + krmodel::recordMarkColumns();
// An existing record keeps its uid, account and task, so a newer version writes just the etag, the
// position keys and the stamp.
const QStringList kRecordStampKeys{QStringLiteral("syncToken"), QStringLiteral("xProperties"), krmodel::recordStampColumn()};
// The stamp of a record whose task left its parent, with the model's flag for it.
const QStringList kParentRemovedStampKeys = kRecordStampKeys + QStringList{QStringLiteral("modifiedValues")};
const QString kParentRemoved = QStringLiteral("ParentRemoved");
const QStringList kNotesKeys{QStringLiteral("notes"), QStringLiteral("isHTMLInternal"), QStringLiteral("task")};

// A new task's derived columns where its lists are empty, worked out once.
enum NoMembersValue { AlarmCountValue, HasRecurrenceValue, LocationCountValue, ChildCountValue };
// Indexed by NoMembersValue, so the entries must stay in the order of that enum.
const QVariant kNoMembers[]{krmodel::derivedValue(Derived::AlarmCount, 0), krmodel::derivedValue(Derived::HasRecurrence, 0),
                            krmodel::derivedValue(Derived::LocationCount, 0), krmodel::derivedValue(Derived::ChildCount, 0)};

// An absent ID becomes a null variant, which stores an empty relation.
QVariant idOrNull(const std::optional<ObjectID>& id) { return id ? QVariant::fromValue(*id) : QVariant(); }

// A due day's columns as the task's setter stores a date-only due: the end of its day in the
// display zone, read as GMT in the internal column.
std::pair<QVariant, QVariant> dueColumns(platform::TimeValue due)
{
    if (platform::isNoDate(due))
        return {QVariant(), QVariant()};
    // dueFromGoogle delivers local midnight, while the stored column holds the end of the day.
    // map() compares with the stored columns through this function too, so an unchanged due day is
    // not taken for a change.
    const platform::TimeValue day = endOfDayForTime(defaultTimeZone(), due);
    return {day, NSDateExtensions::adjustedToGMT(day)};
}

std::vector<objectstore::PropertyToFetch> properties(std::initializer_list<const char*> keys)
{
    std::vector<objectstore::PropertyToFetch> out;
    for (const char* key : keys)
        out.emplace_back(QString::fromLatin1(key));
    return out;
}

// The tasks of `ids` with their notes' text, by ID.
bool readTasks(KRCalCalendarStore* store, const QList<ObjectID>& ids, QHash<ObjectID, StoredTask>* out, objectstore::Error* error)
{
    if (ids.isEmpty())
        return true;
    auto* context = store->managedObjectContext();
    // The positions of the properties listed below. The enum and the list must be changed
    // together, or values are read from the wrong column.
    enum Column { Self, Calendar, Project, Parent, Notes, Title, Completed, Recurrence, Reminder, AllDay, End, EndInternal, Children, Alarms,
                  Sequence };
    objectstore::FetchRequest tasks = synccore::rowsWithIDs(kTaskEntity, ids);
    tasks.setPropertiesToFetch(properties({"self", "calendar", "project", "parentTask", "notesInfo", "title", "completedDate", "recurrenceRule",
                                           "isEKReminder", "isAllDay", "endDate", "endDateInternal", "childCountInternal", "alarmCountInternal",
                                           "sequence"}));
    // The notes' texts sit in another entity. Their IDs are gathered during the first read so that
    // one further read fetches them together, not one per task.
    QList<ObjectID> notes;
    const bool read = objectstore::fetchRows(*context, tasks, [&](const objectstore::FetchedRow& row) {
        StoredTask t;
        t.calendar = row.objectID(Calendar);
        t.project = row.objectID(Project);
        t.parent = row.objectID(Parent);
        t.notes = row.objectID(Notes);
        t.title = row.value(Title).toString();
        t.completed = !row.value(Completed).isNull();
        t.recurrence = !row.objectID(Recurrence).isNull();
        t.reminder = row.int64(Reminder) != 0;
        t.allDay = row.int64(AllDay) != 0;
        t.endDate = row.value(End);
        t.endDateInternal = row.value(EndInternal);
        // Kept as a variant, so that a count never stored (null) can be told from 0; takesParent
        // refuses the former.
        t.childCount = row.value(Children);
        t.alarms = row.int64(Alarms);
        t.sequence = row.int64(Sequence);
        if (!t.notes.isNull())
            notes << t.notes;
        out->insert(row.objectID(Self), std::move(t));
    }, error);
    if (!read || notes.isEmpty())
        return read;
    QHash<ObjectID, std::pair<QString, bool>> texts;
    if (!synccore::readNotesTexts(*context, notes, &texts, error))
        return false;
    // Goes over everything in `out`, not just the tasks of this call. A map filled by an earlier
    // call would have its notes replaced by empty texts, since `texts` holds this call's notes
    // only.
    for (StoredTask& t : *out)
        if (!t.notes.isNull())
            std::tie(t.notesText, t.notesHTML) = texts.value(t.notes);
    return true;
}

// The stored modified values of the records of `ids`, by record.
bool readModifiedValues(KRCalCalendarStore* store, const QList<ObjectID>& ids, QHash<ObjectID, QVariantMap>* out, objectstore::Error* error)
{
    if (ids.isEmpty())
        return true;
    objectstore::FetchRequest records = synccore::rowsWithIDs(kRecordEntity, ids);
    records.setPropertiesToFetch(properties({"self", "modifiedValues"}));
    return objectstore::fetchRows(*store->managedObjectContext(), records, [&](const objectstore::FetchedRow& row) {
        // A record without modified values gives an empty map, to which map() can add its flag.
        out->insert(row.objectID(0), row.value(1).toMap());
    }, error);
}

// An object of the context with unsaved changes: its row is the save's, not the writer's.
bool hasUnsavedObject(KRCalCalendarStore* store, const ObjectID& id)
{
    // An ID with no registered object has nothing unsaved, so the answer is false.
    const auto object = store->managedObjectContext()->objectRegisteredForID(id);
    return object && object->hasChanges();
}

} // namespace

// Loads the picture that map() decides from. A return before the last line leaves the page
// inactive: mayTake and take then refuse everything, and the whole page goes through the objects.
void PageRows::beginPage(KRCalCalendarStore* store, const std::shared_ptr<KRSyncAccount>& account, const QJsonArray& items, Rules rules)
{
    endPage();
    if (!m_enabled || !account)
        return;
    m_rules = std::move(rules);
    // 1. Pages of stores whose save could mark a record, or whose task calendar another account
    //    syncs, stay on the objects.
    auto calendar = account->defaultTaskCalendar();
    // Rows name the calendar by its ID, so a calendar that is not saved yet cannot be used.
    if (!calendar || calendar->objectID().isTemporaryID())
        return;
    const auto accounts = calendar->syncAccounts();
    if (accounts.size() != 1 || !accounts.front()->isObjectIDEqualTo(account.get()))
        return;
    if (krmodel::mayHoldMarkableRecords(*store->managedObjectContext(), *store))
        return;
    m_calendar = calendar->objectID();
    m_calendarIcon = calendar->icon();

    // 2. The page's records and their tasks, and their parents', as rows.
    QStringList uids;
    uids.reserve(items.size());
    for (const QJsonValue& v : items) {
        const QJsonObject task = v.toObject();
        const QString uid = task.value(kId).toString();
        uids << uid;
        m_pageUIDs.insert(uid);
        if (const QString parent = task.value(kParent).toString(); !parent.isEmpty()) {
            uids << parent;
            // Remembered because map() refuses a task that other tasks of this page name as their
            // parent.
            m_pageParents.insert(parent);
        }
    }
    objectstore::Error error;
    QList<ObjectID> ids;
    bool read = synccore::readRecordRows(store, account, kTaskEntity, uids, &m_records, &error);
    if (read) {
        // A record whose task is gone has no row to read. map() then finds no stored task for it
        // and leaves it to the objects.
        for (const StoredRecord& r : std::as_const(m_records))
            if (!r.source.isNull())
                ids << r.source;
        read = readTasks(store, ids, &m_tasks, &error);
    }

    // 3. For tasks the page may move from their parent: those parents' rows, the records' flags.
    if (read) {
        QList<ObjectID> parents, records;
        for (const QString& uid : std::as_const(m_pageUIDs)) {
            const auto record = m_records.constFind(uid);
            // A uid without a record gets the same end iterator as one whose task was not read, so
            // the single test below skips both.
            const auto task = record == m_records.cend() ? m_tasks.cend() : m_tasks.constFind(record->source);
            if (task == m_tasks.cend())
                continue;
            // The stored tasks this page lists itself. map() will not lower the subtask count of
            // one of them.
            m_pageTasks.insert(record->source);
            if (task->parent.isNull())
                continue;
            records << record->record;
            // Parents named by the page were read in step 2, and siblings share a parent, so each
            // remaining parent is asked for once.
            if (!m_tasks.contains(task->parent) && !parents.contains(task->parent))
                parents << task->parent;
        }
        QHash<ObjectID, StoredTask> left; // read apart: readTasks sets the notes of all it holds
        read = readTasks(store, parents, &left, &error) && readModifiedValues(store, records, &m_modifiedValues, &error);
        for (auto it = left.begin(); it != left.end(); ++it)
            m_tasks.insert(it.key(), std::move(it.value()));
    }
    // A failed read does not fail the page: what was half loaded is dropped and the tasks take the
    // object path.
    if (!read) {
        KR_LOG_ERROR(QStringLiteral("[GoogleTasksPageRows beginPage]  Reading the page's rows failed: %1").arg(error.description()));
        endPage();
        return;
    }
    m_active = true;
}

// Clears what was read for the page, but not the pending tasks, their lookups or the parents'
// changes. Those are still needed for the save, which can come after the page has ended.
void PageRows::endPage()
{
    m_active = false;
    m_records.clear();
    m_tasks.clear();
    m_pageUIDs.clear();
    m_pageParents.clear();
    m_pageTasks.clear();
    m_modifiedValues.clear();
    m_lists.clear();
    m_mapped.clear();
    m_rejected.clear();
    m_dueDays.clear();
}

// The conditions for touching a stored task's row at all. takesParent builds on them, so a parent
// with an alarm, for example, sends its new subtask through the objects.
bool PageRows::takesStoredTask(const StoredTask& task, const ObjectID& id) const
{
    return !id.isTemporaryID() && task.calendar == m_calendar && !task.reminder && !task.recurrence && task.alarms == 0;
}

// A parent's row takes a new subtask count, so the stored count has to be known: a null cannot be
// added to. With unsaved changes the object's own save would write the same row.
bool PageRows::takesParent(const StoredTask& parent, const ObjectID& id, KRCalCalendarStore* store) const
{
    return !parent.project.isNull() && !parent.title.isEmpty() && !parent.childCount.isNull() && takesStoredTask(parent, id)
           && !hasUnsavedObject(store, id);
}

// Keeps one entry per parent, started from its stored count and number, and adds up the changes. A
// parent with 3 subtasks that gains two and loses one has a change of 1 and is written with 4. The
// parent's row must be in m_tasks, which map() has checked.
void PageRows::addParentChange(const ObjectID& parent, qint64 change)
{
    auto at = m_parents.find(parent.primaryKey());
    if (at == m_parents.end()) {
        const StoredTask& stored = m_tasks[parent];
        PageParent p;
        p.storedChildren = stored.childCount.toLongLong();
        p.storedSequence = stored.sequence;
        at = m_parents.insert(parent.primaryKey(), {parent, p});
    }
    at->second.change += change;
}

namespace {
// The stored parents whose subtasks a pending task changes: the one it joins (+1) and the one it
// leaves (-1).
template <class F> void forParentChanges(const PageTask& t, F&& f)
{
    // A stored task that stays under its parent alters no count, even though `parent` is set. A
    // new task always counts for the parent it joins.
    if (t.existing && !t.parentChanged)
        return;
    if (t.parent)
        f(*t.parent, 1);
    if (t.leftParent)
        f(*t.leftParent, -1);
}
} // namespace

// Maps a task before its list is known: the null list leaves out the project check, which take()
// makes up for. The outcome is remembered either way, so take() neither maps a task again nor
// retries one refused here.
bool PageRows::mayTake(const QJsonObject& json, KRCalCalendarStore* store)
{
    if (!m_active)
        return false;
    // Kept for take(), which then checks only what the list and the objects made meanwhile decide.
    std::optional<PageTask> t = map(json, nullptr, store);
    const QString uid = json.value(kId).toString();
    if (!t) {
        m_rejected.insert(uid);
        return false;
    }
    m_mapped.insert(uid, std::move(*t));
    return true;
}

// Nothing means that the rows cannot say and the caller must look the record up itself; otherwise
// the answer tells whether the page's read found one. Ask before take(), which removes the task
// from the mapped ones.
std::optional<bool> PageRows::hasRecordOfMapped(const QString& uid, KRCalCalendarStore* store) const
{
    // Unsaved objects (a record made or adopted earlier in the run) are the store lookup's to see.
    if (!m_active || !m_mapped.contains(uid) || store->managedObjectContext()->hasChanges())
        return std::nullopt;
    return m_records.contains(uid);
}

// Makes a task pending or refuses it. After true the caller must not apply the task through
// objects as well; after false nothing was queued and the objects must handle it.
bool PageRows::take(const QJsonObject& json, const std::shared_ptr<KRProject>& list, KRCalCalendarStore* store)
{
    if (!m_active || !list)
        return false;
    // The list: saved, numbering no next actions.
    auto kind = m_lists.constFind(list->objectID());
    // A list's two facts, saved or not and its type, are worked out once and kept until the page
    // ends.
    if (kind == m_lists.cend())
        kind = m_lists.insert(list->objectID(), {!list->objectID().isTemporaryID(), list->type()});
    if (!kind->first || kind->second == 1)
        return false;
    std::optional<PageTask> t;
    const QString uid = json.value(kId).toString();
    if (auto mapped = m_mapped.find(uid); mapped != m_mapped.end()) {
        // A mapping is used once. What mayTake could not know is checked now: whether the stored
        // task is in this list, and whether an object of the task, its record or its parents has
        // gained unsaved changes since.
        t = std::move(*mapped);
        m_mapped.erase(mapped);
        if (t->existing
            && (m_tasks.value(*t->existing).project != list->objectID() || hasUnsavedObject(store, *t->existing)
                || hasUnsavedObject(store, t->record)))
            return false;
        if ((t->parent && hasUnsavedObject(store, *t->parent)) || (t->leftParent && hasUnsavedObject(store, *t->leftParent)))
            return false;
        t->project = list->objectID();
    } else if (!m_rejected.contains(uid)) {
        // Neither mapped nor refused before, so the whole check runs here, this time with the
        // list.
        t = map(json, list, store);
    }
    if (!t)
        return false;
    // Compared before the old position is overwritten below. A new task has none, so a position
    // from Google marks the list for re-ordering, as on the object path.
    if (t->position != t->xProperties.value(kLastGoogleTaskPosition).toString() && m_rules.markForResequencing)
        m_rules.markForResequencing(t->project);
    t->xProperties.insert(kLastGoogleTaskPosition, t->position);
    // Kept so that takeBack and takeBackTouched can hand the task on to the objects.
    t->json = json;
    t->list = list;
    if (t->existing)
        m_pendingIndex.insert(t->existing->primaryKey(), m_pending.size());
    forParentChanges(*t, [this](const ObjectID& parent, qint64 change) { addParentChange(parent, change); });
    m_pending.push_back(std::move(*t));
    return true;
}

// Rebuilds the lookups from m_pending, whose positions shift when tasks are taken out. A parent's
// stored values and any number given to it are carried over, while its change is counted again
// from 0. Parents that no pending task affects any more drop out.
void PageRows::index()
{
    m_pendingIndex.clear();
    m_standIns.clear();
    QHash<qint64, std::pair<ObjectID, PageParent>> parents;
    for (size_t i = 0; i < m_pending.size(); ++i) {
        const PageTask& t = m_pending[i];
        if (t.existing)
            m_pendingIndex.insert(t.existing->primaryKey(), i);
        else if (!t.standIn.isNull())
            m_standIns.insert(t.standIn, i);
        forParentChanges(t, [&](const ObjectID& parent, qint64 change) {
            auto at = parents.find(parent.primaryKey());
            if (at == parents.end()) {
                at = parents.insert(parent.primaryKey(), m_parents.value(parent.primaryKey()));
                at->second.change = 0;
            }
            at->second.change += change;
        });
    }
    m_parents = std::move(parents);
}

void PageRows::assignStandIns()
{
    for (PageTask& t : m_pending)
        if (!t.existing && t.standIn.isNull())
            t.standIn = ObjectID::temporary(kTaskEntity);
    index();
}

// Parents are taken only when saved, so a temporary ID cannot belong to one.
PageParent* PageRows::pendingParent(const ObjectID& task)
{
    return task.isTemporaryID() ? nullptr : pendingParent(task.primaryKey());
}

// The pointer leads into m_parents: a later take() or index() can move or remove the entry, so it
// must not be held across them.
PageParent* PageRows::pendingParent(qint64 key)
{
    if (m_parents.isEmpty())
        return nullptr;
    const auto at = m_parents.find(key);
    return at == m_parents.end() ? nullptr : &at->second;
}

// Decides from the rows alone whether a task is plain enough, and works out the values to write.
// nullopt is not an error but means "leave it to the objects", so each doubtful case ends in a
// refusal. `list` is null when mapping ahead. Nothing becomes pending here.
std::optional<PageTask> PageRows::map(const QJsonObject& json, const std::shared_ptr<KRProject>& list, KRCalCalendarStore* store) const
{
    const Rules& rules = m_rules;
    if (json.value(QLatin1StringView("deleted")).toBool())
        return std::nullopt;

    // 1. The stored task, if any; the page's version must be newer and not seen yet (the objects
    //    skip those), not completed, its notes without a block the account reads.
    const QString uid = json.value(kId).toString();
    // Together with the m_pageUIDs test below, this sends a parent and its subtasks listed on the
    // same page to the objects as a group.
    if (uid.isEmpty() || m_pageParents.contains(uid))
        return std::nullopt;
    const auto record = m_records.constFind(uid);
    const bool known = record != m_records.cend();
    const QString etag = json.value(QLatin1StringView("etag")).toString();
    const StoredTask* stored = nullptr;
    if (known) {
        const auto found = m_tasks.constFind(record->source);
        // The project is compared only when the list is known. A task completed here is refused,
        // so reopening it is left to the objects.
        if (found == m_tasks.cend() || !takesStoredTask(*found, record->source) || (list && found->project != list->objectID()) || found->completed
            || hasUnsavedObject(store, record->source) || hasUnsavedObject(store, record->record))
            return std::nullopt;
        stored = &*found;
        const auto updated = GoogleTasksObjectTransformer::timeFromGoogle(json.value(QLatin1StringView("updated")).toString());
        // The same test as localChangeIsNewer, made on rows. Refusing does not apply the version:
        // the objects make the test again, log it and skip.
        if (!platform::isNoDate(record->lastModified) && updated && record->lastModified + rules.serverTimeDifferential >= *updated)
            return std::nullopt;
        // A version already seen goes to the objects too, where linkStrandedChild may still give
        // the task its missing parent.
        if (record->etag == etag)
            return std::nullopt;
    }
    const QString title = json.value(QLatin1StringView("title")).toString();
    const QString due = json.value(QLatin1StringView("due")).toString();
    if (!known && title.isEmpty() && due.isEmpty())
        return std::nullopt;
    // None of the rows' key lists holds a completion date, so completing a task is the objects'
    // work.
    if (json.value(QLatin1StringView("status")).toString() == QStringLiteral("completed"))
        return std::nullopt;
    const QString notesText = json.value(QLatin1StringView("notes")).toString();
    if (rules.metaDataInNotes && !GoogleMetaData::metaDataFromNoteString(notesText).isEmpty())
        return std::nullopt;

    PageTask t;
    t.uid = uid;
    t.etag = etag;
    t.title = title.isEmpty() ? GoogleTasksText::tr(QStringLiteral("Untitled")) : title;
    t.notes = GoogleTasksObjectTransformer::userNotes(notesText);
    if (!due.isEmpty()) {
        // A page's tasks share few due days; each day's local midnight is worked out once.
        auto day = m_dueDays.constFind(due);
        // Failures are kept as well, so an unreadable text shared by several tasks is parsed once.
        if (day == m_dueDays.cend())
            day = m_dueDays.insert(due, GoogleTasksObjectTransformer::dueFromGoogle(due));
        if (!*day)
            return std::nullopt; // the objects log it
        t.due = **day;
    }
    // Empty when mapped ahead; take() fills in the list.
    t.project = list ? list->objectID() : ObjectID();

    // 2. The parent: a stored topmost task the page leaves alone; a changed task keeps its own.
    const QString parentID = json.value(kParent).toString();
    if (!parentID.isEmpty()) {
        const auto parentRecord = m_records.constFind(parentID);
        if (parentRecord == m_records.cend() || m_pageUIDs.contains(parentID))
            return std::nullopt;
        const auto parent = m_tasks.constFind(parentRecord->source);
        // The parent must be topmost, so there is no chain to climb as attachParent does, and it
        // must not be the task itself.
        if (parent == m_tasks.cend() || parentRecord->source == (known ? record->source : ObjectID()) || !parent->parent.isNull()
            || !takesParent(*parent, parentRecord->source, store))
            return std::nullopt;
        t.parent = parentRecord->source;
    }
    // A stored task's parent set, moved or dropped: the parent it leaves is a stored task the page
    // leaves alone (its count falls with the rows), and its record is flagged as the model does.
    if (stored && stored->parent != t.parent.value_or(ObjectID())) {
        // A task that had no parent merely gains one: no count falls and its record needs no flag.
        if (!stored->parent.isNull()) {
            const auto left = m_tasks.constFind(stored->parent);
            if (left == m_tasks.cend() || m_pageTasks.contains(stored->parent) || !takesParent(*left, stored->parent, store))
                return std::nullopt;
            t.leftParent = stored->parent;
            t.modifiedValues = m_modifiedValues.value(record->record);
            // Added to the values already stored, because the column is written whole and the
            // other flags must survive.
            t.modifiedValues.insert(kParentRemoved, true);
        }
        t.parentChanged = true;
    }

    // 3. Notes added, or kept as they are.
    const bool html = t.notesHTML = krmodel::hasHTML(t.notes);
    // write() inserts notes rows but never updates one, so changed or emptied notes of a stored
    // task are refused.
    if (stored && !stored->notes.isNull() && (t.notes != stored->notesText || html != stored->notesHTML))
        return std::nullopt;
    t.notesAdded = !t.notes.isEmpty() && (!stored || stored->notes.isNull());
    // A changed task's row writes "notesInfo" again even if only its title differs. Without the
    // kept ID the link to its notes would be cleared.
    if (stored && !stored->notes.isNull())
        t.keptNotes = stored->notes;

    // 4. The record's values.
    t.xProperties = known ? record->xProperties : QVariantMap();
    if (t.parent) {
        t.xProperties.insert(kLastGoogleTaskParent, parentID);
        t.xProperties.insert(kLastLocalTaskParent, t.parent->uriString());
    }
    t.position = json.value(QLatin1StringView("position")).toString();
    if (stored) {
        t.existing = record->source;
        t.record = record->record;
        t.storedSequence = stored->sequence;
        const auto [end, endInternal] = dueColumns(t.due);
        // Compares what would be written with what is stored. A task whose etag or position alone
        // moved gets no full task row, just its record's stamp. One stored as not all-day counts
        // as changed, because write() sets that column to true.
        t.taskChanged = t.title != stored->title || t.notesAdded || !stored->allDay || end != stored->endDate
                        || endInternal != stored->endDateInternal;
    }
    return t;
}

// Finds the pending tasks whose rows an object's save would now write too, and returns them with
// their lists for the object path. The others keep their order, and index() then corrects
// positions and parent counts. Applying the returned tasks may change further objects, and with
// them further pending tasks.
std::vector<std::pair<QJsonObject, std::shared_ptr<KRProject>>> PageRows::takeBackTouched(KRCalCalendarStore* store)
{
    std::vector<std::pair<QJsonObject, std::shared_ptr<KRProject>>> out;
    std::vector<PageTask> kept;
    for (PageTask& t : m_pending) {
        const bool touched = (t.existing && (hasUnsavedObject(store, *t.existing) || hasUnsavedObject(store, t.record)))
                             || (t.parent && hasUnsavedObject(store, *t.parent))
                             || (t.leftParent && hasUnsavedObject(store, *t.leftParent));
        if (touched) {
            out.emplace_back(std::move(t.json), std::move(t.list));
            continue;
        }
        kept.push_back(std::move(t));
    }
    m_pending = std::move(kept);
    index();
    return out;
}

PageTask* PageRows::pendingTask(const ObjectID& task)
{
    if (task.isTemporaryID()) {
        const auto at = m_standIns.constFind(task);
        return at == m_standIns.cend() ? nullptr : &m_pending[*at];
    }
    return pendingTask(task.primaryKey());
}

PageTask* PageRows::pendingTask(qint64 key)
{
    const auto at = m_pendingIndex.constFind(key);
    return at == m_pendingIndex.cend() ? nullptr : &m_pending[*at];
}

// Empties the pending tasks, their lookups and the parents' changes, and returns what is needed to
// apply the tasks through objects. savePageWithRows calls it just for the clearing.
std::vector<std::pair<QJsonObject, std::shared_ptr<KRProject>>> PageRows::takeBack()
{
    std::vector<std::pair<QJsonObject, std::shared_ptr<KRProject>>> out;
    out.reserve(m_pending.size());
    for (PageTask& t : m_pending)
        out.emplace_back(std::move(t.json), std::move(t.list));
    m_pending.clear();
    m_pendingIndex.clear();
    m_standIns.clear();
    m_parents.clear();
    return out;
}

// Turns the pending tasks into rows and writes them in the transaction the caller has opened and
// will commit. False leaves the failure to the caller, who must not commit. The tasks stay pending
// either way, until takeBack.
bool PageRows::write(KRCalCalendarStore* store, KRSyncAccount& account, objectstore::RowWriteBatch& batch, objectstore::Error* error)
{
    if (m_pending.empty())
        return true;
    // One moment for the whole page, so created dates and record stamps agree.
    const platform::TimeValue now = platform::currentTime();
    // The records of this account's tasks: the page is its copy.
    const QVariant stamp = krmodel::recordStampValue(now);
    const QVariantList settled = krmodel::recordMarkValues(krmodel::RecordMark::Settled, now);
    const QVariant iconString = [&] {
        const QString icons = krmodel::itemIconString(m_calendarIcon, {}, QString());
        return icons.isNull() ? QVariant() : QVariant(icons);
    }();
    const QVariant calendar = QVariant::fromValue(m_calendar);

    // 1. Keys first, so that rows can name each other.
    int newCount = 0, notesCount = 0;
    for (const PageTask& t : m_pending) {
        newCount += t.existing ? 0 : 1;
        notesCount += t.notesAdded ? 1 : 0;
    }
    // Counted first because keys are reserved in one go. The loop below hands them out in the same
    // order: the nth new task takes the nth task key and the nth record key, and notes keys go to
    // the tasks that add notes.
    const std::vector<ObjectID> taskIDs = batch.reserveIDs(kTaskEntity, newCount, error);
    const std::vector<ObjectID> recordIDs = batch.reserveIDs(kRecordEntity, newCount, error);
    const std::vector<ObjectID> notesIDs = batch.reserveIDs(kNotesEntity, notesCount, error);
    if (!batch.isOpen())
        return false;

    // 2. The rows, and each parent's subtasks gained.
    std::vector<QVariantList> tasks, records, notes;
    // Each group writes one fixed set of columns for its rows. A stored task lands in at most one
    // of `changed`, `reparented` and `numbered`, and its record in either `stamps` or
    // `parentRemoved`.
    objectstore::ManagedObjectContext::RowUpdates changed{kTaskEntity, kChangedTaskKeys, {}};
    objectstore::ManagedObjectContext::RowUpdates reparented{kTaskEntity, kReparentedTaskKeys, {}};
    objectstore::ManagedObjectContext::RowUpdates parentRemoved{kRecordEntity, kParentRemovedStampKeys, {}};
    objectstore::ManagedObjectContext::RowUpdates numbered{kTaskEntity, kSequenceKeys, {}};
    objectstore::ManagedObjectContext::RowUpdates stamps{kRecordEntity, kRecordStampKeys, {}};
    objectstore::ManagedObjectContext::RowUpdates parents{kTaskEntity, kParentKeys, {}};
    size_t nextTask = 0, nextNotes = 0;
    for (PageTask& t : m_pending) {
        const ObjectID task = t.existing ? *t.existing : taskIDs[nextTask];
        std::optional<ObjectID> container;
        if (t.notesAdded) {
            container = notesIDs[nextNotes++];
            notes.push_back({t.notes, t.notesHTML, QVariant::fromValue(task)});
        }
        // Without a number given, the key keeps whatever the record held before.
        if (t.sequence)
            t.xProperties.insert(kLastLocalTaskSequence, *t.sequence);
        const auto [end, endInternal] = dueColumns(t.due);
        if (t.existing) {
            // The full task rows carry the number column, so a task that was given none writes its
            // stored number back.
            const qint64 sequence = t.sequence.value_or(t.storedSequence);
            if (t.taskChanged || t.parentChanged) {
                // The new container, else the one kept, else null for a task without notes.
                const QVariant notesInfo = idOrNull(container ? container : t.keptNotes);
                QVariantList values{t.title, notesInfo, krmodel::derivedValue(Derived::HasNotes, notesInfo.isNull() ? 0 : 1), true, end,
                                    endInternal, sequence};
                // The parent is appended last, where kReparentedTaskKeys has it. A dropped parent
                // is written as null.
                if (t.parentChanged)
                    reparented.rows.push_back({task, values << idOrNull(t.parent)});
                else
                    changed.rows.push_back({task, std::move(values)});
            } else if (sequence != t.storedSequence) {
                numbered.rows.push_back({task, {sequence}});
            }
            // The record is stamped even if its task's row stays as it is, so that this etag
            // counts as seen on the next read.
            if (t.leftParent)
                parentRemoved.rows.push_back({t.record, {t.etag, t.xProperties, stamp, t.modifiedValues}});
            else
                stamps.rows.push_back({t.record, {t.etag, t.xProperties, stamp}});
            continue;
        }
        ++nextTask;
        // The values follow kNewTaskKeys one by one. A task that was given no number takes
        // kUnrecordedSequence, and "rootItem" names the task's own row, even under a parent.
        tasks.push_back({t.title, now, iconString, false, t.sequence.value_or(SyncOperationGoogleTasks::kUnrecordedSequence), calendar,
                         idOrNull(container), end, endInternal, true, kNoMembers[AlarmCountValue], kNoMembers[HasRecurrenceValue],
                         kNoMembers[LocationCountValue], krmodel::derivedValue(Derived::HasNotes, container ? 1 : 0), false, qint64(0),
                         kNoMembers[ChildCountValue], false, QVariant::fromValue(t.project), QVariant::fromValue(task), idOrNull(t.parent)});
        // The second value is "pendingSync": the task came from Google, so nothing waits to be
        // sent. The `settled` values come last, to match the mark columns that end kNewRecordKeys.
        records.push_back(QVariantList{t.uid, false, kTaskEntity, QVariant::fromValue(account.objectID()), QVariant::fromValue(task), t.etag,
                                       t.xProperties}
                          + settled);
    }
    // A parent that gained as many as it lost and keeps its number is unchanged, as a save leaves it.
    for (const auto& [id, p] : std::as_const(m_parents))
        if (p.change != 0 || p.sequence.value_or(p.storedSequence) != p.storedSequence)
            parents.rows.push_back(
                {id, {krmodel::derivedValue(Derived::ChildCount, p.storedChildren + p.change), p.sequence.value_or(p.storedSequence)}});

    // 3. Written in the batch's transaction. The parents' counts go first: the count refreshed
    //    after the new subtasks' inserts is then already right, and the row is written once.
    auto* context = store->managedObjectContext();
    if (!parents.rows.empty() && !context->updateRows({std::move(parents)}, error))
        return false;
    // Inserted before the updates below, so that the notes rows changed tasks point to exist by
    // then.
    if (!batch.insertRows(kTaskEntity, kNewTaskKeys, taskIDs, tasks, error)
        || !batch.insertRows(kRecordEntity, kNewRecordKeys, recordIDs, records, error)
        || !batch.insertRows(kNotesEntity, kNotesKeys, notesIDs, notes, error))
        return false;
    std::vector<objectstore::ManagedObjectContext::RowUpdates> updates;
    for (auto* rows : {&changed, &reparented, &numbered, &stamps, &parentRemoved})
        if (!rows->rows.empty())
            updates.push_back(std::move(*rows));
    // With no group left there is nothing to update, and the write has succeeded.
    return updates.empty() || context->updateRows(updates, error);
}

// Saves the rows and the context's unsaved objects as one unit. With unsaved objects the rows are
// written in a step of their save; without, a batch opens its own transaction. `then` runs after
// the rows in the same transaction and can fail it. True means the rows are stored and no longer
// pending. After a failed save of objects they are gone too; after another false they are still
// pending, for the caller to take back.
bool savePageWithRows(KRCalCalendarStore* store, PageRows& rows, const std::shared_ptr<KRSyncAccount>& account,
                      const std::function<bool(objectstore::Error*)>& then, bool waitForMerge, bool* stepRan, objectstore::Error* saveError)
{
    auto* context = store->managedObjectContext();
    bool ran = false;
    const auto body = [&](objectstore::RowWriteBatch& batch, objectstore::Error* error) {
        ran = true;
        // Pending tasks without an account fail the save instead of being dropped silently.
        if (rows.hasPending() && (!account || !rows.write(store, *account, batch, error)))
            return false;
        return !then || then(error);
    };
    bool written = false;
    if (context->hasChanges()) {
        bool wrote = false;
        {
            // The step's batch joins the save's transaction: it reserves keys and inserts rows
            // there; its end leaves the save's transaction alone.
            objectstore::SaveStep step(*context, [&](objectstore::Error* error) {
                objectstore::RowWriteBatch batch(*context);
                return wrote = body(batch, error);
            });
            const objectstore::Error saved = waitForMerge ? store->saveChangesWaitingUntilMergeComplete() : store->saveChanges();
            if (saved.isError()) {
                // The store rolled the page's objects back with the rows: applying the rows
                // through objects now would save part of the page. The page failed as a whole.
                rows.takeBack();
                if (saveError)
                    *saveError = saved;
                if (stepRan)
                    *stepRan = false;
                return false;
            }
        }
        // A save can succeed without the step having written, or leave changes in the context.
        // Neither counts as written, and the tasks stay pending.
        written = wrote && !context->hasChanges();
    } else {
        objectstore::RowWriteBatch batch(*context);
        objectstore::Error error;
        // The chain stops at the first failure, so a failed body is never committed. The error is
        // logged here and not put in `saveError`, which is set for a failed save of objects only.
        written = batch.begin(&error) && body(batch, &error) && batch.commit(&error);
        if (!written)
            KR_LOG_ERROR(QStringLiteral("[GoogleTasksPageRows save]  Writing the page's rows failed: %1").arg(error.description()));
    }
    if (stepRan)
        *stepRan = ran && written;
    // The rows are stored, so the returned JSON is not needed; keeping the tasks pending would
    // write them again with the next save.
    if (written)
        rows.takeBack();
    return written;
}

} // namespace gtasks
