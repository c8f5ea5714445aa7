#include "support/HttpServer.h"
#include "support/StoreTestProgram.h"
#include "support/TestData.h"

#include "weather/TLWeatherClient.h"
#include "weather/TLWeatherReport.h"

#include <QApplication>
#include <QDir>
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
    auto& settings = KRDefaultKeys::sharedGroupDefaults();

    // The shared weather controller asks the weather service's fixture on a local server for a
    // fixed place, and only tests that turn the weather on see a weather row.
    kr::test::HttpServer weatherService;
    kr::test::HttpReply forecast;
    const QString fixture = QDir(kr::test::sourceRoot()).filePath(QStringLiteral("tests/weather/data/forecast.json"));
    if (const QString failure = forecast.setBodyFromFile(fixture); !failure.isEmpty() || !weatherService.start().isEmpty()) {
        std::fprintf(stderr, "weather fixture server: %s\n", qPrintable(failure));
        return 1;
    }
    weatherService.addRoute({"GET", "/v1/forecast", std::nullopt, forecast});
    settings.setObject(weatherService.url(QStringLiteral("/")).toString(), KRWeatherServiceURL);
    settings.setObject(QStringLiteral("test-key"), KRWeatherServiceKey);
    settings.setObject(KRPlacemark{QStringLiteral("London"), QStringLiteral("UK"), 51.5, -0.12}.archive(), KRDefaultKeys::KRWeatherPlacemark);
    settings.setObject(false, KRDefaultKeys::KRCalendarWeatherShowing);
    return RUN_ALL_TESTS();
}
