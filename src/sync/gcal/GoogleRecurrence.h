#pragma once
// Google keeps an event's recurrence as iCalendar lines; the store keeps one rule and deleted
// exceptions. Both directions go through the iCalendar layer.
//
// Runs inside the caller's store block; the incoming rule is inserted into that store and left for
// the caller to attach.
#include "platform/time/TimeValue.h"

#include <QStringList>
#include <QTimeZone>

#include <memory>
#include <optional>
#include <vector>

class KRCalRecurrenceRule;
class KRModelStore;

namespace GoogleRecurrence {

struct Incoming {
    std::shared_ptr<KRCalRecurrenceRule> rule; // the first RRULE the store can hold; null: none
    std::vector<platform::TimeValue> exceptionDates; // EXDATE values; a day is its 00:00 local time
};

// Lines that do not parse give nothing (and a log line); RDATE and EXRULE lines are dropped.
Incoming fromGoogle(const QStringList& lines, KRModelStore* store);
// The "RRULE:" line of a rule; empty without a rule. A timed series' UNTIL is its last day in
// the event's zone at the start's time of day there, whatever zone this machine is in.
QString toGoogle(const KRCalRecurrenceRule* rule, platform::TimeValue start, bool isDateOnly, const std::optional<QTimeZone>& zone = std::nullopt);

} // namespace GoogleRecurrence
