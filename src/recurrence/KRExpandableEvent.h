#pragma once
// What the expansion of view fetches reads of a view-side event copy (the copies themselves live
// above the store, in src/viewobjects). Read on the thread that expands.
#include "recurrence/RecurrenceRuleProtocols.h"

#include "platform/time/TimeValue.h"

#include <QString>

class KRExpandableEvent {
public:
    virtual ~KRExpandableEvent() = default;
    // For log lines.
    virtual QString expansionIdentity() const = 0;
    // The event's rule, or null when it has none.
    virtual const RecurrenceRuleReadOnlyPropertiesProcotol* expansionRule() const = 0;
    virtual platform::TimeValue expansionStartTime() const = 0;
    virtual platform::TimeValue expansionEndTime() const = 0;
    virtual double expansionDuration() const = 0;
    virtual bool expansionIsAllDay() const = 0;
};
