#pragma once
// Toodledo records <-> store objects: tasks (with what Toodledo has no field for riding in the
// "meta" JSON block: alarms, locations, icon, colour, exact completion, type, ...), notes,
// folders (projects) and contexts. Incoming operations change objects in the given store and
// never save; outgoing ones build the record to send from a sync record.
//
// Freshness: a received task or note whose "modified" is not later than its sync record's
// lastModified is skipped, so a local edit waiting to go up is never overwritten.
//
// Used by one engine on its sync queue inside its store blocks; holds only the back-pointer.
#include "objectstore/Error.h"
#include "objectstore/Forward.h"
#include "objectstore/ObjectID.h"
#include "sync/core/SyncRecordLookup.h"
#include "sync/toodledo/ToodledoPageWriter.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

class KRAbstractSyncInfo;
class KRCalCalendarStore;
class KRCalNote;
class KRCalTask;
class KRTag;
class SyncOperationToodledo;

class ToodledoObjectTransformer {
public:
    explicit ToodledoObjectTransformer(SyncOperationToodledo* operation) : m_operation(operation) {}

    // The created or updated task; null when skipped (local copy newer) or not storable.
    std::shared_ptr<KRCalTask> transformIncomingTask(const QVariantMap& record, KRCalCalendarStore* store);
    // The record to send; nullopt when the task is not to be sent now (no task, no account, a
    // parent without a Toodledo id).
    std::optional<QVariantMap> transformOutgoingTask(const std::shared_ptr<KRAbstractSyncInfo>& info, KRCalCalendarStore* store);
    std::shared_ptr<KRCalNote> transformIncomingNote(const QVariantMap& record, KRCalCalendarStore* store);
    std::optional<QVariantMap> transformOutgoingNote(const std::shared_ptr<KRAbstractSyncInfo>& info, KRCalCalendarStore* store);
    // The project; null for an archived folder (its local project, if any, stays as it is).
    objectstore::ObjectPtr transformIncomingFolder(const QVariantMap& record, KRCalCalendarStore* store);
    objectstore::ObjectPtr transformIncomingContext(const QVariantMap& record, KRCalCalendarStore* store);
    // Records a child whose parent has not arrived yet, by the parent's Toodledo id.
    void addOrphanTask(const std::shared_ptr<KRCalTask>& child, const QString& parentID, KRCalCalendarStore* store);
    // A child task whose record was skipped as current but that has no parent here (a run that
    // stopped part-way stored it before its parent came): linked now, or recorded as an orphan.
    void relinkSkippedChild(const QVariantMap& record, const QString& uid, KRCalCalendarStore* store);
    // The marker a task record carries from its add until Toodledo's id reaches it.
    static const QString kSentAddMarker;
    // The record of a task sent as new whose answer never came, when the received task (new
    // here) is that one: it takes the received id. Matched by title, first sent first.
    std::shared_ptr<KRAbstractSyncInfo> adoptSentAdd(const QVariantMap& record, const QString& uid, KRCalCalendarStore* store);
    // A received record's "modified" on our clock (Toodledo's epoch when it has none).
    platform::TimeValue receivedModification(const QVariantMap& record) const;

    // One page's look-ups in one store block: this account's records of the class by uid (only
    // those of the page's records when given), and tags by name, read once instead of one fetch
    // per record (each fetch also walks the page's unsaved changes); the items the page's records
    // name are read with their lists in a few queries. endPage (or the next beginPage) forgets them.
    void beginPage(KRCalCalendarStore* store, const QString& className, const QVariantList& records = {});
    void endPage();

    // The page writer: with it on, a task of an active page that needs no model logic beyond
    // what the writer does by hand (no parent and no child on the page, no repeat, no places, its
    // calendar synced by this account alone; a changed one also without places or subtasks, with
    // alarms no other item or account uses, no record of another account, in the same project and
    // context) is mapped to plain values and kept back; writePageRows writes those tasks' rows
    // (the task, its record, notes replaced or kept, tags, alarms replaced or kept with their
    // firing rows, completion, as a save would) in one transaction. Call it after the page's
    // objects are saved, before endPage. Off: every record goes through the objects.
    void setWritesRows(bool on) { m_writesRows = on; }
    bool writesRows() const { return m_writesRows; }
    // False with the error when the rows could not be written: the kept-back tasks then went
    // through the objects (unsaved, as a page's objects are before its save).
    bool writePageRows(KRCalCalendarStore* store, objectstore::Error* error = nullptr);
    // Tasks kept back for writePageRows.
    size_t pendingRowCount() const { return m_pendingRows.size(); }

private:
    // URIs of this account's task records sent as new and not answered; read once per operation.
    const QStringList& sentAddRecords(KRCalCalendarStore* store);
    static QString receivedParentID(const QVariantMap& record, const std::optional<QVariantMap>& meta);
    void linkParent(const std::shared_ptr<KRCalTask>& task, const QString& parentID, KRCalCalendarStore* store);

