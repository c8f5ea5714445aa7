// The outgoing record steps of the cloud engine: changed records in batches, deletions, and the
// clean-up of records the fetch could not apply.
//
// Each step prepares at most one batch per run inside a store block, marks and saves it before
// the request leaves, and repeats itself until its kind walk passes the last position. Records
// the service cannot take (texts too long) and batches it refused are left out for the rest of
// the run, so the walk always moves on. Sends never move the server date states: those say
// what this device has fetched, and a send's "lastSeen" would skip changes other devices made
// after this run's fetch.
#include "objectstore/ManagedObjectContext.h"
#include "sync/cloud/SyncOperationKROnline.h"

#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalNote.h"
#include "model/KRSyncAccount.h"
#include "objectstore/predicate/Predicate.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStore.h"

#include <QJsonArray>
#include <QJsonDocument>

using objectstore::ObjectPtr;
namespace dispatch = platform::dispatch;
namespace sendKinds = KROnlineSendKinds;

namespace kroSend {

const QString kFailedSendingData = QStringLiteral("Failed Sending Data");
const QString kDeleteBadObjectsMark = QStringLiteral("deleteBadObjects");

QString tr(const QString& key) { return platform::strings::localizedString(key); }
bool syncLogging() { return KRLogging::isEnabled(KRLoggingSync); }
QString uriOf(const ObjectPtr& object) { return object->uriRepresentation().toString(); }

// Up to `count` objects from the front of the list; URIs that no longer resolve are dropped.
objectstore::ObjectList takePrefetched(QStringList& list, int count, KRCalCalendarStore* store)
{
    objectstore::ObjectList out;
    while (int(out.size()) < count && !list.isEmpty()) {
        const QString uri = list.takeFirst();
        if (auto object = store->objectWithURI(uri); object && !object->isDeleted())
            out.push_back(object);
    }
    return out;
}

// Up to kBatchSize results of the request that are not left out for this run.
objectstore::ObjectList fetchNotLeftOut(const KRFetchRequestPtr& request, const QSet<QString>& leftOut, KRCalCalendarStore* store)
{
    objectstore::ObjectList out;
    if (!request)
        return out;
    request->setFetchLimit(sendKinds::kBatchSize + int(leftOut.size()));
    for (const auto& object : store->objectsForFetchRequest(request)) {
        if (int(out.size()) == sendKinds::kBatchSize)
            break;
        if (leftOut.isEmpty() || !leftOut.contains(uriOf(object)))
            out.push_back(object);
    }
    // The batch's items in one read; their lists (records, tags) are then read for all of them
    // at the first use, not one query each.
    if (out.size() > 1)
        store->managedObjectContext()->prefetchRelationships(out, {QStringLiteral("sourceObject")});
    return out;
}

QString sessionQuery(const QVariantMap& session)
{
    return QStringLiteral("sessionID=") + SyncOperationKROnline::encodeQuery(session.value(QStringLiteral("sessionID")).toString());
}

// A request that failed in transport ends the run: the batch stays in flight for the next one.
void reportFailedSend(SyncOperationKROnline& op, const QString& where, const platform::http::HttpError& error)
{
    KR_LOG_ERROR(QStringLiteral("[SyncOperationKROnline %1]  Error: %2").arg(where, SyncOperation::sanitizedErrorText(error.message)));
    op.logSyncAlert(tr(kFailedSendingData), SyncOperationKROnline::errorMessageFromFailedRequestError(error), error.domain, error.code, true,
                    nullptr);
}

// One store block over the confirmed batch: `apply` for each object still in the store, then a save.
void applyToBatch(SyncOperationKROnline& op, const QStringList& uris, const QString& storeName, const QString& where,
                  const std::function<void(const ObjectPtr&, KRCalCalendarStore*)>& apply)
{
    op.performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(storeName);
        for (const QString& uri : uris)
            if (auto object = store->objectWithURI(uri))
                apply(object, store);
        if (store->saveChanges().isError())
            KR_LOG_ERROR(QStringLiteral("[SyncOperationKROnline %1]  Could not save the confirmed batch").arg(where));
    });
}

} // namespace kroSend

// ---- Changed records ----

