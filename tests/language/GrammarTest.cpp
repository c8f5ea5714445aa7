// The generated grammars fed with token lists directly: which keys each arrangement writes,
// where the task grammar's two readings of a date are settled, and what a rejected list leaves.
#include "language/NLEventParser_en.h"
#include "language/NLTaskParser_en.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Tokens from a pattern such as "W W D R" over a text with one piece per token. Letters: W word,
// D date (with a time), d date (day only), L length; any other piece is a keyword named in the
// table, or a number for a raw token type.
NLTokenList tokensFor(const QString& pattern, const QHash<QString, int>& types)
{
    // Skipping empty parts matters for the pattern "": it gives no pieces and so an empty token
    // list, not a single blank token.
    const QStringList pieces = pattern.split(u' ', Qt::SkipEmptyParts);
    // Joining with one space each makes the offsets below computable: a token covers its piece and
    // the space after it. For "W AT W" the tokens start at 0, 2 and 5.
    const QString text = pieces.join(u' ');
    NLTokenList tokens;
    qsizetype at = 0;
    for (const QString& p : pieces) {
        NLToken::Value value;
        // Both letters give a date value, and only the flag for a time tells them apart. The
        // number grows with the token's position, so that two dates in one list differ: in "W D d"
        // the first is 200000 with a time and the second 300000 without. Words and keywords keep
        // the empty value.
        if (p == QLatin1String("D") || p == QLatin1String("d"))
            value = NLDateValue{100000.0 * (tokens.size() + 1), p == QLatin1String("D")};
        else if (p == QLatin1String("L"))
            value = NLDateComponents{.minute = 30};
        bool number = false;
        // A piece made of digits, such as "300", is used as the token type itself. For other
        // pieces number stays false and the type comes from the table. A piece the table lacks
        // gets type 0 without any error, so a new keyword in a pattern needs its entry in types as
        // well.
        const int raw = p.toInt(&number);
        tokens.push_back(NLToken::tokenWithString(text, at, p.size() + 1, number ? raw : types.value(p), value));
        at += p.size() + 1;
    }
    return tokens;
}

// Only key names are compared, so a wrong value under the right key passes the tables; the test of
// runs checks values. An empty dictionary gives "", which is what the rejected rows expect.
QString keysOf(const QVariantMap& result)
{
    QStringList keys = result.keys();
    keys.sort();
    return keys.join(u' ');
}

// The empty keys string doubles as the verdict: the loops test its first character, so one field
// says both what is written and whether the list is accepted.
struct Row {
    const char* tokens;
    const char* keys; // sorted; "" when the list is rejected
};

} // namespace

