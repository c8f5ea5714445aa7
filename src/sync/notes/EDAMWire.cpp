/*
 * Turns value trees into bytes and back, and looks up typed fields in the result. Encoding uses a
 * Writer that appends to one buffer and recurses into nested values. Decoding uses a Reader whose
 * position moves on only after a check of the bytes left; the first fault ends the descent, as
 * every step passes false up to its caller. A value's type is not part of its own bytes, so the
 * field or container holding it writes and reads that type. The field helpers test presence and
 * type before they hand out content.
 */
#include "sync/notes/EDAMWire.h"

#include <QStringList>
#include <QtEndian>

#include <cstring>

namespace edam {

namespace {

constexpr quint32 kVersion1 = 0x80010000u;
constexpr quint32 kVersionMask = 0xffff0000u;

class Writer {
public:
    QByteArray out;

    void u8(quint8 v) { out.append(char(v)); }
    void i16(qint16 v) { put(qToBigEndian(v)); }
    void i32(qint32 v) { put(qToBigEndian(v)); }
    void i64(qint64 v) { put(qToBigEndian(v)); }
    // The length counts bytes, not characters, so text must already be UTF-8 here.
    void bytes(const QByteArray& b)
    {
        i32(qint32(b.size()));
        out.append(b);
    }
    // Writes the payload alone. The caller has already written the type: per field in structure(),
    // once for all elements in a container.
    void value(const Value& v)
    {
        switch (v.type) {
        case WireType::Bool:
        case WireType::Byte: u8(quint8(v.integer)); break;
        case WireType::I16: i16(qint16(v.integer)); break;
        case WireType::I32: i32(qint32(v.integer)); break;
        case WireType::I64: i64(v.integer); break;
        // The bits are copied into an integer so that a double gets the same big-endian order as
        // the other numbers.
        case WireType::Double: {
            quint64 bits;
            std::memcpy(&bits, &v.real, sizeof bits);
            i64(qint64(bits));
            break;
        }
        case WireType::String: bytes(v.bytes); break;
        // A Struct value without fields is written as an empty structure, a lone stop byte, so the
        // reader still finds an end.
        case WireType::Struct: structure(v.fields ? *v.fields : Struct()); break;
        case WireType::List:
        case WireType::Set:
            u8(quint8(v.elementType));
            i32(qint32(v.items.size()));
            for (const Value& item : v.items)
                value(item);
            break;
        // Keys and values lie alternately in items, so the count is halved: 6 items are written as
        // 3 entries. The items must come in pairs.
        case WireType::Map:
            u8(quint8(v.keyType));
            u8(quint8(v.elementType));
            i32(qint32(v.items.size() / 2));
            for (const Value& item : v.items)
                value(item);
            break;
        case WireType::Stop: break;
        }
    }
    // Fields go out in ascending id order, the order of the map. Field 1 holding the I32 value 5
    // becomes 08 00 01 00 00 00 05, then 00 as the stop byte.
    void structure(const Struct& s)
    {
        for (const auto& [id, v] : s) {
            u8(quint8(v.type));
            i16(id);
            value(v);
        }
        u8(quint8(WireType::Stop));
    }

private:
    // Copies the memory as it stands, so the argument must already be in big-endian order.
    template <class T>
    void put(T bigEndian)
    {
        out.append(reinterpret_cast<const char*>(&bigEndian), sizeof bigEndian);
    }
};

class Reader {
public:
    Reader(const QByteArray& data, DecodeLimits limits) : m_data(data), m_limits(limits) {}

    QString error;
    bool atEnd() const { return m_pos == m_data.size(); }

