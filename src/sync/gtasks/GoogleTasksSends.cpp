// Tasks going up: new ones by generation (parents first), changed ones, deletions, and the moves
// that replay local order and nesting on Google, one request each.
#include "sync/gtasks/SyncOperationGoogleTasks.h"
#include "sync/gtasks/GoogleTasksText.h"

#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStore.h"

#include <algorithm>

using namespace GoogleTasksKeys;
using objectstore::ObjectList;

using namespace GoogleTasksText;

namespace {
// Keys the sending steps below set to true in the step dictionary: the first by the step for new
// tasks, the second by the step for moves once there is something to move.
const QString kIsSendNewTasksStep = QStringLiteral("isSendNewTasksStep");
const QString kIsTaskPositioningStep = QStringLiteral("isTaskPositioningStep");
// Path pieces of a list's tasks: list "L1" gives lists/L1/tasks. Callers append a task's uid to
// address one task, and "move" after that to place it.
QStringList tasksPath(const QString& listID) { return {QStringLiteral("lists"), listID, QStringLiteral("tasks")}; }

// The project a task is sent in: its own, the default folder for none (the Inbox counts as none).
std::shared_ptr<KRProject> sendingProject(const KRCalTask& task, const KRSyncAccountGoogleTask& account)
{
    // Only chooses a project and leaves the task unchanged. The result can still be null when the
    // account has no default folder, so callers must check it.
    auto project = task.project();
    return project && !project->isInbox() ? project : account.defaultFolder();
}

// Where a task stands among its siblings here: open before completed, then by completion, then
// by sequence.
std::tuple<bool, double, qint64> siblingKey(const KRCalTask& t)
{
    // Tuples compare from left to right and false sorts before true, so open tasks come first. An
    // open task's second element is fixed at 0.0, which lets the sequence decide among them: open
    // tasks numbered 3 and 7 stand in that order, and a completed one numbered 1 still comes after
    // both.
    const bool done = t.isCompleted();
    return {done, done ? t.completedTime() : 0.0, t.sequence()};
}

// A project's order: top-level tasks first, then each parent's children; siblings by siblingKey.
auto localOrderKey(const std::shared_ptr<KRCalTask>& t)
{
    // The parent's URI follows its sequence so that children of two parents sharing a number stay
    // in separate runs. With parents P and Q both numbered 4, the children of one all come before
    // those of the other instead of mixing by their own sequence.
    auto parent = t->parentTask();
    auto project = t->project();
    return std::tuple_cat(std::make_tuple(project ? project->uriRepresentation().toString() : QString(), parent != nullptr,
                                          parent ? parent->sequence() : 0, parent ? parent->uriRepresentation().toString() : QString()),
                          siblingKey(*t));
}
} // namespace

// Finds the nearest earlier sibling that has a uid for this account, since a move can only name a
// task Google knows. For siblings A, B, C where B has no uid yet, the answer for C is A; for A it
// is null.
std::shared_ptr<KRCalTask> SyncOperationGoogleTasks::previousSiblingOnGoogle(const KRCalTask& task, KRCalCalendarStore* store) const
{
    auto account = syncAccountWithStore(store);
    auto project = task.project();
    auto parent = task.parentTask();
    QStringList terms;
    QVariantList args;
    // Siblings share both project and parent. A missing one becomes an "== nil" term that takes no
    // argument, so the arguments must be added only for the "%@" terms or they would no longer
    // line up.
    for (const auto& [key, object] : {std::pair{QStringLiteral("project"), objectstore::ObjectPtr(project)},
                                      std::pair{QStringLiteral("parentTask"), objectstore::ObjectPtr(parent)}}) {
        terms << (object ? key + QStringLiteral(" == %@") : key + QStringLiteral(" == nil"));
        if (object)
            args << objectstore::objectVariant(object);
    }
    auto siblings = store->fetchObjects<KRCalTask>(terms.join(QStringLiteral(" AND ")), args, true);
    std::stable_sort(siblings.begin(), siblings.end(), [](const auto& a, const auto& b) { return siblingKey(*a) < siblingKey(*b); });
    std::shared_ptr<KRCalTask> previous;
    for (const auto& sibling : siblings) {
        if (sibling->isObjectIDEqualTo(&task))
            return previous;
        // Remembered only after the comparison with the task itself, so a task is never returned
        // as its own predecessor.
        if (account && !store->UIDForItem(sibling, account).isEmpty())
            previous = sibling;
    }
    // Reached only when the query did not return the task itself; the answer is then the last
    // sibling that has a uid.
    return previous;
}

