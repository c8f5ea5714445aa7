#pragma once
// The service's notes and notebooks as stored notes and notebook projects (type 100), and back.
// A local object is tied to its service object by this account's sync record carrying the GUID.
//
// Incoming notes take the service's title, notebook, tags, dates, read-only state and reminder;
// the body is kept when this side's record changed no earlier than the service's copy.
//
// Threads: only inside the operation's store blocks, with the store given; never saves.
#include "sync/notes/EDAMTypes.h"

#include "objectstore/ObjectID.h"
#include "platform/time/TimeValue.h"

#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

class KRCalCalendar;
class KRCalCalendarStore;
class KRCalNote;
class KRProject;
class KRSyncAccount;
class SyncOperationEvernote;

namespace edam {
// Service times (milliseconds since 1970) and stored dates.
inline qint64 timestampFromTime(platform::TimeValue t) { return qint64(platform::toUDate(t)); }
inline platform::TimeValue timeFromTimestamp(qint64 ms) { return platform::fromUDate(double(ms)); }
} // namespace edam

class EvernoteObjectTransformer {
public:
    static constexpr qint64 kNotebookProjectType = 100;
    static const QString kDefaultNotebookGUIDKey;

    explicit EvernoteObjectTransformer(SyncOperationEvernote* operation) : m_operation(operation) {}

    // What every note of a chunk is filed under, looked up once for the chunk.
    struct NoteTargets {
        std::shared_ptr<KRSyncAccount> account;
        std::shared_ptr<KRCalCalendar> calendar; // the account's notes calendar
        QString defaultNotebookGUID;
    };
    NoteTargets noteTargets(KRCalCalendarStore* store) const;

    // Creates or updates the local note; null (logged) for a Note without GUID.
    std::shared_ptr<KRCalNote> updateLocalNote(const edam::Note& note, KRCalCalendarStore* store) const;
    std::shared_ptr<KRCalNote> updateLocalNote(const edam::Note& note, const NoteTargets& targets, KRCalCalendarStore* store) const;
    // A new note as the rows updateLocalNote would store, for notes whose mapping runs no model
    // logic: a title, a body, no tags, no reminder, no read-only class and a stored notebook (the
    // caller checks that the store ignores every account of the notes calendar, so the note gets
    // no record of another account). Nullopt when the note needs an object. The values follow
    // kNoteRowKeys, kContainerRowKeys and kRecordRowKeys; the new rows' IDs are set with setIDs.
    struct NewNoteRows {
        QVariantList note, container, record;
        void setIDs(const objectstore::ObjectID& newNote, const objectstore::ObjectID& notesContainer);
    };
    static const QStringList kNoteRowKeys, kContainerRowKeys, kRecordRowKeys;
    std::optional<NewNoteRows> newNoteRows(const edam::Note& note, const NoteTargets& targets, KRCalCalendarStore* store) const;
    // A stored note's changes as the rows updateLocalNote and the save would write, under the same
    // conditions as newNoteRows, for a note without tags, reminder pin or another calendar, that
    // stays in its notebook (the caller checks its record: no local change waiting, no record
    // another account would mark). `note` follows kUpdatedNoteRowKeys (the notes container's ID
    // by setContainer when the body takes a new container); `newBody` is that container's text
    // and `oldContainer` the one it replaces (null when none). Nullopt when the note needs its
    // object; `changed` false when updateLocalNote would change nothing.
    struct UpdatedNoteRows {
        objectstore::ObjectID id;
        QVariantList note;
        std::optional<QString> newBody;
        objectstore::ObjectID oldContainer;
        bool changed = false;
        void setContainer(const objectstore::ObjectID& notesContainer);
    };
    static const QStringList kUpdatedNoteRowKeys;
    std::optional<UpdatedNoteRows> updatedNoteRows(const edam::Note& note, const KRCalNote& local, const NoteTargets& targets,
                                                   std::optional<platform::TimeValue> lastSynced, KRCalCalendarStore* store) const;

    std::shared_ptr<KRProject> updateLocalProject(const edam::Notebook& notebook, KRCalCalendarStore* store) const;
    edam::Note evernoteNoteFromLocalNote(const KRCalNote& note, KRCalCalendarStore* store) const;
    edam::Notebook evernoteNotebookFromLocalProject(const KRProject& project, KRCalCalendarStore* store) const;
    static void applyDefaultNotebook(edam::Note& note, const KRSyncAccount& account);

    // Line breaks (CR, LF and the other newline characters) each become one space.
    static QString singleLine(const QString& text);

private:
    // The note's notebook, else the service's default one; null when neither is stored.
    std::shared_ptr<KRProject> notebookFor(const edam::Note& remote, const NoteTargets& targets, KRCalCalendarStore* store) const;
    // No tags, no read-only class, no reminder: nothing the row paths leave to the model.
    static bool hasPlainAttributes(const edam::Note& remote);

    SyncOperationEvernote* m_operation;
};
