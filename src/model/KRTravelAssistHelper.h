#pragma once
// Travel assist: a new event in a calendar without a zone of its own, made while the user is on a
// trip recorded in the built-in travel calendar, gets the trip's zone.
#include "platform/time/TimeValue.h"

#include <QString>

#include <functional>

class KRModelStore;

class TravelAssistHelper {
public:
    // (applied, start zone, end zone); zones are identifiers, empty for none.
    using Completion = std::function<void(bool, const QString&, const QString&)>;
    // Calls the completion once, synchronously. The end time is not used.
    static void applyTravelAssist(const QString& calendarTimeZone, platform::TimeValue startTime, platform::TimeValue endTime,
                                  KRModelStore* store, const Completion& completion);
};