// An empty string means the task has no list to be sent to: no Google account here, no project, or
// a project without a uid. Callers test for that before building a path. The project is handed out
// even when its uid is empty, but is left untouched when the account is missing.
QString SyncOperationGoogleTasks::tasklistIDForTask(const KRCalTask& task, KRCalCalendarStore* store, std::shared_ptr<KRProject>* projectOut)
{
    auto account = std::dynamic_pointer_cast<KRSyncAccountGoogleTask>(syncAccountWithStore(store));
    if (!account)
        return {};
    auto project = sendingProject(task, *account);
    if (projectOut)
        *projectOut = project;
    return project ? store->UIDForItem(project, account) : QString();
}

// Queues a move for the positioning step if the task's place differs from what the record holds.
// It only notes the work: the requests are built later by nextMoveQuery(), after reading the final
// local order.
void SyncOperationGoogleTasks::markMove(const KRCalTask& task, const KRAbstractSyncInfo& record)
{
    if (!taskPositionHasChanged(task, record))
        return;
    // With this setting on, one moved task queues its whole project, held as a set so that several
    // moved tasks queue it once. Otherwise just the task is queued. An absent setting reads as
    // false.
    const bool sequential = syncAccountDictionary().value(QStringLiteral("sequentialProjects")).toBool();
    if (sequential) {
        if (auto project = task.project())
            m_tasklistsForRepositioning.insert(project->uriRepresentation().toString());
    } else {
        if (!m_tasksToReposition)
            m_tasksToReposition.emplace();
        const QString uri = task.uriRepresentation().toString();
        // Only the part of the list still to be sent is searched. With [a, b, c] and the index at
        // 2, c is not added twice, but a is appended again because its earlier turn is over and
        // its place has changed since.
        if (!m_tasksToReposition->mid(m_tasksToRepositionIndex).contains(uri))
            m_tasksToReposition->append(uri);
    }
}

// ---- New tasks ----