QByteArray KROnlineSendBatch::body(const QString& kindName) const
{
    // Written by hand: a JSON object from Qt sorts its keys, and records keep "uid" first.
    QByteArray out = "{" + QJsonDocument(QJsonArray{kindName}).toJson(QJsonDocument::Compact).chopped(1).mid(1) + ":[";
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i)
            out += ',';
        out += records[i].toJson();
    }
    out += "]}";
    return out;
}

KROnlineSendBatch prepareNextSendBatch(KROnlineSendState& s, KRCalCalendarStore* store, const std::shared_ptr<KRSyncAccount>& account)
{
    KROnlineSendBatch out;
    for (;;) {
        // 1. The kind: stay while its last batch was full.
        if (!s.isMoreOfThisKind) {
            s.sendPosition = sendKinds::nextEditPosition(s.sendPosition);
            s.prefetched.reset();
            s.kind = sendKinds::editKindAtPosition(s.sendPosition);
            if (!s.kind) {
                out.walkEnded = true;
                return out;
            }
            if (s.kind->name == QStringLiteral("notes")) {
                // Notes and voice notes share a class; the service keeps them apart.
                s.notesToSend.clear();
                s.voiceNotesToSend.clear();
                const auto request = store->syncInfoFetchRequestForChangedObjectsOfTypes(s.kind->classes, account);
                for (const auto& object : store->objectsForFetchRequest(request)) {
                    auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object);
                    auto note = record ? std::dynamic_pointer_cast<KRCalNote>(record->sourceObject()) : nullptr;
                    if (!note || s.leftOut.contains(kroSend::uriOf(object)))
                        continue;
                    (note->isVoiceNote() ? s.voiceNotesToSend : s.notesToSend) << kroSend::uriOf(object);
                }
                s.prefetched = s.notesToSend;
            } else if (s.kind->name == QStringLiteral("voiceNotes")) {
                s.prefetched = s.voiceNotesToSend;
            }
        }

        // 2. Candidates.
        const objectstore::ObjectList candidates =
            s.prefetched ? kroSend::takePrefetched(*s.prefetched, sendKinds::kBatchSize, store)
                         : kroSend::fetchNotLeftOut(store->syncInfoFetchRequestForChangedObjectsOfTypes(s.kind->classes, account), s.leftOut, store);
        s.isMoreOfThisKind = int(candidates.size()) == sendKinds::kBatchSize;
        if (candidates.empty())
            continue;
        out.candidates = qint64(candidates.size());

        // 3. Records, marks and the save, before the request leaves.
        s.pending.clear();
        for (const auto& object : candidates) {
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object);
            if (!record)
                continue;
            // One the kind cannot write (no uid, calendar, owner ...) stops needing sync: it
            // would fail the same way every run.
            const std::optional<KROnlineRecord> built = s.kind->outgoing ? s.kind->outgoing(record->sourceObject(), account, store) : std::nullopt;
            if (!built || built->isEmpty()) {
                record->setNeedsSync(false);
                continue;
            }
            const QString title = built->value(QStringLiteral("title")).toString();
            const QString url = built->value(QStringLiteral("url")).toString();
            const QString tooLong = title.size() >= sendKinds::kMaxTextLength ? QStringLiteral("title")
                                    : url.size() >= sendKinds::kMaxTextLength ? QStringLiteral("url")
                                                                             : QString();
            if (!tooLong.isEmpty()) {
                s.leftOut.insert(kroSend::uriOf(object));
                KR_LOG_WARN(QStringLiteral("[SyncOperationKROnline sendObjectsToKRO]  Object's %1 was over 500 characters: %2").arg(tooLong, record->uid()));
                out.heldBack.append({title, tooLong});
                continue;
            }
            out.records << *built;
            record->setPendingSync(true);
            record->setNeedsSync(false);
            s.pending << kroSend::uriOf(object);
        }
        if (store->saveChanges().isError())
            KR_LOG_ERROR(QStringLiteral("[SyncOperationKROnline sendObjectsToKRO]  Could not save the marks of the batch"));
        return out;
    }
}

