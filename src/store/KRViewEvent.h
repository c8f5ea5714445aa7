#pragma once
// The least view-side copy of an event that the store's view fetches hand out: a value, so it can
// cross threads and key a dictionary. The store can't link the full view objects (they stand on
// the store), so its fetches build these; the expander reads them through KRExpandableEvent.
#include "recurrence/KRExpandableEvent.h"
#include "recurrence/KRRecurrenceRuleValue.h"

#include "platform/time/TimeValue.h"

#include <QString>

#include <memory>

struct KRViewEvent : KRExpandableEvent {
    QString corvaneID;
    std::shared_ptr<KRRecurrenceRuleValue> recurrenceRule;
    platform::TimeValue startTime = platform::noDateTime;
    platform::TimeValue endTime = platform::noDateTime;
    double duration = 0;
    bool isAllDay = false;
    bool isDeletedException = false;
    // The original occurrence date of an exception (name kept from the stored form).
    platform::TimeValue origionalOccurrenceDate = platform::noDateTime;

    platform::TimeValue startDate() const { return startTime; }

    QString expansionIdentity() const override { return corvaneID; }
    const RecurrenceRuleReadOnlyPropertiesProcotol* expansionRule() const override { return recurrenceRule.get(); }
    platform::TimeValue expansionStartTime() const override { return startTime; }
    platform::TimeValue expansionEndTime() const override { return endTime; }
    double expansionDuration() const override { return duration; }
    bool expansionIsAllDay() const override { return isAllDay; }
};
