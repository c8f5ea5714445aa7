#pragma once
// A page's new Toodledo tasks written as rows, without objects: what the mapping sets and what the
// model's save hooks add (ToodledoTaskRows), in one RowWriteBatch. Only for tasks that need no
// model logic beyond those rules; the transformer decides which (ToodledoObjectTransformer::
// setWritesRows) and keeps the rest on the objects.
//
// Threads: the store's queue, inside the operation's store block.
#include "objectstore/Error.h"
#include "objectstore/Forward.h"
#include "objectstore/ObjectID.h"
#include "platform/time/TimeValue.h"
#include "sync/core/SyncRecordRows.h"

#include <QColor>
#include <QHash>
#include <QVariant>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class KRCalCalendarStore;
class KRSyncAccount;

namespace toodledo {

// A stored firing row of a task's alarm.
struct StoredNotification {
    objectstore::ObjectID id;
    platform::TimeValue fire = platform::noDateTime;
    QVariant scheduled; // its localNotification (invalid: none scheduled)
};

// A task's stored values its firing rows follow: a change of one moves them.
struct NotificationInputs {
    QString title;
    QVariant startInternal, endInternal, completed;
    bool allDay = false;
};

struct ReceivedAlarm {
    std::optional<platform::TimeValue> date; // absolute trigger, else `offset` seconds
    qint64 offset = 0;
    qint64 action = 0;
    QString sound;
    QString email;
    // An alarm the task keeps (the received list equals the stored one): its row, its stored
    // sequence and its firing row, if any.
    std::optional<objectstore::ObjectID> kept;
    qint64 storedSequence = 0;
    std::optional<StoredNotification> notification;
};

// A received task's values as the mapping sets them on the task.
struct ReceivedTaskRows {
    // A changed task: its row and its record's row (none: a new task). The writer takes a changed
    // task only as far as it needs no model logic beyond what it does by hand: no places or
    // subtasks, alarms no other item or account uses, the same project and context (the
    // transformer checks).
    std::optional<objectstore::ObjectID> existing;
    objectstore::ObjectID record;
    bool recordFlagged = false;       // the record is flagged for sending (the stamp clears it)
    bool tagsChanged = true;          // the tag list differs from the stored one
    bool notesKept = false;           // the stored notes container stays as it is
    std::optional<objectstore::ObjectID> keptNotes; // ... that container
    std::optional<objectstore::ObjectID> replacedNotes; // a stored container the task drops
    std::optional<NotificationInputs> storedInputs; // a changed task's, as stored
    // A changed task's alarm list is written anew: these stored alarms go (with their firing rows).
    bool alarmsReplaced = false;
    std::vector<objectstore::ObjectID> replacedAlarms;
    std::vector<StoredNotification> replacedNotifications; // the firing rows that go with them
    // A changed task's stored values the meta block would set, written back as they are when the
    // record has no meta block (or no sequence): type, icon, colour, sensitivity, sequence.
    QVariant storedType, storedIcon, storedColor, storedSensitivity, storedSequence;
    QString uid;
    QString title; // as mapped; the save's default title is the writer's
    std::optional<objectstore::ObjectID> project;
    std::optional<objectstore::ObjectID> context;
    std::optional<platform::TimeValue> startTime; // timed start
    std::optional<platform::TimeValue> startDay;  // else a date-only start (noon of its day)
    std::optional<platform::TimeValue> dueTime;   // timed due
    std::optional<platform::TimeValue> dueDay;    // else a date-only due (noon of its day)
    std::optional<platform::TimeValue> completed;
    qint64 percent = 0;
    qint64 action = 0;
    qint64 priority = 0;
    bool flagged = false;
    QString notesHTML; // empty: no notes
    QStringList tagNames; // in the text's order, each once
    // From the "meta" block, set only when the record has one.
    bool hasMeta = false;
    qint64 type = 0;
    QString icon;
    QColor color;
    qint64 sensitivity = 0;
    qint64 sequence = 0; // 0: the stored default stays
    std::vector<ReceivedAlarm> alarms; // the received ones, or the kept ones
};

struct StoredAlarm {
    objectstore::ObjectID id;
    platform::TimeValue absolute = platform::noDateTime;
    qint64 relative = 0, action = 0, sequence = 0;
    QString sound, email;
    std::optional<StoredNotification> notification;
};

// What the writer needs of a page's stored task, read as rows without making the task: whether
// the model must see it, and the values a record without a meta block leaves as they are.
struct StoredTask {
    objectstore::ObjectID calendar, project, context, notes;
    bool completed = false, created = false, parent = false, recurrence = false, reminder = false;
    qint64 children = 0, alarms = 0, locations = 0;
    QVariant type, icon, color, sensitivity, sequence; // color as its stored bytes (an EncodedValue)
    QString notesText; // of `notes`
    bool notesHTML = false;
    NotificationInputs inputs;
    // Its alarms by key; `alarmsByRows` is false when an alarm is used elsewhere (an event, a note,
    // another account's records) or its firing rows are not one per alarm of the task.
    std::vector<StoredAlarm> alarmRows;
    bool alarmsByRows = true;
    bool otherRecords = false; // a record of another account (or none) names the task
};

// A page's sync record of the account, read as a row.
using StoredRecord = synccore::RecordRow;

// The account's records of `className` with one of `uids`, by uid; nullopt with the error when the
// read fails.
std::optional<QHash<QString, StoredRecord>> readStoredRecords(KRCalCalendarStore* store, const objectstore::ObjectPtr& account,
                                                               const QString& className, const QStringList& uids, objectstore::Error* error);

// The stored tasks among `ids`, by ID, with their alarms and firing rows; records of accounts
// other than `account` are looked for only when `otherAccounts`. Nullopt with the error when a
// read fails.
std::optional<QHash<objectstore::ObjectID, StoredTask>> readStoredTasks(KRCalCalendarStore* store, const std::vector<objectstore::ObjectID>& ids,
                                                                         const objectstore::ObjectID& account, bool otherAccounts,
                                                                         objectstore::Error* error);

// Writes the tasks' rows in one batch on the store's context (which must hold no unsaved
// changes): a new task's row and its record of `account` (its uid), a changed task's values and
// its record's stamp (now, not flagged); their new notes containers, tag join rows, alarms and
// notification rows; a changed task's replaced notes container and alarms deleted with their
// firing rows, and its kept alarms' rows moved as a save moves them. After the commit the
// user notifications of deleted and moved rows are withdrawn. Tags must exist by name. False
// with the error when nothing was written.
bool writeReceivedTaskRows(KRCalCalendarStore* store, KRSyncAccount& account, const std::vector<ReceivedTaskRows>& tasks,
                      objectstore::Error* error);

} // namespace toodledo
