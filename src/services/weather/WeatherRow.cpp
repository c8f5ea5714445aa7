/*
 * Turns one day of a weather report into styled text, for a row widget or for a caller's own
 * layout. Both ways count the days from now to a reference time, use that count as the index into
 * the forecast and read the display unit afresh on each fill. Today draws on the current
 * conditions, later days on the forecast entry alone. The widget writes the texts into its labels
 * as HTML, while the generator hands the documents to a callback.
 */
#include "services/weather/WeatherRow.h"
#include "platform/StaticInit.h"

#include "services/weather/TLWeatherController.h"

#include "common/date/DateFunctions.h"
#include "common/widgets/DrawingHelpers.h"
#include "platform/time/Clock.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

namespace {

const QColor kBlack(Qt::black);
const QColor kDarkGrey(0x55, 0x55, 0x55);
const QColor kGrey(0x99, 0x99, 0x99);
const QColor kAlertRed(0xd0, 0x10, 0x10);
constexpr double kLowScale = 0.75;
constexpr double kGlyphPointSize = 40;
constexpr double kTodayMainSize = 20;
constexpr double kOtherMainSize = 38;
constexpr double kCurrentSize = 38;
constexpr int kAlertReduction = 6;
constexpr int kGlyphIncrease = 3;

QTextCharFormat styled(const QFont& font, const QColor& colour)
{
    QTextCharFormat f;
    f.setFont(font);
    f.setForeground(colour);
    return f;
}

void append(QTextDocument& doc, const QString& text, const QTextCharFormat& format)
{
    VQExtensions::appendString(doc, text, format);
}

std::shared_ptr<KRStyledTextDocument> newText()
{
    auto doc = std::make_shared<KRStyledTextDocument>();
    // Qt gives a new document a margin of its own, which would pad the text inside its label.
    doc->setDocumentMargin(0);
    return doc;
}

QString html(const QTextDocument& doc) { return doc.toHtml(); }

// "21°/12° C": the high part in the main style, the rest in the low style.
void appendHighLow(QTextDocument& doc, double high, double low, const QString& unit, const QTextCharFormat& main,
                   const QTextCharFormat& lowStyle)
{
    // Rounds to whole degrees: 20.6 and 12.3 with unit C give "21°/" and "12° C". The slash
    // belongs to the first piece and so takes the main style.
    const QString highText = QString::asprintf("%0.0f°/", high);
    append(doc, highText, main);
    append(doc, QString::asprintf("%0.0f° ", low) + unit, lowStyle);
}

} // namespace

// ---- the weather-icon font ----

static void initWeatherResources() { Q_INIT_RESOURCE(weather); }

bool WeatherFonts::glyphFontAvailable()
{
    // The static runs the lookup once and keeps its result, so a failed load isn't tried again
    // until the program restarts.
    static const bool available = [] {
        // Registers the resource file before the ":/weather" path below is used. The macro sits in
        // a function outside any namespace because Qt requires that.
        initWeatherResources();
        if (QFontDatabase::families().contains(kGlyphFamily))
            return true;
        // A load that succeeds isn't enough: the file must also provide the family under which
        // glyphFont asks for it.
        return QFontDatabase::addApplicationFont(QStringLiteral(":/weather/Climacons-Font.ttf")) >= 0 &&
               QFontDatabase::families().contains(kGlyphFamily);
    }();
    return available;
}

QFont WeatherFonts::glyphFont(double size)
{
    // Sized like the program's other fonts (KRFonts): logical pixels.
    QFont f = KRFonts::systemFontOfSize(size);
    // Replaces the family only and keeps the size set above. Nothing is loaded here; that is the
    // work of glyphFontAvailable.
    f.setFamilies({kGlyphFamily});
    return f;
}

// ---- the row ----

WeatherCell::WeatherCell(QWidget* parent, TLWeatherController* weather) : QWidget(parent), m_weather(weather)
{
    m_currentTemp = new QLabel(this);
    m_highLow = new QLabel(this);
    m_conditions = new QLabel(this);
    // The temperature labels receive whole HTML documents, so the format is fixed instead of left
    // to Qt's guess.
    for (QLabel* l : {m_currentTemp.data(), m_highLow.data(), m_conditions.data()})
        l->setTextFormat(Qt::RichText);
    auto* column = new QVBoxLayout;
    column->addWidget(m_highLow);
    column->addWidget(m_conditions);
    // The current temperature stands at the left, with high/low above the condition beside it; the
    // stretch takes the spare width.
    auto* row = new QHBoxLayout(this);
    row->addWidget(m_currentTemp);
    row->addLayout(column);
    row->addStretch();
}

