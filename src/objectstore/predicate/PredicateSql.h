#pragma once
// String semantics shared by the in-memory evaluator and SQL: the same functions run on every
// SQLite connection so that a predicate answers the same in both.
#include "objectstore/predicate/Predicate.h"

#include <QString>

struct sqlite3;

namespace objectstore {

// Folds for the [c] / [d] / [cd] options: ICU case folding, diacritics removed (NFD, marks
// dropped), NFC for Normalized. Options 0 returns the text unchanged.
QString foldString(const QString& text, int options);

// One string operator: < <= > >= == != MATCHES LIKE BEGINSWITH ENDSWITH CONTAINS with options.
// MATCHES is an ICU regular expression matched against the whole text; an invalid pattern
// matches nothing. LIKE takes * (any run) and ? (one character). Ordering compares code points.
bool compareStrings(Operator op, int options, const QString& left, const QString& right);

// Registers on a connection:
//   pred_fold(text, options)                -> folded text (NULL stays NULL)
//   pred_string(op, options, left, right)   -> 1 / 0, NULL when either side is NULL
// `op` is the Operator number. Returns false if SQLite refused the registration.
bool registerPredicateSqlFunctions(sqlite3* db);

} // namespace objectstore
