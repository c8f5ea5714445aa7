// Over the calendar data server, whose threads run until the end; English parsers; no weather row.
#include "support/StoreTestProgram.h"

#include "language/NLLanguageParsers.h"

KR_TEST_FOLDER_SETUP(kr::test::berlinStoreSetup({
    .more =
        [](kr::test::TestProcess&) {
            nllanguage::installLanguageParsers();
            KRDefaultKeys::sharedGroupDefaults().setObject(false, KRDefaultKeys::KRCalendarWeatherShowing);
            return QString();
        },
    .waitForQueuesAtEnd = true,
}));
