#pragma once
// The store side of the Google Calendar mapping: a calendar-list entry becomes a local calendar,
// a Google event a new or updated event, a changed or cancelled instance, or a deletion.
//
// During a page's apply (SyncOperationGoogleCalendar::applyEventsPage) the records of plain changed
// events, and plain new events whole, go to the page's rows (GoogleEventPageRows) instead of objects.
//
// An event whose "etag" is already applied, or whose local record changed at or after Google's
// "updated" (by Google's clock), is skipped. An instance that arrives before its recurring event is
// parked with the operation and applied after it.
//
// Threads: runs inside the operation's store block, on the sync queue; touches only that store's
// objects and never saves.
#include "objectstore/Forward.h"
#include "platform/time/TimeValue.h"
#include "sync/gcal/GoogleEventBase.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariantMap>

#include <memory>
#include <vector>

class KRCalCalendar;
class KRCalCalendarStore;
class KRCalEvent;
class KRAbstractSyncInfo;
class KRLocation;
class SyncOperationGoogleCalendar;
struct GoogleOutgoingEvent;
struct GoogleOutgoingSource;

class GoogleCalendarObjectTransformer {
public:
    explicit GoogleCalendarObjectTransformer(SyncOperationGoogleCalendar* operation) : m_operation(operation) {}

    // The calendar made or updated; null when the entry's "etag" is already applied.
    std::shared_ptr<KRCalCalendar> transformIncomingCalendarListEntry(const QJsonObject& entry, KRCalCalendarStore* store);
    // The event or exception made or updated (a cancelled instance: its deleted exception); null
    // when skipped, deleted or parked.
    objectstore::ObjectPtr transformIncomingEvent(const QJsonObject& event, const QJsonObject& calendarEntry,
                                                  const std::shared_ptr<KRCalCalendar>& localCalendar, KRCalCalendarStore* store);

    // The Google event to insert or patch for a local event or exception and its record. Members
    // without a local value are JSON null (or an empty array), so a patch clears them on Google.
    QJsonObject transformOutgoingEvent(const KRCalEvent& item, const KRAbstractSyncInfo& record, KRCalCalendarStore* store) const;

    // The places as the "locations" property's JSON, before it is printed into the property.
    static QJsonArray placesJson(const std::vector<std::shared_ptr<KRLocation>>& places);
    // The field hashes of transformOutgoingEvent's answer, made without it.
    GoogleEventBase::Fields outgoingFields(const KRCalEvent& item, const KRAbstractSyncInfo& record, KRCalCalendarStore* store) const;

    // Records both sides as they now stand (GoogleEventBase): the item as it would be sent and
    // Google's event as given (its tracked fields, GoogleEventBase::valuesOf).
    void recordBases(KRAbstractSyncInfo& record, const KRCalEvent& item, const GoogleEventBase::Values& googleEvent, KRCalCalendarStore* store) const;
    // The record's xProperties with both bases as recordBases leaves them.
    QVariantMap basesOf(const KRAbstractSyncInfo& record, const KRCalEvent& item, const GoogleEventBase::Values& googleEvent,
                        KRCalCalendarStore* store) const;
    // Merges Google's event into an item changed here and not yet sent, field by field against
    // the bases in its record: a field changed on one side takes that side's value, one changed on
    // both the later change's, and the value that lost is reported where the user sees it. The
    // record then holds Google's etag, and needs sending while this side keeps a field.
    void mergeIncomingEvent(KRAbstractSyncInfo& record, KRCalEvent& item, const QJsonObject& google, const QJsonObject& calendarEntry,
                            KRCalCalendarStore* store);

    // The calendar resource to insert or patch: "id" from the record when set, "summary", and
    // "description" when the calendar has notes.
    static QJsonObject transformOutgoingCalendar(const KRCalCalendar& calendar, const KRAbstractSyncInfo& record);

    // A series sent without a zone of its own went with this machine's zone (Google needs one):
    // the event takes the zone it was sent with, so a later change of the machine's zone leaves
    // both copies at the same moments. `body` is the event as sent.
    static void keepSentZone(KRCalEvent& item, const QJsonObject& body);

    // The event's "updated" in this machine's clock (now without one).
    platform::TimeValue localTimeOfUpdate(const QJsonObject& event) const;

    // The mail domain added to a user name without "@" for e-mail reminders.
    static const QString kGoogleMailDomain;

private:
    GoogleOutgoingEvent outgoing(const KRCalEvent& item, const KRAbstractSyncInfo& record, KRCalCalendarStore* store) const;
    GoogleOutgoingEvent outgoing(const GoogleOutgoingSource& item) const;
    // What outgoing() reads of the item.
    GoogleOutgoingSource outgoingSource(const KRCalEvent& item, const KRAbstractSyncInfo& record, KRCalCalendarStore* store) const;
    static GoogleEventBase::Fields fieldsOf(const GoogleOutgoingEvent& e);
    // Whether the local record changed at or after Google's "updated".
    bool localIsNewer(const KRAbstractSyncInfo& record, const QJsonObject& event) const;
    bool localIsNewer(const KRAbstractSyncInfo& record, const std::optional<platform::TimeValue>& updated) const;
    // Google's "updated" (nullopt: none) in this machine's clock, now without one.
    platform::TimeValue localTimeOf(const std::optional<platform::TimeValue>& updated) const;
    // A new plain event of the page taken as rows (GoogleEventPageRows); false leaves it to the objects.
    bool takeNewEvent(const QJsonObject& event, const QString& uid, const QString& etag, const std::optional<platform::TimeValue>& updated,
                      const QJsonObject& calendarEntry);
    // The address of an e-mail reminder: the account's user name, as a mail address.
    QString reminderEmail() const;
    // `tracked` holds the event's tracked fields (GoogleEventBase::valuesOf), read once for the
    // fill and the event's base.
    void fill(KRCalEvent& target, bool exceptionMode, const QJsonObject& event, const GoogleEventBase::Values& tracked,
              const QJsonObject& calendarEntry, KRCalCalendarStore* store);
    void fillPeople(KRCalEvent& target, const QJsonObject& event, const QJsonValue& attendees, KRCalCalendarStore* store);
    void fillAlarmsAndLocations(KRCalEvent& target, const GoogleEventBase::Values& tracked, const QJsonObject& calendarEntry, bool iconFound,
                                bool tagsFound, KRCalCalendarStore* store);

    SyncOperationGoogleCalendar* m_operation; // owns this transformer
};