    bool u8(quint8& v)
    {
        if (!need(1))
            return false;
        v = quint8(m_data[m_pos++]);
        return true;
    }
    template <class T>
    bool integer(T& v)
    {
        if (!need(sizeof(T)))
            return false;
        v = qFromBigEndian<T>(m_data.constData() + m_pos);
        m_pos += sizeof(T);
        return true;
    }
    bool bytes(QByteArray& b)
    {
        qint32 size = 0;
        if (!integer(size))
            return false;
        // Must come before need(), which would accept a negative size and let the position move
        // backwards.
        if (size < 0)
            return fail(QStringLiteral("negative length"));
        if (!need(size))
            return false;
        b = m_data.mid(m_pos, size);
        m_pos += size;
        return true;
    }
    // Depth grows by one for a structure's fields and by one for a container's elements, so a list
    // of structures uses two levels. On failure v may be partly filled.
    bool value(WireType type, Value& v, int depth)
    {
        if (depth > m_limits.maxDepth)
            return fail(QStringLiteral("nested too deeply"));
        v.type = type;
        switch (type) {
        case WireType::Bool:
        case WireType::Byte: {
            quint8 b = 0;
            if (!u8(b))
                return false;
            // A Bool becomes 0 or 1 whatever non-zero byte came in, while a Byte keeps its sign:
            // 0xFF gives -1.
            v.integer = type == WireType::Bool ? (b != 0) : qint8(b);
            return true;
        }
        case WireType::I16: { qint16 x = 0; if (!integer(x)) return false; v.integer = x; return true; }
        case WireType::I32: { qint32 x = 0; if (!integer(x)) return false; v.integer = x; return true; }
        case WireType::I64: { qint64 x = 0; if (!integer(x)) return false; v.integer = x; return true; }
        case WireType::Double: {
            quint64 bits = 0;
            if (!integer(bits))
                return false;
            std::memcpy(&v.real, &bits, sizeof bits);
            return true;
        }
        case WireType::String: return bytes(v.bytes);
        case WireType::Struct: {
            v.fields = std::make_shared<Struct>();
            return structure(*v.fields, depth + 1);
        }
        case WireType::List:
        case WireType::Set: {
            quint8 element = 0;
            qint32 count = 0;
            if (!u8(element) || !integer(count))
                return false;
            // The element type is not checked here. An unknown one fails when the first element is
            // read, so an empty list passes with any type byte.
            v.elementType = WireType(element);
            return elements(v, count, 1, depth);
        }
        case WireType::Map: {
            quint8 key = 0, element = 0;
            qint32 count = 0;
            if (!u8(key) || !u8(element) || !integer(count))
                return false;
            v.keyType = WireType(key);
            v.elementType = WireType(element);
            return elements(v, count, 2, depth);
        }
        case WireType::Stop: break;
        }
        // Reached for numbers outside the enum, and for Stop as an element type; structure()
        // handles Stop itself before calling value().
        return fail(QStringLiteral("unknown type %1").arg(int(type)));
    }
    bool structure(Struct& s, int depth)
    {
        if (depth > m_limits.maxDepth)
            return fail(QStringLiteral("nested too deeply"));
        for (;;) {
            quint8 type = 0;
            if (!u8(type))
                return false;
            if (WireType(type) == WireType::Stop)
                return true;
            qint16 id = 0;
            if (!integer(id))
                return false;
            Value v;
            if (!value(WireType(type), v, depth))
                return false;
            // If an id occurs twice, the later field replaces the earlier one.
            s[id] = std::move(v);
        }
    }

private:
    // perEntry is 1 for lists and sets, 2 for maps. A map count of 3 thus needs at least 6 more
    // bytes, which is checked before the loop so that a false count costs no work.
    bool elements(Value& v, qint32 count, int perEntry, int depth)
    {
        if (count < 0 || count > m_limits.maxElements)
            return fail(QStringLiteral("bad element count %1").arg(count));
        // Each element takes at least one byte, so a count beyond the rest is a lie.
        if (qint64(count) * perEntry > m_data.size() - m_pos)
            return need(qint64(count) * perEntry);
        for (qint32 i = 0; i < count; ++i) {
            for (int k = 0; k < perEntry; ++k) {
                Value item;
                if (!value(k == 0 && perEntry == 2 ? v.keyType : v.elementType, item, depth + 1))
                    return false;
                v.items.push_back(std::move(item));
            }
        }
        return true;
    }
    // Compares with the remainder instead of adding n to the position, so a huge n cannot
    // overflow.
    bool need(qint64 n)
    {
        if (n <= m_data.size() - m_pos)
            return true;
        return fail(QStringLiteral("truncated at byte %1").arg(m_pos));
    }
    // Keeps the first text, the one closest to the cause, and returns false so that callers can
    // return its result directly.
    bool fail(const QString& text)
    {
        if (error.isEmpty())
            error = text;
        return false;
    }

