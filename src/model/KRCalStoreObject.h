#include "objectstore/ManagedObject.h"

#pragma once
// The base of every entity class of the store (the KRCalCalendarStoreObject protocol) and the
// sync protocols. Entities reach "their" store through their own context.

#include <QColor>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class KRModelStore;
class KRAbstractSyncInfo;
class KRSyncAccount;

using KRObjectPtr = objectstore::ObjectPtr;

class KRCalStoreObject : public objectstore::ManagedObject {
public:
    // The store registered for this object's context; null when there is none.
    KRModelStore* store() const;
    QString className() const { return entityName(); }

    // Store hooks, called by the save processing (KRModelStore::runSaveProcessing).
    // calendarStoreWillInsert: once per save for an object inserted since the last save.
    // calendarStoreWillSave: for an object changed since the last save and not inserted; each
    // implementation does nothing for a deleted object.
    virtual void calendarStoreWillInsert(KRModelStore* store) { (void)store; }
    virtual void calendarStoreWillSave(KRModelStore* store) { (void)store; }

    // Keys changed since the last save.
    QStringList changedKeys() const { return ManagedObject::changedKeys(); }
    bool keyChanged(const QString& key) const { return isChangedKey(key); }
    // The last saved value of a property (nullMarker() when it was nil).
    QVariant committedValueForKey(const QString& key) const;

    template <class T = objectstore::ManagedObject> std::shared_ptr<T> self()
    {
        return std::static_pointer_cast<T>(shared_from_this());
    }
    template <class T = objectstore::ManagedObject> std::shared_ptr<const T> self() const
    {
        return std::static_pointer_cast<const T>(shared_from_this());
    }

    // True while deletion bookkeeping must not run: a migration is in progress or the store is
    // merging a background save (the deletion was handled where it was made).
    bool deletionBookkeepingSuspended() const;

    // Colour attributes are stored as arrays of four numbers.
    QColor colorForKey(const QString& key) const;
    void setColor(const QColor& color, const QString& key);
    // Copies every stored attribute (no relationship) of the source except the skipped keys.
    // Without force the receiver must be of the source's class or a subclass (else a warning and
    // nothing); with force only the attributes the receiver also has are copied.
    void copyPropertiesFromObject(const objectstore::ManagedObject& source, bool force = false, const QSet<QString>& skipKeys = {});

    // Sets a value without a change announcement, as the hooks do for derived caches.
    void setQuietly(const QVariant& value, const QString& key) { setPrimitiveValue(value, key); }

    friend class KRModelStore;
};

// Entities that carry sync records: one record per account in `syncInfo`.
class KRSyncableObjectProtocol {
public:
    virtual ~KRSyncableObjectProtocol() = default;
    // The accounts that get a record when the object is inserted.
    virtual std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const = 0;
    // YES when this save must mark the object's records as changed.
    virtual bool shouldUpdateSyncInfoRecordsOnSave() const = 0;
};

// Objects with a sync identifier of their own, reused by the cloud account's record. Adopted
// beside KRSyncableObjectProtocol (kept apart so that a class reaching the sync protocol through
// its base and this one through itself has one sync-protocol base only).
class KRUniversallySyncableObjectProtocol {
public:
    virtual ~KRUniversallySyncableObjectProtocol() = default;
    virtual QString uid() const = 0;
};

namespace krmodel {

// The object's sync records.
std::vector<std::shared_ptr<KRAbstractSyncInfo>> syncInfoOf(const objectstore::ManagedObject* object);
// The ignore-set rule: NO without changed keys or when every changed key is in the set.
bool changedOutsideIgnoreSet(const objectstore::ManagedObject* object, const QSet<QString>& ignored);
// The tasks, events and notes of a calendar or a tag, in that order.
objectstore::ObjectList calendarItemsOf(const objectstore::ManagedObject* owner);
// Every account in the object's store.
std::vector<std::shared_ptr<KRSyncAccount>> allSyncAccounts(const KRCalStoreObject* object);
// Tombstones for the object's records whose uid is set and whose account the store does not
// ignore (the shared variant of calendars, contexts, tags, smart groups, locations, beacons):
// requireStorageUID also skips records without a storage identifier; withObjectInfo fills it.
void writeDeletedItemRecords(KRCalStoreObject* object, bool requireStorageUID, bool withObjectInfo);

} // namespace krmodel

namespace krmodel {
// Attribute and relationship options for the entity definitions.
inline objectstore::AttributeOptions withDefault(QVariant value)
{
    objectstore::AttributeOptions o;
    o.defaultValue = std::move(value);
    return o;
}
inline objectstore::AttributeOptions indexedAttribute()
{
    objectstore::AttributeOptions o;
    o.indexed = true;
    return o;
}
inline objectstore::AttributeOptions transientAttribute()
{
    objectstore::AttributeOptions o;
    o.transient = true;
    return o;
}
inline objectstore::AttributeOptions transformedBy(const QString& transformer)
{
    objectstore::AttributeOptions o;
    o.transformer = transformer;
    return o;
}
inline objectstore::RelationshipOptions orderedRelationship()
{
    objectstore::RelationshipOptions o;
    o.ordered = true;
    return o;
}
} // namespace krmodel
