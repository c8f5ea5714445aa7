#pragma once
// Task action codes (`actionInteger` of a task) and their icon names. A small table of the
// widgets' own until the task model offers it; the codes and names must stay the same there.
#include <QString>

namespace KRTaskActionCodes {

constexpr int kNone = 0;
constexpr int kFirstAction = 1;
constexpr int kLastAction = 10;

// "" for 0 and for codes outside 1 to 10.
inline QString iconNameForAction(int code)
{
    static const char* const names[] = {"",        "NextAction", "Active",    "Planning", "Delegated", "Waiting",
                                        "Hold",    "Postponed",  "Someday",   "Cancelled", "Reference"};
    if (code < kFirstAction || code > kLastAction)
        return {};
    return QString::fromLatin1(names[code]);
}

} // namespace KRTaskActionCodes
