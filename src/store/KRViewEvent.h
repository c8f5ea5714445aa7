#pragma once
// The least view-side copy of an event that the store's view fetches hand out: a value, so it can
// cross threads and key a dictionary. The store can't link the full view objects (they stand on
// the store), so its fetches build these and carry the full copy along when the view objects
// installed their builder; the expander reads them through KRExpandableEvent.
#include "recurrence/KRExpandableEvent.h"
#include "recurrence/KRRecurrenceRuleValue.h"

#include "platform/time/TimeValue.h"

#include <QString>

#include <memory>

class VQIntermediaryObject;

struct KRViewEvent : KRExpandableEvent {
    // The full view copy of the item when the view objects' builder is installed (any kind: the
    // values below are filled for events only); null from the least builder. A value like the
    // rest: read on any thread, never changed after the fetch.
    std::shared_ptr<const VQIntermediaryObject> viewObject;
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
