// Task lists: the paged list fetch with its reconciliation of local projects, the sends of new,
// changed and deleted projects, and the two steps of "Reset-server".
#include "sync/gtasks/SyncOperationGoogleTasks.h"
#include "sync/gtasks/GoogleTasksText.h"

#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStore.h"

#include <QJsonArray>

using objectstore::ObjectList;

using namespace GoogleTasksText;

namespace {
// Path of the user's lists at Google. Requests about one list append its id as a further segment.
const QStringList kListsPath{QStringLiteral("users"), QStringLiteral("@me"), QStringLiteral("lists")};
} // namespace

// ---- Fetch ----

void SyncOperationGoogleTasks::fetchTasklistPage(const QString& fields, std::function<void(const Result&)> onPage)
{
    // Asks for one page per run of the step. Repetition is switched on here and onPage has to
    // switch it off after the last page. On success onPage must also complete the step itself; on
    // a failure onPage is not called and the step is completed here after the alert.
    setRepeatSyncStep(true);
    GoogleClient::Query q;
    q.pathSegments = kListsPath;
    q.query.addQueryItem(QStringLiteral("maxResults"), QString::number(kTasklistPageSize));
    // The token comes from the previous page's answer and is used once. Clearing it before the
    // query means that after a failed page the next fetch starts again from the first page.
    if (!m_pageToken.isEmpty())
        q.query.addQueryItem(QStringLiteral("pageToken"), m_pageToken);
    m_pageToken.clear();
    // The kind field is requested whatever the caller asks for, because the check of the answer
    // below compares it with tasks#taskLists.
    q.query.addQueryItem(QStringLiteral("fields"), QStringLiteral("kind,") + fields);
    runQuery(q, [this, onPage = std::move(onPage)](const Result& r) {
        // An empty or foreign answer is no list of lists: read as one, every local list would go.
        const auto failure = r.failure ? r.failure : GoogleRequests::failureOfListPage(r.json, QStringLiteral("tasks#taskLists"));
        if (!failure) {
            onPage(r);
            return;
        }
        logSyncAlert(tr(QStringLiteral("Failed Retrieving Tasklists")), serverErrorText(*failure), GTasksSyncErrorDomain,
                     kErrorTasklistsNotFetched, true, nullptr);
        syncStepDidComplete();
    });
}

// Gathers the lists of all pages in m_tasklistDict and reconciles only after the last one. The
// order matters: reconcileTasklists takes an id that is missing from the dictionary as a removed
// list, so running it after the first of two pages would delete the projects of the second.
void SyncOperationGoogleTasks::fetchTasklistsFromGoogle()
{
    fetchTasklistPage(QStringLiteral("nextPageToken,items(etag,id,title,updated)"), [this](const Result& r) {
        m_serverTimeDifferential = r.serverTimeDifferential.value_or(0);
        const QStringList excluded = excludedTasklists();
        QVariantList rows;
        // Created on the first page and kept for the following ones, which add to it.
        if (!m_tasklistDict)
            m_tasklistDict.emplace();
        for (const QJsonValue& v : r.json.value(QStringLiteral("items")).toArray()) {
            const QJsonObject list = v.toObject();
            const QString id = list.value(QStringLiteral("id")).toString();
            // Without an id a list can neither be a key here nor be matched with a local record.
            if (id.isEmpty())
                continue;
            // An excluded list is reported in the results but kept out of the dictionary, so the
            // reconciliation treats its local project like one whose list is gone.
            if (excluded.contains(id)) {
                rows << QVariantMap{{QStringLiteral("title"), list.value(QStringLiteral("title")).toString()}, {QStringLiteral("uid"), id}};
                log(QStringLiteral("fetchTasklistsCompletionBlock"),
                    QStringLiteral("Excluding Tasklist from sync: '%1'").arg(list.value(QStringLiteral("title")).toString()));
            } else {
                m_tasklistDict->insert(id, list);
            }
        }
        setResult(kExcludedTasklistsResult, rows);
        // Kept in the member because the next page is fetched by another run of this step, which
        // reads it in fetchTasklistPage.
        m_pageToken = r.json.value(QStringLiteral("nextPageToken")).toString();
        if (!m_pageToken.isEmpty()) {
            syncStepDidComplete();
            return;
        }
        setRepeatSyncStep(false);
        // The reconciliation and its save share one store block, and the step completes only after
        // both.
        performBlockAndWait([this](KRCalCalendarStore* store) {
            reconcileTasklists(store);
            store->saveChangesWaitingUntilMergeComplete();
        });
        syncStepDidComplete();
    });
}

