// The weather row and the weather texts, checked by their words and styles and rendered to PNG
// files (next to the test program, folder "rendered") for a person to look at.
#include "services/weather/TLWeatherController.h"
#include "services/weather/WeatherRow.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/DrawingHelpers.h"
#include "platform/time/Clock.h"

#include <QGeoPositionInfoSource>

#include "support/TestClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace kr::test;

namespace {

// Noon in local time. Adding whole days of 86400 seconds to it still lands on the intended date
// when the clocks change by an hour, which a time near midnight would not.
const platform::TimeValue kNoon = platform::fromQDateTime(QDateTime(QDate(2026, 12, 14), QTime(12, 0)));
constexpr double kDay = 86400;

// The forecast starts on the report's own day: index 0 is kNoon's date, 1 the next day, 2 the day
// after. The fractions are there to exercise rounding (17.4 shows as 17, -3.5 as -4), and the
// current 17.4 differs from the day's 21 and 12 so that a mix-up would show. An empty alert means
// none.
TLWeatherReport sampleReport(const QString& alert = {})
{
    TLWeatherReport r;
    r.timestamp = kNoon;
    r.placeName = "London";
    r.current = TLWeatherConditions{17.4, "B", "Partly cloudy", alert};
    r.forecast = {{21, 12, "B", "Partly cloudy"}, {19.2, 11.4, "F", "Rain"}, {2, -3.5, "G", "Snow"}};
    return r;
}

// Lets a test compare the words of a rich text without its markup. Qt's plain text also turns
// non-breaking spaces into ordinary ones, so the expected strings can be typed with normal spaces.
QString plain(const QString& html)
{
    QTextDocument d;
    d.setHtml(html);
    return d.toPlainText();
}

struct Run {
    QString text;
    QTextCharFormat format;
};

// The styled runs of a document (one per fragment).
std::vector<Run> runsOf(const QTextDocument& doc)
{
    std::vector<Run> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            out.push_back({it.fragment().text(), it.fragment().charFormat()});
    return out;
}

// The document dies on return, which is fine because the runs hold copies of the text and format
// and do not point into it.
std::vector<Run> runsOfHtml(const QString& html)
{
    QTextDocument d;
    d.setHtml(html);
    return runsOf(d);
}

// Based on the program's folder and not the working directory, so the pictures land in the same
// place however the tests are started. It needs a running QCoreApplication. The result of mkpath
// is not looked at: a folder that could not be made shows up as a failed save in the caller.
QString renderedPath(const QString& name)
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("rendered"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}

// Stacks the texts from top to bottom, 8 pixels apart. Null entries are skipped and take up no
// room; whatever falls below 220 pixels is cut off.
void renderTexts(const std::vector<WeatherGenerator::Text>& texts, const QString& name)
{
    QImage image(520, 220, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    double y = 10;
    for (const auto& t : texts) {
        if (!t)
            continue;
        // The width comes first because it lays the text out again, and both the drawing and the
        // height used for the next position depend on that layout. 500 leaves a margin of 10 on
        // either side of the 520 pixel image.
        t->setTextWidth(500);
        p.save();
        p.translate(10, y);
        t->drawContents(&p);
        p.restore();
        y += t->size().height() + 8;
    }
    p.end();
    EXPECT_TRUE(image.save(renderedPath(name)));
}

// The clock, the default locale and the unit setting are global to the process, so SetUp gives
// them known values and TearDown puts the unit and locale back for the tests that follow.
class RowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Clock::set(kNoon);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); // metric
        setUnit(0);
        // The glyph checks need this font. A fatal failure here makes GoogleTest skip the test
        // body, while TearDown still runs.
        ASSERT_TRUE(WeatherFonts::glyphFontAvailable());
    }
    void TearDown() override
    {
        setUnit(0);
        QLocale::setDefault(QLocale::c());
    }
    // 0 follows the locale, 1 forces Fahrenheit and 2 forces Celsius.
    static void setUnit(qint64 choice) { KRDefaultKeys::sharedGroupDefaults().setInteger(choice, KRDefaultKeys::KRWeatherDisplayOverride); }

    // As a member it is built before SetUp changes the clock and destroyed after TearDown.
    ClockRestorer clock;
};

