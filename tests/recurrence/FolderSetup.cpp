// One display zone with daylight saving for the whole program (it is read once), English, and
// the system clock.
#include "support/TestMain.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"

#include <unicode/locid.h>

KR_TEST_FOLDER_SETUP(
    .clock = std::nullopt,
    .setUp =
        [](kr::test::TestProcess&) {
            KRDefaultKeys::sharedGroupDefaults().setValueForKey(QStringLiteral("America/New_York"), QStringLiteral("KRTimeZoneSupport"));
            resetDefaultTimeZone();
            UErrorCode ec = U_ZERO_ERROR;
            icu::Locale::setDefault(icu::Locale("en_US"), ec);
            return QString();
        });
