// The send steps: folders and contexts one per request, tasks and notes fifty per request, the
// deletions of each kind; then the note clean-up and the full-sync stamp.
//
// Every record sent is marked in flight (needsSync off, pendingSync on) and saved before the
// request leaves; the answer clears the mark. A record still in flight when a run ends is marked
// changed again by the next run's resetPendingObjects.
#include "sync/toodledo/SyncOperationToodledo.h"

#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRSyncAccount.h"
#include "platform/time/Clock.h"
#include "sync/toodledo/ToodledoEngineSupport.h"
#include "sync/toodledo/ToodledoText.h"

using namespace ToodledoEngine;
using namespace ToodledoValues;
using ToodledoText::tr;
using ToodledoText::trFormat;
using platform::http::HttpError;
using platform::http::Response;

namespace {
// These keys name entries in the reference map that travels beside a request and is handed back to
// its answer handler. The handler finds its records through this map alone, so both sides must use
// the same key. Task and note batches use the record's position as the key instead.
const QString kSyncInfoObjectID = QStringLiteral("syncInfoObjectID");
const QString kDeletedItemObjectID = QStringLiteral("deletedItemObjectID");
const QString kDeletedItemObjectIDs = QStringLiteral("deletedItemObjectIDs");
const QString kTitleRef = QStringLiteral("title");
} // namespace

// One member of a send family.
struct SyncOperationToodledo::SendKind {
    // The kinds below are filled in by position, so a field added, removed or moved here shifts
    // the values in every one of those lists. Send kinds fill the first two names and leave the
    // delete names empty; delete kinds do the reverse.
    QString step;
    QString completion;
    QString deleteStep;
    QString deleteCompletion;
    QString className;
    QString pathRoot; // "folders" -> "folders/add.php", ...
    QString dataKey;  // "tasks", "notes"; empty for folders and contexts
    QString plural;   // "Folders"
    QString singular; // "Folder"
    // For folders and contexts the add and edit titles are formatted with the record's name; for
    // batches they are translated as they stand, since one title covers many records.
    QString addTitleKey;
    QString editTitleKey;
    QString deleteTitleKey;
    // The UID error text and code are read only by the folder and context send, which raises an
    // alert when a record ends up without a uid.
    QString uidErrorKey;
    qint64 uidErrorCode = 0;
    // Points at a member of the operation, so the switch from new to changed records survives from
    // one repeat of the step to the next, and copies of the kind share it. It is null for delete
    // kinds, which must therefore never reach sendOneFolderOrContext or sendBatch, where it is
    // dereferenced unchecked.
    bool* sendingUpdated = nullptr;
    // Chooses the note transformer over the task one, ties the step to the notes setting, and
    // keeps the sent-add marker off note records.
    bool notes = false;
};

// ---- Folders and contexts ----

void SyncOperationToodledo::sendFoldersToToodledo()
{
    sendOneFolderOrContext({QStringLiteral("sendFoldersToToodledo"), QStringLiteral("sendFoldersCompletionBlock"), {}, {}, QStringLiteral("KRProject"),
                            QStringLiteral("folders"), {}, QStringLiteral("Folders"), QStringLiteral("Folder"), QStringLiteral("Failed Adding Folder"),
                            QStringLiteral("Failed Updating Folder"), {}, QStringLiteral("Failed Updating Folder UID Error"),
                            ToodledoErrorFolderWithoutID, &m_isSendingUpdatedFolders, false});
}

void SyncOperationToodledo::sendContextsToToodledo()
{
    sendOneFolderOrContext({QStringLiteral("sendContextsToToodledo"), QStringLiteral("sendContextsCompletionBlock"), {}, {},
                            QStringLiteral("KRContext"), QStringLiteral("contexts"), {}, QStringLiteral("Contexts"), QStringLiteral("Context"),
                            QStringLiteral("Failed Adding Context"), QStringLiteral("Failed Updating Context"), {},
                            QStringLiteral("Failed Updating Context UID Error"), ToodledoErrorContextWithoutID, &m_isSendingUpdatedContexts, false});
}