void WeatherCell::setObjectValue(const QVariant& value)
{
    // Stored before any check, so objectValue() returns the value even when it is no date or no
    // report is at hand.
    m_objectValue = value;
    QDateTime when;
    if (value.typeId() == QMetaType::QDateTime)
        when = value.toDateTime();
    else if (value.typeId() == QMetaType::QDate)
        when = value.toDate().startOfDay();
    // Other types end here, even a string that spells a date, and so does a null QDate or
    // QDateTime.
    if (!when.isValid())
        return;
    // The cell doesn't own a controller passed to it, which therefore has to outlive the cell.
    TLWeatherController& weather = m_weather ? *m_weather : TLWeatherController::sharedWeather();
    if (weather.latestReport())
        setReport(*weather.latestReport(), platform::fromQDateTime(when));
}

void WeatherCell::setReport(const TLWeatherReport& report, platform::TimeValue referenceTime)
{
    // 1. Which day of the forecast.
    const int64_t d = daysBetweenTimes(defaultTimeZone(), referenceTime, platform::Clock::now());
    // The negative case must go before the cast to size_t below, where it would become a huge
    // index. A forecast of five days accepts 0 to 4.
    if (report.forecast.empty() || d < 0 || d >= int64_t(report.forecast.size()))
        return;
    const TLWeatherDay& day = report.forecast[size_t(d)];
    const bool fahrenheit = TLWeatherReport::showsFahrenheit();
    const double high = TLWeatherReport::displayTemperature(day.highCelsius, fahrenheit);
    const double low = TLWeatherReport::displayTemperature(day.lowCelsius, fahrenheit);
    const QString unit = TLWeatherReport::unitLetter(fahrenheit);
    const bool today = d == 0;

    // 2. The high/low text in the day's styles.
    auto highLow = newText();
    // Today's high/low is the side text, at 20 with the low at 15, because the current temperature
    // takes the large place. On other days it is the large text itself, at 38 with the low at
    // 28.5.
    const double mainSize = today ? kTodayMainSize : kOtherMainSize;
    const QTextCharFormat mainStyle = today ? styled(KRFonts::boldCondensedKRFontOfSize(mainSize), kDarkGrey)
                                            : styled(KRFonts::ultraLightKRFontOfSize(mainSize), kBlack);
    const QTextCharFormat lowStyle = styled(KRFonts::condensedKRFontOfSize(mainSize * kLowScale), today ? kGrey : kDarkGrey);
    appendHighLow(*highLow, high, low, unit, mainStyle, lowStyle);

    // 3. Glyph, temperature and condition of the day.
    QString glyph, temperature;
    if (!today) {
        glyph = day.glyph;
        if (!day.condition.isEmpty())
            m_conditions->setText(day.condition);
    } else if (report.current) {
        // Without current conditions this branch is skipped: glyph and temperature stay empty, but
        // today's high/low is still shown.
        temperature = QString::asprintf("%0.0f°", TLWeatherReport::displayTemperature(report.current->temperatureCelsius, fahrenheit));
        glyph = report.current->glyph;
        if (!report.current->condition.isEmpty())
            m_conditions->setText(report.current->condition);
    }

    // 4. Both temperature fields need the weather-icon font.
    if (WeatherFonts::glyphFontAvailable()) {
        auto glyphText = newText();
        append(*glyphText, glyph + QLatin1Char(' '), styled(WeatherFonts::glyphFont(kGlyphPointSize), kBlack));
        if (!today) {
            QTextCursor end(glyphText.get());
            end.movePosition(QTextCursor::End);
            // The fragment carries its character formats along, so high and low keep their own
            // fonts behind the glyph.
            end.insertFragment(QTextDocumentFragment(highLow.get()));
            m_currentTemp->setText(html(*glyphText));
            // High/low now stands in the left label; clearing this one removes what an earlier
            // fill for today left there.
            m_highLow->setText(QString());
        } else {
            append(*glyphText, temperature, styled(KRFonts::ultraLightKRFontOfSize(kCurrentSize), kBlack));
            m_currentTemp->setText(html(*glyphText));
            m_highLow->setText(html(*highLow));
        }
    }
    m_currentTemp->setToolTip(report.placeName);
}

