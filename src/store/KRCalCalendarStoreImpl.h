#pragma once
// The calendar store as its own sources, its tests and tools see it: the public face
// (store/KRCalCalendarStore.h) plus the parts behind it. Code outside src/store that only reads,
// inserts, deletes and saves includes store/DefaultStore.h or the public header; code that works
// the store file itself (attaching a file, moving the store's folder, retry policies, backups) or
// drives the store's queues from tests includes this one.
//
// Test hooks, for tests and tools only, carry the prefix TEST_.
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/threads/LockOrder.h"
#include "platform/threads/OrderedMutex.h"
#include "store/KRCalCalendarStore.h"
#include "store/StoreOpener.h"
#include "store/SystemCalendarWrites.h"

#include <optional>
#include <vector>

class StoreRuntime;

// A store's state besides its context. Members without a lock named are the store thread's.
struct KRCalCalendarStore::State {
    // What the store's next save owes the system calendar.
    std::unique_ptr<SystemCalendarWrites> systemWrites = std::make_unique<SystemCalendarWrites>();

    mutable OrderedMutex mutex{StoreStateRank, "storeMutex"}; // name, uid, tokens, view-fetch queues, common event properties
    QString name GUARDED_BY(mutex);
    QString storeUID GUARDED_BY(mutex); // made on first ask
    QStringList activeFetchTokens GUARDED_BY(mutex);
    std::shared_ptr<platform::dispatch::OperationQueue> viewFetchQueue GUARDED_BY(mutex);
    std::shared_ptr<platform::dispatch::OperationQueue> createOccurrenceQueue GUARDED_BY(mutex);
    std::shared_ptr<platform::dispatch::OperationQueue> fetchResultsCoordinationQueue GUARDED_BY(mutex);
    // Set when made, then only read.
    const QStringList commonlyUsedEventRelationships{QStringLiteral("recurrenceRule"), QStringLiteral("alarms"),   QStringLiteral("calendar"),
                                                     QStringLiteral("exceptions"),     QStringLiteral("rootItem"), QStringLiteral("tags")};
    std::vector<objectstore::PropertyToFetch> commonlyUsedEventProperties GUARDED_BY(mutex);
    std::optional<QStringList> commonEventToOnes GUARDED_BY(mutex);
    std::shared_ptr<platform::dispatch::SerialQueue> fetchQueue;
    std::shared_ptr<platform::dispatch::SerialQueue> backgroundWorkQueue; // default store only
    bool didSaveFired = false;
    std::shared_ptr<platform::dispatch::Group> changeNotificationGroup;
    int didSaveObserver = 0;
    bool invalidated = false;
    bool processingFetchBlocks = false;
    bool needsToSaveAfterFetchBlocks = false;
    bool autoSaveAfterProcessingEvents = true;
    QSet<objectstore::ObjectID> syncInfoIDsToMarkAsNeedingSync;
    // Lives as long as the store: blocks posted for later hold it weakly.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // The parts of the file this store's context holds, given when the store is made.
    std::shared_ptr<StoreRuntime> runtime;
};

struct KRCalCalendarStore::Internals {
    // Lives as long as the store: blocks posted for later hold it weakly.
    static std::weak_ptr<bool> alive(const KRCalCalendarStore& store) { return store.m_state->alive; }
    static SystemCalendarWrites& systemWrites(const KRCalCalendarStore& store) { return *store.m_state->systemWrites; }

    // ---- instances ----
    static int storeType(const KRCalCalendarStore& self) { return self.isDefaultStore() ? StoreTypeDefault : StoreTypeOther; }
    static bool _calStoreThreadCheck(const KRCalCalendarStore& self);
    static bool isInvalidated(const KRCalCalendarStore& self) { return self.m_state->invalidated; }
    // The same through a queue of its own that the background queue waits for (default store
    // only; other stores drop the block). The block store is not the thread's block store.
    static void performBlockInConcurrentQueue(KRCalCalendarStore& self, StoreBlock block);
    static platform::dispatch::SerialQueue& mainCoreDataQueue(const KRCalCalendarStore& self) { return *self.m_state->fetchQueue; }
    // The default store's queues of view fetches: the fetches, the making of occurrences (one
    // at a time) and the joining of a fetch's parts. Null on other stores.
    static std::shared_ptr<platform::dispatch::OperationQueue> fetchQueue(const KRCalCalendarStore& self);
    static std::shared_ptr<platform::dispatch::OperationQueue> createOccurrenceQueue(const KRCalCalendarStore& self);
    static std::shared_ptr<platform::dispatch::OperationQueue> fetchResultsCoordinationQueue(const KRCalCalendarStore& self);
    // Derives the local dates of every calendar item the context holds again, after a change
    // of the display zone (DateTimeTimeZoneChanged, default store). Nothing is saved.
    static void handleTimeZoneChange(KRCalCalendarStore& self);

