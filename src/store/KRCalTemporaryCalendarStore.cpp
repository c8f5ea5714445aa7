/*
 * Keeps calendar changes in a store whose save writes the queued EK objects and then announces the
 * changes by a notification, without calling the base class save. Deleted and updated objects are
 * collected in two lists until that announcement, while inserted ones are taken from the queue of
 * system writes. A count of active fetches holds back invalidation: a request made while fetches
 * run is remembered and carried out when the last one ends. Each increase of the count therefore
 * needs its matching decrease.
 */
#include "store/KRCalTemporaryCalendarStore.h"

#include "common/logging/KRLog.h"
#include "model/KRCalEvent.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/StoreServices.h"
#include "store/SystemCalendarWrites.h"

using namespace objectstore;

// Returns null when there is no persistent store coordinator, so callers must check the result.
// Turning change tracking off puts the known sync accounts on the store's ignore list.
std::shared_ptr<KRCalTemporaryCalendarStore> KRCalTemporaryCalendarStore::TemporaryStore()
{
    auto psc = persistentStoreCoordinator();
    if (!psc)
        return nullptr;
    auto store = std::make_shared<KRCalTemporaryCalendarStore>(std::make_shared<ManagedObjectContext>(psc));
    store->setName(QStringLiteral("Temp Store"));
    store->setTracksChangesForSync(false);
    return store;
}

KRCalTemporaryCalendarStore::KRCalTemporaryCalendarStore(std::shared_ptr<ManagedObjectContext> context, const QSet<ObjectID>& ignore)
    : KRCalCalendarStore(std::move(context), ignore, false, Setup::Bare)
{
}

KRCalTemporaryCalendarStore::~KRCalTemporaryCalendarStore()
{
    if (m_activeFetchCount.load() > 0)
        KR_LOG_WARN(QStringLiteral("Deallocating Temp Store that has active fetches!"));
}

void KRCalTemporaryCalendarStore::increaseActiveFetchCount() { ++m_activeFetchCount; }

void KRCalTemporaryCalendarStore::decreaseActiveFetchCount()
{
    // A failed exchange reloads count, and the test against 1 is made again. If two threads both
    // see 1, one brings it to 0 and the other then reads 0 and leaves with the warning, so the
    // count does not go negative.
    int count = m_activeFetchCount.load();
    do {
        if (count < 1) {
            KR_LOG_WARN(QStringLiteral("Oops - trying to decrease our active fetch count below 0"));
            break;
        }
    } while (!m_activeFetchCount.compare_exchange_weak(count, count - 1));
    // Carries out a postponed invalidation. With two fetches active, the first decrease leaves 1
    // and does nothing; the second reaches 0 and invalidates.
    if (m_activeFetchCount.load() == 0 && m_automaticallyInvalidateStore.load() && !Internals::isInvalidated(*this))
        invalidateStoreReference();
}

void KRCalTemporaryCalendarStore::invalidateStoreReference()
{
    if (m_activeFetchCount.load() > 0) {
        m_automaticallyInvalidateStore.store(true);
        return;
    }
    m_tempEKObjectsForDeleteNotification.clear();
    m_tempEKObjectsForUpdateNotification.clear();
    if (auto services = StoreServices::current(); services->removeCalendarCacheForStore)
        services->removeCalendarCacheForStore(this);
    KRCalCalendarStore::invalidateStoreReference();
}

void KRCalTemporaryCalendarStore::deleteEvent(const ObjectPtr& event, int span)
{
    auto* ek = dynamic_cast<KRCalEventEK*>(event.get());
    if (!ek || isEventKitControllerOperation()) {
        KR_LOG_INFO(QStringLiteral("KRCalTemporaryCalendarStore deleteEvent:forSpan: is not an EK event"));
        return;
    }
    // The list keeps the event alive until the next save has announced it, although the context
    // deletes the object below.
    m_tempEKObjectsForDeleteNotification.push_back(event);
    // Taken off the write queue, so that the next save does not write an event that has just been
    // deleted.
    Internals::systemWrites(*this).queued().remove(event->objectID());
    if (auto services = StoreServices::current(); services->deleteEvent)
        services->deleteEvent(event, span);
    if (auto* ctx = managedObjectContext())
        ctx->deleteObject(event);
}

Error KRCalTemporaryCalendarStore::saveChangesForcingSave(bool)
{
    if (Internals::isInvalidated(*this)) {
        // Its sets were dropped: announcing now would report nothing, or a stale store's objects.
        KR_LOG_WARN(QStringLiteral("Save of an invalidated %1 ignored").arg(name()));
        return {};
    }
    // During a multi-object fetch block the save is just noted for later. The empty error returned
    // here does not mean that anything was written.
    if (Internals::currentlyProcessingMultiObjectFetchBlock(*this)) {
        Internals::setNeedsToSaveAfterProcessingFetchBlocks(*this, true);
        return {};
    }
    // Copied before writing, because the write changes the queue and fakeSave() reads the inserted
    // objects from it. If A and B are queued and the write leaves B, both are announced as
    // inserted, and afterwards the queue holds B again for the next save.
    const QSet<ObjectID> queued = Internals::systemWrites(*this).queued();
    const Error ekError = Internals::writeQueuedEKObjects(*this);
    const QSet<ObjectID> retry = Internals::systemWrites(*this).queued();
    Internals::systemWrites(*this).queued() = queued; // announced as inserted
    fakeSave();
    m_tempEKObjectsForDeleteNotification.clear();
    m_tempEKObjectsForUpdateNotification.clear();
    Internals::systemWrites(*this).queued() = retry;
    const Error commitError = Internals::commitEKBatch(*this);
    // The batch is committed even after a write error, and the write error takes precedence in the
    // result.
    return ekError ? ekError : commitError;
}

// Reads the write queue and both lists as they stand, so the caller must restore the queue before
// this call and clear the lists after it. Cleared earlier, the changes would go unannounced; left
// in place, they would be announced again by the next save.
void KRCalTemporaryCalendarStore::fakeSave()
{
    QVariantList deletedIDs;
    for (const auto& o : m_tempEKObjectsForDeleteNotification)
        deletedIDs << QVariant::fromValue(o->objectID());
    Internals::sendCalendarDataDidChangeNotification(*this, {
        {NSInsertedObjectsKey, objectVariantList(objectsWithIDs(Internals::systemWrites(*this).queued().values()))},
        {NSUpdatedObjectsKey, objectVariantList(m_tempEKObjectsForUpdateNotification)},
        {NSDeletedObjectsKey, objectVariantList(m_tempEKObjectsForDeleteNotification)},
        {KRDeletedObjectIDsKey, deletedIDs},
    });
}
