#include "objectstore/ObjectID.h"

#include <QRandomGenerator>
#include <QUuid>

#include <atomic>

namespace objectstore {

namespace {
const QString kScheme = QStringLiteral("x-coredata");
}

// An object is made with an ID, so the kinds keep only their own parts: an import makes
// thousands of temporary ones, whose UUID's high half is this process's (processHalf) and whose
// hash is cheap to make again.
struct ObjectID::Data : ObjectID::Counted {
    QString entity;
    quint64 key = 0; // a permanent ID's primary key, a temporary one's UUID's low half
};
struct ObjectID::Permanent : ObjectID::Data {
    size_t hash = 0;
    QString store;
};
struct ObjectID::Temporary : ObjectID::Data {
};
struct ObjectID::ForeignTemporary : ObjectID::Temporary {
    quint64 high = 0; // the UUID's high half
};

namespace {

// Temporary IDs: a random per-process half and a counter, so that making one costs no system call.
quint64 processHalf()
{
    static const quint64 half = QRandomGenerator::system()->generate64();
    return half;
}

// A permanent ID's share of its entity name in the hash: a plain walk of the few characters (one
// is made for every fetched row and to-one; qHash's seeded hashing cost several times more).
size_t nameHash(const QString& name)
{
    size_t h = 0;
    for (const QChar c : name)
        h = h * 31 + c.unicode();
    return h;
}

size_t temporaryHash(quint64 high, quint64 low)
{
    return std::hash<quint64>()(low) ^ (high * 0x9E3779B97F4A7C15ull);
}

QString uuidText(quint64 hi, quint64 lo)
{
    uchar bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uchar>(hi >> (56 - 8 * i));
        bytes[8 + i] = static_cast<uchar>(lo >> (56 - 8 * i));
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes, 16)).toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

void ObjectID::destroy(const Counted* d)
{
    if (d->ownHigh)
        delete static_cast<const ForeignTemporary*>(d);
    else if (d->temporary)
        delete static_cast<const Temporary*>(d);
    else
        delete static_cast<const Permanent*>(d);
}

const ObjectID::Data* ObjectID::data() const { return static_cast<const Data*>(d); }

ObjectID ObjectID::permanent(const QString& storeUUID, const QString& entityName, qint64 primaryKey)
{
    auto* d = new Permanent;
    d->entity = entityName;
    d->store = storeUUID;
    d->key = static_cast<quint64>(primaryKey);
    d->hash = std::hash<qint64>()(primaryKey) * 31 + nameHash(entityName);
    ObjectID id;
    id.d = d;
    return id;
}

ObjectID ObjectID::temporary(const QString& entityName)
{
    static std::atomic<quint64> counter{0};
    auto* d = new Temporary;
    d->entity = entityName;
    d->temporary = true;
    d->key = ++counter;
    ObjectID id;
    id.d = d;
    return id;
}

ObjectID ObjectID::fromURIString(const QString& uri)
{
    if (uri.contains(QLatin1String(":::")))
        return {};
    const QString prefix = kScheme + QStringLiteral("://");
    if (!uri.startsWith(prefix))
        return {};
    const QString rest = uri.mid(prefix.size()); // STORE/Entity/pN or /Entity/tUUID
    const QStringList parts = rest.split(QLatin1Char('/'));
    if (parts.size() != 3 || parts[1].isEmpty() || parts[2].size() < 2)
        return {};
    // URL hosts are case-insensitive (QUrl lowercases them): store UUIDs are kept in lower case.
    const QString store = parts[0].toLower();
    const QString& entity = parts[1];
    const QString key = parts[2];
    if (store.isEmpty()) {
        if (key[0] != QLatin1Char('t'))
            return {};
        const QUuid uuid(QStringView(key).mid(1));
        if (uuid.isNull())
            return {};
        const QByteArray raw = uuid.toRfc4122();
        quint64 high = 0;
        quint64 low = 0;
        for (int i = 0; i < 8; ++i) {
            high = (high << 8) | static_cast<uchar>(raw[i]);
            low = (low << 8) | static_cast<uchar>(raw[8 + i]);
        }
        Temporary* d = nullptr;
        if (high == processHalf()) {
            d = new Temporary;
        } else {
            auto* foreign = new ForeignTemporary;
            foreign->high = high;
            foreign->ownHigh = true;
            d = foreign;
        }
        d->entity = entity;
        d->temporary = true;
        d->key = low;
        ObjectID id;
        id.d = d;
        return id;
    }
    if (key[0] != QLatin1Char('p'))
        return {};
    bool ok = false;
    const qint64 pk = key.mid(1).toLongLong(&ok);
    if (!ok || pk <= 0)
        return {};
    return permanent(store, entity, pk);
}

ObjectID ObjectID::fromURI(const QUrl& uri)
{
    return fromURIString(uri.toString(QUrl::FullyEncoded));
}

bool ObjectID::isTemporaryID() const { return d && d->temporary; }
QString ObjectID::entityName() const { return d ? data()->entity : QString(); }
const ObjectID::Permanent* ObjectID::permanentData() const
{
    return d && !d->temporary ? static_cast<const Permanent*>(d) : nullptr;
}

quint64 ObjectID::temporaryHigh() const
{
    if (!d || !d->temporary)
        return 0;
    return d->ownHigh ? static_cast<const ForeignTemporary*>(d)->high : processHalf();
}

QString ObjectID::storeUUID() const { return d && !d->temporary ? permanentData()->store : QString(); }
qint64 ObjectID::primaryKey() const { return d && !d->temporary ? static_cast<qint64>(data()->key) : 0; }
QString ObjectID::temporaryIdentifier() const { return d && d->temporary ? uuidText(temporaryHigh(), data()->key) : QString(); }

QString ObjectID::uriString() const
{
    if (!d)
        return {};
    if (isTemporaryID())
        return kScheme + QStringLiteral(":///") + data()->entity + QStringLiteral("/t") + temporaryIdentifier();
    return kScheme + QStringLiteral("://") + permanentData()->store + QLatin1Char('/') + data()->entity + QStringLiteral("/p")
        + QString::number(primaryKey());
}

QUrl ObjectID::uriRepresentation() const
{
    return d ? QUrl(uriString()) : QUrl();
}

bool ObjectID::operator==(const ObjectID& o) const
{
    if (d == o.d)
        return true;
    if (!d || !o.d)
        return false;
    if (data()->key != o.data()->key || d->temporary != o.d->temporary || hash() != o.hash() || data()->entity != o.data()->entity)
        return false;
    return d->temporary ? temporaryHigh() == o.temporaryHigh() : permanentData()->store == o.permanentData()->store;
}

bool ObjectID::operator<(const ObjectID& o) const
{
    if (!d || !o.d)
        return !d && o.d;
    // Temporary IDs first (as primary key 0), then by key, entity and the rest.
    if (primaryKey() != o.primaryKey())
        return primaryKey() < o.primaryKey();
    if (data()->entity != o.data()->entity)
        return data()->entity < o.data()->entity;
    if (d->temporary != o.d->temporary)
        return d->temporary;
    if (data()->key != o.data()->key)
        return data()->key < o.data()->key;
    if (d->temporary)
        return temporaryHigh() < o.temporaryHigh();
    return permanentData()->store < o.permanentData()->store;
}

size_t ObjectID::hash() const
{
    if (!d)
        return 0;
    return d->temporary ? temporaryHash(temporaryHigh(), data()->key) : permanentData()->hash;
}

} // namespace objectstore
