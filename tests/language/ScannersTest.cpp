// The hand-written scanners against the patterns they stand in for: over sentences built from
// the words and marks the patterns turn on, both must find the same ranges.
#include "language/NLScanners.h"
#include "language/NLWords.h"

#include <unicode/brkiter.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

// 20,000 sentences of 1 to maxWords words, each followed by a separator; every other one ends
// with one of `endings` when there are any.
std::vector<QString> generatedSentences(unsigned seed, const std::vector<const char*>& words, const std::vector<const char*>& separators,
                                        int maxWords, const std::vector<const char*>& endings = {})
{
    // A fixed seed gives the same sentences on each run, so a failure can be repeated. Another
    // standard library or compiler may build different ones, since neither the distributions'
    // algorithm nor the order of the two draws joined by + below is fixed by the language.
    std::mt19937 random(seed);
    // The upper bound is inclusive, hence the - 1. Words and separators must not be empty, or the
    // unsigned size would wrap round to a huge bound.
    std::uniform_int_distribution<size_t> word(0, words.size() - 1);
    std::uniform_int_distribution<size_t> separator(0, separators.size() - 1);
    // The bound falls back to 0 when there are no endings, which avoids the same wrap; nothing is
    // drawn from it in that case.
    std::uniform_int_distribution<size_t> ending(0, endings.empty() ? 0 : endings.size() - 1);
    std::uniform_int_distribution<int> count(1, maxWords);
    std::vector<QString> out;
    for (int i = 0; i < 20000; ++i) {
        QString s;
        for (int n = count(random); n > 0; --n)
            s += QString::fromLatin1(words[word(random)]) + QString::fromLatin1(separators[separator(random)]);
        if (i % 2 && !endings.empty())
            s += QString::fromLatin1(endings[ending(random)]);
        out.push_back(s);
    }
    return out;
}

// Writes a range as start+length, so "1+2" is two characters from position 1, and "-" for none.
// Comparing such strings lets several ranges go into one check and makes a failure readable.
std::string shown(const NLRange& r) { return r.found() ? std::to_string(r.start) + "+" + std::to_string(r.length) : "-"; }

} // namespace

// The regular expressions are the reference. Scanner and pattern must agree on the sentences where
// nothing is found as well as on the matches, and on the inner groups as well as the whole
// stretch.
TEST(ScannersTest, FindWhatTheirPatternsFind)
{
    const NLRegex weekdays(nlscan::kWeekdayPattern, nlscan::kWeekdayOptions);
    const NLRegex atTheEnd(nlscan::kHourAtTheEndPattern);
    const NLRegex beforeRange(nlscan::kHourBeforeRangePattern);
    // Words the patterns turn on, mostly with blanks between, and endings near an hour pattern.
    const auto sentences = generatedSentences(
        20261216,
        {"Call", "at",  "AT",  "chat", "on",  "x",  "_",  "next", "this", "Last", "mo",      "Mon", "monday", "tu",  "Tues", "tue.",
         "we",   "Wed", "wednesday", "th", "thu", "THURS", "thursday", "fr", "fri.", "Friday", "sa", "sat", "saturday", "su",
         "one",  "Two", "nine", "ten", "1",   "3",  "9",  "10",   "11",   "12",   "13",      "0",   "5",      "to",  "thru", "through",
         "TO",   "Jan"},
        {" ", " ", " ", " ", " ", "  ", "", ",", ".", "-", " - ", "\n", "\r\n", "(", ": "}, 7,
        {" at 3", "at  10.", " AT nine!", " at 12 ", " at 1 0", " 3-5", " 9 to 5", "10 - 11", " one thru 2", " 11 through 1", " 1 -5",
         " 12to 5", " 4 -x"});
    // Sentences in which each pattern matched: weekdays, hour at the end, hour before a range. Two
    // sides that both find nothing would agree, so the counts at the end prove that real matches
    // were compared.
    int hits[3] = {};
    for (const QString& s : sentences) {
        SCOPED_TRACE(s.toStdString());
        // The scanners are meant for ASCII text, so a non-ASCII word added to the lists above must
        // stop the test here.
        ASSERT_TRUE(nlscan::isAscii(s));

        // One entry per match, qualifier first and then the day. Joining them in order also
        // compares the number of matches and their sequence.
        std::string want;
        for (const NLMatch& m : weekdays.allMatches(s))
            want += shown(m.group(2)) + " " + shown(m.group(3)) + ";";
        std::string got;
        for (const nlscan::WeekdayMatch& m : nlscan::weekdaysByLine(s))
            got += shown(m.qualifier) + " " + shown(m.day) + ";";
        EXPECT_EQ(got, want);
        hits[0] += !want.empty();

        // Group 3 is the hour alone, without the word before it, and that is the part the scanner
        // returns.
        const auto end = atTheEnd.firstMatch(s);
        EXPECT_EQ(shown(nlscan::hourAtTheEnd(s).value_or(NLRange{})), shown(end ? end->group(3) : NLRange{}));
        hits[1] += end.has_value();

        const auto range = beforeRange.firstMatch(s);
        const auto found = nlscan::hourBeforeRange(s);
        // Groups 3 and 5 of the pattern must line up with the scanner's word and hour. A missing
        // match turns into default ranges on both sides.
        EXPECT_EQ(shown(found ? found->word : NLRange{}) + " " + shown(found ? found->hour : NLRange{}),
                  shown(range ? range->group(3) : NLRange{}) + " " + shown(range ? range->group(5) : NLRange{}));
        hits[2] += range.has_value();
    }
    // The sentences reach every pattern often enough to mean something.
    for (int h : hits)
        EXPECT_GT(h, 500);
}

