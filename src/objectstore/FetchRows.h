#pragma once
// Saved rows' properties read in place, without a dictionary per row: a bulk read beside
// fetchDictionaries for callers that walk many rows once (a list's order read for renumbering).
//
// Threads: the context's, as any fetch.
#include "objectstore/Error.h"
#include "objectstore/FetchRequest.h"
#include "objectstore/ObjectID.h"

#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace objectstore {

class EntityDescription;
class ManagedObjectContext;
class ValueTransformer;
struct FetchedRowSource; // Fetch.cpp

// A saved row named by its entity and key: what its permanent ObjectID holds, without the ID's
// allocation, for reads of many rows of which few need an ID. Valid while the store's model lives.
class RowRef {
public:
    RowRef() = default;
    RowRef(QString storeUUID, const EntityDescription* entity, qint64 key) : m_store(std::move(storeUUID)), m_entity(entity), m_key(key) {}
    bool isNull() const { return !m_entity; }
    qint64 key() const { return m_key; } // 0 for null
    const EntityDescription* entity() const { return m_entity; }
    // The row's permanent ID, equal to the one a fetch gives; null for a null ref.
    ObjectID objectID() const;

private:
    QString m_store;
    const EntityDescription* m_entity = nullptr;
    qint64 m_key = 0;
};

// One row of fetchRows, valid only inside the visit. Properties are named by their index in the
// request's propertiesToFetch.
class FetchedRow {
public:
    explicit FetchedRow(const FetchedRowSource& source) : m_source(source) {}
    // A to-one (or "self"): the target's ID, null for none.
    ObjectID objectID(int property) const;
    // The same target as a RowRef, made without an allocation.
    RowRef rowRef(int property) const;
    // The stored number of an attribute (0 for null); of a to-one, the target's primary key (0 for
    // none).
    qint64 int64(int property) const;
    // The value as fetchDictionaries gives it (transformable attributes decoded).
    QVariant value(int property) const;
    // A transformable map attribute's values of `keys` into out[0, keys.size()), which the caller
    // gives invalid (left invalid for a key it lacks or a null value; no list per row), read
    // without decoding the rest when it is archived; *stored (when given) gets the stored bytes,
    // which transformer(property) decodes later.
    void mapValues(int property, const QStringList& keys, QVariant* out, QByteArray* stored = nullptr) const;
    std::shared_ptr<const ValueTransformer> transformer(int property) const;
    // A transformable attribute's stored bytes as an EncodedValue, which updateRows and insertRows
    // write back as they are without decoding and encoding them (invalid for a null value); any
    // other property as value() gives it.
    QVariant storedValue(int property) const;

private:
    const FetchedRowSource& m_source;
};

// The values of `keys` in an archived map (the default transformer's bytes), invalid for a key it
// lacks, without decoding the rest; nullopt when the bytes hold something else or need the stream.
std::optional<QVariantList> archivedMapValues(const QByteArray& data, const QStringList& keys);
// The same into out[0, keys.size()), which the caller gives invalid; false as nullopt above (out
// then holds what was read before the refusal).
bool archivedMapValues(QByteArrayView data, const QStringList& keys, QVariant* out);

// The archived map `data` with `key` set to the long long `value`, edited in its bytes so that the
// rest is not decoded and encoded again; the archive then decodes as the map with that value
// encoded would. Nullopt when the bytes hold something else or need the stream.
std::optional<QByteArray> archivedMapWithLongLong(const QByteArray& data, const QString& key, qint64 value);

// A transformable attribute's value already in its transformer's bytes: updateRows and insertRows
// write it as it is (a caller that edited the stored bytes, or writes one value to many rows,
// saves their decoding and encoding).
struct EncodedValue {
    QByteArray bytes;
};

// The request's propertiesToFetch of every matching saved row (unsaved changes are not seen),
// handed to `visit` row by row. Functions and grouping are not supported here. False with the
// error when the request can't be run or a read fails.
bool fetchRows(ManagedObjectContext& context, const FetchRequest& request, const std::function<void(const FetchedRow&)>& visit,
               Error* error = nullptr);

} // namespace objectstore

Q_DECLARE_METATYPE(objectstore::EncodedValue)
