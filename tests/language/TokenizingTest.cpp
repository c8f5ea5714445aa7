// The date detector, the tokenizers and the parser look-up by language.
#include "LanguageFixture.h"

#include "language/NLDateDetector.h"
#include "language/NLEventParser_en.h"
#include "language/NLLanguageParsers.h"
#include "language/NLTaskParser_en.h"
#include "common/logging/KRLog.h"

namespace {
// Joins the type numbers of the tokens with blanks, so that a whole list can be compared in one
// line.
QString typesOf(const NLTokenList& tokens)
{
    QStringList out;
    for (const auto& t : tokens)
        out << QString::number(t->type());
    return out.join(u' ');
}
} // namespace

class TokenizingTest : public LanguageFixture {};

// Dates are counted from Wednesday, Dec 16, 2026, 10:00. A day without a time is put at 12:00 with
// hasTime false, a day already past such as "Dec 12" moves to the next year, and "last", "this"
// and "next wednesday" lie a week apart. Durations are in seconds: "from 11pm to 1am" crosses
// midnight and gives 7200, "Jan 5-7" gives two days, 172800. Impossible dates and hours such as
// "2027-02-29" and "at 13pm" give no match.
TEST_F(TokenizingTest, DetectorFindsDatesTimesAndRangesWithTheirExtent)
{
    const struct {
        const char* text;
        const char* matched; // the text of the one match; "" when none
        const char* date;
        bool hasTime;
        double duration;
    } rows[] = {
        {"see you tomorrow", "tomorrow", "2026-12-17 12:00", false, 0},
        {"yesterday it was", "yesterday", "2026-12-15 12:00", false, 0},
        {"review at 7pm ok", "at 7pm", "2026-12-16 19:00", true, 0},
        {"on friday", "on friday", "2026-12-18 12:00", false, 0},
        {"this wednesday", "this wednesday", "2026-12-16 12:00", false, 0},
        {"next wednesday", "next wednesday", "2026-12-23 12:00", false, 0},
        {"last wednesday", "last wednesday", "2026-12-09 12:00", false, 0},
        {"from Dec 20, 2026 03:05PM", "from Dec 20, 2026 03:05PM", "2026-12-20 15:05", true, 0},
        {"Dec 12", "Dec 12", "2027-12-12 12:00", false, 0},
        {"5th of January", "5th of January", "2027-01-05 12:00", false, 0},
        {"2027-02-29", "", "", false, 0},
        {"2028-02-29", "2028-02-29", "2028-02-29 12:00", false, 0},
        {"12/25/27", "12/25/27", "2027-12-25 12:00", false, 0},
        {"at 10:30 p.m.", "at 10:30 p.m.", "2026-12-16 22:30", true, 0},
        {"at 9 o'clock", "at 9 o'clock", "2026-12-16 09:00", true, 0},
        {"noon", "noon", "2026-12-16 12:00", true, 0},
        {"3pm-5pm", "3pm-5pm", "2026-12-16 15:00", true, 7200},
        {"from 11pm to 1am", "from 11pm to 1am", "2026-12-16 23:00", true, 7200},
        {"Jan 5-7", "Jan 5-7", "2027-01-05 12:00", false, 172800},
        {"3pm friday", "3pm friday", "2026-12-18 15:00", true, 0},
        {"q3 review", "", "", false, 0},
        {"room 12/5x", "", "", false, 0},
        {"at 25:00", "", "", false, 0},
        {"at 13pm", "", "", false, 0},
        {"sun and sat", "", "", false, 0},
    };
    // Takes "now" once, so the rows share one starting point.
    const NLDateDetector detector(platform::currentTime());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const QString text = QString::fromUtf8(row.text);
        const auto found = detector.matches(text);
        // An empty expectation means no match at all, and the row ends here because the checks
        // below read found[0].
        if (!*row.matched) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        // The range includes the leading word, such as "at" or "from", and not just the date
        // itself.
        EXPECT_EQ(text.mid(found[0].range.start, found[0].range.length).toStdString(), row.matched);
        ASSERT_TRUE(found[0].date);
        EXPECT_EQ(localText(*found[0].date).toStdString(), row.date);
        EXPECT_EQ(found[0].hasTime, row.hasTime);
        EXPECT_EQ(found[0].duration, row.duration);
    }
}

