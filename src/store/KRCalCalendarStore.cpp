
/*
 * Keeps one long-lived default store on the main thread and gives each background block a
 * short-lived store with its own context. A save passes through the shared save gate, runs its
 * processing, writes queued items to the system calendar and only then writes the context. When a
 * block store saves, its did-save observer hops to the main thread, merges the rows into the
 * default store and announces them, while the background thread waits. The current action ties
 * these steps together: it defers saves that arrive in mid-save and keeps one merge from being
 * announced twice. Closing the file waits for queued blocks first, and reopening resets the
 * default context.
 */
#include "common/host/HostServices.h"
#include "common/logging/KRLog.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/notifications/NotificationCenter.h"
#include "store/BlockRunner.h"
#include "store/DefaultStore.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/SaveGate.h"
#include "store/StoreBackups.h"
#include "store/StoreFile.h"
#include "store/StoreRuntime.h"
#include "store/StoreServices.h"
#include "store/SystemCalendarWrites.h"

#include <QHash>
#include <QScopeGuard>
#include <QUuid>

#include <chrono>

using namespace objectstore;
namespace dispatch = platform::dispatch;

namespace {
// Written only on the main thread by defaultCalendarStore(); atomic because other threads read it
// without hopping there.
std::atomic<KRCalCalendarStore*> g_defaultStore{nullptr};
// The store of the block running on this thread, set and cleared by runBlockWithBlockStore. It
// points into a unique_ptr there, so it must not be kept beyond the block.
thread_local KRCalCalendarStore* t_tempStore = nullptr;
// Set at wiring, before the default store's first save.
std::function<void(const QVariantMap&)> g_changeRelay;

bool debugLogging() { return KRLogging::isEnabled(KRLoggingDebugOnly); }
bool anyLogging() { return KRLogging::areas() != 0; }
} // namespace

// ---------------------------------------------------------------- making stores

KRModelStore* calstore::defaultModelStore() { return KRCalCalendarStore::defaultCalendarStore(); }

// Only the main thread creates the store. A background caller hops there and calls this method
// again, so of two threads racing for the first access, the second finds the pointer already set
// and gets the same store.
KRCalCalendarStore* KRCalCalendarStore::defaultCalendarStore()
{
    if (auto* s = g_defaultStore.load())
        return s;
    if (!dispatch::isMainThread()) {
        KR_LOG_WARN(QStringLiteral("The first attempt to access CAL_STORE is on a background thread...that's unusual."));
        KRCalCalendarStore* result = nullptr;
        BlockRunner::runOnMainAndWait([&] { result = defaultCalendarStore(); });
        return result;
    }
    auto psc = persistentStoreCoordinator();
    // Nothing is remembered on failure, so a later call tries again.
    if (!psc)
        return nullptr;
    auto context = std::make_shared<ManagedObjectContext>(psc);
    auto* store = new KRCalCalendarStore(context, {}, true);
    // Published before the forced save below, because announcements look up the default store
    // through this pointer.
    g_defaultStore.store(store);
    KRModelStore::setDefaultCalendarStoreProvider([] { return static_cast<KRModelStore*>(g_defaultStore.load()); });
    store->setName(QStringLiteral("default store"));
    KRCalCalendarStore::Internals::makeViewFetchQueues(*store);
    platform::NotificationCenter::defaultCenter().addObserver(store, DateTimeTimeZoneChanged, nullptr,
                                                              [store](const platform::Notification&) { KRCalCalendarStore::Internals::handleTimeZoneChange(*store); });

    const QString systemVersion = host::systemVersion();
    // The whole map is read, amended and handed back, so the other metadata keys are kept.
    QVariantMap md = Metadata();
    if (md.value(CorvaneMDLastSystemVersion).toString() != systemVersion) {
        KR_LOG_VERBOSE(QStringLiteral("First launch of this database in Version: %1").arg(systemVersion));
        md.insert(CorvaneMDLastSystemVersion, systemVersion);
        SetMetadata(md);
        if (auto p = existingPersistentStoreCoordinator())
            p->writeMetadata();
        // Forced because the new context has no changes of its own, and an unforced save would
        // return before doing anything.
        store->saveChangesForcingSave(true);
    }
    return store;
}

bool KRCalCalendarStore::hasDefaultCalendarStore() { return g_defaultStore.load() != nullptr; }

// Gives null for a context whose store is of another type or has been invalidated, even while that
// store object still exists.
KRCalCalendarStore* KRCalCalendarStore::storeReferenceForContext(const ManagedObjectContext* context)
{
    if (!context)
        return nullptr;
    auto* store = dynamic_cast<KRCalCalendarStore*>(KRModelStore::storeReferenceForContext(context));
    return store && !store->m_state->invalidated ? store : nullptr;
}

KRCalCalendarStore::KRCalCalendarStore(std::shared_ptr<ManagedObjectContext> context, const QSet<ObjectID>& ignore, bool isDefault)
    : KRCalCalendarStore(std::move(context), ignore, isDefault, Setup::Standard)
{
}

