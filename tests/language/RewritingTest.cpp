// The rewriting steps one at a time: what each leaves of the text and what it stores.
#include "LanguageFixture.h"

#include "language/NLEventParser_en.h"
#include "language/NLTaskParser_en.h"

// Runs single rewriting steps of the English event parser on short texts and compares the
// remaining text and stored values with fixed expectations. A test takes the parser from parser(),
// loads a sentence with setText, lets one or more steps rewrite it in place, then reads text(),
// parsedObjects(), ignoreTextDict() or amPmAffinity(). The parser is one shared instance, so state
// survives from row to row and from test to test; tests that depend on the hour word or the
// preferred day reset them. The expected dates count from a clock standing at Wednesday, Dec 16,
// 2026, 10:00.
class RewritingTest : public LanguageFixture {
protected:
    // Empties the parsed objects so that a calendar or tag from one row cannot satisfy the next.
    // Text, hour word and preferred day stay as the last user left them.
    NLEventParser_en& parser()
    {
        NLEventParser_en& p = *NLEventParser_en::parser();
        p.parsedObjects().clear();
        return p;
    }
};

// A value runs to the next label of either kind or to the end of the text, so "cal: Work tag:
// urgent, q3" yields "Work". "Local:" shows that a label must be a whole word, "10:30" that other
// colons do not end a value, and "cal: A new cal: B" that the last field is the one taken.
TEST_F(RewritingTest, FieldsAreCutOutAtTheirLabelsOnly)
{
    const struct {
        const char* text;
        const char* left;
        const char* calendar; // "" when none
        const char* tags;
    } rows[] = {
        {"Meeting cal: Work tag: urgent, q3", "Meeting ", "Work", "urgent, q3"},
        {"Meeting tags:a calendar : Home", "Meeting ", "Home", "a"},
        {"Meeting /: Work", "Meeting ", "Work", ""},
        {"Meeting cal: ", "Meeting ", "", ""},
        {"Local: meeting", "Local: meeting", "", ""},
        {"Sync cal: Work at 10:30", "Sync ", "Work at 10:30", ""},
        {"Old cal: A new cal: B", "Old cal: A new ", "B", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        NLEventParser_en& p = parser();
        p.setText(QString::fromUtf8(row.text));
        // The first argument lists the accepted labels, the second the key to store under. In
        // "Meeting tags:a calendar : Home" this call takes "Home" and leaves the tags field for
        // the next call.
        p.extractTextWithLabel(QStringLiteral("cal|calendar|/"), QStringLiteral("calendar"));
        p.extractTextWithLabel(QStringLiteral("tag|tags"), QStringLiteral("tags"));
        EXPECT_EQ(p.text().toStdString(), row.left);
        // A missing key reads as an empty string, so "" in the table covers both nothing stored
        // and an empty value stored.
        EXPECT_EQ(p.parsedObjects().value(QStringLiteral("calendar")).toString().toStdString(), row.calendar);
        EXPECT_EQ(p.parsedObjects().value(QStringLiteral("tags")).toString().toStdString(), row.tags);
    }
}

TEST_F(RewritingTest, BracketedPassagesBecomeNumberedMarkersFromTheLast)
{
    NLEventParser_en& p = parser();
    p.setText(QStringLiteral("Lunch (bring the contract) with Bob (and Sue)"));
    p.swapIgnoreTextForMarker();
    EXPECT_EQ(p.text(), QStringLiteral("Lunch __1__ with Bob __0__"));
    EXPECT_EQ(p.ignoreTextDict().value(QStringLiteral("__0__")), QStringLiteral("(and Sue)"));
    EXPECT_EQ(p.ignoreTextDict().value(QStringLiteral("__1__")), QStringLiteral("(bring the contract)"));

    // Round brackets come first: "[budget]" stays while "(today)" is there to mark, and is marked
    // when it stands alone. Numbering starts again at 0 on each run.
    p.setText(QStringLiteral("Call Ann (today) [budget]"));
    p.swapIgnoreTextForMarker();
    EXPECT_EQ(p.text(), QStringLiteral("Call Ann __0__ [budget]"));
    p.setText(QStringLiteral("Call Ann [budget]"));
    p.swapIgnoreTextForMarker();
    EXPECT_EQ(p.text(), QStringLiteral("Call Ann __0__"));
    // An opening bracket without a partner takes the rest of the text with it.
    p.setText(QStringLiteral("Note (unfinished"));
    p.swapIgnoreTextForMarker();
    EXPECT_EQ(p.text(), QStringLiteral("Note __0__"));
    EXPECT_EQ(p.ignoreTextDict().value(QStringLiteral("__0__")), QStringLiteral("(unfinished"));
}

// The phrase gives way to the first day it falls on, or to nothing but blanks. The rows pair
// frequency 0 with days, 1 with weeks, 2 with months and 3 with years, while weekdays and weekends
// have values of their own, -57 and -27.
TEST_F(RewritingTest, RecurrencePhrasesAreReplacedAndStored)
{
    const struct {
        const char* text;
        const char* left;
        int frequency; // 99: none
        int interval;
        const char* affinity;
    } rows[] = {
        {"Standup every weekday at 9", "Standup today at 9", -57, 1, "o'clock"},
        {"Gym every other day", "Gym  ", 0, 2, "o'clock"},
        {"Team call every 2 weeks", "Team call today ", 1, 2, "o'clock"},
        {"Pay rent monthly", "Pay rent today ", 2, 1, "o'clock"},
        {"Yoga mondays", "Yoga next monday ", 1, 1, "o'clock"},
        {"Run every evening at 7", "Run  at 7", 0, 1, "pm"},
        {"Swim every morning at 6", "Swim today at 6", 0, 1, "am"},
        {"Brunch weekends", "Brunch next Saturday ", -27, 1, "o'clock"},
        {"Review repeat yearly", "Review today ", 3, 1, "o'clock"},
        {"weekday review", "weekday review", 99, 0, "o'clock"},
        {"every now and then", "every now and then", 99, 0, "o'clock"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        NLEventParser_en& p = parser();
        // Without this the "am" stored by the morning row would still be there for "Brunch
        // weekends", which expects "o'clock".
        p.parseText(QString()); // resets the hour word
        p.setText(QString::fromUtf8(row.text));
        p.handleRecurrence(QStringLiteral("f"), QStringLiteral("i"));
        EXPECT_EQ(p.text().toStdString(), row.left);
        // The fallback is 99 because 0 is a real frequency, the one for days.
        EXPECT_EQ(p.parsedObjects().value(QStringLiteral("f"), 99).toInt(), row.frequency);
        EXPECT_EQ(p.parsedObjects().value(QStringLiteral("i"), 0).toInt(), row.interval);
        EXPECT_EQ(p.amPmAffinity().toStdString(), row.affinity);
    }
    // With a preferred day, "today" in a phrase is that day.
    NLEventParser_en& p = parser();
    p.setPreferredDate(local_(QStringLiteral("2027-01-04 08:00")));
    p.setText(QStringLiteral("Pay rent monthly"));
    p.handleRecurrence(QStringLiteral("f"), QStringLiteral("i"));
    EXPECT_EQ(p.text(), QStringLiteral("Pay rent Jan 04, 2027 "));
    // The parser outlives this test, so the preferred day is taken back rather than left for the
    // next one.
    p.setPreferredDate(std::nullopt);
}

TEST_F(RewritingTest, DatesTimesAndPlacesAreWrittenForTheDetector)
{
    const struct {
        const char* text;
        const char* left;
    } rows[] = {
        {"Dinner with Ann tomorrow at 8", "_Dinner with Ann Dec 17, 2026 at 8 o'clock"},
        {"Call now", "Call Dec 16, 2026 10:00AM"},
        {"Party at noon today", "Party at 12PM Dec 16, 2026"},
        {"Party next fri", "Party next friday"},
        {"Coffee with we", "Coffee with we"},
        {"Meet Sam sat, 3pm", "Meet Sam saturday, 3pm"},
        {"Call mom in 2 hours", "Call mom Dec 16, 2026 12:00PM"},
        {"Visit in 1.5 days", "Visit Dec 17, 2026 10:00PM"},
        {"Visit in 2 months", "Visit Feb 16, 2027"},
        {"Call mom in a week", "Call mom Dec 23, 2026"},
        {"Call mom in some weeks", "Call mom at some weeks"},
        {"Review chapters 4-6", "Review chapters 4-6"},
        {"Dentist the day after tomorrow", "Dentist Dec 18, 2026"},
        {"Talk at 1400 hrs", "Talk at 14:00  "},
        {"Workshop Jan 5-7", "Workshop Jan 5-7"},
        {"Workshop 3-5", "Workshop 3 o'clock-5"},
        {"Shift 9 to 5", "Shift 9 o'clock to 5"},
        {"Lunch at one", "_Lunch at 1 o'clock"},
        {"chat 3", "chat 3 o'clock"},
        {"Note @ 3", "Note  at  3"},
        {"Lunch in Rome", "_Lunch at Rome"},
        {"Review 3/5 and 4/6", "Review 3/5 and 4/06"},
        {"Breakfast, lunch; dinner", "_Breakfast, _lunch; _dinner"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        NLEventParser_en& p = parser();
        p.parseText(QString());
        p.setText(QString::fromUtf8(row.text));
        // The table shows the steps' joint result, so their order counts. "Note @ 3" ends without
        // "o'clock" because the sign becomes "at" after the hours are done. "in 1.5 days" is 36
        // hours from 10:00 on Dec 16, hence Dec 17, 10:00PM; "in some weeks" has no number and
        // falls through to the place step, which writes "at".
        p.swapCommonDates();
        p.fix24HourTimes();
        p.swapNumbersForTimes();
        p.swapAtSign();
        p.swapInLocation();
        p.swapSingleDigitDates();
        p.obfuscateMeals();
        EXPECT_EQ(p.text().toStdString(), row.left);
    }
}

TEST_F(RewritingTest, WordTablesReadNumbersWeekdaysAndMonths)
{
    EXPECT_EQ(NLParser::digitFromWord(QStringLiteral("Seven")), 7);
    // 0 is the answer for a word that is no digit, and "ten" already counts as one.
    EXPECT_EQ(NLParser::digitFromWord(QStringLiteral("ten")), 0);
    EXPECT_FLOAT_EQ(NLParser::floatFromText(QStringLiteral("1.5h")), 1.5f);
    EXPECT_FLOAT_EQ(NLParser::floatFromText(QStringLiteral("two")), 2.0f);
    EXPECT_FLOAT_EQ(NLParser::floatFromText(QStringLiteral("some")), 0.0f);
    EXPECT_EQ(NLParser::weekdayForString(QStringLiteral("the")).value_or(QString()), QStringLiteral("thursday"));
    EXPECT_FALSE(NLParser::weekdayForString(QStringLiteral("gym")));
    EXPECT_EQ(NLParser::monthNameForString(QStringLiteral("Sept")).value_or(QString()), QStringLiteral("september"));
    EXPECT_FALSE(NLParser::monthNameForString(QStringLiteral("Workshop")));
    EXPECT_EQ(NLParser::thisDayName(), QStringLiteral("Wednesday"));
    EXPECT_EQ(NLParser::nextWeekday(), QStringLiteral("today "));
    EXPECT_EQ(NLParser::nextWeekendDay(), QStringLiteral("next Saturday "));
    // Saturday, Dec 19 swaps the two answers: the weekend day is now "today " and the weekday lies
    // ahead. The trailing blank belongs to the phrase.
    setNow(QStringLiteral("2026-12-19 10:00"));
    EXPECT_EQ(NLParser::nextWeekday(), QStringLiteral("next Monday "));
    EXPECT_EQ(NLParser::nextWeekendDay(), QStringLiteral("today "));
}