// A controller with no report: no cache, no place, no location.
std::unique_ptr<TLWeatherController> emptyController(const QString& folder)
{
    TLWeatherController::Environment env;
    env.makeLocationManager = [] { return std::make_unique<platform::location::LocationManager>(nullptr, nullptr); };
    env.client = std::make_shared<TLWeatherClient>(TLWeatherClient::Config{});
    env.dataPath = QDir(folder).filePath(QStringLiteral("weather2.data"));
    env.setupAssistantIsActive = [] { return false; };
    return std::make_unique<TLWeatherController>(std::move(env));
}

} // namespace

TEST_F(RowTest, TodayShowsGlyphAndCurrentTemperatureWithHighAndLowBeside)
{
    WeatherCell cell;
    cell.resize(360, 70);
    cell.setReport(sampleReport(), kNoon);
    // The field holds HTML, hence plain(). The glyph letter and the current temperature share it;
    // the unit is written once, after the low in the field beside.
    EXPECT_EQ(plain(cell.currentTempField()->text()), "B 17°");
    EXPECT_EQ(plain(cell.highLowTextField()->text()), "21°/12° C");
    EXPECT_EQ(cell.conditionsTextField()->text(), "Partly cloudy");
    EXPECT_EQ(cell.currentTempField()->toolTip(), "London");

    const auto runs = runsOfHtml(cell.highLowTextField()->text());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "21°/");
    EXPECT_EQ(runs[0].format.font().pointSizeF(), KRFonts::boldCondensedKRFontOfSize(20).pointSizeF());
    EXPECT_EQ(runs[1].text, "12° C");
    EXPECT_EQ(runs[1].format.font().pointSizeF(), KRFonts::condensedKRFontOfSize(15).pointSizeF()); // the smaller, grey low part
    EXPECT_EQ(runs[1].format.foreground().color(), QColor(0x99, 0x99, 0x99));
    const auto current = runsOfHtml(cell.currentTempField()->text());
    ASSERT_FALSE(current.empty());
    EXPECT_EQ(current[0].format.font().family(), WeatherFonts::kGlyphFamily);
    EXPECT_TRUE(cell.grab().save(renderedPath(QStringLiteral("weather-row-today.png"))));
}

TEST_F(RowTest, OtherDaysAndUnits)
{
    WeatherCell cell;
    cell.resize(360, 70);
    // For a day other than today there is no current temperature, so the high and low move into
    // the main field behind the glyph and the field beside is emptied.
    cell.setReport(sampleReport(), kNoon + kDay);
    EXPECT_EQ(plain(cell.currentTempField()->text()), "F 19°/11° C");
    EXPECT_TRUE(cell.highLowTextField()->text().isEmpty());
    EXPECT_EQ(cell.conditionsTextField()->text(), "Rain");
    EXPECT_TRUE(cell.grab().save(renderedPath(QStringLiteral("weather-row-tomorrow.png"))));

    // Past days and days beyond the forecast leave the row as it was.
    for (const double day : {-1.0, 3.0, 10.0}) {
        cell.setReport(sampleReport(), kNoon + day * kDay);
        EXPECT_EQ(plain(cell.currentTempField()->text()), "F 19°/11° C");
    }

    setUnit(1);
    WeatherCell f;
    f.setReport(sampleReport(), kNoon);
    // 21 * 9 / 5 + 32 = 69.8 shows as 70, 12 gives 53.6 and shows as 54, and the current 17.4
    // gives 63.32 and shows as 63.
    EXPECT_EQ(plain(f.highLowTextField()->text()), "70°/54° F");
    EXPECT_EQ(plain(f.currentTempField()->text()), "B 63°");
    setUnit(2);
    // The same cell picks up the changed unit because setReport builds its texts anew.
    f.setReport(sampleReport(), kNoon + 2 * kDay);
    EXPECT_EQ(plain(f.currentTempField()->text()), "G 2°/-4° C");
    // 0 follows the locale.
    setUnit(0);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    f.setReport(sampleReport(), kNoon);
    EXPECT_EQ(plain(f.highLowTextField()->text()), "70°/54° F");
}

