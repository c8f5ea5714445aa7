#pragma once
// The stored columns an item derives from its own lists and links, one rule each: the entities
// that keep the column, the column, the relationship it follows and how. Both write paths
// use these rules: the save hooks set a column from the object's list (storeDerived), and writers
// of rows without objects take the column's name and value from the same rule (derivedValue), so
// a row reads the same whichever path wrote it (the derived-column table test holds them to it).
// Which hook refreshes which column, and when, stays the hook's.
//
// The marks a sync record carries for its account are declared here too (RecordMark).
//
// Other derived values have their own shared rule in KRItemRowRules.h: the icon string, an alarm
// row's fire time, whether a save may mark sync records.
//
// The table is built once and never changed: any thread.
#include "platform/time/TimeValue.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace objectstore {
class EntityDescription;
class ManagedObject;
struct DerivedCell;
}

namespace krmodel {

enum class Derived {
    AlarmCount,    // alarmCountInternal: the item's alarms
    ChildCount,    // childCountInternal: a task's subtasks
    LocationCount, // locationCountInternal: the item's places
    AttendeeCount, // attendeeCountInternal: an event's attendees
    HasNotes,      // notesInfoCountInternal: whether a notes container is linked
    HasRecurrence, // hasRecurrenceInternal: whether a recurrence rule is linked
};

enum class DerivedRule {
    MemberCount, // the number of members of a to-many, as a 64-bit number
    LinkPresent, // whether a to-one names an object, as a boolean
};

struct DerivedColumn {
    Derived id;
    // The entities whose hooks keep it (with their sub-entities). The system calendar's copies of
    // its events store what the data server reports instead (a flag where it gives no list).
    QStringList entities;
    QString column;
    QString source; // the relationship it follows
    DerivedRule rule;
};

// Every rule, in Derived's order.
const std::vector<DerivedColumn>& derivedColumns();
const DerivedColumn& derivedColumn(Derived id);
inline const QString& derivedColumnName(Derived id) { return derivedColumn(id).column; }

// What the column stores for a source with `members` members (a to-one: 0 or 1).
QVariant derivedValue(Derived id, qint64 members);

// The model's derived-column hook (objectstore::DerivedColumnHook): the rule of `entity` that
// follows `key`, as a column and its value for `members` members. The system calendar's copies
// of its events are claimed by none: their columns hold what the data server reports.
std::optional<objectstore::DerivedCell> derivedCell(const objectstore::EntityDescription& entity, const QString& key, qint64 members);

// How a hook writes the value: tracked (it reaches the file with the save), or as a primitive
// value (an insert's first values, or a change observer that must not mark the object again).
enum class DerivedWrite { Tracked, Primitive };

// Sets the column on `object` from its source as it now is.
void storeDerived(objectstore::ManagedObject& object, Derived id, DerivedWrite write = DerivedWrite::Tracked);

// ---- Sync-record marks ----
// What a sync record tells its account about its object: the flag (the object is new or changed
// since the account last had it) and the stamp (when the record was last marked). Records made
// or marked as objects take them through markRecord (the save's processing marks the records of
// what changed); writers of record rows take the columns and values from recordMarkColumns and
// recordMarkValues, so a record reads the same whichever path marked it.
enum class RecordMark {
    Changed, // flagged and stamped: the account is to send the object
    Settled, // stamped, not flagged: the account's copy is the object as it now is
};

// The entities whose rows carry the marks (with their sub-entities).
const QStringList& recordMarkEntities();
// The flag's and the stamp's columns, in the order recordMarkValues gives their values.
const QStringList& recordMarkColumns();
const QString& recordFlagColumn();
// The stamp's column alone, for writers that stamp a record and leave its flag.
const QString& recordStampColumn();
QVariant recordStampValue(platform::TimeValue now);
QVariantList recordMarkValues(RecordMark mark, platform::TimeValue now);
// Marks `record` (tracked: the change reaches the file with the save).
void markRecord(objectstore::ManagedObject& record, RecordMark mark, platform::TimeValue now);

} // namespace krmodel
