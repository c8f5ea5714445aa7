/*
 * Turns attribute values into stored bytes and back, and builds the entity model that describes
 * those attributes. Encoding and decoding first try a hand-written path over the bytes and fall
 * back to QDataStream for whatever it refuses, so both paths must agree on the format.
 * Transformers and object factories sit in two process-wide tables, each with its own mutex and
 * created on first use. The builder calls only record names and options; build() then resolves the
 * names, lays out indexes and slots with parents before children, checks the result and hands the
 * model over as const. Lookups on entities rely on that layout being finished.
 */
#include "objectstore/FetchRows.h"
#include "platform/StaticInit.h"
#include "objectstore/Model.h"

#include "objectstore/ManagedObject.h"

#include <QDataStream>
#include <QtEndian>
#include <QDateTime>
#include <QIODevice>
#include <QJsonDocument>
#include <QMutex>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>

namespace objectstore {

// ---- Transformers ----------------------------------------------------------------------------

namespace {

// Version byte first so that the form can change later without losing old rows.
constexpr quint8 kArchiveVersion = 1;

// Reads the archive's common values (maps, lists, strings, numbers) straight from its bytes, as
// QDataStream (version Qt_6_0, big-endian) wrote them. Going through the stream costs about ten
// thousand instructions for a record's small map, mostly in QVariant's type look-ups; this costs
// a tenth. Anything else (other types, null flags, empty strings) gives nullopt and the whole
// value goes through the stream, so both read every archive alike. Data that is cut short or
// counts more items than it can hold reads as no value, as the stream would give, without the
// stream reserving room for the count first.
class ArchiveFastReader {
public:
    // Holds pointers into `data` and copies nothing, so the bytes must outlive the reader. A
    // reader goes through them once and has no way back to the start.
    explicit ArchiveFastReader(QByteArrayView data)
        : m_begin(reinterpret_cast<const uchar*>(data.data())), m_p(m_begin), m_end(m_p + data.size()) {}

    // Three outcomes: nullopt means the stream must read the bytes, an optional holding an invalid
    // QVariant means there is no value, and otherwise it holds the value. Bytes after the value
    // are not looked at.
    std::optional<QVariant> archive()
    {
        quint8 version = 0;
        // An empty or foreign archive is a final answer, so it comes back as a filled optional and
        // decode() doesn't try the stream.
        if (!take(&version) || version != kArchiveVersion)
            return QVariant();
        auto value = variant(0);
        // m_broken tells data that is cut short from data that is merely of a kind not read here;
        // the second kind must stay nullopt to reach the stream.
        if (!value && m_broken)
            return QVariant();
        return value;
    }

    // The values of `keys` in an archived map (invalid for a key it lacks), without building the
    // map; false for anything else or anything archive() leaves to the stream. `out` holds a value
    // per key, left as it is for a key the map lacks.
    bool mapValues(const QStringList& keys, QVariant* out)
    {
        quint32 n = 0;
        if (!mapHeader(&n))
            return false;
        // `out` is written while the walk goes on, so a false return partway through may leave
        // some values already replaced. Callers must ignore `out` then.
        for (quint32 i = 0; i < n; ++i) {
            const auto key = block(true);
            if (!key)
                return false;
            const qsizetype at = indexOfKey(keys, *key);
            // The value is decoded even for a key nobody asked for, because its length is known
            // only by reading it. Depth 1 is what variant() would use for an entry of an outermost
            // map, so the nesting limit falls at the same place.
            auto item = variant(1);
            if (!item)
                return false;
            // When the archive repeats a key, the later entry overwrites the earlier one, as
            // inserting into a map would.
            if (at >= 0)
                out[at] = std::move(*item);
        }
        return true;
    }

    // An archived map with `key` set to the long long `value`, made by editing the bytes: the
    // key's last entry (the one a read keeps) gets the new value, or a missing key is inserted
    // before the first greater key, where an encode of the map writes it. Nullopt for anything
    // mapValues leaves to the stream.
    std::optional<QByteArray> withLongLong(const QByteArray& data, const QString& key, qint64 value)
    {
        quint32 n = 0;
        if (!mapHeader(&n))
            return std::nullopt;
        // mapHeader() has just read the count, so it starts four bytes back. With 1 byte of
        // version, 4 of type, 1 of null flag and 4 of count, the reader stands at 10 and countAt
        // is 6.
        const qsizetype countAt = offset() - qsizetype(sizeof n);
        qsizetype valueAt = -1, valueEnd = -1, insertAt = -1;
        for (quint32 i = 0; i < n; ++i) {
            // Taken before the key's length word, since a new entry has to go in front of the
            // whole stored entry and not between its key and value.
            const qsizetype entryAt = offset();
            const auto stored = block(true);
            if (!stored)
                return std::nullopt;
            const int order = compareKey(*stored, key);
            const qsizetype at = offset();
            // The decoded value is thrown away; the call moves the reader past it and proves that
            // the rest of the map is readable before any byte is changed.
            if (!variant(1))
                return std::nullopt;
            if (order == 0) {
                // No break here: a later duplicate of the key moves both marks on to itself, and
                // the walk must reach the map's end anyway for the append position.
                valueAt = at;
                valueEnd = offset();
            } else if (order > 0 && insertAt < 0) {
                // Kept from the first greater key alone, so for keys a, c, d and a new b the entry
                // goes in front of c.
                insertAt = entryAt;
            }
        }
        // A stored long long takes 13 bytes: a 4-byte type id, a zero null flag and the 8-byte
        // number.
        QByteArray item(4 + 1 + 8, Qt::Uninitialized);
        qToBigEndian<quint32>(kLongLong, item.data());
        item[4] = 0;
        qToBigEndian<qint64>(value, item.data() + 5);
        // `data` must be the same bytes the reader was made on, because the offsets index into it.
        // The edit goes to the copy and leaves the caller's array as it was.
        QByteArray out = data;
        // The old value may have another type and length: an int's 9 bytes give way to these 13.
        // The entry count stays the same.
        if (valueAt >= 0)
            return out.replace(valueAt, valueEnd - valueAt, item);
        QByteArray entry(4 + key.size() * 2, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(key.size() * 2), entry.data());
        qToBigEndian<char16_t>(key.utf16(), key.size(), entry.data() + 4);
        // With no greater key the entry goes to offset(), the end of the last entry read, which
        // also holds for an empty map.
        out.insert(insertAt >= 0 ? insertAt : offset(), entry + item);
        // The count lies before any insertion point, so countAt is still right after the insert.
        qToBigEndian<quint32>(n + 1, out.data() + countAt);
        return out;
    }

private:
    // Bounds the recursion that nested lists and maps cause. The outermost value has depth 0, so
    // depth 16 is still read and depth 17 is left to the stream.
    static constexpr int kMaxDepth = 16;

