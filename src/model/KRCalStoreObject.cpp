/*
 * Resolves an object's own store through its context and supplies what entity classes share: last
 * saved values, colours kept as number arrays and attribute copies. The krmodel functions reach
 * relationships by key, so they serve differing owners, such as calendars and tags. The tombstone
 * writer builds on them: it walks the object's sync records and hands those that qualify to
 * KRDeletedItem.
 */
#include "model/KRCalStoreObject.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRSyncAccount.h"
#include "objectstore/ManagedObjectContext.h"

#include <QtDebug>

using namespace objectstore;

KRModelStore* KRCalStoreObject::store() const
{
    return KRModelStore::storeReferenceForContext(managedObjectContext());
}

QVariant KRCalStoreObject::committedValueForKey(const QString& key) const
{
    return committedValuesForKeys({key}).value(key, nullMarker());
}

bool KRCalStoreObject::deletionBookkeepingSuspended() const
{
    // Asked first because it needs no store. An object without a store counts as not suspended, so
    // callers still check store() for null.
    if (KRModelStore::MigrationIsInProgress())
        return true;
    KRModelStore* s = store();
    return s && s->currentAction() == KRModelStore::MergingBackgroundSave;
}

QColor KRCalStoreObject::colorForKey(const QString& key) const
{
    const QVariant v = valueForKey(key);
    if (v.canConvert<QVariantList>())
        return krmodel::colorWithArray(v.toList());
    // A nil attribute gives an invalid QColor, and setColor writes nil for an invalid one, so "no
    // colour" survives the round trip.
    return {};
}

void KRCalStoreObject::setColor(const QColor& color, const QString& key)
{
    setValue(color.isValid() ? QVariant(krmodel::arrayFromColor(color)) : QVariant(), key);
}

void KRCalStoreObject::copyPropertiesFromObject(const ManagedObject& source, bool force, const QSet<QString>& skipKeys)
{
    if (!force && !entity().isKindOfEntity(&source.entity())) {
        qWarning().noquote() << QStringLiteral("copyPropertiesFromObject: %1 is not a kind of %2; nothing copied").arg(entityName(), source.entityName());
        return;
    }
    copyAttributeValues(source, skipKeys);
}

namespace krmodel {

std::vector<std::shared_ptr<KRAbstractSyncInfo>> syncInfoOf(const ManagedObject* object)
{
    // Entities without a syncInfo relationship give an empty list here, so callers needn't know
    // which classes carry records.
    if (!object || !object->entity().relationship(QStringLiteral("syncInfo")))
        return {};
    return object->objectsForKey<KRAbstractSyncInfo>(QStringLiteral("syncInfo"));
}

bool changedOutsideIgnoreSet(const ManagedObject* object, const QSet<QString>& ignored)
{
    const QStringList keys = object->changedKeys();
    if (keys.isEmpty())
        return false;
    for (const QString& key : keys)
        if (!ignored.contains(key))
            return true;
    return false;
}

ObjectList calendarItemsOf(const ManagedObject* owner)
{
    ObjectList items;
    for (const char* key : {"tasks", "events", "calNotes"})
        for (auto& item : owner->objectsForKey(QString::fromLatin1(key)))
            items.push_back(item);
    return items;
}

std::vector<std::shared_ptr<KRSyncAccount>> allSyncAccounts(const KRCalStoreObject* object)
{
    KRModelStore* s = object ? object->store() : nullptr;
    if (!s)
        return {};
    return s->fetchObjects<KRSyncAccount>({}, {}, true);
}

void writeDeletedItemRecords(KRCalStoreObject* object, bool requireStorageUID, bool withObjectInfo)
{
    KRModelStore* s = object->store();
    if (!s)
        return;
    for (auto& record : syncInfoOf(object)) {
        auto account = record->account();
        if (!account || s->ignoresAccount(account.get()) || record->uid().isEmpty())
            continue;
        // With requireStorageUID, a record must have both a uid and a storage identifier to leave
        // a tombstone; otherwise the uid is enough.
        if (requireStorageUID && account->storageUIDFor(*record).isEmpty())
            continue;
        KRDeletedItem::insertForRecord(s, *record, object->className(), withObjectInfo);
    }
}

} // namespace krmodel