// With Setup::Bare the store gets its runtime and ignore list but no merge policy, did-save
// observer, queues or change group; the Standard setup goes on to add them.
KRCalCalendarStore::KRCalCalendarStore(std::shared_ptr<ManagedObjectContext> context, const QSet<ObjectID>& ignore, bool isDefault, Setup setup)
    : KRModelStore(context, isDefault), m_state(std::make_unique<State>())
{
    if (debugLogging())
        KR_LOG_INFO(dispatch::isMainThread() ? QStringLiteral("Creating Calendar Store on Main Thread: %1").arg(description())
                                             : QStringLiteral("Creating Calendar Store for background thread, %1").arg(description()));
    m_state->runtime = StoreRuntime::forCoordinator(context ? context->persistentStoreCoordinator() : nullptr);
    // Blocks the creating thread while the store file is closed, so that no store starts work
    // between a close and the reopen.
    m_state->runtime->file().waitUntilOpenAllowed();
    setSyncAccountsToIgnoreObjectIds(ignore);
    if (context)
        context->setStalenessInterval(0);
    if (setup == Setup::Bare)
        return;
    if (context) {
        // The default store's context holds what the user is editing: a background save (a
        // sync page, say) merged in, or met again by its own save, never replaces an unsaved
        // edit. Block stores let what is stored win, so their saves never overwrite an edit
        // the default store saved meanwhile.
        context->setMergePolicy(isDefault ? MergePolicy::ObjectTrumpByProperty : MergePolicy::StoreTrumpByProperty);
        // Each save of this store's own context frees the save state and, for the default
        // store, is announced.
        m_state->didSaveObserver = context->addDidSaveObserver([this](const SaveNotification& n) { Internals::myManagedObjectContextDidSave(*this, &n); });
    }
    // Only the default store has this queue, which is why performBlock and performBlockAndWait
    // turn other stores away.
    if (isDefault)
        m_state->backgroundWorkQueue = dispatch::SerialQueue::create(kBackgroundCalStoreQueueLabel);
    Internals::_standardStoreInit(*this);
}

// The three queues are set under the state mutex because the getters below copy the pointers under
// it from other threads.
void KRCalCalendarStore::Internals::makeViewFetchQueues(KRCalCalendarStore& self)
{
    using platform::dispatch::OperationQueue;
    using platform::dispatch::QualityOfService;
    OrderedLock lock(self.m_state->mutex);
    self.m_state->viewFetchQueue = std::make_shared<OperationQueue>(kFetchQueueLabel, OperationQueue::kDefaultMaxConcurrentOperationCount,
                                                        QualityOfService::UserInitiated);
    // A limit of one makes occurrence creation run one operation at a time, unlike the two queues
    // beside it.
    self.m_state->createOccurrenceQueue = std::make_shared<OperationQueue>(kCreateOccurrenceQueueLabel, 1, QualityOfService::UserInitiated);
    self.m_state->fetchResultsCoordinationQueue = std::make_shared<OperationQueue>(
        kFetchResultsCoordinationQueueLabel, OperationQueue::kDefaultMaxConcurrentOperationCount, QualityOfService::UserInitiated);
}

// Null until makeViewFetchQueues has run for this store. The caller gets its own shared pointer,
// so the queue stays alive while in use; the two getters below work the same way.
std::shared_ptr<platform::dispatch::OperationQueue> KRCalCalendarStore::Internals::fetchQueue(const KRCalCalendarStore& self)
{
    OrderedLock lock(self.m_state->mutex);
    return self.m_state->viewFetchQueue;
}

std::shared_ptr<platform::dispatch::OperationQueue> KRCalCalendarStore::Internals::createOccurrenceQueue(const KRCalCalendarStore& self)
{
    OrderedLock lock(self.m_state->mutex);
    return self.m_state->createOccurrenceQueue;
}

std::shared_ptr<platform::dispatch::OperationQueue> KRCalCalendarStore::Internals::fetchResultsCoordinationQueue(const KRCalCalendarStore& self)
{
    OrderedLock lock(self.m_state->mutex);
    return self.m_state->fetchResultsCoordinationQueue;
}

void KRCalCalendarStore::Internals::handleTimeZoneChange(KRCalCalendarStore& self)
{
    KR_LOG_VERBOSE(QStringLiteral("Time Zone Change: KRCalCalendarStore beginning to update transient date fields of all objects."));
    auto* ctx = self.managedObjectContext();
    // Only objects already registered in the context are updated; nothing is fetched for this.
    const ObjectList registered = ctx ? ctx->registeredObjects() : ObjectList();
    for (const auto& object : registered) {
        if (auto* event = dynamic_cast<KRCalEvent*>(object.get()))
            event->updateTransientDateFields();
        else if (auto* task = dynamic_cast<KRCalTask*>(object.get()))
            task->updateTransientDateFields();
    }
    KR_LOG_VERBOSE(QStringLiteral("Time Zone Change: KRCalCalendarStore done updating transient date fields (%1 objects scanned).")
                       .arg(registered.size()));
}

void KRCalCalendarStore::Internals::_standardStoreInit(KRCalCalendarStore& self)
{
    self.m_state->changeNotificationGroup = std::make_shared<dispatch::Group>();
    self.m_state->fetchQueue = dispatch::SerialQueue::create(kCoreDataFetchQueueLabel);
    // Only stores made on the main thread listen for the end of a sync. The observer is owned by
    // the store, so the destructor's removeObserversOwnedBy ends it before the captured reference
    // goes stale.
    if (dispatch::isMainThread())
        platform::NotificationCenter::defaultCenter().addObserver(&self, KRSyncStatusEndedNotification, nullptr,
                                                                  [&self](const platform::Notification& n) { Internals::syncStatusChanged(self, n); });
}

