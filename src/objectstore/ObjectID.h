#pragma once
// Object IDs: immutable values naming one stored object, equal across contexts and threads.
// Temporary until the first save ("x-coredata:///Entity/tUUID"), permanent afterwards
// ("x-coredata://STORE-UUID/Entity/pN"); the two IDs of one object are not equal.
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace objectstore {

class ObjectID {
public:
    ObjectID() = default; // the null ID

    static ObjectID permanent(const QString& storeUUID, const QString& entityName, qint64 primaryKey);
    static ObjectID temporary(const QString& entityName);
    // Parses either URI form; null for anything else (wrong scheme, ":::", bad key). The object
    // need not exist.
    static ObjectID fromURI(const QUrl& uri);
    static ObjectID fromURIString(const QString& uri);

    bool isNull() const { return !d; }
    bool isTemporaryID() const;
    QString entityName() const;
    QString storeUUID() const;        // empty when temporary
    qint64 primaryKey() const;        // 0 when temporary
    QString temporaryIdentifier() const; // the UUID of a temporary ID

    QUrl uriRepresentation() const;
    QString uriString() const;

    bool operator==(const ObjectID& o) const;
    bool operator!=(const ObjectID& o) const { return !(*this == o); }
    bool operator<(const ObjectID& o) const; // any stable order, for sorted containers
    size_t hash() const;

private:
    struct Data;
    struct Permanent;
    struct Temporary;
    const Permanent* permanentData() const; // null when temporary or null
    quint64 temporaryHigh() const;          // 0 when permanent or null
    std::shared_ptr<const Data> d;
};

inline size_t qHash(const ObjectID& id, size_t seed = 0) { return id.hash() ^ seed; }

} // namespace objectstore

template <> struct std::hash<objectstore::ObjectID> {
    size_t operator()(const objectstore::ObjectID& id) const noexcept { return id.hash(); }
};

// A shared pointer moves as its bytes: a QVariant holds an ID in place (no allocation per ID in a
// row of values) and QList moves IDs as memory.
Q_DECLARE_TYPEINFO(objectstore::ObjectID, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(objectstore::ObjectID)
