/*
 * Works on any stored object through its entity description: one half reverts, exports, imports
 * and compares an object's properties and runs one aggregate, the other half copies objects. The
 * dictionary written by the export is the form that the import and the comparison read, with
 * related objects given by ID. A deep copy runs in a fixed order: collect the owned objects, copy
 * each shallowly, then repoint the links once all the copies exist.
 */
#include "store/ManagedObjectExtensions.h"

#include "common/logging/KRLog.h"
#include "objectstore/ManagedObject.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStoreImpl.h"

using namespace objectstore;

namespace ManagedObjectExtensions {

void discardChanges(ManagedObject& object)
{
    const QVariantMap changed = object.changedValues();
    const QVariantMap saved = object.committedValuesForKeys(changed.keys());
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        const auto* rel = object.entity().relationship(it.key());
        // A to-many value must be a list or the null marker; anything else is logged and left as
        // it is, while the remaining keys are still put back.
        if (rel && rel->isToMany() && it.value().typeId() != QMetaType::QVariantList && !isNullMarker(it.value())) {
            KR_LOG_WARN(QStringLiteral("Unexpected class found in originalValues for a to-many relationship (%1)").arg(QString::fromLatin1(it.value().typeName())));
            continue;
        }
        // The null marker stands for a saved null and becomes an invalid QVariant here, so the
        // marker itself is not stored as a value.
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
        // Null attributes get no key. An import touches only the keys it finds, so reading this
        // dictionary back into an object leaves such an attribute as it is rather than clearing
        // it.
        if (v.isValid() && !v.isNull())
            d.insert(a->name(), v);
    }
    if (withRelationships) {
        for (const auto* r : object.entity().relationships()) {
            if (r->name() == QLatin1String("syncInfo") || r->isTransient())
                continue;
            // An empty to-many still gets its key, with an empty list, while an empty to-one gets
            // none. Read back, the first empties the relationship and the second leaves it alone.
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
    // A missing entry yields a null ID. That case, and an ID for which the store returns no
    // object, both go on to the insertion below.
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
                // The list replaces the whole membership: with IDs A, B and C of which B can't be
                // resolved, the object ends up with A and C, whatever it held before.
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
        // The object's own ID is part of its dictionary, so an object with equal values but
        // another ID is no match. Relationships are included, so the given dictionaries need to
        // have been made with them.
        const QVariantMap mine = dictionaryRepresentationWithRelatedProperties(*o, true);
        if (std::none_of(dictionaries.begin(), dictionaries.end(), [&](const QVariantMap& d) { return d == mine; }))
            return false;
    }
    return true;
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
    // A failed fetch and one without rows both give an invalid QVariant; only the failure is
    // logged.
    if (err || rows.isEmpty()) {
        if (err)
            KR_LOG_ERROR(QStringLiteral("aggregate %1 of %2 failed: %3").arg(function, attribute, err.description()));
        return {};
    }
    return rows.first().value(QStringLiteral("result"));
}

} // namespace ManagedObjectExtensions

