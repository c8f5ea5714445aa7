#pragma once
// Bringing the store's system-calendar rows in step from a test. The bridge drops an update while
// one of its own runs (a change notice from the data server starts one at any moment), so a test's
// call is retried until it ran itself.
#include "support/Wait.h"
#include "systemcalendar/EventKitController.h"

namespace kr::test {

inline constexpr int kSystemCalendarWaitMs = 30000;

inline bool updateSystemCalendarRows(systemcalendar::EventKitController& controller, KRCalCalendarStore* store)
{
    return waitFor([&] { return controller.updateEKCalendarCacheUsingStore(store); }, kSystemCalendarWaitMs);
}

inline bool updateSystemCalendarRows(systemcalendar::EventKitController& controller, KRCalCalendarStore* store, const QList<systemcalendar::Calendar>& systemCalendars)
{
    return waitFor([&] { return controller.updateEKCalendarCacheUsingStore(store, systemCalendars); }, kSystemCalendarWaitMs);
}

} // namespace kr::test
