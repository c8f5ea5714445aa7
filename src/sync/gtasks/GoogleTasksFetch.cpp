// Tasks: the fetch, list by list and page by page, asking for changes since the last run's mark,
// and the local re-ordering of the projects whose Google positions changed.
//
// The change mark is Google's clock at the moment the run asked for its first task page, so a
// change made on Google while the run went through its lists is asked for again next time (its
// etag keeps it from being applied twice).
#include "objectstore/ManagedObjectContext.h"
#include "sync/gtasks/GoogleTasksText.h"
#include "sync/gtasks/SyncOperationGoogleTasks.h"

#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "objectstore/FetchRows.h"
#include "objectstore/predicate/Predicate.h"
#include "objectstore/ReadsOnWriter.h"
#include "objectstore/SaveStep.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStore.h"
#include "sync/core/SyncRecordLookup.h"
#include "sync/gtasks/GoogleTasksPageRows.h"

#include <QJsonArray>

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

using namespace GoogleTasksKeys;

using namespace GoogleTasksText;

namespace {
const QString kNoPosition = QStringLiteral("zzzzz");
} // namespace

void SyncOperationGoogleTasks::fetchTasksFromGoogle()
{
    // 1. The work list.
    if (!m_tasklistsForTaskFetch)
        m_tasklistsForTaskFetch = m_tasklistDict ? m_tasklistDict->values() : QList<QJsonObject>();
    if (m_tasklistsForTaskFetch->isEmpty()) {
        log(QStringLiteral("fetchTasksFromGoogle"), QStringLiteral("No Tasklists found to fetch Tasks for.  Skipping."));
        syncStepDidComplete();
        return;
    }
    setRepeatSyncStep(true);
    if (!m_nextLastTaskModDate)
        m_nextLastTaskModDate = platform::currentTime() + m_serverTimeDifferential;

    // 2.-4. The list in progress and its lower bound.
    const QJsonObject list = m_tasklistsForTaskFetch->last();
    const QString listID = list.value(QStringLiteral("id")).toString();
    const QVariantMap snapshot = syncAccountDictionary();
    const auto mark = dateFromVariant(snapshot.value(QStringLiteral("clientDateStates")).toMap().value(listID));
    if (mark && *mark == NSDateExtensions::distantPast) {
        m_updatedMin.reset();
    } else {
        const auto last = dateFromVariant(snapshot.value(QStringLiteral("serverState")).toMap().value(kLastEditTask));
        m_updatedMin = last && *last != NSDateExtensions::distantPast ? last : std::nullopt;
    }

    // 5. The query.
    GoogleClient::Query q;
    q.pathSegments = {QStringLiteral("lists"), listID, QStringLiteral("tasks")};
    const auto fullSync = lastFullSyncDate();
    if (m_updatedMin && fullSync && *fullSync != NSDateExtensions::distantPast)
        q.query.addQueryItem(QStringLiteral("updatedMin"), GoogleTasksObjectTransformer::timeToGoogle(*m_updatedMin));
    // Tasks completed in another client are hidden, deleted ones left out, unless asked for.
    q.query.addQueryItem(QStringLiteral("showDeleted"), QStringLiteral("true"));
    q.query.addQueryItem(QStringLiteral("showHidden"), QStringLiteral("true"));
    q.query.addQueryItem(QStringLiteral("maxResults"), QString::number(kTaskPageSize));
    if (!m_pageToken.isEmpty())
        q.query.addQueryItem(QStringLiteral("pageToken"), m_pageToken);
    m_pageToken.clear();
    q.query.addQueryItem(QStringLiteral("fields"),
                         QStringLiteral("kind,nextPageToken,items(etag,id,updated,title,parent,position,notes,status,due,completed,deleted)"));
    runQuery(q, [this, list](const Result& r) {
        // A page that is not one ends the run: the list's date stays, so nothing is skipped.
        if (const auto failure = r.failure ? r.failure : GoogleRequests::failureOfListPage(r.json, QStringLiteral("tasks#tasks"))) {
            logSyncAlert(platform::strings::localizedString(QStringLiteral("Failed Retrieving Tasks")), serverErrorText(*failure),
                         GTasksSyncErrorDomain, failure->code, true, nullptr);
            syncStepDidComplete();
            return;
        }
        applyTaskPage(r, list);
        syncStepDidComplete();
    });
}

