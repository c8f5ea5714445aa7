// The fetch steps: account information, the whole folder and context lists, the paged task and
// note changes, the deletions, and the subtasks whose parents came later.
#include "sync/toodledo/SyncOperationToodledo.h"

#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "sync/toodledo/ToodledoDeletedRows.h"
#include "sync/toodledo/ToodledoEngineSupport.h"
#include "sync/toodledo/ToodledoText.h"
#include "platform/time/Clock.h"
#include "sync/core/SyncClock.h"

#include <QSet>

#include <algorithm>

using namespace ToodledoEngine;
using namespace ToodledoValues;
using ToodledoText::tr;
using platform::http::HttpError;
using platform::http::Response;

namespace {
// Sent as "fields" with each task page and left out for notes. The transformer is handed the
// reply's maps as they come, so a task field it should read has to be asked for here unless the
// service sends it unasked.
const QString kTaskFields = QStringLiteral("tag,folder,context,location,parent,order,duedate,duetime,duedatemod,startdate,starttime,remind,"
                                           "repeat,status,priority,star,note,meta");
} // namespace

// One member of a fetch family.
struct SyncOperationToodledo::FetchKind {
    // The callers fill this struct by position, and its first seven members are all strings, so
    // two swapped arguments still compile. A new member belongs at the end, or each braced list
    // below has to change with it.
    QString step;       // the step's method, for logs
    QString completion; // the completion's method, for logs
    QString path;
    // One key for two maps: it reads the service's latest stamp from the account information and
    // the stamp of the last finished fetch from serverState.
    QString stampKey;
    // Held untranslated; it goes through tr() where an alert is built.
    QString titleKey;  // the alert title
    // More than a label: fetchWholeList picks folder or context handling by it, and the deletions
    // look up sync records with it.
    QString className; // the local class
    QString countWords; // "Tasks fetched from Toodledo", ...
    bool notes = false; // gated by the note switch
};

// ---- Shared ----

bool SyncOperationToodledo::fetchIsCurrent(const QString& stampKey, const QString& method)
{
    // A run whose account information did not arrive never skips.
    if (!m_accountInfo || !m_accountInfo->contains(stampKey) || !m_serverState.contains(stampKey))
        return false;
    // The stamps are compared for equality, not order, because the stored one is a copy of an
    // earlier account answer. Stored 1000 against 1000 skips the fetch; any other value, even a
    // lower one, fetches.
    if (m_accountInfo->value(stampKey) != m_serverState.value(stampKey))
        return false;
    log(method, QStringLiteral("No changes since the last sync.  Skipping."));
    return true;
}

