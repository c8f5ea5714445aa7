#include "sync/notes/NoteChunkRecords.h"

#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "objectstore/FetchRequest.h"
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
    for (const QString& guid : guids)
        m_entries.insert(guid, Entry{});
    if (guids.isEmpty()) {
        m_loaded = true;
        return true;
    }
    // Phase 1: the records' rows (saved values), by GUID.
    auto* context = store->managedObjectContext();
    const auto request = store->syncInfoFetchRequestForObjectsOfType(kRecordsNoteClass, account);
    request->setPredicate(objectstore::Predicate::andPredicate(
        {request->predicate(), objectstore::Predicate::fromFormat(QStringLiteral("uid IN %@"), {QVariant(QVariantList(guids.begin(), guids.end()))})}));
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
    // Phase 2: their notes' rows; objects only when asked for.
    m_store = store;
    std::vector<objectstore::ObjectID> ids;
    ids.reserve(size_t(m_entries.size()));
    for (const Entry& entry : std::as_const(m_entries))
        if (!entry.source.isNull())
            ids.push_back(entry.source);
    if (!ids.empty() && !readRows(*context, ids)) {
        // The notes go through objects then.
        for (Entry& entry : m_entries)
            entry.row.reset();
    }
    m_loaded = true;
    return true;
}

namespace {
QVariant idList(const std::vector<objectstore::ObjectID>& ids)
{
    QVariantList values;
    values.reserve(qsizetype(ids.size()));
    for (const objectstore::ObjectID& id : ids)
        values << QVariant::fromValue(id);
    return values;
}

objectstore::FetchRequest rowsRequest(const QString& entity, const QString& format, const QVariantList& arguments, const QStringList& keys)
{
    objectstore::FetchRequest request(entity);
    request.setPredicate(objectstore::Predicate::fromFormat(format, arguments));
    std::vector<objectstore::PropertyToFetch> fetched;
    for (const QString& key : keys)
        fetched.emplace_back(key);
    request.setPropertiesToFetch(fetched);
    return request;
}
} // namespace

const QStringList NoteChunkRecords::kPlainKeys{QStringLiteral("title"), QStringLiteral("readOnly"), QStringLiteral("isDateToPinForTask"),
                                               QStringLiteral("createdDate"), QStringLiteral("lastModifiedDate")};

// The notes without tags and their notes containers, in two queries. False (logged) when a read
// fails.
bool NoteChunkRecords::readRows(objectstore::ManagedObjectContext& context, const std::vector<objectstore::ObjectID>& ids)
{
    enum Column { Self, Calendar, Project, NotesInfo, Pin, FirstPlain };
    QStringList keys{QStringLiteral("self"), QStringLiteral("calendar"), QStringLiteral("project"), QStringLiteral("notesInfo"),
                     QStringLiteral("dateToPinOnCalendar")};
    keys += kPlainKeys;
    QHash<objectstore::ObjectID, NoteRow> rows;
    rows.reserve(qsizetype(ids.size()));
    std::vector<objectstore::ObjectID> containers;
    objectstore::Error error;
    const auto notes = rowsRequest(kRecordsNoteClass, QStringLiteral("self IN %@ AND tags.@count == 0"), {idList(ids)}, keys);
    bool read = objectstore::fetchRows(context, notes, [&](const objectstore::FetchedRow& row) {
        NoteRow note;
        note.id = row.objectID(Self);
        note.calendar = row.objectID(Calendar);
        note.project = row.objectID(Project);
        note.notesInfo = row.objectID(NotesInfo);
        note.pinned = !row.value(Pin).isNull();
        for (qsizetype i = 0; i < kPlainKeys.size(); ++i)
            note.values << row.value(int(FirstPlain + i));
        if (!note.notesInfo.isNull())
            containers.push_back(note.notesInfo);
        rows.insert(note.id, std::move(note));
    }, &error);
    QHash<objectstore::ObjectID, std::pair<QString, bool>> texts;
    if (read && !containers.empty()) {
        enum { ContainerSelf, Text, IsHTML };
        const auto request = rowsRequest(QStringLiteral("NotesContainer"), QStringLiteral("self IN %@"), {idList(containers)},
                                         {QStringLiteral("self"), QStringLiteral("notes"), QStringLiteral("isHTMLInternal")});
        read = objectstore::fetchRows(context, request, [&](const objectstore::FetchedRow& row) {
            texts.insert(row.objectID(ContainerSelf), {row.value(Text).toString(), row.value(IsHTML).toBool()});
        }, &error);
    }
    if (!read) {
        KR_LOG_ERROR(QStringLiteral("EN Sync: reading the chunk's notes failed: %1").arg(error.description()));
        return false;
    }
    for (Entry& entry : m_entries) {
        const auto found = rows.find(entry.source);
        if (found == rows.end())
            continue;
        NoteRow& note = *found;
        if (!note.notesInfo.isNull()) {
            const auto text = texts.constFind(note.notesInfo);
            if (text == texts.cend())
                continue; // a link to no row: objects decide
            note.notes = text->first;
            note.notesAreHTML = text->second;
        }
        entry.row = std::move(note);
    }
    return true;
}

// The chunk's notes, with what applying one reads of it, in a few queries.
void NoteChunkRecords::readObjects()
{
    m_objectsRead = true;
    if (!m_loaded || !m_store)
        return;
    std::vector<objectstore::ObjectID> ids;
    ids.reserve(size_t(m_entries.size()));
    for (const Entry& entry : std::as_const(m_entries))
        if (!entry.source.isNull() && !entry.written)
            ids.push_back(entry.source);
    if (ids.empty())
        return;
    auto* context = m_store->managedObjectContext();
    objectstore::Error error;
    const objectstore::ObjectList notes = context->existingObjectsWithIDs(ids, &error);
    if (error.isError()) {
        // Each note is read on its own then (the store's own lookup).
        KR_LOG_ERROR(QStringLiteral("EN Sync: reading the chunk's notes failed: %1").arg(error.description()));
        return;
    }
    context->prefetchRelationships(notes, {QStringLiteral("notesInfo"), QStringLiteral("tags")});
    QHash<objectstore::ObjectID, objectstore::ObjectPtr> byID;
    byID.reserve(qsizetype(notes.size()));
    for (const auto& note : notes)
        byID.insert(note->objectID(), note);
    for (Entry& entry : m_entries)
        if (!entry.source.isNull() && !entry.note)
            entry.note = byID.value(entry.source);
}

bool NoteChunkRecords::hasRecord(const QString& guid) const
{
    const auto found = m_entries.constFind(guid);
    return found != m_entries.cend() && found->hasRecord;
}

objectstore::ObjectPtr NoteChunkRecords::note(const QString& guid)
{
    if (!m_objectsRead)
        readObjects();
    const auto found = m_entries.find(guid);
    if (found == m_entries.end())
        return nullptr;
    if (!found->note && !found->source.isNull() && m_store)
        found->note = m_store->managedObjectContext()->existingObjectWithID(found->source);
    if (!found->note || found->note->isDeleted())
        return nullptr;
    return found->note;
}

const NoteChunkRecords::NoteRow* NoteChunkRecords::row(const QString& guid) const
{
    const auto found = m_entries.constFind(guid);
    return found == m_entries.cend() || !found->row ? nullptr : &*found->row;
}

void NoteChunkRecords::markWritten(const QStringList& guids)
{
    for (const QString& guid : guids)
        if (const auto found = m_entries.find(guid); found != m_entries.end()) {
            found->written = true;
            found->row.reset();
        }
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
    entry.row.reset();
    entry.lastSynced.reset();
}