void SyncOperationGoogleTasks::applyTaskPage(const Result& r, const QJsonObject& list)
{
    const QString listID = list.value(QStringLiteral("id")).toString();
    const QJsonArray items = r.json.value(QStringLiteral("items")).toArray();
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto project = std::dynamic_pointer_cast<KRProject>(sourceObjectForUID(listID, QStringLiteral("KRProject"), store));
        const auto listUpdated = GoogleTasksObjectTransformer::timeFromGoogle(list.value(QStringLiteral("updated")).toString());
        if (m_updatedMin && listUpdated && *m_updatedMin < *listUpdated && items.isEmpty()) {
            KR_LOG_WARN(QStringLiteral("[%1 fetchTasksCompletionBlock]  We expected results back here but got none, setting "
                                       "keepOldLastTaskModDate = YES")
                            .arg(GoogleTasksText::kEngineClass));
            m_keepOldLastTaskModDate = true;
        }
        beginTaskPage(store, items);
        for (const QJsonValue& v : items) {
            m_transformer.transformIncomingTask(v.toObject(), project, store);
            if (syncError()) {
                endTaskPage();
                m_pageRows.takeBack();
                return; // nothing of this page is saved
            }
        }
        endTaskPage();
        m_pageToken = r.json.value(QStringLiteral("nextPageToken")).toString();
        if (m_pageToken.isEmpty()) {
            auto account = std::dynamic_pointer_cast<KRSyncAccountGoogleTask>(syncAccountWithStore(store));
            if (account) {
                QVariantMap states = account->clientDateStates();
                if (states.remove(listID) > 0)
                    account->setClientDateStates(states);
            }
            m_tasklistsForTaskFetch->removeLast();
            if (m_tasklistsForTaskFetch->isEmpty()) {
                setRepeatSyncStep(false);
                m_tasksFetched = true;
                if (account && !m_keepOldLastTaskModDate && m_nextLastTaskModDate)
                    account->setServerState({{kLastEditTask, *m_nextLastTaskModDate}});
            }
            // A list's last page is saved with the list's renumbering, in one transaction.
            if (!m_projectsForResequencing.isEmpty())
                resequenceMarkedProjects(store, true);
        }
        // The page's rows not written with a renumbering: with its objects.
        settlePageRows(store);
        if (!m_pageSaveError.isError() && m_pageRows.hasPending()
            && !gtasks::savePageWithRows(store, m_pageRows, syncAccountWithStore(store), {}, true, nullptr, &m_pageSaveError)
            && !m_pageSaveError.isError())
            applyPageRowsThroughObjects(store);
        if (!m_pageSaveError.isError())
            m_pageSaveError = store->saveChangesWaitingUntilMergeComplete();
        // Parents that came on this page, as rows or objects, are saved now.
        if (!m_pageSaveError.isError() && adoptOrphanTasks(store, m_pageToken.isEmpty()))
            m_pageSaveError = store->saveChangesWaitingUntilMergeComplete();
    });
    endRunOnFailedPageSave();
}

void SyncOperationGoogleTasks::endRunOnFailedPageSave()
{
    // The store rolled the failed save back with what the page set (its list's date, the change
    // mark): the run ends before a later page's save could move the mark past it, and the next
    // run asks for the page again.
    if (!m_pageSaveError.isError())
        return;
    const objectstore::Error error = std::exchange(m_pageSaveError, objectstore::Error());
    logSyncAlert(platform::strings::localizedString(QStringLiteral("Failed Retrieving Tasks")), error.description(), error.domain, error.code, true,
                 nullptr);
}

bool SyncOperationGoogleTasks::adoptOrphanTasks(KRCalCalendarStore* store, bool reportRest)
{
    bool changed = false;
    for (auto it = m_orphanTasks.begin(); it != m_orphanTasks.end();) {
        const QString parentID = it.key();
        const bool parentHere = objectForUID(parentID, QStringLiteral("KRCalTask"), store) != nullptr;
        if (!parentHere && !reportRest) {
            ++it;
            continue;
        }
        for (const QString& taskID : it.value()) {
            auto record = recordForUID(taskID, QStringLiteral("KRCalTask"), store);
            auto task = record ? std::dynamic_pointer_cast<KRCalTask>(record->sourceObject()) : nullptr;
            if (!task)
                continue;
            QVariantMap x = record->xProperties();
            if (parentHere && m_transformer.attachParent(*task, parentID, x, store)) {
                record->setValue(x, QStringLiteral("xProperties"));
                if (auto project = task->project())
                    markForResequencing(project->objectID());
                changed = true;
                continue;
            }
            logSyncAlert(platform::strings::localizedString(QStringLiteral("Cannot Find Parent Task")),
                         localizedFormat(QStringLiteral("Cannot Find Parent Task Error"), task->title()), store);
            changed = true;
        }
        it = m_orphanTasks.erase(it);
    }
    return changed;
}

void SyncOperationGoogleTasks::readUnansweredInserts(KRCalCalendarStore* store)
{
    if (m_unansweredInserts)
        return;
    m_unansweredInserts.emplace();
    auto account = syncAccountWithStore(store);
    if (!account)
        return;
    // Only the marked records: reading every record of the account cost more than the page.
    for (const auto& record : unnamedRecordsMarked(store, account, QStringLiteral("KRCalTask"), kSentAsNewMark))
        if (auto task = std::dynamic_pointer_cast<KRCalTask>(record->sourceObject()))
            m_unansweredInserts->insert(task->title(), record->uriRepresentation().toString());
}

std::shared_ptr<KRAbstractSyncInfo> SyncOperationGoogleTasks::takeUnansweredInsert(const QString& title, const std::shared_ptr<KRProject>& list,
                                                                                 KRCalCalendarStore* store)
{
    // Read at the first task no record names.
    readUnansweredInserts(store);
    if (m_unansweredInserts->isEmpty())
        return nullptr;
    for (auto it = m_unansweredInserts->find(title); it != m_unansweredInserts->end() && it.key() == title; ++it) {
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(it.value()));
        auto task = record ? std::dynamic_pointer_cast<KRCalTask>(record->sourceObject()) : nullptr;
        if (!task || !record->uid().isEmpty() || (list && task->project() && !task->project()->isObjectIDEqualTo(list.get())))
            continue;
        m_unansweredInserts->erase(it);
        return record;
    }
    return nullptr;
}