// Compares local records with the fetched lists by id, striking each handled id from a copy of the
// dictionary. With A, B and C at Google and records for A, B and D, A and B are updated if
// changed, the project of D is removed, and C, still left over, is created. The caller saves.
void SyncOperationGoogleTasks::reconcileTasklists(KRCalCalendarStore* store)
{
    auto account = syncAccountWithStore(store);
    if (!account)
        return;
    QMap<QString, QJsonObject> remaining = m_tasklistDict.value_or(QMap<QString, QJsonObject>());
    const ObjectList records = store->objectsForFetchRequest(store->syncInfoFetchRequestForObjectsOfType(QStringLiteral("KRProject"), account));
    for (const auto& o : records) {
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(o);
        // A record without a uid belongs to a project that has not been given a Google id yet. It
        // is skipped, or it would look like a list removed at Google and be deleted before it was
        // sent.
        if (!record || record->uid().isEmpty())
            continue;
        const QString id = record->uid();
        if (remaining.contains(id)) {
            const QJsonObject list = remaining.value(id);
            // An equal etag means the list has not changed since it was last stored, so the local
            // project is left alone.
            if (record->syncToken() != list.value(QStringLiteral("etag")).toString())
                m_transformer.transformIncomingTasklist(list, store);
        } else if (auto project = std::dynamic_pointer_cast<KRProject>(record->sourceObject())) {
            // Gone from Google, or excluded by the user.
            deleteProjectKeepingUnsentTasks(project, store);
        }
        // What remains in the map after the loop is exactly the lists without a local record,
        // which the last loop creates.
        remaining.remove(id);
    }
    for (const QJsonObject& list : remaining)
        m_transformer.transformIncomingTasklist(list, store);
}

// Deletes a project with its tasks, except that tasks whose changes have not safely reached Google
// are moved to the default folder. It must run inside the caller's store block and leaves the save
// to the caller.
void SyncOperationGoogleTasks::deleteProjectKeepingUnsentTasks(const std::shared_ptr<KRProject>& project, KRCalCalendarStore* store)
{
    auto account = std::dynamic_pointer_cast<KRSyncAccountGoogleTask>(syncAccountWithStore(store));
    if (!account)
        return;
    auto folder = account->defaultFolder();
    // The account must not keep pointing at a project about to be deleted, and the rescued tasks
    // must not be moved back into it. In this case they are left with no project.
    if (folder && folder->isObjectIDEqualTo(project.get())) {
        account->setDefaultFolder(nullptr);
        folder = nullptr;
    }
    const auto tasks = store->fetchObjects<KRCalTask>(QStringLiteral("project == %@"), {objectstore::objectVariant(project)}, true);
    for (const auto& task : tasks) {
        auto record = store->syncInfoForItem(task, account);
        // A pending change counts as unsent too: it went out, but no answer to it has been
        // recorded.
        const bool unsent = record && (record->needsSync() || record->pendingSync());
        if (!unsent) {
            store->deleteObject(task);
            continue;
        }
        // The list is gone with its copy of the task: the task goes up again, as a new one, into
        // the default folder's list.
        task->setParentTask(nullptr);
        task->setProject(folder);
        record->setUid(QString());
        record->setSyncToken(QString());
        record->setValue(QVariant(), QStringLiteral("xProperties"));
        // This marks the task for sending again. The pending mark is dropped because the earlier
        // send concerned the copy in the removed list.
        record->setNeedsSync(true);
        record->setPendingSync(false);
        KR_LOG_WARN(QStringLiteral("[%1 fetchTasklistsCompletionBlock]  Task '%2' with unsent changes moved out of removed Tasklist '%3'")
                        .arg(GoogleTasksText::kEngineClass, task->title(), project->title()));
    }
    // The project goes last, after its unsent tasks have been moved out and its title has been
    // used in the log lines.
    store->deleteObject(project);
}

