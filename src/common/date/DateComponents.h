#pragma once
// A date split into calendar fields, with the calendar and zone it was read in, as exchanged with
// the system's reminders. A field that was not given holds `undefined`.
#include <QString>

#include <climits>
#include <optional>

struct DateComponents {
    static constexpr int undefined = INT_MAX;

    int era = undefined;
    int year = undefined;
    int month = undefined;
    int day = undefined;
    int hour = undefined;
    int minute = undefined;
    int second = undefined;
    int weekday = undefined;
    std::optional<QString> calendarIdentifier; // "gregorian", ...
    std::optional<QString> timeZoneName;       // "Europe/Berlin", ...
};
