/*
 * Keeps sync records in memory by item class and UID, so that a sync can match many incoming items
 * without a fetch for each. A class is loaded either whole or for a given list of UIDs, and the
 * lookup remembers which, so that a missing record can be told from one that was not asked for.
 * Lookups then read the maps and pass over deleted objects, while newly attached records are added
 * so that later lookups find them. Load a class before looking up or remembering records in it. A
 * separate query finds records that have no UID yet but carry a given mark.
 */
#include "sync/core/SyncRecordLookup.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRSyncAccount.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStore.h"

void SyncRecordLookup::load(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QStringList& classNames)
{
    // Comes before the null check, so a call without a store or account does not leave the
    // previous load in place.
    clear();
    if (!store || !account)
        return;
    for (const QString& className : classNames) {
        // Creates the entry even when no record is found, which is how knows() tells a loaded,
        // empty class from one that was not loaded.
        auto& byUID = m_records[className];
        for (const auto& object : store->objectsForFetchRequest(store->syncInfoFetchRequestForObjectsOfType(className, account)))
            if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object); record && !record->uid().isEmpty())
                byUID.insert(record->uid(), record);
    }
}

void SyncRecordLookup::loadUIDs(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QString& className, const QStringList& uids)
{
    loadUIDs(store, account, QStringList{className}, uids);
}

void SyncRecordLookup::loadUIDs(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QStringList& classNames, const QStringList& uids)
{
    // Only the named classes are dropped; others stay loaded. Without a store or account, knows()
    // then answers false for these, whatever is left in m_knownUIDs, because it tests m_records
    // first.
    for (const QString& className : classNames)
        m_records.remove(className);
    if (!store || !account || classNames.isEmpty())
        return;
    // Holds the UIDs asked for, not those found. After loading a and b where only a has a record,
    // b is known with a null record, while c is unknown.
    const QSet<QString> known(uids.begin(), uids.end());
    for (const QString& className : classNames) {
        m_records[className];
        m_knownUIDs[className] = known;
    }
    if (uids.isEmpty())
        return;
    // Classes whose records share an entity are read together, then sorted by their item's class.
    std::map<QString, QStringList> byRecordEntity;
    for (const QString& className : classNames)
        byRecordEntity[KRCalCalendarStore::syncInfoClassForClass(className)] << className;
    const QVariant uidList(QVariantList(uids.begin(), uids.end()));
    for (const auto& [entity, kinds] : byRecordEntity) {
        const auto request = store->syncInfoFetchRequestForObjectsOfType(kinds.first(), account);
        // Replaces the predicate made for the first class with one covering all classes of this
        // entity, so the account condition has to be repeated here.
        request->setPredicate(objectstore::Predicate::fromFormat(QStringLiteral("objectType IN %@ AND account == %@ AND uid IN %@"),
                                                                 {QVariant(QVariantList(kinds.begin(), kinds.end())), objectstore::objectVariant(account), uidList}));
        for (const auto& object : store->objectsForFetchRequest(request)) {
            const auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object);
            if (!record || record->uid().isEmpty())
                continue;
            if (const auto byUID = m_records.find(record->objectType()); byUID != m_records.end() && kinds.contains(record->objectType()))
                byUID->insert(record->uid(), record);
        }
    }
}

bool SyncRecordLookup::knows(const QString& uid, const QString& className) const
{
    if (!m_records.contains(className))
        return false;
    const auto known = m_knownUIDs.constFind(className);
    // No UID set means the class was loaded whole, so every UID counts as known.
    return known == m_knownUIDs.cend() || known->contains(uid);
}

std::shared_ptr<KRAbstractSyncInfo> SyncRecordLookup::record(const QString& uid, const QString& className) const
{
    auto record = m_records.value(className).value(uid);
    // A record can be deleted after it was loaded and still sit in the map, so this is checked at
    // each lookup.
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
    // A class that was not loaded must not gain an entry here: with no UID set beside it, knows()
    // would take that single record for a complete load.
    if (!record || !m_records.contains(className))
        return;
    m_records[className].insert(uid, record);
    // Present only after a load by UIDs; without this, knows() would deny the UID just added.
    if (auto known = m_knownUIDs.find(className); known != m_knownUIDs.end())
        known->insert(uid);
}

// Returns the live record already held for the UID, or else has the account create one for the
// object. Null comes back when there is no object, or no record and no account to create it. When
// the class was not loaded, the record is still returned but not kept.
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

namespace {
const QString kSourceKey = QStringLiteral("sourceObject");
} // namespace

// Fetches the source objects of many records in one call, so that later source() calls need not
// load them one by one. Only records already in the lookup count; unknown UIDs, deleted records
// and records without a source are skipped.
void SyncRecordLookup::prefetchSources(KRCalCalendarStore* store, const QStringList& uids, const QString& className,
                                       const QStringList& relationships) const
{
    const auto byUID = m_records.constFind(className);
    if (!store || byUID == m_records.cend())
        return;
    std::vector<objectstore::ObjectID> ids;
    ids.reserve(size_t(uids.size()));
    for (const QString& uid : uids) {
        const auto record = byUID->value(uid);
        if (!record || record->isDeleted())
            continue;
        // Asks for the source's ID rather than the object, since touching each source here would
        // defeat the joint fetch below.
        if (const objectstore::ObjectID id = record->objectIDForKey(kSourceKey); !id.isNull())
            ids.push_back(id);
    }
    if (ids.empty())
        return;
    auto* context = store->managedObjectContext();
    const objectstore::ObjectList sources = context->existingObjectsWithIDs(ids);
    if (!relationships.isEmpty())
        context->prefetchRelationships(sources, relationships);
}

std::vector<std::shared_ptr<KRAbstractSyncInfo>> unnamedRecordsMarked(KRCalCalendarStore* store, const objectstore::ObjectPtr& account,
                                                                      const QString& className, const QString& mark)
{
    std::vector<std::shared_ptr<KRAbstractSyncInfo>> out;
    if (!store || !account)
        return out;
    // A missing UID may be stored as null or as an empty string, and one equality test does not
    // match both, so each form gets its own fetch.
    for (const QVariant& none : {QVariant(), QVariant(QString(""))}) {
        const auto request = store->syncInfoFetchRequestForObjectsOfType(className, account);
        // Adds to the request's own predicate instead of replacing it, which keeps its limits on
        // class and account.
        request->setPredicate(objectstore::Predicate::andPredicate(
            {request->predicate(), objectstore::Predicate::fromFormat(QStringLiteral("uid == %@ AND syncToken == %@"), {none, mark})}));
        // Tests the UID and mark again on the object itself, so a record whose current values no
        // longer match is left out.
        for (const auto& object : store->objectsForFetchRequest(request))
            if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object); record && record->uid().isEmpty() && record->syncToken() == mark)
                out.push_back(std::move(record));
    }
    return out;
}
