// The shared weather controller asks the weather service's fixture on a local server for a
// fixed place, and only tests that turn the weather on see a weather row.
#include "support/StoreTestProgram.h"
#include "support/WeatherFixtureServer.h"

KR_TEST_FOLDER_SETUP(kr::test::berlinStoreSetup({
    .more = [](kr::test::TestProcess& p) { return kr::test::serveWeatherFixture(p.keep<kr::test::HttpServer>()); },
    .waitForQueuesAtEnd = true,
}));