void SyncOperationGoogleTasks::sortNewTasksToSendToGoogle()
{
    // Rebuilds the queue of new tasks from scratch. The list is created before the account is
    // looked up, so without an account it is empty rather than unset and the sending step simply
    // finds nothing to do.
    m_parentChildTaskGenerationMap.clear();
    m_tasksToInsert.emplace();
    m_tasksToInsertIndex = 0;
    performBlockAndWait([this](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        if (!account)
            return;
        for (const auto& o : store->objectsForFetchRequest(store->syncInfoFetchRequestForNewObjectsOfType(QStringLiteral("KRCalTask"), account))) {
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(o);
            auto task = record ? std::dynamic_pointer_cast<KRCalTask>(record->sourceObject()) : nullptr;
            // Sent before with its answer lost: Google may hold it. Only a run that read the
            // tasks (and did not find it there) sends it again.
            if (record && record->syncToken() == kSentAsNewMark && !m_tasksFetched)
                continue;
            // KRProject objects also pass the cast to KRCalTask, so they are filtered out here;
            // they must not be sent as tasks. URIs are stored instead of objects because the queue
            // outlives this store block.
            if (task && !std::dynamic_pointer_cast<KRProject>(task))
                m_tasksToInsert->push_back({generationForTask(*task), task->uriRepresentation().toString()});
        }
    });
    // Lower generations go first, and the stable sort keeps the fetched order within a generation.
    // Generations 1, 0, 1 become 0, 1, 1, with the two 1s in their former order.
    std::stable_sort(m_tasksToInsert->begin(), m_tasksToInsert->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    syncStepDidComplete();
}

// Sends one batch per turn and asks for the step to be repeated until the queue is used up. Local
// state is saved before the request goes out, and the answer is handled in
// sendNewAndUpdatedTasksCompletion().
void SyncOperationGoogleTasks::sendNewTasksToGoogle()
{
    stepDictionary().insert(kIsSendNewTasksStep, true);
    if (!m_tasksToInsert || m_tasksToInsertIndex >= m_tasksToInsert->size()) {
        log(QStringLiteral("sendNewTasksToGoogle"), QStringLiteral("No new Tasks to send, skipping"));
        m_tasksToInsert.reset();
        syncStepDidComplete();
        return;
    }
    setRepeatSyncStep(true);
    std::vector<BatchQuery> batch;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = std::dynamic_pointer_cast<KRSyncAccountGoogleTask>(syncAccountWithStore(store));
        // The index moves on for skipped tasks too, while the size limit counts just the queries
        // made. One turn may therefore pass over many queue entries, and it stops short of a full
        // batch only at the end of the queue.
        for (; account && m_tasksToInsertIndex < m_tasksToInsert->size() && int(batch.size()) < kSendBatchSize; ++m_tasksToInsertIndex) {
            auto task = std::dynamic_pointer_cast<KRCalTask>(store->objectWithURI((*m_tasksToInsert)[m_tasksToInsertIndex].second));
            auto record = task ? store->syncInfoForItem(task, account) : nullptr;
            // The queue was built earlier, so the record is checked again: a uid means Google
            // already has the task, and posting it once more would create a duplicate.
            if (!record || !record->uid().isEmpty() || !record->needsSync())
                continue; // gone, or already sent
            auto project = task->project();
            if (!project || project->isInbox()) {
                project = account->defaultFolder();
                // The move out of the Inbox is made on the local task as well, so its project here
                // matches the list it is posted to.
                task->setProject(project);
            }
            QString listID = project ? store->UIDForItem(project, account) : QString();
            if (listID.isEmpty()) {
                const auto owners = project ? project->objectsForKey(QStringLiteral("syncAccounts")) : ObjectList();
                // A project tied to this account that has no uid is one whose list should be
                // known, so the task is reported and skipped instead of being moved elsewhere. The
                // default folder itself lacking a uid ends the same way, as there is nothing left
                // to fall back on. Any other project's task is reassigned to the default folder.
                const bool ours = std::any_of(owners.begin(), owners.end(), [&](const auto& a) { return a->isObjectIDEqualTo(account.get()); });
                auto folder = account->defaultFolder();
                if (ours || !folder || (project && folder->isObjectIDEqualTo(project.get()))) {
                    logSyncAlert(tr(QStringLiteral("Cannot Find Tasklist ID")), formatted(QStringLiteral("Cannot Find Tasklist ID Error"), {task->title()}),
                                 store);
                    KR_LOG_ERROR(QStringLiteral("[%1 sendNewTasksToGoogle]  Skipping Task (unable to get Tasklist ID): %2").arg(GoogleTasksText::kEngineClass, task->title()));
                    continue;
                }
                KR_LOG_WARN(QStringLiteral("[%1 sendNewTasksToGoogle]  Reassigning Task '%2' from Tasklist '%3' to the default ('%4')")
                                .arg(GoogleTasksText::kEngineClass, task->title(), project ? project->title() : QString(), folder->title()));
                task->setProject(folder);
                listID = store->UIDForItem(folder, account);
                if (listID.isEmpty())
                    continue;
            }
            // Must follow the reassignments above, because markMove() queues the task's current
            // project when whole projects are repositioned.
            markMove(*task, *record);
            BatchQuery q{record->uriRepresentation().toString(), "POST", tasksPath(listID), {}, m_transformer.transformOutgoingTask(*task, *record, store)};
            // The reply is cut down to the two values the completion reads: the id, which becomes
            // the record's uid, and the etag, which becomes its sync token.
            q.query.addQueryItem(QStringLiteral("fields"), QStringLiteral("id,etag"));
            batch.push_back(q);
            record->setNeedsSync(false);
            record->setPendingSync(true);
            record->setSyncToken(kSentAsNewMark); // kept while no answer says what became of it
        }
        // A missing account ends the step as well. The loop cannot advance without one, so
        // repeating would never finish.
        if (!account || m_tasksToInsertIndex >= m_tasksToInsert->size()) {
            setRepeatSyncStep(false);
            m_tasksToInsert.reset();
        }
        store->saveChangesWaitingUntilMergeComplete();
    });
    // The loop stops without a query only at the end of the queue or without an account, and both
    // have already cleared the repeat flag, so completing here ends the step.
    if (batch.empty()) {
        syncStepDidComplete();
        return;
    }
    // The record URIs are copied out so the callback holds its own list and does not depend on the
    // local batch.
    QStringList sent;
    for (const BatchQuery& q : batch)
        sent << q.requestID;
    // Only an HTTP status for the whole batch clears the marks. With any other failure, such as a
    // lost connection, it is unknown whether Google created the tasks, so the mark stays and
    // sortNewTasksToSendToGoogle() holds them back until the tasks have been read.
    executeBatch(batch, [this, sent](const BatchResult& answer) {
        // A batch Google answered as a whole with a refusal made nothing: the records go as new again.
        if (answer.failure && answer.failure->domain == kGoogleHTTPStatusDomain)
            performBlockAndWait([&](KRCalCalendarStore* store) {
                for (const QString& uri : sent)
                    if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(uri)); record && record->syncToken() == kSentAsNewMark)
                        record->setSyncToken(QString());
                store->saveChangesWaitingUntilMergeComplete();
            });
        sendNewAndUpdatedTasksCompletion(answer, true, false);
    });
}

