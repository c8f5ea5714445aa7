#pragma once
// The view-side copy of one event: a stored event (single, root, occurrence, exception or system
// mirror) or a system calendar event. Adds the event-only values to VQCalendarItem, loads its root
// event, organizer and attendees with the other relationships, and carries an event business
// logic bound to the copy. Copies are equal and hash by CorvaneID, so they key dictionaries and
// sets (through VQPtr). The recurrence expander reads a copy through KRExpandableEvent.
#include "viewobjects/VQCalendarItem.h"

#include "recurrence/KRExpandableEvent.h"

class KRCalEventBusinessLogic;
class VQAttendee;

class VQEvent : public VQCalendarItem, public KRExpandableEvent {
public:
    VQEvent();
    ~VQEvent() override;

    static std::shared_ptr<VQEvent> initWithKRCalEvent(const objectstore::ObjectPtr& event)
    {
        return initWithManagedObject<VQEvent>(event);
    }

    QString className() const override { return QStringLiteral("VQEvent"); }
    QString CoreDataClass() const override { return QStringLiteral("KRCalEvent"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;
    bool acceptsSystemObject(const VQSystemObject& object) const override;

    // ---- event values (plain) ----
    bool isDetached() const { return m_isDetached; }
    void setIsDetached(bool b) { m_isDetached = b; }
    // The root's identity for an occurrence or exception; null otherwise.
    CorvaneIDPtr corvaneIDOfRootItem() const { return m_corvaneIDOfRootItem; }
    void setCorvaneIDOfRootItem(const CorvaneIDPtr& id) { m_corvaneIDOfRootItem = id; }
    bool isDeletedException() const { return m_isDeletedException; }
    void setIsDeletedException(bool b) { m_isDeletedException = b; }
    // The exception's original occurrence date (the name is kept as the program spells it).
    platform::TimeValue origionalOccurrenceDate() const { return m_origionalOccurrenceDate; }
    void setOrigionalOccurrenceDate(platform::TimeValue t) { m_origionalOccurrenceDate = t; }
    platform::TimeValue occurrenceCacheStartDate() const { return m_occurrenceCacheStartDate; }
    platform::TimeValue occurrenceCacheEndDate() const { return m_occurrenceCacheEndDate; }
    bool hideETA() const { return m_hideETA; }
    // Zone identifiers; empty for none.
    QString startDateTimeZone() const { return m_startDateTimeZone; }
    void setStartDateTimeZone(const QString& z) { m_startDateTimeZone = z; }
    QString endDateTimeZone() const { return m_endDateTimeZone; }
    void setEndDateTimeZone(const QString& z) { m_endDateTimeZone = z; }
    qint64 meetingSequence() const { return m_meetingSequence; }
    QString meetingUID() const { return m_meetingUID; }
    bool hasAttendee() const { return m_hasAttendee; }
    // 0 busy, 1 free, 2 tentative, 3 unavailable.
    qint64 busyStatus() const { return m_busyStatus; }
    void setBusyStatus(qint64 s) { m_busyStatus = s; }
    // 0 none or confirmed, 1 tentative, 2 cancelled.
    qint64 eventStatus() const { return m_eventStatus; }
    void setEventStatus(qint64 s) { m_eventStatus = s; }
    // Made on first use (most copies never ask), bound to this copy.
    KRCalEventBusinessLogic& businessLogic() const;

    // ---- relationships (load on first read, with the item's others) ----
    VQPtr<VQEvent> rootItem() const;
    void setRootItem(const VQPtr<VQEvent>& e) { m_rootItem = e; }
    VQPtr<VQAttendee> organizer() const;
    void setOrganizer(const VQPtr<VQAttendee>& a) { m_organizer = a; }
    std::optional<QSet<VQPtr<VQAttendee>>> attendees() const;
    void setAttendees(const std::optional<QSet<VQPtr<VQAttendee>>>& a) { m_attendees = a; }

    // -1, 0 or 1: an all-day event before a timed one of the same day; then by start in whole
    // seconds; equal starts put the longer event first, then titles, then identities. A strict
    // weak order (starts a fraction of a second apart compare by their whole seconds).
    int compareStartTimeWithVQEvent(const VQEvent& other) const;

    // ---- KRExpandableEvent ----
    QString expansionIdentity() const override;
    const RecurrenceRuleReadOnlyPropertiesProcotol* expansionRule() const override;
    platform::TimeValue expansionStartTime() const override { return startTime(); }
    platform::TimeValue expansionEndTime() const override { return endTime(); }
    double expansionDuration() const override { return duration(); }
    bool expansionIsAllDay() const override { return isAllDay(); }

protected:
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;
    void _initializeWithPropertiesFromEKObject(const VQSystemObject& object) override;
    void _doFireRelationshipFaultWithStore(KRCalCalendarStore* store, const objectstore::ObjectPtr& object) override;
    void _doFireRelationshipFaultWithEKObject(const VQSystemObject& object) override;

private:
    bool m_isDetached = false;
    CorvaneIDPtr m_corvaneIDOfRootItem;
    bool m_isDeletedException = false;
    platform::TimeValue m_origionalOccurrenceDate = platform::noDateTime;
    platform::TimeValue m_occurrenceCacheStartDate = platform::noDateTime;
    platform::TimeValue m_occurrenceCacheEndDate = platform::noDateTime;
    bool m_hideETA = false;
    QString m_startDateTimeZone;
    QString m_endDateTimeZone;
    qint64 m_meetingSequence = 0;
    QString m_meetingUID;
    bool m_hasAttendee = false;
    qint64 m_busyStatus = 0;
    qint64 m_eventStatus = 0;
    VQPtr<VQEvent> m_rootItem;
    VQPtr<VQAttendee> m_organizer;
    std::optional<QSet<VQPtr<VQAttendee>>> m_attendees;
    mutable std::once_flag m_businessLogicMade;
    mutable std::unique_ptr<KRCalEventBusinessLogic> m_businessLogic; // set once, under m_businessLogicMade
};
