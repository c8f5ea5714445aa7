#pragma once
// The words of a stretch of text, by ICU's word break rules: each word with its own range and its
// enclosing range (the word plus the separators up to the next word; the first word's also covers
// what precedes it). Punctuation, blanks and symbols are no words.
//
// ASCII text is cut by hand with the same rules (ICU's word rules restricted to ASCII, where
// every character's word-break class is fixed and no rule looks further than one character
// either side); other text goes through ICU. Free functions: any thread may call them.
#include "language/NLRegex.h"

#include <QString>
#include <vector>

struct NLWord {
    NLRange word;
    NLRange enclosing;
};

std::vector<NLWord> nlWords(const QString& s, qsizetype start, qsizetype length);
// The same through ICU's word break iterator, whatever the text.
std::vector<NLWord> nlWordsICU(const QString& s, qsizetype start, qsizetype length);

namespace nlwords {
// The two rule sets in use: words are cut as "en_US_POSIX" does, where a full stop joins digits
// only; a pattern's \b reads the root rules, where it joins letters too ("e.g").
enum class Rules { Posix, Root };
// For ASCII text: breaks[i] says whether a word break lies before s[i], for i in 0..size (both
// ends are breaks).
std::vector<bool> asciiBreaks(QStringView ascii, Rules rules = Rules::Posix);
} // namespace nlwords
