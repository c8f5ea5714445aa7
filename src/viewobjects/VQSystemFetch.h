#pragma once
// View copies of what the system calendar bridge reads: the events of a finished system event
// fetch as VQEvent copies, and the look-up that loads the relationships of copies built straight
// from system values (organizer, attendees, calendar) by their CorvaneID.
#include "viewobjects/VQEvent.h"

#include "systemcalendar/SystemViewFetching.h"

#include <optional>
#include <vector>

namespace vqobjects {

// The operation's events as system-object copies, in its order; unset when it was cancelled
// before it read the system.
std::optional<std::vector<VQPtr<VQEvent>>> VQEventsFromSystemFetch(const systemcalendar::KREKEventFetchOperation& operation);

// Installs the system item look-up of VQSystemLookup.h on the bridge: events (a repeating
// event's occurrence by its occurrence date) and calendars or reminder lists. Call once at
// start-up, after the bridge is installed.
void installSystemObjectLookup();

} // namespace vqobjects