    // Only a reference: the byte array must outlive the Reader.
    const QByteArray& m_data;
    DecodeLimits m_limits;
    qint64 m_pos = 0;
};

} // namespace

Value Value::string(const QString& s)
{
    Value v;
    v.type = WireType::String;
    v.bytes = s.toUtf8();
    return v;
}

Value Value::binary(const QByteArray& b)
{
    Value v;
    v.type = WireType::String;
    v.bytes = b;
    return v;
}

Value Value::structure(Struct s)
{
    Value v;
    v.type = WireType::Struct;
    // Copies of this Value share the one Struct, so a change made through one copy shows in the
    // others.
    v.fields = std::make_shared<Struct>(std::move(s));
    return v;
}

// Each item must have the type elementType. The writer puts that type down once but encodes each
// item by its own type, so a mismatch would make the bytes unreadable.
Value Value::list(WireType elementType, std::vector<Value> items)
{
    Value v;
    v.type = WireType::List;
    v.elementType = elementType;
    v.items = std::move(items);
    return v;
}

Value Value::stringList(const QStringList& strings)
{
    std::vector<Value> items;
    items.reserve(strings.size());
    for (const QString& s : strings)
        items.push_back(string(s));
    return list(WireType::String, std::move(items));
}

const Struct& Value::structure() const
{
    // A shared empty structure lets callers search the result without a null test.
    static const Struct empty;
    return fields ? *fields : empty;
}

// Accepts all integer widths, so a field sent as I16 or as I64 gives the same result; a Bool does
// not count as an integer.
std::optional<qint64> integerField(const Struct& s, qint16 id)
{
    auto it = s.find(id);
    if (it == s.end())
        return std::nullopt;
    switch (it->second.type) {
    case WireType::Byte:
    case WireType::I16:
    case WireType::I32:
    case WireType::I64: return it->second.integer;
    default: return std::nullopt;
    }
}

std::optional<bool> boolField(const Struct& s, qint16 id)
{
    auto it = s.find(id);
    if (it == s.end() || it->second.type != WireType::Bool)
        return std::nullopt;
    return it->second.integer != 0;
}

std::optional<QString> stringField(const Struct& s, qint16 id)
{
    auto it = s.find(id);
    if (it == s.end() || it->second.type != WireType::String)
        return std::nullopt;
    return it->second.text();
}

std::optional<QByteArray> binaryField(const Struct& s, qint16 id)
{
    auto it = s.find(id);
    if (it == s.end() || it->second.type != WireType::String)
        return std::nullopt;
    return it->second.bytes;
}

// The pointer is borrowed from s and must not be used after that field is replaced or removed.
const Struct* structField(const Struct& s, qint16 id)
{
    auto it = s.find(id);
    if (it == s.end() || it->second.type != WireType::Struct || !it->second.fields)
        return nullptr;
    return it->second.fields.get();
}

// Lists and sets are treated alike. The element type must match even when there are no elements,
// otherwise the result is null.
const std::vector<Value>* listField(const Struct& s, qint16 id, WireType elementType)
{
    auto it = s.find(id);
    if (it == s.end() || (it->second.type != WireType::List && it->second.type != WireType::Set) || it->second.elementType != elementType)
        return nullptr;
    return &it->second.items;
}

// An empty list that is present gives an empty QStringList, which differs from nullopt for an
// absent field.
std::optional<QStringList> stringListField(const Struct& s, qint16 id)
{
    const auto* items = listField(s, id, WireType::String);
    if (!items)
        return std::nullopt;
    QStringList out;
    out.reserve(qsizetype(items->size()));
    for (const Value& v : *items)
        out.append(v.text());
    return out;
}

QByteArray encodeMessage(const Message& message)
{
    Writer w;
    // Version and message type share one integer: a Reply, type 2, starts with 0x80010002.
    w.i32(qint32(kVersion1 | quint32(message.type)));
    w.bytes(message.name.toUtf8());
    w.i32(message.sequenceId);
    w.structure(message.body);
    return w.out;
}

QByteArray encodeStruct(const Struct& s)
{
    Writer w;
    w.structure(s);
    return w.out;
}

std::optional<Message> decodeMessage(const QByteArray& bytes, QString* error, DecodeLimits limits)
{
    Reader r(bytes, limits);
    Message m;
    qint32 header = 0;
    QByteArray name;
    auto failed = [&](const QString& text) {
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (!r.integer(header))
        return failed(r.error);
    if ((quint32(header) & kVersionMask) != kVersion1)
        return failed(QStringLiteral("not a version 1 message"));
    // Only the low byte is taken, and it is not checked against the known message types, so
    // callers must expect other values.
    m.type = MessageType(quint32(header) & 0xffu);
    // The order matches encodeMessage(), and the first failing step skips the rest, leaving its
    // text in r.error.
    if (!r.bytes(name) || !r.integer(m.sequenceId) || !r.structure(m.body, 0))
        return failed(r.error);
    m.name = QString::fromUtf8(name);
    return m;
}

// Reads what encodeStruct() writes, a body without a message header. The error text is written
// only on failure, and error may be null.
std::optional<Struct> decodeStruct(const QByteArray& bytes, QString* error, DecodeLimits limits)
{
    Reader r(bytes, limits);
    Struct s;
    if (!r.structure(s, 0)) {
        if (error)
            *error = r.error;
        return std::nullopt;
    }
    return s;
}

} // namespace edam
