/*
 * Looks up the attribute descriptions of an event entity by name and notes whether each one was
 * found. A reader takes its table from krmodel::attributeTableFor when it is built; with a table
 * it reads values by description, and with a null one it asks the event's own getters. The colour
 * read here follows the same two roads.
 */
#include "viewobjects/VQEventReads.h"

#include "model/KRAttributeTable.h"

using objectstore::EntityDescription;

namespace vqobjects {

EventAttributes::EventAttributes(const EntityDescription& e)
    : title(e.attribute(QStringLiteral("title"))), createdDate(e.attribute(QStringLiteral("createdDate"))),
      itemColor(e.attribute(QStringLiteral("itemColor"))), icon(e.attribute(QStringLiteral("icon"))),
      iconString(e.attribute(QStringLiteral("iconString"))), readOnly(e.attribute(QStringLiteral("readOnly"))),
      sequence(e.attribute(QStringLiteral("sequence"))), isAllDay(e.attribute(QStringLiteral("isAllDay"))),
      sensitivity(e.attribute(QStringLiteral("sensitivity"))), url(e.attribute(QStringLiteral("url"))),
      externalIdentifier(e.attribute(QStringLiteral("externalIdentifier"))),
      alarmCount(e.attribute(QStringLiteral("alarmCountInternal"))),
      occurrenceCacheStart(e.attribute(QStringLiteral("occurrenceCacheStartDate"))),
      occurrenceCacheEnd(e.attribute(QStringLiteral("occurrenceCacheEndDate"))), hideETA(e.attribute(QStringLiteral("hideETA"))),
      startZone(e.attribute(QStringLiteral("startDateTimeZone"))), endZone(e.attribute(QStringLiteral("endDateTimeZone"))),
      meetingSequence(e.attribute(QStringLiteral("meetingSequence"))), meetingUID(e.attribute(QStringLiteral("meetingUID"))),
      busyStatus(e.attribute(QStringLiteral("busyStatusInteger"))), eventStatus(e.attribute(QStringLiteral("eventStatusInteger")))
{
    // One null among the 21 descriptions is enough to clear this. The reader passes the pointers
    // on without testing them one by one, so a pointer added to the struct has to join the list
    // below too.
    complete = true;
    for (const auto* a : {title, createdDate, itemColor, icon, iconString, readOnly, sequence, isAllDay, sensitivity, url,
                          externalIdentifier, alarmCount, occurrenceCacheStart, occurrenceCacheEnd, hideETA, startZone, endZone,
                          meetingSequence, meetingUID, busyStatus, eventStatus})
        complete = complete && a;
}

EventReader::EventReader(const KRCalEvent& event) : m_event(event), m_a(krmodel::attributeTableFor<EventAttributes>(event)) {}

QColor EventReader::itemColor() const
{
    if (!m_a)
        return m_event.itemColor();
    // KRCalStoreObject::colorForKey's conversion: an array of components, else none.
    const QVariant& v = value(m_a->itemColor);
    // An unset value does not convert to a list, so it gives an invalid QColor and not black.
    return v.canConvert<QVariantList>() ? krmodel::colorWithArray(v.toList()) : QColor();
}

} // namespace vqobjects