void SyncOperationGoogleTasks::beginTaskPage(KRCalCalendarStore* store, const QJsonArray& items)
{
    static const QString kTaskClass = QStringLiteral("KRCalTask");
    // Every read of the page runs on the writer, which reads through its mapping: a pooled
    // reader's cache is dropped by every commit of the writer, so it read each page of the page's
    // rows again with a call of its own (about 830 a page of 1,000). Each query holds the writer's
    // lock only while it runs, so a save of another thread waits at most one of these reads.
    objectstore::ReadsOnWriter onWriter(*store->managedObjectContext());
    // The page writer reads its tasks as rows first: objects are read only for the others.
    auto account = syncAccountWithStore(store);
    const bool metaData = account && account->boolForKey(QStringLiteral("syncMetaDataInNotes"));
    m_pageRows.beginPage(store, account, items,
                         {m_serverTimeDifferential, metaData, [this](const objectstore::ObjectID& project) { markForResequencing(project); }});
    QStringList uids;
    uids.reserve(items.size());
    for (const QJsonValue& v : items) {
        const QJsonObject task = v.toObject();
        if (m_pageRows.mayTake(task, store))
            continue;
        uids << task.value(QStringLiteral("id")).toString();
        if (const QString parent = task.value(QStringLiteral("parent")).toString(); !parent.isEmpty())
            uids << parent;
    }
    beginPage(store, {kTaskClass}, uids);
    prefetchPageItems(store, uids, kTaskClass, {});
}

void SyncOperationGoogleTasks::applyPageRowsThroughObjects(KRCalCalendarStore* store)
{
    log(QStringLiteral("applyTaskPage"), QStringLiteral("The page's rows were not written; its tasks go through the objects"));
    for (const auto& [json, list] : m_pageRows.takeBack())
        m_transformer.transformIncomingTask(json, list, store);
}

void SyncOperationGoogleTasks::settlePageRows(KRCalCalendarStore* store)
{
    // Applying one through the objects may touch another's parent: until none is left.
    for (auto touched = m_pageRows.takeBackTouched(store); !touched.empty(); touched = m_pageRows.takeBackTouched(store))
        for (const auto& [json, list] : touched)
            m_transformer.transformIncomingTask(json, list, store);
}

void SyncOperationGoogleTasks::resequenceTasksLocally()
{
    setRepeatSyncStep(true);
    bool finished = false;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        finished = resequenceMarkedProjects(store);
        if (!m_pageSaveError.isError())
            m_pageSaveError = store->saveChangesWaitingUntilMergeComplete();
    });
    endRunOnFailedPageSave();
    // Outside the store block: the base's lock is never taken inside one.
    if (finished)
        setRepeatSyncStep(false);
    syncStepDidComplete();
}