// ---- Changed tasks ----

void SyncOperationGoogleTasks::sendUpdatedTasksToGoogle()
{
    // Repeating is assumed first and switched off when a turn finds fewer records than a batch
    // holds. There is no queue as for new tasks: each turn fetches again, relying on handled
    // records having lost their needsSync flag.
    setRepeatSyncStep(true);
    std::vector<BatchQuery> batch;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        if (!account) {
            setRepeatSyncStep(false);
            return;
        }
        // Records left for the next run are passed over, so they never hold the step in place.
        auto request = store->syncInfoFetchRequestForChangedObjectsOfType(QStringLiteral("KRCalTask"), account);
        // The limit is widened by the number of records being passed over. If a batch held 50 and
        // 3 records were left for the next run, 53 are fetched, so even when those 3 come first
        // there is room for 50 others.
        request->setFetchLimit(kSendBatchSize + int(m_updatesLeftForNextRun.size()));
        int taken = 0;
        for (const auto& o : store->objectsForFetchRequest(request)) {
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(o);
            const QString uri = record ? record->uriRepresentation().toString() : QString();
            // The fetch can return more than a batch when the records left over are not among the
            // results, hence the second limit here.
            if (!record || m_updatesLeftForNextRun.contains(uri) || taken == kSendBatchSize)
                continue;
            ++taken;
            auto task = std::dynamic_pointer_cast<KRCalTask>(record->sourceObject());
            // A record without its task has nothing to send. Clearing the flag keeps it from being
            // fetched again on the next turn.
            if (!task) {
                record->setNeedsSync(false);
                continue;
            }
            const QString listID = tasklistIDForTask(*task, store);
            if (listID.isEmpty()) {
                logSyncAlert(tr(QStringLiteral("Cannot Find Tasklist ID")), formatted(QStringLiteral("Cannot Find Tasklist ID Error"), {task->title()}),
                             store);
                KR_LOG_ERROR(QStringLiteral("[%1 sendUpdatedTasksToGoogle]  Skipping Task (unable to get Tasklist ID): %2").arg(GoogleTasksText::kEngineClass, task->title()));
                // The record keeps its needsSync flag, so a later run can try again, while the set
                // keeps this run from meeting it on each turn and raising the same alert.
                m_updatesLeftForNextRun.insert(uri);
                continue;
            }
            markMove(*task, *record);
            BatchQuery q{uri, "PATCH", tasksPath(listID) << record->uid(), {}, m_transformer.transformOutgoingTask(*task, *record, store)};
            q.query.addQueryItem(QStringLiteral("fields"), QStringLiteral("id,etag"));
            batch.push_back(q);
            record->setNeedsSync(false);
            record->setPendingSync(true);
        }
        // Counts records taken, not queries built. A full count may mean more are waiting, even if
        // some of those taken were skipped; a smaller one means the fetch ran dry.
        if (taken < kSendBatchSize)
            setRepeatSyncStep(false);
        store->saveChangesWaitingUntilMergeComplete();
    });
    // An empty batch need not end the step: if a full count of records was taken and all were
    // skipped, the repeat flag is still set and the next turn fetches further ones.
    if (batch.empty()) {
        syncStepDidComplete();
        return;
    }
    executeBatch(batch, [this](const BatchResult& answer) { sendNewAndUpdatedTasksCompletion(answer, false, false); });
}

