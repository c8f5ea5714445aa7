#pragma once
// A system calendar event as a plain value: one occurrence, a single event or a series' master,
// as the event store read it from the calendar service. No service is involved here.
//
// Identifiers: calendarItemIdentifier is the series' UID (the same for every occurrence);
// eventIdentifier and externalIdentifier are the UID as well (the service knows no other), so a
// series and its occurrences share them. recurrenceId is the occurrence's RECURRENCE-ID text
// (empty for a single event and for a series' master); occurrenceDate its time.
#include "platform/systemcalendar/EKRecurrenceRule.h"
#include "platform/time/TimeValue.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

// Participant status as the system gives it.
enum EKParticipantStatus : int {
    EKParticipantStatusUnknown = 0,
    EKParticipantStatusPending = 1,
    EKParticipantStatusAccepted = 2,
    EKParticipantStatusDeclined = 3,
    EKParticipantStatusTentative = 4,
    EKParticipantStatusDelegated = 5,
};
// Participant type: 1 person, 2 room, 3 resource, 4 group, 0 unknown.
enum EKParticipantType : int { EKParticipantTypeUnknown = 0, EKParticipantTypePerson = 1, EKParticipantTypeRoom = 2, EKParticipantTypeResource = 3, EKParticipantTypeGroup = 4 };
// Event status: 0 none, 1 confirmed, 2 tentative, 3 cancelled.
enum EKEventStatus : int { EKEventStatusNone = 0, EKEventStatusConfirmed = 1, EKEventStatusTentative = 2, EKEventStatusCanceled = 3 };
// Availability: -1 not supported, 0 busy, 1 free, 2 tentative, 3 unavailable.
enum EKEventAvailability : int {
    EKEventAvailabilityNotSupported = -1,
    EKEventAvailabilityBusy = 0,
    EKEventAvailabilityFree = 1,
    EKEventAvailabilityTentative = 2,
    EKEventAvailabilityUnavailable = 3,
};

struct EKParticipant {
    int type = EKParticipantTypePerson;
    QString url; // "mailto:ann@example.com"
    QString name;
    int participantStatus = EKParticipantStatusUnknown;
    bool isCurrentUser = false;

    // The address after the scheme.
    QString resourceSpecifier() const
    {
        const int colon = url.indexOf(QLatin1Char(':'));
        return colon < 0 ? url : url.mid(colon + 1);
    }
    bool operator==(const EKParticipant&) const = default;
};

// A place an alarm watches: its title, radius in metres (0: the system's default) and position.
struct EKStructuredLocation {
    QString title;
    double radius = 0;
    std::optional<double> latitude;
    std::optional<double> longitude;
    bool operator==(const EKStructuredLocation&) const = default;
};

// When a location alarm fires.
enum EKAlarmProximity : int { EKAlarmProximityNone = 0, EKAlarmProximityEnter = 1, EKAlarmProximityLeave = 2 };

// A relative offset from the start (reminders: from the due time; negative: before) or an
// absolute time; a reminder's alarm may watch a place instead.
struct EKAlarm {
    double relativeOffset = 0;
    platform::TimeValue absoluteDate = platform::noDateTime;
    std::optional<EKStructuredLocation> structuredLocation;
    int proximity = EKAlarmProximityNone;
    bool operator==(const EKAlarm&) const = default;
};

struct EKEvent {
    QString calendarItemIdentifier;
    QString eventIdentifier;
    QString externalIdentifier;
    QString calendarIdentifier; // the calendar (source) UID
    QString recurrenceId;
    platform::TimeValue occurrenceDate = platform::noDateTime;

    QString title;
    platform::TimeValue startDate = platform::noDateTime;
    platform::TimeValue endDate = platform::noDateTime; // for all-day events midnight after the last day
    bool isAllDay = false;
    QString timeZone; // zone identifier; empty for floating times
    QString location;
    QString notes;
    QString url;
    int status = EKEventStatusNone;
    int availability = EKEventAvailabilityBusy;
    platform::TimeValue lastModifiedDate = platform::noDateTime;

    std::optional<EKParticipant> organizer;
    std::vector<EKParticipant> attendees;
    std::vector<EKAlarm> alarms;
    QList<EKRecurrenceRule> recurrenceRules;
    // One occurrence of a series changed on its own.
    bool isDetached = false;

    bool hasAttendees() const { return !attendees.empty(); }
    bool hasAlarms() const { return !alarms.empty(); }
    bool hasNotes() const { return !notes.isEmpty(); }
    bool hasRecurrenceRules() const { return !recurrenceRules.isEmpty(); }
    bool isNew() const { return calendarItemIdentifier.isEmpty(); }
    bool operator==(const EKEvent&) const = default;
};
