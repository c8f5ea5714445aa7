#pragma once
// The values the system calendar store hands out, shared by the helper's store and the calendar
// agent that talks to the data server for it.
#include <QString>

namespace platform::eventstore {

enum class EntityType { Event = 0, Reminder = 1 };

// Kinds of account a calendar belongs to.
enum SourceType : int {
    SourceTypeLocal = 0,
    SourceTypeExchange = 1,
    SourceTypeCalDAV = 2,
    SourceTypeMobileMe = 3,
    SourceTypeSubscribed = 4,
    SourceTypeBirthdays = 5,
};

// Spans of event writes: this occurrence, this and the following ones, the whole series.
enum EKSpan : int { EKSpanThisEvent = 0, EKSpanFutureEvents = 1, EKSpanWholeSeries = 2 };

enum AuthorizationStatus : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

struct Calendar {
    QString calendarIdentifier; // the source's UID; empty for a calendar not saved yet
    QString title;
    QString color; // as the source gives it ("#rrggbb"), empty for none; the helper reads it (calendarColor)
    EntityType entityType = EntityType::Event;
    int sourceType = SourceTypeLocal;
    QString sourceTitle;      // the account's (parent source's) name, or empty
    QString sourceIdentifier; // the account's UID, or empty
    bool allowsContentModifications = true;
    bool immutable = false; // the source itself (title) can't be written

    bool operator==(const Calendar&) const = default;
};

// A new local calendar of that kind, not saved yet.
inline Calendar newCalendar(EntityType type)
{
    Calendar c;
    c.entityType = type;
    c.color = QStringLiteral("#000000");
    return c;
}

} // namespace platform::eventstore