// The parse function takes no arguments, so each row must first put its list into the object that
// parser() returns, and the outcome is read back from the same object's parsedObjects. Every row
// is judged three ways: the earlier entry kept or dropped, the exact set of keys, and the return
// code.
TEST(EventGrammar, EachArrangementWritesItsKeysAndOthersAreRejected)
{
    // D and d share one token type, so an arrangement is recognised the same way with or without a
    // time of day.
    const QHash<QString, int> types = {{QStringLiteral("W"), nlevent::WORD},   {QStringLiteral("D"), nlevent::DATE_TIME},
                                       {QStringLiteral("d"), nlevent::DATE_TIME}, {QStringLiteral("L"), nlevent::DURATION},
                                       {QStringLiteral("AT"), nlevent::AT},      {QStringLiteral("ON"), nlevent::ON},
                                       {QStringLiteral("FROM"), nlevent::FROM},  {QStringLiteral("STARTING"), nlevent::STARTING},
                                       {QStringLiteral("TO"), nlevent::TO},      {QStringLiteral("THRU"), nlevent::THRU},
                                       {QStringLiteral("THROUGH"), nlevent::THROUGH}, {QStringLiteral("UNTIL"), nlevent::UNTIL},
                                       {QStringLiteral("MARKER"), nlevent::MARKER}};
    // The connecting words are bound to their place, so similar rows can end differently. "D UNTIL
    // d W" is accepted with both dates, while "W D UNTIL d" is rejected; "W D" is accepted, while
    // "W ON D" is not. When the grammar changes, check the rejected rows as carefully as the
    // others.
    const Row rows[] = {
        {"W W W", "description"},
        {"W D", "description startDate startDateHasTime"},
        {"W D L", "description duration startDate startDateHasTime"},
        {"W D d", "description endDate endDateHasTime startDate startDateHasTime"},
        {"W AT W", "description location"},
        {"W AT W D", "description location startDate startDateHasTime"},
        {"W AT W D L", "description duration location startDate startDateHasTime"},
        {"W AT W D d", "description endDate endDateHasTime location startDate startDateHasTime"},
        {"W AT W D TO d", "description endDate endDateHasTime location startDate startDateHasTime"},
        {"W AT W D THRU d", "description endDate endDateHasTime location startDate startDateHasTime"},
        {"W D AT W", "description location startDate startDateHasTime"},
        {"W D L AT W", "description duration location startDate startDateHasTime"},
        {"W D d AT W", "description endDate endDateHasTime location startDate startDateHasTime"},
        {"W D AT W L", "description duration location startDate startDateHasTime"},
        {"D W", "description startDate startDateHasTime"},
        {"D W AT W", "description location startDate startDateHasTime"},
        {"D W AT W L", "description duration location startDate startDateHasTime"},
        {"D W L", "description duration startDate startDateHasTime"},
        {"D W L AT W", "description duration location startDate startDateHasTime"},
        {"D L W", "description duration startDate startDateHasTime"},
        {"D L W AT W", "description duration location startDate startDateHasTime"},
        {"D d W", "description endDate endDateHasTime startDate startDateHasTime"},
        {"D UNTIL d W", "description endDate endDateHasTime startDate startDateHasTime"},
        {"D THROUGH d W AT W", "description endDate endDateHasTime location startDate startDateHasTime"},
        // rejected
        {"", ""},
        {"D", ""},
        {"AT W", ""},
        {"W AT D", ""},
        {"W AT", ""},
        {"W D UNTIL d", ""},
        {"W L", ""},
        {"W D d L", ""},
        {"W ON D", ""},
        {"W FROM D", ""},
        {"STARTING D W", ""},
        {"W MARKER", ""},
        {"W 300", ""},
        {"W D L L", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tokens);
        NLEventParser_en& parser = *NLEventParser_en::parser();
        // The dictionary outlives a row, so without this the keys of an accepted list would show
        // up in the next row's result.
        parser.parsedObjects().clear();
        parser.parsedObjects().insert(QStringLiteral("calendar"), QStringLiteral("Work")); // found before the parse
        parser.setTokenList(tokensFor(QString::fromLatin1(row.tokens), types));
        const int rc = yyevent_en_parse();
        // What was found before the parse stays exactly when the list is accepted.
        EXPECT_EQ(parser.parsedObjects().contains(QStringLiteral("calendar")), *row.keys != 0);
        // The entry planted above is taken out so that only the grammar's own keys remain. After a
        // rejected list there is nothing to take out, and the next check demands an empty
        // dictionary.
        parser.parsedObjects().remove(QStringLiteral("calendar"));
        EXPECT_EQ(keysOf(parser.parsedObjects()).toStdString(), row.keys);
        // Acceptance must return 0 and rejection exactly 1, so any other failure code is reported
        // too.
        EXPECT_EQ(rc, *row.keys ? 0 : 1);
    }
}

// This test looks at values where the tables look at names: the description must be cut from the
// source text as one stretch, and each date must land under its own key with its own time flag.
TEST(EventGrammar, RunsKeepTheTextBetweenTheirWordsAndTheEndBelongsToTheSecondDate)
{
    NLEventParser_en& parser = *NLEventParser_en::parser();
    parser.parsedObjects().clear();
    const QString text = QStringLiteral("Lunch with Ann D1 D2 ");
    // The five tokens lie end to end, each with its trailing space: the words cover 0 to 15, the
    // dates 15 to 18 and 18 to 21. The flags differ, so a mix-up of start and end would show in
    // them as well as in the numbers.
    parser.setTokenList({NLToken::tokenWithString(text, 0, 6, nlevent::WORD), NLToken::tokenWithString(text, 6, 5, nlevent::WORD),
                         NLToken::tokenWithString(text, 11, 4, nlevent::WORD),
                         NLToken::tokenWithString(text, 15, 3, nlevent::DATE_TIME, NLDateValue{1000, true}),
                         NLToken::tokenWithString(text, 18, 3, nlevent::DATE_TIME, NLDateValue{2000, false})});
    ASSERT_EQ(yyevent_en_parse(), 0);
    // The description runs from the first word to the end of the third, characters 0 to 15, so the
    // space after "Ann" is still in it at this stage.
    EXPECT_EQ(parser.parsedObjects().value(QStringLiteral("description")).toString(), QStringLiteral("Lunch with Ann "));
    EXPECT_EQ(parser.parsedObjects().value(QStringLiteral("startDate")).toDouble(), 1000);
    EXPECT_TRUE(parser.parsedObjects().value(QStringLiteral("startDateHasTime")).toBool());
    EXPECT_EQ(parser.parsedObjects().value(QStringLiteral("endDate")).toDouble(), 2000);
    EXPECT_FALSE(parser.parsedObjects().value(QStringLiteral("endDateHasTime")).toBool());
}

