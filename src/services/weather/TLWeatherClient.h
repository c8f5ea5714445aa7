#pragma once
// The weather-data client: forecasts and place look-ups from one public web service each
// (Open-Meteo's forecast and geocoding APIs). Base URLs and the access key come from settings;
// only HTTPS is spoken (plain HTTP only to this machine's own loopback address). The key goes
// into requests only: no log line, error text or report carries it.
//
// Requests go through the one HTTP client (its redirect rules and body limit). Answers are
// checked before use: a status other than 200, a body over kMaxBodyBytes, a missing answer within
// the timeout (on the program's clock) and JSON that is malformed, cut short or of another shape are errors.
//
// Thread rules: make and call on the main thread; completions run there.
#include "services/weather/TLWeatherReport.h"

#include "platform/http/HttpClient.h"
#include "platform/location/LocationManager.h"

#include <QObject>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

// Settings of the web services (defaults registered by TLWeatherClient::registerDefaults).
extern const QString KRWeatherServiceURL;
extern const QString KRWeatherServiceKey;
extern const QString KRGeocodingServiceURL;

class TLWeatherClient : public QObject {
    Q_OBJECT
public:
    struct Config {
        QUrl forecastBase;
        QUrl geocodingBase;
        QString key; // empty for a keyless service
        int timeoutMs = 15000;
        qint64 maxBodyBytes = kMaxBodyBytes;
    };
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;

    using ReportCompletion = std::function<void(std::optional<TLWeatherReport> report, const QString& error)>;
    using PlaceCompletion = std::function<void(std::optional<KRPlacemark> place, const QString& error)>;

    explicit TLWeatherClient(Config config, QObject* parent = nullptr);
    // From the settings KRWeatherServiceURL, KRWeatherServiceKey and KRGeocodingServiceURL.
    static Config configFromSettings();
    static void registerDefaults();

    void fetchReport(const KRPlacemark& place, ReportCompletion completion);
    // `placeName` names the position in the report.
    void fetchReport(const platform::location::LocationFix& fix, const QString& placeName, ReportCompletion completion);
    // The best match of a place name.
    void geocode(const QString& name, PlaceCompletion completion);

    // Reads a forecast answer; exposed for the fixture tests.
    static std::optional<TLWeatherReport> reportFromJson(const QByteArray& body, const QString& placeName, QString* error);
    // The glyph and the words of a WMO weather code.
    static QString glyphForCode(int code);
    static QString conditionForCode(int code);

private:
    void get(const QUrl& base, const QString& path, QUrlQuery query, std::function<void(QByteArray body, QString error)> done);
    QString withoutKey(QString text) const;

    Config m_config;
    platform::http::HttpClient m_http;
};
