#include "objectstore/ObjectID.h"

#include <QRandomGenerator>
#include <QUuid>

#include <atomic>

namespace objectstore {

namespace {
const QString kScheme = QStringLiteral("x-coredata");
}

struct ObjectID::Data {
    QString entity;
    QString store;   // permanent only
    qint64 pk = 0;   // permanent only
    bool temporary = false;
    quint64 tempHi = 0, tempLo = 0; // temporary only: the UUID's two halves
    size_t hash = 0;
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

ObjectID ObjectID::permanent(const QString& storeUUID, const QString& entityName, qint64 primaryKey)
{
    auto d = std::make_shared<Data>();
    d->entity = entityName;
    d->store = storeUUID;
    d->pk = primaryKey;
    d->hash = std::hash<qint64>()(primaryKey) * 31 + nameHash(entityName);
    ObjectID id;
    id.d = std::move(d);
    return id;
}

ObjectID ObjectID::temporary(const QString& entityName)
{
    static std::atomic<quint64> counter{0};
    auto d = std::make_shared<Data>();
    d->entity = entityName;
    d->temporary = true;
    d->tempHi = processHalf();
    d->tempLo = ++counter;
    d->hash = std::hash<quint64>()(d->tempLo) ^ (d->tempHi * 0x9E3779B97F4A7C15ull);
    ObjectID id;
    id.d = std::move(d);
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
        auto d = std::make_shared<Data>();
        d->entity = entity;
        d->temporary = true;
        for (int i = 0; i < 8; ++i) {
            d->tempHi = (d->tempHi << 8) | static_cast<uchar>(raw[i]);
            d->tempLo = (d->tempLo << 8) | static_cast<uchar>(raw[8 + i]);
        }
        d->hash = std::hash<quint64>()(d->tempLo) ^ (d->tempHi * 0x9E3779B97F4A7C15ull);
        ObjectID id;
        id.d = std::move(d);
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
QString ObjectID::entityName() const { return d ? d->entity : QString(); }
QString ObjectID::storeUUID() const { return d ? d->store : QString(); }
qint64 ObjectID::primaryKey() const { return d ? d->pk : 0; }
QString ObjectID::temporaryIdentifier() const { return d && d->temporary ? uuidText(d->tempHi, d->tempLo) : QString(); }

QString ObjectID::uriString() const
{
    if (!d)
        return {};
    if (isTemporaryID())
        return kScheme + QStringLiteral(":///") + d->entity + QStringLiteral("/t") + temporaryIdentifier();
    return kScheme + QStringLiteral("://") + d->store + QLatin1Char('/') + d->entity + QStringLiteral("/p")
        + QString::number(d->pk);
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
    if (d->hash != o.d->hash || d->pk != o.d->pk)
        return false;
    return d->temporary == o.d->temporary && d->tempLo == o.d->tempLo && d->tempHi == o.d->tempHi
        && d->entity == o.d->entity && d->store == o.d->store;
}

bool ObjectID::operator<(const ObjectID& o) const
{
    if (!d || !o.d)
        return !d && o.d;
    if (d->pk != o.d->pk)
        return d->pk < o.d->pk;
    if (d->entity != o.d->entity)
        return d->entity < o.d->entity;
    if (d->tempLo != o.d->tempLo)
        return d->tempLo < o.d->tempLo;
    if (d->tempHi != o.d->tempHi)
        return d->tempHi < o.d->tempHi;
    return d->store < o.d->store;
}

size_t ObjectID::hash() const { return d ? d->hash : 0; }

} // namespace objectstore
