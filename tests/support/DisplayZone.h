#pragma once
// The instant at which Berlin's clock shows a wall-clock time: the display zone of the clipboard
// and menu tests.
#include "platform/icu/IcuSupport.h"
#include "platform/time/TimeValue.h"

#include <unicode/calendar.h>

inline platform::TimeValue berlin(int y, int m, int d, int h = 0, int mi = 0)
{
    const auto zone = platform::icu_support::createTimeZone(QStringLiteral("Europe/Berlin"));
    auto cal = platform::icu_support::createCalendar(zone.get());
    UErrorCode status = U_ZERO_ERROR;
    cal->clear();
    cal->set(y, m - 1, d, h, mi, 0);
    return cal->getTime(status) / 1000.0 - platform::kTimeIntervalSince1970;
}
