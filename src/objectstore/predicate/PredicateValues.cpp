/*
 * Classifies, normalizes and compares the variants that predicates work on. Equality goes from the
 * special cases to the general one: nil, objects, numbers, strings, lists, maps, and last a plain
 * comparison of equal types. Lists and maps recurse through the same function, so the rules hold
 * at any depth. String comparison is handed to compareStrings, which keeps it in step with SQL.
 */
#include "objectstore/predicate/PredicateValues.h"

#include "objectstore/predicate/PredicateSql.h"
#include "platform/time/TimeValue.h"

#include <QDateTime>
#include <QSequentialIterable>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace objectstore::predicate_values {

// Bool counts as a number, so true equals 1 and can be ordered against other numbers.
bool isNumeric(const QVariant& v)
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
        return true;
    default:
        return false;
    }
}

bool isIntegral(const QVariant& v)
{
    return isNumeric(v) && v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float;
}

bool isString(const QVariant& v) { return v.typeId() == QMetaType::QString; }

bool isNil(const QVariant& v)
{
    if (!v.isValid() || v.typeId() == QMetaType::Nullptr)
        return true;
    // The type is tested first, so that an empty reference counts as nil while other types are
    // never converted to one.
    if (v.metaType() == QMetaType::fromType<ObjectRef>())
        return !v.value<ObjectRef>();
    return false;
}

bool isList(const QVariant& v)
{
    const int t = v.typeId();
    if (t == QMetaType::QVariantList || t == QMetaType::QStringList)
        return true;
    if (t == QMetaType::QString || t == QMetaType::QByteArray || t == QMetaType::QVariantMap
        || t == QMetaType::QVariantHash || !v.isValid())
        return false;
    // The sequence check looks for a converter under Qt's lock, and a list of a thousand IDs asks
    // it for every member: the last type found to be no sequence is remembered per thread.
    static thread_local int notSequence = QMetaType::UnknownType;
    // Invalid variants have returned above, so the initial UnknownType never matches a real value
    // here.
    if (t == notSequence)
        return false;
    const bool list = v.canConvert<QSequentialIterable>() && !isNumeric(v);
    if (!list)
        notSequence = t;
    return list;
}

// A value that is no list gives an empty list, the same as an empty list does, so callers that
// must tell them apart ask isList first.
QVariantList toList(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    if (v.typeId() == QMetaType::QStringList) {
        QVariantList out;
        for (const QString& s : v.toStringList())
            out.append(s);
        return out;
    }
    QVariantList out;
    if (isList(v)) {
        const QSequentialIterable it = v.value<QSequentialIterable>();
        for (const QVariant& e : it)
            out.append(e);
    }
    return out;
}

QVariant normalize(const QVariant& v)
{
    if (v.typeId() == QMetaType::QDateTime) {
        const QDateTime dt = v.toDateTime();
        // An invalid date becomes nil, not a time value.
        return dt.isValid() ? QVariant(platform::fromQDateTime(dt)) : QVariant();
    }
    if (v.typeId() == QMetaType::QVariantList) {
        // A list whose members are already normal (a thousand IDs) is shared as it is, not copied.
        const QVariantList list = v.toList();
        // Dates, nullptr members and nested lists force a rebuild, since each may need changing.
        // Maps are neither checked nor descended into.
        const bool normal = std::all_of(list.begin(), list.end(), [](const QVariant& e) {
            return e.typeId() != QMetaType::QDateTime && e.typeId() != QMetaType::Nullptr && !isList(e);
        });
        if (normal)
            return v;
    }
    if (isList(v)) {
        QVariantList out;
        for (const QVariant& e : toList(v))
            out.append(normalize(e));
        return out;
    }
    // Both spellings of nil end up as the invalid variant.
    if (v.typeId() == QMetaType::Nullptr)
        return {};
    return v;
}