TEST_F(RowTest, ObjectValuesThatAreNoDateOrFindNoReportChangeNothingElse)
{
    QTemporaryDir dir;
    auto weather = emptyController(dir.path());
    // Declared after the controller it points to, so the cell is destroyed first.
    WeatherCell cell(nullptr, weather.get());
    cell.setObjectValue(QStringLiteral("not a date"));
    EXPECT_EQ(cell.objectValue(), QStringLiteral("not a date"));
    cell.setObjectValue(QDate(2026, 12, 14));
    EXPECT_EQ(cell.objectValue(), QDate(2026, 12, 14));
    // A valid date is stored as well, but with no report behind it the texts stay empty.
    EXPECT_TRUE(cell.currentTempField()->text().isEmpty());
    EXPECT_TRUE(cell.highLowTextField()->text().isEmpty());
}

TEST_F(RowTest, GeneratorTexts)
{
    WeatherGenerator g;
    EXPECT_EQ(g.mainPointSize(), 20);
    EXPECT_EQ(g.detailPointSize(), 16);
    g.compact = true;
    EXPECT_EQ(g.mainPointSize(), 14);
    EXPECT_EQ(g.detailPointSize(), 14);
    // The generator is still compact here, so these sizes come from both settings together.
    g.fontBaseSize = 12;
    EXPECT_EQ(g.mainPointSize(), 12);
    EXPECT_EQ(g.detailPointSize(), 11);

    WeatherGenerator full;
    std::vector<WeatherGenerator::Text> shown;
    bool called = false;
    // The callback runs before setReport returns: the locals are captured by reference and
    // "called" is checked right afterwards without waiting.
    full.setReport(sampleReport("Storm warning"), kNoon, [&](auto text, auto highLow, auto glyph, bool alert) {
        called = true;
        EXPECT_TRUE(alert);
        // Inside a lambda a failed ASSERT leaves the lambda, not the test. It still keeps the
        // lines below from using a null text.
        ASSERT_TRUE(text && highLow && glyph);
        EXPECT_EQ(text->toPlainText(), "17° C Partly cloudy\nStorm warning");
        const auto runs = runsOf(*text);
        ASSERT_GE(runs.size(), 3u);
        EXPECT_EQ(runs[0].format.font().pointSizeF(), KRFonts::boldCondensedKRFontOfSize(14, true).pointSizeF()); // 20 - 6
        EXPECT_EQ(runs.back().text, "Storm warning");
        EXPECT_EQ(runs.back().format.foreground().color(), QColor(0xd0, 0x10, 0x10));
        EXPECT_EQ(highLow->toPlainText(), "21°/12° C");
        EXPECT_EQ(glyph->toPlainText(), "B");
        // Keeps the texts beyond the callback so they can be drawn afterwards, in this order from
        // top to bottom.
        shown = {glyph, text, highLow};
    });
    EXPECT_TRUE(called);
    renderTexts(shown, QStringLiteral("weather-text-today-alert.png"));

    WeatherGenerator compact;
    compact.compact = true;
    compact.setReport(sampleReport("Storm warning"), kNoon, [&](auto text, auto, auto, bool alert) {
        EXPECT_TRUE(alert);
        // Compact puts the alert on the same line after a space, where the full form starts a new
        // line.
        EXPECT_EQ(text->toPlainText(), "17° C Partly cloudy Storm warning");
    });
    full.setReport(sampleReport(), kNoon + kDay, [&](auto text, auto highLow, auto glyph, bool alert) {
        EXPECT_FALSE(alert);
        // For a later day the text holds the conditions alone; the temperatures are found in the
        // high and low text.
        EXPECT_EQ(text->toPlainText(), "Rain");
        EXPECT_EQ(highLow->toPlainText(), "19°/11° C");
        renderTexts({glyph, text, highLow}, QStringLiteral("weather-text-tomorrow.png"));
    });
    // Starts as false, so the check at the end also fails if the callback is not called at all. A
    // day outside the forecast must still be answered, with three null texts and no alert.
    bool empty = false;
    full.setReport(sampleReport(), kNoon + 5 * kDay, [&](auto text, auto highLow, auto glyph, bool alert) {
        empty = !text && !highLow && !glyph && !alert;
    });
    EXPECT_TRUE(empty);
}
