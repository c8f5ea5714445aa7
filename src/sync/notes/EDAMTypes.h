#pragma once
// The note service's structures as this program uses them, with the field ids of the service's
// published interface. Only the fields the sync reads or writes are kept; an absent field stays
// nullopt, so "not sent" and "sent empty" stay apart. Times are the service's: milliseconds since
// 1970-01-01 00:00 UTC.
//
// Threads: plain values; any thread.
#include "sync/notes/EDAMWire.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace edam {

// The service's error codes.
enum EDAMErrorCode : qint32 {
    EDAMUnknown = 1,
    EDAMBadDataFormat = 2,
    EDAMPermissionDenied = 3,
    EDAMInternalError = 4,
    EDAMDataRequired = 5,
    EDAMLimitReached = 6,
    EDAMQuotaReached = 7,
    EDAMInvalidAuth = 8,
    EDAMAuthExpired = 9,
    EDAMDataConflict = 10,
    EDAMENMLValidation = 11,
    EDAMShardUnavailable = 12,
    EDAMRateLimitReached = 19,
};

struct NoteAttributes {
    std::optional<qint64> reminderDoneTime;
    std::optional<qint64> reminderTime;
    std::optional<QString> contentClass;

    Struct toStruct() const;
    static NoteAttributes fromStruct(const Struct& s);
};

struct ResourceData {
    std::optional<QByteArray> bodyHash; // MD5 of the body
    std::optional<qint32> size;
    std::optional<QByteArray> body;
};

struct Resource {
    std::optional<QString> guid;
    std::optional<QString> noteGuid;
    std::optional<ResourceData> data;
    std::optional<QString> mime;

    Struct toStruct() const;
    static Resource fromStruct(const Struct& s);
};

struct Note {
    std::optional<QString> guid;
    std::optional<QString> title;
    std::optional<QString> content;
    std::optional<qint32> contentLength;
    std::optional<qint64> created;
    std::optional<qint64> updated;
    std::optional<qint64> deleted;
    std::optional<bool> active;
    std::optional<qint32> updateSequenceNum;
    std::optional<QString> notebookGuid;
    std::optional<QStringList> tagGuids;
    std::optional<std::vector<Resource>> resources;
    std::optional<NoteAttributes> attributes;

    Struct toStruct() const;
    static Note fromStruct(const Struct& s);
    // For log lines: identity and sizes, never the body.
    QString description() const;
};

struct NotebookRestrictions {
    std::optional<bool> noCreateNotes;
    std::optional<bool> noUpdateNotes;
    std::optional<bool> noUpdateNotebook;
};

struct Notebook {
    std::optional<QString> guid;
    std::optional<QString> name;
    std::optional<qint32> updateSequenceNum;
    std::optional<bool> defaultNotebook;
    std::optional<QString> stack;
    std::optional<NotebookRestrictions> restrictions;

    Struct toStruct() const;
    static Notebook fromStruct(const Struct& s);
    QString description() const;
};

struct Tag {
    std::optional<QString> guid;
    std::optional<QString> name;
    std::optional<qint32> updateSequenceNum;

    Struct toStruct() const;
    static Tag fromStruct(const Struct& s);
};

struct SyncState {
    std::optional<qint64> currentTime;
    std::optional<qint64> fullSyncBefore;
    std::optional<qint32> updateCount;

    Struct toStruct() const;
    static SyncState fromStruct(const Struct& s);
};

struct SyncChunkFilter {
    bool includeNotes = false;
    bool includeNoteResources = false;
    bool includeNoteAttributes = false;
    bool includeNotebooks = false;
    bool includeTags = false;
    bool includeSearches = false;
    bool includeResources = false;
    bool includeLinkedNotebooks = false;
    bool includeExpunged = false;
    bool includeNoteApplicationDataFullMap = false;
    bool includeResourceApplicationDataFullMap = false;
    bool includeNoteResourceApplicationDataFullMap = false;

    Struct toStruct() const;
    static SyncChunkFilter fromStruct(const Struct& s);
};

struct SyncChunk {
    std::optional<qint64> currentTime;
    std::optional<qint32> chunkHighUSN;
    std::optional<qint32> updateCount;
    std::optional<std::vector<Note>> notes;
    std::optional<std::vector<Notebook>> notebooks;
    std::optional<std::vector<Tag>> tags;
    std::optional<QStringList> expungedNotes;
    std::optional<QStringList> expungedNotebooks;
    std::optional<QStringList> expungedTags;

    Struct toStruct() const;
    static SyncChunk fromStruct(const Struct& s);
};

// A failed call as the service reports it: one of its three exceptions, or a fault of the call
// itself (transport, HTTP status, an undecodable reply), which has no service code.
struct EDAMError {
    enum class Kind { None, User, System, NotFound, Transport };
    Kind kind = Kind::None;
    qint32 errorCode = 0;         // the service's code (User, System), else 0
    QString message;              // parameter, message or identifier; never a token
    std::optional<qint32> rateLimitDuration; // seconds, with code 19
    qint64 transportCode = 0;     // URL-loading code or HTTP status (Transport)

    bool isError() const { return kind != Kind::None; }
    QString description() const;
};

// Exceptions in a result structure: field 1 user, 2 system, 3 not found.
EDAMError errorFromResult(const Struct& result);
Struct userException(qint32 code, const QString& parameter);
Struct systemException(qint32 code, const QString& message, std::optional<qint32> rateLimitDuration = std::nullopt);
Struct notFoundException(const QString& identifier, const QString& key);

} // namespace edam
