#include "sync/core/SyncRecordLookup.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"

void SyncRecordLookup::load(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QStringList& classNames)
{
    m_records.clear();
    if (!store || !account)
        return;
    for (const QString& className : classNames) {
        auto& byUID = m_records[className];
        for (const auto& object : store->objectsForFetchRequest(store->syncInfoFetchRequestForObjectsOfType(className, account)))
            if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object); record && !record->uid().isEmpty())
                byUID.insert(record->uid(), record);
    }
}

std::shared_ptr<KRAbstractSyncInfo> SyncRecordLookup::record(const QString& uid, const QString& className) const
{
    auto record = m_records.value(className).value(uid);
    return record && !record->isDeleted() ? record : nullptr;
}

objectstore::ObjectPtr SyncRecordLookup::source(const QString& uid, const QString& className) const
{
    const auto found = record(uid, className);
    auto object = found ? found->sourceObject() : nullptr;
    return object && !object->isDeleted() ? object : nullptr;
}

void SyncRecordLookup::remember(const QString& uid, const QString& className, const std::shared_ptr<KRAbstractSyncInfo>& record)
{
    if (record && m_records.contains(className))
        m_records[className].insert(uid, record);
}

std::shared_ptr<KRAbstractSyncInfo> SyncRecordLookup::attach(const QString& uid, const objectstore::ObjectPtr& object, KRSyncAccount* account)
{
    if (!object)
        return nullptr;
    const QString className = object->entityName();
    auto found = record(uid, className);
    if (!found && account)
        found = account->addSyncInfoForObject(object, KRNeedsSyncClear);
    if (!found)
        return nullptr;
    found->setUid(uid);
    remember(uid, className, found);
    return found;
}