void SyncOperationKROnline::sendObjectsToKRO()
{
    const QString where = QStringLiteral("sendObjectsToKRO");
    KROnlineSendState& s = m_sendState;
    setRepeatSyncStep(true);
    KROnlineSendBatch prepared;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("Corvane Sync: sending objects"));
        const auto account = syncAccountWithStore(store);
        if (!account) {
            logError(where, QStringLiteral("No account, skipping"));
            s.sendPosition = sendKinds::kLastPosition + 1;
            prepared.walkEnded = true;
            return;
        }
        prepared = prepareNextSendBatch(s, store, account);
    });
    if (prepared.walkEnded)
        setRepeatSyncStep(false);
    if (prepared.candidates > 0 && kroSend::syncLogging())
        updateSyncObjectCountForKey(QStringLiteral("Sent %1").arg(s.kind->name), prepared.candidates);
    if (!prepared.heldBack.isEmpty())
        m_didNotSyncAllItems = true;

    // The held-back records' alerts, on the main queue like every alert the user sees.
    for (const KROnlineSendBatch::HeldBack& h : prepared.heldBack) {
        std::weak_ptr<SyncOperation> weak = weak_from_this();
        const QString text = kroSend::tr(h.textKey == QStringLiteral("title") ? QStringLiteral("KROTooLongTitle") : QStringLiteral("KROTooLongURL"));
        const qint64 style = m_alertPresentationStyle;
        dispatch::mainQueue().async([weak, h, text, style] {
            if (auto self = weak.lock())
                self->logSyncAlert(h.title, text, KROSyncErrorDomain, 0, false, unsigned(style), nullptr);
        });
    }

    if (prepared.records.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    const KROnlineKind* kind = s.kind;
    sendRequest(QStringLiteral("%1?%2").arg(kind->name, kroSend::sessionQuery(m_sessionStartResponse)), "POST", prepared.body(kind->name),
                [this, where, kind](const Response&, const QVariant& answer, const HttpError& error) {
                    if (error) {
                        kroSend::reportFailedSend(*this, where, error);
                        syncStepDidComplete();
                        return;
                    }
                    // A refused batch stays in flight; the next run's reset offers it again.
                    if (handleErrorResponse(answer, kroSend::tr(kroSend::kFailedSendingData), kind->critical)) {
                        syncStepDidComplete();
                        return;
                    }
                    if (answer.typeId() != QMetaType::QVariantMap) {
                        KR_LOG_WARN(QStringLiteral("[SyncOperationKROnline %1]  The answer for %2 is not a record, the batch stays unconfirmed")
                                        .arg(where, kind->name));
                        syncStepDidComplete();
                        return;
                    }
                    kroSend::applyToBatch(*this, m_sendState.pending, QStringLiteral("Corvane Sync: sending objects complete"), where,
                                          [](const ObjectPtr& object, KRCalCalendarStore*) {
                                              if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object))
                                                  record->setPendingSync(false);
                                          });
                    syncStepDidComplete();
                });
}

// ---- Deletions and bad objects ----

void SyncOperationKROnline::sendDeletedObjectsToKRO()
{
    const QString where = QStringLiteral("sendDeletedObjectsToKRO");
    KROnlineSendState& s = m_sendState;
    setRepeatSyncStep(true);
    s.pending.clear();
    QString query;

    performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("Corvane Sync: sending deleted objects"));
        const auto account = syncAccountWithStore(store);
        if (!account) {
            logError(where, QStringLiteral("No account, skipping"));
            setRepeatSyncStep(false);
            return;
        }
        for (;;) {
            if (!s.isMoreOfThisKind) {
                s.deletePosition = sendKinds::nextDeletePosition(s.deletePosition);
                s.kind = sendKinds::deleteKindAtPosition(s.deletePosition);
                if (!s.kind) {
                    setRepeatSyncStep(false);
                    return;
                }
            }
            auto request = store->syncInfoFetchRequestForDeletedObjectsOfTypes(s.kind->classes, account);
            if (request && !s.kind->tombstoneFilter.isEmpty())
                request->setPredicate(objectstore::Predicate::andPredicate(
                    {request->predicate(), objectstore::Predicate::fromFormat(s.kind->tombstoneFilter)}));
            const objectstore::ObjectList tombstones = kroSend::fetchNotLeftOut(request, s.leftOut, store);
            s.isMoreOfThisKind = int(tombstones.size()) == sendKinds::kBatchSize;
            if (tombstones.empty())
                continue;
            if (kroSend::syncLogging())
                updateSyncObjectCountForKey(QStringLiteral("Sent_deleted %1").arg(s.kind->name), qint64(tombstones.size()));
            query = kroSend::sessionQuery(m_sessionStartResponse);
            for (const auto& object : tombstones) {
                auto tombstone = std::dynamic_pointer_cast<KRDeletedItem>(object);
                if (!tombstone || tombstone->uid().isEmpty())
                    continue;
                query += QStringLiteral("&id=") + encodeQuery(tombstone->uid());
                s.pending << kroSend::uriOf(object);
            }
            return;
        }
    });

    if (s.pending.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    const KROnlineKind* kind = s.kind;
    sendRequest(QStringLiteral("%1?%2").arg(kind->name, query), "DELETE", {},
                [this, where](const Response&, const QVariant& answer, const HttpError& error) {
                    KROnlineSendState& st = m_sendState;
                    if (error) {
                        kroSend::reportFailedSend(*this, where, error);
                        syncStepDidComplete();
                        return;
                    }
                    // Refused: the tombstones wait for the next sync, out of this run's walk.
                    if (handleErrorResponse(answer, kroSend::tr(kroSend::kFailedSendingData), false)) {
                        for (const QString& uri : std::as_const(st.pending))
                            st.leftOut.insert(uri);
                        syncStepDidComplete();
                        return;
                    }
                    kroSend::applyToBatch(*this, st.pending, QStringLiteral("Corvane Sync: finished sending deleted objects"), where,
                                          [](const ObjectPtr& tombstone, KRCalCalendarStore* store) { store->deleteObject(tombstone); });
                    syncStepDidComplete();
                });
}

