#include "store/ManagedObjectExtensions.h"

#include "common/logging/KRLog.h"
#include "store/KRCalCalendarStore.h"

using namespace objectstore;

namespace ManagedObjectExtensions {

void discardChanges(ManagedObject& object)
{
    const QVariantMap changed = object.changedValues();
    const QVariantMap saved = object.committedValuesForKeys(changed.keys());
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        const auto* rel = object.entity().relationship(it.key());
        if (rel && rel->isToMany() && it.value().typeId() != QMetaType::QVariantList && !isNullMarker(it.value())) {
            KR_LOG_WARN(QStringLiteral("Unexpected class found in originalValues for a to-many relationship (%1)").arg(QString::fromLatin1(it.value().typeName())));
            continue;
        }
        object.setValue(isNullMarker(it.value()) ? QVariant() : it.value(), it.key());
    }
}

qint64 countOfRelatedProperty(const ManagedObject& object, const QString& key) { return object.countForKey(key); }

QUrl objectURI(const ManagedObject& object) { return object.uriRepresentation(); }

QVariantMap dictionaryRepresentationWithRelatedProperties(const ManagedObject& object, bool withRelationships)
{
    QVariantMap d;
    for (const auto* a : object.entity().attributes()) {
        if (a->isTransient())
            continue;
        const QVariant v = object.valueForKey(a->name());
        if (v.isValid() && !v.isNull())
            d.insert(a->name(), v);
    }
    if (withRelationships) {
        for (const auto* r : object.entity().relationships()) {
            if (r->name() == QLatin1String("syncInfo") || r->isTransient())
                continue;
            if (r->isToMany()) {
                QVariantList ids;
                for (const auto& o : object.objectsForKey(r->name()))
                    ids << QVariant::fromValue(o->objectID());
                d.insert(r->name(), ids);
            } else if (const ObjectID id = object.objectIDForKey(r->name()); !id.isNull()) {
                d.insert(r->name(), QVariant::fromValue(id));
            }
        }
    }
    d.insert(QStringLiteral("objectID"), QVariant::fromValue(object.objectID()));
    d.insert(QStringLiteral("className"), object.entity().className());
    return d;
}

ObjectPtr calendarItemFromDictionaryOfKeysAndValues(const QVariantMap& dictionary, const QString& defaultClass, KRCalCalendarStore* store)
{
    if (!store)
        return nullptr;
    ObjectPtr object;
    const ObjectID id = dictionary.value(QStringLiteral("objectID")).value<ObjectID>();
    if (!id.isNull())
        object = store->objectWithID(id);
    if (!object) {
        const QString cls = dictionary.value(QStringLiteral("className"), defaultClass).toString();
        object = store->insertNewObjectOfType(cls.isEmpty() ? defaultClass : cls);
    }
    if (!object)
        return nullptr;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
        if (it.key() == QLatin1String("objectID") || it.key() == QLatin1String("className"))
            continue;
        if (const auto* rel = object->entity().relationship(it.key())) {
            if (rel->isToMany()) {
                ObjectList members;
                for (const QVariant& v : it.value().toList())
                    if (auto m = store->objectWithID(v.value<ObjectID>()))
                        members.push_back(m);
                object->setObjects(members, it.key());
            } else {
                object->setObject(store->objectWithID(it.value().value<ObjectID>()), it.key());
            }
        } else if (object->entity().attribute(it.key())) {
            object->setValue(it.value(), it.key());
        }
    }
    return object;
}

bool compareDictionaries(const QList<QVariantMap>& dictionaries, const ObjectList& objects)
{
    if (size_t(dictionaries.size()) != objects.size())
        return false;
    for (const auto& o : objects) {
        const QVariantMap mine = dictionaryRepresentationWithRelatedProperties(*o, true);
        if (std::none_of(dictionaries.begin(), dictionaries.end(), [&](const QVariantMap& d) { return d == mine; }))
            return false;
    }
    return true;
}

ObjectPtr shallowCopy(const ManagedObject& object)
{
    auto* ctx = object.managedObjectContext();
    if (!ctx)
        return nullptr;
    ObjectPtr copy = ctx->insertNewObject(object.entity().name());
    for (const auto* a : object.entity().attributes())
        if (!a->isTransient())
            copy->setValue(object.valueForKey(a->name()), a->name());
    for (const auto* r : object.entity().relationships()) {
        if (r->isTransient() || r->name() == QLatin1String("syncInfo"))
            continue;
        if (!r->isToMany())
            copy->setObject(object.objectForKey(r->name()), r->name());
        else if (r->deleteRule() != DeleteRule::Cascade && r->isManyToMany())
            copy->setObjects(object.objectsForKey(r->name()), r->name());
    }
    return copy;
}

QVariant aggregateOperation(const QString& function, const QString& attribute, const QString& entityName, const PredicatePtr& predicate,
                            ManagedObjectContext& context)
{
    FetchRequest r(entityName);
    r.setPredicate(predicate);
    r.setResultType(FetchResultType::Dictionaries);
    r.setPropertiesToFetch({PropertyToFetch(QStringLiteral("result"), attribute, function)});
    Error err;
    const auto rows = context.fetchDictionaries(r, &err);
    if (err || rows.isEmpty()) {
        if (err)
            KR_LOG_ERROR(QStringLiteral("aggregate %1 of %2 failed: %3").arg(function, attribute, err.description()));
        return {};
    }
    return rows.first().value(QStringLiteral("result"));
}

} // namespace ManagedObjectExtensions