    // ---- saving ----
    static void storeHitSaveException(KRCalCalendarStore& self);
    static void logChanges(KRCalCalendarStore& self);
    static void _relaySetCurrentAction(KRCalCalendarStore& self, int action) { self.setCurrentAction(action); }
    static bool currentlyProcessingMultiObjectFetchBlock(const KRCalCalendarStore& self) { return self.m_state->processingFetchBlocks; }

    // ---- cross-process relay (KRCalCalendarStoreRelay.cpp) ----
    // Loads or refreshes the named objects and announces them (not relayed back).
    static void processCrossCalendarStoreChangeDictionary(KRCalCalendarStore& self, const QVariantMap& dictionary);

    // ---- fetching ----
    static QString _fetchObjectsInBackgroundForFetchRequest(KRCalCalendarStore& self, const KRFetchRequestPtr& request, bool clearTokenWhenDone, ObjectsBlock finish);
    static bool isFetchTokenActive(const KRCalCalendarStore& self, const QString& token);
    // The count, or -1 with `error` set when it could not be read (no context, no request, a
    // failed query): for callers that act on the number, where a failed read must not pass for
    // an empty store.
    static qint64 checkedCount(const KRCalCalendarStore& self, const KRFetchRequestPtr& request, objectstore::Error* error);
    static QStringList TEST_activeFetchTokens(const KRCalCalendarStore& self);
    static qint64 countOfEventsAndOccurrencesForFetchRequest(const KRCalCalendarStore& self, const KRFetchRequestPtr& request);
    static QStringList commonlyUsedEventRelationships(const KRCalCalendarStore& self) { return self.m_state->commonlyUsedEventRelationships; }
    // startDateInternal, endDateInternal, occurrenceDateInternal and hasRecurrenceInternal of the
    // event entity; made once per store.
    static std::vector<objectstore::PropertyToFetch> commonEventProperties(const KRCalCalendarStore& self);
    // The to-ones among commonlyUsedEventRelationships(), what event fetches prefetch.
    static QStringList commonEventToOneRelationships(const KRCalCalendarStore& self);
    // Adds the system events matching the request's ekPredicate (when events are mirrored) to
    // the results and hands them on; with a token, only while it is active.
    static void _processFetchedData(const KRCalCalendarStore& self, const objectstore::ObjectList& results, const KRFetchRequestPtr& request, const QString& token,
                                 const ObjectsBlock& finish);
    static QList<QVariantMap> objectsForFetchRequestReturningDictionaries(const KRCalCalendarStore& self, const KRFetchRequestPtr& request, const QStringList& properties);
    static QString fetchObjectsInBackgroundReturningDictionaries(KRCalCalendarStore& self, const KRFetchRequestPtr& request, const QStringList& properties,
                                                              DictionariesBlock finish);

