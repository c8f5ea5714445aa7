#pragma once
// Google's "start"/"end" members: "date" (a day, the end one exclusive) or "dateTime" (RFC 3339
// with the offset of its zone) with an optional "timeZone" name. Days are local midnights here.
//
// Pure functions; any thread.
#include "platform/time/TimeValue.h"

#include <QJsonObject>
#include <QTimeZone>

#include <optional>

namespace GoogleEventDates {

struct Incoming {
    platform::TimeValue date = 0;
    bool isAllDay = false;
    std::optional<QTimeZone> zone; // set only when "timeZone" names a known zone
    bool zoneNamed = false;        // "timeZone" was given (an unknown name clears the zone)
};

// An RFC 3339 time stamp ("updated", "dateTime"); nullopt when the text does not read.
std::optional<platform::TimeValue> timeFromRFC3339(const QString& text);

// A start member; nullopt (and a log line) when neither "date" nor "dateTime" reads.
std::optional<Incoming> startFromGoogle(const QJsonObject& member);
// An end member: an all-day end is the day before Google's exclusive day.
std::optional<Incoming> endFromGoogle(const QJsonObject& member);

// A start or end member for Google. `allDayEnd`: the local last day becomes the exclusive next day.
// Its values: "date" for an all-day one, else "dateTime" and, with a zone, "timeZone".
struct OutgoingMember {
    std::optional<QString> date, dateTime, timeZone;
};
OutgoingMember outgoingMember(platform::TimeValue date, bool isAllDay, bool allDayEnd, const std::optional<QTimeZone>& zone);
QJsonObject toGoogle(platform::TimeValue date, bool isAllDay, bool allDayEnd, const std::optional<QTimeZone>& zone);

} // namespace GoogleEventDates
