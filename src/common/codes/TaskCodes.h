#pragma once
// The integer codes a task stores: its priority (priorityInteger), its action, which sync services
// call its status (actionInteger), and the rules that give a new task its due and start dates
// (the KRTaskDefaultDates and KRTaskDefaultStartDate2 settings). Store files, sync services and the
// main application read these numbers, so none may change. The task model and the widgets below it
// share this header.
#include <QString>
#include <QtGlobal>

namespace KRTaskPriority {
// The gaps between the numbers are part of the stored format.
enum Code : qint64 { None = 0, Top = 1, High = 5, Normal = 10, Low = 15 };

// Menus and pickers list them in this order.
inline constexpr Code kMenuOrder[] = {None, Top, High, Normal, Low};

inline constexpr bool isCode(qint64 value)
{
    return value == None || value == Top || value == High || value == Normal || value == Low;
}
} // namespace KRTaskPriority

namespace KRTaskAction {
enum Code : qint64 {
    None = 0,
    NextAction = 1,
    Active = 2,
    Planning = 3,
    Delegated = 4,
    Waiting = 5,
    Hold = 6,
    Postponed = 7,
    Someday = 8,
    Cancelled = 9,
    Reference = 10,
};
inline constexpr qint64 kCount = Reference + 1;

inline constexpr bool isCode(qint64 value) { return value >= None && value <= Reference; }

// The image name of an action's icon; "" for None and for numbers that are no code (codes read
// from sync services may be anything).
inline QString iconName(qint64 code)
{
    static const char* const names[kCount] = {"",     "NextAction", "Active",  "Planning",  "Delegated", "Waiting",
                                              "Hold", "Postponed",  "Someday", "Cancelled", "Reference"};
    if (!isCode(code))
        return {};
    return QString::fromLatin1(names[code]);
}
} // namespace KRTaskAction

namespace KRTaskDueRule {
// A date counted from the moment a task is made. 0, and any number that is no rule, gives no date.
enum Code : int {
    None = 0,
    Today = 1,
    Tomorrow = 2,
    NextFriday = 3, // the first Friday after today
    NextMonday = 4, // the first Monday after today
    InOneWeek = 5,
    InOneMonth = 6,
    EndOfMonth = 7,
    InTwoDays = 8,
    InThreeDays = 9,
    InFourDays = 10,
    InFiveDays = 11,
    InSixDays = 12,
};
} // namespace KRTaskDueRule
