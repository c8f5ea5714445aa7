#pragma once
// Value rules shared by evaluation, tree equality, the text form and the JSON form.
#include "objectstore/predicate/Predicate.h"

namespace objectstore::predicate_values {

bool isNumeric(const QVariant& v);
bool isIntegral(const QVariant& v);
bool isString(const QVariant& v);
// nil: an invalid variant, nullptr, or an empty object reference.
bool isNil(const QVariant& v);
// Lists: QVariantList, QStringList and other sequential containers (never strings or bytes).
bool isList(const QVariant& v);
QVariantList toList(const QVariant& v);

// What a constant holds once made: QDateTime becomes a TimeValue, lists become QVariantList.
QVariant normalize(const QVariant& v);

// Equality as predicates see it (options apply to strings, also inside lists).
bool equalValues(const QVariant& a, const QVariant& b, int options = 0);
// Ordering of two numbers or two strings; false when they can't be ordered.
bool orderedCompare(const QVariant& a, const QVariant& b, int options, int* result);

// Words of the format language (any case); keys spelled so are written "#key".
bool isReservedWord(const QString& word);

} // namespace objectstore::predicate_values
