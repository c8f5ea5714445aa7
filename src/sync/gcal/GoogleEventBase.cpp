/*
 * Keeps a compact picture of an event's tracked fields, one 64-bit hash per field, and tells which
 * fields of a later event differ from it. valuesOf picks the fields out of the JSON, Fields::of
 * hashes them, toStored and stored carry the hashes to and from a QVariant, and changedFields
 * compares. A field's place in trackedFields is its slot in all of these. Older bases, kept as a
 * map of hex text, can still be read and compared with their own hash, but are not written again.
 */
#include "sync/gcal/GoogleEventBase.h"
#include "platform/StaticInit.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstring>

namespace GoogleEventBase {

const QStringList& trackedFields()
{
    // The order is part of the stored format, because the bytes hold hashes without names. Moving
    // or replacing a name would compare a field with another's hash, and neither the size nor the
    // version byte would show it unless kStoredVersion changes too. The list must match FieldCount
    // in length.
    static const QStringList fields{QStringLiteral("summary"),     QStringLiteral("description"), QStringLiteral("location"),
                                    QStringLiteral("start"),       QStringLiteral("end"),         QStringLiteral("recurrence"),
                                    QStringLiteral("status"),      QStringLiteral("transparency"), QStringLiteral("visibility"),
                                    QStringLiteral("attendees"),   QStringLiteral("reminders"),   QStringLiteral("extendedProperties")};
    return fields;
}

namespace {
// Hash values with a meaning of their own; a field's hash is never one of them.
constexpr quint64 kAbsent = Fields::kAbsentHash; // absent or null
constexpr quint64 kUnknown = 1; // a legacy base without the field: always changed
constexpr quint64 kFirstHash = 2;
constexpr char kStoredVersion = 1;
// One version byte, then 8 bytes per field: 97 bytes for 12 fields.
constexpr qsizetype kStoredSize = 1 + qsizetype(sizeof(quint64)) * FieldCount;

quint64 hashOf(const QJsonValue& value)
{
    if (value.isUndefined() || value.isNull())
        return kAbsent;
    ValueHasher hasher;
    hasher.value(value);
    return hasher.finish();
}

// The hash bases written before kept: the first 8 bytes of a SHA-1 over the compact JSON text
// of [value] (objects print with sorted keys).
quint64 legacyHashOf(const QJsonValue& value)
{
    if (value.isUndefined() || value.isNull())
        return kAbsent;
    // The value is wrapped in an array because a QJsonDocument holds only an array or object at
    // its top. The brackets are part of the hashed text, so they must stay for old hashes to
    // match.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    const QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Sha1);
    quint64 h = 0;
    // The first digest byte ends up highest. The cast to quint8 keeps a negative char from
    // spreading its sign over the other bits.
    for (int i = 0; i < 8; ++i)
        h = h << 8 | quint8(digest[i]);
    return h;
}

// A legacy map's entry: "" for absent, 16 hex digits for a value.
quint64 legacyStored(const QVariantMap& map, const QString& field)
{
    const auto it = map.constFind(field);
    if (it == map.cend())
        return kUnknown;
    const QString hex = it.value().toString();
    if (hex.isEmpty())
        return kAbsent;
    bool ok = false;
    const quint64 h = hex.toULongLong(&ok, 16);
    // Text that is not exactly 16 hex digits counts as unknown, so a damaged entry makes its field
    // look changed rather than hiding a change.
    return ok && hex.size() == 16 ? h : kUnknown;
}
// A number a 64-bit integer holds exactly.
bool isWholeNumber(double value) { return std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e18; }
} // namespace

// A 64-bit hash over a JSON value's structure (type, sizes, content), so equal values hash alike
// without their text being made. Not for secrets: it tells changes apart.
void ValueHasher::integer(qint64 value)
{
    // The type goes in ahead of the value, so the number 1, the text "1" and true do not feed the
    // same words.
    add(quint64(Tag::Integer) << 56);
    add(quint64(value));
}

void ValueHasher::number(double value)
{
    // 15 and 15.0 are one value, as JSON prints them.
    if (isWholeNumber(value)) {
        integer(qint64(value));
        return;
    }
    quint64 bits;
    // Copying the bits avoids reading a double through an integer pointer, which the language does
    // not allow.
    std::memcpy(&bits, &value, sizeof bits);
    add(quint64(Tag::Double) << 56);
    add(bits);
}

void ValueHasher::string(QStringView text)
{
    const qsizetype n = text.size();
    // The length shares a word with the type tag and sets apart texts that the zero padding below
    // would make equal, such as "a" and "a" followed by a null character.
    add(quint64(Tag::String) << 56 | quint64(n));
    const char16_t* units = text.utf16();
    qsizetype i = 0;
    // Four UTF-16 units fill one word. "summary" has 7, so one full word is added and the other 3
    // units go into `rest`; with 8 units `rest` is 0 and is added all the same.
    for (; i + 4 <= n; i += 4) {
        quint64 word;
        std::memcpy(&word, units + i, sizeof word);
        add(word);
    }
    quint64 rest = 0;
    for (int shift = 0; i < n; ++i, shift += 16)
        rest |= quint64(units[i]) << shift;
    add(rest);
}

void ValueHasher::value(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        null();
        break;
    case QJsonValue::Bool:
        boolean(value.toBool());
        break;
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (isWholeNumber(d))
            integer(value.toInteger(qint64(d))); // exact past 2^53 when stored as an integer
        else
            number(d);
        break;
    }
    case QJsonValue::String:
        string(value.toString());
        break;
    case QJsonValue::Array: {
        const QJsonArray items = value.toArray();
        // The size goes in before the items, so nesting counts: [[1],2] and [[1,2]] hash
        // differently though they hold the same numbers.
        array(items.size());
        for (const QJsonValue& item : items)
            this->value(item);
        break;
    }
    case QJsonValue::Object: {
        // An object keeps its keys sorted, so equal objects are walked alike.
        const QJsonObject members = value.toObject();
        object(members.size());
        for (auto it = members.begin(); it != members.end(); ++it) {
            key(it.key());
            this->value(it.value());
        }
        break;
    }
    }
}