    // ---- occurrence cache and expansion (OccurrenceCache) ----
    // The events found by an event request (with both window dates) turned into: the
    // non-recurring ones, the detached exceptions and the occurrences of the recurring ones in the
    // window (roots, exceptions and cached rows, made where missing). Synchronous (wait, or any
    // store but the default one) on the calling thread; otherwise a pipeline of background
    // fetches delivered on the main queue. A request without both dates gets the found events
    // unexpanded (logged). The finish block is never called once the token is cancelled.
    static void processEventData(KRCalCalendarStore& self, const objectstore::ObjectList& events, const KRFetchRequestPtr& request, const QString& token, bool wait,
                              ObjectsBlock finish);
    // One recurring root against its cache window; see the five cases in the source.
    static void _doExpansionForEvent(KRCalCalendarStore& self, const std::shared_ptr<KRCalEvent>& event, platform::TimeValue start, platform::TimeValue end, qint64 limit,
                                  const objectstore::ObjectList& exceptions, bool wait, ObjectsBlock finish);
    static objectstore::ObjectList _occurrencesForEvent(KRCalCalendarStore& self, const std::shared_ptr<KRCalEvent>& event, platform::TimeValue start, platform::TimeValue end,
                                                     qint64 limit, const objectstore::ObjectList& exceptions);
    // Saves what the expansions made (when autoSaveAfterProcessingEvents), then hands over.
    static void _wrapUpProcessingEventData(KRCalCalendarStore& self, const objectstore::ObjectList& results, const KRFetchRequestPtr& request, const QString& token,
                                        ObjectsBlock finish);
    static objectstore::ObjectList expandEvent(KRCalCalendarStore& self, const std::shared_ptr<KRCalEvent>& event, platform::TimeValue start, platform::TimeValue end);
    static void expandEvent(KRCalCalendarStore& self, const std::shared_ptr<KRCalEvent>& event, platform::TimeValue start, platform::TimeValue end, ObjectsBlock finish);
    static void _doCacheExpansionForEventData(KRCalCalendarStore& self, const QList<QVariantMap>& expansionData);
    static void _handleCacheExpansionForObjectIDs(KRCalCalendarStore& self, const QVariantMap& idDictionary, platform::TimeValue start, platform::TimeValue end);
    static void _cleanupRecurrenceRuleChanges(KRCalCalendarStore& self);
    static bool autoSaveAfterProcessingEvents(const KRCalCalendarStore& self) { return self.m_state->autoSaveAfterProcessingEvents; }
    static void setAutoSaveAfterProcessingEvents(KRCalCalendarStore& self, bool on) { self.m_state->autoSaveAfterProcessingEvents = on; }

    // ---- view-object fetches (KRCalCalendarStoreViewFetches.cpp) ----
    static std::vector<std::shared_ptr<const KRViewEvent>> vqObjectsForFetchRequest(const KRCalCalendarStore& self, const KRFetchRequestPtr& request);
    static qint64 countOfVQObjectsForFetchRequest(const KRCalCalendarStore& self, const KRFetchRequestPtr& request);
    static QString fetchVQObjectsInBackgroundWithFetchRequest(KRCalCalendarStore& self, const KRFetchRequestPtr& request, VQBlock finish);
    // Events, the exceptions that stand for occurrences and every occurrence of the window (rows
    // made and saved where missing). Without waiting the block runs on the main queue.
    static QString fetchVQEventsAndOccurrencesInBackgroundWithFetchRequest(KRCalCalendarStore& self, const KRFetchRequestPtr& request, VQBlock finish);
    // Waits for the operations; never call it on the main thread (the rows' save merges there).
    static std::vector<std::shared_ptr<const KRViewEvent>> vqEventsAndOccurrencesWithFetchRequest(KRCalCalendarStore& self, const KRFetchRequestPtr& request);
    static QString _fetchVQEventsAndOccurrencesInBackgroundWithFetchRequest(KRCalCalendarStore& self, const KRFetchRequestPtr& request, bool wait, VQBlock finish);
    static void cancelVQFetchRequest(KRCalCalendarStore& self, const QString& token);
    static void scheduleSearchOperation(KRCalCalendarStore& self, const platform::dispatch::OperationPtr& operation);
    static objectstore::ObjectList _calendarsArrayFromEventFetchRequest(const KRCalCalendarStore& self, const KRFetchRequestPtr& request, bool* found = nullptr);
    static KRFetchRequestPtr _exceptionsFetchRequestBasedOnEventFetchRequest(const KRCalCalendarStore& self, const KRFetchRequestPtr& request);
    static KRFetchRequestPtr _additionalRecurringEventRequestBasedOnEventFetchRequest(const KRCalCalendarStore& self, const KRFetchRequestPtr& request,
                                                                                    const objectstore::ObjectList* calendars);

    // ---- recurring-series edits (KRCalCalendarStoreSeries.cpp) ----
    static QList<objectstore::ObjectID> objectIDsForArrayOfManagedObjects(const KRCalCalendarStore& self, const objectstore::ObjectList& objects);

    // ---- lookup, insertion, deletion ----
    static void deleteObjectsWithDictionariesOfIDs(KRCalCalendarStore& self, const QList<QVariantMap>& dictionaries);
    // Writes a system-backed event to the system calendar for the store span now (the write
    // waits for the next save's commit); an error when the system refused it.
    static objectstore::Error updateEKEvent(KRCalCalendarStore& self, const objectstore::ObjectPtr& event, int span);
    // The system-backed objects waiting for the next save.
    static int queuedEKObjectCount(const KRCalCalendarStore& self);
    // Deletes the system reminders and reminder lists queued for the save.
    static void _processPendingEKRemindersToDelete(KRCalCalendarStore& self);
    static const QSet<objectstore::ObjectID>& ekRemindersToDelete(const KRCalCalendarStore& self);

