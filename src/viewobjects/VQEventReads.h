/*
 * Reads an event's stored values through attribute descriptions when a table exists for its
 * entity, and through the model getters when none does. A caller narrows a stored object with
 * asEvent, builds a reader on the result and asks it for values; the choice of road is made again
 * in each read, from the one table pointer.
 */
#pragma once
// An event's plain values as its copy and its view item read them: by attribute description
// (looked up once per entity, krmodel::attributeTableFor) with the model getter's own conversion,
// or through the getter itself for an event of another model. For the view-object sources only.
#include "model/KRCalEvent.h"
#include "model/KRModelSupport.h"

#include <QColor>
#include <QString>

#include <typeinfo>

namespace vqobjects {

// The event `object` is, or null: an exact type test first (most are plain KRCalEvent rows), a
// cast for the other kinds.
inline const KRCalEvent* asEvent(const objectstore::ManagedObject* object)
{
    // The null test comes first because typeid on a dereferenced null pointer throws. typeid names
    // the object's real class, so an object of a subclass fails this test and goes on to the cast
    // below.
    if (object && typeid(*object) == typeid(KRCalEvent))
        return static_cast<const KRCalEvent*>(object);
    // A null object ends here too and stays null, as does an object that is no event.
    return dynamic_cast<const KRCalEvent*>(object);
}

// Member names are not always the attribute names: alarmCount stands for alarmCountInternal,
// busyStatus for busyStatusInteger. The constructor holds the pairing.
struct EventAttributes {
    explicit EventAttributes(const objectstore::EntityDescription& e);
    const objectstore::AttributeDescription *title, *createdDate, *itemColor, *icon, *iconString, *readOnly, *sequence,
        *isAllDay, *sensitivity, *url, *externalIdentifier, *alarmCount, *occurrenceCacheStart, *occurrenceCacheEnd,
        *hideETA, *startZone, *endZone, *meetingSequence, *meetingUID, *busyStatus, *eventStatus;
    // False when at least one description is null. The reader does not look at this flag; it tests
    // only whether it has a table.
    bool complete;
};

// Holds a reference and a raw pointer and copies nothing, so the event must outlive the reader.
class EventReader {
public:
    explicit EventReader(const KRCalEvent& event);

    // With a table, an unset value arrives as an invalid QVariant, which converts to an empty
    // string, 0 or false in these reads. Dates are the exception, see date().
    QString title() const { return m_a ? value(m_a->title).toString() : m_event.title(); }
    platform::TimeValue createdTime() const { return m_a ? date(m_a->createdDate) : m_event.createdTime(); }
    QColor itemColor() const;
    QString icon() const { return m_a ? value(m_a->icon).toString() : m_event.icon(); }
    QString iconString() const { return m_a ? value(m_a->iconString).toString() : m_event.iconString(); }
    bool readOnly() const { return m_a ? value(m_a->readOnly).toBool() : m_event.readOnly(); }
    qint64 sequence() const { return m_a ? value(m_a->sequence).toLongLong() : m_event.sequence(); }
    bool isAllDay() const { return m_a ? value(m_a->isAllDay).toBool() : m_event.isAllDay(); }
    qint64 sensitivity() const { return m_a ? value(m_a->sensitivity).toLongLong() : m_event.sensitivity(); }
    QString url() const { return m_a ? value(m_a->url).toString() : m_event.url(); }
    QString externalIdentifier() const { return m_a ? value(m_a->externalIdentifier).toString() : m_event.externalIdentifier(); }
    qint64 alarmCount() const
    {
        // The fallback reads the same attribute by its key, not through a named getter.
        return m_a ? value(m_a->alarmCount).toLongLong() : m_event.integerForKey(QStringLiteral("alarmCountInternal"));
    }
    platform::TimeValue occurrenceCacheStartTime() const
    {
        return m_a ? date(m_a->occurrenceCacheStart) : m_event.occurrenceCacheStartTime();
    }
    platform::TimeValue occurrenceCacheEndTime() const { return m_a ? date(m_a->occurrenceCacheEnd) : m_event.occurrenceCacheEndTime(); }
    bool hideETA() const { return m_a ? value(m_a->hideETA).toBool() : m_event.hideETA(); }
    QString startDateTimeZone() const { return m_a ? value(m_a->startZone).toString() : m_event.startDateTimeZone(); }
    QString endDateTimeZone() const { return m_a ? value(m_a->endZone).toString() : m_event.endDateTimeZone(); }
    qint64 meetingSequence() const { return m_a ? value(m_a->meetingSequence).toLongLong() : m_event.meetingSequence(); }
    QString meetingUID() const { return m_a ? value(m_a->meetingUID).toString() : m_event.meetingUID(); }
    int busyStatus() const { return m_a ? int(value(m_a->busyStatus).toLongLong()) : m_event.busyStatus(); }
    int eventStatus() const { return m_a ? int(value(m_a->eventStatus).toLongLong()) : m_event.eventStatus(); }

private:
    const QVariant& value(const objectstore::AttributeDescription* a) const { return m_event.valueForAttribute(a); }
    platform::TimeValue date(const objectstore::AttributeDescription* a) const
    {
        const QVariant& v = value(a);
        return v.isValid() ? v.toDouble() : platform::noDateTime;
    }

    const KRCalEvent& m_event;
    // Null when there is no table for the event; each read then falls back to the getter.
    const EventAttributes* m_a;
};

} // namespace vqobjects
