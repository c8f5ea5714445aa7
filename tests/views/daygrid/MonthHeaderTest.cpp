// The month header's text, faces and colours.
#include "DaygridFixture.h"

#include "views/daygrid/MonthHeaderView.h"

#include "common/date/DateFormatterCache.h"
#include "common/widgets/DrawingHelpers.h"
#include "views/week/WeekTheme.h"

#include "support/Screenshots.h"

using namespace daygridtest;

namespace {

// Keeps only the text of each run. Joined together, the pieces should give back the whole title.
QStringList texts(const std::vector<KRDMonthHeaderView::Run>& runs)
{
    QStringList out;
    for (const auto& r : runs)
        out.append(r.text);
    return out;
}

} // namespace

TEST(MonthHeader, TitleRunsSplitAtTheFirstDigit)
{
    // The text is cut once at most, before its first digit, and the space stays with the month:
    // "March 2016" gives "March " and "2016". When a digit comes first, later digits and letters
    // remain in that single run. An empty title gives no runs.
    const struct {
        const char* text;
        QStringList runs;
        bool startsLight;
    } cases[] = {
        {"March 2016", {"March ", "2016"}, true},
        {"mars 2016", {"mars ", "2016"}, true},
        {"2016\u5E743\u6708", {"2016\u5E743\u6708"}, false}, // a digit first: all ultra-light
        {"Month", {"Month"}, true},                          // no digit: all light
        {"", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto runs = KRDMonthHeaderView::runsForTitle(QString::fromUtf8(c.text));
        EXPECT_EQ(texts(runs), c.runs);
        // The expectation above does not stop the test, and front() on an empty vector is
        // undefined, so the empty title leaves here.
        if (runs.empty())
            continue;
        const KRDMonthHeaderView::Run& first = runs.front();
        EXPECT_EQ(first.font, c.startsLight ? KRFonts::krFontOfSize(31) : KRFonts::ultraLightKRFontOfSize(31));
        EXPECT_EQ(first.color, c.startsLight ? KRDMonthHeaderView::HeaderTextColor() : KRDMonthHeaderView::SecondaryHeaderTextColor());
        if (runs.size() == 2) {
            EXPECT_EQ(runs[1].font, KRFonts::ultraLightKRFontOfSize(31));
            // Comparing weights catches both faces resolving to the same one, which the equality
            // checks alone would let through.
            EXPECT_LT(runs[1].font.weight(), runs[0].font.weight());
            EXPECT_EQ(runs[1].color, KRDMonthHeaderView::SecondaryHeaderTextColor());
        }
    }
}

TEST(MonthHeader, ShowsTheReferenceMonthAndKeepsItForAnotherEndingDate)
{
    KRDMonthHeaderView header(QRect(0, 0, 500, 52));
    // The label is inset by 8 at the sides and 5 at top and bottom: 500 - 16 = 484 and 52 - 10 =
    // 42.
    EXPECT_EQ(header.monthYearLabel()->geometry(), QRect(8, 5, 484, 42));
    EXPECT_EQ(header.backgroundColor(), QColor(Qt::white));
    EXPECT_TRUE(header.monthYearLabel()->text().isEmpty());

    header.setEndingDate(local(2016, 3, 31));
    EXPECT_TRUE(header.titleRuns().empty()) << "nothing shows without a reference date";

    const platform::TimeValue march = local(2016, 3, 15, 12);
    header.setReferenceDate(march);
    // The expected text comes from the shared formatter, so the wording of the month is not fixed
    // here.
    const QString expected = KRDateFormatterCacheController::sharedController().formatterForType(20)->stringFromTime(march);
    ASSERT_TRUE(expected.contains(QStringLiteral("2016")));
    EXPECT_EQ(texts(header.titleRuns()).join(QString()), expected);
    // Searching for the year's "2" finds the split point only while no other digit precedes it.
    EXPECT_EQ(header.titleRuns().back().text, expected.mid(expected.indexOf(QLatin1Char('2'))));
    EXPECT_EQ(header.monthYearLabel()->accessibleName(), expected);
    EXPECT_FALSE(header.accessibleName().isEmpty());
    kr::test::grabAndSave(&header, QStringLiteral("month-header"));

    const QString shown = header.monthYearLabel()->text();
    header.setEndingDate(local(2016, 4, 30));
    EXPECT_EQ(header.monthYearLabel()->text(), shown);
    header.setReferenceDate(local(2017, 1, 10, 12));
    EXPECT_NE(header.monthYearLabel()->text(), shown);
    // This relies on a format that ends with the year; with the year first, the single run would
    // hold the month too.
    EXPECT_EQ(header.titleRuns().back().text, QStringLiteral("2017"));

    // Qt holds back the resize event of a hidden widget until it is shown, so the header is shown
    // before its width changes.
    header.show();
    header.resize(300, 52);
    EXPECT_EQ(header.monthYearLabel()->geometry(), QRect(8, 5, 284, 42));
}

TEST(MonthHeader, DisabledColourIsTheWeekThemes)
{
    // Checked first because two invalid colours would compare equal below.
    EXPECT_TRUE(KRDMonthHeaderView::DisabledHeaderTextColor().isValid());
    EXPECT_EQ(KRDMonthHeaderView::DisabledHeaderTextColor(),
              VQCalendarWeekViewTheme::defaultTheme()->values().inactiveHeaderDayLabelColor.toQColor());
}
