#pragma once
// Object IDs: immutable values naming one stored object, equal across contexts and threads.
// Temporary until the first save ("x-coredata:///Entity/tUUID"), permanent afterwards
// ("x-coredata://STORE-UUID/Entity/pN"); the two IDs of one object are not equal.
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace objectstore {

class ObjectID {
public:
    ObjectID() = default; // the null ID
    ObjectID(const ObjectID& other) noexcept : d(other.d) { ref(); }
    ObjectID(ObjectID&& other) noexcept : d(std::exchange(other.d, nullptr)) {}
    ObjectID& operator=(const ObjectID& other) noexcept
    {
        ObjectID(other).swap(*this);
        return *this;
    }
    ObjectID& operator=(ObjectID&& other) noexcept
    {
        ObjectID(std::move(other)).swap(*this);
        return *this;
    }
    ~ObjectID() { deref(); }
    void swap(ObjectID& other) noexcept { std::swap(d, other.d); }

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
    // The shared parts' count and kind; the rest is the implementation's (ObjectID.cpp). Counted
    // by hand rather than by a shared pointer: an ID is one pointer, and a temporary one's block
    // takes no control block beside it (an import makes thousands of both).
    struct Counted {
        mutable std::atomic<int> refs{1};
        bool temporary = false;
        bool ownHigh = false; // a temporary ID of another process (read from a URI)
    };
    struct Data;
    struct Permanent;
    struct Temporary;
    struct ForeignTemporary;
    void ref() const
    {
        if (d)
            d->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void deref()
    {
        if (d && d->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy(d);
    }
    static void destroy(const Counted* d);
    const Data* data() const;
    const Permanent* permanentData() const; // null when temporary or null
    quint64 temporaryHigh() const;          // 0 when permanent or null
    const Counted* d = nullptr;
};

inline size_t qHash(const ObjectID& id, size_t seed = 0) { return id.hash() ^ seed; }

} // namespace objectstore

template <> struct std::hash<objectstore::ObjectID> {
    size_t operator()(const objectstore::ObjectID& id) const noexcept { return id.hash(); }
};

// A counted pointer moves as its bytes: a QVariant holds an ID in place (no allocation per ID in a
// row of values) and QList moves IDs as memory.
Q_DECLARE_TYPEINFO(objectstore::ObjectID, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(objectstore::ObjectID)
