#pragma once
// The stored columns an item derives from its own lists and links, one rule each: the entities
// that keep the column, the column, the relationship it follows and how. Both write paths
// use these rules: the save hooks set a column from the object's list (storeDerived), and writers
// of rows without objects take the column's name and value from the same rule (derivedValue), so
// a row reads the same whichever path wrote it (the derived-column table test holds them to it).
// Which hook refreshes which column, and when, stays the hook's.
//
// Other derived values have their own shared rule in KRItemRowRules.h: the icon string, an alarm
// row's fire time, whether a save may mark sync records.
//
// The table is built once and never changed: any thread.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace objectstore {
class ManagedObject;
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

// How a hook writes the value: tracked (it reaches the file with the save), or as a primitive
// value (an insert's first values, or a change observer that must not mark the object again).
enum class DerivedWrite { Tracked, Primitive };

// Sets the column on `object` from its source as it now is.
void storeDerived(objectstore::ManagedObject& object, Derived id, DerivedWrite write = DerivedWrite::Tracked);

} // namespace krmodel
