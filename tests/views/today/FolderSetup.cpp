// English parsers; the weather service's fixture on a local server, no weather row unless a test
// turns it on.
#include "support/StoreTestProgram.h"
#include "support/WeatherFixtureServer.h"

#include "language/NLLanguageParsers.h"

KR_TEST_FOLDER_SETUP(kr::test::berlinStoreSetup({
    .more =
        [](kr::test::TestProcess& p) {
            nllanguage::installLanguageParsers();
            return kr::test::serveWeatherFixture(p.keep<kr::test::HttpServer>());
        },
}));