    // ---- sync records ----
    static const QSet<objectstore::ObjectID>& syncInfoIDsToMarkAsNeedingSync(const KRCalCalendarStore& self) { return self.m_state->syncInfoIDsToMarkAsNeedingSync; }
    static void syncStatusChanged(KRCalCalendarStore& self, const platform::Notification& notification);
    static void _reprocessSyncRecords(KRCalCalendarStore& self);
    static platform::TimeValue lastModifiedForItem(const KRCalCalendarStore& self, const objectstore::ObjectPtr& item, const objectstore::ObjectPtr& account);

    // ---- view filters ----
    // "ANY tags IN %@", OR "tags.@count == 0" when the built-in "No Tag" tag is among them.
    static objectstore::PredicatePtr predicateForTaskTagFilter(const KRCalCalendarStore& self, const QList<std::shared_ptr<CorvaneID>>& tags);
    static objectstore::PredicatePtr predicateForEventTagFilter(const KRCalCalendarStore& self, const QList<std::shared_ptr<CorvaneID>>& tags)
    {
        return predicateForTaskTagFilter(self, tags);
    }
    // type 0 events, 1 tasks; null for no filtering.
    static objectstore::PredicatePtr predicateForSavedFilter(const KRCalCalendarStore& self, const objectstore::ObjectPtr& savedFilter, int type);

    // ---- fetch-request catalogue ----
    static KRFetchRequestPtr eventsWithAlarmsFetchRequestWithStartDate(const KRCalCalendarStore& self, platform::TimeValue start, platform::TimeValue end);
    static KRFetchRequestPtr eventFetchRequestWithPossibleOccurrencesBetween(const KRCalCalendarStore& self, platform::TimeValue start, platform::TimeValue end,
                                                                          const objectstore::ObjectList* calendars);
    static KRFetchRequestPtr eventOccurrenceFetchRequestForEvent(const KRCalCalendarStore& self, const objectstore::ObjectPtr& event, platform::TimeValue start,
                                                              platform::TimeValue end);
    static KRFetchRequestPtr eventOccurrencesFetchRequestForEvents(const KRCalCalendarStore& self, const objectstore::ObjectList& events, platform::TimeValue start,
                                                                platform::TimeValue end);
    static KRFetchRequestPtr cachedEventOccurrenceFetchRequestForEvent(const KRCalCalendarStore& self, const objectstore::ObjectPtr& event, platform::TimeValue date);
    static KRFetchRequestPtr eventExceptionFetchRequestForEventOnOrAfterOriginalStartDateOf(const KRCalCalendarStore& self, const objectstore::ObjectPtr& event,
                                                                                       platform::TimeValue date);
    static KRFetchRequestPtr eventExceptionFetchRequestForEventOriginalStartDate(const KRCalCalendarStore& self, const objectstore::ObjectPtr& event,
                                                                             platform::TimeValue date);
    static KRFetchRequestPtr cachedEKCalendarFetchRequestWithCalendarIdentifier(const KRCalCalendarStore& self, const QString& identifier);
    static void _updatePredicateForEventFetchRequest(const KRCalCalendarStore& self, KRFetchRequest& request, const QString& text, bool includeComments);
    static KRFetchRequestPtr eventFetchRequestWithSearchString(const KRCalCalendarStore& self, const QString& text, platform::TimeValue from, platform::TimeValue to,
                                                            bool includeComments);
    static KRFetchRequestPtr eventFetchRequestWithSearchString(const KRCalCalendarStore& self, const QString& text);
    static KRFetchRequestPtr notesFetchRequestWithSearchString(const KRCalCalendarStore& self, const QString& text);
    static KRFetchRequestPtr taskAndNotefetchRequestForFilter(const KRCalCalendarStore& self, const objectstore::ObjectList* filter);
    static KRFetchRequestPtr noteFetchRequestForFilter(const KRCalCalendarStore& self, const objectstore::ObjectList* filter);
    static KRFetchRequestPtr noteFetchRequestWithNotesDatedBetween(const KRCalCalendarStore& self, platform::TimeValue start, platform::TimeValue end);
    static KRFetchRequestPtr alarmNotificationFetchRequestForDay(const KRCalCalendarStore& self, platform::TimeValue day, bool includePastAlarms);
    static KRFetchRequestPtr alarmNotificationFetchRequestForItem(const KRCalCalendarStore& self, const objectstore::ObjectPtr& item, bool limitToFuture);
    static KRFetchRequestPtr alarmNotificationFetchRequestForAlarm(const KRCalCalendarStore& self, const objectstore::ObjectPtr& alarm, bool limitToFuture);
    static KRFetchRequestPtr alarmNotificationFetchRequestForAlarmAndCalendarItem(const KRCalCalendarStore& self, const objectstore::ObjectPtr& alarm,
                                                                              const objectstore::ObjectPtr& item);
    static KRFetchRequestPtr contextFetchRequestForContextsWithLocation(const KRCalCalendarStore& self);
    static KRFetchRequestPtr locationFetchRequestForMonitoredLocations(const KRCalCalendarStore& self);
    static KRFetchRequestPtr syncInfoFetchRequestForAccount(const KRCalCalendarStore& self, const objectstore::ObjectPtr& account);
    static KRFetchRequestPtr syncInfoFetchRequestForAccountUID(const KRCalCalendarStore& self, const objectstore::ObjectPtr& account, const QString& uid, const QString& className);
    static KRFetchRequestPtr taskFetchRequestWithExternalIdentifier(const KRCalCalendarStore& self, const QString& identifier);
    static KRFetchRequestPtr taskFetchRequestWithTasksInProgressOnDate(const KRCalCalendarStore& self, platform::TimeValue day, bool includingCompleted,
                                                                    const objectstore::ObjectList* calendars);
    static KRFetchRequestPtr taskFetchRequestForAllTasksInSeries(const KRCalCalendarStore& self, const objectstore::ObjectPtr& firstTask);
    static KRFetchRequestPtr taskFetchRequestForFilter(const KRCalCalendarStore& self, const objectstore::ObjectList* filter);
    static KRFetchRequestPtr taskFetchRequestWithParent(const KRCalCalendarStore& self, const objectstore::ObjectPtr& parent, bool includeCompletedChildren = false);
    static KRFetchRequestPtr taskFetchRequestWithSearchString(const KRCalCalendarStore& self, const QString& text, bool includeComments, bool includeCompletedTasks);
    static KRFetchRequestPtr taskFetchRequestWithSearchString(const KRCalCalendarStore& self, const QString& text);
    static KRFetchRequestPtr projectFetchRequestIncludingClosedProjects(const KRCalCalendarStore& self, bool includingClosed);

