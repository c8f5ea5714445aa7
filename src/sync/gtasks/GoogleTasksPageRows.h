#pragma once
// A Google Tasks page's plain new and changed tasks written as rows, without objects: the task,
// its record, a new notes container and the parent's subtask count, with what the model's save
// hooks would add worked out by hand, in the same transaction as the page's objects and the
// list's numbering. The writer takes only tasks that need no model logic; the rest stay on the
// objects (the transformer asks take() first):
// - new tasks not completed, in a saved list that numbers no next actions, under no parent or
//   under a stored topmost task that the page leaves alone;
// - changed tasks of this account's record in the same list, not completed by the page, without
//   alarms, repeat or system reminder, their notes added or kept; their parent kept, or set,
//   moved or dropped where the new parent is a stored topmost task and the old one a stored task,
//   both plain and left alone by the page (their counts written with the rows);
// - never a deletion, a task another page item names as its parent, a task whose notes carry the
//   metadata block the account reads, or a page of a store whose save could mark a record (other
//   accounts, records without account) or whose task calendar another account syncs.
//
// Threads: the operation's sync queue, inside its store blocks.
#include "objectstore/Error.h"
#include "objectstore/ObjectID.h"
#include "platform/time/TimeValue.h"
#include "sync/core/SyncRecordRows.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KRCalCalendarStore;
class KRProject;
class KRSyncAccount;

namespace objectstore {
class RowWriteBatch;
}

namespace gtasks {

// A received task the writer took, as the rows it leaves.
struct PageTask {
    std::optional<objectstore::ObjectID> existing; // a changed task; none: a new one
    objectstore::ObjectID standIn;                 // a new task's temporary ID in the numbering (assignStandIns)
    objectstore::ObjectID record;                  // a changed task's record
    objectstore::ObjectID project;
    QString uid, etag, title, notes;               // the title as the mapping sets it
    bool notesAdded = false;   // a new container
    bool notesHTML = false;    // the notes read as HTML (a new container's flag)
    std::optional<objectstore::ObjectID> keptNotes; // a changed task's stored container, kept
    bool taskChanged = false;  // a changed task: a column the page sets differs from the stored one
    platform::TimeValue due = platform::noDateTime; // the due day's local midnight
    std::optional<objectstore::ObjectID> parent;
    // A changed task whose parent the page sets, moves or drops, and its stored parent if it had
    // one (whose count then falls; the record is flagged as the model flags a removed parent).
    bool parentChanged = false;
    std::optional<objectstore::ObjectID> leftParent;
    QVariantMap modifiedValues; // the record's stored ones, when the task leaves a parent
    QString position;          // Google's, "" for none
    QVariantMap xProperties;   // the record's, as the page leaves them
    qint64 storedSequence = 0; // a changed task's
    std::optional<qint64> sequence; // the list's new number for it
    QJsonObject json;          // for the objects, should the rows not be written
    std::shared_ptr<KRProject> list;
};

// A stored parent whose subtasks the page changes (new ones, tasks moved in or out): its count and
// its number, written in one row update.
struct PageParent {
    qint64 storedChildren = 0, storedSequence = 0;
    qint64 change = 0; // subtasks gained less those lost
    std::optional<qint64> sequence; // the list's new number for it
};

using StoredRecord = synccore::RecordRow;

// What the writer needs of a stored task, read as a row.
struct StoredTask {
    objectstore::ObjectID calendar, project, parent, notes;
    QString title, notesText;
    bool notesHTML = false, completed = false, recurrence = false, reminder = false, allDay = true;
    QVariant endDate, endDateInternal, childCount;
    qint64 alarms = 0, sequence = 0;
};

class PageRows {
public:
    void setEnabled(bool on) { m_enabled = on; }
    bool enabled() const { return m_enabled; }

    // The engine's rules a page's tasks follow.
    struct Rules {
        double serverTimeDifferential = 0;
        bool metaDataInNotes = false; // the account reads the metadata block
        std::function<void(const objectstore::ObjectID& project)> markForResequencing;
    };
    // Reads the page's records and tasks, and their parents', as rows. Nothing is taken when the
    // writer is off, the reads fail or the store's save could mark a record.
    void beginPage(KRCalCalendarStore* store, const std::shared_ptr<KRSyncAccount>& account, const QJsonArray& items, Rules rules);
    // True when the writer takes the task (its rows are written with the page); false leaves it
    // to the objects.
    bool take(const QJsonObject& json, const std::shared_ptr<KRProject>& list, KRCalCalendarStore* store);

