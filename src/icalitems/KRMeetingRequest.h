#pragma once
// Store events to iCalendar text: invitations, cancellations, replies, an event sent to others
// and whole-calendar exports, with the subject, body and recipients of the mail that carries
// them. addEvent is the product's one event writer.
//
// Threads: a requester is made, used and dropped on one thread, with events of that thread's
// store; addEvent gives a root without meetingUID a new one (kept in the store, not saved).
// Logging: UIDs only, at the verbose level.
#include "icalendar/ICalendar.h"

#include <QStringList>

#include <map>
#include <memory>
#include <vector>

class KRCalEvent;
class KRCalRecurrenceRule;

class KRMeetingRequest {
public:
    enum RequestType : quint32 { Invitation = 0, Cancellation = 1, SendEvent = 2, CalendarExport = 3, Reply = 4 };

    static std::unique_ptr<KRMeetingRequest> meetingRequester() { return std::make_unique<KRMeetingRequest>(); }

    void setEvents(std::vector<std::shared_ptr<KRCalEvent>> events) { m_events = std::move(events); }
    const std::vector<std::shared_ptr<KRCalEvent>>& events() const { return m_events; }
    void setExportCalendarName(const QString& name) { m_exportCalendarName = name; }
    const QString& exportCalendarName() const { return m_exportCalendarName; }
    // libical's PARTSTAT value of the reply (ICAL_PARTSTAT_ACCEPTED, TENTATIVE, DECLINED).
    void setParticipationStatus(int partstat) { m_participationStatus = partstat; }
    int participationStatus() const { return m_participationStatus; }

    // The calendar text for a request type (values not listed are invitations); empty when the
    // calendar has nothing to write.
    QString icsStringForType(quint32 type);
    // Writes one VEVENT (root, exception or occurrence) into vCalendar.
    void addEvent(const std::shared_ptr<KRCalEvent>& event);
    // Records a zone to send with the earliest start written in it; nothing without a date.
    void addTimeZone(const ICZone& zone, platform::TimeValue start);

    QString _subject() const;
    QString _body() const;
    QStringList _recipients() const;

    // Whether the user can answer the event's invitation.
    static bool canReplyToMeetingRequest(const KRCalEvent& event);

    ICCalendarPtr vCalendar;

private:
    // The zone a calendar file defined for a series (its rule keeps the VTIMEZONE), recorded to
    // be sent as the file wrote it; null for none.
    ICZone fileZoneOf(const KRCalRecurrenceRule& rule);

    quint32 m_requestType = Invitation;
    std::vector<std::shared_ptr<KRCalEvent>> m_events;
    QString m_exportCalendarName;
    int m_participationStatus = ICAL_PARTSTAT_NONE;
    // Zones by name, with the earliest start written in each; kept across texts.
    std::map<QString, std::pair<ICZone, platform::TimeValue>> m_timeZonesToSend;
    // Zones calendar files defined, by TZID, as read; kept across texts.
    std::map<QString, ICTimeZonePtr> m_fileZonesToSend;
};
