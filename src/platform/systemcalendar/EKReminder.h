#pragma once
// A system reminder (a to-do of a task list) as a plain value, as the event store read it.
//
// Identifiers: calendarItemIdentifier and calendarItemExternalIdentifier are both the to-do's UID
// (the service knows no other). Start and due are date components as stored: a date-only value
// has no hour and minute, a floating one no time zone. Priority 0 none, 1 (highest) to 9.
#include "platform/systemcalendar/EKEvent.h"

#include <QString>

#include <optional>

struct EKDateComponents {
    int year = 0;
    int month = 0;
    int day = 0;
    std::optional<int> hour; // none for a date-only value
    int minute = 0;
    int second = 0;
    QString timeZone; // zone identifier, "UTC", or empty for floating

    bool hasTime() const { return hour.has_value(); }
    bool operator==(const EKDateComponents&) const = default;
};

struct EKReminder {
    QString calendarItemIdentifier;
    QString calendarItemExternalIdentifier;
    QString calendarIdentifier; // the task list (source) UID
    int sourceType = 0;         // of the list's account

    QString title;
    QString notes;
    std::optional<EKDateComponents> startDateComponents;
    std::optional<EKDateComponents> dueDateComponents;
    bool completed = false;
    platform::TimeValue completionDate = platform::noDateTime;
    int priority = 0;
    std::vector<EKAlarm> alarms;
    QList<EKRecurrenceRule> recurrenceRules;
    platform::TimeValue lastModifiedDate = platform::noDateTime;

    bool hasAlarms() const { return !alarms.empty(); }
    bool hasNotes() const { return !notes.isEmpty(); }
    bool hasRecurrenceRules() const { return !recurrenceRules.isEmpty(); }
    bool isNew() const { return calendarItemIdentifier.isEmpty(); }
    bool operator==(const EKReminder&) const = default;
};