// ---- Sends ----

void SyncOperationGoogleTasks::sendNewTasklistsToGoogle() { sendTasklists(true); }
void SyncOperationGoogleTasks::sendUpdatedTasklistsToGoogle() { sendTasklists(false); }

// Sends one batch of new or changed projects per run: new ones by POST, changed ones by PATCH. The
// store block only prepares the requests and marks the records; the network call follows outside
// it, and applyTasklistSendAnswers records the outcome.
void SyncOperationGoogleTasks::sendTasklists(bool newOnes)
{
    setRepeatSyncStep(true);
    std::vector<BatchQuery> batch;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        if (!account) {
            // Without an account no later run could find anything either, so the repetition stops.
            // The batch stays empty and the step ends below.
            setRepeatSyncStep(false);
            return;
        }
        auto request = newOnes ? store->syncInfoFetchRequestForNewObjectsOfType(QStringLiteral("KRProject"), account)
                               : store->syncInfoFetchRequestForChangedObjectsOfType(QStringLiteral("KRProject"), account);
        request->setFetchLimit(kSendBatchSize);
        const ObjectList records = store->objectsForFetchRequest(request);
        // Fewer records than the limit means that nothing more is waiting. A full batch leaves the
        // repetition on, so that another run looks for the rest.
        if (int(records.size()) < kSendBatchSize)
            setRepeatSyncStep(false);
        for (const auto& o : records) {
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(o);
            auto project = record ? std::dynamic_pointer_cast<KRProject>(record->sourceObject()) : nullptr;
            if (!project) {
                // A record whose project no longer exists has nothing to send; clearing its mark
                // keeps it from being offered as a change again.
                if (record)
                    record->setNeedsSync(false);
                continue;
            }
            BatchQuery q;
            // The record's URI identifies the request, so the answer can be matched to the record
            // by looking it up in a later store block instead of holding the object across the
            // network call.
            q.requestID = record->uriRepresentation().toString();
            q.method = newOnes ? "POST" : "PATCH";
            q.pathSegments = kListsPath;
            // A change addresses its own list by id, while a new list is posted to the collection
            // and gets its id from the answer.
            if (!newOnes)
                q.pathSegments << record->uid();
            q.query.addQueryItem(QStringLiteral("fields"), QStringLiteral("id,etag"));
            q.body = m_transformer.transformOutgoingTasklist(*project, *record);
            batch.push_back(q);
            // The mark is cleared when sending, not on success. An edit made while the request is
            // under way can then set it again, and the success handler, which touches only the
            // pending mark, does not wipe that edit out.
            record->setNeedsSync(false);
            record->setPendingSync(true);
        }
        // The marks are stored before the batch leaves, so the answers meet records already marked
        // as pending.
        store->saveChangesWaitingUntilMergeComplete();
    });
    // With nothing to send no answer will arrive, so the step has to be completed here.
    if (batch.empty()) {
        syncStepDidComplete();
        return;
    }
    executeBatch(batch, [this](const BatchResult& answer) { applyTasklistSendAnswers(answer); });
}

// Matches each answer to its record through the URI used as request id. Both outcomes end the
// pending state; a success stores the id and etag, a failure raises an alert.
void SyncOperationGoogleTasks::applyTasklistSendAnswers(const BatchResult& answer)
{
    completeBatch(answer, QStringLiteral("Tasklist Update Failed"), [&](KRCalCalendarStore* store) {
        for (auto it = answer.successes.begin(); it != answer.successes.end(); ++it) {
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(it.key()));
            // The record may have been deleted while the request was under way.
            if (!record)
                continue;
            record->setPendingSync(false);
            const QString id = it.value().value(QStringLiteral("id")).toString();
            // An answer without an id leaves the known uid in place, since emptying it would make
            // reconcileTasklists skip the record.
            if (!id.isEmpty())
                record->setUid(id);
            // With the etag of our own change stored, the next fetch finds it equal and does not
            // apply the same list again, unless it has changed at Google since.
            record->setSyncToken(it.value().value(QStringLiteral("etag")).toString());
        }
        for (auto it = answer.failures.begin(); it != answer.failures.end(); ++it) {
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(it.key()));
            if (!record)
                continue;
            record->setPendingSync(false);
            // A passing refusal stays marked for the next run; a lasting one waits for the next edit.
            if (isPassingFailure(it.value()))
                record->setNeedsSync(true);
            auto project = std::dynamic_pointer_cast<KRProject>(record->sourceObject());
            logSyncAlert(tr(QStringLiteral("Tasklist Update Failed")),
                         formatted(QStringLiteral("Tasklist Update Failed Error"),
                                   {project ? project->title() : QString(), errorMessageFromFailedQueryError(it.value())}),
                         store);
        }
    });
}