    // The archive's version and a map's type and count, the reader left at its first entry.
    bool mapHeader(quint32* n)
    {
        quint8 version = 0;
        quint32 type = 0;
        qint8 isNull = 0;
        // The checks follow the order of the bytes, and the count is read only once the type has
        // proved to be a map. An entry takes at least 9 bytes: a 4-byte key length, a 4-byte type
        // id and the null flag.
        return take(&version) && version == kArchiveVersion && take(&type) && take(&isNull) && isNull == 0 && type == kMap && count(n, 9);
    }
    // QMetaType ids as QVariant::save writes them.
    enum : quint32 { kBool = 1, kInt = 2, kLongLong = 4, kDouble = 6, kMap = 8, kList = 9, kString = 10, kStringList = 11, kByteArray = 12 };

    // Reads one big-endian number and moves past it. When too few bytes are left, the reader stays
    // where it is and is marked as broken. The source needs no alignment.
    template <class T> bool take(T* out)
    {
        if (m_end - m_p < qsizetype(sizeof(T)))
            return broken();
        *out = qFromBigEndian<T>(m_p);
        m_p += sizeof(T);
        return true;
    }
    // A count of items that each take at least `least` bytes; false when the data can't hold them.
    bool count(quint32* n, qsizetype least)
    {
        // Divides the bytes left instead of multiplying the count, so a huge count can't overflow.
        // With 20 bytes left and at least 9 per item, 20 / 9 allows 2 items and a count of 3 is
        // broken.
        return take(n) && (qsizetype(*n) <= (m_end - m_p) / least || broken());
    }
    // Returns false so that a check can end in `|| broken()` and both record the damage and fail.
    bool broken()
    {
        m_broken = true;
        return false;
    }
    // The bytes of a string or byte array; nullopt for a null or empty one (left to the stream).
    std::optional<QByteArrayView> block(bool pairs)
    {
        quint32 bytes = 0;
        // Null and empty blocks leave m_broken unset, because they are valid data that the stream
        // has to tell apart.
        if (!take(&bytes) || bytes == 0 || bytes == 0xffffffffu)
            return std::nullopt;
        // `pairs` is set for UTF-16 text, whose byte length must be even; an odd one is damage and
        // not a case for the stream.
        if ((pairs && (bytes & 1u)) || qsizetype(bytes) > m_end - m_p) {
            broken();
            return std::nullopt;
        }
        // A view into the archive, with no copy made, so that keys can be compared without
        // building a string.
        const QByteArrayView out(m_p, qsizetype(bytes));
        m_p += bytes;
        return out;
    }
    std::optional<QString> string()
    {
        const auto bytes = block(true);
        if (!bytes)
            return std::nullopt;
        // Left uninitialised because the next line fills each unit; block(true) has made sure the
        // byte count is even.
        QString out(bytes->size() / 2, Qt::Uninitialized);
        qFromBigEndian<char16_t>(bytes->data(), bytes->size() / 2, out.data());
        return out;
    }
    // A count, then that many items of at least `least` bytes each, each read by `item`.
    template <class List, class Item> std::optional<QVariant> list(qsizetype least, Item item)
    {
        quint32 n = 0;
        if (!count(&n, least))
            return std::nullopt;
        List v;
        // Reserving is bounded by the data's real size, as count() has already refused a number of
        // items the bytes can't hold.
        v.reserve(n);
        for (quint32 i = 0; i < n; ++i) {
            auto one = item();
            // One item the reader won't take gives up the whole list. A list of 50 strings with
            // one empty string in it is read by the stream from the start.
            if (!one)
                return std::nullopt;
            v.append(std::move(*one));
        }
        return QVariant(std::move(v));
    }
    std::optional<QVariant> variant(int depth)
    {
        quint32 type = 0;
        qint8 isNull = 0;
        // Too great a depth and a set null flag give nullopt without marking the data as broken,
        // so the stream gets them; running out of bytes in take() does mark it.
        if (depth > kMaxDepth || !take(&type) || !take(&isNull) || isNull != 0)
            return std::nullopt;
        switch (type) {
        case kBool: {
            qint8 v = 0;
            return take(&v) ? std::optional<QVariant>(QVariant(v != 0)) : std::nullopt;
        }
        case kInt: {
            qint32 v = 0;
            return take(&v) ? std::optional<QVariant>(QVariant(int(v))) : std::nullopt;
        }
        case kLongLong: {
            qint64 v = 0;
            return take(&v) ? std::optional<QVariant>(QVariant(qlonglong(v))) : std::nullopt;
        }
        case kDouble: {
            quint64 bits = 0;
            if (!take(&bits))
                return std::nullopt;
            // The bytes are swapped as an integer first and then copied into the double, since
            // swapping has to work on the bit pattern.
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return QVariant(v);
        }
        case kString: {
            auto v = string();
            return v ? std::optional<QVariant>(QVariant(std::move(*v))) : std::nullopt;
        }
        case kByteArray: {
            const auto bytes = block(false);
            return bytes ? std::optional<QVariant>(QVariant(bytes->toByteArray())) : std::nullopt;
        }
        case kStringList:
            // A string takes at least its 4-byte length word.
            return list<QStringList>(4, [&] { return string(); });
        case kList:
            // A value takes at least its 4-byte type id and the null flag, hence 5. The greater
            // depth is what stops endless nesting.
            return list<QVariantList>(5, [&] { return variant(depth + 1); });
        case kMap: {
            quint32 n = 0;
            if (!count(&n, 9))
                return std::nullopt;
            QVariantMap v;
            for (quint32 i = 0; i < n; ++i) {
                auto key = string();
                if (!key)
                    return std::nullopt;
                auto item = variant(depth + 1);
                if (!item)
                    return std::nullopt;
                // A repeated key replaces the earlier value, which is why withLongLong() edits the
                // last entry of a key.
                v.insert(*key, std::move(*item));
            }
            return QVariant(std::move(v));
        }
        default:
            return std::nullopt;
        }
    }

