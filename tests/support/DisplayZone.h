#pragma once
// Tests that check formatted dates: English formats and Berlin as the display zone, and the
// instant at which Berlin's clock shows a wall-clock time.
#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "platform/icu/IcuSupport.h"
#include "platform/time/TimeValue.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>

namespace kr::test {

inline void useEnglishInBerlin()
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    KRDefaultKeys::sharedGroupDefaults().setObject(QStringLiteral("Europe/Berlin"), QStringLiteral("KRTimeZoneSupport"));
    resetDefaultTimeZone();
}

} // namespace kr::test

inline platform::TimeValue berlin(int y, int m, int d, int h = 0, int mi = 0)
{
    const auto zone = platform::icu_support::createTimeZone(QStringLiteral("Europe/Berlin"));
    auto cal = platform::icu_support::createCalendar(zone.get());
    UErrorCode status = U_ZERO_ERROR;
    cal->clear();
    cal->set(y, m - 1, d, h, mi, 0);
    return cal->getTime(status) / 1000.0 - platform::kTimeIntervalSince1970;
}