std::vector<qint64> SyncOperationGoogleTasks::resequencedNumbers(const std::vector<qint64>& held)
{
    // Rows i < j can both keep their numbers when the rows between fit in the gap:
    // held[j] - held[i] >= j - i, i.e. held[i] - i <= held[j] - j. The longest chain with that
    // measure never falling (and room below the first: held[i] >= i + 1) is the most rows kept.
    const size_t n = held.size();
    std::vector<qint64> slack(n);
    std::vector<size_t> tails; // tails[k]: the row ending the best chain of length k + 1 so far
    std::vector<ptrdiff_t> before(n, -1);
    for (size_t i = 0; i < n; ++i) {
        slack[i] = held[i] - qint64(i + 1);
        if (held[i] <= 0 || slack[i] < 0)
            continue;
        const auto at = std::upper_bound(tails.begin(), tails.end(), slack[i], [&](qint64 value, size_t row) { return value < slack[row]; });
        if (at != tails.begin())
            before[i] = ptrdiff_t(*(at - 1));
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<bool> kept(n, false);
    for (ptrdiff_t row = tails.empty() ? -1 : ptrdiff_t(tails.back()); row >= 0; row = before[size_t(row)])
        kept[size_t(row)] = true;
    // The others take the next free number after the row before them.
    std::vector<qint64> numbers(n);
    qint64 last = 0;
    for (size_t i = 0; i < n; ++i)
        last = numbers[i] = kept[i] ? held[i] : last + 1;
    return numbers;
}

namespace {
// A list row's task, parent or record: a saved row by its entity and key (most rows of a list
// never need an ID), an object of the page by its ID (a temporary one included).
struct RowName {
    objectstore::RowRef saved;
    objectstore::ObjectID id;

    bool isNull() const { return saved.isNull() && id.isNull(); }
    bool isTemporaryID() const { return id.isTemporaryID(); }
    objectstore::ObjectID objectID() const { return saved.isNull() ? id : saved.objectID(); }
    // Its key; 0 for a temporary ID (numbering uses stand-in keys for those, UnsavedPage::keyOf).
    qint64 key() const { return saved.isNull() ? id.primaryKey() : saved.key(); }
};

// The order of ObjectID's operator<: by key, temporary IDs (key 0) first among themselves.
bool operator<(const RowName& a, const RowName& b)
{
    const qint64 ka = a.key(), kb = b.key();
    if (ka != kb || ka != 0)
        return ka < kb;
    return a.id < b.id;
}

// One task of a list being re-ordered, read as saved values rather than as objects.
struct ListRow {
    RowName task;
    RowName parent;
    QString position; // the record's last Google position, "" for none
    qint64 sequence = 0;
    QVariant recorded; // the record's "lastLocalTaskSequence"
    RowName record;
    QByteArray xProperties; // the record's, as stored (decoded only for a renumbered task)
    bool isEKReminder = false;
    // A task or record with unsaved changes, when the list is read before the save: its values
    // stand in for the row's, and its new number is set on it, so the save writes its row once.
    std::shared_ptr<KRCalTask> taskObject;
    std::shared_ptr<KRAbstractSyncInfo> recordObject;
    // A task the page writes as rows, or a parent whose count it writes: its new number goes
    // into those rows.
    gtasks::PageTask* pageTask = nullptr;
    gtasks::PageParent* pageParent = nullptr;
};

const QString kSourceKey = QStringLiteral("sourceObject");
const QString kSequenceKey = QStringLiteral("sequence");
const QString kParentKey = QStringLiteral("parent");
const QString kXPropertiesKey = QStringLiteral("xProperties");
const QString kRecordKey = QStringLiteral("self");
const QString kEKReminderKey = QStringLiteral("isEKReminder");
const QString kAccountKey = QStringLiteral("account");
const QString kTaskRecordClass = QStringLiteral("KRCalTaskSyncInfo");
const QString kTaskEntity = QStringLiteral("KRCalTask");

// The task records matching `format`: this account's as rows of the task, its sequence and
// parent and the record's positions; the keys of tasks another account's record follows into
// `followed` (a change of theirs flags that record in the save hooks, so they are renumbered
// through objects). *transformer gets what decodes the records' stored xProperties. False when
// the read fails. Rows are read in place: a dictionary per row cost
// more than the list's reading by SQLite.
bool readListRows(KRCalCalendarStore* store, const objectstore::ObjectID& account, const QString& format, const QVariant& argument,
                  std::vector<ListRow>* rows, QSet<qint64>* followed, std::shared_ptr<const objectstore::ValueTransformer>* transformer)
{
    objectstore::FetchRequest request = store->makeRequest(kTaskRecordClass, format, {argument}, true, 0);
    enum Column { Task, Sequence, Parent, XProperties, Record, EKReminder, Account };
    request.setPropertiesToFetch({objectstore::PropertyToFetch(kSourceKey),
                                  objectstore::PropertyToFetch(kSequenceKey, QStringLiteral("sourceObject.sequence"), {}),
                                  objectstore::PropertyToFetch(kParentKey, QStringLiteral("sourceObject.parentTask"), {}),
                                  objectstore::PropertyToFetch(kXPropertiesKey), objectstore::PropertyToFetch(kRecordKey),
                                  objectstore::PropertyToFetch(kEKReminderKey, QStringLiteral("sourceObject.isEKReminder"), {}),
                                  objectstore::PropertyToFetch(kAccountKey)});
    objectstore::Error error;
    const bool read = objectstore::fetchRows(*store->managedObjectContext(), request, [&](const objectstore::FetchedRow& row) {
        objectstore::RowRef task = row.rowRef(Task);
        if (task.isNull())
            return;
        // Accounts share one table: the key tells them apart without making an ID per row.
        if (const qint64 owner = row.int64(Account); owner != account.primaryKey()) {
            if (owner != 0)
                followed->insert(task.key());
            return;
        }
        static const QStringList kPositionKeys{kLastGoogleTaskPosition, kLastLocalTaskSequence};
        QByteArray stored;
        QVariant positions[2];
        row.mapValues(XProperties, kPositionKeys, positions, &stored);
        if (!*transformer)
            *transformer = row.transformer(XProperties);
        rows->push_back({{std::move(task), {}}, {row.rowRef(Parent), {}}, positions[0].toString(), row.int64(Sequence), std::move(positions[1]),
                         {row.rowRef(Record), {}}, std::move(stored), row.int64(EKReminder) != 0, nullptr, nullptr, nullptr, nullptr});
    }, &error);
    if (!read) {
        KR_LOG_ERROR(QStringLiteral("[%1 resequenceTasksLocally]  Reading a list's order failed: %2").arg(GoogleTasksText::kEngineClass, error.description()));
        return false;
    }
    return true;
}

// The context's unsaved tasks and this account's records of them, by the task's key. A list read
// before the save sees saved rows only; these stand in for their rows.
struct UnsavedPage {
    QHash<qint64, std::shared_ptr<KRCalTask>> tasks;
    QHash<qint64, std::shared_ptr<KRAbstractSyncInfo>> recordOfTask;
    QSet<qint64> deletedTasks, deletedRecords; // their rows' keys
    QHash<objectstore::ObjectID, qint64> temporaryKeys; // stand-in keys of inserted tasks, below 0
    gtasks::PageRows* rows = nullptr; // the page's tasks written as rows

    // A task's key in a list's maps: its row's key, or its stand-in before its first save.
    qint64 keyOf(const objectstore::ObjectID& task) const
    {
        return task.isTemporaryID() ? temporaryKeys.value(task) : task.primaryKey();
    }
    qint64 keyOf(const RowName& task) const { return task.saved.isNull() ? keyOf(task.id) : task.saved.key(); }
};

UnsavedPage unsavedPage(objectstore::ManagedObjectContext& context, const objectstore::ObjectID& account, gtasks::PageRows* rows)
{
    UnsavedPage page;
    page.rows = rows;
    rows->assignStandIns();
    for (const gtasks::PageTask& t : rows->pending())
        if (!t.existing)
            page.temporaryKeys.insert(t.standIn, -1 - page.temporaryKeys.size());
    // Tasks first: a record of a new task is known by the task's stand-in key.
    const objectstore::ObjectList inserted = context.insertedObjects();
    const objectstore::ObjectList updated = context.updatedObjects();
    for (const auto* objects : {&inserted, &updated})
        for (const auto& object : *objects)
            if (auto task = std::dynamic_pointer_cast<KRCalTask>(object)) {
                if (task->objectID().isTemporaryID())
                    page.temporaryKeys.insert(task->objectID(), -1 - page.temporaryKeys.size());
                page.tasks.insert(page.keyOf(task->objectID()), std::move(task));
            }
    for (const auto* objects : {&inserted, &updated})
        for (const auto& object : *objects)
            if (auto record = std::dynamic_pointer_cast<KRCalTaskSyncInfo>(object)) {
                const auto owner = record->account();
                const auto source = record->sourceObject();
                if (owner && source && owner->objectID() == account)
                    page.recordOfTask.insert(page.keyOf(source->objectID()), std::move(record));
            }
    // Deleted rows by key: tasks share their root table's keys, records theirs.
    for (const auto& object : context.deletedObjects()) {
        const qint64 key = page.keyOf(object->objectID());
        if (key == 0)
            continue;
        if (std::dynamic_pointer_cast<KRCalTask>(object))
            page.deletedTasks.insert(key);
        else if (std::dynamic_pointer_cast<KRAbstractSyncInfo>(object))
            page.deletedRecords.insert(key);
    }
    return page;
}

// `row` with the values of its unsaved task and record.
void takeUnsaved(const UnsavedPage& page, ListRow* row)
{
    const qint64 key = page.keyOf(row->task);
    if (auto task = page.tasks.value(key)) {
        const auto parent = task->parentTask();
        row->parent = {{}, parent ? parent->objectID() : objectstore::ObjectID()};
        row->sequence = task->sequence();
        row->isEKReminder = task->isEKReminder();
        row->taskObject = std::move(task);
    }
    if (auto record = page.recordOfTask.value(key)) {
        const QVariantMap x = record->xProperties();
        row->position = x.value(kLastGoogleTaskPosition).toString();
        row->recorded = x.value(kLastLocalTaskSequence);
        row->record = {{}, record->objectID()};
        row->recordObject = std::move(record);
    }
    gtasks::PageTask* t = nullptr;
    if (page.rows)
        t = row->task.saved.isNull() ? page.rows->pendingTask(row->task.id) : page.rows->pendingTask(key);
    if (t) {
        row->parent = {{}, t->parent.value_or(objectstore::ObjectID())};
        row->position = t->position;
        if (!t->existing) {
            row->sequence = SyncOperationGoogleTasks::kUnrecordedSequence;
            row->recorded = t->xProperties.value(kLastLocalTaskSequence);
        }
        row->pageTask = t;
    }
    if (page.rows && !row->task.isTemporaryID())
        row->pageParent = page.rows->pendingParent(key);
}

// The list's rows read as saved, brought to what the save will write: rows of tasks or records the
// page deletes or moves to another list dropped, the page's tasks of the list added. False when a
// page task's row can't be known before the save (a stored task moved in whose record the page
// left alone): the list is then numbered inside the save.
bool withUnsaved(const UnsavedPage& page, const objectstore::ObjectID& project, std::vector<ListRow>* rows)
{
    // The rows' keys, only for the context's unsaved tasks to be found among them.
    QSet<qint64> present;
    if (!page.tasks.isEmpty())
        present.reserve(qsizetype(rows->size()));
    bool sound = true;
    rows->erase(std::remove_if(rows->begin(), rows->end(),
                               [&](ListRow& row) {
                                   if (page.deletedTasks.contains(page.keyOf(row.task)) || page.deletedRecords.contains(row.record.key()))
                                       return true;
                                   takeUnsaved(page, &row);
                                   if (row.taskObject) {
                                       const auto list = row.taskObject->project();
                                       if (!list || list->objectID() != project)
                                           return true;
                                   }
                                   if (!page.tasks.isEmpty())
                                       present.insert(page.keyOf(row.task));
                                   return false;
                               }),
                rows->end());
    for (auto it = page.tasks.begin(); it != page.tasks.end(); ++it) {
        if (present.contains(it.key()) || page.deletedTasks.contains(it.key()))
            continue;
        const auto list = it.value()->project();
        if (!list || list->objectID() != project)
            continue;
        // The list is its tasks with this account's records, as the read inside the save sees it.
        if (!page.recordOfTask.contains(it.key())) {
            // A new task without one isn't in it; a stored task moved in may have one unread.
            if (!it.value()->objectID().isTemporaryID())
                sound = false;
            continue;
        }
        ListRow& row = rows->emplace_back();
        row.task = {{}, it.value()->objectID()};
        takeUnsaved(page, &row);
    }
    for (const gtasks::PageTask& t : page.rows ? page.rows->pending() : std::vector<gtasks::PageTask>())
        if (!t.existing && t.project == project) {
            ListRow& row = rows->emplace_back();
            row.task = {{}, t.standIn};
            takeUnsaved(page, &row);
        }
    return sound;
}

// A renumbered task: its row and its new number.
struct Renumbered {
    const ListRow* row;
    qint64 number;
};

// The record's stored xProperties with "lastLocalTaskSequence" set to `number`: edited in the
// stored bytes when they allow it (one number needs no decoding and encoding of the whole
// dictionary), else decoded and given back as a dictionary.
QVariant withNumber(const QByteArray& stored, qint64 number, const objectstore::ValueTransformer& transformer)
{
    static const auto archive = objectstore::ValueTransformer::transformer(objectstore::kArchiveTransformerName);
    if (&transformer == archive.get() && !stored.isEmpty())
        if (auto edited = objectstore::archivedMapWithLongLong(stored, kLastLocalTaskSequence, number))
            return QVariant::fromValue(objectstore::EncodedValue{std::move(*edited)});
    QVariantMap x = stored.isEmpty() ? QVariantMap() : transformer.decode(stored).toMap();
    x.insert(kLastLocalTaskSequence, number);
    return x;
}

// One pass of renumbering: the lists numbered and the tasks whose numbers change.
struct RenumberPass {
    QStringList done;                         // the marked lists' URIs this pass took
    std::deque<std::vector<ListRow>> lists;   // the rows `renumbered` points into
    std::vector<Renumbered> renumbered;
    QSet<qint64> followed;                    // keys of tasks another account's record follows
    std::shared_ptr<const objectstore::ValueTransformer> transformer; // of the records' stored xProperties
    int processed = 0;
    bool full() const { return processed > SyncOperationGoogleTasks::kResequenceTaskLimit; }
};

// A task renumbered through objects, so that the save hooks mark what depends on it: another
// account's record following it, or a system reminder; a task without a record too.
bool needsObject(const ListRow& row, const QSet<qint64>& followed)
{
    return !row.pageTask && (row.isEKReminder || row.record.isNull() || (!row.task.isTemporaryID() && followed.contains(row.task.key())));
}

// A task's place in its list: its parent's position followed by its own ("zzzzz" for none),
// compared as text. When every position is Google's usual 20 digits the same order comes from
// two numbers per task, far cheaper to sort: a part present counts one more than its digits, an
// absent one 0 (a shorter text first), and "zzzzz" above every number ('z' after the digits).
using KeyPart = unsigned __int128; // 20 digits need 67 bits
struct NumericKey {
    KeyPart first = 0;
    KeyPart second = 0;
    bool operator!=(const NumericKey& o) const { return first != o.first || second != o.second; }
    bool operator<(const NumericKey& o) const { return first != o.first ? first < o.first : second < o.second; }
};
constexpr KeyPart kNoPositionPart = KeyPart(1) << 100;

// A 20-digit position as its part of a key; false for any other text.
bool positionPart(const QString& position, KeyPart* part)
{
    constexpr qsizetype kDigits = 20;
    if (position.size() != kDigits)
        return false;
    KeyPart n = 0;
    for (const QChar c : position) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        n = n * 10 + unsigned(c.unicode() - u'0');
    }
    *part = n + 1;
    return true;
}

// *key for the text parentPosition + (own or "zzzzz"); false when a position isn't 20 digits.
bool setNumericKey(const QString& parentPosition, const QString& own, NumericKey* key)
{
    KeyPart ownPart = kNoPositionPart;
    if (!own.isEmpty() && !positionPart(own, &ownPart))
        return false;
    if (parentPosition.isEmpty()) {
        *key = {ownPart, 0};
        return true;
    }
    KeyPart parentPart = 0;
    if (!positionPart(parentPosition, &parentPart))
        return false;
    *key = {parentPart, ownPart};
    return true;
}

// Plain values, moved as bytes by the sort; the key as text, when some position isn't 20 digits,
// is kept beside the keys.
struct OrderKey {
    NumericKey numeric;
    const ListRow* row;
    qint64 held;        // the number last given, when the task still holds it; else 0
    qsizetype text = 0; // its text key's index
};

// Tasks of equal keys keep their local order.
bool inLocalOrder(const ListRow& a, const ListRow& b)
{
    if (a.sequence != b.sequence)
        return a.sequence < b.sequence;
    return a.task < b.task;
}

// Numbers the marked lists not yet taken by this pass, list by list, until the pass is full.
// `insideSave`: read inside the save that wrote the page (SaveStep), where a project the save
// inserts has no saved ID yet: such a list stays for a pass after the save.
// `unsaved`: read before the save, with the context's unsaved tasks standing in for their rows;
// false when some list can't be numbered so (nothing should then be used).
bool numberLists(KRCalCalendarStore* store, const objectstore::ObjectID& account, const QSet<QString>& marked, bool insideSave,
                 RenumberPass* pass, const UnsavedPage* unsaved = nullptr)
{
    const auto keyOf = [&](const RowName& task) { return unsaved ? unsaved->keyOf(task) : task.key(); };
    for (const QString& uri : QStringList(marked.begin(), marked.end())) {
        if (pass->full())
            break;
        if (pass->done.contains(uri))
            continue;
        auto project = std::dynamic_pointer_cast<KRProject>(store->objectWithURI(uri));
        if (insideSave && project && project->objectID().isTemporaryID())
            continue;
        pass->done << uri;
        if (!project)
            continue;
        // 1. The list's tasks with this account's records, as plain rows (a task without a
        //    record keeps its sequence), and the positions of parents outside the list.
        std::vector<ListRow>& rows = pass->lists.emplace_back();
        if (!readListRows(store, account, QStringLiteral("sourceObject.project == %@"), QVariant::fromValue(project->objectID()), &rows,
                          &pass->followed, &pass->transformer))
            continue;
        if (unsaved && !withUnsaved(*unsaved, project->objectID(), &rows))
            return false;
        // Tasks share their root table's keys: a task is known by its key here.
        QHash<qint64, QString> positionOf;
        positionOf.reserve(qsizetype(rows.size()));
        // A task holding two records of the account counts once.
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const ListRow& row) {
                                      const qint64 key = keyOf(row.task);
                                      if (positionOf.contains(key))
                                          return true;
                                      positionOf.insert(key, row.position);
                                      return false;
                                  }),
                   rows.end());
        QVariantList outside;
        for (const ListRow& row : rows) {
            if (row.parent.isNull() || positionOf.contains(keyOf(row.parent)))
                continue;
            if (unsaved && unsaved->recordOfTask.contains(keyOf(row.parent)))
                positionOf.insert(keyOf(row.parent),
                                  unsaved->recordOfTask.value(keyOf(row.parent))->xProperties().value(kLastGoogleTaskPosition).toString());
            else if (!row.parent.isTemporaryID())
                outside << QVariant::fromValue(row.parent.objectID());
        }
        if (!outside.isEmpty()) {
            std::vector<ListRow> parents;
            // Without its parent's position a subtask would be numbered as a topmost task: the
            // list is left as a failed read of its own rows leaves it.
            if (!readListRows(store, account, QStringLiteral("sourceObject IN %@"), outside, &parents, &pass->followed, &pass->transformer))
                continue;
            for (const ListRow& parent : parents)
                positionOf.insert(parent.task.key(), parent.position);
        }

        // 2. Keyed by the parent's position followed by their own; equal keys keep their local order.
        std::vector<OrderKey> order;
        order.reserve(rows.size());
        bool numeric = true;
        for (const ListRow& row : rows) {
            const QString parentPosition = row.parent.isNull() ? QString() : positionOf.value(keyOf(row.parent));
            const bool inStep = row.recorded.isValid() && row.recorded.toLongLong() == row.sequence;
            OrderKey& k = order.emplace_back(OrderKey{{}, &row, inStep ? row.sequence : 0});
            numeric = numeric && setNumericKey(parentPosition, row.position, &k.numeric);
        }
        if (numeric) {
            std::sort(order.begin(), order.end(), [](const OrderKey& a, const OrderKey& b) {
                if (a.numeric != b.numeric)
                    return a.numeric < b.numeric;
                return inLocalOrder(*a.row, *b.row);
            });
        } else {
            QStringList texts;
            texts.reserve(qsizetype(order.size()));
            for (OrderKey& k : order) {
                const QString parentPosition = k.row->parent.isNull() ? QString() : positionOf.value(keyOf(k.row->parent));
                k.text = texts.size();
                texts << parentPosition + (k.row->position.isEmpty() ? kNoPosition : k.row->position);
            }
            std::sort(order.begin(), order.end(), [&](const OrderKey& a, const OrderKey& b) {
                if (const int c = texts[a.text].compare(texts[b.text]))
                    return c < 0;
                return inLocalOrder(*a.row, *b.row);
            });
        }
        pass->processed += int(order.size());

        // 3. Numbers rising in that order; a task whose number is in step and still fits keeps it,
        //    so a page that moves a few tasks writes those and their near neighbours, not the list.
        std::vector<qint64> held;
        held.reserve(order.size());
        for (const OrderKey& k : order)
            held.push_back(k.held);
        const std::vector<qint64> numbers = SyncOperationGoogleTasks::resequencedNumbers(held);

        // 4. The changed numbers, written for every list of the pass together.
        for (size_t i = 0; i < order.size(); ++i)
            if (numbers[i] != order[i].held)
                pass->renumbered.push_back({order[i].row, numbers[i]});
    }
    return true;
}