// ---- the generator ----

int WeatherGenerator::mainPointSize() const
{
    // A base size other than 0 overrides `compact` here and in detailPointSize: base 16 gives 16
    // for the main text and 15 for the details.
    if (fontBaseSize != 0)
        return fontBaseSize;
    return compact ? 14 : 20;
}

int WeatherGenerator::detailPointSize() const
{
    if (fontBaseSize != 0)
        return fontBaseSize - 1;
    // Gives 14 when compact, else 16. With lowReduction taken off, the low temperature comes to 13
    // in both cases.
    return 14 + (compact ? 0 : 2);
}

// Calls `completion` exactly once and before returning, on every path, so it must hold a callable:
// an empty std::function would throw.
void WeatherGenerator::setReport(const TLWeatherReport& report, platform::TimeValue referenceTime, const Completion& completion) const
{
    const platform::TimeValue now = platform::Clock::now();
    const int64_t d = daysBetweenTimes(defaultTimeZone(), referenceTime, now);
    // An empty forecast is refused here as well, since no index is below a size of 0.
    if (d < 0 || d >= int64_t(report.forecast.size())) {
        completion(nullptr, nullptr, nullptr, false);
        return;
    }
    const TLWeatherDay& day = report.forecast[size_t(d)];
    const bool fahrenheit = TLWeatherReport::showsFahrenheit();
    const QString unit = TLWeatherReport::unitLetter(fahrenheit);
    const int main = mainPointSize();
    constexpr bool kDynamic = true;

    // `text` starts null and stays so for a later day without a condition, while the glyph and
    // high/low documents exist; callers have to check it.
    Text text, glyph = newText();
    bool alert = false;
    if (isSameDayInDefaultTimeZone(referenceTime, now)) {
        const QString glyphChar = report.current ? report.current->glyph : QString();
        append(*glyph, glyphChar, styled(WeatherFonts::glyphFont(main + kGlyphIncrease), kBlack));
        const double temperature = report.current ? TLWeatherReport::displayTemperature(report.current->temperatureCelsius, fahrenheit) : 0;
        const QString condition = report.current ? report.current->condition : QString();
        const QString alertText = report.current ? report.current->alert : QString();
        // An alert in the full layout shrinks the whole text, not just the alert: 20 becomes 14.
        // The compact layout keeps its size and puts the alert on the same line.
        const int size = !alertText.isEmpty() && !compact ? main - kAlertReduction : main;
        text = newText();
        append(*text, QString::asprintf("%0.0f° ", temperature) + unit, styled(KRFonts::boldCondensedKRFontOfSize(size, kDynamic), kBlack));
        append(*text, QStringLiteral(" ") + condition, styled(KRFonts::condensedKRFontOfSize(size, kDynamic), kBlack));
        if (!alertText.isEmpty()) {
            append(*text, (compact ? QStringLiteral(" ") : QStringLiteral("\n")) + alertText,
                   styled(KRFonts::boldCondensedKRFontOfSize(size, kDynamic), kAlertRed));
            // Set for today only, as a forecast day has no alert text.
            alert = true;
        }
    } else {
        append(*glyph, day.glyph, styled(WeatherFonts::glyphFont(main + kGlyphIncrease), kBlack));
        if (!day.condition.isEmpty()) {
            text = newText();
            append(*text, day.condition, styled(KRFonts::boldCondensedKRFontOfSize(main, kDynamic), kBlack));
        }
    }
    auto highLow = newText();
    appendHighLow(*highLow, TLWeatherReport::displayTemperature(day.highCelsius, fahrenheit),
                  TLWeatherReport::displayTemperature(day.lowCelsius, fahrenheit), unit,
                  styled(KRFonts::boldCondensedKRFontOfSize(detailPointSize(), kDynamic), kBlack),
                  styled(KRFonts::condensedKRFontOfSize(detailPointSize() - lowReduction(), kDynamic), kBlack));
    // The three documents share one type, so swapped arguments would still compile; the order has
    // to match Completion.
    completion(text, highLow, glyph, alert);
}

namespace WeatherFonts {
// Has to equal the family name inside the font file, because both the lookup and glyphFont go by
// this string.
const QString kGlyphFamily KR_CONSTANT_LEVEL(0) = QStringLiteral("Climacons-Font");
} // namespace WeatherFonts
