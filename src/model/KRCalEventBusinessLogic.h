#pragma once
// The event's companion object (values of system-calendar events kept outside the system), and
// the values of a system calendar event as the system calendar bridge hands them over.
#include "platform/systemcalendar/EKRecurrenceRule.h"
#include "platform/time/TimeValue.h"

#include <QColor>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KRCalEvent;

// One participant of a system event. Type 1 is a person; 2 room, 3 resource, 4 group, 0 unknown.
struct KRSystemParticipant {
    int type = 1;
    QString url; // absolute URL text, e.g. "mailto:ann@example.com"
    QString name;
};

// The place of a location alarm: a title, a coordinate and a radius in metres (0: not given).
struct KRSystemStructuredLocation {
    QString title;
    double latitude = 0;
    double longitude = 0;
    double radius = 0;
};

// One alarm of a system event or reminder: a relative offset from the start (negative: before) or
// an absolute time. Types: 0 display, 1 audio, 2 procedure, 3 e-mail (others are kept as given).
// Proximity: 0 none, 1 on arrival, 2 on leaving.
struct KRSystemAlarm {
    double relativeOffset = 0;
    platform::TimeValue absoluteTime = platform::noDateTime;
    int type = 0;
    QString emailAddress;
    QString soundName;
    std::optional<KRSystemStructuredLocation> structuredLocation;
    int proximity = 0;
};

// One recurrence rule of a system event (frequency, interval, days with week numbers, days of
// the month, months, set positions, first weekday, end).
using KRSystemRecurrenceRule = EKRecurrenceRule;

// The system's calendar type of a birthday calendar.
constexpr int kSystemBirthdayCalendarType = 4;

// A system calendar or reminder list as the copies read it.
struct KRSystemCalendar {
    QString calendarIdentifier;
    QString title;
    QColor color; // invalid when the system gives none
    int sourceType = 0;
    QString sourceIdentifier;
    bool allowsContentModifications = true;
    int type = 0; // the system's calendar type; 4 is the birthday calendar
};

// A system reminder.
struct KRSystemReminder {
    QString calendarItemIdentifier;
    QString safeIdentifier; // the identifier that stays the same for the program
    QString title;
    KRSystemCalendar calendar;
    platform::TimeValue startTime = platform::noDateTime;
    bool startHasTime = false;
    platform::TimeValue dueTime = platform::noDateTime;
    bool dueHasTime = false;
    bool completed = false;
    platform::TimeValue completionTime = platform::noDateTime;
    QString notes;
    QString location;
    std::vector<KRSystemAlarm> alarms;
    std::vector<KRSystemRecurrenceRule> recurrenceRules;
};

// A system calendar event. Status: 0 none, 1 confirmed, 2 tentative, 3 cancelled. Availability:
// -1 not supported, 0 busy, 1 free, 2 tentative, 3 unavailable.
struct KRSystemEvent {
    QString eventIdentifier;
    QString safeIdentifier; // the identifier that stays the same for the program
    KRSystemCalendar calendar;
    bool isDetached = false;
    // The start of this occurrence as the system's series has it (what identifies it).
    platform::TimeValue occurrenceTime = platform::noDateTime;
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
    std::optional<KRSystemParticipant> organizer;
};

class KRCalEventBusinessLogic {
public:
    // The event whose external identifier keys the values; held weakly.
    std::shared_ptr<KRCalEvent> representedEvent() const { return m_event.lock(); }
    void setRepresentedEvent(const std::weak_ptr<KRCalEvent>& event) { m_event = event; }
    // Serves a view-side copy instead of a stored event: the function gives the copy's external
    // identifier (the copy holds this object, so the function must not hold the copy strongly).
    void setRepresentedCopy(std::function<QString()> externalIdentifier) { m_copyIdentifier = std::move(externalIdentifier); }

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
    std::function<QString()> m_copyIdentifier;
};