KRCalCalendarStore::~KRCalCalendarStore()
{
    *m_state->alive = false;
    if (debugLogging())
        KR_LOG_DEBUG(QStringLiteral("Deallocing Calendar Store: %1").arg(name()));
    // The context is shared and may outlive this store, while the observer holds a plain pointer
    // to it. After invalidateStoreReference the token is 0 and there is nothing left to remove.
    if (auto* ctx = managedObjectContext(); ctx && m_state->didSaveObserver)
        ctx->removeObserver(m_state->didSaveObserver);
    platform::NotificationCenter::defaultCenter().removeObserversOwnedBy(this);
}

QString KRCalCalendarStore::name() const
{
    OrderedLock lock(m_state->mutex);
    return m_state->name;
}

// The lock is held only in the inner block: the log line calls description(), which takes the same
// mutex through name().
void KRCalCalendarStore::setName(const QString& name)
{
    {
        OrderedLock lock(m_state->mutex);
        if (m_state->name == name)
            return;
        m_state->name = name;
    }
    if (debugLogging())
        KR_LOG_DEBUG(QStringLiteral("Setting store name for %1: %2").arg(description(), name));
}

// Made on first request and kept from then on. Creating it under the lock means two threads asking
// together get the same text.
QString KRCalCalendarStore::storeUID() const
{
    OrderedLock lock(m_state->mutex);
    if (m_state->storeUID.isEmpty())
        m_state->storeUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return m_state->storeUID;
}

QString KRCalCalendarStore::description() const
{
    const QString n = name();
    return QStringLiteral("<KRCalCalendarStore: 0x%1> - %2")
        .arg(quintptr(this), 0, 16)
        .arg(n.isEmpty() ? QStringLiteral("(not yet named)") : n);
}

// The default store may be used only on the main thread; for other stores this check passes on any
// thread.
bool KRCalCalendarStore::Internals::_calStoreThreadCheck(const KRCalCalendarStore& self)  { return !self.isDefaultStore() || dispatch::isMainThread(); }

// Ends a store's part in lookups and saves before the object itself goes away: queued system
// writes are dropped, storeReferenceForContext stops returning it and its did-save observer is
// removed.
void KRCalCalendarStore::invalidateStoreReference()
{
    if (debugLogging())
        KR_LOG_DEBUG(QStringLiteral("Removing store %1: %2").arg(description(), name()));
    m_state->systemWrites->clear();
    m_state->invalidated = true;
    if (auto* ctx = managedObjectContext(); ctx && m_state->didSaveObserver) {
        ctx->removeObserver(m_state->didSaveObserver);
        // Zeroed so that the destructor does not remove the same observer again.
        m_state->didSaveObserver = 0;
    }
}

void calstore::checkStoreCreationLock() { StoreRuntime::shared()->file().waitUntilOpenAllowed(); }

// ---------------------------------------------------------------- class operations

QVariantMap KRCalCalendarStore::Metadata()
{
    // An empty result can mean that no store is attached yet as well as that there is no metadata;
    // only the first case is logged.
    auto psc = existingPersistentStoreCoordinator();
    if (!psc || !psc->hasStore()) {
        KR_LOG_ERROR(QStringLiteral("no stores yet to fetch metadata for persistentStore"));
        return {};
    }
    return psc->metadata();
}

void KRCalCalendarStore::SetMetadata(const QVariantMap& metadata)
{
    auto psc = existingPersistentStoreCoordinator();
    if (psc && psc->hasStore())
        psc->setMetadata(metadata);
}

// Reports false while the file is closed, whatever state the save gate is in.
bool KRCalCalendarStore::IsSaving()
{
    auto& runtime = *StoreRuntime::shared();
    return !runtime.file().isClosed() && runtime.saveGate().isSaving();
}

bool calstore::BackupIsInProgress() { return StoreRuntime::shared()->backups().inProgress(); }
void calstore::setBackupInProgress(bool on) { StoreRuntime::shared()->backups().setInProgress(on); }

// Turns false as soon as closePersistentStore marks the file closed, which is before the store is
// detached from the coordinator on the main thread.
bool KRCalCalendarStore::persistentStoreIsOpen()
{
    if (StoreRuntime::shared()->file().isClosed())
        return false;
    auto psc = existingPersistentStoreCoordinator();
    return psc && psc->hasStore();
}

void KRCalCalendarStore::setChangeRelay(std::function<void(const QVariantMap&)> relay)
{
    // Replaces any earlier relay; an empty function turns relaying off, since it is tested before
    // each call.
    g_changeRelay = std::move(relay);
}

