/*
 * Answers, for one chunk of notes, which GUIDs the account already holds records for and which
 * notes they name, using two bulk reads. load first gives every asked GUID an empty entry, fills
 * entries from the record rows, and then attaches the notes as objects. The lookups read that hash
 * without going back to the store. A failed read clears the hash, so knows() turns false and
 * callers fall back to the store. remember adds notes that get their record while the chunk is
 * being applied.
 */
#include "sync/notes/NoteChunkRecords.h"

#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "objectstore/FetchRows.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStore.h"

namespace {
const QString kRecordsNoteClass = QStringLiteral("KRCalNote");
const QString kRecordUIDKey = QStringLiteral("uid");
const QString kRecordSourceKey = QStringLiteral("sourceObject");
const QString kRecordLastModifiedKey = QStringLiteral("lastModified");
const QString kRecordSelfKey = QStringLiteral("self");
const QString kRecordNeedsSyncKey = QStringLiteral("needsSync");
} // namespace

bool NoteChunkRecords::load(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QStringList& guids)
{
    clear();
    if (!store || !account)
        return false;
    m_entries.reserve(guids.size());
    // The empty entry tells a GUID without a record from one that was not asked about: asked for a
    // and b, with a record for a alone, knows(b) is true and hasRecord(b) is false.
    for (const QString& guid : guids)
        m_entries.insert(guid, Entry{});
    if (guids.isEmpty()) {
        m_loaded = true;
        return true;
    }
    // Phase 1: the records' rows (saved values), by GUID.
    auto* context = store->managedObjectContext();
    const auto request = store->syncInfoFetchRequestForObjectsOfType(kRecordsNoteClass, account);
    // The store's own predicate stays in force, so the GUID list narrows the account's note
    // records and does not replace that limit.
    request->setPredicate(objectstore::Predicate::andPredicate(
        {request->predicate(), objectstore::Predicate::fromFormat(QStringLiteral("uid IN %@"), {QVariant(QVariantList(guids.begin(), guids.end()))})}));
    // The enumerators are the column indexes of a row, so their order has to match the property
    // list below: Source, 1, is the second property.
    enum Column { UID, Source, LastModified, Record, NeedsSync };
    request->setPropertiesToFetch({objectstore::PropertyToFetch(kRecordUIDKey), objectstore::PropertyToFetch(kRecordSourceKey),
                                   objectstore::PropertyToFetch(kRecordLastModifiedKey), objectstore::PropertyToFetch(kRecordSelfKey),
                                   objectstore::PropertyToFetch(kRecordNeedsSyncKey)});
    objectstore::Error error;
    const bool read = objectstore::fetchRows(*context, *request, [&](const objectstore::FetchedRow& row) {
        Entry entry;
        QString uid;
        // A record this context holds in memory answers with its own values (deleted or changed).
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(context->objectRegisteredForID(row.objectID(Record)));
        if (record && !record->isFault()) {
            // Returning leaves the empty entry in place, so the GUID counts as having no record
            // although its saved row still exists.
            if (record->isDeleted())
                return;
            uid = record->uid();
            entry.source = record->objectIDForKey(kRecordSourceKey);
            if (!record->valueForKey(kRecordLastModifiedKey).isNull())
                entry.lastSynced = record->lastModified();
            entry.needsSync = record->needsSync();
        } else {
            uid = row.value(UID).toString();
            entry.source = row.objectID(Source);
            if (const QVariant date = row.value(LastModified); !date.isNull())
                entry.lastSynced = date.toDouble();
            entry.needsSync = row.value(NeedsSync).toInt() != 0;
        }
        const auto found = m_entries.find(uid);
        if (uid.isEmpty() || found == m_entries.end())
            return;
        entry.hasRecord = true;
        *found = std::move(entry);
    }, &error);
    if (!read) {
        KR_LOG_ERROR(QStringLiteral("EN Sync: reading the chunk's note records failed: %1").arg(error.description()));
        clear();
        return false;
    }
    // Phase 2: their notes, with what applying one reads of it, in a few queries.
    std::vector<objectstore::ObjectID> ids;
    ids.reserve(size_t(m_entries.size()));
    for (const Entry& entry : std::as_const(m_entries))
        if (!entry.source.isNull())
            ids.push_back(entry.source);
    objectstore::ObjectList notes;
    if (!ids.empty()) {
        notes = context->existingObjectsWithIDs(ids, &error);
        if (error.isError()) {
            KR_LOG_ERROR(QStringLiteral("EN Sync: reading the chunk's notes failed: %1").arg(error.description()));
            clear();
            return false;
        }
        context->prefetchRelationships(notes, {QStringLiteral("notesInfo"), QStringLiteral("tags")});
    }
    QHash<objectstore::ObjectID, objectstore::ObjectPtr> byID;
    byID.reserve(qsizetype(notes.size()));
    for (const auto& note : notes)
        byID.insert(note->objectID(), note);
    // An ID that brought no note leaves entry.note null while hasRecord stays true; setGUID in the
    // sync operation treats that state separately.
    for (Entry& entry : m_entries)
        if (!entry.source.isNull())
            entry.note = byID.value(entry.source);
    m_loaded = true;
    return true;
}

bool NoteChunkRecords::hasRecord(const QString& guid) const
{
    const auto found = m_entries.constFind(guid);
    return found != m_entries.cend() && found->hasRecord;
}

objectstore::ObjectPtr NoteChunkRecords::note(const QString& guid) const
{
    // Deletion is checked at each call, because applying the chunk can delete a note after load
    // has read it.
    const auto found = m_entries.constFind(guid);
    if (found == m_entries.cend() || !found->note || found->note->isDeleted())
        return nullptr;
    return found->note;
}

std::optional<platform::TimeValue> NoteChunkRecords::lastSynced(const QString& guid) const
{
    const auto found = m_entries.constFind(guid);
    return found == m_entries.cend() ? std::nullopt : found->lastSynced;
}

bool NoteChunkRecords::needsSync(const QString& guid) const
{
    const auto found = m_entries.constFind(guid);
    return found != m_entries.cend() && found->needsSync;
}

void NoteChunkRecords::remember(const QString& guid, const objectstore::ObjectPtr& note)
{
    if (!m_loaded || !note)
        return;
    Entry& entry = m_entries[guid];
    entry.hasRecord = true;
    entry.source = note->objectID();
    entry.note = note;
    // The record was just made and no sync date is known for it here, so a date read from an
    // earlier record must not remain.
    entry.lastSynced.reset();
}