void SyncOperationToodledo::sendDeletedFoldersToToodledo()
{
    // The null pointer is allowed here because the delete path has no new or changed phase and
    // never reads it.
    sendDeletedFolderOrContext({{}, {}, QStringLiteral("sendDeletedFoldersToToodledo"), QStringLiteral("sendDeletedFoldersCompletionBlock"),
                                QStringLiteral("KRProject"), QStringLiteral("folders"), {}, QStringLiteral("Folders"), QStringLiteral("Folder"), {}, {},
                                QStringLiteral("Failed Deleting Folder"), {}, 0, nullptr, false});
}

void SyncOperationToodledo::sendDeletedContextsToToodledo()
{
    sendDeletedFolderOrContext({{}, {}, QStringLiteral("sendDeletedContextsToToodledo"), QStringLiteral("sendDeletedContextsCompletionBlock"),
                                QStringLiteral("KRContext"), QStringLiteral("contexts"), {}, QStringLiteral("Contexts"), QStringLiteral("Context"), {},
                                {}, QStringLiteral("Failed Deleting Context"), {}, 0, nullptr, false});
}

// Sends at most one record per call and relies on the step being repeated. With 3 new and 2
// changed folders, calls 1 to 3 add; call 4 finds nothing new, flips the flag and edits the first
// changed one; call 5 edits the second; call 6 finds nothing and ends the step. This holds as long
// as each record leaves its query once sent.
void SyncOperationToodledo::sendOneFolderOrContext(const SendKind& kind)
{
    log(kind.step, QStringLiteral("Starting"));
    // Repeating is assumed from the start and switched off only where there is no account or
    // nothing left to send.
    setRepeatSyncStep(true);
    QVariantMap data;
    QVariantMap reference;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        if (!account) {
            setRepeatSyncStep(false);
            return;
        }
        // New records first; once none is left, changed ones for the rest of the run.
        std::shared_ptr<KRAbstractSyncInfo> record;
        if (!*kind.sendingUpdated) {
            const auto found = firstObjects(store, store->syncInfoFetchRequestForNewObjectsOfType(kind.className, account), 1);
            if (!found.empty())
                record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(found.front());
            else
                *kind.sendingUpdated = true;
        }
        // This is a second test and not an else, because the block above may just have set the
        // flag. The first changed record then goes out in the same call; otherwise the step would
        // end with the changed records unsent.
        if (!record && *kind.sendingUpdated) {
            const auto found = firstObjects(store, store->syncInfoFetchRequestForChangedObjectsOfType(kind.className, account), 1);
            if (!found.empty())
                record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(found.front());
        }
        if (!record) {
            log(kind.step, QStringLiteral("No more %1 to send").arg(kind.plural));
            setRepeatSyncStep(false);
            return;
        }
        // A record without a uid goes out with its name alone; one that has a uid also carries it
        // as the id.
        if (!record->uid().isEmpty())
            data.insert(QStringLiteral("id"), uidToJson(record->uid()));
        const auto source = record->sourceObject();
        // The source object can be null, in which case the empty string passed on gives the
        // untitled name.
        const QString name = ToodledoText::titleOrUntitled(source ? source->stringForKey(QStringLiteral("title")) : QString());
        data.insert(QStringLiteral("name"), name);
        reference.insert(kSyncInfoObjectID, uriString(record));
        reference.insert(kTitleRef, name);
        // needsSync goes off before the request and not on its answer. If something sets it again
        // while the request is out, that change survives, because the answer handler below clears
        // pendingSync only.
        record->setNeedsSync(false);
        record->setPendingSync(true);
        store->saveChanges();
    });
    // A return inside the block above leaves only the block, so the empty map is what tells this
    // function that nothing was picked. Every way out has to call syncStepDidComplete, or the run
    // would wait on this step.
    if (data.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    const QString path = kind.pathRoot + (*kind.sendingUpdated ? QStringLiteral("/edit.php") : QStringLiteral("/add.php"));
    // The kind is captured by value because the caller passed a temporary that may be gone when
    // the answer arrives. Its sendingUpdated pointer still leads into this operation, so the
    // operation has to outlive the request.
    sendRequest(path, data, reference, [this, kind](const Response&, const QVariant& answer, const QVariant& ref, const HttpError& error) {
        const QVariantMap refMap = ref.toMap();
        const QString title = trFormat(*kind.sendingUpdated ? kind.editTitleKey : kind.addTitleKey, refMap.value(kTitleRef).toString());
        // The record is left untouched when the request itself fails, so it keeps its in-flight
        // mark for the next run to reset.
        if (error) {
            logError(kind.completion, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
            logSyncAlert(title, errorMessageFromFailedRequestError(error), error.domain, error.code, true, nullptr);
            syncStepDidComplete();
            return;
        }
        performBlockAndWait([&](KRCalCalendarStore* store) {
            // The answer's id goes to the record sent; an edit keeps the uid it had.
            auto check = [&](const QVariant& item) {
                if (!isMap(item))
                    return false;
                const QString uid = jsonToUID(item.toMap().value(QStringLiteral("id")));
                auto record = recordAt(store, refMap.value(kSyncInfoObjectID).toString());
                if (record && record->uid().isEmpty() && !uid.isEmpty())
                    record->setUid(uid);
                // Cleared before the error check, so a folder or context that Toodledo refuses
                // does not stay in flight. A refused task or note add is treated differently in
                // sendBatch.
                if (record)
                    record->setPendingSync(false);
                // Leaving here keeps a refused item from reaching the uid test below, which would
                // raise a second alert for the same failure.
                if (handleErrorResponse(item, title, false, store))
                    return false;
                // Catches a record that can no longer be found as well as a new one whose answer
                // brought no id. An edited record that already had a uid passes even when the
                // answer holds no id.
                if (!record || record->uid().isEmpty()) {
                    logError(kind.completion, QStringLiteral("Failed to update %1 syncInfo (%2) with uid: %3")
                                                  .arg(kind.singular, refMap.value(kSyncInfoObjectID).toString(), uid));
                    logSyncAlert(title, tr(kind.uidErrorKey), ToodledoSyncErrorDomain, kind.uidErrorCode, false, store);
                    return false;
                }
                return true;
            };
            bool passed = true;
            // The answer may be one map or a list of them, and both go through the same check.
            if (isMap(answer)) {
                passed = check(answer);
            } else {
                // The assignment inside the condition is intended: it keeps the last verdict for
                // the log line below and stops at the first item that fails.
                for (const QVariant& item : answer.toList())
                    if (!(passed = check(item)))
                        break;
            }
            if (passed)
                log(kind.completion, QStringLiteral("%1 sent successfully").arg(kind.singular));
            // Saved even when the check failed, so that the cleared in-flight mark and a uid just
            // received are kept.
            store->saveChanges();
        });
        syncStepDidComplete();
    });
}

// Sends one deletion per call and repeats until the query finds none. A missing account yields an
// empty list and so leaves by the same exit as having nothing to delete.
void SyncOperationToodledo::sendDeletedFolderOrContext(const SendKind& kind)
{
    log(kind.deleteStep, QStringLiteral("Starting"));
    setRepeatSyncStep(true);
    QVariantMap data;
    QVariantMap reference;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        const auto found = account ? firstObjects(store, store->syncInfoFetchRequestForDeletedObjectsOfType(kind.className, account), 1)
                                   : objectstore::ObjectList();
        log(kind.deleteStep, QStringLiteral("Deleted %1 to send: %2").arg(kind.plural).arg(found.size()));
        auto deleted = found.empty() ? nullptr : std::dynamic_pointer_cast<KRDeletedItem>(found.front());
        if (!deleted) {
            setRepeatSyncStep(false);
            return;
        }
        data.insert(QStringLiteral("id"), uidToJson(deleted->uid()));
        // The reference holds the record's URI and not the object, so the answer handler looks it
        // up afresh in its own store block and can cope if it has gone by then.
        reference.insert(kDeletedItemObjectID, uriString(deleted));
        store->saveChanges();
    });
    if (data.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    sendRequest(kind.pathRoot + QStringLiteral("/delete.php"), data, reference,
                [this, kind](const Response&, const QVariant& answer, const QVariant& ref, const HttpError& error) {
                    if (error) {
                        // The deletion record stays for a later sync.
                        logError(kind.deleteCompletion, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
                        logSyncAlert(tr(kind.deleteTitleKey), errorMessageFromFailedRequestError(error), error.domain, error.code, true, nullptr);
                        syncStepDidComplete();
                        return;
                    }
                    performBlockAndWait([&](KRCalCalendarStore* store) {
                        // An error code in the answer is only logged, and the deletion record is
                        // removed all the same. If it stayed, the repeating step would fetch the
                        // same record again on its next call.
                        if (errorCodeOf(answer) != 0)
                            logError(kind.deleteCompletion, QStringLiteral("Error deleting %1: %2")
                                                                .arg(kind.singular, answer.toMap().value(kErrorDescKey).toString()));
                        if (auto deleted = store->objectWithURI(QUrl(ref.toMap().value(kDeletedItemObjectID).toString())))
                            store->deleteObject(deleted);
                        store->saveChanges();
                    });
                    syncStepDidComplete();
                });
}

// ---- Tasks and notes ----

void SyncOperationToodledo::sendTasksToToodledo()
{
    // The UID error text and code stay empty for batches, because sendBatch never reads them.
    sendBatch({QStringLiteral("sendTasksToToodledo"), QStringLiteral("sendTasksCompletionBlock"), {}, {}, QStringLiteral("KRCalTask"),
               QStringLiteral("tasks"), QStringLiteral("tasks"), QStringLiteral("Tasks"), QStringLiteral("Task"), QStringLiteral("Failed Adding Tasks"),
               QStringLiteral("Failed Updating Tasks"), {}, {}, 0, &m_isSendingUpdatedTasks, false});
}

void SyncOperationToodledo::sendNotesToToodledo()
{
    sendBatch({QStringLiteral("sendNotesToToodledo"), QStringLiteral("sendNotesCompletionBlock"), {}, {}, QStringLiteral("KRCalNote"),
               QStringLiteral("notes"), QStringLiteral("notes"), QStringLiteral("Notes"), QStringLiteral("Note"), QStringLiteral("Failed Adding Notes"),
               QStringLiteral("Failed Updating Notes"), {}, {}, 0, &m_isSendingUpdatedNotes, true});
}

void SyncOperationToodledo::sendDeletedTasksToToodledo()
{
    sendDeletedBatch({{}, {}, QStringLiteral("sendDeletedTasksToToodledo"), QStringLiteral("sendDeletedTasksCompletionBlock"), QStringLiteral("KRCalTask"),
                      QStringLiteral("tasks"), QStringLiteral("tasks"), QStringLiteral("Tasks"), QStringLiteral("Task"), {}, {},
                      QStringLiteral("Failed Deleting Tasks"), {}, 0, nullptr, false});
}

void SyncOperationToodledo::sendDeletedNotesToToodledo()
{
    sendDeletedBatch({{}, {}, QStringLiteral("sendDeletedNotesToToodledo"), QStringLiteral("sendDeletedNotesCompletionBlock"), QStringLiteral("KRCalNote"),
                      QStringLiteral("notes"), QStringLiteral("notes"), QStringLiteral("Notes"), QStringLiteral("Note"), {}, {},
                      QStringLiteral("Failed Deleting Notes"), {}, 0, nullptr, true});
}

// Sends one page per call and relies on the step being repeated. With 120 new tasks the calls send
// 50, 50 and 20; the next call finds nothing new, sets the flag and starts on the changed ones at
// once. The step ends when neither query returns a record.
void SyncOperationToodledo::sendBatch(const SendKind& kind)
{
    log(kind.step, QStringLiteral("Starting"));
    // Tested before repeating is switched on, so a skipped notes step does not ask to be run
    // again.
    if (kind.notes && !syncNotesEnabled()) {
        log(kind.step, QStringLiteral("The 'Sync Notes' setting is disabled.  Skipping."));
        syncStepDidComplete();
        return;
    }
    setRepeatSyncStep(true);
    QVariantMap data;
    QVariantMap reference;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        if (!account) {
            setRepeatSyncStep(false);
            return;
        }
        // 1. The batch: new records first; once none is left, changed ones.
        objectstore::ObjectList batch;
        if (!*kind.sendingUpdated) {
            log(kind.step, QStringLiteral("Looking for new %1 to send").arg(kind.plural));
            batch = firstObjects(store, store->syncInfoFetchRequestForNewObjectsOfType(kind.className, account), kPageSize);
            if (batch.empty())
                *kind.sendingUpdated = true;
        }
        // As with folders, this follows the flag set just above, so the call that runs out of new
        // records already sends the first page of changed ones.
        if (batch.empty() && *kind.sendingUpdated) {
            log(kind.step, QStringLiteral("Looking for updated %1 to send").arg(kind.plural));
            batch = firstObjects(store, store->syncInfoFetchRequestForChangedObjectsOfType(kind.className, account), kPageSize);
        }
        if (batch.empty()) {
            log(kind.step, QStringLiteral("No more %1 to send").arg(kind.plural));
            setRepeatSyncStep(false);
            store->saveChanges();
            return;
        }
        // 2. Each record's Toodledo form with its position as "ref"; left-out records keep their flags.
        log(kind.step, QStringLiteral("%1 to send: %2").arg(kind.plural).arg(batch.size()));
        QVariantList list;
        int position = 0;
        for (const auto& object : batch) {
            // Counted before any record is skipped, so refs can have gaps: if the second of three
            // is left out, the refs are "1" and "3". They only need to be unique within the batch
            // and equal to the keys in the reference map.
            ++position;
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object);
            if (!record)
                continue;
            std::optional<QVariantMap> fields = kind.notes ? m_transformer.transformOutgoingNote(record, store)
                                                           : m_transformer.transformOutgoingTask(record, store);
            if (!fields || fields->isEmpty())
                continue;
            const QString ref = QString::number(position);
            fields->insert(QStringLiteral("ref"), ref);
            list << *fields;
            // The same ref is both a field of the outgoing item and the key to the record's URI.
            // That pair is what leads an answered add back to its record, which has no uid yet.
            reference.insert(ref, uriString(record));
            record->setNeedsSync(false);
            record->setPendingSync(true);
            // Kept until the id arrives, so a task whose answer was lost is found at Toodledo
            // instead of added twice.
            if (!*kind.sendingUpdated && !kind.notes)
                record->setSyncToken(ToodledoObjectTransformer::kSentAddMarker);
        }
        data.insert(kind.dataKey, list);
        data.insert(QStringLiteral("fields"), QString());
        store->saveChanges();
    });
    if (data.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    const QString path = kind.pathRoot + (*kind.sendingUpdated ? QStringLiteral("/edit.php") : QStringLiteral("/add.php"));
    // The handler reads the sendingUpdated flag again for the alert title and for matching answers
    // to records, so the flag must not change while a request is out.
    sendRequest(path, data, reference, [this, kind](const Response&, const QVariant& answer, const QVariant& ref, const HttpError& error) {
        const QString title = tr(*kind.sendingUpdated ? kind.editTitleKey : kind.addTitleKey);
        if (error) {
            logError(kind.completion, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
            logSyncAlert(title, errorMessageFromFailedRequestError(error), error.domain, error.code, true, nullptr);
            syncStepDidComplete();
            return;
        }
        if (isMap(answer)) {
            // An answer for the whole request: the batch stays in flight.
            logError(kind.completion, QStringLiteral("Error response: %1").arg(answer.toMap().value(kErrorDescKey).toString()));
            handleErrorResponse(answer, title, true, nullptr);
            syncStepDidComplete();
            return;
        }
        const QVariantMap refMap = ref.toMap();
        performBlockAndWait([&](KRCalCalendarStore* store) {
            // Each element is judged by itself, so one refused item does not stop the rest of the
            // batch from being settled. The folder handler, by contrast, stops at its first
            // failure.
            for (const QVariant& element : answer.toList()) {
                if (!isMap(element))
                    continue;
                const QVariantMap map = element.toMap();
                const QString uid = jsonToUID(map.value(QStringLiteral("id")));
                std::shared_ptr<KRAbstractSyncInfo> record;
                // Edits are matched by the uid in the answer. An edit answered without an id
                // matches no record, so that record stays in flight until the next run resets it.
                if (*kind.sendingUpdated) {
                    if (!uid.isEmpty())
                        record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(syncInfoObjectForUID(uid, kind.className, store));
                } else {
                    // For an add answered with ref 3, the key "3" gives the URI stored when the
                    // batch was built, and the URI gives the record. The ref is turned into a
                    // string first because the map's keys are strings.
                    record = recordAt(store, refMap.value(jsonToString(map.value(QStringLiteral("ref")))).toString());
                    if (record && !uid.isEmpty()) {
                        record->setUid(uid);
                        // Once the uid is stored, the sent-add marker has done its job and is
                        // dropped together with that change.
                        record->setSyncToken(QString());
                    }
                }
                // A refused add stays in flight: the next run sends it again, and the run's
                // results name it among the items not synced.
                const bool refusedAdd = !*kind.sendingUpdated && errorCodeOf(element) != 0;
                // Only a refused add keeps its in-flight mark. A refused edit loses it just as an
                // accepted one does.
                if (record && refusedAdd)
                    noteItemNotSynced(record);
                else if (record)
                    record->setPendingSync(false);
                // Called for accepted elements too, after the record's marks are settled.
                handleErrorResponse(element, title, false, store);
            }
            // One save covers the whole page, so uids, cleared markers and cleared marks are
            // stored together.
            store->saveChanges();
            log(kind.completion, QStringLiteral("%1 sent successfully").arg(kind.plural));
        });
        syncStepDidComplete();
    });
}

// Unlike the sends, this stops on a short page instead of an empty one. With 120 deletions the
// calls send 50, 50 and 20, and the third switches repeating off. With exactly 100, a third call
// is needed, which finds none and sends nothing.
void SyncOperationToodledo::sendDeletedBatch(const SendKind& kind)
{
    log(kind.deleteStep, QStringLiteral("Starting"));
    if (kind.notes && !syncNotesEnabled()) {
        log(kind.deleteStep, QStringLiteral("The 'Sync Notes' setting is disabled.  Skipping."));
        syncStepDidComplete();
        return;
    }
    setRepeatSyncStep(true);
    QVariantMap data;
    QVariantMap reference;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        const auto found = account ? firstObjects(store, store->syncInfoFetchRequestForDeletedObjectsOfType(kind.className, account), kPageSize)
                                   : objectstore::ObjectList();
        log(kind.deleteStep, QStringLiteral("Deleted %1 to send: %2").arg(kind.plural).arg(found.size()));
        // A missing account gives an empty list, which is also shorter than a page, so this one
        // test ends the step in that case too.
        if (found.size() < size_t(kPageSize))
            setRepeatSyncStep(false);
        QVariantList ids;
        QVariantList uris;
        for (const auto& object : found) {
            auto deleted = std::dynamic_pointer_cast<KRDeletedItem>(object);
            if (!deleted)
                continue;
            ids << uidToJson(deleted->uid());
            uris << uriString(deleted);
        }
        // An empty id list is kept out of the map, so the isEmpty test below skips the request.
        if (!ids.isEmpty())
            data.insert(kind.dataKey, ids);
        reference.insert(kDeletedItemObjectIDs, uris);
        store->saveChanges();
    });
    if (data.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    sendRequest(kind.pathRoot + QStringLiteral("/delete.php"), data, reference,
                [this, kind](const Response&, const QVariant& answer, const QVariant& ref, const HttpError& error) {
                    if (error) {
                        logError(kind.deleteCompletion, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
                        logSyncAlert(tr(kind.deleteTitleKey), errorMessageFromFailedRequestError(error), error.domain, error.code, true, nullptr);
                        syncStepDidComplete();
                        return;
                    }
                    if (errorCodeOf(answer) != 0) {
                        // Toodledo refused the whole request: the deletions wait for a later sync,
                        // and this run stops asking.
                        logError(kind.deleteCompletion, QStringLiteral("Error deleting %1: %2")
                                                            .arg(kind.plural, answer.toMap().value(kErrorDescKey).toString()));
                        setRepeatSyncStep(false);
                        syncStepDidComplete();
                        return;
                    }
                    performBlockAndWait([&](KRCalCalendarStore* store) {
                        // Errors on single elements are only logged. If one of 50 ids is refused,
                        // all 50 deletion records are still removed below, since a record left
                        // behind would be fetched again by a later call.
                        if (isList(answer)) {
                            for (const QVariant& element : answer.toList())
                                if (errorCodeOf(element) != 0)
                                    logError(kind.deleteCompletion, QStringLiteral("Error deleting %1: %2")
                                                                        .arg(kind.singular, element.toMap().value(kErrorDescKey).toString()));
                        } else {
                            logError(kind.deleteCompletion, QStringLiteral("The responseObject is not an array"));
                        }
                        const QVariant uris = ref.toMap().value(kDeletedItemObjectIDs);
                        if (isList(uris)) {
                            // A deletion record that no longer exists is passed over.
                            for (const QVariant& uri : uris.toList())
                                if (auto deleted = store->objectWithURI(QUrl(uri.toString())))
                                    store->deleteObject(deleted);
                        } else {
                            logError(kind.deleteCompletion, QStringLiteral("The refDict does not contain the array of KRDeletedItem object IDs"));
                        }
                        store->saveChanges();
                    });
                    syncStepDidComplete();
                });
}

// Called for a refused add. It drops the sent-add marker and adds the item's title to the run's
// results, but leaves pendingSync alone, since the caller relies on that mark staying on.
void SyncOperationToodledo::noteItemNotSynced(const std::shared_ptr<KRAbstractSyncInfo>& record)
{
    // Refused, not lost: nothing at Toodledo is this item.
    record->setSyncToken(QString());
    const auto source = record->sourceObject();
    m_itemsNotSynced << ToodledoText::titleOrUntitled(source ? source->stringForKey(QStringLiteral("title")) : QString());
    // The whole list is stored again after each addition, so the result holds every title noted so
    // far.
    setResult(kSyncResultItemsNotSynced, m_itemsNotSynced);
}

// ---- Completion ----

void SyncOperationToodledo::stopSyncingNotes()
{
    // Runs its clean-up only while the notes setting is off. It removes this account's records of
    // notes that have a uid, and the notes themselves where no other account uses them.
    const QString method = QStringLiteral("stopSyncingNotes");
    log(method, QStringLiteral("Starting"));
    if (syncNotesEnabled()) {
        log(method, QStringLiteral("Notes syncing is enabled, nothing to do here."));
        syncStepDidComplete();
        return;
    }
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        if (!account)
            return;
        const auto records = store->objectsForFetchRequest(store->syncInfoFetchRequestForObjectsOfType(QStringLiteral("KRCalNote"), account));
        qint64 removed = 0;
        for (const auto& object : records) {
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object);
            if (!record)
                continue;
            // A note never sent is the user's only copy: it stays, and goes up once notes sync again.
            if (record->uid().isEmpty())
                continue;
            // The note and its links are read before the record is deleted, so the decision does
            // not depend on what the deletion does to them.
            auto note = record->sourceObject();
            bool otherAccounts = false;
            // The note's list can include the record being removed, so that one is left out by
            // comparing pointers. A note linked to this account and one other gives true and
            // stays; a note linked to this account alone gives false and is deleted with its
            // record.
            if (note)
                for (const auto& other : note->objectsForKey(QStringLiteral("syncInfo")))
                    otherAccounts = otherAccounts || (other && other != object);
            store->deleteObject(record);
            // Another account still syncs the note: only this account lets go of it.
            if (note && !otherAccounts)
                store->deleteObject(note);
            // Counts the records let go of, including those whose note stays for another account.
            ++removed;
        }
        log(method, QStringLiteral("Removing local Notes synced from Toodledo: %1").arg(removed));
        // A stamp left here would describe notes that are no longer in the store. It is removed
        // and written back before saveChanges, so the stamp and the deletions go into the same
        // save.
        m_serverState.remove(ToodledoStamp::kLastEditNote);
        storeServerState(store);
        log(method, QStringLiteral("Clearing %1").arg(ToodledoStamp::kLastEditNote));
        store->saveChanges();
    });
    syncStepDidComplete();
}

// Stamps the current time without looking at how earlier steps went, so it belongs after all the
// other steps of a full sync.
void SyncOperationToodledo::fullSyncCompletion()
{
    log(QStringLiteral("fullSyncCompletion"), QStringLiteral("Starting"));
    setLastFullSyncDate(platform::Clock::now());
    syncStepDidComplete();
}
