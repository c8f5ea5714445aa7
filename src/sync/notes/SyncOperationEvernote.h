#pragma once
// The note service's sync engine. The scheduler's factory never makes it: a caller constructs it
// with make() and queues it like any other operation.
//
// A run signs in, reads the stored position and the service's sync state and decides between a
// full fetch (from 0, then this account's objects the service no longer has are removed), an
// incremental one (from the stored count, with the expunged lists) and none; it sends notebooks
// before fetching and notes and deletions after. The position is stored after each notes chunk
// that has more to come and, at the end, only when both fetch passes finished cleanly.
//
// Fetched notes come without bodies and resource data: each changed note's body is asked for on
// its own, a note in the trash counts as deleted, and each missing resource file is downloaded to
// a temporary file, checked against its MD5 body hash and renamed into place.
//
// Sends go one object per pass; an object a pass cannot send, or whose send failed, is passed
// over for the rest of the run (logged) and left for the next.
//
// Threads: steps and every service continuation run on the operation's serial sync queue, so the
// run's fields below are touched by one thread at a time; store work runs in performBlockAndWait.
#include "objectstore/Error.h"
#include "sync/core/SyncOperation.h"
#include "sync/core/SyncRecordLookup.h"
#include "sync/notes/EDAMTypes.h"
#include "sync/notes/EvernoteObjectTransformer.h"
#include "sync/notes/NoteChunkRecords.h"

#include <QSet>

#include <memory>
#include <optional>

class EvernoteNoteStore;
class KRSyncAccountEvernote;
class KRTag;

extern const QString kSyncTypeFetchNotebooks;

// Keys of the account's serverState.
extern const QString kEvernoteServerFullSyncKey;
extern const QString kEvernoteUpdateCountUSNKey;
extern const QString kEvernoteRedownloadTagsKey;
extern const QString kEvernoteStacksAreSyncedKey;

enum class ENDataType { Notebook = 0, Notes = 1 };

class SyncOperationEvernote : public SyncOperation {
public:
    static const QString kErrorDomain;
    static constexpr qint32 kEvernoteMaxSyncChunk = 128;
    static constexpr int kEvernoteMaxNotebooksToSend = 1;
    static constexpr int kEvernoteMaxNotesToSend = 1;
    // Bodies above this are logged and the note skipped.
    static constexpr qsizetype kMaxNoteContentBytes = 25 * 1024 * 1024;

    static std::shared_ptr<SyncOperationEvernote> make(const std::shared_ptr<KRSyncAccountEvernote>& account, const QString& type,
                                                       std::weak_ptr<SyncOperationDelegate> delegate = {});
    ~SyncOperationEvernote() override;

    bool isNotebookGUIDSyncable(const QString& guid) const;
    bool isSyncDateSyncableForNote(const objectstore::ObjectPtr&) const { return true; }
    void handleEvernoteError(const edam::EDAMError& error, bool stopOnError, const QString& object = QString());
    // The conditional sync log, for the object mapping.
    void log(const QString& text) const { conditionalLog(text); }

    // The account's object under a GUID. While a chunk's notes are applied, this account's note
    // and notebook records are read once for the chunk instead of one lookup per note.
    objectstore::ObjectPtr objectForGUID(const QString& guid, const QString& className, KRCalCalendarStore* store) const;
    // Gives an object made from the service its record with the GUID (kept in the chunk's lookup).
    // `account`: the store's account when the caller has it at hand.
    void setGUID(const QString& guid, const objectstore::ObjectPtr& object, KRCalCalendarStore* store, KRSyncAccount* account = nullptr);
    // When the account's record of the object known under the GUID was last synced (the chunk's
    // record values, while one is applied); nullopt without record or date.
    std::optional<platform::TimeValue> lastSyncedForGUID(const QString& guid, const objectstore::ObjectPtr& object, KRCalCalendarStore* store) const;
    // A note's "updated" from the service on this machine's clock: the service stamps with its
    // own, whose distance from ours the sync state's "currentTime" gave.
    // A chunk's note this side created whose answer was lost (the same title, no record yet):
    // the local note's record takes its GUID and the local version goes up as a change. True
    // when it was.
    bool adoptUnansweredCreate(const edam::Note& note, KRCalCalendarStore* store);
    // The sync token of a note record sent as new until its answer comes.
    static const QString kSentAsNewMark;
    platform::TimeValue serviceTimeHere(qint64 serviceTimestamp) const;

    // One fetched notes chunk applied to the store as the fetch step applies it, the notes' bodies
    // already in place and resources only collected (benchmarks). The save's error, if any.
    objectstore::Error applyNotesChunk(const edam::SyncChunk& chunk, KRCalCalendarStore* store);

    // For tests: every note goes through objects when false (the row path's reference).
    void setWritesNotesAsRows(bool rows) { m_notesAsRows = rows; }
    // For tests and benchmarks: how many notes the last chunk wrote as rows (or left unchanged).
    size_t notesWrittenAsRows() const { return m_notesWrittenAsRows; }