quint64 ValueHasher::finish() const
{
    // The last mixing spreads each bit of the state over the result. Results 0 and 1 are moved to
    // 2 and 3, since those two mean absent and unknown. Hashes are stored, so any change to this
    // calculation makes existing bases differ unless kStoredVersion is raised with it.
    quint64 h = m_state;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h < kFirstHash ? h + kFirstHash : h;
}

Fields Fields::fromHashes(const std::array<quint64, FieldCount>& hashes)
{
    // The caller must give the hashes in the order of trackedFields; nothing here can check it.
    Fields out;
    out.m_kind = Kind::Current;
    out.m_hashes = hashes;
    return out;
}

Values valuesOf(const QJsonObject& event)
{
    Values values;
    const QStringList& fields = trackedFields();
    // A field the event lacks is kept as undefined, which hashes like null, so clearing a field
    // and never having it are the same.
    for (qsizetype i = 0; i < fields.size(); ++i)
        values[size_t(i)] = event.value(fields[i]);
    return values;
}

Fields Fields::of(const QJsonObject& event) { return of(valuesOf(event)); }

Fields Fields::of(const Values& values)
{
    Fields out;
    out.m_kind = Kind::Current;
    for (size_t i = 0; i < values.size(); ++i)
        out.m_hashes[i] = hashOf(values[i]);
    return out;
}

Fields Fields::stored(const QVariant& value)
{
    Fields out;
    // The type of the stored value tells the format: bytes are current, a map is legacy. Bytes of
    // another size or version, an empty map and any other type give a default Fields.
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        if (bytes.size() != kStoredSize || bytes[0] != kStoredVersion)
            return out;
        out.m_kind = Kind::Current;
        std::memcpy(out.m_hashes.data(), bytes.constData() + 1, sizeof(quint64) * out.m_hashes.size());
        return out;
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        if (map.isEmpty())
            return out;
        out.m_kind = Kind::Legacy;
        const QStringList& fields = trackedFields();
        for (qsizetype i = 0; i < fields.size(); ++i)
            out.m_hashes[size_t(i)] = legacyStored(map, fields[i]);
    }
    return out;
}

QVariant Fields::toStored() const
{
    // Legacy hashes come from another function; stored as current ones they would match nothing,
    // so an invalid QVariant is returned instead.
    if (m_kind != Kind::Current)
        return {};
    QByteArray bytes(kStoredSize, Qt::Uninitialized);
    bytes[0] = kStoredVersion;
    std::memcpy(bytes.data() + 1, m_hashes.data(), sizeof(quint64) * m_hashes.size());
    return bytes;
}

QStringList Fields::changedFields(const QJsonObject& event) const
{
    const QStringList& fields = trackedFields();
    // Without a base nothing can be shown to be unchanged, so every tracked field is reported.
    if (m_kind == Kind::None)
        return fields;
    QStringList out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const quint64 base = m_hashes[size_t(i)];
        const QJsonValue value = event.value(fields[i]);
        // The event is hashed the way the base was. The test for kUnknown stands apart because
        // legacyHashOf does not keep its results clear of that value.
        if (base == kUnknown || base != (m_kind == Kind::Legacy ? legacyHashOf(value) : hashOf(value)))
            out << fields[i];
    }
    return out;
}

bool Fields::hadValue(const QString& field) const
{
    const qsizetype i = trackedFields().indexOf(field);
    // False for an untracked name, for no base, and for a field whose stored state is absent or
    // unknown.
    return m_kind != Kind::None && i >= 0 && m_hashes[size_t(i)] >= kFirstHash;
}

void Fields::takeField(const QString& field, const Fields& other)
{
    const qsizetype i = trackedFields().indexOf(field);
    // Copies one slot and leaves m_kind alone. If `other` has no base, the slot becomes unknown,
    // and changedFields reports the field until a hash is recorded for it again.
    if (i >= 0)
        m_hashes[size_t(i)] = other.m_kind == Kind::None ? kUnknown : other.m_hashes[size_t(i)];
}

} // namespace GoogleEventBase

namespace GoogleEventBase {
const QString kLocalFields KR_CONSTANT_LEVEL(0) = QStringLiteral("localFields");
const QString kGoogleFields KR_CONSTANT_LEVEL(0) = QStringLiteral("googleFields");
} // namespace GoogleEventBase