// Supplies the rules for project tombstones to sendDeletions. A tombstone without a uid has no
// list to address, so no request is made for it. Code 410 counts as already deleted.
void SyncOperationGoogleTasks::sendDeletedTasklistsToGoogle()
{
    sendDeletions({QStringLiteral("KRProject"),
                   [](const KRDeletedItem& tombstone) -> std::optional<QStringList> {
                       if (tombstone.uid().isEmpty()) {
                           KR_LOG_WARN(QStringLiteral("[%1 sendDeletedTasklistsToGoogle]  Cannot send delete request for Tasklist (UID=%2)")
                                           .arg(GoogleTasksText::kEngineClass, tombstone.uid()));
                           return std::nullopt;
                       }
                       return kListsPath + QStringList{tombstone.uid()};
                   },
                   {410}, QStringLiteral("Tasklist Delete Failed"), QStringLiteral("Tasklist Delete Failed Error")});
}

// Sends one batch of deletions per run for the class named in the rules. A tombstone is the only
// local trace of the deletion, so it is kept until Google confirms, reports the object as already
// gone or refuses for a lasting reason.
void SyncOperationGoogleTasks::sendDeletions(const DeletionRules& rules)
{
    setRepeatSyncStep(true);
    std::vector<BatchQuery> batch;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        if (!account) {
            setRepeatSyncStep(false);
            return;
        }
        auto request = store->syncInfoFetchRequestForDeletedObjectsOfType(rules.className, account);
        request->setFetchLimit(kDeleteBatchSize);
        const ObjectList records = store->objectsForFetchRequest(request);
        if (int(records.size()) < kDeleteBatchSize)
            setRepeatSyncStep(false);
        for (const auto& o : records) {
            auto tombstone = std::dynamic_pointer_cast<KRDeletedItem>(o);
            if (!tombstone)
                continue;
            // No path means there is nothing to delete at Google, so the tombstone is dropped at
            // once.
            const auto path = rules.pathFor(*tombstone);
            if (!path)
                store->deleteObject(tombstone);
            else
                batch.push_back({tombstone->uriRepresentation().toString(), "DELETE", *path, {}, std::nullopt});
        }
        store->saveChangesWaitingUntilMergeComplete();
    });
    // The batch can be empty although the fetch was full, when every tombstone was dropped for
    // lack of a path. The repetition is then still on and the next run takes the following ones.
    if (batch.empty()) {
        syncStepDidComplete();
        return;
    }
    // The rules are captured by value because the reference passed in may no longer be valid when
    // the answer arrives.
    executeBatch(batch, [this, rules](const BatchResult& answer) {
        completeBatch(answer, rules.alertTitle, [&](KRCalCalendarStore* store) {
            for (auto it = answer.successes.begin(); it != answer.successes.end(); ++it)
                if (auto tombstone = store->objectWithURI(it.key()))
                    store->deleteObject(tombstone);
            for (auto it = answer.failures.begin(); it != answer.failures.end(); ++it) {
                auto tombstone = store->objectWithURI(it.key());
                if (!tombstone)
                    continue;
                const FailedQuery& failure = it.value();
                // An already deleted object is the wanted result, so it is only logged and raises
                // no alert.
                if (rules.alreadyGone.contains(failure.code)) {
                    KR_LOG_WARN(QStringLiteral("[%1 sendDeletions]  Got error %2 (%3) response from Google while deleting %4 (it's probably "
                                               "already been deleted)")
                                    .arg(GoogleTasksText::kEngineClass)
                                    .arg(failure.code)
                                    .arg(failure.detail, rules.className));
                } else {
                    logSyncAlert(tr(rules.alertTitle), formatted(rules.alertFormat, {errorMessageFromFailedQueryError(failure)}), store);
                    if (isPassingFailure(failure))
                        continue; // kept for the next run
                }
                // Reached for objects already gone and for lasting refusals. Dropping the
                // tombstone in the second case keeps the same request and alert from coming back
                // on every sync.
                store->deleteObject(tombstone);
            }
        });
    });
}