TEST(ScannersTest, FindTheFieldsTheirPatternFinds)
{
    const QString label = QStringLiteral("cal|calendar|/");
    // A value ends at a label of any field, so this list repeats the calendar labels and adds the
    // tag labels.
    const QString others = QStringLiteral("cal|calendar|/|tag|tags");
    const NLRegex pattern(nlscan::fieldPattern(label, others), nlscan::kFieldOptions);
    int hits = 0;
    for (const QString& s : generatedSentences(20261217, {"Meeting", "cal", "Cal", "calendar", "Local", "/", "tag", "TAGS", "tagx", "x", "_", "10", "Work", "Home", "at"},
                                               {" ", " ", " ", ":", ": ", " : ", " :", "", "\n", ","}, 8)) {
        SCOPED_TRACE(s.toStdString());
        const auto m = pattern.firstMatch(s);
        const auto f = nlscan::fieldByLine(s, label, others);
        // The end of the field is compared along with label and value, because a caller cutting
        // the field out of the text needs that position too. No match is a single "-" on both
        // sides.
        EXPECT_EQ(f ? shown(f->label) + " " + shown(f->value) + " " + std::to_string(f->end) : std::string("-"),
                  m ? shown(m->group(2)) + " " + shown(m->group(4)) + " " + std::to_string(m->group(6).start) : std::string("-"));
        hits += m.has_value();
    }
    EXPECT_GT(hits, 2000);
}

TEST(ScannersTest, FindTheWholeWordsTheirPatternFinds)
{
    const NLRegex pattern(nlscan::wordPattern(QStringLiteral("now")), nlscan::kWordOptions);
    int hits = 0;
    // Near misses such as "snow", "now's", "now_" and "now2" put the letters inside or against
    // other word characters, and the line breaks among the separators test which line is searched.
    for (const QString& s : generatedSentences(20261218, {"now", "Now", "NOW", "snow", "nowhere", "now's", "now_", "now2", "2", "x", "know", "noon", "Call", "it", "a"},
                                               {" ", " ", " ", "", ".", ",", "'", ":", "-", "_", "\n", "\r\n", ". "}, 6)) {
        SCOPED_TRACE(s.toStdString());
        const auto m = pattern.firstMatch(s);
        EXPECT_EQ(shown(nlscan::lastWordOfFirstLine(s, u"now").value_or(NLRange{})), shown(m ? m->group(2) : NLRange{}));
        hits += m.has_value();
    }
    EXPECT_GT(hits, 2000);
}

