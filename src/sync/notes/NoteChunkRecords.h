#pragma once
// The records of a chunk's note GUIDs read as plain values (the note each names, when it was
// last synced, whether a local change waits to be sent) in one query, without an object per
// record: applying a chunk changes the notes, not their records, so only the notes become
// objects. A note made for a new GUID joins the lookup.
//
// Thread rules: the store's queue (inside the operation's store block); one chunk at a time.
#include "objectstore/Forward.h"
#include "objectstore/ObjectID.h"
#include "platform/time/TimeValue.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

class KRCalCalendarStore;

class NoteChunkRecords {
public:
    // Reads the account's note records with one of the GUIDs, then their notes with the notes
    // text and tags. False (logged) when the read fails: nothing is known then, and every GUID is
    // left to the store's own lookup.
    bool load(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QStringList& guids);
    void clear()
    {
        m_entries.clear();
        m_loaded = false;
    }
    // Whether the lookup answers for the GUID; else only the store knows.
    bool knows(const QString& guid) const { return m_loaded && m_entries.contains(guid); }
    // Whether the account holds a live record with the GUID (its note may be gone).
    bool hasRecord(const QString& guid) const;
    // The note known under the GUID, null when none or deleted.
    objectstore::ObjectPtr note(const QString& guid) const;
    // When the note's record was last synced; nullopt when the record holds no date.
    std::optional<platform::TimeValue> lastSynced(const QString& guid) const;
    // Whether the note's record holds a local change waiting to be sent.
    bool needsSync(const QString& guid) const;
    // A note just given its record under the GUID.
    void remember(const QString& guid, const objectstore::ObjectPtr& note);

private:
    struct Entry {
        bool hasRecord = false;
        objectstore::ObjectID source;
        std::optional<platform::TimeValue> lastSynced;
        bool needsSync = false;
        objectstore::ObjectPtr note;
    };
    QHash<QString, Entry> m_entries; // by GUID; the chunk's GUIDs without record have an empty entry
    bool m_loaded = false;
};