// Shared ending of the three kinds of sends. Answers are keyed by the record's URI, which was the
// query's request ID, so records are looked up again and those deleted meanwhile are passed over.
// The two flags select what is particular to new tasks and to moves.
void SyncOperationGoogleTasks::sendNewAndUpdatedTasksCompletion(const BatchResult& answer, bool isSendNewTasksStep, bool isTaskPositioningStep)
{
    completeBatch(answer, QStringLiteral("Task Update Failed"), [&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        for (auto it = answer.successes.begin(); it != answer.successes.end(); ++it) {
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(it.key()));
            if (!record)
                continue;
            record->setPendingSync(false);
            // For a new task this also replaces the sent-as-new mark, so the record no longer
            // counts as one whose answer was lost.
            record->setSyncToken(it.value().value(QStringLiteral("etag")).toString());
            // From here on the task has a uid: later changes are sent as PATCH to it, and siblings
            // and children can name it in their moves.
            if (isSendNewTasksStep && !it.value().value(QStringLiteral("id")).toString().isEmpty())
                record->setUid(it.value().value(QStringLiteral("id")).toString());
            auto task = std::dynamic_pointer_cast<KRCalTask>(record->sourceObject());
            if (!isTaskPositioningStep || !task)
                continue;
            // The position Google now holds is the one sent: record it, so the task does not count
            // as moved again.
            QVariantMap x = record->xProperties();
            auto parent = task->parentTask();
            x.insert(kLastLocalTaskSequence, task->sequence());
            x.insert(kLastLocalTaskParent, parent ? parent->uriRepresentation().toString() : QString());
            const QString parentID = parent && account ? store->UIDForItem(parent, account) : QString();
            // A parent without a uid was left out of the move request too, so the key is removed
            // instead of storing an empty ID.
            if (parentID.isEmpty())
                x.remove(kLastGoogleTaskParent);
            else
                x.insert(kLastGoogleTaskParent, parentID);
            record->setValue(x, QStringLiteral("xProperties"));
        }
        for (auto it = answer.failures.begin(); it != answer.failures.end(); ++it) {
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(it.key()));
            if (!record)
                continue;
            record->setPendingSync(false);
            if (isSendNewTasksStep && record->syncToken() == kSentAsNewMark)
                record->setSyncToken(QString()); // answered: Google made nothing of it
            // Other failures leave needsSync off, as it was set when the query was built, so a
            // request Google rejects for good is not repeated on every run.
            if (isPassingFailure(it.value()))
                record->setNeedsSync(true); // sent again next run
            auto task = std::dynamic_pointer_cast<KRCalTask>(record->sourceObject());
            logSyncAlert(tr(QStringLiteral("Task Update Failed")),
                         formatted(QStringLiteral("Task Update Failed Error"), {task ? task->title() : QString(), errorMessageFromFailedQueryError(it.value())}),
                         store);
        }
    });
}

