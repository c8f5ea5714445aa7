#include "sync/toodledo/ToodledoTaskRows.h"

#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalTask.h"
#include "model/KRItemRowRules.h"

namespace toodledo {

namespace {

// The task row: filed into the Inbox, a default title, the icon string and the stored counts.
TaskRowValues rowValues(const TaskRowInput& in)
{
    TaskRowValues out;
    out.title = in.title.isEmpty() ? KRCalTask::DefaultTitle() : in.title;
    out.project = in.project ? in.project : in.inbox;
    const QString icons = krmodel::itemIconString(in.calendarIcon, in.tagIcons, in.icon);
    out.iconString = icons.isNull() ? QVariant() : QVariant(icons);
    out.alarmCount = qint64(in.alarms.size());
    out.locationCount = in.locationCount;
    out.hasNotes = in.hasNotes;
    // A new row reads 0 until a subtask joins; a changed one keeps its count unless the list changed.
    out.childCount = in.isNew ? std::optional(in.childCount.value_or(0)) : in.childCount;
    return out;
}

// Alarm rows: renumbered from 0 whenever the list is written; one notification row for each
// alarm that fires within the horizon; a completed task gets none.
std::vector<TaskAlarmRow> alarmRows(const TaskRowInput& in)
{
    const bool completed = !platform::isNoDate(in.completed);
    const bool renumber = in.isNew || in.alarmsChanged;
    // A changed task's rows follow its alarms only when they or the values they hang on changed.
    const bool reprocess = in.isNew || in.alarmsChanged || in.notificationInputsChanged;
    std::vector<TaskAlarmRow> out;
    out.reserve(in.alarms.size());
    for (size_t i = 0; i < in.alarms.size(); ++i) {
        const TaskAlarmInput& alarm = in.alarms[i];
        TaskAlarmRow row;
        row.sequence = renumber ? qint64(i) : alarm.storedSequence;
        const bool hasRow = !in.isNew && alarm.kept && alarm.hasNotification;
        if (!reprocess || (completed && hasRow)) {
            // Untouched, or completed: completion itself clears future rows, the save keeps the rest.
            row.notification = hasRow ? NotificationRow::Kept : NotificationRow::None;
        } else if (!completed) {
            const platform::TimeValue fire = krmodel::alarmFireTime(alarm.absolute, alarm.relativeTrigger, in.due);
            // An existing row is moved to the new time wherever it falls; a new one only inside the horizon.
            if (hasRow || KRCalCalendarItemCommonMethods::firesWithinRowHorizon(fire, in.now)) {
                row.notification = NotificationRow::Written;
                row.fireTime = fire;
            }
        }
        out.push_back(row);
    }
    return out;
}

RecordStamp newRecord(const OtherAccountInput& other, platform::TimeValue now)
{
    RecordStamp stamp;
    stamp.account = other.account;
    stamp.inserted = true;
    stamp.mark = krmodel::RecordMark::Changed;
    stamp.markedAt = now;
    return stamp;
}

// Records: the syncing account's own is settled by the mapping and left alone by the save (its
// store ignores the account); other accounts get a new flagged record for a new task and for each
// inserted alarm and place they take, and their existing records flagged when a synced value changed.
void recordStamps(const TaskRowInput& in, TaskRows& out)
{
    out.ownRecord.inserted = in.isNew;
    out.ownRecord.mark = krmodel::RecordMark::Settled;
    out.ownRecord.markedAt = in.now;
    for (const OtherAccountInput& other : in.otherAccounts) {
        RecordStamp stamp = newRecord(other, in.now);
        if (!in.isNew) {
            if (!other.hasRecord || !in.syncedValuesChanged)
                continue;
            stamp.inserted = false;
            stamp.markAfterSync = other.recordNeedsSync && in.syncing;
        }
        out.otherRecords.push_back(stamp);
    }
    for (size_t i = 0; i < in.alarms.size(); ++i)
        if (!in.alarms[i].kept)
            for (const OtherAccountInput& other : in.otherAccounts)
                if (other.takesAlarms)
                    out.alarms[i].records.push_back(newRecord(other, in.now));
    for (qint64 place = 0; place < in.insertedLocations; ++place)
        for (const OtherAccountInput& other : in.otherAccounts)
            if (other.takesLocations)
                out.locationRecords.push_back(newRecord(other, in.now));
}

} // namespace

TaskRows taskRowsForReceivedTask(const TaskRowInput& input)
{
    TaskRows out;
    out.task = rowValues(input);
    out.alarms = alarmRows(input);
    recordStamps(input, out);
    return out;
}

} // namespace toodledo