TEST(ScannersTest, FindTheLengthsTheirPatternFinds)
{
    const NLRegex pattern(nlscan::kLengthPattern);
    int hits = 0;
    for (const QString& s : generatedSentences(20261220, {"for", "for", "for", "FOR", "fore", "2", "1.5", "two", "x", "min", "MINUTES", "mins.", "hr", "hours", "hourly", "day",
                                                          "Days", "wk", "weeks", "mo", "month", "Months.", "mop", "yr", "years", "2h", "3days", "s", "."},
                                               {" ", " ", " ", "  ", "", "\n", "-"}, 7)) {
        SCOPED_TRACE(s.toStdString());
        // The whole text, and a stretch without its first and last character.
        for (const auto& [start, length] : {std::pair<qsizetype, qsizetype>{0, s.size()}, {1, std::max<qsizetype>(0, s.size() - 2)}}) {
            // The second stretch checks that the scanner does not look past its limits: "for 2h"
            // has 6 characters, so start 1 and length 4 leave "or 2". A text of one character
            // gives an empty stretch at its end.
            const auto m = pattern.firstMatch(s, start, length);
            const auto f = nlscan::firstLength(s, start, length);
            EXPECT_EQ(f ? shown(f->whole) + " " + shown(f->number) + " " + shown(f->unit) : std::string("-"),
                      m ? shown(m->whole()) + " " + shown(m->group(2)) + " " + shown(m->group(4)) : std::string("-"));
            // Counts matches from both stretches, so one sentence can add two.
            hits += m.has_value();
        }
    }
    EXPECT_GT(hits, 1000);
}

TEST(ScannersTest, MarkAndUnmarkTheMealsTheirPatternsFind)
{
    const NLRegex mark(nlscan::kMealWordPattern);
    const NLRegex unmark(nlscan::kMealMarkPattern);
    int hits = 0;
    for (const QString& s : generatedSentences(20261221, {"lunch", "Lunch", "DINNER", "breakfast", "lunches", "brunch", "_lunch", "dinner2", "e.g", "x", "at", "1"},
                                               {" ", " ", "", ".", ",", "'", "_", "-", "\n", "(", ". "}, 6)) {
        SCOPED_TRACE(s.toStdString());
        // This is the expected marking, an underscore put before the word the pattern captures.
        // The result is also the input for the unmarking below.
        const QString marked = mark.replaceAll(s, QStringLiteral("_$1"));
        EXPECT_EQ(nlscan::markMeals(s).toStdString(), marked.toStdString());
        hits += marked != s;

        // Unmarking takes off exactly the underscores its pattern finds, and names the first
        // meal in lower case (the pattern is read in any case).
        const auto first = unmark.firstMatch(marked);
        // unmarkMeals changes its argument in place, so it gets a copy; the pattern still needs
        // the marked text for the comparison.
        QString unmarked = marked;
        const auto meal = nlscan::unmarkMeals(unmarked);
        EXPECT_EQ(unmarked.toStdString(), unmark.replaceAll(marked, QStringLiteral("$2")).toStdString());
        EXPECT_EQ(meal.value_or(QString()).toStdString(), first ? first->text(marked, 2).toLower().toStdString() : std::string());
    }
    EXPECT_GT(hits, 5000);
}

TEST(ScannersTest, OnlyAsciiTextIsTheirs)
{
    EXPECT_TRUE(nlscan::isAscii(QStringLiteral("Lunch at 12:30, Fri.\n")));
    EXPECT_FALSE(nlscan::isAscii(QStringLiteral("Caf\u00e9 at 5")));
    // The text holds the single character for the ligature "fi". Unicode case folding turns it
    // into two letters, so a pattern read in any case could see "five" where a scan for plain
    // letters would not.
    EXPECT_FALSE(nlscan::isAscii(QStringLiteral("Call at \uFB01ve")));
}

