#pragma once
// Hand-written forms of the rewriting patterns that run on nearly every sentence. In ASCII text
// case-insensitive matching is ASCII case folding and a pattern's backtracking can be followed by
// hand, so each scanner finds exactly what its pattern finds, at a fraction of the cost. Text
// with other characters goes through the pattern (ICU folds "ﬁ" to "fi", "ß" to "ss").
//
// Free functions without state: any thread may call them.
#include "language/NLRegex.h"

#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace nlscan {

bool isAscii(QStringView s);
// s.toLower(), with ASCII text lowered by hand: full case mapping is slow and lowers ASCII just so.
QString lowered(QStringView s);
// Whether s holds the word (or any of the lower-case ASCII words) in any case, as
// QString::contains with Qt::CaseInsensitive says; ASCII text is lowered once and searched
// bytewise instead of folding every character for every word.
bool containsWord(QStringView s, QStringView word);
bool containsWord(const QString& s, QStringView word);
bool containsAnyWord(QStringView s, std::initializer_list<const char*> lowerWords);
bool containsAnyWord(const QString& s, std::initializer_list<const char*> lowerWords);
// The QString forms lower a string only when it differs from the last one asked about: a
// sentence's steps check it many times between rewrites.

// The first weekday of every line that follows a blank, with a "last", "this" or "next" before it.
extern const QString kWeekdayPattern;
constexpr int kWeekdayOptions = NLRegex::CaseInsensitive | NLRegex::UnicodeWords | NLRegex::Multiline;
struct WeekdayMatch {
    NLRange qualifier; // group 2: "next " and its blanks; not found when none
    NLRange day;       // group 3: the weekday form with its dot
};
std::vector<WeekdayMatch> weekdaysByLine(const QString& ascii);

// An hour number after "at" with nothing but non-word characters after it: group 3.
extern const QString kHourAtTheEndPattern;
std::optional<NLRange> hourAtTheEnd(const QString& ascii);

// A word, then an hour number that starts a range ("3-5", "9 to 5"): groups 3 and 5.
extern const QString kHourBeforeRangePattern;
struct WordAndHour {
    NLRange word;
    NLRange hour;
};
std::optional<WordAndHour> hourBeforeRange(const QString& ascii);

// Meal words marked by a leading underscore: "(_)(breakfast|lunch|dinner)", every match
// replaced by group 2. Returns the first meal, lower-cased, or nothing when s holds none.
extern const QString kMealMarkPattern;
std::optional<QString> unmarkMeals(QString& ascii);

// A length after "for": " +for +", a number word, then a unit. Case-insensitive, as its pattern
// is read by default. In the stretch [start, start + length) of s.
extern const QString kLengthPattern;
struct LengthMatch {
    NLRange whole;
    NLRange number; // group 2
    NLRange unit;   // group 4
};
std::optional<LengthMatch> firstLength(const QString& ascii, qsizetype start, qsizetype length);

// Meal words as whole words (by ICU's English word breaks), in any case: each match of
// "\\b(breakfast|lunch|dinner)\\b" gets an underscore before it.
extern const QString kMealWordPattern;
QString markMeals(const QString& ascii);

// The last whole word (by ICU's English word breaks) of the first line that holds it.
QString wordPattern(const QString& word);
constexpr int kWordOptions = NLRegex::CaseInsensitive | NLRegex::UnicodeWords | NLRegex::Multiline;
std::optional<NLRange> lastWordOfFirstLine(const QString& ascii, QStringView word);

// The last field of the first line that holds one: a label (one of the '|'-separated words of
// `label`, not inside a word) and a colon, then a value up to the next label of `others` or the
// line's end. The labels are plain words.
QString fieldPattern(const QString& label, const QString& others);
constexpr int kFieldOptions = NLRegex::CaseInsensitive | NLRegex::Multiline;
struct FieldMatch {
    NLRange label; // group 2
    NLRange value; // group 4
    qsizetype end; // start of group 6: the next label, or the line's end
};
std::optional<FieldMatch> fieldByLine(const QString& ascii, QStringView label, QStringView others);

} // namespace nlscan
