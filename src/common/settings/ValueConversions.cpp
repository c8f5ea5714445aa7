/*
 * Turns a stored QVariant into a number, a bool or text by its type id and never reports an error:
 * what can't be read comes back as 0, false or a null string. The readings branch on isNumber()
 * and isString(), so the list of kinds in isNumber() decides what counts as a number for them all.
 * Integer and real readings of text go through numericPrefix(), while boolValue() scans text by a
 * rule of its own. The functions share no state.
 */
#include "common/settings/ValueConversions.h"

#include <cmath>
#include <limits>

namespace KRValue {

namespace {

// The longest prefix of s (after blanks) that reads as a decimal number, C locale.
QByteArray numericPrefix(const QString& s, bool allowFraction)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s.at(i).isSpace())
        ++i;
    QByteArray out;
    if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
        out.append(char(s.at(i++).unicode()));
    bool digits = false;
    while (i < n && s.at(i) >= QLatin1Char('0') && s.at(i) <= QLatin1Char('9')) {
        out.append(char(s.at(i++).unicode()));
        digits = true;
    }
    if (allowFraction) {
        if (i < n && s.at(i) == QLatin1Char('.')) {
            QByteArray frac(".");
            qsizetype j = i + 1;
            while (j < n && s.at(j) >= QLatin1Char('0') && s.at(j) <= QLatin1Char('9')) {
                frac.append(char(s.at(j++).unicode()));
                digits = true;
            }
            out.append(frac);
            i = j;
        }
        // An exponent needs a digit before it and digits of its own: "1e5x" gives "1e5", but "2e"
        // and "2e+" give "2".
        if (digits && i < n && (s.at(i) == QLatin1Char('e') || s.at(i) == QLatin1Char('E'))) {
            QByteArray exp("e");
            qsizetype j = i + 1;
            if (j < n && (s.at(j) == QLatin1Char('+') || s.at(j) == QLatin1Char('-')))
                exp.append(char(s.at(j++).unicode()));
            bool expDigits = false;
            while (j < n && s.at(j) >= QLatin1Char('0') && s.at(j) <= QLatin1Char('9')) {
                exp.append(char(s.at(j++).unicode()));
                expDigits = true;
            }
            if (expDigits)
                out.append(exp);
        }
    }
    // A lone sign or point has no digits and comes back empty, which the callers read as 0.
    return digits ? out : QByteArray();
}

} // namespace

// An invalid QVariant also lands in the default branch, so a missing value takes the neutral
// result of each reading.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isString(const QVariant& v) { return v.typeId() == QMetaType::QString; }

qint64 integerValue(const QVariant& v)
{
    if (isNumber(v)) {
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
            const double d = v.toDouble();
            // Casting NaN or an out-of-range double to qint64 is undefined, so both are caught
            // before the cast. The bound is 2^63, because the largest qint64 has no exact double;
            // 1e19 gives the maximum.
            if (std::isnan(d))
                return 0;
            if (d >= 9.2233720368547758e18)
                return std::numeric_limits<qint64>::max();
            if (d <= -9.2233720368547758e18)
                return std::numeric_limits<qint64>::min();
            return qint64(d);
        }
        return v.toLongLong();
    }
    if (isString(v)) {
        // Without fractions the prefix ends at the point or the exponent: "12.9" gives 12 and
        // "1e3" gives 1.
        const QByteArray p = numericPrefix(v.toString(), false);
        if (p.isEmpty())
            return 0;
        bool ok = false;
        const qint64 r = p.toLongLong(&ok);
        if (ok)
            return r;
        // The prefix holds at least one digit, so only overflow can fail here; the result is
        // clamped to the end its sign points to.
        return p.startsWith('-') ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    return 0;
}

double doubleValue(const QVariant& v)
{
    if (isNumber(v))
        return v.toDouble();
    if (isString(v)) {
        const QByteArray p = numericPrefix(v.toString(), true);
        return p.isEmpty() ? 0.0 : p.toDouble();
    }
    return 0.0;
}

float floatValue(const QVariant& v) { return float(doubleValue(v)); }

bool boolValue(const QVariant& v)
{
    if (isNumber(v)) {
        // Reals are compared as reals, since 0.3 would become 0 as an integer and read as false.
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
            return v.toDouble() != 0.0;
        return v.toLongLong() != 0;
    }
    if (isString(v)) {
        const QString s = v.toString();
        qsizetype i = 0;
        while (i < s.size() && s.at(i).isSpace())
            ++i;
        if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
            ++i;
        // Skipping zeros lets the first telling character decide: "007" is true and "0" false.
        // "0.5" stops at the point and is false, although doubleValue() reads it as 0.5.
        while (i < s.size() && s.at(i) == QLatin1Char('0'))
            ++i;
        if (i >= s.size())
            return false;
        const QChar c = s.at(i);
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t')
            || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    return false;
}

QString stringValue(const QVariant& v)
{
    if (isString(v))
        return v.toString();
    if (!isNumber(v))
        return {};
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        // A float is widened first, so its rounding shows: 0.1f gives "0.1000000014901161", while
        // the double 0.1 gives "0.1".
        return QString::number(v.toDouble(), 'g', 16);
    // Unsigned kinds have their own branch because values above the qint64 range would print as
    // negative numbers in the default one.
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return QString::number(v.toULongLong());
    default:
        return QString::number(v.toLongLong());
    }
}

} // namespace KRValue
