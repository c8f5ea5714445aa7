#pragma once
// The event's companion object (values of system-calendar events kept outside the system), and
// the values of a system calendar event as the system calendar bridge hands them over.
#include "platform/time/TimeValue.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

class KRCalEvent;

// One participant of a system event. Type 1 is a person; 2 room, 3 resource, 4 group, 0 unknown.
struct KRSystemParticipant {
    int type = 1;
    QString url; // absolute URL text, e.g. "mailto:ann@example.com"
    QString name;
};

// One alarm of a system event: a relative offset from the start (negative: before) or an
// absolute time.
struct KRSystemAlarm {
    double relativeOffset = 0;
    platform::TimeValue absoluteTime = platform::noDateTime;
};

// One recurrence rule of a system event.
struct KRSystemRecurrenceRule {
    int frequency = 0; // 0 daily, 1 weekly, 2 monthly, 3 yearly
    int interval = 1;
    QVariantList daysOfTheWeek;
    int occurrenceCount = 0; // an end after this many occurrences when > 0
    platform::TimeValue endTime = platform::noDateTime;
};

// A system calendar event. Status: 0 none, 1 confirmed, 2 tentative, 3 cancelled. Availability:
// -1 not supported, 0 busy, 1 free, 2 tentative, 3 unavailable.
struct KRSystemEvent {
    QString eventIdentifier;
    QString title;
    platform::TimeValue lastModifiedTime = platform::noDateTime;
    bool allDay = false;
    platform::TimeValue startTime = platform::noDateTime;
    platform::TimeValue endTime = platform::noDateTime;
    QString notes;
    QString timeZone;
    int status = 0;
    int availability = 0;
    QString location;
    std::vector<KRSystemParticipant> attendees;
    std::vector<KRSystemAlarm> alarms;
    std::vector<KRSystemRecurrenceRule> recurrenceRules;
};

class KRCalEventBusinessLogic {
public:
    // The event whose external identifier keys the values; held weakly.
    std::shared_ptr<KRCalEvent> representedEvent() const { return m_event.lock(); }
    void setRepresentedEvent(const std::weak_ptr<KRCalEvent>& event) { m_event = event; }

    // System status to event status: tentative (2) gives 1, cancelled (3) gives 2, others 0.
    static int KRCalEventStatusForEKStatus(int systemStatus);
    // The system event's end, one second earlier for an all-day event.
    static platform::TimeValue EndDateFromEKEvent(const KRSystemEvent& systemEvent);

    // The value under the key in the event's app-only dictionary; an entry still kept under the
    // system event's own identifier moves to the external identifier.
    QVariant extraDictionaryValueForKey(const QString& key, const KRSystemEvent* systemEvent = nullptr) const;
    // Sets (non-empty text, non-null value) or removes the key; only with an external identifier.
    void setExtraDictionaryValue(const QVariant& value, const QString& key);

    // Called after an app-only value changed (the system calendar bridge installs it).
    static void setDictionaryDidGetUpdatedHandler(std::function<void()> handler);

private:
    QString externalIdentifier() const;
    std::weak_ptr<KRCalEvent> m_event;
};
