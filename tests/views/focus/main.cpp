#include "support/EndTestProgram.h"
#include "support/StoreTestProgram.h"
#include "support/WeatherFixtureServer.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    // A zone with daylight-saving changes, for the machine and for the display.
    qputenv("TZ", "Europe/Berlin");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir storeFolder;
    kr::test::startStoreTestProgram(storeFolder);
    // The shared weather controller asks the weather service's fixture on a local server for a
    // fixed place, and only tests that turn the weather on see a weather row.
    kr::test::HttpServer weatherService;
    if (const QString failure = kr::test::serveWeatherFixture(weatherService); !failure.isEmpty()) {
        std::fprintf(stderr, "weather fixture server: %s\n", qPrintable(failure));
        return 1;
    }
    const int rc = RUN_ALL_TESTS();
    return kr::test::endTestProgram(rc, storeFolder);
}