// Writes the new numbers of the pass's tasks that need no model logic to the tasks and their
// records' "lastLocalTaskSequence", straight to the file (the account's own record is the only
// one, kept by the engine, and the sequence touches nothing else). False with the error when the
// write fails.
bool writeRowNumbers(KRCalCalendarStore* store, const RenumberPass& pass, objectstore::Error* error)
{
    if (!pass.transformer)
        return true;
    objectstore::ManagedObjectContext::RowUpdates taskRows{kTaskEntity, {kSequenceKey}, {}};
    objectstore::ManagedObjectContext::RowUpdates recordRows{kTaskRecordClass, {kXPropertiesKey}, {}};
    for (const Renumbered& r : pass.renumbered) {
        const ListRow& row = *r.row;
        if (row.pageTask || needsObject(row, pass.followed))
            continue;
        // The page's unsaved tasks and records took their numbers as objects.
        if (!row.taskObject && !row.pageParent && row.sequence != r.number)
            taskRows.rows.push_back({row.task.objectID(), {r.number}});
        if (!row.recordObject && !(row.recorded.isValid() && row.recorded.toLongLong() == r.number))
            recordRows.rows.push_back({row.record.objectID(), {withNumber(row.xProperties, r.number, *pass.transformer)}});
    }
    std::vector<objectstore::ManagedObjectContext::RowUpdates> batches;
    if (!taskRows.rows.empty())
        batches.push_back(std::move(taskRows));
    if (!recordRows.rows.empty())
        batches.push_back(std::move(recordRows));
    if (batches.empty() || store->managedObjectContext()->updateRows(batches, error))
        return true;
    KR_LOG_ERROR(QStringLiteral("[%1 resequenceTasksLocally]  Writing a list's order failed: %2").arg(GoogleTasksText::kEngineClass, error->description()));
    return false;
}