    // ---- default calendars (KRCalCalendarStoreDefaults.cpp) ----
    static QString _getEditableCalendarURL(KRCalCalendarStore& self);
    static void createSampleCalendars(KRCalCalendarStore& self);

    // ---- check and repair (StoreRepair) ----
    static void performFSCK(KRCalCalendarStore& self) { self.fsckWithUpgradeHandler({}, true); }

    // ---- data updates by version (KRCalCalendarStoreDataUpdates.cpp) ----
    static void _performDataUpdatesStartingAtVersion(KRCalCalendarStore& self, double version);
    static objectstore::PredicatePtr _predicateByReplacingStringValueWithNumberForKeyPath(const KRCalCalendarStore& self, const QString& keyPath,
                                                                                      const objectstore::PredicatePtr& predicate);
    static void _performDesktopDataUpdates(KRCalCalendarStore& self);

    // ---- for stores that set themselves up differently ----
    static void sendCalendarDataDidChangeNotification(KRCalCalendarStore& self, const QVariantMap& userInfo);
    static bool needsToSaveAfterProcessingFetchBlocks(const KRCalCalendarStore& self) { return self.m_state->needsToSaveAfterFetchBlocks; }
    static void setNeedsToSaveAfterProcessingFetchBlocks(KRCalCalendarStore& self, bool on) { self.m_state->needsToSaveAfterFetchBlocks = on; }
    // Hands the queued system-backed objects to the bridge; the first failure.
    static objectstore::Error writeQueuedEKObjects(KRCalCalendarStore& self);
    static objectstore::Error commitEKBatch(KRCalCalendarStore& self);

