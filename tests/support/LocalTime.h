#pragma once
// Wall-clock times in the display zone, as tests write them.
#include "common/date/DateFunctions.h"

#include <unicode/gregocal.h>

namespace kr::test {

// The moment the display zone's wall clock shows that date and time.
inline platform::TimeValue local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar cal(defaultTimeZone(), status);
    cal.clear();
    cal.set(y, mo - 1, d, h, mi, s);
    return cal.getTime(status) / 1000.0 - 978307200.0;
}

} // namespace kr::test