// ---- Moves ----

std::optional<SyncOperationGoogleTasks::BatchQuery> SyncOperationGoogleTasks::nextMoveQuery(KRCalCalendarStore* store)
{
    // Builds the next single move, or returns nullopt when both the task list and the set of
    // waiting projects are used up. Tasks that cannot be moved are passed over inside the loop, so
    // a returned query is always one to send. The caller saves the record flags changed here.
    auto account = std::dynamic_pointer_cast<KRSyncAccountGoogleTask>(syncAccountWithStore(store));
    if (!account)
        return std::nullopt;
    for (;;) {
        // 1. The next project's tasks once the list is used up.
        if (!m_tasksToReposition || m_tasksToRepositionIndex >= int(m_tasksToReposition->size())) {
            m_tasksToReposition.emplace();
            m_tasksToRepositionIndex = 0;
            m_previousRepositionedTask.clear();
            while (m_tasksToReposition->isEmpty()) {
                if (m_tasklistsForRepositioning.isEmpty())
                    return std::nullopt;
                // Taken out of the set before anything can fail, so a project that is gone or has
                // no tasks is dropped and the loop goes on to the next one.
                const QString uri = *m_tasklistsForRepositioning.begin();
                m_tasklistsForRepositioning.remove(uri);
                auto project = std::dynamic_pointer_cast<KRProject>(store->objectWithURI(uri));
                if (!project)
                    continue;
                auto tasks = store->fetchObjects<KRCalTask>(QStringLiteral("project == %@"), {objectstore::objectVariant(project)}, true);
                // The whole project is replayed, top-level tasks before children, so a parent's
                // own move is sent before those of its subtasks.
                std::stable_sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return localOrderKey(a) < localOrderKey(b); });
                for (const auto& t : tasks)
                    m_tasksToReposition->append(t->uriRepresentation().toString());
                log(QStringLiteral("getMoveRequestForNextTaskWithStore"),
                    QStringLiteral("Fetched %1 Tasks to send for Project '%2'").arg(tasks.size()).arg(project->title()));
            }
        }

        // Moved tasks go in the local order: each is placed after its sibling here, which has
        // then already been placed.
        if (m_tasksToRepositionIndex == 0 && m_tasksToReposition->size() > 1) {
            // Done once, before the first entry is used. Tasks queued singly by markMove() stand
            // in the order they were sent, not in their local order. Sorting later would shift
            // entries under the index, and tasks that no longer exist drop out here.
            std::vector<std::shared_ptr<KRCalTask>> tasks;
            for (const QString& uri : *m_tasksToReposition)
                if (auto t = std::dynamic_pointer_cast<KRCalTask>(store->objectWithURI(uri)))
                    tasks.push_back(t);
            std::stable_sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return localOrderKey(a) < localOrderKey(b); });
            m_tasksToReposition->clear();
            for (const auto& t : tasks)
                m_tasksToReposition->append(t->uriRepresentation().toString());
        }

        // 2.-3. The task and its list.
        const QString uri = (*m_tasksToReposition)[m_tasksToRepositionIndex++];
        // Looked up again by URI because the list lasts over several turns, and the task may have
        // been deleted since it was queued.
        auto task = std::dynamic_pointer_cast<KRCalTask>(store->objectWithURI(uri));
        auto record = task ? store->syncInfoForItem(task, account) : nullptr;
        if (!record || record->uid().isEmpty())
            continue; // never reached Google: nothing to move
        const QString listID = tasklistIDForTask(*task, store);
        if (listID.isEmpty()) {
            logSyncAlert(tr(QStringLiteral("Cannot Find Tasklist ID")), formatted(QStringLiteral("Cannot Find Tasklist ID Error"), {task->title()}), store);
            KR_LOG_ERROR(QStringLiteral("[%1 getMoveRequestForNextTaskWithStore:]  Skipping Task (unable to get Tasklist ID): %2").arg(GoogleTasksText::kEngineClass, task->title()));
            continue;
        }

        // 4.-6. Parent and the sibling it follows.
        BatchQuery q{record->uriRepresentation().toString(), "POST", tasksPath(listID) << record->uid() << QStringLiteral("move"), {}, std::nullopt};
        // A parent that has no uid yet cannot be named. The request then carries no parent, which
        // Google Tasks takes as a place at the top level.
        if (auto parent = task->parentTask())
            if (const QString parentID = store->UIDForItem(parent, account); !parentID.isEmpty())
                q.query.addQueryItem(QStringLiteral("parent"), parentID);
        // The sibling it follows here; none only for the first.
        if (auto previous = previousSiblingOnGoogle(*task, store))
            q.query.addQueryItem(QStringLiteral("previous"), store->UIDForItem(previous, account));
        q.query.addQueryItem(QStringLiteral("fields"), QStringLiteral("id,etag"));
        // Both flags change before the request is sent; the completion clears pendingSync and sets
        // needsSync again after a passing failure.
        record->setNeedsSync(false);
        record->setPendingSync(true);
        m_previousRepositionedTask = uri;
        return q;
    }
}

