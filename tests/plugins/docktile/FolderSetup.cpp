// The dock-tile tests draw widgets offscreen, in a fixed zone and locale so texts are predictable.
// Set KR_DOCKTILE_PNG_DIR to a folder to keep the drawn tiles as PNG files.
#include "support/TestMain.h"

#include <unicode/locid.h>

#include <cstdlib>
#include <ctime>

KR_TEST_FOLDER_SETUP(
    .application = kr::test::Application::Widgets,
    .clock = std::nullopt,
    .beforeApplication =
        [](kr::test::TestProcess&) {
            setenv("TZ", "UTC", 1);
            tzset();
            UErrorCode status = U_ZERO_ERROR;
            icu::Locale::setDefault(icu::Locale("en_US"), status);
        });
