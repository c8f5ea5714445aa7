#pragma once
// A weather report (time stamp, current conditions, forecast days from today on, place name) and
// a fixed place of the user's choosing, each with a versioned archive of our own. The readers are
// strict: anything but a whole archive of a known version is refused, never half read.
//
// Temperatures are kept in Celsius; the display unit follows KRWeatherDisplayOverride.
#include "platform/time/TimeValue.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

struct TLWeatherConditions {
    double temperatureCelsius = 0;
    QString glyph; // one character of the weather-icon font
    QString condition;
    QString alert;
};

struct TLWeatherDay {
    double highCelsius = 0;
    double lowCelsius = 0;
    QString glyph;
    QString condition;
};

struct TLWeatherReport {
    platform::TimeValue timestamp = 0; // when the data were produced
    std::optional<TLWeatherConditions> current;
    std::vector<TLWeatherDay> forecast; // element 0 is today
    QString placeName;

    QByteArray archive() const;
    // Null with `error` set for anything but a whole archive of a known version.
    static std::optional<TLWeatherReport> unarchive(const QByteArray& data, QString* error = nullptr);

    // KRWeatherDisplayOverride: 1 Fahrenheit, other non-zero Celsius, 0 by the locale.
    static bool showsFahrenheit();
    static double displayTemperature(double celsius, bool fahrenheit) { return fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius; }
    static QString unitLetter(bool fahrenheit) { return fahrenheit ? QStringLiteral("F") : QStringLiteral("C"); }

    static constexpr int kMaxForecastDays = 32;
};

// A place the user chose for the weather (the setting KRWeatherPlacemark).
struct KRPlacemark {
    QString name;
    QString country;
    double latitude = 0;
    double longitude = 0;

    QByteArray archive() const;
    static std::optional<KRPlacemark> unarchive(const QByteArray& data, QString* error = nullptr);
    bool operator==(const KRPlacemark&) const = default;
};
