/*
 * Turns the size of a relationship into the value of a stored column, following one table of
 * rules, and writes the marks of sync records. derivedCell finds a rule by entity and relationship
 * name, while storeDerived is given the rule's id and reads the count from the object. Both get
 * the value from derivedValue, so number and boolean columns keep their type on either path. Rules
 * are looked up by position, which makes the table's row order part of the contract.
 */
#include "model/KRDerivedColumns.h"

#include "objectstore/ManagedObject.h"
#include "objectstore/Model.h"

#include <algorithm>

namespace krmodel {

namespace {

std::vector<DerivedColumn> makeTable()
{
    const QStringList items{QStringLiteral("KRCalEvent"), QStringLiteral("KRCalTask")};
    const QStringList tasks{QStringLiteral("KRCalTask")};
    const QStringList events{QStringLiteral("KRCalEvent")};
    return {
        {Derived::AlarmCount, items, QStringLiteral("alarmCountInternal"), QStringLiteral("alarms"), DerivedRule::MemberCount},
        {Derived::ChildCount, tasks, QStringLiteral("childCountInternal"), QStringLiteral("subTasks"), DerivedRule::MemberCount},
        {Derived::LocationCount, items, QStringLiteral("locationCountInternal"), QStringLiteral("locations"), DerivedRule::MemberCount},
        {Derived::AttendeeCount, events, QStringLiteral("attendeeCountInternal"), QStringLiteral("attendees"), DerivedRule::MemberCount},
        {Derived::HasNotes, items, QStringLiteral("notesInfoCountInternal"), QStringLiteral("notesInfo"), DerivedRule::LinkPresent},
        {Derived::HasRecurrence, items, QStringLiteral("hasRecurrenceInternal"), QStringLiteral("recurrenceRule"), DerivedRule::LinkPresent},
    };
}

} // namespace

const std::vector<DerivedColumn>& derivedColumns()
{
    static const std::vector<DerivedColumn> table = makeTable();
    return table;
}

// The id is the position in the table, so a new Derived value needs its row at the same place in
// makeTable, or the ids after it read another column's rule.
const DerivedColumn& derivedColumn(Derived id) { return derivedColumns()[size_t(id)]; }

QVariant derivedValue(Derived id, qint64 members)
{
    // With 3 members a LinkPresent column stores true and a MemberCount column stores the 64-bit
    // number 3.
    if (derivedColumn(id).rule == DerivedRule::LinkPresent)
        return members != 0;
    return members;
}

namespace {
bool isKindOfNamed(const objectstore::EntityDescription& entity, const QString& name)
{
    for (const objectstore::EntityDescription* e = &entity; e; e = e->superentity())
        if (e->name() == name)
            return true;
    return false;
}
} // namespace

std::optional<objectstore::DerivedCell> derivedCell(const objectstore::EntityDescription& entity, const QString& key, qint64 members)
{
    static const QString reported = QStringLiteral("KRCalEventEK");
    // Tested before the table, because a row that names an entity also claims that entity's
    // sub-entities.
    if (isKindOfNamed(entity, reported))
        return std::nullopt;
    // The source relationship and the entity must both match: "alarms" with 2 members on a
    // KRCalTask gives alarmCountInternal = 2, while "attendees" on the same task gives nothing.
    for (const DerivedColumn& c : derivedColumns())
        if (c.source == key && std::any_of(c.entities.begin(), c.entities.end(), [&](const QString& name) { return isKindOfNamed(entity, name); }))
            return objectstore::DerivedCell{c.column, derivedValue(c.id, members)};
    return std::nullopt;
}

void storeDerived(objectstore::ManagedObject& object, Derived id, DerivedWrite write)
{
    const DerivedColumn& c = derivedColumn(id);
    const qint64 members = c.rule == DerivedRule::LinkPresent ? (object.objectForKey(c.source) != nullptr ? 1 : 0)
                                                               : qint64(object.countForKey(c.source));
    if (write == DerivedWrite::Primitive)
        object.setPrimitiveValue(derivedValue(id, members), c.column);
    else
        object.setValue(derivedValue(id, members), c.column);
}

// ---- Sync-record marks ----

const QStringList& recordMarkEntities()
{
    static const QStringList entities{QStringLiteral("KRAbstractSyncInfo")};
    return entities;
}

const QStringList& recordMarkColumns()
{
    // Flag first, stamp second: recordFlagColumn and recordStampColumn read this list by position,
    // and recordMarkValues returns its values in the same order.
    static const QStringList columns{QStringLiteral("needsSync"), QStringLiteral("lastModified")};
    return columns;
}

const QString& recordFlagColumn() { return recordMarkColumns().at(0); }
const QString& recordStampColumn() { return recordMarkColumns().at(1); }

namespace {
QVariant recordFlagValue(RecordMark mark) { return mark == RecordMark::Changed; }
} // namespace

// A missing date becomes a null value, so the column is emptied instead of holding the no-date
// marker.
QVariant recordStampValue(platform::TimeValue now) { return platform::isNoDate(now) ? QVariant() : QVariant(now); }

QVariantList recordMarkValues(RecordMark mark, platform::TimeValue now) { return {recordFlagValue(mark), recordStampValue(now)}; }

void markRecord(objectstore::ManagedObject& record, RecordMark mark, platform::TimeValue now)
{
    // Value by value, without recordMarkValues' list: a save marks many records.
    record.setValue(recordFlagValue(mark), recordFlagColumn());
    record.setValue(recordStampValue(now), recordStampColumn());
}

} // namespace krmodel