    // Counts from the version byte, so the result can be used directly as an index into the
    // archive's byte array.
    qsizetype offset() const { return m_p - m_begin; }

    // The key the big-endian UTF-16 `bytes` spell against `key`, by UTF-16 units as QString orders.
    static int compareKey(QByteArrayView bytes, const QString& key)
    {
        // Compares unit by unit up to the shorter length, after which the shorter key comes first:
        // "ab" against "abc" gives -1. It must order keys as QVariantMap does, or an inserted
        // entry would land out of order.
        const qsizetype units = bytes.size() / 2;
        for (qsizetype i = 0; i < units && i < key.size(); ++i) {
            const char16_t c = qFromBigEndian<char16_t>(bytes.data() + 2 * i);
            if (c != key[i].unicode())
                return c < key[i].unicode() ? -1 : 1;
        }
        return units == key.size() ? 0 : (units < key.size() ? -1 : 1);
    }

    // The index of the key whose UTF-16 the big-endian `bytes` spell, or -1.
    static qsizetype indexOfKey(const QStringList& keys, QByteArrayView bytes)
    {
        // A linear search that rules out most keys by length before looking at characters. If
        // `keys` names a key twice, the first index gets the value and the second stays untouched.
        for (qsizetype k = 0; k < keys.size(); ++k) {
            const QString& key = keys[k];
            if (key.size() * 2 != bytes.size())
                continue;
            qsizetype i = 0;
            while (i < key.size() && qFromBigEndian<char16_t>(bytes.data() + 2 * i) == key[i].unicode())
                ++i;
            if (i == key.size())
                return k;
        }
        return -1;
    }

    // The order of these members matters: the constructor sets m_p from m_begin and m_end from
    // m_p, and members are initialised in the order they are declared.
    const uchar* m_begin;
    const uchar* m_p;
    const uchar* m_end;
    bool m_broken = false; // cut short or counting past its end
};

// Writes what ArchiveFastReader reads (null and empty strings and byte arrays too) as QDataStream
// (version Qt_6_0, big-endian) writes it, without the stream, whose QVariant and QIODevice layers
// cost several times the bytes' own writing for a record's small map. Anything else (another
// type, a null flag, nesting past the reader's depth) gives false and the whole value goes
// through the stream.
class ArchiveFastWriter {
public:
    // Good for one value per writer, as m_size isn't set back. After false the buffer holds a
    // partial archive and take() must not be used.
    bool archive(const QVariant& value)
    {
        m_out.resize(kFirstSize);
        put<quint8>(kArchiveVersion);
        return variant(value, 0);
    }
    QByteArray take()
    {
        // The buffer is larger than what was written, so it is cut to m_size before it is moved
        // out.
        m_out.truncate(m_size);
        return std::move(m_out);
    }

private:
    static constexpr int kMaxDepth = 16; // the reader's
    // The length word that marks a null string or byte array. An empty one has length 0 instead,
    // and the two must stay distinct.
    static constexpr quint32 kNullBlock = 0xffffffffu;
    static constexpr qsizetype kFirstSize = 128; // a record's small map

    // Room for n more bytes at m_size; the buffer grows by doubling and is cut to size at the end.
    char* room(qsizetype n)
    {
        // Doubles, or grows to the exact need if that is more: with 120 of 128 bytes used, asking
        // for 300 gives max(256, 420) = 420. Resizing may move the buffer, so the returned pointer
        // holds only until the next call.
        if (m_size + n > m_out.size())
            m_out.resize(std::max(m_out.size() * 2, m_size + n));
        char* at = m_out.data() + m_size;
        m_size += n;
        return at;
    }
    template <class T> void put(T v) { qToBigEndian<T>(v, room(qsizetype(sizeof(T)))); }
    bool string(const QString& s)
    {
        if (s.isNull()) {
            put<quint32>(kNullBlock);
            return true;
        }
        // The doubled size must stay below the null marker: the largest length let through,
        // 2147483646 units, makes 4294967292 bytes.
        if (s.size() >= qsizetype(kNullBlock / 2))
            return false;
        put<quint32>(quint32(s.size() * 2));
        qToBigEndian<char16_t>(s.utf16(), s.size(), room(s.size() * 2));
        return true;
    }
    bool variant(const QVariant& v, int depth)
    {
        // In Qt 6 a QVariant that holds a null QString or QByteArray isn't null itself, so those
        // go on to the cases below and get the null marker.
        if (depth > kMaxDepth || v.isNull())
            return false;
        // Written before the contents are known to be writable. That does no harm, because a later
        // false makes the caller drop the whole buffer.
        const auto header = [&](quint32 type) {
            put<quint32>(type);
            put<qint8>(0); // not null
        };
        switch (v.typeId()) {
        case QMetaType::Bool:
            header(QMetaType::Bool);
            put<qint8>(*static_cast<const bool*>(v.constData()) ? 1 : 0);
            return true;
        case QMetaType::Int:
            header(QMetaType::Int);
            put<qint32>(*static_cast<const int*>(v.constData()));
            return true;
        case QMetaType::LongLong:
            header(QMetaType::LongLong);
            put<qint64>(*static_cast<const qlonglong*>(v.constData()));
            return true;
        case QMetaType::Double: {
            header(QMetaType::Double);
            quint64 bits;
            std::memcpy(&bits, v.constData(), sizeof bits);
            put<quint64>(bits);
            return true;
        }
        case QMetaType::QString:
            header(QMetaType::QString);
            return string(*static_cast<const QString*>(v.constData()));
        case QMetaType::QByteArray: {
            const auto& bytes = *static_cast<const QByteArray*>(v.constData());
            // A length equal to the null marker would read back as null, so arrays that long are
            // refused.
            if (bytes.size() >= qsizetype(kNullBlock))
                return false;
            header(QMetaType::QByteArray);
            put<quint32>(bytes.isNull() ? kNullBlock : quint32(bytes.size()));
            if (!bytes.isEmpty())
                std::memcpy(room(bytes.size()), bytes.constData(), size_t(bytes.size()));
            return true;
        }
        case QMetaType::QStringList: {
            const auto& list = *static_cast<const QStringList*>(v.constData());
            header(QMetaType::QStringList);
            put<quint32>(quint32(list.size()));
            // Stops at the first string that string() refuses, and the false then travels up
            // through all the nesting.
            return std::all_of(list.begin(), list.end(), [&](const QString& item) { return string(item); });
        }
        case QMetaType::QVariantList: {
            const auto& list = *static_cast<const QVariantList*>(v.constData());
            header(QMetaType::QVariantList);
            put<quint32>(quint32(list.size()));
            return std::all_of(list.begin(), list.end(), [&](const QVariant& item) { return variant(item, depth + 1); });
        }
        case QMetaType::QVariantMap: {
            const auto& map = *static_cast<const QVariantMap*>(v.constData());
            header(QMetaType::QVariantMap);
            put<quint32>(quint32(map.size()));
            // The map is walked in ascending key order, so stored entries are sorted.
            // withLongLong() depends on that to find the place for a new key.
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                if (!string(it.key()) || !variant(it.value(), depth + 1))
                    return false;
            return true;
        }
        default:
            return false;
        }
    }

