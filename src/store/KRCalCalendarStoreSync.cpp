// Sync records around saves: accounts a store leaves alone, and records flagged again after a sync.

#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "store/KRCalCalendarStoreImpl.h"

using namespace objectstore;
namespace dispatch = platform::dispatch;

// Null entries are skipped and an account listed twice counts once, because the ids go through a
// set. An empty list leads to an empty set being passed on.
void KRCalCalendarStore::setSyncAccountsToIgnore(const ObjectList& accounts)
{
    QSet<ObjectID> ids;
    for (const auto& a : accounts)
        if (a)
            ids.insert(a->objectID());
    setSyncAccountsToIgnoreObjectIds(ids);
}

// Tracking on means that no account is ignored. Tracking off fills the ignore set with the ids of
// the accounts the fetch finds at this moment, so an account created later is not in it until this
// is called again.
void KRCalCalendarStore::setTracksChangesForSync(bool tracks)
{
    if (tracks) {
        setSyncAccountsToIgnoreObjectIds({});
        return;
    }
    setSyncAccountsToIgnore(objectsForFetchRequest(fetchRequestForAllObjectsOfType(QStringLiteral("KRSyncAccount"), true)));
}

void KRCalCalendarStore::rememberSyncInfoToMarkAfterSync(const ObjectID& recordID)
{
    // Collected on the main queue after this turn, where the end of the sync is handled.
    std::weak_ptr<bool> alive = m_state->alive;
    // The block holds a plain this, so it first checks the alive token and does nothing once the
    // store's state has let go of it.
    auto apply = [this, alive, recordID] {
        if (!alive.lock())
            return;
        // Tested before the insert, so the message appears for the first id of a batch and not for
        // each one that follows.
        if (KRLogging::isEnabled(KRLoggingDebugOnly) && m_state->syncInfoIDsToMarkAsNeedingSync.isEmpty())
            KR_LOG_DEBUG(QStringLiteral("Objects modified during a sync operation.  Marking them as needing to be synced again."));
        m_state->syncInfoIDsToMarkAsNeedingSync.insert(recordID);
    };
    // The default store defers the insert to a later turn of the main queue. Another store on the
    // main thread inserts at once.
    if (dispatch::isMainThread() && isDefaultStore())
        dispatch::mainQueue().async(apply);
    else if (dispatch::isMainThread())
        apply();
    else
        m_state->syncInfoIDsToMarkAsNeedingSync.insert(recordID); // a block store keeps its own set
}

void KRCalCalendarStore::Internals::syncStatusChanged(KRCalCalendarStore& self, const platform::Notification& notification)
{
    // Stores other than the default one ignore the notification, and an empty set ends here
    // without a save.
    if (!self.isDefaultStore() || notification.name != KRSyncStatusEndedNotification || self.m_state->syncInfoIDsToMarkAsNeedingSync.isEmpty())
        return;
    std::weak_ptr<bool> alive = self.m_state->alive;
    dispatch::mainQueue().async([&self, alive] {
        if (!alive.lock())
            return;
        if (KRLogging::isEnabled(KRLoggingDebugOnly))
            KR_LOG_DEBUG(QStringLiteral("Sync Complete - reflagging %1 objects that were modified during sync").arg(self.m_state->syncInfoIDsToMarkAsNeedingSync.size()));
        Internals::_reprocessSyncRecords(self);
        if (KRLogging::isEnabled(KRLoggingDebugOnly))
            KR_LOG_DEBUG(QStringLiteral("Reflagging complete"));
    });
}

// Ids that no longer resolve to a sync record, or whose record is deleted, are skipped. They leave
// the set with the others, so they are not tried again.
void KRCalCalendarStore::Internals::_reprocessSyncRecords(KRCalCalendarStore& self)
{
    // Read once, so that all records flagged in this pass carry the same time.
    const platform::TimeValue now = platform::currentTime();
    for (const auto& id : std::as_const(self.m_state->syncInfoIDsToMarkAsNeedingSync)) {
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(self.objectWithID(id));
        if (!record || record->isDeleted())
            continue;
        record->setNeedsSync(true);
        record->setLastModified(now);
    }
    // Cleared before the save, so an id recorded while the save runs stays in the set for the next
    // end of sync.
    self.m_state->syncInfoIDsToMarkAsNeedingSync.clear();
    self.saveChanges();
}

// An item without a sync record for the account gives noDateTime, which callers have to tell apart
// from a real date.
platform::TimeValue KRCalCalendarStore::Internals::lastModifiedForItem(const KRCalCalendarStore& self, const ObjectPtr& item, const ObjectPtr& account)
{
    auto record = self.syncInfoForItem(item, account);
    return record ? record->lastModified() : platform::noDateTime;
}

ObjectPtr KRCalCalendarStore::syncInfoObjectForUID(const QString& uid, const QString& className, const ObjectPtr& account) const
{
    const ObjectList found = objectsForFetchRequest(Internals::syncInfoFetchRequestForAccountUID(*this, account, uid, className));
    // If several records match, the last one in fetch order is taken.
    return found.empty() ? nullptr : found.back();
}