// ---- Reset-server ----

void SyncOperationGoogleTasks::fetchAllTasklistIDsFromGoogle()
{
    // Collects the ids of all lists over all pages for sendDeleteAllTasklistsToGoogle. Excluded
    // lists are not filtered out here, so they are collected too.
    fetchTasklistPage(QStringLiteral("nextPageToken,items(id)"), [this](const Result& r) {
        for (const QJsonValue& v : r.json.value(QStringLiteral("items")).toArray())
            if (const QString id = v.toObject().value(QStringLiteral("id")).toString(); !id.isEmpty())
                m_allTasklists << id;
        m_pageToken = r.json.value(QStringLiteral("nextPageToken")).toString();
        if (m_pageToken.isEmpty())
            setRepeatSyncStep(false);
        syncStepDidComplete();
    });
}

// Deletes the collected lists batch by batch from the front of m_allTasklists, which must have
// been filled completely before. No local objects are involved, so the list id itself serves as
// request id.
void SyncOperationGoogleTasks::sendDeleteAllTasklistsToGoogle()
{
    setRepeatSyncStep(true);
    std::vector<BatchQuery> batch;
    for (const QString& id : m_allTasklists) {
        if (int(batch.size()) == kDeleteBatchSize)
            break;
        batch.push_back({id, "DELETE", kListsPath + QStringList{id}, {}, std::nullopt});
    }
    // If the ids fill the last batch exactly, the repetition stays on; a further run then finds no
    // ids and ends through the empty branch below.
    if (int(batch.size()) < kDeleteBatchSize)
        setRepeatSyncStep(false);
    if (batch.empty()) {
        syncStepDidComplete();
        return;
    }
    // The number sent is captured so that the handler can cut exactly these ids from the front of
    // the list.
    executeBatch(batch, [this, taken = int(batch.size())](const BatchResult& answer) {
        if (answer.failure) {
            logSyncAlert(tr(QStringLiteral("Tasklist Delete Failed")), serverErrorText(*answer.failure), GTasksSyncErrorDomain,
                         answer.failure->code, true, nullptr);
            syncStepDidComplete();
            return;
        }
        for (auto it = answer.failures.begin(); it != answer.failures.end(); ++it) {
            if (it.value().code == 410)
                KR_LOG_WARN(QStringLiteral("[%1 sendDeletedTasklistsCompletionBlock]  Got error 410 response from Google while deleting "
                                           "Tasklist ID: %2 (it's already been deleted)")
                                .arg(GoogleTasksText::kEngineClass, it.key()));
            else
                KR_LOG_ERROR(QStringLiteral("[%1 sendDeletedTasklistsCompletionBlock]  Got error %2 response from Google while deleting "
                                            "Tasklist ID: %3")
                                 .arg(GoogleTasksText::kEngineClass)
                                 .arg(it.value().code)
                                 .arg(it.key()));
        }
        m_tasklistsFailedToDelete += int(answer.failures.size());
        // Refused ids are removed along with the deleted ones, so no list is tried twice and the
        // list shrinks with every answered batch. The failure count is added up across batches
        // because the report waits for the last one.
        m_allTasklists = m_allTasklists.mid(taken);
        // The default list can never be deleted: one refusal is expected and not reported.
        if (m_allTasklists.isEmpty() && m_tasklistsFailedToDelete >= 2) {
            setRepeatSyncStep(false);
            // The expected refusal is subtracted: four failures over all batches are reported as
            // three.
            logSyncAlert(tr(QStringLiteral("Reset Google Tasks Failure")),
                         formatted(QStringLiteral("Reset Google Tasks Failure Error"), {QString::number(m_tasklistsFailedToDelete - 1)}),
                         nullptr);
        }
        syncStepDidComplete();
    });
}