// The order matters: announce, let queued blocks finish, mark the file closed, then detach the
// store. Does nothing when there is no coordinator.
void KRCalCalendarStore::closePersistentStore()
{
    auto psc = existingPersistentStoreCoordinator();
    if (!psc)
        return;
    KR_LOG_WARN(QStringLiteral("** Closing Persistent Store **"));
    // Posted while the store is still attached and open, so that receivers can still finish work
    // on it.
    platform::NotificationCenter::defaultCenter().post(kDatabaseWillCloseNotification);
    if (auto services = StoreServices::current(); services->sendToMainApplication)
        services->sendToMainApplication(kXPCDatabaseWillClose);
    auto* def = g_defaultStore.load();
    // A block on the background queue, or on the queue such a block waits for, would wait for
    // itself.
    const auto* operationQueue = platform::dispatch::OperationQueue::currentQueue();
    // Two cases count as being on the background queue: a performBlock block runs on it directly,
    // while a performBlockInConcurrentQueue block runs on its own operation queue, recognised by
    // name, with the background queue held up behind it.
    const bool onBackgroundQueue = (def && def->m_state->backgroundWorkQueue && def->m_state->backgroundWorkQueue->isCurrent()) ||
                                   (operationQueue && operationQueue->name() == kConcurrentBlockQueueLabel);
    if (def && def->m_state->backgroundWorkQueue && !onBackgroundQueue)
        StoreRuntime::shared()->blocks().waitUntilIdle();
    // Closed only once the queued blocks are done: a block still waiting to start would
    // otherwise wait for the reopen while the close waits for it.
    StoreRuntime::shared()->file().markClosed();
    // A failure to detach is only logged; the file stays marked closed either way.
    BlockRunner::runOnMainAndWait([&] {
        Error err;
        if (!psc->removePersistentStore(&err))
            KR_LOG_ERROR(QStringLiteral("closing persistent store error: %1").arg(err.description()));
    });
}

// Undoes closePersistentStore: marks the file open, opens the store, empties the default context,
// frees the save gate and announces the refresh.
void KRCalCalendarStore::reopenPersistentStore()
{
    // Returning here leaves the file marked closed, so threads waiting to create a store go on
    // waiting.
    if (MigrationIsInProgress()) {
        if (anyLogging())
            KR_LOG_WARN(QStringLiteral("reopenPersistentStore: model is in migration or requires migration"));
        return;
    }
    KR_LOG_WARN(QStringLiteral("** Reopen Persistent Store **"));
    StoreRuntime::shared()->file().markReopened();
    calstore::openPersistentStore();
    // The default context still holds objects registered before the close. They are dropped on the
    // main thread, where that context lives, before saves are let through again.
    if (auto* def = g_defaultStore.load()) {
        BlockRunner::runOnMainAndWait([def] {
            if (auto* ctx = def->managedObjectContext())
                ctx->reset();
        });
    }
    StoreRuntime::shared()->saveGate().leave();
    // The refresh is announced from the main queue a second later, so this method has returned
    // before receivers, here or in the main application, hear of it.
    dispatch::mainQueue().after(1.0, [] {
        platform::NotificationCenter::defaultCenter().post(DatabaseRefreshedNotification);
        if (auto services = StoreServices::current(); services->sendToMainApplication)
            services->sendToMainApplication(kXPCDatabaseRefreshed);
    });
}

// ---------------------------------------------------------------- background blocks

KRCalCalendarStore* calstore::currentThreadTempStore() { return t_tempStore; }

// Returns at once; the block runs later on the serial background queue with a store of its own. On
// any store but the default one the block is logged and dropped.
void KRCalCalendarStore::performBlock(StoreBlock block)
{
    if (!isDefaultStore()) {
        KR_LOG_ERROR(QStringLiteral("Error: calling performBlock a KRCalCalendarStore that is not the defaultStore."));
        return;
    }
    Internals::_doPerformBlock(*this, std::move(block), false);
}

// Returns when the block has finished. The default-store test comes first, so calling this on the
// block's own store is refused even inside a running block.
void KRCalCalendarStore::performBlockAndWait(const StoreBlock& block)
{
    if (!isDefaultStore()) {
        KR_LOG_ERROR(QStringLiteral("Error: calling performBlockAndWait a KRCalCalendarStore that is not the defaultStore."));
        return;
    }
    // Inside a running block: run inline with that block's store rather than wait for ourselves.
    if (t_tempStore) {
        // The nested block shares the outer block's context and sees its unsaved changes. An
        // exception from it ends the outer block too, in the catch of runBlockWithBlockStore.
        block(t_tempStore);
        return;
    }
    Internals::_doPerformBlock(*this, block, true);
}

// For callers that know only KRModelStore; the wrapper passes the block's store on as its base
// type.
void KRCalCalendarStore::performBlockAndWait(const std::function<void(KRModelStore*)>& block)
{
    performBlockAndWait(StoreBlock([block](KRCalCalendarStore* s) { block(s); }));
}

// Sets up a context and store for one block, runs it, and takes both apart again. Nothing is saved
// on the block's behalf: changes it has not saved itself are gone with the context.
void KRCalCalendarStore::Internals::runBlockWithBlockStore(KRCalCalendarStore& self, const StoreBlock& block, bool asThreadBlockStore)
{
    calstore::checkStoreCreationLock();
    auto psc = persistentStoreCoordinator();
    // The block is skipped without an error, and the callers still count it as ended, so a waiting
    // performBlockAndWait returns.
    if (!psc)
        return;
    auto context = std::make_shared<ManagedObjectContext>(psc);
    // Registered before the block store's own observer, so the merge into the default store
    // runs while the block's save still counts as running.
    const int token = context->addDidSaveObserver([&self](const SaveNotification& n) {
        // The sender is looked up by context, which works only until the store is invalidated.
        // That is why invalidation comes after the block.
        Internals::backgroundManagedObjectContextDidSave(self, n, storeReferenceForContext(n.context));
    });
    auto store = std::make_unique<KRCalCalendarStore>(context);
    if (asThreadBlockStore)
        t_tempStore = store.get();
    try {
        block(store.get());
    } catch (const std::exception& e) {
        // The exception stops here so that the cleanup below still runs and the queue can go on to
        // its next block.
        KR_LOG_ERROR(QStringLiteral("background block raised: %1").arg(QString::fromUtf8(e.what())));
    }
    context->removeObserver(token);
    store->invalidateStoreReference();
    // Cleared before the store is destroyed at the end of this method. The thread may run further
    // work, which would otherwise find a dangling pointer and run inline on it.
    if (asThreadBlockStore)
        t_tempStore = nullptr;
}

