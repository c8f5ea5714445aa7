#pragma once
// Hand-written forms of the rewriting patterns that run on nearly every sentence. In ASCII text
// case-insensitive matching is ASCII case folding and a pattern's backtracking can be followed by
// hand, so each scanner finds exactly what its pattern finds, at a fraction of the cost. Text
// with other characters goes through the pattern (ICU folds "ﬁ" to "fi", "ß" to "ss").
//
// Free functions without state: any thread may call them.
#include "language/NLRegex.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace nlscan {

bool isAscii(const QString& s);
// Whether s holds the word in any case, as QString::contains with Qt::CaseInsensitive says,
// without folding every character when both are ASCII.
bool containsWord(const QString& s, QLatin1StringView word);
bool containsWord(const QString& s, QStringView word);

// The first weekday of every line that follows a blank, with a "last", "this" or "next" before it.
inline const QString kWeekdayPattern = QStringLiteral(
    "^(.*? +)(last +|this +|next +)?(mo(n(day)?)?\\.?|tu(e(s(day)?)?)?\\.?|we(d(nesday)?)?\\.?|"
    "th(u(r(s(day)?)?)?)?\\.?|fr(i(day)?)?\\.?|sa(t(urday)?)?\\.?)([ ,]|$)(.*)");
constexpr int kWeekdayOptions = NLRegex::CaseInsensitive | NLRegex::UnicodeWords | NLRegex::Multiline;
struct WeekdayMatch {
    NLRange qualifier; // group 2: "next " and its blanks; not found when none
    NLRange day;       // group 3: the weekday form with its dot
};
std::vector<WeekdayMatch> weekdaysByLine(const QString& ascii);

// An hour number after "at" with nothing but non-word characters after it: group 3.
inline const QString kHourAtTheEndPattern =
    QStringLiteral("(at)( +)(one|two|three|four|five|six|seven|eight|nine|1|2|3|4|5|6|7|8|9|10|11|12)(\\W*)$");
std::optional<NLRange> hourAtTheEnd(const QString& ascii);

// A word, then an hour number that starts a range ("3-5", "9 to 5"): groups 3 and 5.
inline const QString kHourBeforeRangePattern = QStringLiteral(
    "(^|( +))([^ ]+)( +)(one|two|three|four|five|six|seven|eight|nine|1|2|3|4|5|6|7|8|9|10|11|12)"
    "((( *)-( *))|( +)(to|thru|through)( +))([0-9])");
struct WordAndHour {
    NLRange word;
    NLRange hour;
};
std::optional<WordAndHour> hourBeforeRange(const QString& ascii);

} // namespace nlscan