// A date alone becomes the due date, but with a length it becomes the start. The grammar can
// settle this only after it has looked past the date: "W D" writes dueDate, and "W D L" writes
// startDate and duration. The rows repeat that pair for each place where a date may stand.
TEST(TaskGrammar, EachArrangementWritesItsKeysAndTheForksSettleOnTheLength)
{
    // Each grammar has its own set of token constants, so this table must use those of nltask even
    // for letters that the event test uses too.
    const QHash<QString, int> types = {{QStringLiteral("W"), nltask::WORD},       {QStringLiteral("D"), nltask::DATE_TIME},
                                       {QStringLiteral("d"), nltask::DATE_TIME},  {QStringLiteral("L"), nltask::DURATION},
                                       {QStringLiteral("R"), nltask::REMIND_ME},  {QStringLiteral("TO"), nltask::TO},
                                       {QStringLiteral("OF"), nltask::OF},        {QStringLiteral("ABOUT"), nltask::ABOUT},
                                       {QStringLiteral("AT"), nltask::AT},        {QStringLiteral("ON"), nltask::ON},
                                       {QStringLiteral("BY"), nltask::BY},        {QStringLiteral("BEFORE"), nltask::BEFORE},
                                       {QStringLiteral("FROM"), nltask::FROM},    {QStringLiteral("STARTING"), nltask::STARTING},
                                       {QStringLiteral("THRU"), nltask::THRU},    {QStringLiteral("THROUGH"), nltask::THROUGH},
                                       {QStringLiteral("UNTIL"), nltask::UNTIL},  {QStringLiteral("DUE"), nltask::DUE},
                                       {QStringLiteral("MARKER"), nltask::MARKER}};
    // These two strings are the outcomes of a fork. No row expects a due date and a duration
    // together.
    const char* due = "description dueDate dueDateHasTime";
    const char* start = "description duration startDate startDateHasTime";
    // Some words settle the reading by themselves, and then the length must fit. BY means due, so
    // "W BY D" is accepted and "W BY D L" rejected. STARTING means a start, which needs a length,
    // so "W STARTING D" is rejected and "W STARTING D L" accepted.
    const Row rows[] = {
        {"W W", "description"},
        {"R TO W", "description"},
        {"R OF W", "description"},
        {"R W", "description"},
        {"W AT W", "description location"},
        // a day first ("Fri standup"); a length after it is no form
        {"D W", due},
        {"D W AT W", "description dueDate dueDateHasTime location"},
        {"D W L", ""},
        // the six forks: a date after REMIND_ME, the description or the location, bare or after AT or ON
        {"W D", due},
        {"W D L", start},
        {"W AT D", due},
        {"W AT D L", start},
        {"W ON D", due},
        {"W ON D L", start},
        {"R D TO W", due},
        {"R D TO W L", start},
        {"R AT D W", due},
        {"R AT D W L", start},
        {"R ON D ABOUT W", due},
        {"R ON D ABOUT W L", start},
        {"W AT W D", "description dueDate dueDateHasTime location"},
        {"W AT W D L", "description duration location startDate startDateHasTime"},
        {"W AT W AT D", "description dueDate dueDateHasTime location"},
        {"W AT W ON D L", "description duration location startDate startDateHasTime"},
        // the other words
        {"W BY D", due},
        {"W BEFORE D", due},
        {"W DUE D", due},
        {"W FROM D L", start},
        {"W STARTING D L", start},
        {"W STARTING AT D L", start},
        {"W STARTING ON D L", start},
        {"W STARTING FROM D L", start},
        {"W L D", start},
        {"W L STARTING D", start},
        {"W D AT W", "description dueDate dueDateHasTime location"},
        {"W D L AT W", "description duration location startDate startDateHasTime"},
        {"W D AT W L", "description duration location startDate startDateHasTime"},
        {"W AT W L D", "description duration location startDate startDateHasTime"},
        {"W L AT W D", "description duration location startDate startDateHasTime"},
        {"W L D AT W", "description duration location startDate startDateHasTime"},
        {"R D W AT W", "description dueDate dueDateHasTime location"},
        {"R D W L AT W", "description duration location startDate startDateHasTime"},
        {"R D W AT W L", "description duration location startDate startDateHasTime"},
        {"R TO W ON D", due},
        // rejected
        {"", ""},
        {"W L", ""},
        {"W BY D L", ""},
        {"W STARTING D", ""},
        {"W THRU D", ""},
        {"W THROUGH D", ""},
        {"W UNTIL D", ""},
        {"W D d", ""},
        {"D W D", ""},
        {"W 260", ""},
        {"W 400", ""},
        {"W MARKER", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tokens);
        NLTaskParser_en& parser = *NLTaskParser_en::parser();
        parser.parsedObjects().clear();
        // The planted key is one that the grammar itself writes in no row, so its presence after
        // the parse shows only whether the earlier finds were kept.
        parser.parsedObjects().insert(QStringLiteral("project"), QStringLiteral("Home"));
        parser.setTokenList(tokensFor(QString::fromLatin1(row.tokens), types));
        const int rc = yytask_en_parse();
        // What was found before the parse stays exactly when the list is accepted.
        EXPECT_EQ(parser.parsedObjects().contains(QStringLiteral("project")), *row.keys != 0);
        // It must be removed before the keys are compared, since no row lists it.
        parser.parsedObjects().remove(QStringLiteral("project"));
        EXPECT_EQ(keysOf(parser.parsedObjects()).toStdString(), row.keys);
        EXPECT_EQ(rc, *row.keys ? 0 : 1);
    }
}