void KRCalCalendarStore::Internals::_doPerformBlock(KRCalCalendarStore& self, StoreBlock block, bool wait)
{
    auto& runner = self.m_state->runtime->blocks();
    // Counted before it is queued, so that a close waiting for idle blocks also waits for those
    // that have not started.
    runner.blockQueued();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared between this block and the waiting caller, so it lives as long as either
    // needs it.
    self.m_state->backgroundWorkQueue->async([&self, block = std::move(block), done, &runner] {
        Internals::runBlockWithBlockStore(self, block, true);
        runner.blockEnded(done);
    });
    if (wait)
        runner.waitFor(done);
}

// Runs the block on an operation queue made for it alone. It is not registered as the thread's
// block store, so currentThreadTempStore() does not return its store and performBlockAndWait does
// not take its inline path there.
void KRCalCalendarStore::Internals::performBlockInConcurrentQueue(KRCalCalendarStore& self, StoreBlock block)
{
    if (!self.m_state->backgroundWorkQueue)
        return;
    auto& runner = self.m_state->runtime->blocks();
    runner.blockQueued();
    // The background queue stays occupied until the block returns on its own queue.
    self.m_state->backgroundWorkQueue->async([&self, block = std::move(block), &runner] {
        platform::dispatch::OperationQueue own(kConcurrentBlockQueueLabel);
        // Capturing the block by reference works because this call waits for the operation before
        // the enclosing lambda can end.
        own.addOperationWithBlock([&self, &block] { Internals::runBlockWithBlockStore(self, block, false); })->waitUntilFinished();
        runner.blockEnded();
    });
}

// ---------------------------------------------------------------- saving

Error KRCalCalendarStore::saveChanges() { return saveChangesForcingSave(false); }

// Every way out after the gate is entered must free it once: the did-save observer does so when
// rows are written, the call with a null notification when nothing is, and finishFailedSave on an
// error. An empty error can also mean that the save was put off or had nothing to do.
Error KRCalCalendarStore::saveChangesForcingSave(bool force)
{
    // Saves asked for while fetch blocks are being processed are only noted; no error tells the
    // caller that nothing is written yet.
    if (m_state->processingFetchBlocks) {
        m_state->needsToSaveAfterFetchBlocks = true;
        return {};
    }
    auto* ctx = managedObjectContext();
    if (!ctx)
        return {};
    // The guard leaves the group on every return below. saveChangesWaitingUntilMergeComplete waits
    // on this group, and a missed leave would hold it up for good.
    auto group = m_state->changeNotificationGroup;
    group->enter();
    auto leave = qScopeGuard([group] { group->leave(); });
    if (debugLogging())
        KR_LOG_DEBUG(QStringLiteral("Entering changeNotificationGroup [%1]").arg(name()));

    const bool changes = ctx->hasChanges();
    if (force && !changes && anyLogging())
        KR_LOG_INFO(QStringLiteral("saveChanges called -- there are no changes to save, but we are forcing the save"));
    if (!force && !changes) {
        if (debugLogging())
            KR_LOG_INFO(QStringLiteral("SAVING: NO CHANGES - default store [%1]").arg(name()));
        return {};
    }
    // A receiver of a notification may save while the default store is still in the save or merge
    // that caused it. SavingAfterMerge is not listed, because that save is started on purpose by
    // the merge itself.
    if (isDefaultStore() && (currentAction() == Saving || currentAction() == PostingMerge)) {
        KR_LOG_WARN(QStringLiteral("saveChanges called while currentAction == CalendarStoreCurrentActionMergeNotification or "
                                   "currentAction == CalendarStoreCurrentActionSave (%1).  Will let the run loop cycle, then "
                                   "save changes again.")
                        .arg(currentAction()));
        std::weak_ptr<bool> alive = m_state->alive;
        // The retry is unforced, so it ends early if the running save has written everything by
        // then. The weak pointer expires with the store's state, which keeps the retry off a
        // destroyed store.
        dispatch::mainQueue().async([this, alive] {
            if (alive.lock())
                saveChanges();
        });
        return {};
    }

    auto& gate = m_state->runtime->saveGate();
    if (!gate.enter(Internals::storeType(*this), currentAction() == SavingAfterMerge, name())) {
        // Two saves side by side would interleave their hooks' derived rows; the changes stay in
        // the context for the next save.
        const Error busy(objectstore::PersistentStoreTimeoutError,
                         QStringLiteral("Another save kept the store busy for %1 ms; nothing was saved").arg(gate.timeoutMs()));
        KR_LOG_ERROR(QStringLiteral("saveChanges [%1]: %2").arg(name(), busy.message));
        return busy;
    }
    if (debugLogging())
        KR_LOG_DEBUG(QStringLiteral("saveConditionLock unlocked [%1]").arg(name()));

    // Processing comes after the gate and before the write, so that changes it makes in the
    // context go into this same save.
    runSaveProcessing();
    Internals::_cleanupRecurrenceRuleChanges(*this);
    if (anyLogging())
        Internals::logChanges(*this);
    // While the bridge itself writes, queued deletions wait for the next save.
    if (!isEventKitControllerOperation())
        Internals::_processPendingEKRemindersToDelete(*this);
    // New system-backed objects reach the system calendar before the context is written; a
    // refusal comes back as the save's error, the rows keeping the user's values.
    const Error ekError = Internals::writeQueuedEKObjects(*this);

    if (debugLogging())
        KR_LOG_DEBUG(QStringLiteral("saveChanges calling save on managedObjectContext [%1]").arg(name()));
    // SavingAfterMerge must survive until the announcement step, which stays silent when it sees
    // it.
    if (currentAction() != SavingAfterMerge)
        setCurrentAction(Saving);
    // Set by the did-save observer during the save below. If it is still false after a successful
    // save, no observer has freed the gate.
    m_state->didSaveFired = false;
    Error err;
    const bool ok = ctx->save(&err);
    if (!ok) {
        Internals::finishFailedSave(*this, err);
    } else if (!m_state->didSaveFired) {
        // Nothing was written: free the save state all the same.
        Internals::myManagedObjectContextDidSave(*this, nullptr);
    }
    setCurrentAction(Idle);
    // Runs after a failed save as well. If several steps fail, the context's error is returned
    // first, then the one from writing queued items, then this one.
    const Error commitError = Internals::commitEKBatch(*this);
    if (anyLogging())
        KR_LOG_INFO(QStringLiteral("saveChanges: Save Complete [%1]").arg(name()));
    if (!ok)
        return err;
    return ekError ? ekError : commitError;
}