// Sends one move per turn and repeats until nextMoveQuery() has none left. Moves are not batched
// because each names the sibling before it, whose own place must already be settled on Google. In
// a list A, B, C, the move of C after B relies on B having been placed after A.
void SyncOperationGoogleTasks::sendUpdatedTaskPositioningToGoogle()
{
    // Work can come from either source: projects still waiting to be listed, or tasks not yet
    // reached in the current list.
    if (m_tasklistsForRepositioning.isEmpty() && (!m_tasksToReposition || m_tasksToRepositionIndex >= int(m_tasksToReposition->size()))) {
        log(QStringLiteral("sendUpdatedTaskPositioningToGoogle"), QStringLiteral("No Tasks to reposition"));
        syncStepDidComplete();
        return;
    }
    stepDictionary().insert(kIsTaskPositioningStep, true);
    setRepeatSyncStep(true);
    std::optional<BatchQuery> move;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        move = nextMoveQuery(store);
        if (!move) {
            setRepeatSyncStep(false);
            m_tasksToReposition.reset();
        }
        store->saveChangesWaitingUntilMergeComplete();
    });
    // The repeat flag was cleared in the block above, so completing here ends the step instead of
    // starting another turn.
    if (!move) {
        syncStepDidComplete();
        return;
    }
    executeBatch({*move}, [this](const BatchResult& answer) { sendNewAndUpdatedTasksCompletion(answer, false, true); });
}

// ---- Deletions ----

void SyncOperationGoogleTasks::sendDeletedTasksToGoogle()
{
    // Deletions work from tombstones, as the tasks themselves are gone: storageUID supplies the
    // list and uid the task in the request path. 404 and 410 are HTTP's Not Found and Gone, the
    // answers for a task that Google no longer has.
    sendDeletions({QStringLiteral("KRCalTask"),
                   [](const KRDeletedItem& tombstone) -> std::optional<QStringList> {
                       // Both IDs are needed. Without the task's uid the path would end at the
                       // list's tasks and name no single one, so no request is built.
                       if (tombstone.uid().isEmpty() || tombstone.storageUID().isEmpty()) {
                           KR_LOG_WARN(QStringLiteral("[%1 sendDeletedTasksToGoogle]  Cannot send delete request for Task (uid=%2, storageUID=%3)")
                                           .arg(GoogleTasksText::kEngineClass, tombstone.uid(), tombstone.storageUID()));
                           return std::nullopt;
                       }
                       return tasksPath(tombstone.storageUID()) << tombstone.uid();
                   },
                   {404, 410}, QStringLiteral("Task Delete Failed"), QStringLiteral("Task Delete Failed Error")});
}
