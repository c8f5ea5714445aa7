/*
 * Builds, parses, compares and prints object identifiers that share one immutable data block, so
 * copies are cheap. An identifier is permanent (store, entity and a number), temporary (entity and
 * a random UUID) or null, when it has no data. The factories fill the block and its hash once;
 * accessors return empty values for null. The URI text is the exchange form, which the parser
 * turns back into an equal identifier or a null one.
 */
#include "platform/objectstore/ObjectID.h"

#include <QUuid>

namespace objectstore {

namespace {
const QString kScheme = QStringLiteral("x-coredata");
}

struct ObjectID::Data {
    QString entity;
    QString store;   // permanent only
    qint64 pk = 0;   // permanent only
    QString temp;    // temporary only
    size_t hash = 0;
};

// storeUUID is kept as passed and must already be lower case, because fromURIString lowers it and
// equality is case-sensitive.
ObjectID ObjectID::permanent(const QString& storeUUID, const QString& entityName, qint64 primaryKey)
{
    auto d = std::make_shared<Data>();
    d->entity = entityName;
    d->store = storeUUID;
    d->pk = primaryKey;
    // The store is left out, so equal keys of one entity in two stores share a hash and are told
    // apart by operator==.
    d->hash = std::hash<qint64>()(primaryKey) * 31 + qHash(entityName);
    ObjectID id;
    id.d = std::move(d);
    return id;
}

ObjectID ObjectID::temporary(const QString& entityName)
{
    auto d = std::make_shared<Data>();
    d->entity = entityName;
    d->temp = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    d->hash = qHash(d->temp);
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
    // "ab12/Note/p7" splits into three parts, and "/Note/tXYZ" does too, with an empty first one.
    // The key needs a character after its letter, as an empty temp would make the identifier look
    // permanent.
    if (parts.size() != 3 || parts[1].isEmpty() || parts[2].size() < 2)
        return {};
    // URL hosts are case-insensitive (QUrl lowercases them): store UUIDs are kept in lower case.
    const QString store = parts[0].toLower();
    const QString& entity = parts[1];
    const QString key = parts[2];
    if (store.isEmpty()) {
        if (key[0] != QLatin1Char('t'))
            return {};
        auto d = std::make_shared<Data>();
        d->entity = entity;
        d->temp = key.mid(1);
        d->hash = qHash(d->temp);
        ObjectID id;
        id.d = std::move(d);
        return id;
    }
    if (key[0] != QLatin1Char('p'))
        return {};
    bool ok = false;
    const qint64 pk = key.mid(1).toLongLong(&ok);
    // Rejects zero and negative numbers; 0 is what temporary and null identifiers report.
    if (!ok || pk <= 0)
        return {};
    return permanent(store, entity, pk);
}

ObjectID ObjectID::fromURI(const QUrl& uri)
{
    return fromURIString(uri.toString(QUrl::FullyEncoded));
}

bool ObjectID::isTemporaryID() const { return d && !d->temp.isEmpty(); }
QString ObjectID::entityName() const { return d ? d->entity : QString(); }
QString ObjectID::storeUUID() const { return d ? d->store : QString(); }
qint64 ObjectID::primaryKey() const { return d ? d->pk : 0; }
QString ObjectID::temporaryIdentifier() const { return d ? d->temp : QString(); }

QString ObjectID::uriString() const
{
    if (!d)
        return {};
    if (isTemporaryID())
        return kScheme + QStringLiteral(":///") + d->entity + QStringLiteral("/t") + d->temp;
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
    // Cheap number checks settle most mismatches before the strings are compared.
    if (d->hash != o.d->hash || d->pk != o.d->pk)
        return false;
    return d->temp == o.d->temp && d->entity == o.d->entity && d->store == o.d->store;
}

// Null sorts first, then temporaries, whose key is 0, before permanent identifiers with positive
// keys. It compares the same fields as operator==, so neither orders before the other exactly when
// they are equal.
bool ObjectID::operator<(const ObjectID& o) const
{
    if (!d || !o.d)
        return !d && o.d;
    if (d->pk != o.d->pk)
        return d->pk < o.d->pk;
    if (d->entity != o.d->entity)
        return d->entity < o.d->entity;
    if (d->temp != o.d->temp)
        return d->temp < o.d->temp;
    return d->store < o.d->store;
}

size_t ObjectID::hash() const { return d ? d->hash : 0; }

} // namespace objectstore