// Returns false without touching the result when a side is ULongLong, whose upper half doesn't fit
// qlonglong. orderedCompare then goes on with doubles.
static bool integralCompare(const QVariant& a, const QVariant& b, int* result)
{
    // Both integral: compare exactly, also beyond 2^53.
    if (a.typeId() == QMetaType::ULongLong || b.typeId() == QMetaType::ULongLong) {
        return false;
    }
    // Doubles would make 9007199254740993 and 9007199254740992 equal; as 64-bit integers they
    // differ.
    const qlonglong x = a.toLongLong(), y = b.toLongLong();
    *result = x < y ? -1 : (x > y ? 1 : 0);
    return true;
}

// The result is -1, 0 or 1 and is written only when true is returned. Options matter for strings
// alone, and a number against a string can't be ordered.
bool orderedCompare(const QVariant& a, const QVariant& b, int options, int* result)
{
    if (isNumeric(a) && isNumeric(b)) {
        if (isIntegral(a) && isIntegral(b) && integralCompare(a, b, result))
            return true;
        const double x = a.toDouble(), y = b.toDouble();
        // NaN has no order, and because equalValues asks here too, NaN doesn't equal itself
        // either.
        if (std::isnan(x) || std::isnan(y))
            return false;
        *result = x < y ? -1 : (x > y ? 1 : 0);
        return true;
    }
    if (isString(a) && isString(b)) {
        const QString x = a.toString(), y = b.toString();
        *result = compareStrings(Operator::LessThan, options, x, y)
                      ? -1
                      : (compareStrings(Operator::EqualTo, options, x, y) ? 0 : 1);
        return true;
    }
    return false;
}

bool equalValues(const QVariant& a, const QVariant& b, int options)
{
    // Nil is settled first: it equals only nil, and the object lookups below never see it.
    const bool an = isNil(a), bn = isNil(b);
    if (an || bn)
        return an && bn;
    const KeyValueCoding* ao = objectFromVariant(a);
    const KeyValueCoding* bo = objectFromVariant(b);
    // Two different pointers may still stand for the same object, so identity is asked of the
    // object as well. When only one side is an object, that object decides whether the other value
    // matches it.
    if (ao && bo)
        return ao == bo || ao->isSameObject(*bo);
    if (ao)
        return ao->matchesValue(b);
    if (bo)
        return bo->matchesValue(a);
    // This comes before the type check below, so the integer 1 equals the double 1.0.
    if (isNumeric(a) && isNumeric(b)) {
        int r = 0;
        return orderedCompare(a, b, 0, &r) && r == 0;
    }
    if (isString(a) && isString(b))
        return compareStrings(Operator::EqualTo, options, a.toString(), b.toString());
    // Different containers can be equal: a QStringList with "a" equals a QVariantList with "a".
    // Order counts.
    if (isList(a) && isList(b)) {
        const QVariantList x = toList(a), y = toList(b);
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!equalValues(x[i], y[i], options))
                return false;
        return true;
    }
    if (a.typeId() == QMetaType::QVariantMap && b.typeId() == QMetaType::QVariantMap) {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.size() != y.size())
            return false;
        // Equal sizes make one direction enough. The contains test keeps a missing key apart from
        // a key whose value is nil, since value() returns an invalid variant for both.
        for (auto it = x.begin(); it != x.end(); ++it)
            if (!y.contains(it.key()) || !equalValues(it.value(), y.value(it.key()), options))
                return false;
        return true;
    }
    // Values of different types end here as unequal, such as the string "1" and the number 1.
    if (a.metaType() != b.metaType())
        return false;
    return a == b;
}

bool isReservedWord(const QString& word)
{
    static const QStringList reserved = {"AND", "OR", "NOT", "IN", "ANY", "ALL", "SOME", "NONE", "CONTAINS",
                                         "BEGINSWITH", "ENDSWITH", "LIKE", "MATCHES", "BETWEEN", "TRUEPREDICATE",
                                         "FALSEPREDICATE", "NIL", "NULL", "YES", "NO", "TRUE", "FALSE", "SELF",
                                         "SUBQUERY"};
    return reserved.contains(word.toUpper());
}

} // namespace objectstore::predicate_values