// The clock stands at 10:00, so 09:59 has passed and moves to Dec 17, while 10:30 stays. A match
// that also names the day, such as "today 9am", is left on that day. The detector alone keeps "at
// 9 o'clock" on Dec 16, as its own test shows, so the move happens in the parser.
TEST_F(TokenizingTest, APassedBareTimeMeansTomorrowButNotInsideALongerMatch)
{
    NLEventParser_en& p = *NLEventParser_en::parser();
    const struct {
        const char* text;
        const char* date;
    } rows[] = {
        {"Call at 9am", "2026-12-17 09:00"},
        {"Call at 10:30 am", "2026-12-16 10:30"},
        {"Call at 09:59 am", "2026-12-17 09:59"},
        {"Call Dec 16, 2026 at 9am", "2026-12-16 09:00"},
        {"Call today 9am", "2026-12-16 09:00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const QVariantMap r = p.parseText(QString::fromUtf8(row.text));
        EXPECT_EQ(localText(r.value(QStringLiteral("startDate")).toDouble()).toStdString(), row.date);
    }
}

TEST_F(TokenizingTest, TokenListsCarryDatesLengthsKeywordsAndRemindMe)
{
    NLEventParser_en& event = *NLEventParser_en::parser();
    event.parseText(QStringLiteral("Meeting 3pm-5pm"));
    ASSERT_EQ(event.tokenList().size(), 3u);
    // The word is 258, the date 259 and its length 260. Date and length come from the same
    // "3pm-5pm", which is why the two checks below expect the same extent.
    EXPECT_EQ(typesOf(event.tokenList()), QStringLiteral("258 259 260"));
    EXPECT_EQ(event.tokenList()[1]->start(), event.tokenList()[2]->start());
    EXPECT_EQ(event.tokenList()[1]->length(), event.tokenList()[2]->length());
    // The index stays past the end until the next parse.
    EXPECT_EQ(event.nextToken(), nullptr);
    EXPECT_EQ(event.nextToken(), nullptr);

    // Without a date next to them, "to" and "from" stay plain words. In the next sentence "to"
    // follows a date and still does.
    event.parseText(QStringLiteral("Drive to Boston then to NYC from home"));
    EXPECT_EQ(typesOf(event.tokenList()), QStringLiteral("258 258 258 258 258 258 258 258"));
    event.parseText(QStringLiteral("Drive tomorrow to Boston"));
    EXPECT_EQ(typesOf(event.tokenList()), QStringLiteral("258 259 258 258"));

    NLTaskParser_en& task = *NLTaskParser_en::parser();
    // The opening "Remind me" becomes one token and the "to" after it gets a type of its own; the
    // same two words at the end remain two plain words.
    task.parseText(QStringLiteral("Remind me to call Bob remind me"));
    EXPECT_EQ(typesOf(task.tokenList()), QStringLiteral("263 264 258 258 258 258"));
    EXPECT_EQ(task.tokenList()[0]->text(), QStringLiteral("Remind me"));
    // "by" stands before a date and becomes a keyword, while "due" stands before "taxes" and stays
    // a plain word.
    task.parseText(QStringLiteral("Talk to Bob about due taxes by Friday"));
    EXPECT_EQ(typesOf(task.tokenList()), QStringLiteral("258 258 258 258 258 258 269 259"));
}

// The look-up falls back to English for any of these tags, even an empty one, but the has...
// functions do not count the fallback: they say yes to "en" and no to "en-GB" and "de".
TEST_F(TokenizingTest, EveryLanguageGetsTheEnglishParsers)
{
    for (const char* tag : {"en", "de", "en-GB", ""}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(nllanguage::eventParserForLanguage(QString::fromLatin1(tag)).get(),
                  static_cast<NLEventParser*>(NLEventParser_en::parser().get()));
        EXPECT_EQ(nllanguage::taskParserForLanguage(QString::fromLatin1(tag)).get(),
                  static_cast<NLTaskParser*>(NLTaskParser_en::parser().get()));
    }
    EXPECT_TRUE(nllanguage::hasEventParserForLanguage(QStringLiteral("en")));
    EXPECT_FALSE(nllanguage::hasEventParserForLanguage(QStringLiteral("en-GB")));
    EXPECT_FALSE(nllanguage::hasTaskParserForLanguage(QStringLiteral("de")));

    nllanguage::installLanguageParsers();
    auto parser = NLEventParser::currentLanguageParser();
    ASSERT_TRUE(parser);
    // Has to be set on the parser already in hand, because fetching it again through
    // currentLanguageParser() drops the day.
    parser->setPreferredDate(local_(QStringLiteral("2027-01-04 08:00")));
    const QVariantMap r = parser->parseText(QStringLiteral("Call at 3pm"));
    EXPECT_EQ(localText(r.value(QStringLiteral("startDate")).toDouble()), QStringLiteral("2027-01-04 15:00"));
    // Asking for the parser again forgets the preferred day.
    EXPECT_EQ(localText(NLEventParser::currentLanguageParser()->parseText(QStringLiteral("Call at 3pm")).value(QStringLiteral("startDate")).toDouble()),
              QStringLiteral("2026-12-16 15:00"));
    // The providers are static and would outlast this test, so both are replaced by empty ones.
    NLEventParser::setCurrentLanguageParserProvider({});
    NLTaskParser::setCurrentLanguageParserProvider({});
}

TEST_F(TokenizingTest, OddInputGivesAResultOrNothing)
{
    // The emoji takes two UTF-16 units, which gives the surrogate check below something to catch.
    const QString emoji = QString::fromUtf8("Party \xF0\x9F\x8E\x89 tomorrow \xF0\x9F\x8E\x89");
    const struct {
        QString text;
        bool expectDescription;
    } rows[] = {
        {QString(), false},
        {QStringLiteral("   \t "), false},
        {QString(10000, u'a'), true},
        {QString(999, u'('), false},
        {QStringLiteral("((((((( tomorrow"), false},
        {QStringLiteral("]]]] [[[ ) ( cal: : tag:"), false},
        {QStringLiteral("Call\x01\x02 Bob\x7f at\n3pm"), true},
        {emoji, true},
        {QString::fromUtf8("\xD7\xA4\xD7\x92\xD7\x99\xD7\xA9\xD7\x94 \xD7\x9E\xD7\x97\xD7\xA8 tomorrow"), true},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), false},
        {(QStringLiteral("Lunch tomorrow ") + QString(900, u' ') + QStringLiteral("for 2 hours every other day")), true},
        {QStringLiteral("at at at at at at at at at at at at at at at at 5"), false},
        {QString(900, u'1') + QStringLiteral(" hours"), true},
        {QStringLiteral("repeat ") + QString(400, u'9') + QStringLiteral(" weeks Lunch in 99999999999999999999999 days"), false},
    };
    // Each text goes through both parsers, and they must agree on whether a title is left.
    for (const auto& row : rows) {
        // Cut to 40 characters because some rows are thousands long.
        SCOPED_TRACE(row.text.left(40).toStdString());
        for (NLParser* p : {static_cast<NLParser*>(NLEventParser_en::parser().get()), static_cast<NLParser*>(NLTaskParser_en::parser().get())}) {
            const QVariantMap r = p->parseText(row.text);
            EXPECT_EQ(r.contains(QStringLiteral("description")), row.expectDescription);
            // A token never starts or ends inside a surrogate pair.
            for (const auto& t : p->tokenList()) {
                // A low surrogate at a token's start or end would mean that the cut falls in the
                // middle of a character. The comparisons with 0 and size() come first and keep the
                // index inside the string.
                EXPECT_FALSE(t->start() > 0 && t->string()[t->start()].isLowSurrogate());
                EXPECT_FALSE(t->end() < t->string().size() && t->string()[t->end()].isLowSurrogate());
            }
        }
    }
    // Past the length cap the whole text is the title.
    const QString page(5000, u'x');
    EXPECT_EQ(NLEventParser_en::parser()->parseText(page), (QVariantMap{{QStringLiteral("description"), page}}));
}