// Gives the page's unsaved tasks and records of a pass numbered before the save their new numbers
// as objects, so the save writes their rows once; such a task that needs the model's logic gets
// its task and record both through objects.
void writePageNumbers(KRCalCalendarStore* store, const RenumberPass& pass)
{
    for (const Renumbered& r : pass.renumbered) {
        const ListRow& row = *r.row;
        if (row.pageTask) {
            row.pageTask->sequence = r.number;
            continue;
        }
        if (row.pageParent)
            row.pageParent->sequence = r.number;
        if (!row.taskObject && !row.recordObject)
            continue;
        const bool whole = needsObject(row, pass.followed);
        auto task = row.taskObject;
        if (!task && whole)
            task = std::dynamic_pointer_cast<KRCalTask>(store->objectWithID(row.task.objectID()));
        if (task && task->sequence() != r.number)
            task->setSequence(r.number);
        auto record = row.recordObject;
        if (!record && whole && !row.record.isNull())
            record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithID(row.record.objectID()));
        if (record && !(row.recorded.isValid() && row.recorded.toLongLong() == r.number))
            record->setXProperty(r.number, kLastLocalTaskSequence);
    }
}

// Gives the pass's other tasks their new numbers through objects, saved by the caller.
void writeObjectNumbers(KRCalCalendarStore* store, const objectstore::ObjectID& account, const RenumberPass& pass)
{
    QHash<objectstore::ObjectID, qint64> numberOf;
    QVariantList tasks;
    for (const Renumbered& r : pass.renumbered)
        if (needsObject(*r.row, pass.followed) && !r.row->taskObject && !r.row->recordObject) {
            const objectstore::ObjectID task = r.row->task.objectID();
            numberOf.insert(task, r.number);
            tasks << QVariant::fromValue(task);
        }
    if (tasks.isEmpty())
        return;
    objectstore::FetchRequest request = store->makeRequest(kTaskRecordClass, QStringLiteral("account == %@ AND sourceObject IN %@"),
                                                           {QVariant::fromValue(account), tasks}, true, 0);
    request.setRelationshipKeyPathsForPrefetching({kSourceKey});
    for (const auto& object : store->objectsForFetchRequest(request)) {
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object);
        auto task = record ? std::dynamic_pointer_cast<KRCalTask>(record->sourceObject()) : nullptr;
        if (!task)
            continue;
        const qint64 number = numberOf.value(task->objectID());
        if (task->sequence() != number)
            task->setSequence(number);
        record->setXProperty(number, kLastLocalTaskSequence);
    }
}
} // namespace

