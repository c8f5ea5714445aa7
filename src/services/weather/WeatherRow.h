#pragma once
// The weather row of the today list (WeatherCell) and the weather texts for callers that place
// them themselves (WeatherGenerator). Both show temperatures in the unit of
// KRWeatherDisplayOverride and draw glyphs with the weather-icon font "Climacons-Font", which
// the application loads from its resources.
//
// Thread rules: main thread.
#include "services/weather/TLWeatherReport.h"

#include "common/widgets/AttributedString.h"

#include <QLabel>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

class TLWeatherController;

namespace WeatherFonts {
extern const QString kGlyphFamily;
// Loads the weather-icon font from the resources once; false when it can't be had.
bool glyphFontAvailable();
QFont glyphFont(double size);
} // namespace WeatherFonts

class WeatherCell : public QWidget {
    Q_OBJECT
public:
    // `weather` null: the shared controller.
    explicit WeatherCell(QWidget* parent = nullptr, TLWeatherController* weather = nullptr);

    QVariant objectValue() const { return m_objectValue; }
    // A date (QDate or QDateTime) with a report at hand fills the row for that day.
    void setObjectValue(const QVariant& value);
    void setReport(const TLWeatherReport& report, platform::TimeValue referenceTime);

    QLabel* conditionsTextField() const { return m_conditions; }
    QLabel* highLowTextField() const { return m_highLow; }
    QLabel* currentTempField() const { return m_currentTemp; }

private:
    QVariant m_objectValue;
    QPointer<QLabel> m_conditions;
    QPointer<QLabel> m_highLow;
    QPointer<QLabel> m_currentTemp;
    TLWeatherController* m_weather;
};

class WeatherGenerator {
public:
    using Text = std::shared_ptr<KRStyledTextDocument>;
    // (condition-or-temperature text, high/low text, glyph text, alert flag); all null and false
    // when the report has no forecast for the day.
    using Completion = std::function<void(Text text, Text highLow, Text glyph, bool alert)>;

    bool compact = false;
    int fontBaseSize = 0;
    int textAlignment = 0;

    int mainPointSize() const;
    int detailPointSize() const;
    int lowReduction() const { return compact ? 1 : 3; }
    void setReport(const TLWeatherReport& report, platform::TimeValue referenceTime, const Completion& completion) const;
};