TEST_F(TokenizingTest, LoggingChangesNoResult)
{
    const char* sentences[] = {"Lunch with Ann tomorrow at noon at Cafe Roma for 90 min", "Trip Jan 5 until Jan 7 cal: Work",
                               "Remind me tomorrow to stretch for 10 min", "Plan (q3) (q4) every other day"};
    for (const char* s : sentences) {
        SCOPED_TRACE(s);
        const QString text = QString::fromUtf8(s);
        const QVariantMap quiet = NLEventParser_en::parser()->parseText(text);
        const QVariantMap quietTask = NLTaskParser_en::parser()->parseText(text);
        // The quiet results are taken first, then the same sentences are parsed with logging on.
        // Both passes use the same parser instances, so a parse that leaves something behind can
        // show up here as well.
        KRLogging::setAreas(KRLoggingDebugOnly);
        const QVariantMap logged = NLEventParser_en::parser()->parseText(text);
        const QVariantMap loggedTask = NLTaskParser_en::parser()->parseText(text);
        // Logging goes off before the comparisons, so the next sentence starts quiet again.
        KRLogging::setAreas(0);
        // Compares which keys are present, and of the values just the event's start date.
        EXPECT_EQ(logged.keys(), quiet.keys());
        EXPECT_EQ(loggedTask.keys(), quietTask.keys());
        EXPECT_EQ(logged.value(QStringLiteral("startDate")), quiet.value(QStringLiteral("startDate")));
    }
}