int SyncOperationGoogleTasks::comparePlaces(const QString& parentA, const QString& ownA, const QString& parentB, const QString& ownB)
{
    NumericKey a, b;
    if (setNumericKey(parentA, ownA, &a) && setNumericKey(parentB, ownB, &b))
        return a < b ? -1 : (b < a ? 1 : 0);
    const int c = (parentA + (ownA.isEmpty() ? kNoPosition : ownA)).compare(parentB + (ownB.isEmpty() ? kNoPosition : ownB));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool SyncOperationGoogleTasks::resequenceMarkedProjects(KRCalCalendarStore* store, bool waitForMerge)
{
    auto account = syncAccountWithStore(store);
    auto* context = store->managedObjectContext();
    settlePageRows(store);
    // 1. Unsaved changes (a page) are saved with the marked lists' new numbers in one
    //    transaction, so the pages both touch are written once, and no commit holds a page
    //    without its renumbering. The numbers are worked out before the save from the saved rows
    //    with the page's objects standing in for theirs: the page's tasks and records take their
    //    numbers as objects (their rows written once, by the save), the rest are written by the
    //    save's step. Where the page leaves a row unknown, the step works them out inside the
    //    save from the rows it wrote.
    RenumberPass inSave;
    bool numberedBefore = false;
    if (context->hasChanges() || m_pageRows.hasPending()) {
        // The numbers written after the page's rows and objects, in their transaction.
        std::function<bool(objectstore::Error*)> numbers;
        if (account) {
            const UnsavedPage unsaved = unsavedPage(*context, account->objectID(), &m_pageRows);
            {
                objectstore::ReadsOnWriter onWriter(*context);
                numberedBefore = numberLists(store, account->objectID(), m_projectsForResequencing, true, &inSave, &unsaved);
            }
            if (numberedBefore) {
                writePageNumbers(store, inSave);
                writeObjectNumbers(store, account->objectID(), inSave);
                numbers = [&](objectstore::Error* error) { return writeRowNumbers(store, inSave, error); };
            } else {
                inSave = RenumberPass();
                numbers = [&](objectstore::Error* error) {
                    numberLists(store, account->objectID(), m_projectsForResequencing, true, &inSave);
                    return writeRowNumbers(store, inSave, error);
                };
            }
        }
        bool ran = false;
        if (!gtasks::savePageWithRows(store, m_pageRows, account, numbers, waitForMerge, &ran, &m_pageSaveError) && m_pageSaveError.isError())
            return false; // the page is rolled back: its run ends (endRunOnFailedPageSave)
        // Rows that could not be written go through the objects, numbered as objects are.
        if (m_pageRows.hasPending()) {
            applyPageRowsThroughObjects(store);
            return resequenceMarkedProjects(store, waitForMerge);
        }
        // A save that failed or didn't run the numbers wrote none: its lists are numbered below,
        // from what was saved.
        if (!ran || context->hasChanges())
            inSave = RenumberPass();
    }
    // 2. The lists left (a project new in the page, nothing saved): read on the writer, which
    //    still holds the pages a save just wrote.
    RenumberPass after;
    after.done = inSave.done;
    after.processed = inSave.processed;
    if (account && !after.full()) {
        objectstore::ReadsOnWriter onWriter(*context);
        numberLists(store, account->objectID(), m_projectsForResequencing, false, &after);
        objectstore::Error error;
        writeRowNumbers(store, after, &error);
    }
    // 3. The tasks renumbered through objects, saved by the caller.
    if (account) {
        if (!numberedBefore)
            writeObjectNumbers(store, account->objectID(), inSave);
        writeObjectNumbers(store, account->objectID(), after);
    }
    for (const QString& uri : after.done)
        m_projectsForResequencing.remove(uri);
    return m_projectsForResequencing.isEmpty();
}
