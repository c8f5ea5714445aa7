#pragma once
// What the cloud engine's outgoing steps keep between the runs of a step: the kind walk of the
// send and deletion steps, the batch in flight, what is left out for the rest of the run, and
// the preferences of this run. Touched on the operation's sync queue only.
#include "platform/time/TimeValue.h"
#include "sync/cloud/KROnlineSendKinds.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

struct KROnlineSendState {
    // ---- The kind walks (positions of KROnlineSendKinds) ----
    int sendPosition = 0;
    int deletePosition = 0;
    const KROnlineKind* kind = nullptr; // the kind of the batch being prepared or in flight
    bool isMoreOfThisKind = false;      // the last batch was full: stay on the kind
    // Object URIs of sync records to draw batches from instead of a store fetch.
    std::optional<QStringList> prefetched;
    QStringList notesToSend;
    QStringList voiceNotesToSend;

    // The batch in flight: object URIs of sync records or tombstones, or bad uids.
    QStringList pending;
    // Records and tombstones held back or refused in this run: never fetched again in it, so a
    // full batch of them cannot keep the walk on one kind.
    QSet<QString> leftOut;
    // Bad uids of the kind being cleaned up, consumed from the front.
    QStringList badObjectsToSend;

    // ---- Attachments: object URIs of their sync records ----
    QStringList attachmentsToSend; // every changed attachment that gets a record
    QStringList binaryFilesToSend; // pictures and recordings whose file is not up yet
    QStringList contactsToSend;    // contacts whose card is not up yet
    QStringList uploadURLs;        // addresses the service handed out, one per file
    // Fetched attachments whose contact or file is not here yet.
    QVariantList contactsToFetch;    // {"attachmentUid", "contactUid"}
    QVariantList binaryFilesToFetch; // {"attachmentUid", "blobInfo"}
    QHash<QString, QString> contactUIDRecordIDCache; // cloud contact uid -> address-book id

    // ---- Preferences ----
    QVariantMap preferencesFromKRO;
    QVariantMap preferencesToApplyLocally;
    std::optional<platform::TimeValue> lastPreferencesEditDate;
    bool didFailSyncingPreferences = false;
};

class KRCalCalendarStore;
class KRSyncAccount;

// One prepared batch of changed records.
struct KROnlineSendBatch {
    struct HeldBack {
        QString title;
        QString textKey; // "title" or "url"
    };
    QList<KROnlineRecord> records; // each in its kind's own form
    QList<HeldBack> heldBack; // records held back for a text of 500 characters or more
    qint64 candidates = 0;    // records examined
    bool walkEnded = false;   // no kind has changed records left

    // The request body {"<kind>": [records]}, each record's keys in the order written.
    QByteArray body(const QString& kindName) const;
};

// Moves the send walk to the kind with changed records (staying on one whose last batch was
// full) and prepares its next batch in `store`: records built, the sent ones marked in flight
// (their URIs in state.pending), held-back ones left out for the run, and the store saved.
// Inside a store block of the engine.
KROnlineSendBatch prepareNextSendBatch(KROnlineSendState& state, KRCalCalendarStore* store, const std::shared_ptr<KRSyncAccount>& account);