// ICU's word breaks are the oracle: every string of up to four characters drawn from one member
// of each ASCII word-break class (and a few more), then sentences, cut both ways under both rule
// sets.
TEST(ScannersTest, AsciiWordBreaksAreIcusBreaks)
{
    // Ownership is taken before the status is looked at, so a failed creation leaks nothing and
    // comes back as null.
    const auto iterator = [](const icu::Locale& locale) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createWordInstance(locale, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    };
    const auto posix = iterator(icu::Locale("en_US_POSIX"));
    const auto root = iterator(icu::Locale::getEnglish()); // what a pattern's \\b reads
    ASSERT_TRUE(posix && root);
    const auto breaksOf = [](icu::BreakIterator& it, const QString& s) {
        // Reads the string's own UTF-16 data without copying it; false says that no terminating
        // zero is promised. The data has to stay alive while the iterator walks over it, which
        // holds because the walk ends inside this lambda.
        const icu::UnicodeString text(false, s.utf16(), int32_t(s.size()));
        it.setText(text);
        // One slot more than there are characters, because the end of the text is a break too. "ab
        // c" breaks at 0, 2, 3 and 4 and gives "|.|||".
        std::string out(size_t(s.size()) + 1, '.');
        for (int32_t b = it.first(); b != icu::BreakIterator::DONE; b = it.next())
            out[size_t(b)] = '|';
        return out;
    };
    const auto shownBreaks = [](const std::vector<bool>& breaks) {
        std::string out;
        for (const bool b : breaks)
            out += b ? '|' : '.';
        return out;
    };
    // Lists each word with its enclosing range. For the six characters "b.cd 1" cut from "ab.cd
    // 1,5x", that is "b" within "b.", "cd" within "cd " and "1" on its own, since the stretch
    // stops before the comma.
    const auto shownWords = [](const std::vector<NLWord>& words) {
        std::string out;
        for (const NLWord& w : words)
            out += shown(w.word) + " " + shown(w.enclosing) + ";";
        return out;
    };
    // The first two checks compare bare breaks under each rule set. The third compares the
    // finished words with those of the ICU route, so a mistake in turning breaks into words shows
    // up even if the breaks agree.
    const auto compare = [&](const QString& s) {
        SCOPED_TRACE(s.toStdString());
        EXPECT_EQ(shownBreaks(nlwords::asciiBreaks(s, nlwords::Rules::Posix)), breaksOf(*posix, s));
        EXPECT_EQ(shownBreaks(nlwords::asciiBreaks(s, nlwords::Rules::Root)), breaksOf(*root, s));
        EXPECT_EQ(shownWords(nlWords(s, 0, s.size())), shownWords(nlWordsICU(s, 0, s.size())));
    };

    const QString alphabet = QStringLiteral("aZ1_.',;: \t\r\n\v\"-");
    std::vector<QString> shorter{QString()};
    // Each round adds one of the 16 characters to every string of the round before: 16, 256, 4,096
    // and 65,536 strings, 69,904 in all.
    for (int length = 1; length <= 4; ++length) {
        std::vector<QString> longer;
        for (const QString& s : shorter)
            for (const QChar c : alphabet)
                longer.push_back(s + c);
        for (const QString& s : longer)
            compare(s);
        // The strings just compared become the stems of the next round, so the hand-over has to
        // wait until both loops above are done.
        shorter = std::move(longer);
    }
    // Longer sentences reach rules that depend on more context than four characters can hold.
    for (const QString& s : generatedSentences(20261219, {"Lunch", "don't", "3,000", "1.5", "e.g.", "__init__", "x_1", "12:30", "Ann's", "'90s", "a", "7"},
                                               {" ", "  ", "", ".", ",", "'", ":", "-", "_", "\n", "\r\n", "\t", ". ", "\f"}, 6))
        compare(s);
    // A stretch inside a longer text is cut as a text of its own.
    EXPECT_EQ(shownWords(nlWords(QStringLiteral("ab.cd 1,5x"), 1, 6)), "1+1 1+2;3+2 3+3;6+1 6+1;");
}