void KRCalCalendarStore::didInsertNewObject(const ObjectPtr& object)
{
    // Objects inserted by the bridge are not queued, as they would otherwise be written back to
    // the system calendar they are being synced with.
    if (!isEventKitControllerOperation() && isEKObject(object))
        m_state->systemWrites->queued().insert(object->objectID());
}

Error KRCalCalendarStore::Internals::writeQueuedEKObjects(KRCalCalendarStore& self)
{
    return self.m_state->systemWrites->writeQueued([&self](const QList<ObjectID>& ids) { return self.objectsWithIDs(ids); }, self.name());
}

Error KRCalCalendarStore::Internals::commitEKBatch(KRCalCalendarStore& self) { return SystemCalendarWrites::commit(self.name()); }

int KRCalCalendarStore::Internals::queuedEKObjectCount(const KRCalCalendarStore& self)  { return int(self.m_state->systemWrites->queued().size()); }

const QSet<ObjectID>& KRCalCalendarStore::Internals::ekRemindersToDelete(const KRCalCalendarStore& self)  { return self.m_state->systemWrites->remindersToDelete(); }

Error KRCalCalendarStore::Internals::updateEKEvent(KRCalCalendarStore&, const ObjectPtr& event, int span)
{
    auto services = StoreServices::current();
    // A null event or an absent update service gives an empty error, which a caller cannot tell
    // from success.
    if (!event || !services->updateEvent)
        return {};
    return services->updateEvent(event, span);
}

// Logs the reasons, discards the context's changes and frees the save gate. The rollback loses the
// user's unsaved edits in this context, but whatever made this save fail cannot make the next one
// fail too.
void KRCalCalendarStore::Internals::finishFailedSave(KRCalCalendarStore& self, const Error& error)
{
    KR_LOG_ERROR(QStringLiteral("KRCalCalendarStore [%1] failed to save to data store: %2").arg(self.name(), error.description()));
    if (!error.detailedErrors.isEmpty()) {
        QString text;
        text.reserve(1000);
        for (const Error& d : error.detailedErrors)
            text += QStringLiteral("\nDetailedError: %1").arg(d.description());
        KR_LOG_ERROR(QStringLiteral("=====\n%1\n=====").arg(text));
    } else {
        QStringList parts;
        for (auto it = error.userInfo.begin(); it != error.userInfo.end(); ++it)
            parts << it.key() + QLatin1Char('=') + it.value().toString();
        KR_LOG_ERROR(QStringLiteral("  %1").arg(parts.join(QStringLiteral(", "))));
    }
    self.rollbackChanges();
    KR_LOG_ERROR(QStringLiteral("Rolling back to make sure we can save in the future"));
    // The null notification frees the gate without announcing anything.
    Internals::myManagedObjectContextDidSave(self, nullptr);
}

Error KRCalCalendarStore::saveChangesWaitingUntilMergeComplete()
{
    auto* ctx = managedObjectContext();
    if (!ctx || !ctx->hasChanges())
        return {};
    const Error err = saveChanges();
    // A store made with Setup::Bare has no group to wait for.
    if (!m_state->changeNotificationGroup)
        return err;
    if (debugLogging())
        KR_LOG_DEBUG(QStringLiteral("saveChangesWaitingUntilMergeComplete: WAITING [%1]").arg(name()));
    // Returns once every save on this store that has entered the group has left it, including one
    // on another thread. The error returned is from this caller's own save.
    m_state->changeNotificationGroup->wait();
    if (debugLogging())
        KR_LOG_DEBUG(QStringLiteral("saveChangesWaitingUntilMergeComplete: MERGE COMPLETE [%1]").arg(name()));
    return err;
}

void KRCalCalendarStore::processPending()
{
    if (auto* ctx = managedObjectContext())
        ctx->processPendingChanges();
}