void SyncOperationKROnline::deleteBadObjects()
{
    const QString where = QStringLiteral("deleteBadObjects");
    KROnlineSendState& s = m_sendState;
    stepDictionary().insert(kroSend::kDeleteBadObjectsMark, true);
    if (syncStepIteration() == 1) {
        s.deletePosition = 0;
        s.isMoreOfThisKind = false;
        s.badObjectsToSend.clear();
    }
    setRepeatSyncStep(true);
    s.pending.clear();

    // No store work to prepare: the bad uids were collected by the fetch.
    for (;;) {
        if (!s.isMoreOfThisKind) {
            s.deletePosition = sendKinds::nextDeletePosition(s.deletePosition);
            s.kind = sendKinds::deleteKindAtPosition(s.deletePosition);
            if (!s.kind) {
                setRepeatSyncStep(false);
                syncStepDidComplete();
                return;
            }
            s.badObjectsToSend.clear();
            for (const QVariant& uid : m_badObjects.value(s.kind->name).toList())
                s.badObjectsToSend << uid.toString();
        }
        while (s.pending.size() < sendKinds::kBatchSize && !s.badObjectsToSend.isEmpty())
            s.pending << s.badObjectsToSend.takeFirst();
        s.isMoreOfThisKind = !s.badObjectsToSend.isEmpty();
        if (!s.pending.isEmpty())
            break;
    }

    QString query = kroSend::sessionQuery(m_sessionStartResponse);
    for (const QString& uid : std::as_const(s.pending))
        query += QStringLiteral("&id=") + encodeQuery(uid);
    sendRequest(QStringLiteral("%1?%2").arg(s.kind->name, query), "DELETE", {},
                [this, where](const Response&, const QVariant& answer, const HttpError& error) {
                    // Only a clean answer lets the local copies go; a failure leaves them for
                    // the next fetch to offer again.
                    if (error) {
                        logError(where, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
                        syncStepDidComplete();
                        return;
                    }
                    const QVariant serviceError = answer.toMap().value(QStringLiteral("error"));
                    if (!serviceError.toMap().isEmpty() || answer.typeId() != QMetaType::QVariantMap) {
                        logError(where, QStringLiteral("Error: the service did not confirm the deletion of %1 %2")
                                            .arg(m_sendState.pending.size())
                                            .arg(m_sendState.kind ? m_sendState.kind->name : QString()));
                        syncStepDidComplete();
                        return;
                    }
                    const QStringList uids = m_sendState.pending;
                    performBlockAndWait([&](KRCalCalendarStore* store) {
                        store->setName(QStringLiteral("Corvane Sync: delete bad objects finished"));
                        for (const QString& uid : uids) {
                            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(syncInfoObjectForUID(uid, QString(), store));
                            if (!record)
                                continue;
                            if (auto object = record->sourceObject())
                                store->deleteObject(object);
                            store->deleteObject(record);
                        }
                        if (store->saveChanges().isError())
                            logError(where, QStringLiteral("Could not delete the bad objects locally"));
                    });
                    syncStepDidComplete();
                });
}
