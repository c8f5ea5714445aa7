#pragma once
// The road of RRULE text from outside: read into a rule, stepped over a window, written back.
// Shared by the fuzz target and the test that replays its findings.
#include "recurrence/KRRecurringEventExpander.h"
#include "recurrence/RecurrenceConversions.h"
#include "recurrence/KRRecurrenceRuleValue.h"

#include "icalendar/ICRecurrence.h"

#include <QByteArray>

namespace rruleroad {

// Returns the number of dates stepped (bounded by the stop count, 2,000).
inline size_t run(const QByteArray& text)
{
    icalrecurrencetype parsed = icalrecurrencetype_from_string(text.constData());
    auto ic = ICRecurrenceRule::ruleWithIcalRuleStruct(parsed);
    icalerror_clear_errno();
    if (!ic)
        return 0;
    KRRecurrenceRuleValue rule;
    if (!krrecurrence::applyICalRule(*ic, rule))
        return 0;
    // 2024-03-31 09:30 UTC, a window of two years and a stop count.
    const platform::TimeValue start = 733570200;
    const auto dates = KRRecurringEventExpander::PerformExpansionWithRecurrenceRule(rule, start, 3600, false, start, start + 2 * 366 * 86400.0, 2000);
    (void)krrecurrence::iCalFormatWithStartDate(rule, start, false);
    (void)krrecurrence::iCalFormatWithStartDate(rule, start, true);
    (void)krrecurrence::ekRule(rule);
    return dates.size();
}

} // namespace rruleroad
