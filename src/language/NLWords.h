#pragma once
// The words of a stretch of text, by ICU's word break rules: each word with its own range and its
// enclosing range (the word plus the separators up to the next word; the first word's also covers
// what precedes it). Punctuation, blanks and symbols are no words.
#include "language/NLRegex.h"

#include <QString>
#include <vector>

struct NLWord {
    NLRange word;
    NLRange enclosing;
};

std::vector<NLWord> nlWords(const QString& s, qsizetype start, qsizetype length);