    // Its size is the room allocated, while m_size is the part written so far.
    QByteArray m_out;
    qsizetype m_size = 0;
};

// The choice between the two paths is made anew for each value and leaves no trace in the bytes.
// An archive written by the stream may be read by the fast reader, and the other way round.
class ArchiveTransformer final : public ValueTransformer {
public:
    QByteArray encode(const QVariant& value) const override
    {
        ArchiveFastWriter fast;
        if (fast.archive(value))
            return fast.take();
        // Starts from an empty array, so nothing of the fast writer's abandoned attempt gets into
        // the result.
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        s.setVersion(QDataStream::Qt_6_0);
        s << kArchiveVersion << value;
        return out;
    }
    QVariant decode(const QByteArray& data) const override
    {
        if (data.isEmpty())
            return {};
        // The condition tests the optional and not the value: an invalid QVariant inside it is
        // returned here, and only nullopt goes on to the stream.
        if (auto fast = ArchiveFastReader(data).archive())
            return std::move(*fast);
        QDataStream s(data);
        s.setVersion(QDataStream::Qt_6_0);
        quint8 version = 0;
        QVariant value;
        s >> version;
        if (version != kArchiveVersion)
            return {};
        s >> value;
        // A read error may leave a partly filled value, so it is dropped as a whole.
        if (s.status() != QDataStream::Ok)
            return {};
        return value;
    }
};

// Stores a predicate as compact JSON text. A null predicate becomes empty bytes, which decode()
// turns back into an invalid value since they hold no JSON object.
class PredicateTransformer final : public ValueTransformer {
public:
    QByteArray encode(const QVariant& value) const override
    {
        const PredicatePtr p = value.value<PredicatePtr>();
        if (!p)
            return {};
        return QJsonDocument(predicateToJson(p)).toJson(QJsonDocument::Compact);
    }
    QVariant decode(const QByteArray& data) const override
    {
        const QJsonDocument doc = QJsonDocument::fromJson(data);
        if (!doc.isObject())
            return {};
        PredicateParseResult r = predicateFromJson(doc.object());
        // Text that is valid JSON but doesn't parse as a predicate gives an invalid value, and the
        // parse error isn't passed on.
        if (!r.ok())
            return {};
        return QVariant::fromValue(r.predicate);
    }
};

// `lock` guards byName. `archive` is kept beside the map as the fallback for unknown names, so
// registering another transformer under the archive's name doesn't change that fallback.
struct TransformerTable {
    QMutex lock;
    std::unordered_map<QString, std::shared_ptr<const ValueTransformer>> byName;
    std::shared_ptr<const ValueTransformer> archive = std::make_shared<ArchiveTransformer>();
    TransformerTable()
    {
        byName[kArchiveTransformerName] = archive;
        byName[kPredicateTransformerName] = std::make_shared<PredicateTransformer>();
    }
};

TransformerTable& transformers()
{
    // Created on the first call, which C++ makes safe between threads, so code run during static
    // initialisation can already use the table.
    static TransformerTable t;
    return t;
}

// Both maps are changed together under the one lock: factories are found by class name, and names
// by C++ type.
struct ClassTable {
    QMutex lock;
    std::unordered_map<QString, ObjectFactory> factories;
    std::unordered_map<std::type_index, QString> names;
};

ClassTable& classes()
{
    static ClassTable t;
    return t;
}

} // namespace

// A name already in use gets the new transformer. Callers that fetched the old one hold a shared
// pointer and can go on using it.
void ValueTransformer::registerTransformer(const QString& name, std::shared_ptr<const ValueTransformer> t)
{
    auto& table = transformers();
    QMutexLocker l(&table.lock);
    table.byName[name] = std::move(t);
}

std::optional<QVariantList> archivedMapValues(const QByteArray& data, const QStringList& keys)
{
    // Starts with one invalid QVariant per key, so a key the map lacks reads as invalid. On
    // failure the partly filled list is dropped.
    QVariantList out(keys.size());
    if (!archivedMapValues(QByteArrayView(data), keys, out.data()))
        return std::nullopt;
    return out;
}

// `out` must have room for keys.size() values. Preset entries act as defaults for missing keys,
// but after false some of them may have been overwritten.
bool archivedMapValues(QByteArrayView data, const QStringList& keys, QVariant* out)
{
    return ArchiveFastReader(data).mapValues(keys, out);
}

std::optional<QByteArray> archivedMapWithLongLong(const QByteArray& data, const QString& key, qint64 value)
{
    return ArchiveFastReader(data).withLongLong(data, key, value);
}

std::shared_ptr<const ValueTransformer> ValueTransformer::transformer(const QString& name)
{
    auto& table = transformers();
    QMutexLocker l(&table.lock);
    auto it = table.byName.find(name);
    // An unknown name gives the archive transformer and not null. The shared pointer is copied
    // under the lock, so it can be used after the lock is released.
    return it != table.byName.end() ? it->second : table.archive;
}

void ClassRegistry::registerClass(const QString& className, ObjectFactory factory, std::type_index type)
{
    auto& t = classes();
    QMutexLocker l(&t.lock);
    t.factories[className] = std::move(factory);
    t.names[type] = className;
}

ObjectFactory ClassRegistry::factory(const QString& className)
{
    auto& t = classes();
    QMutexLocker l(&t.lock);
    auto it = t.factories.find(className);
    // Returns a copy, so the caller runs the factory with the lock released and the factory may
    // itself use the registry. An unknown class gives an empty function.
    return it != t.factories.end() ? it->second : ObjectFactory();
}

QString ClassRegistry::className(std::type_index type)
{
    auto& t = classes();
    QMutexLocker l(&t.lock);
    auto it = t.names.find(type);
    return it != t.names.end() ? it->second : QString();
}

// ---- Descriptions ----------------------------------------------------------------------------

QVariant AttributeDescription::coerce(const QVariant& value) const
{
    // Already of the attribute's kind (read from a row or copied from another object): as it is.
    const int id = value.typeId();
    // Integer16 and Integer32 are absent because a long long still has to be narrowed for them.
    // Float is listed with Double because both are held as a double.
    if ((id == QMetaType::LongLong && m_type == AttributeType::Integer64) || (id == QMetaType::Bool && m_type == AttributeType::Boolean)
        || (id == QMetaType::Double && (m_type == AttributeType::Double || m_type == AttributeType::Float))
        || (id == QMetaType::QString && m_type == AttributeType::String))
        return value;
    // Dates are held as doubles. The one that stands for no date becomes an invalid value, and
    // others pass unchanged.
    if (id == QMetaType::Double && m_type == AttributeType::Date)
        return *static_cast<const double*>(value.constData()) == platform::noDateTime ? QVariant() : value;
    if (!value.isValid() || value.isNull()) {
        // A null QString/QByteArray is still a value of its kind unless it is the invalid variant.
        if (!value.isValid())
            return {};
        if (m_type == AttributeType::String && value.typeId() == QMetaType::QString)
            return value;
        if (m_type == AttributeType::Binary && value.typeId() == QMetaType::QByteArray)
            return value;
        // Tested before the nullptr case, so a transformable attribute keeps a nullptr variant as
        // it is, while for the other types it becomes invalid.
        if (m_type == AttributeType::Transformable)
            return value;
        if (value.typeId() == QMetaType::Nullptr)
            return {};
    }
    switch (m_type) {
    case AttributeType::String:
        return value.typeId() == QMetaType::QString ? value : QVariant(value.toString());
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64: {
        // Floating-point input is cast explicitly, which drops the fraction: 2.7 gives 2 and -2.7
        // gives -2.
        qint64 v = value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float
            ? static_cast<qint64>(value.toDouble())
            : value.toLongLong();
        // Narrowing wraps and doesn't clamp: 40000 in an Integer16 attribute becomes -25536.
        if (m_type == AttributeType::Integer16)
            v = static_cast<qint16>(v);
        else if (m_type == AttributeType::Integer32)
            v = static_cast<qint32>(v);
        // Each integer width is held as a 64-bit value, so readers have one type to expect.
        return QVariant::fromValue<qint64>(v);
    }
    case AttributeType::Boolean:
        return QVariant(value.toBool());
    case AttributeType::Double:
    case AttributeType::Float:
        return QVariant(value.toDouble());
    case AttributeType::Date:
        if (value.typeId() == QMetaType::QDateTime) {
            const QDateTime dt = value.toDateTime();
            // Milliseconds become seconds with a shifted origin: 978307201500 ms gives 978307201.5
            // - 978307200 = 1.5. An invalid date gives no value.
            return dt.isValid() ? QVariant(dt.toMSecsSinceEpoch() / 1000.0 - 978307200.0) : QVariant();
        }
        // Doubles have returned further up, so this catches the same number arriving as another
        // type, such as a long long.
        if (value.toDouble() == 63113904000.0) // noDateTime
            return {};
        return QVariant(value.toDouble());
    case AttributeType::Binary:
        return value.typeId() == QMetaType::QByteArray ? value : QVariant(value.toByteArray());
    case AttributeType::Transformable:
        return value;
    }
    return value;
}

const EntityDescription* EntityDescription::rootEntity() const
{
    const EntityDescription* e = this;
    // Ends at the entity without a parent, which may be this one. The walk is finite because
    // build() refuses a model with a cyclic hierarchy.
    while (e->m_super)
        e = e->m_super;
    return e;
}

std::vector<const EntityDescription*> EntityDescription::selfAndAllSubentities() const
{
    std::vector<const EntityDescription*> out{this};
    // Breadth first, with this entity at the front. The loop goes by index because push_back() may
    // move the elements, and it reads the size anew so that entities just added get their turn.
    for (size_t i = 0; i < out.size(); ++i)
        for (auto* s : out[i]->m_subs)
            out.push_back(s);
    return out;
}

bool EntityDescription::isKindOfEntity(const EntityDescription* other) const
{
    // An entity counts as a kind of itself, and a null `other` gives false.
    for (const EntityDescription* e = this; e; e = e->m_super)
        if (e == other)
            return true;
    return false;
}

std::vector<const AttributeDescription*> EntityDescription::attributes() const
{
    // Keeps the order of m_properties, so inherited attributes come before the entity's own.
    std::vector<const AttributeDescription*> out;
    for (auto* p : m_properties)
        if (!p->isRelationship())
            out.push_back(static_cast<const AttributeDescription*>(p));
    return out;
}

const PropertyDescription* EntityDescription::property(const QString& name) const
{
    // An entry packs the key's character address with the property's index + 1 (0 is empty);
    // user-space addresses fit in 48 bits. A key may sit in either entry of its pair: the keys
    // one list reads are a few dozen literals, and with one place each, two of them sharing it
    // would push each other out on every read.
    const auto address = reinterpret_cast<std::uintptr_t>(name.constData());
    // Takes the top byte of the product, brings it into the cache's range and clears the lowest
    // bit: 77 within range gives 76, and the pair is 76 and 77. The cache size must be even for
    // first + 1 to stay inside.
    const size_t first = size_t((quint64(address) * 0x9E3779B97F4A7C15ull) >> 56) % kPropertyCacheSize & ~size_t(1);
    for (size_t i = first; i < first + 2; ++i) {
        // Address and index share one atomic word, so a reader can't see one without the other.
        // Threads may overwrite each other's entries, which costs a later lookup by name and
        // nothing more.
        const quint64 packed = m_propertyCache[i].load(std::memory_order_acquire);
        if (packed && (packed >> 16) == address) {
            // The low 16 bits hold the index + 1. A matching address isn't enough by itself: even
            // a literal has its length compared, since strings of different lengths can start at
            // one address.
            const PropertyDescription* cached = m_properties[size_t(packed & 0xffff) - 1];
            // A literal's characters (no allocation behind them) never change or move, so the
            // address alone names the key; a heap key's address may have been reused by another.
            if (!name.data_ptr().isMutable() ? cached->name().size() == name.size() : cached->name() == name)
                return cached;
        }
    }
    const PropertyDescription* found = m_byName.value(name, nullptr);
    // Stored only if the word can hold it: the address must survive a shift by 16 bits, index + 1
    // must fit in the low 16, and the index must lead back to this property. Names that aren't
    // found are not cached.
    if (found && address < (quint64(1) << 48) && size_t(found->index()) < std::min<size_t>(m_properties.size(), 0xffff)
        && m_properties[size_t(found->index())] == found) {
        // The empty entry of the pair, else the first.
        auto& entry = m_propertyCache[first + 1].load(std::memory_order_relaxed) == 0 && m_propertyCache[first].load(std::memory_order_relaxed) != 0
                          ? m_propertyCache[first + 1]
                          : m_propertyCache[first];
        entry.store((quint64(address) << 16) | quint64(found->index() + 1), std::memory_order_release);
    }
    return found;
}

const AttributeDescription* EntityDescription::attribute(const QString& name) const
{
    auto* p = property(name);
    // Null both for an unknown name and for a name that belongs to a relationship.
    return p && !p->isRelationship() ? static_cast<const AttributeDescription*>(p) : nullptr;
}

const RelationshipDescription* EntityDescription::relationship(const QString& name) const
{
    auto* p = property(name);
    return p && p->isRelationship() ? static_cast<const RelationshipDescription*>(p) : nullptr;
}

QStringList EntityDescription::attributeNames() const
{
    QStringList out;
    for (auto* a : attributes())
        out << a->name();
    return out;
}

QStringList EntityDescription::relationshipNames() const
{
    QStringList out;
    for (auto* r : relationships())
        out << r->name();
    return out;
}

QStringList EntityDescription::keyPathsAffecting(const QString& key) const
{
    // The nearest entity that declares the key decides alone; its list hides one declared for the
    // same key further up.
    for (const EntityDescription* e = this; e; e = e->m_super) {
        auto it = e->m_dependencies.find(key);
        if (it != e->m_dependencies.end())
            return it->second;
    }
    return {};
}

QStringList EntityDescription::keysDependingOn(const QString& key) const
{
    QStringList out;
    // Unlike keyPathsAffecting(), this gathers the lists of the whole chain, so a key named at
    // several levels appears more than once.
    for (const EntityDescription* e = this; e; e = e->m_super) {
        auto it = e->m_dependents.find(key);
        if (it != e->m_dependents.end())
            out += it->second;
    }
    return out;
}

std::shared_ptr<ManagedObject> EntityDescription::makeInstance() const
{
    // The builder's own factory comes first, then a class registered under the entity's name, then
    // a plain ManagedObject. A parent's factory isn't consulted.
    if (m_factory)
        return m_factory();
    if (auto f = ClassRegistry::factory(m_name))
        return f();
    return std::make_shared<ManagedObject>();
}

const EntityDescription* ManagedObjectModel::entity(const QString& name) const
{
    return m_byName.value(name, nullptr);
}

bool ManagedObjectModel::canMigrateFrom(int storeVersion) const
{
    if (storeVersion == m_version)
        return true;
    // A store newer than the model is refused; steps lead only upwards.
    if (storeVersion > m_version)
        return false;
    if (storeVersion >= m_oldestLightweight)
        return true;
    // A chain of steps from the store's version to one the model opens directly.
    int v = storeVersion;
    // Takes the step that reaches furthest from v. With steps 1 to 2, 1 to 3 and 3 to 5 and
    // lightweight migration from 5, a store at 1 goes to 3, then 5. As v grows each time, the loop
    // ends.
    for (;;) {
        if (v >= m_oldestLightweight)
            return true;
        int next = v;
        for (const auto& s : m_steps)
            if (s.fromVersion == v && s.toVersion > next)
                next = s.toVersion;
        if (next == v)
            return false;
        v = next;
    }
}

// ---- Builder ---------------------------------------------------------------------------------

EntityBuilder& EntityBuilder::abstract(bool isAbstract)
{
    m_entity->m_abstract = isAbstract;
    return *this;
}

EntityBuilder& EntityBuilder::attribute(const QString& name, AttributeType type, const AttributeOptions& options)
{
    auto a = std::make_shared<AttributeDescription>();
    a->m_name = name;
    a->m_type = type;
    a->m_optional = options.optional;
    a->m_transient = options.transient;
    a->m_indexed = options.indexed;
    a->m_transformer = options.transformer;
    a->m_entity = m_entity;
    // coerce() looks at m_type, so the type must be set by now. The default is thus held in the
    // form later values get: an int 5 becomes a 64-bit 5.
    a->m_default = options.defaultValue.isValid() ? a->coerce(options.defaultValue) : QVariant();
    // The property has no index or slot yet; build() gives it both.
    m_entity->m_own.push_back(a);
    return *this;
}

std::shared_ptr<RelationshipDescription> EntityBuilder::makeRelationship(const QString& name, const QString& destination,
                                                                         const QString& inverse, DeleteRule rule,
                                                                         const RelationshipOptions& options, bool toMany)
{
    EntityDescription* owner = m_entity;
    auto r = std::make_shared<RelationshipDescription>();
    r->m_name = name;
    // Only names are kept here. The pointers are set in build(), so a relationship may name an
    // entity that is declared later.
    r->m_destinationName = destination;
    r->m_inverseName = inverse;
    r->m_deleteRule = rule;
    r->m_toMany = toMany;
    // Asking for order on a to-one relationship has no effect.
    r->m_ordered = toMany && options.ordered;
    r->m_optional = options.optional;
    r->m_transient = options.transient;
    r->m_minCount = options.minCount;
    r->m_maxCount = options.maxCount;
    r->m_entity = owner;
    return r;
}

EntityBuilder& EntityBuilder::toOne(const QString& name, const QString& destination, const QString& inverse,
                                    DeleteRule rule, const RelationshipOptions& options)
{
    m_entity->m_own.push_back(makeRelationship(name, destination, inverse, rule, options, false));
    return *this;
}

EntityBuilder& EntityBuilder::toMany(const QString& name, const QString& destination, const QString& inverse,
                                     DeleteRule rule, const RelationshipOptions& options)
{
    m_entity->m_own.push_back(makeRelationship(name, destination, inverse, rule, options, true));
    return *this;
}

EntityBuilder& EntityBuilder::toOneAny(const QString& name, DeleteRule rule, const RelationshipOptions& options)
{
    auto r = makeRelationship(name, {}, {}, rule, options, false);
    // Tells build() to skip this relationship when it resolves destinations and inverses, as both
    // names are empty.
    r->m_anyEntity = true;
    m_entity->m_own.push_back(r);
    return *this;
}

EntityBuilder& EntityBuilder::index(const QStringList& attributeNames)
{
    // The names are checked in build(), so an index may be declared before its attributes.
    m_entity->m_indexes.push_back(attributeNames);
    return *this;
}

EntityBuilder& EntityBuilder::spanIndex(const QString& from, const QString& to)
{
    m_entity->m_spanIndexes.emplace_back(from, to);
    return *this;
}

EntityBuilder& EntityBuilder::dependentKey(const QString& key, const QStringList& affectingKeys)
{
    // Records the link both ways, and repeated calls add to it. For key c affected by a and b,
    // m_dependencies holds c with [a, b], and m_dependents holds a with [c] and b with [c].
    m_entity->m_dependencies[key] += affectingKeys;
    for (const QString& k : affectingKeys)
        m_entity->m_dependents[k] << key;
    return *this;
}

EntityBuilder& EntityBuilder::userInfo(const QVariantMap& info)
{
    m_entity->m_userInfo = info;
    return *this;
}

EntityBuilder& EntityBuilder::factory(ObjectFactory f)
{
    m_entity->m_factory = std::move(f);
    return *this;
}

ModelBuilder::ModelBuilder(int versionNumber, const QString& versionIdentifier)
    : m_model(std::make_unique<ManagedObjectModel>())
{
    m_model->m_version = versionNumber;
    m_model->m_identifier = versionIdentifier.isEmpty() ? QString::number(versionNumber) : versionIdentifier;
    // Unless migratesLightweightFrom() lowers this, only a store of the model's own version opens
    // without migration steps.
    m_model->m_oldestLightweight = versionNumber;
}

ModelBuilder::~ModelBuilder() = default;

EntityBuilder& ModelBuilder::entity(const QString& name, const QString& superentity)
{
    // A known name returns its existing builder, so an entity can be described in several calls. A
    // later non-empty super-entity replaces the earlier one.
    for (auto& b : m_builders)
        if (b->m_entity->m_name == name) {
            if (!superentity.isEmpty())
                b->m_entity->m_superName = superentity;
            return *b;
        }
    auto e = std::make_unique<EntityDescription>();
    e->m_name = name;
    e->m_superName = superentity;
    e->m_model = m_model.get();
    // The builder keeps a plain pointer to the entity. It stays valid when the owning pointer
    // moves into m_entities, because the entity itself doesn't move.
    m_builders.push_back(std::unique_ptr<EntityBuilder>(new EntityBuilder(this, e.get())));
    m_model->m_entities.push_back(std::move(e));
    return *m_builders.back();
}

ModelBuilder& ModelBuilder::migratesLightweightFrom(int version)
{
    m_model->m_oldestLightweight = version;
    return *this;
}

ModelBuilder& ModelBuilder::migrationStep(MigrationStep step)
{
    m_model->m_steps.push_back(std::move(step));
    return *this;
}

ModelBuilder& ModelBuilder::derivedColumns(DerivedColumnHook hook)
{
    m_model->m_derivedColumns = std::move(hook);
    return *this;
}

std::shared_ptr<const ManagedObjectModel> ModelBuilder::build(Error* error)
{
    // A successful build moves the model out, so a second call ends here with null and leaves
    // `error` unset.
    if (!m_model)
        return nullptr;
    QStringList problems;
    ManagedObjectModel& m = *m_model;
    // All names are registered before any is looked up, so entities can refer to each other
    // whatever their order.
    for (auto& e : m.m_entities) {
        if (e->m_name.isEmpty() || m.m_byName.contains(e->m_name))
            problems << QStringLiteral("duplicate or empty entity name '%1'").arg(e->m_name);
        m.m_byName.insert(e->m_name, e.get());
        m.m_entityList.push_back(e.get());
    }
    for (auto& e : m.m_entities) {
        if (e->m_superName.isEmpty())
            continue;
        auto* s = const_cast<EntityDescription*>(m.entity(e->m_superName));
        if (!s) {
            problems << QStringLiteral("entity %1: unknown super-entity %2").arg(e->m_name, e->m_superName);
            continue;
        }
        e->m_super = s;
        s->m_subs.push_back(e.get());
    }
    // Cycles in the hierarchy.
    for (auto& e : m.m_entities) {
        // For A under B under A, A's walk meets A again, so A loses its parent and B's walk then
        // ends. Without this cut, the layout and the kind checks below would not end.
        std::set<const EntityDescription*> seen;
        for (const EntityDescription* x = e.get(); x; x = x->m_super)
            if (!seen.insert(x).second) {
                problems << QStringLiteral("entity %1: cyclic super-entities").arg(e->m_name);
                e->m_super = nullptr;
                break;
            }
    }
    // Property lists, parents first so that inherited properties keep their index.
    std::set<EntityDescription*> laidOut;
    std::function<void(EntityDescription*)> layout = [&](EntityDescription* e) {
        // An entity may be reached from the outer loop and from several children, but is laid out
        // once; a second pass would add its properties again.
        if (!laidOut.insert(e).second)
            return;
        if (e->m_super) {
            auto* s = const_cast<EntityDescription*>(e->m_super);
            layout(s);
            // The child starts from a copy of its parent's layout. With three inherited properties
            // at 0 to 2, its first own one gets 3, so an index or slot taken from the parent holds
            // for the child too.
            e->m_properties = s->m_properties;
            e->m_relationships = s->m_relationships;
            e->m_toOneCount = s->m_toOneCount;
            e->m_toManyCount = s->m_toManyCount;
            e->m_attributeCount = s->m_attributeCount;
            e->m_attributesBySlot = s->m_attributesBySlot;
            e->m_byName = s->m_byName;
        }
        for (auto& p : e->m_own) {
            // m_byName already holds the inherited names, so redeclaring a parent's property is
            // refused as well.
            if (e->m_byName.contains(p->m_name)) {
                problems << QStringLiteral("entity %1: property %2 declared twice").arg(e->m_name, p->m_name);
                continue;
            }
            if (p->m_name.isEmpty() || p->m_name.contains(QLatin1Char('.')) || p->m_name.startsWith(QLatin1Char('@')))
                problems << QStringLiteral("entity %1: bad property name '%2'").arg(e->m_name, p->m_name);
            p->m_index = static_cast<int>(e->m_properties.size());
            e->m_properties.push_back(p.get());
            e->m_byName.insert(p->m_name, p.get());
            if (p->isRelationship()) {
                auto* r = static_cast<RelationshipDescription*>(p.get());
                // To-one, to-many and attribute slots count separately while the index runs
                // through all. Own properties declared as attribute, to-one, attribute, to-many in
                // a root entity get indexes 0 to 3 and slots 0, 0, 1, 0.
                r->m_slot = r->m_toMany ? e->m_toManyCount++ : e->m_toOneCount++;
                e->m_relationships.push_back(r);
            } else {
                static_cast<AttributeDescription*>(p.get())->m_slot = e->m_attributeCount++;
                e->m_attributesBySlot.push_back(static_cast<AttributeDescription*>(p.get()));
            }
        }
        // Covers the same chain as keysDependingOn(), so a false flag means that call has nothing
        // to return for any key.
        for (const EntityDescription* x = e; x; x = x->m_super)
            e->m_hasDependents |= !x->m_dependents.empty();
    };
    for (auto& e : m.m_entities)
        layout(e.get());
    // An object keeps a bit per to-one slot and per to-many slot (ManagedObject::ToOneSlots, ToManySlots).
    for (auto& e : m.m_entities)
        if (e->m_toOneCount > 64 || e->m_toManyCount > 64)
            problems << QStringLiteral("entity %1: more than 64 to-one or 64 to-many relationships").arg(e->m_name);
    // Destinations and inverses.
    for (auto& e : m.m_entities) {
        // Own properties suffice: children share their parent's description objects, so resolving
        // one here resolves it for them.
        for (auto& p : e->m_own) {
            if (!p->isRelationship())
                continue;
            auto* r = static_cast<RelationshipDescription*>(p.get());
            if (r->m_anyEntity)
                continue;
            r->m_destination = m.entity(r->m_destinationName);
            if (!r->m_destination) {
                problems << QStringLiteral("%1.%2: unknown destination %3").arg(e->m_name, r->m_name, r->m_destinationName);
                continue;
            }
            if (r->m_inverseName.isEmpty())
                continue;
            // Finds inverses that the destination inherits, which works only because the layout is
            // complete.
            const RelationshipDescription* inv = r->m_destination->relationship(r->m_inverseName);
            if (!inv) {
                problems << QStringLiteral("%1.%2: inverse %3.%4 missing")
                                .arg(e->m_name, r->m_name, r->m_destinationName, r->m_inverseName);
                continue;
            }
            // An inverse that leads to a subentity of this one fails the first test but is still
            // accepted if its inverse name matches.
            if (inv->m_inverseName != r->m_name || !e->isKindOfEntity(m.entity(inv->m_destinationName))) {
                if (!(e->isKindOfEntity(m.entity(inv->m_destinationName)) || m.entity(inv->m_destinationName)->isKindOfEntity(e.get())))
                    problems << QStringLiteral("%1.%2: inverse %3.%4 doesn't point back")
                                    .arg(e->m_name, r->m_name, r->m_destinationName, r->m_inverseName);
                else if (inv->m_inverseName != r->m_name)
                    problems << QStringLiteral("%1.%2: inverse %3.%4 names %5 as its inverse")
                                    .arg(e->m_name, r->m_name, r->m_destinationName, r->m_inverseName, inv->m_inverseName);
            }
            r->m_inverse = inv;
        }
    }
    // An index may name a relationship as well as an attribute, inherited or own; the span indexes
    // below accept attributes only.
    for (auto& e : m.m_entities)
        for (const QStringList& idx : e->m_indexes)
            for (const QString& a : idx)
                if (!e->attribute(a) && !e->relationship(a))
                    problems << QStringLiteral("entity %1: index names unknown attribute %2").arg(e->m_name, a);
    for (auto& e : m.m_entities)
        for (const auto& [from, to] : e->m_spanIndexes)
            for (const QString& a : {from, to})
                if (!e->attribute(a))
                    problems << QStringLiteral("entity %1: span index names unknown attribute %2").arg(e->m_name, a);
    // Problems are gathered through all the passes and reported in one message, so several
    // mistakes show up in a single run.
    if (!problems.isEmpty()) {
        fail(error, Error(PersistentStoreIncompatibleSchemaError,
                          QStringLiteral("invalid model: ") + problems.join(QStringLiteral("; "))));
        return nullptr;
    }
    // Ends the life of the references that entity() returned; they must not be used after a
    // successful build.
    m_builders.clear();
    return std::shared_ptr<const ManagedObjectModel>(m_model.release());
}

} // namespace objectstore

namespace objectstore {
// The transformer table's constructor uses both names as keys, so they must be constructed before
// the first call that reaches the table, even one made during static initialisation.
const QString kArchiveTransformerName KR_CONSTANT_LEVEL(0) = QStringLiteral("Archive");
const QString kPredicateTransformerName KR_CONSTANT_LEVEL(0) = QStringLiteral("Predicate");
} // namespace objectstore
