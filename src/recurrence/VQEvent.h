#pragma once
// The least view-side copy of an event that the expansion of view fetches reads: a value, so it
// can cross threads and key a dictionary.
#include "recurrence/VQRecurrenceRule.h"

#include "platform/time/TimeValue.h"

#include <QString>

#include <memory>

struct VQEvent {
    QString corvaneID;
    std::shared_ptr<VQRecurrenceRule> recurrenceRule;
    platform::TimeValue startTime = platform::noDateTime;
    platform::TimeValue endTime = platform::noDateTime;
    double duration = 0;
    bool isAllDay = false;
    bool isDeletedException = false;
    // The original occurrence date of an exception (name kept from the stored form).
    platform::TimeValue origionalOccurrenceDate = platform::noDateTime;

    platform::TimeValue startDate() const { return startTime; }
};