// The gate in front of all store work of the list fetches. It logs or reports what it refuses but
// does not complete the step, so a caller that gets false still has to call syncStepDidComplete,
// or the run would wait for the step's time-out.
bool SyncOperationToodledo::fetchReplyIsGood(const QString& method, const QString& title, const QVariant& answer, const HttpError& error)
{
    // Looked at before the transport error, because a failed HTTP answer can still carry the
    // service's own error record, and that one says more than the status.
    if (isMap(answer)) {
        if (handleErrorResponse(answer, title, true, nullptr))
            return false;
        // A dictionary where a list belongs: nothing is applied, nothing is deleted.
        logError(method, QStringLiteral("Unexpected reply without a list"));
        return false;
    }
    if (error) {
        logError(method, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
        logSyncAlert(title, errorMessageFromFailedRequestError(error), error.domain, error.code, true, nullptr);
        return false;
    }
    // An empty JSON array passes: it is a valid list of no records. For folders and contexts this
    // means the service has none left, so each local one with a uid is deleted. An empty body is
    // no list and stops here.
    if (!isList(answer)) {
        // An empty or cut-off answer is a failed fetch, never the end of the list.
        logError(method, QStringLiteral("Unexpected reply without a list"));
        logSyncAlert(title, tr(QStringLiteral("Toodledo Unreadable Reply Error")), ToodledoSyncErrorDomain, ToodledoErrorUnreadableReply, true, nullptr);
        return false;
    }
    return true;
}

// ---- Account information ----

void SyncOperationToodledo::fetchAccountInfoFromToodledo()
{
    const QString method = QStringLiteral("fetchAccountInfoCompletionBlock");
    log(QStringLiteral("fetchAccountInfoFromToodledo"), QStringLiteral("Starting"));
    // Each branch below falls through to the one syncStepDidComplete at the end. Without an
    // answer, m_accountInfo stays unset, so the later fetches run in full and also move no stamp;
    // the next run then asks from the same point again.
    sendRequest(QStringLiteral("account/get.php"), {}, {}, [this, method](const Response& response, const QVariant& answer, const QVariant&, const HttpError& error) {
        const QString title = tr(QStringLiteral("Failed Fetching Account Info"));
        if (!answer.isValid() || isJsonNull(answer)) {
            // No network: the following fetches find no stamps and do not skip.
            log(method, QStringLiteral("responseObject is nil: %1").arg(response.status));
        } else if (handleErrorResponse(answer, title, true, nullptr)) {
            // reported
        } else if (error) {
            logError(method, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
            // This step also serves the account pane, so the alert carries the presentation style
            // set on the operation, which the list fetches do not pass.
            logSyncAlert(title, errorMessageFromFailedRequestError(error), error.domain, error.code, true, unsigned(m_alertPresentationStyle), nullptr);
        } else if (isMap(answer)) {
            // Set before noteServerClock, which reads the stamps through m_accountInfo without a
            // check. These stamps date from before the fetches. If the stamp is 1000 here and a
            // task is edited at 1005 during the run, 1000 is stored, and the next run sees 1005
            // and asks for changes after 1000, so the edit is not lost.
            m_accountInfo = answer.toMap();
            setResult(QStringLiteral("email"), m_accountInfo->value(QStringLiteral("email")));
            noteServerClock(response);
        }
        syncStepDidComplete();
    });
}

void SyncOperationToodledo::noteServerClock(const Response& response)
{
    // Read as soon as the answer is handled, so that the difference to the server's time holds
    // little besides the transfer time.
    const platform::TimeValue now = platform::Clock::now();
    if (const auto offset = synccore::serverClockOffsetFromDate(response.header("Date"), now)) {
        m_serverClockOffset = *offset;
    } else {
        // Without a readable "Date", the latest edit stamp is a moment the server has reached.
        double latest = 0;
        // A stamp missing from the answer counts as 0 and cannot win the maximum.
        for (const QString& key : {ToodledoStamp::kLastEditFolder, ToodledoStamp::kLastEditContext, ToodledoStamp::kLastEditTask,
                                   ToodledoStamp::kLastDeleteTask, ToodledoStamp::kLastEditNote, ToodledoStamp::kLastDeleteNote})
            latest = std::max(latest, double(jsonToInteger(m_accountInfo->value(key), 0)));
        // An edit stamp proves only that the server's clock has got that far, so it can show our
        // clock to be behind but not ahead. With a latest stamp of 1000, a local clock at 940
        // gives an offset of 60, and one at 1100 gives 0. Without any stamp the difference is far
        // below zero and also ends as 0.
        m_serverClockOffset = std::max(0.0, platform::fromUnixSeconds(latest) - now);
    }
    log(QStringLiteral("fetchAccountInfoCompletionBlock"), QStringLiteral("Server clock offset: %1 s").arg(m_serverClockOffset));
}

// ---- Folders and contexts: the whole list ----

void SyncOperationToodledo::fetchFoldersFromToodledo()
{
    fetchWholeList({QStringLiteral("fetchFoldersFromToodledo"), QStringLiteral("fetchFoldersCompletionBlock"), QStringLiteral("folders/get.php"),
                    ToodledoStamp::kLastEditFolder, QStringLiteral("Failed Fetching Folders"), QStringLiteral("KRProject"),
                    QStringLiteral("Folders"), false});
}

void SyncOperationToodledo::fetchContextsFromToodledo()
{
    fetchWholeList({QStringLiteral("fetchContextsFromToodledo"), QStringLiteral("fetchContextsCompletionBlock"), QStringLiteral("contexts/get.php"),
                    ToodledoStamp::kLastEditContext, QStringLiteral("Failed Fetching Contexts"), QStringLiteral("KRContext"),
                    QStringLiteral("Contexts"), false});
}

// The request has no "after", so the reply is the complete list and an object absent from it
// counts as deleted on the service. That is why a reply is applied in full or not at all here,
// while the paged fetches may skip single records.
void SyncOperationToodledo::fetchWholeList(const FetchKind& kind)
{
    log(kind.step, QStringLiteral("Starting"));
    if (fetchIsCurrent(kind.stampKey, kind.step)) {
        syncStepDidComplete();
        return;
    }
    // The kind is captured by value: the parameter refers to a temporary of the calling step,
    // which is gone by the time the reply arrives.
    sendRequest(kind.path, {}, {}, [this, kind](const Response&, const QVariant& answer, const QVariant&, const HttpError& error) {
        const QString title = tr(kind.titleKey);
        if (!fetchReplyIsGood(kind.completion, title, answer, error)) {
            syncStepDidComplete();
            return;
        }
        const QVariantList records = answer.toList();
        // Taken before the store block moves the stamp, so that a failed save can put the whole
        // state back.
        const QVariantMap stateBefore = m_serverState;
        // Left as constructed when the block returns early, so an error record or a missing
        // account does not pass for a failed save. The stamp has not moved then, and the next run
        // fetches the list again.
        objectstore::Error saved;
        performBlockAndWait([&](KRCalCalendarStore* store) {
            auto account = syncAccountWithStore(store);
            if (!account)
                return;
            // 1. An error record leaves the store as it was, records before it included.
            for (const QVariant& record : records)
                if (handleErrorResponse(record, title, false, store))
                    return;
            // 2. Every record of the reply, archived folders too, keeps its local object.
            QSet<QString> seen;
            const bool folders = kind.className == QStringLiteral("KRProject");
            for (const QVariant& record : records) {
                const QVariantMap map = record.toMap();
                if (folders)
                    m_transformer.transformIncomingFolder(map, store);
                else
                    m_transformer.transformIncomingContext(map, store);
                // A record without a usable id protects no local object from step 3. A repeated id
                // is held once, so the logged total counts distinct ids rather than records.
                if (const QString uid = jsonToUID(map.value(QStringLiteral("id"))); !uid.isEmpty())
                    seen.insert(uid);
            }
            // 3. Objects Toodledo no longer has go; objects never sent (no uid) stay.
            objectstore::ObjectList local;
            // The candidates are gathered in a list of their own, so deleting objects below does
            // not change what is being iterated.
            if (folders)
                for (const auto& p : account->projects())
                    local.push_back(p);
            else
                local = account->contexts();
            qint64 deleted = 0;
            for (const auto& object : local) {
                // With ids 11 and 12 in the reply and local objects with uid 11, uid 13 and no
                // uid, just the one with 13 is deleted. An object without any sync record for this
                // account stays as well.
                auto record = store->syncInfoForItem(object, account);
                if (!record || record->uid().isEmpty() || seen.contains(record->uid()))
                    continue;
                store->deleteObject(object);
                ++deleted;
            }
            log(kind.completion, QStringLiteral("%1 added/updated: %2").arg(kind.countWords).arg(seen.size()));
            log(kind.completion, QStringLiteral("%1 deleted: %2").arg(kind.countWords).arg(deleted));
            // The value comes from the start of the run, not from the time of this reply. Without
            // it the old stamp stays, and the next run fetches the list again instead of skipping.
            if (m_accountInfo && m_accountInfo->contains(kind.stampKey))
                m_serverState.insert(kind.stampKey, m_accountInfo->value(kind.stampKey));
            else
                log(kind.completion, QStringLiteral("self.accountInfo doesn't have the %1 key").arg(kind.stampKey));
            // Put into the store before the save, so that records and stamp land together. Saved
            // apart, a failure in between could leave a stamp that claims records the store does
            // not have.
            storeServerState(store);
            saved = store->saveChanges();
        });
        // The result is not needed: the step completes either way, and after a failed save it is
        // the terminal alert logged inside that ends the run.
        endRunOnFailedFetchSave(saved, stateBefore, kind);
        syncStepDidComplete();
    });
}

bool SyncOperationToodledo::endRunOnFailedFetchSave(const objectstore::Error& saved, const QVariantMap& stateBefore, const FetchKind& kind)
{
    if (!saved.isError())
        return false;
    // The store rolled the fetched records back with the stamp they moved: the stamp goes back
    // too, so that no later step's save stores it past them, and the run ends. The next run asks
    // for them again.
    m_serverState = stateBefore;
    // Matters for the paged fetches, which have asked to be run again; the whole lists and the
    // deletions do not set it.
    setRepeatSyncStep(false);
    logError(kind.completion, QStringLiteral("Saving the fetched records failed: %1").arg(saved.description()));
    logSyncAlert(tr(kind.titleKey), saved.description(), saved.domain, saved.code, true, nullptr);
    return true;
}

// ---- Tasks and notes: pages of changes ----

void SyncOperationToodledo::fetchTasksFromToodledo()
{
    fetchPaged({QStringLiteral("fetchTasksFromToodledo"), QStringLiteral("fetchTasksCompletionBlock"), QStringLiteral("tasks/get.php"),
                ToodledoStamp::kLastEditTask, QStringLiteral("Failed Fetching Tasks"), QStringLiteral("KRCalTask"),
                QStringLiteral("Tasks fetched from Toodledo"), false});
}

void SyncOperationToodledo::fetchNotesFromToodledo()
{
    fetchPaged({QStringLiteral("fetchNotesFromToodledo"), QStringLiteral("fetchNotesCompletionBlock"), QStringLiteral("notes/get.php"),
                ToodledoStamp::kLastEditNote, QStringLiteral("Failed Fetching Notes"), QStringLiteral("KRCalNote"),
                QStringLiteral("Notes fetched from Toodledo"), true});
}

// Each pass of the step fetches one page, and the repeat flag makes the engine run the step again
// until a short page arrives. The position between passes is kept in m_pageStartIndex.
void SyncOperationToodledo::fetchPaged(const FetchKind& kind)
{
    log(kind.step, QStringLiteral("Starting"));
    if (kind.notes && !syncNotesEnabled()) {
        log(kind.step, QStringLiteral("The 'Sync Notes' setting is disabled.  Skipping."));
        syncStepDidComplete();
        return;
    }
    // Task pages use the same index and leave it where they stopped, at 100 after 120 tasks, so
    // without this reset the first note page would start there. Later passes must keep it, or they
    // would fetch the first page over and over.
    if (kind.notes && syncStepIteration() == 1)
        m_pageStartIndex = 0;
    // An upload reads changes since an earlier fetch only, never everything.
    if (syncOperationType() == kSyncTypeUploadOnly && !m_serverState.contains(kind.stampKey)) {
        log(kind.step, QStringLiteral("Never fetched: left to the full sync"));
        syncStepDidComplete();
        return;
    }
    // Checked on each pass. It cannot turn true halfway through, because the stamp moves only with
    // the last page.
    if (fetchIsCurrent(kind.stampKey, kind.step)) {
        syncStepDidComplete();
        return;
    }
    // Set before the request is sent, so each way to finish has to clear it again: a refused
    // reply, a mapping error, a failed save and the last page.
    setRepeatSyncStep(true);

    QVariantMap data{{QStringLiteral("start"), m_pageStartIndex}, {QStringLiteral("num"), kPageSize}};
    // The stored stamp is the same for all pages of one fetch, so the "start" offsets count
    // through one and the same selection. Without a stamp, everything is asked for.
    if (m_serverState.contains(kind.stampKey))
        data.insert(QStringLiteral("after"), m_serverState.value(kind.stampKey));
    if (!kind.notes) {
        data.insert(QStringLiteral("fields"), kTaskFields);
        // A missing or true flag asks for all tasks; a stored false adds comp=0, which limits
        // Toodledo's answer to uncompleted tasks. The flag is removed with the last page and not
        // before, so all pages of a fetch are filtered alike and their offsets agree.
        const QVariant fresh = m_serverState.value(ToodledoStamp::kSyncCompletedTasksFresh);
        if (fresh.isValid() && !fresh.toBool())
            data.insert(QStringLiteral("comp"), 0);
    }
    sendRequest(kind.path, data, {}, [this, kind](const Response&, const QVariant& answer, const QVariant&, const HttpError& error) {
        const QString title = tr(kind.titleKey);
        if (!fetchReplyIsGood(kind.completion, title, answer, error)) {
            // Asking for the same page again would never end.
            setRepeatSyncStep(false);
            syncStepDidComplete();
            return;
        }
        const QVariantList records = answer.toList();
        // Copied anew for each page, though only the last page changes the state.
        const QVariantMap stateBefore = m_serverState;
        objectstore::Error saved;
        performBlockAndWait([&](KRCalCalendarStore* store) {
            // Opens the page in the transformer with all its records, before the first one is
            // mapped. The guard below closes it on each way out of the block, early returns
            // included, and as a local object it does so after the last save.
            m_transformer.beginPage(store, kind.className, records);
            struct PageEnd {
                ToodledoObjectTransformer& transformer;
                ~PageEnd() { transformer.endPage(); }
            } pageEnd{m_transformer};
            // Used for the log line alone; the end of the list is decided by records.size().
            qint64 fetched = records.size();
            for (const QVariant& record : records) {
                // An error record costs just itself here. A page lists changes, so leaving one out
                // deletes nothing, unlike in fetchWholeList.
                if (handleErrorResponse(record, title, false, store))
                    continue;
                const QVariantMap map = record.toMap();
                if (map.contains(QStringLiteral("num"))) {
                    --fetched; // the summary element
                    continue;
                }
                if (kind.notes)
                    m_transformer.transformIncomingNote(map, store);
                else
                    m_transformer.transformIncomingTask(map, store);
                // Asked after each record, because the mapping functions return nothing and report
                // their failures through the operation. Leaving here also skips the page index and
                // the orphans.
                if (syncError()) {
                    // The mapping reported a terminal error: keep what is stored, move no stamp.
                    setRepeatSyncStep(false);
                    store->saveChanges();
                    return;
                }
            }
            // The page writer's tasks land after the page's objects are saved, before any stamp moves.
            if (m_transformer.writesRows()) {
                // A failed save leaves nothing of the page: its kept-back rows are not written alone.
                if (saved = store->saveChanges(); saved.isError())
                    return;
                objectstore::Error rowsError;
                // A failure is logged and does not end the run: the page goes on to its stamp and
                // to the save at the end of the block.
                if (!m_transformer.writePageRows(store, &rowsError))
                    log(kind.completion, QStringLiteral("Rows not written (%1); saved through the objects").arg(rowsError.description()));
            }
            log(kind.completion, QStringLiteral("%1: %2").arg(kind.countWords).arg(fetched));
            // The size includes the summary element. Pages with 50, 50 and 20 tasks end at the
            // third; 49 tasks with a summary make 50, so one more page is asked for, and its short
            // answer ends the fetch. An empty list ends it too.
            if (records.size() < kPageSize) {
                setRepeatSyncStep(false);
                if (m_accountInfo && m_accountInfo->contains(kind.stampKey))
                    m_serverState.insert(kind.stampKey, m_accountInfo->value(kind.stampKey));
                else
                    log(kind.completion, QStringLiteral("self.accountInfo doesn't have the %1 key").arg(kind.stampKey));
                if (!kind.notes)
                    m_serverState.remove(ToodledoStamp::kSyncCompletedTasksFresh);
                storeServerState(store);
                // Left to the last page, since a parent may come on a later page than its child,
                // and done before the save so that the links are stored along with the stamp.
                if (!kind.notes)
                    resolveOrphanTasksWithStore(store);
            } else {
                // Moves by the page size, not by the number of records, which can include the
                // summary element: 0, 50, 100.
                m_pageStartIndex += kPageSize;
            }
            saved = store->saveChanges();
        });
        endRunOnFailedFetchSave(saved, stateBefore, kind);
        syncStepDidComplete();
    });
}

// Goes through the children noted under the uid of a parent that was not there yet. The map is
// left as it is, so a second call in the same run sets the same links again.
void SyncOperationToodledo::resolveOrphanTasksWithStore(KRCalCalendarStore* store)
{
    const QString method = QStringLiteral("resolveOrphanTasksWithStore:");
    for (auto it = m_orphanTasks.cbegin(); it != m_orphanTasks.cend(); ++it) {
        // Null when no object has this uid, and also when the one found is not a task. The
        // children then keep the state they were stored in.
        auto parent = std::dynamic_pointer_cast<KRCalTask>(sourceObjectForUID(it.key(), QStringLiteral("KRCalTask"), store));
        if (!parent) {
            logError(method, QStringLiteral("Parent Task with UID '%1' not found for child Tasks: %2").arg(it.key(), it.value().join(u',')));
            continue;
        }
        for (const QString& uri : it.value()) {
            auto child = std::dynamic_pointer_cast<KRCalTask>(store->objectWithURI(QUrl(uri)));
            if (!child)
                continue; // gone since it was stored
            child->setParentTask(parent);
            // A child takes over its parent's type along with the link.
            child->setType(parent->type());
            log(method, QStringLiteral("Resolved child Task %1 with parent UID %2").arg(uri, it.key()));
        }
    }
}

// ---- Deletions ----

qint64 SyncOperationToodledo::applyDeletedRecords(const QVariantList& records, const QString& className, KRCalCalendarStore* store)
{
    // Counts the records received, not the objects deleted. A reply with a summary, a known id, an
    // unknown id and a record without id returns 3 and deletes one object.
    qint64 fetched = 0;
    QStringList uids;
    for (const QVariant& record : records) {
        const QVariantMap map = record.toMap();
        // toMap gives an empty map for anything that is not a map, so the type has to be asked of
        // the record itself; otherwise such an element would be counted.
        if (!isMap(record) || map.contains(QStringLiteral("num")))
            continue;
        ++fetched;
        if (const QString uid = jsonToUID(map.value(QStringLiteral("id"))); !uid.isEmpty())
            uids << uid;
    }
    // Receives the uids that were deleted as rows. The loop below passes over them and takes the
    // rest through the objects.
    QSet<QString> asRows;
    if (m_transformer.writesRows() && className == QLatin1String("KRCalTask")) {
        store->saveChanges(); // the rows need a context without unsaved changes
        objectstore::Error rowsError;
        if (!toodledo::deleteReceivedTaskRows(store, syncAccountWithStore(store), uids, &asRows, &rowsError))
            log(QStringLiteral("fetchDeletedTasksCompletionBlock"),
                QStringLiteral("Rows not deleted (%1); deleted through the objects").arg(rowsError.description()));
    }
    for (const QString& uid : std::as_const(uids)) {
        if (asRows.contains(uid))
            continue;
        // The lookup goes from the uid to the sync record and from there to the object, because
        // the service's id is kept in the record.
        auto info = std::dynamic_pointer_cast<KRAbstractSyncInfo>(syncInfoObjectForUID(uid, className, store));
        if (!info)
            continue; // unknown here
        // Fetched before the link is cut, since afterwards the record no longer leads to its
        // object. A record without an object is simply deleted itself.
        auto source = info->sourceObject();
        // The record leaves its object first, so the deletion leaves no tombstone to send back.
        info->setSourceObject(nullptr);
        store->deleteObject(info);
        if (source)
            store->deleteObject(source);
    }
    return fetched;
}

void SyncOperationToodledo::fetchDeletedTasksFromToodledo()
{
    fetchDeleted({QStringLiteral("fetchDeletedTasksFromToodledo"), QStringLiteral("fetchDeletedTasksCompletionBlock"),
                  QStringLiteral("tasks/deleted.php"), ToodledoStamp::kLastDeleteTask, QStringLiteral("Failed Fetching Deleted Tasks"),
                  QStringLiteral("KRCalTask"), QStringLiteral("Deleted Tasks fetched from Toodledo"), false});
}

void SyncOperationToodledo::fetchDeletedNotesFromToodledo()
{
    fetchDeleted({QStringLiteral("fetchDeletedNotesFromToodledo"), QStringLiteral("fetchDeletedNotesCompletionBlock"),
                  QStringLiteral("notes/deleted.php"), ToodledoStamp::kLastDeleteNote, QStringLiteral("Failed Fetching Deleted Notes"),
                  QStringLiteral("KRCalNote"), QStringLiteral("Deleted Notes fetched from Toodledo"), true});
}

// One request without paging, run once per step. The deletions have a stamp of their own, separate
// from that of the edits, so either fetch can be skipped while the other runs.
void SyncOperationToodledo::fetchDeleted(const FetchKind& kind)
{
    log(kind.step, QStringLiteral("Starting"));
    if (kind.notes && !syncNotesEnabled()) {
        log(kind.step, QStringLiteral("The 'Sync Notes' setting is disabled.  Skipping."));
        syncStepDidComplete();
        return;
    }
    if (fetchIsCurrent(kind.stampKey, kind.step)) {
        syncStepDidComplete();
        return;
    }
    // Stays empty when no deletions were fetched before; the request then goes out without a lower
    // limit.
    QVariantMap data;
    if (m_serverState.contains(kind.stampKey))
        data.insert(QStringLiteral("after"), m_serverState.value(kind.stampKey));
    sendRequest(kind.path, data, {}, [this, kind](const Response&, const QVariant& answer, const QVariant&, const HttpError& error) {
        if (!fetchReplyIsGood(kind.completion, tr(kind.titleKey), answer, error)) {
            syncStepDidComplete();
            return;
        }
        const QVariantList records = answer.toList();
        const QVariantMap stateBefore = m_serverState;
        objectstore::Error saved;
        performBlockAndWait([&](KRCalCalendarStore* store) {
            // Applying the same deletions twice does no harm, because a uid without a record here
            // is passed over. A reply whose save failed can therefore be fetched again in the next
            // run.
            const qint64 fetched = applyDeletedRecords(records, kind.className, store);
            log(kind.completion, QStringLiteral("%1: %2").arg(kind.countWords).arg(fetched));
            // Without the account's stamp the old one stays, and the next run asks for the same
            // deletions again.
            if (m_accountInfo && m_accountInfo->contains(kind.stampKey))
                m_serverState.insert(kind.stampKey, m_accountInfo->value(kind.stampKey));
            storeServerState(store);
            saved = store->saveChanges();
        });
        endRunOnFailedFetchSave(saved, stateBefore, kind);
        syncStepDidComplete();
    });
}
