#pragma once
// What an event looked like on both sides when it was last in step, kept in its record's
// xProperties as a hash per Google field: "localFields" (the event as this side would send it)
// and "googleFields" (the event as Google gave it). A change since then is told per field, so a
// patch sends only the fields changed here and a refused conditional write (412) is merged field
// by field.
//
// Stored form: 8 bytes per tracked field after a version byte, written for every applied event.
// Records written before carry a map of field -> 16 hex digits of a SHA-1 over the field's
// compact JSON text; they are still read and compared that way until their next write.
//
// Pure functions; any thread.
#include <QJsonObject>
#include <QStringList>
#include <QVariant>

#include <array>
#include <optional>

namespace GoogleEventBase {

extern const QString kLocalFields;
extern const QString kGoogleFields;

// The fields of an event that are compared; the others ("id", "sequence", the organizer, an
// instance's ids) are Google's or fixed.
const QStringList& trackedFields();

// The tracked fields by index, in trackedFields() order.
enum Field { Summary, Description, Location, Start, End, Recurrence, Status, Transparency, Visibility, Attendees, Reminders,
             ExtendedProperties, FieldCount };

// A field's hash built from its parts by a caller that has the values but not their JSON: the
// parts go in the order the JSON value is walked (arrays and objects give their size first, an
// object's keys in sorted order), and the result equals Fields::of over that JSON.
class ValueHasher {
public:
    void null() { add(quint64(Tag::Null) << 56); }
    void boolean(bool value) { add(quint64(value ? Tag::True : Tag::False) << 56); }
    void integer(qint64 value);
    void number(double value);
    void string(QStringView text);
    // A string, or null for none.
    void optionalString(const std::optional<QString>& text) { text ? string(*text) : null(); }
    void array(qsizetype size) { add(quint64(Tag::Array) << 56 | quint64(size)); }
    void object(qsizetype size) { add(quint64(Tag::Object) << 56 | quint64(size)); }
    void key(QStringView name) { string(name); }
    void value(const QJsonValue& value);
    quint64 finish() const;

private:
    enum class Tag : quint8 { Null = 1, False, True, Integer, Double, String, Array, Object };
    void add(quint64 word)
    {
        m_state = (m_state ^ word) * 0x9e3779b97f4a7c15ULL;
        m_state ^= m_state >> 29;
    }
    quint64 m_state = 0x6a09e667f3bcc908ULL;
};

// An event's tracked fields, each read once (undefined when absent): a caller that reads them
// for its own work hashes the same values, each look-up by key costing a search of the event.
using Values = std::array<QJsonValue, FieldCount>;
Values valuesOf(const QJsonObject& event);

// One side's hashes, a value per tracked field (in trackedFields() order).
class Fields {
public:
    // No base: every field counts as changed.
    Fields() = default;
    // The hashes of `event`.
    static Fields of(const QJsonObject& event);
    static Fields of(const Values& values);
    // A stored base, in either form; no base for anything else.
    static Fields stored(const QVariant& value);

    bool isEmpty() const { return m_kind == Kind::None; }
    // The compact stored form.
    QVariant toStored() const;
    // The tracked fields whose value in `event` differs from this base; every one without a base.
    QStringList changedFields(const QJsonObject& event) const;
    // Whether the base held a value for the field (not absent, null or unknown).
    bool hadValue(const QString& field) const;
    // A base of hashes made by ValueHasher (kAbsentHash for an absent or null field).
    static Fields fromHashes(const std::array<quint64, FieldCount>& hashes);
    static constexpr quint64 kAbsentHash = 0;
    // Takes `field`'s hash from `other`, so it compares as `other` does.
    void takeField(const QString& field, const Fields& other);

    bool operator==(const Fields& other) const { return m_kind == other.m_kind && m_hashes == other.m_hashes; }

private:
    enum class Kind { None, Current, Legacy };
    Kind m_kind = Kind::None;
    std::array<quint64, FieldCount> m_hashes{};
};

} // namespace GoogleEventBase