    // Whether take() would take the task in a list it may go to: the page's reads need no object
    // for it (nor for its parent).
    bool mayTake(const QJsonObject& json, KRCalCalendarStore* store);
    // For a task mayTake() said yes to, while the context holds no unsaved change: whether this
    // account has a saved record of it, from the page's rows (no store lookup). Nullopt otherwise.
    std::optional<bool> hasRecordOfMapped(const QString& uid, KRCalCalendarStore* store) const;

    bool hasPending() const { return !m_pending.empty(); }
    // Gives the pending new tasks their stand-in IDs, once the page's objects are all made (a
    // temporary ID taken earlier would shift those the objects take).
    void assignStandIns();
    // The pending task of a task's ID (a stand-in's for a new one), or null.
    PageTask* pendingTask(const objectstore::ObjectID& task);
    // The pending task of a saved task's key, or null.
    PageTask* pendingTask(qint64 key);
    // The stored parent gaining the pending tasks as subtasks, or null.
    PageParent* pendingParent(const objectstore::ObjectID& task);
    PageParent* pendingParent(qint64 key);
    std::vector<PageTask>& pending() { return m_pending; }

    // The pending tasks whose task, record or parent the objects changed since they were
    // taken (the save would write those rows too), forgotten here: for the objects.
    std::vector<std::pair<QJsonObject, std::shared_ptr<KRProject>>> takeBackTouched(KRCalCalendarStore* store);
    // Writes the pending tasks' rows in an open batch or inside a save's step, then forgets them.
    // False with the error when a write failed (the batch or save then fails as a whole).
    bool write(KRCalCalendarStore* store, KRSyncAccount& account, objectstore::RowWriteBatch& batch, objectstore::Error* error);
    // The pending tasks' JSON with their lists, forgotten here: for the objects after a failed write.
    std::vector<std::pair<QJsonObject, std::shared_ptr<KRProject>>> takeBack();
    // Forgets the page's reads (the pending tasks wait for their write).
    void endPage();

private:
    // The task's rows, or nullopt for the objects; without `list`, leaving the list's checks out.
    std::optional<PageTask> map(const QJsonObject& json, const std::shared_ptr<KRProject>& list, KRCalCalendarStore* store) const;
    bool takesStoredTask(const StoredTask& task, const objectstore::ObjectID& id) const;
    // Whether a stored parent's row can take a new count from the writer: a plain task of the
    // page's calendar, in a list, with a title and a stored count, without unsaved changes.
    bool takesParent(const StoredTask& parent, const objectstore::ObjectID& id, KRCalCalendarStore* store) const;
    // Counts a subtask gained (+1) or lost (-1) by a stored parent.
    void addParentChange(const objectstore::ObjectID& parent, qint64 change);

    bool m_enabled = true; // the engine writes its pages through it
    bool m_active = false;
    objectstore::ObjectID m_calendar;
    QString m_calendarIcon;
    QHash<QString, StoredRecord> m_records; // by uid
    QHash<objectstore::ObjectID, StoredTask> m_tasks;
    QSet<QString> m_pageUIDs, m_pageParents;
    QSet<objectstore::ObjectID> m_pageTasks; // the stored tasks of the page's items
    QHash<objectstore::ObjectID, QVariantMap> m_modifiedValues; // records of the page's stored subtasks
    Rules m_rules;
    QHash<objectstore::ObjectID, std::pair<bool, qint64>> m_lists; // saved, type
    QHash<QString, PageTask> m_mapped; // by uid: mayTake's answers for take()
    QSet<QString> m_rejected;
    mutable QHash<QString, std::optional<double>> m_dueDays; // the page's due texts read (map)
    std::vector<PageTask> m_pending;
    // By a stored task's key (tasks share their root table's keys: the numbering asks for every
    // row of a list, and a key hashes far cheaper than an ID), and by stand-in.
    QHash<qint64, size_t> m_pendingIndex;
    QHash<objectstore::ObjectID, size_t> m_standIns;
    QHash<qint64, std::pair<objectstore::ObjectID, PageParent>> m_parents;
    void index();
};

// Saves the context's changes, writes the writer's pending rows and runs `then` (row writes that
// depend on them: the list's numbers) in one transaction: a save with a step, or a row batch
// when there are no objects to save. False when nothing was written: when the rows alone could
// not be written they are still pending (for the objects); when the save of objects failed, the
// store rolled the whole page back, the pending rows are dropped and *saveError says why (the
// page must come again). *stepRan tells whether `then` ran.
bool savePageWithRows(KRCalCalendarStore* store, PageRows& rows, const std::shared_ptr<KRSyncAccount>& account,
                      const std::function<bool(objectstore::Error*)>& then, bool waitForMerge, bool* stepRan,
                      objectstore::Error* saveError = nullptr);

} // namespace gtasks
