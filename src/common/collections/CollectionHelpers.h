#pragma once
// Collection helpers shared by the whole program. They work on QList and std::vector (and sets
// where said). "Same stored object" compares object identifiers, never pointers, so two fetched
// copies of one stored item count as one element: an element type E qualifies when `e->objectID()`
// is well-formed (managed-object pointers) and a null pointer is "not a stored object".
#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <algorithm>
#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace KRCollections {

template <typename E>
concept StoredObjectPointer = requires(const E& e) {
    { static_cast<bool>(e) };
    e->objectID();
};

// True when both are stored objects with equal object identifiers.
template <StoredObjectPointer A, StoredObjectPointer B>
bool isSameStoredObject(const A& a, const B& b)
{
    if (!a || !b)
        return false;
    const auto ia = a->objectID();
    const auto ib = b->objectID();
    if constexpr (requires { ia.isNull(); }) {
        if (ia.isNull() || ib.isNull())
            return false;
    }
    return ia == ib;
}

inline constexpr qsizetype NotFound = -1;

} // namespace KRCollections

// ---- arrays -------------------------------------------------------------------------------------

namespace HalvardNSArrayAdditions {

// For each element of `objects` the receiver contains, the index of its first occurrence (sorted).
template <typename C, typename D>
QList<qsizetype> indexesOfObjects(const C& array, const D& objects)
{
    QSet<qsizetype> found;
    for (const auto& o : objects) {
        auto it = std::find(array.begin(), array.end(), o);
        if (it != array.end())
            found.insert(qsizetype(it - array.begin()));
    }
    QList<qsizetype> out(found.begin(), found.end());
    std::sort(out.begin(), out.end());
    return out;
}

template <typename C>
std::optional<typename C::value_type> objectOrNullAtIndex(const C& array, qsizetype index)
{
    if (index < 0 || index >= qsizetype(array.size()))
        return std::nullopt;
    return array[index];
}

template <typename C, typename T>
C arrayByRemovingObject(const C& array, const T& object)
{
    C out = array;
    auto it = std::find(out.begin(), out.end(), object);
    if (it != out.end())
        out.erase(it);
    return out;
}

// The receiver without the first occurrence of each element of `objects`.
template <typename C, typename D>
C arrayByRemovingObjectsFromArray(const C& array, const D& objects)
{
    C out = array;
    for (const auto& o : objects) {
        auto it = std::find(out.begin(), out.end(), o);
        if (it != out.end())
            out.erase(it);
    }
    return out;
}

// The elements of `other` that the receiver contains, in `other`'s order (repeats kept).
template <typename C, typename D>
C objectsInCommonWithArray(const C& array, const D& other)
{
    C out;
    for (const auto& o : other)
        if (std::find(array.begin(), array.end(), o) != array.end())
            out.push_back(o);
    return out;
}

// The receiver followed by `other`'s elements that the receiver does not contain.
template <typename C, typename D>
C arrayByAddingUniqueObjectsFromArray(const C& array, const D& other)
{
    C out = array;
    for (const auto& o : other)
        if (std::find(array.begin(), array.end(), o) == array.end())
            out.push_back(o);
    return out;
}

template <typename C, typename S>
bool containsAnyObjectInSet(const C& array, const S& set)
{
    for (const auto& o : array)
        if (set.contains(o))
            return true;
    return false;
}

template <typename C, typename T>
bool containsDuplicateOccurrencesOfObject(const C& array, const T& object)
{
    return std::count(array.begin(), array.end(), object) >= 2;
}

template <typename C, typename T>
bool containsManagedObject(const C& array, const T& object)
{
    return std::any_of(array.begin(), array.end(), [&](const auto& e) { return KRCollections::isSameStoredObject(e, object); });
}

template <typename C, typename T>
qsizetype indexOfManagedObject(const C& array, const T& object)
{
    for (qsizetype i = 0; i < qsizetype(array.size()); ++i)
        if (KRCollections::isSameStoredObject(array[i], object))
            return i;
    return KRCollections::NotFound;
}

// ---- in place ----

// Removes the element at `from` and inserts it at `to` (counted after the removal).
template <typename C>
void moveObjectFromIndex(C& array, qsizetype from, qsizetype to)
{
    if (from == to || from < 0 || from >= qsizetype(array.size()) || to < 0 || to >= qsizetype(array.size()))
        return;
    auto value = std::move(array[from]);
    array.erase(array.begin() + from);
    array.insert(array.begin() + to, std::move(value));
}

template <typename C, typename D>
void addUniqueObjectsFromArray(C& array, const D& other)
{
    const C before = array;
    for (const auto& o : other)
        if (std::find(before.begin(), before.end(), o) == before.end())
            array.push_back(o);
}

template <typename C, typename T>
void addObjectIfUnique(C& array, const T& object)
{
    if (std::find(array.begin(), array.end(), object) == array.end())
        array.push_back(object);
}

template <typename C, typename T>
void removeManagedObject(C& array, const T& object)
{
    const qsizetype i = indexOfManagedObject(array, object);
    if (i != KRCollections::NotFound)
        array.erase(array.begin() + i);
}

// Removes every element the test rejects; removal is by equality, so all equal copies go.
template <typename C, typename F>
void filterArray(C& array, F test)
{
    C rejected;
    for (const auto& e : array)
        if (!test(e))
            rejected.push_back(e);
    array.erase(std::remove_if(array.begin(), array.end(),
                               [&](const auto& e) { return std::find(rejected.begin(), rejected.end(), e) != rejected.end(); }),
                array.end());
}

} // namespace HalvardNSArrayAdditions