namespace QXCopying {

namespace {
const QString kSyncInfoKey = QStringLiteral("syncInfo");

bool isCopied(const RelationshipDescription& r) { return !r.isTransient() && r.name() != kSyncInfoKey; }

// A related object that can be related to one owner only: it would move to the copy.
bool relatedHasOneOwner(const RelationshipDescription& r)
{
    // Judged from the other side: a member whose inverse is a to-one can point at one owner. A
    // many-to-many has a to-many inverse, and a relationship without an inverse counts as
    // shareable.
    const auto* inverse = r.inverseRelationship();
    return inverse && !inverse->isToMany();
}

// Sets target's relationships from source's, each related object replaced by the map's object
// for its ID. An unmapped object stays where target may share it with source: always when
// target is source, else only where it can have several owners. An unmapped to-one stays as
// target has it.
void repoint(ManagedObject& target, const ManagedObject& source, const ObjectsByID& map)
{
    const bool sameObject = &target == &source;
    for (const auto* r : source.entity().relationships()) {
        if (!isCopied(*r))
            continue;
        if (!r->isToMany()) {
            const ObjectID id = source.objectIDForKey(r->name());
            if (!id.isNull() && map.contains(id))
                target.setObject(map.value(id), r->name());
            continue;
        }
        // Say source holds M1 and M2 and the map turns M1 into C1. Source itself, or a copy that
        // may share M2, gets C1 and M2; a copy that may not share it gets C1 alone.
        const bool keepUnmapped = sameObject || !relatedHasOneOwner(*r);
        const ObjectList members = source.objectsForKey(r->name());
        ObjectList repointed;
        repointed.reserve(members.size());
        // A separate target is written even when the list is empty; the object itself only when a
        // member was replaced, so relationships the map doesn't touch are not set again.
        bool changed = !sameObject;
        for (const auto& m : members) {
            if (auto mapped = map.value(m->objectID())) {
                repointed.push_back(mapped);
                changed = true;
            } else if (keepUnmapped) {
                repointed.push_back(m);
            }
        }
        if (changed)
            target.setObjects(repointed, r->name());
    }
}

void collectOwned(const ManagedObject& object, ObjectsByID& owned)
{
    for (const auto* r : object.entity().relationships()) {
        // Ownership is read from the delete rule: what would be deleted along with the object is
        // copied along with it.
        if (r->deleteRule() != DeleteRule::Cascade || !isCopied(*r))
            continue;
        if (!r->isToMany()) {
            if (auto partner = object.objectForKey(r->name()))
                owned.insert(partner->objectID(), partner);
            continue;
        }
        for (const auto& m : object.objectsForKey(r->name())) {
            // Each object once, even where ownership runs in a circle.
            if (owned.contains(m->objectID()))
                continue;
            // Recorded before descending, so that the check above ends a circle at the first
            // object met twice.
            owned.insert(m->objectID(), m);
            collectOwned(*m, owned);
        }
    }
}

// The shallow copy. To-one links to objects of `repointedLater` are left empty: joining the
// copy to an original for a moment would take it from that original's to-many, where the
// model may treat it as removed.
ObjectPtr copyOf(const ManagedObject& object, const ObjectsByID* repointedLater)
{
    auto* ctx = object.managedObjectContext();
    if (!ctx)
        return nullptr;
    ObjectPtr copy = ctx->insertNewObject(object.entity().name());
    for (const auto* a : object.entity().attributes())
        if (!a->isTransient())
            copy->setValue(object.valueForKey(a->name()), a->name());
    for (const auto* r : object.entity().relationships()) {
        // A member or partner that can have one owner only would leave the original.
        if (!isCopied(*r) || relatedHasOneOwner(*r))
            continue;
        if (r->isToMany()) {
            // Members that are to be replaced by copies may be in this list for now; in a deep
            // copy, repoint sets the whole list anew.
            copy->setObjects(object.objectsForKey(r->name()), r->name());
            continue;
        }
        const ObjectID partner = object.objectIDForKey(r->name());
        if (!repointedLater || !repointedLater->contains(partner))
            copy->setObject(object.objectForKey(r->name()), r->name());
    }
    return copy;
}
} // namespace

ObjectPtr shallowCopyWithZone(const ManagedObject& object) { return copyOf(object, nullptr); }

ObjectsByID ownedIDs(const ManagedObject& object)
{
    ObjectsByID owned;
    collectOwned(object, owned);
    // An object that owns itself through a circle is not its own copy.
    owned.remove(object.objectID());
    return owned;
}

void setRelationshipsToObjectsByIDs(ManagedObject& object, const ObjectsByID& objectsByID) { repoint(object, object, objectsByID); }

ObjectPtr deepCopyWithZone(const ManagedObject& object)
{
    const ObjectsByID originals = ownedIDs(object);
    // The owned copies' links to the original itself lead to its copy.
    ObjectsByID withOriginal = originals;
    // Only the key matters here, since copyOf just asks whether an ID is contained; the copy that
    // belongs to it doesn't exist yet.
    withOriginal.insert(object.objectID(), nullptr);
    ObjectPtr copy = copyOf(object, &withOriginal);
    if (!copy)
        return nullptr;
    ObjectsByID copies;
    for (auto it = originals.begin(); it != originals.end(); ++it)
        if (auto c = copyOf(*it.value(), &withOriginal))
            copies.insert(it.key(), c);
    // `copies` stays without the object itself because the last loop looks up each of its keys in
    // `originals`, which doesn't hold that ID.
    ObjectsByID map = copies;
    map.insert(object.objectID(), copy);
    repoint(*copy, object, map);
    // Needs the complete map: if T owns A and A links back to T, copyOf left that link empty in
    // A's copy, and it is set here, now that T's copy is known.
    for (auto it = copies.begin(); it != copies.end(); ++it)
        repoint(*it.value(), *originals.value(it.key()), map);
    return copy;
}

} // namespace QXCopying
