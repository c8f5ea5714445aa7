// Floating values read in the local zone: pin it so the expectations hold anywhere. Log lines go
// to the capture while one lives (TestSupport.h).
#include "TestSupport.h"

#include "support/TestMain.h"

#include "platform/icu/IcuSupport.h"

KR_TEST_FOLDER_SETUP(
    .setUp =
        [](kr::test::TestProcess&) {
            platform::icu_support::setDefaultTimeZone(QStringLiteral("America/New_York"));
            ictest::installLogCapture();
            return QString();
        });