void KRCalCalendarStore::rollbackChanges()
{
    if (auto* ctx = managedObjectContext())
        ctx->rollback();
    // The queued IDs belong to changes just discarded; left in place, the next save would try to
    // write them to the system calendar. reset() clears them for the same reason.
    m_state->systemWrites->clear();
}

void KRCalCalendarStore::reset()
{
    KR_LOG_WARN(QStringLiteral("KRCalCalendarStore (%1) resetting context <%2>").arg(name()).arg(quintptr(managedObjectContext()), 0, 16));
    if (auto* ctx = managedObjectContext())
        ctx->reset();
    m_state->systemWrites->clear();
}

// Frees the gate for a save cut short by an exception. Unlike finishFailedSave it does not roll
// back, so the context keeps its changes.
void KRCalCalendarStore::Internals::storeHitSaveException(KRCalCalendarStore& self)
{
    self.m_state->systemWrites->clear();
    self.m_state->runtime->saveGate().leave();
}

// Must run before the context is written, while the inserted, updated and deleted lists are still
// filled.
void KRCalCalendarStore::Internals::logChanges(KRCalCalendarStore& self)
{
    auto* ctx = self.managedObjectContext();
    if (!ctx)
        return;
    KR_LOG_INFO((self.isDefaultStore() ? QStringLiteral("SAVING found changes - default store [%1]")
                                  : QStringLiteral("SAVING found changes - secondary store [%1]"))
                    .arg(self.name()));
    if (!debugLogging())
        return;
    const ObjectList ins = ctx->insertedObjects(), upd = ctx->updatedObjects(), del = ctx->deletedObjects();
    // Counts per class over all three lists together: one inserted and two deleted objects of a
    // class give 3 on its line.
    QMap<QString, int> perClass;
    for (const ObjectList* list : {&ins, &upd, &del})
        for (const auto& o : *list)
            ++perClass[o->entity().className()];
    QString text = QStringLiteral("Inserting %1 Objects\nUpdating %2 Objects\nDeleting %3 Objects\n---\n")
                       .arg(ins.size())
                       .arg(upd.size())
                       .arg(del.size());
    for (auto it = perClass.begin(); it != perClass.end(); ++it)
        text += QStringLiteral("%1: %2\n").arg(it.key()).arg(it.value());
    KR_LOG_VERBOSE(QStringLiteral("-------- SAVE SUMMARY --------\n%1-------- END SAVE SUMMARY --------").arg(text));
}

// ---------------------------------------------------------------- announcing

void KRCalCalendarStore::Internals::myManagedObjectContextDidSave(KRCalCalendarStore& self, const SaveNotification* n)
{
    // Only a real notification sets the flag; the calls with null leave it as it was.
    self.m_state->didSaveFired = self.m_state->didSaveFired || n;
    // Freed before the announcement below, so that a receiver that waits for another store's save
    // does not find the gate still held by this one.
    self.m_state->runtime->saveGate().leave();
    // Block stores stop here: their changes are announced through the merge into the default
    // store.
    if (!n || !self.isDefaultStore())
        return;
    QVariantMap info;
    // Rows written without objects (a large attach's records) are named by ID only: handed out
    // unread, as a merge's new rows are.
    const ObjectList inserted = n->inserted.size() < n->insertedIDs.size() && self.managedObjectContext()
                                    ? self.managedObjectContext()->objectsWithIDs(n->insertedIDs)
                                    : n->inserted;
    if (!inserted.empty())
        info.insert(NSInsertedObjectsKey, objectVariantList(inserted));
    // So are rows updated without objects.
    const ObjectList updated = n->updated.size() < n->updatedIDs.size() && self.managedObjectContext()
                                   ? self.managedObjectContext()->objectsWithIDs(n->updatedIDs)
                                   : n->updated;
    if (!updated.empty())
        info.insert(NSUpdatedObjectsKey, objectVariantList(updated));
    if (!n->deleted.empty())
        info.insert(NSDeletedObjectsKey, objectVariantList(n->deleted));
    QVariantList ids;
    for (const auto& id : n->deletedIDs)
        ids << QVariant::fromValue(id);
    // Put in even when empty, so that sendCalendarDataDidChangeNotification uses these IDs and
    // does not gather its own from the deleted objects.
    info.insert(KRDeletedObjectIDsKey, ids);
    Internals::sendCalendarDataDidChangeNotification(self, info);
}