namespace HalvardBlockAdditions {

template <typename C, typename F>
C filter(const C& array, F test)
{
    C out;
    for (const auto& e : array)
        if (test(e))
            out.push_back(e);
    return out;
}

// Elements that are instances of T or of a subclass (shared or plain pointers).
template <typename T, typename C>
C filterByClass(const C& array)
{
    return filter(array, [](const auto& e) {
        using P = std::remove_cvref_t<decltype(*e)>;
        return e && dynamic_cast<const T*>(static_cast<const P*>(&*e)) != nullptr;
    });
}

// Elements whose dynamic type is exactly T.
template <typename T, typename C>
C filterByExactClass(const C& array)
{
    return filter(array, [](const auto& e) { return e && typeid(*e) == typeid(T); });
}

} // namespace HalvardBlockAdditions

// ---- sets ---------------------------------------------------------------------------------------

namespace HalvardNSSetAdditions {

template <typename S, typename T>
bool containsManagedObject(const S& set, const T& object)
{
    return std::any_of(set.begin(), set.end(), [&](const auto& e) { return KRCollections::isSameStoredObject(e, object); });
}

template <typename S, typename ID>
bool containsManagedObjectWithID(const S& set, const ID& objectID)
{
    return std::any_of(set.begin(), set.end(), [&](const auto& e) { return e && e->objectID() == objectID; });
}

// Members' descriptions (`describe`) in enumeration order with the separator between them.
template <typename S, typename F>
QString objectsJoinedByString(const S& set, const QString& separator, F describe)
{
    QStringList parts;
    for (const auto& e : set)
        parts.append(describe(e));
    return parts.join(separator);
}

inline QString objectsJoinedByString(const QSet<QString>& set, const QString& separator)
{
    return objectsJoinedByString(set, separator, [](const QString& s) { return s; });
}

} // namespace HalvardNSSetAdditions

// Ordered sets are lists without repeats.
namespace HalvardExtensions {

template <typename C>
C orderedSetByAddingOrderedSet(const C& set, const C& other)
{
    return HalvardNSArrayAdditions::arrayByAddingUniqueObjectsFromArray(set, other);
}

template <typename C, typename F>
QString objectsJoinedByString(const C& set, const QString& separator, F describe)
{
    QString out;
    bool first = true;
    for (const auto& e : set) {
        if (!first)
            out += separator;
        out += describe(e);
        first = false;
    }
    return out;
}

inline QString objectsJoinedByString(const QStringList& set, const QString& separator) { return set.join(separator); }

} // namespace HalvardExtensions

// ---- dictionaries -------------------------------------------------------------------------------

namespace NSDictionaryExtensions {

// A copy with the key set to the value; an invalid value removes the key from the copy.
QVariantMap dictionaryByAddingObject(const QVariantMap& dictionary, const QVariant& value, const QString& key);
// The string at the dotted key path, trimmed; null when missing or not a string.
QString trimmedValueForKeyPath(const QVariantMap& dictionary, const QString& keyPath);

} // namespace NSDictionaryExtensions

namespace NSMutableDictionaryAdditions {

// Stores the archived form (QDataStream) of the value under the key.
template <typename T>
void setObjectID(QVariantMap& dictionary, const T& value, const QString& key)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << value;
    dictionary.insert(key, data);
}

// The value archived under the key; nullopt when the key has no value or the data doesn't read.
template <typename T>
std::optional<T> objectIDForKey(const QVariantMap& dictionary, const QString& key)
{
    const QVariant v = dictionary.value(key);
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QByteArray data = v.toByteArray();
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_4);
    T value{};
    in >> value;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    return value;
}

} // namespace NSMutableDictionaryAdditions