    // ---- private helpers ----
    static void _standardStoreInit(KRCalCalendarStore& self);
    static void makeViewFetchQueues(KRCalCalendarStore& self);
    static void myManagedObjectContextDidSave(KRCalCalendarStore& self, const objectstore::SaveNotification* notification);
    static void backgroundManagedObjectContextDidSave(KRCalCalendarStore& self, const objectstore::SaveNotification& notification, KRCalCalendarStore* sender);
    static void _sendCalendarDidChangeNotificationFromMergeInfo(KRCalCalendarStore& self, const objectstore::SaveNotification& notification);
    static void _doPerformBlock(KRCalCalendarStore& self, StoreBlock block, bool wait);
    static void runBlockWithBlockStore(KRCalCalendarStore& self, const StoreBlock& block, bool asThreadBlockStore);
    static void prepareEventRequest(const KRCalCalendarStore& self, KRFetchRequest& request);
    static void finishFailedSave(KRCalCalendarStore& self, const objectstore::Error& error);
    static QString newFetchToken(KRCalCalendarStore& self);
    static KRFetchRequestPtr newRequest(const KRCalCalendarStore& self, const QString& className);
    static KRFetchRequestPtr taskRequest(const KRCalCalendarStore& self, const QString& format, const QVariantList& args, bool excludeChecklist);
    static KRFetchRequestPtr requestWithFormat(const KRCalCalendarStore& self, const QString& className, const QString& format, const QVariantList& args);
    // Longest end - start of the stored and unsaved events plus a margin; nullopt when unreadable.
    static std::optional<double> longestEventSpan(const KRCalCalendarStore& self);
    static KRFetchRequestPtr eventWindowRequest(const KRCalCalendarStore& self, platform::TimeValue start, platform::TimeValue end, const QString& extraCondition);
};

// What only the store's own parts, its tests and tools call.
namespace calstore {

// ---- store file (StoreFile, StoreOpener) ----
void checkStoreCreationLock();
QString applicationSupportDirectory();
QString documentsBasedCoreDataStorePath();
void openPersistentStore();
bool UpdateLastVersionOpenedMetadata();
bool modelRequiresMigration();
bool modelRequiresDataUpdates();
bool _databaseNeedsToBeAnalyzed();
void _markDatabaseAsAnalyzed();
void MarkDatabaseAsNeedingAnalyze();
bool debugLoggingEnabled();
// Attaches the store file at `path` to `coordinator`: moves a legacy container's files in
// first (when `legacyFolder` is given), retries while the file is locked or busy, and sets a
// file it can read but not open aside (with its -wal/-shm companions) under
// "<name>YYYYMMDD_HHMMSS_BAD.<ext>" before making a fresh store; never deletes one. Not
// `opened` when it could not be opened at all.
StoreOpenOutcome attachStoreFile(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator,
                                 const QString& path, const QString& legacyFolder = {});
// Moves every entry of the legacy folder into the store folder, replacing what is there only
// once the move succeeded, then removes the legacy folder when it emptied. True when it ran.
bool moveLegacyContainer(const QString& legacyFolder, const QString& storeFolder);
// Where the store file lives, for tests and tools (before first use).
void TEST_setStorePathOverride(const QString& path);
// Retries for a locked store: attempts, the pause between them, and how long each attempt
// waits for the other process's lock.
void TEST_setBusyRetryPolicy(int attempts, int pauseMs, int busyTimeoutMs = 10000);

// ---- blocks and notifications ----
// The block store of the background block running on this thread, or null.
KRCalCalendarStore* currentThreadTempStore();
QSet<objectstore::ObjectID> deletedObjectIDs(const QVariantMap& userInfo);
qint64 CountOfObjectsModifiedInNotification(const platform::Notification& notification);
QList<QVariantMap> dictionaryValuesForArray(const QVariantList& objectsOrDictionaries, const QStringList& properties);
// How long the background processing waits for the system calendar's events.
void TEST_setSystemEventsWaitSeconds(double seconds);

// ---- fetch requests ----
// The predicate AND "not a checklist item" (type 1 with a parent); the condition alone for none.
objectstore::PredicatePtr predicateAddedForChecklistWithPredicate(const objectstore::PredicatePtr& predicate);

// ---- default calendars ----
void validateDefaultCalendar();
void validateDefaultCalendarUsingStore(KRCalCalendarStore* store);
void resetDefaultCalendarToEditableCalendarInArray(const objectstore::ObjectList& calendars, KRCalCalendarStore* store);
int validateDefaultCalendarRetryCount();
bool isObjectIDForAnEKCalendar(const QUrl& url);

// ---- backups, restore and data updates ----
bool BackupIsInProgress();
void setBackupInProgress(bool on);
QStringList databaseFilesArrayInFolder(const QString& folder);
void deleteOldBackupDatabaseFiles();
void _createStoreAndPerformDataFixesWithPersistentStoreCoordinator(
    const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator);

} // namespace calstore