// Called on the saving thread from within the block's save, and returns only after the default
// store has merged, announced and, if need be, saved.
void KRCalCalendarStore::Internals::backgroundManagedObjectContextDidSave(KRCalCalendarStore& self, const SaveNotification& n, KRCalCalendarStore* sender)
{
    const bool senderEK = sender && sender->isEventKitControllerOperation();
    if (n.isEmpty())
        return;
    if (debugLogging())
        KR_LOG_DEBUG(QStringLiteral("backgroundManagedObjectContextDidSave [%1].  BEGIN merge into Default Store.")
                         .arg(sender ? sender->name() : QStringLiteral("<Unknown Sender>")));
    BlockRunner::runOnMainAndWait([&] {
        auto* ctx = self.managedObjectContext();
        if (!ctx)
            return;
        // Read before the merge, which may itself change the context. With unsaved user edits
        // present the follow-up save is left out, so that a background sync does not save
        // half-finished edits.
        const bool hadChanges = ctx->hasChanges();
        const bool ownEK = self.isEventKitControllerOperation();
        // The default store takes on the sender's flag for the length of the merge, so that rows
        // from the bridge are treated as the bridge's here too. The old value is put back below.
        self.setEventKitControllerOperation(senderEK);
        self.setCurrentAction(MergingBackgroundSave);
        ctx->mergeChangesFromContextDidSave(n);
        // While this action is set, a receiver that calls saveChanges has its save put off to the
        // next turn of the main queue.
        self.setCurrentAction(PostingMerge);
        Internals::_sendCalendarDidChangeNotificationFromMergeInfo(self, n);
        if (!hadChanges) {
            // Writes whatever the merge and its receivers left changed. This action lets the save
            // past the deferral test, is passed to the save gate and stops a second announcement.
            self.setCurrentAction(SavingAfterMerge);
            self.saveChanges();
        }
        self.setCurrentAction(Idle);
        self.setEventKitControllerOperation(ownEK);
    });
    if (debugLogging())
        KR_LOG_DEBUG(QStringLiteral("backgroundManagedObjectContextDidSave [%1].  COMPLETE").arg(sender ? sender->name() : QString()));
}

void KRCalCalendarStore::Internals::_sendCalendarDidChangeNotificationFromMergeInfo(KRCalCalendarStore& self, const SaveNotification& n)
{
    auto* ctx = self.managedObjectContext();
    ObjectList inserted, updated, deleted;
    // Objects &self context holds are read again now, in a few batched queries; the others (a
    // large background save's new rows above all) are handed out unread and read together when
    // a receiver first uses one, so that a merge nobody looks at reads nothing.
    std::vector<ObjectID> toRead, notHeld;
    // Of three updated IDs, one held and clean, one held with unsaved edits and one not held, the
    // first is refreshed and read, the second is read without a refresh, and the third is handed
    // out unread. All three are looked up for the updated list.
    for (const auto& id : n.updatedIDs) {
        if (auto o = ctx->objectRegisteredForID(id)) {
            // The merge refreshed objects with unsaved edits already, keeping the edits the
            // background save did not overwrite; only clean ones are read again here.
            if (!o->hasChanges())
                ctx->refreshObject(o, false);
            toRead.push_back(id);
        } else {
            notHeld.push_back(id);
        }
    }
    updated = ctx->existingObjectsWithIDs(toRead);
    for (auto& o : ctx->objectsWithIDs(notHeld))
        updated.push_back(std::move(o));
    inserted = ctx->objectsWithIDs(n.insertedIDs);
    // Deleted rows are gone from the file: their objects are faults that only carry the ID.
    for (const auto& id : n.deletedIDs)
        if (auto o = ctx->objectWithID(id))
            deleted.push_back(o);
    QVariantMap info;
    if (!inserted.empty())
        info.insert(NSInsertedObjectsKey, objectVariantList(inserted));
    if (!updated.empty())
        info.insert(NSUpdatedObjectsKey, objectVariantList(updated));
    if (!deleted.empty())
        info.insert(NSDeletedObjectsKey, objectVariantList(deleted));
    // Tested before the deleted IDs are added, because that key goes in even with an empty list
    // and would make the map look filled every time.
    if (info.isEmpty())
        return;
    QVariantList ids;
    for (const auto& id : n.deletedIDs)
        ids << QVariant::fromValue(id);
    info.insert(KRDeletedObjectIDsKey, ids);
    Internals::sendCalendarDataDidChangeNotification(self, info);
}

void KRCalCalendarStore::Internals::sendCalendarDataDidChangeNotification(KRCalCalendarStore& self, const QVariantMap& userInfo)
{
    // The merge has already announced these changes; its follow-up save would repeat them.
    if (self.currentAction() == SavingAfterMerge)
        return;
    QVariantMap info = userInfo;
    // Callers that pass only deleted objects get the IDs filled in, so receivers can rely on the
    // key being there.
    if (!info.contains(KRDeletedObjectIDsKey)) {
        QVariantList ids;
        for (const auto& o : objectsForKey(info, NSDeletedObjectsKey))
            ids << QVariant::fromValue(o->objectID());
        info.insert(KRDeletedObjectIDsKey, ids);
    }
    // The relay gets the completed map, and gets it before local observers do.
    if (g_changeRelay)
        g_changeRelay(info);
    // Posted in the default store's name whenever there is one, so that observers of that store
    // hear it whichever store passed the changes in.
    auto* announcer = g_defaultStore.load();
    platform::NotificationCenter::defaultCenter().post(KRCalendarStoreChangedNotification, announcer ? announcer : &self, info);
}

// A missing key gives an empty list, and entries that hold no managed object are skipped; the
// order is kept.
ObjectList KRCalCalendarStore::objectsForKey(const QVariantMap& userInfo, const QString& key)
{
    ObjectList out;
    for (const QVariant& v : userInfo.value(key).toList())
        if (auto o = managedObjectFromVariant(v))
            out.push_back(o);
    return out;
}

// Reads IDs, not objects, because the deleted rows are gone from the file. Duplicates collapse in
// the set, and a missing key gives an empty one.
QSet<ObjectID> calstore::deletedObjectIDs(const QVariantMap& userInfo)
{
    QSet<ObjectID> out;
    for (const QVariant& v : userInfo.value(KRDeletedObjectIDsKey).toList())
        out.insert(v.value<ObjectID>());
    return out;
}