    objectstore::ObjectPtr transformIncomingContainer(const QVariantMap& record, const QString& className, KRCalCalendarStore* store);
    // `recordCompleted`: the record marks the task completed.
    void applyMeta(const std::shared_ptr<KRCalTask>& task, const QVariantMap& meta, const QVariantMap& record, bool recordCompleted,
                   KRCalCalendarStore* store, qint64* percent);
    void replaceAlarms(const std::shared_ptr<KRCalTask>& task, const QVariantList& alarms, qint64 remindMinutes, KRCalCalendarStore* store);
    void replaceLocations(const std::shared_ptr<KRCalTask>& task, const QVariantList& locations, KRCalCalendarStore* store);
    QVariantMap metaOfTask(const KRCalTask& task, qint64* remindMinutes) const;
    std::shared_ptr<KRAbstractSyncInfo> recordForUID(const QString& uid, const QString& className, KRCalCalendarStore* store);
    void rememberRecord(const std::shared_ptr<KRAbstractSyncInfo>& record, const QString& className);
    // The record of an item just made from the service (the page's when it covers the kind).
    std::shared_ptr<KRAbstractSyncInfo> attachRecord(const QString& uid, const objectstore::ObjectPtr& object, KRCalCalendarStore* store);
    std::shared_ptr<KRTag> tagNamed(const QString& name, KRCalCalendarStore* store);

    SyncOperationToodledo* m_operation; // not owned: the engine owns this transformer
    // ---- the page's look-ups (beginPage .. endPage) ----
    bool m_pageActive = false;
    SyncRecordLookup m_pageRecords;
    QHash<QString, std::shared_ptr<KRTag>> m_pageTags;
    // ---- the page writer ----
    bool m_writesRows = false;
    std::optional<QStringList> m_sentAdds;
    QSet<QString> m_pageParents;   // Toodledo ids the page's records name as their parent
    std::optional<bool> m_rowsCalendar; // the account's task calendar takes rows (asked once a page)
    std::vector<toodledo::ReceivedTaskRows> m_pendingRows;
    std::vector<QVariantMap> m_pendingRecords; // the same tasks' records, for the fallback
    // The page's stored tasks read as rows; those the writer can't take are read as objects too.
    QHash<objectstore::ObjectID, toodledo::StoredTask> m_storedTasks;
    QHash<QString, toodledo::StoredRecord> m_storedRecords; // by uid
    bool m_recordsRead = false; // the page's records were read as rows
    QHash<objectstore::ObjectID, std::pair<bool, qint64>> m_projectKinds;
    objectstore::ObjectPtr m_pageInbox; // the Inbox a stored task of the page is in, kept for the store to remember
    // A new task's record mapped to plain values, or nullopt when it needs the objects.
    // `stored` and `info`: a changed task's stored row and its record's (null for a new task).
    std::optional<toodledo::ReceivedTaskRows> mapTaskToRows(const QVariantMap& record, const QString& uid, const toodledo::StoredTask* stored,
                                                            const toodledo::StoredRecord* info, KRCalCalendarStore* store);
    // Whether a changed task's stored state leaves the writer nothing the model must decide.
    bool changedTaskTakesRows(const toodledo::StoredTask& task, const toodledo::StoredRecord& record, KRCalCalendarStore* store);
    // A project's Inbox flag and type, read once a page.
    // Reads the page's records and their tasks as rows (m_storedRecords, m_storedTasks); false
    // when a read failed.
    bool readStoredRows(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QStringList& uids);
    std::pair<bool, qint64> projectKind(const objectstore::ObjectID& project, KRCalCalendarStore* store);
};
