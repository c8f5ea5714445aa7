#pragma once
// The weather service's fixture (tests/weather/data/forecast.json) on a local server, set as the
// service the shared weather controller asks, for a fixed place; the weather stays switched off
// until a test turns it on. For test programs that link the weather library.
#include "support/HttpServer.h"
#include "support/TestData.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "services/weather/TLWeatherClient.h"
#include "services/weather/TLWeatherReport.h"

#include <QDir>

namespace kr::test {

// Empty when the server answers, else one line saying why not.
inline QString serveWeatherFixture(HttpServer& server)
{
    HttpReply forecast;
    const QString fixture = QDir(sourceRoot()).filePath(QStringLiteral("tests/weather/data/forecast.json"));
    if (QString failure = forecast.setBodyFromFile(fixture); !failure.isEmpty())
        return failure;
    if (QString failure = server.start(); !failure.isEmpty())
        return failure;
    server.addRoute({"GET", "/v1/forecast", std::nullopt, forecast});
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    settings.setObject(server.url(QStringLiteral("/")).toString(), KRWeatherServiceURL);
    settings.setObject(QStringLiteral("test-key"), KRWeatherServiceKey);
    settings.setObject(KRPlacemark{QStringLiteral("London"), QStringLiteral("UK"), 51.5, -0.12}.archive(), KRDefaultKeys::KRWeatherPlacemark);
    settings.setObject(false, KRDefaultKeys::KRCalendarWeatherShowing);
    return {};
}

} // namespace kr::test
