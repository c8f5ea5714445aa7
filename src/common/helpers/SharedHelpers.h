#pragma once
// Small conveniences that reach shared services and localised texts.
#include "common/collections/CollectionHelpers.h"
#include "platform/dispatch/Dispatch.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

class KRCalCalendarStore;
class QWidget;

// The default calendar store, through the provider the store installs at start-up (null before).
KRCalCalendarStore* defaultStore();
void setDefaultStoreProvider(std::function<KRCalCalendarStore*()> provider);

// The default window of the application-state object, through the provider the shell installs.
QWidget* defaultWindow();
void setDefaultWindowProvider(std::function<QWidget*()> provider);

// Runs the block once on the queue after the delay; returns at once. A delay that is not a number or
// does not fit 64-bit nanoseconds is refused (logged, nothing scheduled); false then.
bool delay(double seconds, platform::dispatch::Queue& queue, platform::dispatch::Block block);

// The key's text in the "CorvaneCommon" table; the key itself when the table has none.
QString localized(const QString& key);

// User-perceived characters (extended grapheme clusters).
qsizetype characterCount(const QString& s);

// low <= value <= high.
inline bool isInClosedInterval(double value, double low, double high) { return low <= value && value <= high; }

// Positions of the elements that pass; empty when none does.
template <typename C, typename F>
QList<qsizetype> indexesPassingTest(const C& array, F test)
{
    QList<qsizetype> out;
    for (qsizetype i = 0; i < qsizetype(array.size()); ++i)
        if (test(array[i]))
            out.append(i);
    return out;
}

// The elements that satisfy the predicate, in order.
template <typename C, typename P>
C filteredByPredicate(const C& array, P predicate)
{
    return HalvardBlockAdditions::filter(array, predicate);
}

// True for an item that is a deleted occurrence of a repeating event.
template <typename Item>
bool isDeletedEventException(const Item& item)
{
    if constexpr (requires { item->isDeletedException(); })
        return item && item->isDeletedException();
    else
        return false;
}

// Grapheme-cluster string helpers; positions count user-perceived characters.
namespace KRCharacters {
QString reversed(const QString& s);
QString first(const QString& s); // "" for an empty string
QString last(const QString& s);
QString droppingFirst(const QString& s);
QString droppingLast(const QString& s);
QString at(const QString& s, qsizetype position);                   // "" outside the string
QString substring(const QString& s, qsizetype start, qsizetype end); // [start, end), clamped
} // namespace KRCharacters

// Localises texts bound into interface files; one way only.
class LocalizationValueTransformer {
public:
    static bool allowsReverseTransformation() { return false; }
    static int transformedValueClass() { return QMetaType::QString; }
    // A string's localised text (unknown keys unchanged); nothing for other values.
    QVariant transformedValue(const QVariant& value) const;
};
