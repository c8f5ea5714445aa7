/*
 * Gives fixed answers: text returns unchanged, comparisons are false, and registration reports
 * success without using the connection.
 */
#include "platform/objectstore/predicate/PredicateSql.h"

#include <sqlite3.h>

namespace objectstore {

QString foldString(const QString& text, int) { return text; }
bool compareStrings(Operator, int, const QString&, const QString&) { return false; }
bool registerPredicateSqlFunctions(sqlite3*) { return true; }

} // namespace objectstore
