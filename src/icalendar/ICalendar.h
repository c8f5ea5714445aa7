#pragma once
// The iCalendar object model over libical, in one include.
#include "icalendar/ICCalendar.h"
