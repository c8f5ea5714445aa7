#pragma once
// What a save writes for a received Toodledo task beyond the values the page's mapping sets,
// worked out from plain values with the model's own rules: the task row's derived columns, its
// alarm rows' sequence, its notification rows and the sync records' stamps. For a writer of a
// page's rows without objects; it agrees column for column with the object path (tested).
//
// The stored caches of a changed task (counts, icon string) are taken to be current, as the save
// hooks keep them: the unit gives their values, not whether a save would write them.
//
// Pure functions of their arguments: any thread.
#include "model/KRDerivedColumns.h"
#include "objectstore/ObjectID.h"
#include "platform/time/TimeValue.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace toodledo {

// One alarm of the task, in the order the mapping leaves them.
struct TaskAlarmInput {
    platform::TimeValue absolute = platform::noDateTime; // absoluteTriggerDate; none: relative
    qint64 relativeTrigger = 0;                          // seconds before the due time
    qint64 storedSequence = 0;                           // a kept alarm's stored sequence
    bool kept = false;            // an alarm the task already had; else this save inserts it
    bool hasNotification = false; // a kept alarm that has its notification row
};

// An account other than the syncing one that syncs the task's calendar and takes tasks.
struct OtherAccountInput {
    objectstore::ObjectID account;
    bool hasRecord = false;       // a changed task already has this account's record
    bool recordNeedsSync = false; // ... and it is already flagged
    bool takesAlarms = false;     // the account keeps records of alarms
    bool takesLocations = false;  // ... and of places
};

struct TaskRowInput {
    bool isNew = false;
    QString title;                            // as mapped
    std::optional<objectstore::ObjectID> project; // the mapped or kept project
    std::optional<objectstore::ObjectID> inbox;   // the store's Inbox, when it has one
    QString calendarIcon;
    QStringList tagIcons; // the task's tags' icons in list order
    QString icon;
    platform::TimeValue due = platform::noDateTime;
    platform::TimeValue completed = platform::noDateTime;
    std::vector<TaskAlarmInput> alarms;
    // A changed task: the alarm list changed; a value notifications follow changed (start, due,
    // title, all-day, completion). Ignored for a new task.
    bool alarmsChanged = false;
    bool notificationInputsChanged = false;
    qint64 locationCount = 0;
    qint64 insertedLocations = 0; // of those, the places this save inserts
    bool hasNotes = false;
    // The number of subtasks when this save changes the list; none keeps the stored value.
    std::optional<qint64> childCount;
    bool syncedValuesChanged = true; // a changed task: a value outside those a save doesn't sync changed
    std::vector<OtherAccountInput> otherAccounts;
    bool syncing = true;                 // the sync controller runs (the engine's saves)
    platform::TimeValue now = platform::noDateTime; // the save's clock
};

// The task row's columns the hooks derive.
struct TaskRowValues {
    QString title;
    std::optional<objectstore::ObjectID> project;
    QVariant iconString; // null when there are no icons
    qint64 alarmCount = 0;
    qint64 locationCount = 0;
    qint64 insertedLocations = 0; // of those, the places this save inserts
    bool hasNotes = false;
    std::optional<qint64> childCount; // none: a changed row keeps its stored value
};

enum class NotificationRow {
    None,    // the alarm has no row after the save
    Kept,    // its existing row stays as stored
    Written, // a row inserted, or the existing one's time set, to fireTime
};

struct RecordStamp {
    objectstore::ObjectID account; // invalid for the syncing account's own record
    bool inserted = false;         // a new record (its type, source and account set as for any new one)
    krmodel::RecordMark mark = krmodel::RecordMark::Settled;
    platform::TimeValue markedAt = platform::noDateTime;
    bool markAfterSync = false; // flagged while the engine ran: flagged again when it ends

    // The record's mark columns' values, in recordMarkColumns' order.
    QVariantList markValues() const { return krmodel::recordMarkValues(mark, markedAt); }
};

struct TaskAlarmRow {
    qint64 sequence = 0;
    NotificationRow notification = NotificationRow::None;
    platform::TimeValue fireTime = platform::noDateTime; // when Written
    std::vector<RecordStamp> records; // an inserted alarm's new records for accounts taking alarms
};

struct TaskRows {
    TaskRowValues task;
    std::vector<TaskAlarmRow> alarms; // one per input alarm, same order
    RecordStamp ownRecord;            // the syncing account's record
    std::vector<RecordStamp> otherRecords; // only those the save writes
    // Each inserted place's new records for accounts taking places, place by place.
    std::vector<RecordStamp> locationRecords;
};

TaskRows taskRowsForReceivedTask(const TaskRowInput& input);

} // namespace toodledo
