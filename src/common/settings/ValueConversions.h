#pragma once
// The loose readings of a stored value that typed settings getters use: numbers and strings answer
// integer, real, boolean and text readings; other kinds answer nothing (0, false, empty).
#include <QString>
#include <QVariant>

namespace KRValue {

// True for the number kinds a property list or a setter can hold (bool included).
bool isNumber(const QVariant& v);
bool isString(const QVariant& v);

// Leading-number reading of strings ("12abc" -> 12, " 7" -> 7, "x" -> 0); numbers convert directly.
qint64 integerValue(const QVariant& v);
double doubleValue(const QVariant& v);
float floatValue(const QVariant& v);
// Strings: true when the first non-blank character (after a sign and zeros) is Y, y, T, t or 1-9.
bool boolValue(const QVariant& v);
// Strings as they are, numbers as their text ("5", "1.5", "1" for true); other kinds: null string.
QString stringValue(const QVariant& v);

} // namespace KRValue
