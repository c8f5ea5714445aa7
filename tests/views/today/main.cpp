/*
 * Prepares the process for the tests of this program and runs them, or returns 1 if the weather
 * server can't start.
 */
#include "support/StoreTestProgram.h"
#include "support/WeatherFixtureServer.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "language/NLLanguageParsers.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    // Both variables are set before the application object, which reads the platform name when
    // constructed. The tests' local times rely on the fixed zone.
    qputenv("TZ", "Europe/Berlin");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir storeFolder;
    kr::test::startStoreTestProgram(storeFolder);
    nllanguage::installLanguageParsers();
    // The weather service's fixture on a local server; no weather row unless a test turns it on.
    kr::test::HttpServer weatherService;
    // An empty string means success.
    if (const QString failure = kr::test::serveWeatherFixture(weatherService); !failure.isEmpty()) {
        std::fprintf(stderr, "weather fixture server: %s\n", qPrintable(failure));
        return 1;
    }
    return RUN_ALL_TESTS();
}
