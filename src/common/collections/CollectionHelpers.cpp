/*
 * Reads and edits string-keyed variant maps without changing the caller's map: one function
 * returns an altered copy, the other walks nested maps along a dotted path.
 */
#include "common/collections/CollectionHelpers.h"

namespace NSDictionaryExtensions {

QVariantMap dictionaryByAddingObject(const QVariantMap& dictionary, const QVariant& value, const QString& key)
{
    QVariantMap out = dictionary;
    if (value.isValid())
        out.insert(key, value);
    else
        out.remove(key);
    return out;
}

QString trimmedValueForKeyPath(const QVariantMap& dictionary, const QString& keyPath)
{
    QVariant current = dictionary;
    for (const QString& part : keyPath.split(QLatin1Char('.'))) {
        // A missing key leaves an invalid variant, which fails here on the next part or at the
        // string test below.
        if (current.typeId() != QMetaType::QVariantMap)
            return QString();
        current = current.toMap().value(part);
    }
    if (current.typeId() != QMetaType::QString)
        return QString();
    return current.toString().trimmed();
}

} // namespace NSDictionaryExtensions
