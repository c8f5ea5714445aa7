#pragma once
// A rule's two foreign forms: the iCalendar RRULE (through ICRecurrenceRule) and the system
// calendar's rule. Readers build through the builders of the business logic, so a rule read
// carries exactly what those set. This is the one RRULE writer: its text expands, under other
// programs' iterators, to the dates the stepping gives wherever RRULE can say so.
#include "recurrence/RecurrenceRuleProtocols.h"

#include "platform/systemcalendar/EKRecurrenceRule.h"
#include "platform/time/TimeValue.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ICRecurrenceRule;

namespace krrecurrence {

class ZoneClock;

// ---- RRULE ----

// The start's time of day in the zone on t's day there, or on the day before when that is after t:
// the last start at or before t of a series stepping in that zone at the start's time of day
// (its kept wall clock, for a start in a skipped hour).
platform::TimeValue lastStartAtOrBefore(const ZoneClock& zone, platform::TimeValue start, platform::TimeValue t,
                                        const QString& startWallClock = QString());

// start: the item's start; isDateOnly: the item is all-day (UNTIL is then a date).
std::shared_ptr<ICRecurrenceRule> iCRecurrenceRuleWithStartDate(const RecurrenceRuleReadOnlyPropertiesProcotol& rule, platform::TimeValue start,
                                                                 bool isDateOnly);
// The RRULE property line.
QString iCalFormatWithStartDate(const RecurrenceRuleReadOnlyPropertiesProcotol& rule, platform::TimeValue start, bool isDateOnly);
// Builds `target` from the RRULE object; false, with `target` untouched, for a frequency other
// than daily, weekly, monthly or yearly.
bool applyICalRule(const ICRecurrenceRule& rule, RecurrenceRuleBusinessLogicProtocol& target);
// The parts of the RRULE a stored rule can't hold as they are ("BYYEARDAY", "FREQ" for a
// sub-daily frequency, ...); empty when applyICalRule keeps the rule exactly.
QStringList unkeptRuleParts(const ICRecurrenceRule& rule);

// ---- System form ----

// None when the interval is below 1.
std::optional<EKRecurrenceRule> ekRule(const RecurrenceRuleReadOnlyPropertiesProcotol& rule);
// Builds `target` from the system rule; false, with `target` untouched, for a frequency above 3.
bool applyEKRule(const EKRecurrenceRule& rule, RecurrenceRuleBusinessLogicProtocol& target);
bool isEqualToEkRecurrenceRule(const RecurrenceRuleReadOnlyPropertiesProcotol& rule, const EKRecurrenceRule* other);

} // namespace krrecurrence