    // For tests: the run's decisions.
    bool performingFullSync() const { return m_performingENFullSync; }
    bool shouldFetch() const { return m_shouldFetch; }

protected:
    StepTable defineSyncSteps() override;
    void setAccountSpecificDataForAccount(const std::shared_ptr<KRSyncAccount>& account, QVariantMap& snapshot) override;

public:
    SyncOperationEvernote(); // through make()

private:

    // ---- Steps ----
    void authenticate();
    void checkServerStateForSyncPosition();
    void checkForDefaultNoteBook();
    void checkForUpgrade();
    void sendNotebooksToEvernote();
    void fetchNoteBooks() { fetchItems(ENDataType::Notebook); }
    void fetchNotes() { fetchItems(ENDataType::Notes); }
    void sendNotesToEvernote();
    void sendDeletedNotesToEvernote();
    void fullSyncCompletion();

    // ---- Fetch ----
    void fetchItems(ENDataType kind);
    void fetchContents(ENDataType kind, std::shared_ptr<edam::SyncChunk> chunk, size_t index);
    void applyChunk(ENDataType kind, const std::shared_ptr<edam::SyncChunk>& chunk);
    // Applies and saves a chunk; the save's error, if any (the store then rolled the chunk back).
    objectstore::Error handleEvernoteChunk(ENDataType kind, const edam::SyncChunk& chunk, KRCalCalendarStore* store,
                                           std::vector<edam::Resource>& resources);
    void updateLocalTags(const std::vector<edam::Tag>& tags, KRCalCalendarStore* store);
    void updateLocalNotebooks(const std::vector<edam::Notebook>& notebooks, KRCalCalendarStore* store);
    void updateLocalNotes(const std::vector<edam::Note>& notes, KRCalCalendarStore* store, std::vector<edam::Resource>& resources);
    QSet<QString> writeNotesAsRows(const std::vector<edam::Note>& notes, const EvernoteObjectTransformer::NoteTargets& targets,
                                   KRCalCalendarStore* store, const QSet<QString>& leftOut);
    void deleteLocalObjects(const QStringList& guids, const QString& className, KRCalCalendarStore* store);
    void unsetLocalTag(const QStringList& guids, KRCalCalendarStore* store);
    void removeObjectsNotSeen(ENDataType kind);
    void downloadResources(ENDataType kind, std::shared_ptr<std::vector<edam::Resource>> resources, size_t index);
    void endFetchStep(ENDataType kind);
    QVariantMap serverStateWithPosition(qint64 fullSyncBefore, qint32 updateCount) const;

    // ---- Send ----
    enum class Pass { Notebooks, Notes };
    void sendPass(Pass pass);
    void recordCreatedGUID(Pass pass, const objectstore::ObjectID& objectID, const objectstore::ObjectID& recordID, const QString& guid);
    void confirmRecord(const objectstore::ObjectID& recordID);
    void skipRecord(const objectstore::ObjectID& recordID, const QString& why);

    std::shared_ptr<EvernoteNoteStore> noteStore();

    // ---- Copied from the account at construction ----
    bool m_syncTags = false;
    QStringList m_syncAccountNoteBooksToSync;
    QVariantMap m_syncAccountServerState;
    QVariantMap m_syncAccountClientDateStates;
    QString m_resourceDirectory;
    bool m_hasDefaultFolder = false;

    EvernoteObjectTransformer m_transformer{this};
    std::shared_ptr<EvernoteNoteStore> m_noteStore;

    // ---- The run (sync queue only) ----
    QString m_guidDefaultNotebook;
    bool m_redownloadTags = false;
    bool m_shouldFetch = true;
    qint64 m_serverSyncTime = 0;
    double m_serverClockOffset = 0; // the service's clock minus ours, seconds (from getSyncState)
    qint32 m_serverUpdateCountUSN = 0;
    bool m_performingENFullSync = false;
    qint64 m_lastServerSyncTime = 0;
    qint32 m_lastServerUpdateCountUSN = 0;
    qint32 m_runStartUSN = 0;       // where both fetch passes start
    qint32 m_fetchUSN = 0;          // the running pass's position
    bool m_fetchPassClean[2] = {false, false};
    bool m_fetchFailed = false;
    bool m_moreChunks = false;      // the last chunk said more follow
    QSet<QString> m_seenGUIDs[2];   // full sync: what the service still has, per pass
    bool m_isSendingUpdatedNotebooks = false;
    bool m_isSendingUpdatedNotes = false;
    QSet<objectstore::ObjectID> m_skippedRecords; // passed over for the rest of this run
    // Notes sent as new whose answer never came, by title -> record URIs; read at the first chunk.
    std::optional<QMultiHash<QString, QString>> m_unansweredCreates;
    bool m_syncStateRead = false; // this run asked the service's state (and fetched what changed)
    SyncRecordLookup m_chunkRecords; // notebooks, while updateLocalNotes runs
    NoteChunkRecords m_chunkNotes;   // the chunk's note records as values, while updateLocalNotes runs
    bool m_notesAsRows = true;
    size_t m_notesWrittenAsRows = 0;
};
