#pragma once
// The calendar store: the one way the rest of the system reads, inserts, deletes and saves.
//
// Kinds of store at run time:
//  - the default store (defaultCalendarStore): one, main thread, the only store whose saves are
//    announced with KRCalendarStoreChangedNotification and whose background blocks run;
//  - block stores: one per performBlock / performBlockAndWait block, over a fresh context on the
//    shared coordinator, run one at a time on the serial queue
//    "com.trelmont.corvane.backgroundcalstore"; their saves are merged into the default store on
//    the main thread while the block's thread waits;
//  - stores that callers make over a context of their own.
// A store and its context are used on the thread that made them; work crosses threads as object
// IDs or CorvaneID values.
//
// The front of the store's parts, each with its own header and, where it keeps shared state, its
// own lock (order in platform/threads/LockOrder.h): StoreFile (the file's coordinator, path and close/reopen
// gate), StoreOpener (opening it: locked files retried, damaged ones set aside), StoreBackups
// (backups and restores, one at a time), StoreRepair (the check and repair), SaveGate (one save
// at a time), BlockRunner (background blocks and their main-thread hops), SystemCalendarWrites
// (what a save owes the system calendar) and OccurrenceCache (the rows of recurring events).
//
// Object-store types are only declared here: a caller that calls into a context, coordinator or
// object includes their headers itself.
//
// The store's own state (locks, queues, tokens) lives in State, defined in
// store/KRCalCalendarStoreImpl.h, so that this header needs none of their headers.
#include "model/KRModelStore.h"
#include "objectstore/Forward.h"
#include "objectstore/ObjectID.h"
#include "store/KRFetchRequest.h"
#include "store/StoreNames.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class KRCalCalendar;
class KRCalEvent;
class KRCalEventException;
struct KRViewEvent;
class KRCalTask;
class CorvaneID;
namespace platform {
struct Notification;
}

class KRCalCalendarStore : public KRModelStore {
public:
    using StoreBlock = std::function<void(KRCalCalendarStore*)>;
    using ObjectsBlock = std::function<void(const objectstore::ObjectList&)>;
    using DictionariesBlock = std::function<void(const QList<QVariantMap>&)>;

    enum StoreType { StoreTypeDefault = 1, StoreTypeOther = 2 };

    // ---- class-wide ----
    // The default store, made on first use (the store file opens then). Off the main thread
    // before it exists, it is made on the main queue.
    static KRCalCalendarStore* defaultCalendarStore();
    static bool hasDefaultCalendarStore();
    static KRCalCalendarStore* storeReferenceForContext(const objectstore::ManagedObjectContext* context);

    static QVariantMap Metadata();
    static void SetMetadata(const QVariantMap& metadata);
    static bool IsSaving();
    static bool MigrationIsInProgress() { return KRModelStore::MigrationIsInProgress(); }
    static bool persistentStoreIsOpen();
    // Closes the store file and keeps it closed (backups, restores, support archives): new stores
    // and opens wait until reopenPersistentStore. Safe from the main thread while a background
    // block saves.
    static void closePersistentStore();
    static void reopenPersistentStore();

    // ---- store file (StoreFile, StoreOpener) ----
    static QString coreDataStoreURL();          // path of "pim.corvanedata", cached
    static QString databaseDirectory();
    // The shared coordinator, made and opened on first use.
    static std::shared_ptr<objectstore::PersistentStoreCoordinator> persistentStoreCoordinator();
    // The shared coordinator if one was made; never opens.
    static std::shared_ptr<objectstore::PersistentStoreCoordinator> existingPersistentStoreCoordinator();
    static void UpgradeModel() { persistentStoreCoordinator(); }

    // Called when the store file can't be opened for good; exits the process with status 1
    // unless tests replace it.
    static void setFatalOpenHandler(std::function<void(const QString& message)> handler);
    // The default of that handler: logs, says it on standard error and exits with status 1.
    [[noreturn]] static void stopAfterFatalOpen(const QString& message);
    // Called (on the opening thread) after the default store file was set aside and a fresh one
    // opened, with both paths, so the user can be told; logs only unless replaced.
    static void setSetAsideHandler(std::function<void(const QString& original, const QString& setAside)> handler);

    // ---- instances ----
    explicit KRCalCalendarStore(std::shared_ptr<objectstore::ManagedObjectContext> context,
                                const QSet<objectstore::ObjectID>& syncAccountsToIgnore = {}, bool isDefault = false);
    ~KRCalCalendarStore() override;

    QString name() const;
    void setName(const QString& name);
    QString storeUID() const;
    QString description() const;
    virtual void invalidateStoreReference();

    // Background blocks (default store only; other stores log and drop the block).
    void performBlock(StoreBlock block);
    void performBlockAndWait(const StoreBlock& block);
    void performBlockAndWait(const std::function<void(KRModelStore*)>& block) override;

    // ---- saving ----
    objectstore::Error saveChanges() override;
    virtual objectstore::Error saveChangesForcingSave(bool force);
    objectstore::Error saveChangesWaitingUntilMergeComplete() override;
    void processPending();
    void rollbackChanges();
    void reset();
    // Where changes go to the main application before they are announced (cross-process relay).
    static void setChangeRelay(std::function<void(const QVariantMap& userInfo)> relay);

    // ---- cross-process relay (KRCalCalendarStoreRelay.cpp) ----
    // The store-change dictionary sent to the main application for one change's user info:
    // "deleted", "inserted", "updated" (object-URI strings, at most kRelayMaxObjects in all) or
    // "ReloadAllOfType", and "bundleID". Empty when nothing is to be sent.
    static QVariantMap crossProcessCalendarStoreChangeDictionaryForNotification(const QVariantMap& userInfo);
    // A dictionary from the main application, main thread: collected until kRelayCoalesceSeconds
    // pass without another, then processed.
    void handleCalendarStoreNotification(const QVariantMap& dictionary);
    static constexpr int kRelayMaxObjects = 50;
    static constexpr double kRelayCoalesceSeconds = 1.0;

    // Reading a change notification's user info.
    static objectstore::ObjectList objectsForKey(const QVariantMap& userInfo, const QString& key);

    // ---- fetching ----
    using KRModelStore::objectsForFetchRequest;
    objectstore::ObjectList objectsForFetchRequest(const KRFetchRequestPtr& request) const;
    void enumerateObjectsForFetchRequest(const KRFetchRequestPtr& request,
                                         const std::function<void(const objectstore::ObjectPtr&, int, bool*)>& block) const;
    // For showing a number: 0, with the error logged, when the count fails. Code that acts on
    // the number uses Internals::checkedCount.
    qint64 countOfObjectsForFetchRequest(const KRFetchRequestPtr& request) const;
    // Finds IDs on the store's fetch queue, hands the objects over on the main queue. The token
    // names the fetch; "" when none was started (the block then already ran with nothing).
    QString fetchObjectsInBackgroundForFetchRequest(const KRFetchRequestPtr& request, ObjectsBlock finish);
    void cancelFetchRequest(const QString& token);
    // Events of the request, with the request changed to prefetch the commonly used event
    // relationships and to fetch the common event properties; the fetch itself prefetches the
    // to-ones only (lists are read for all fetched events at their first use).
    objectstore::ObjectList eventsAndOccurrencesForFetchRequest(const KRFetchRequestPtr& request) const;
    QString fetchEventsAndOccurrencesInBackgroundForFetchRequest(const KRFetchRequestPtr& request, ObjectsBlock finish);
    // Counts of the store's contents for the support information: sections of rows; a section
    // is {"data": rows[, "SecTitle": account title]}, a row {"title": text, "value": count text}.
    QList<QVariantMap> calendarStoreStatistics() const;

    // ---- occurrence cache and expansion (OccurrenceCache) ----
    bool eventHasOccurrenceBetween(const KRCalEvent* event, double start, double end) const override;
    // Pre-expands the recurring events of a store-change notification over a view's range in a
    // background block (default store only).
    void CacheExpansionForNewEventsFromNotification(const platform::Notification& notification, platform::TimeValue start,
                                                    platform::TimeValue end);
    void setCachedEndDateForRecurringEvent(KRCalEvent* event) override;
    static constexpr int kPreExpansionAnalyzeThreshold = 75;
    static constexpr qint64 kMaxCountForCachedEnd = 125;

    // ---- view-object fetches (KRCalCalendarStoreViewFetches.cpp) ----
    // Results are view objects (copies usable on any thread). The fetches run on the default
    // store's queues whichever store is asked; a token (a UUID string) names all operations of
    // one fetch and cancels them together; a cancelled fetch never calls its block.
    using VQBlock = std::function<void(const std::vector<std::shared_ptr<const KRViewEvent>>&)>;
    bool isOnBackgroundWorkQueue() const;

    // ---- recurring-series edits (KRCalCalendarStoreSeries.cpp) ----
    // Span: 0 this occurrence, 1 this and following, 2 all. Nothing is saved.
    enum Span { SpanThisEvent = 0, SpanFutureEvents = 1, SpanAllEvents = 2 };
    bool updateEvent(const std::shared_ptr<KRCalEvent>& event, int span, std::shared_ptr<KRCalEvent>* resultEvent, objectstore::Error* error);
    std::shared_ptr<KRCalEvent> updateEvent(const std::shared_ptr<KRCalEvent>& event, int span);
    void deleteEvent(const std::shared_ptr<KRCalEvent>& event, int span);
    std::shared_ptr<KRCalEventException> exceptionForEvent(const std::shared_ptr<KRCalEvent>& event, platform::TimeValue date);

    // ---- lookup, insertion, deletion ----
    // The entity named like the class, or empty (logged) without a context.
    QString entityNameForClass(const QString& className) const;
    objectstore::ObjectID managedObjectIDForURIRepresentation(const QUrl& uri) const;
    QUrl URIForObject(const objectstore::ObjectPtr& object) const;
    // A "krek" URI names a mirrored system calendar; other URIs a stored object (null, logged,
    // when it no longer exists).
    using KRModelStore::objectWithURI;
    objectstore::ObjectPtr objectWithURI(const QUrl& uri) const;
    objectstore::ObjectList objectsWithIDs(const QList<objectstore::ObjectID>& ids) const;
    // A stored object by identifier: its managed object ID, or a reminder task by its system
    // identifier. System items are reached only through the system calendar bridge.
    objectstore::ObjectPtr fetchObjectWithID(const std::shared_ptr<CorvaneID>& id) const;
    objectstore::ObjectPtr fetchEventWithID(const std::shared_ptr<CorvaneID>& id) const;
    void fetchObjectWithIDAndPerformBlock(const std::shared_ptr<CorvaneID>& id,
                                          const std::function<void(const objectstore::ObjectPtr&, KRCalCalendarStore*)>& block);
    // One block call per identifier, in order, until the block sets the stop flag; saves asked
    // for meanwhile run once after the last call.
    void fetchObjectsWithIDsAndPerformBlock(const QList<std::shared_ptr<CorvaneID>>& ids,
                                            const std::function<void(const objectstore::ObjectPtr&, KRCalCalendarStore*, bool*)>& block);
    void deleteObjectWithID(const objectstore::ObjectID& id);
    void deleteReminderForTaskOnSave(const objectstore::ObjectPtr& taskOrList);

    // ---- sync records ----
    // Ignore these accounts' records in this store's saves (a sync step's own store).
    void setSyncAccountsToIgnore(const objectstore::ObjectList& accounts);
    // NO: ignore every account that exists now.
    void setTracksChangesForSync(bool tracks);
    // Records already needing sync that a running sync changed again; flagged again when the
    // sync ends (KRSyncStatusEndedNotification, default store).
    void rememberSyncInfoToMarkAfterSync(const objectstore::ObjectID& recordID) override;
    objectstore::ObjectPtr syncInfoObjectForUID(const QString& uid, const QString& className, const objectstore::ObjectPtr& account) const;

    // ---- view filters ----
    objectstore::PredicatePtr predicateForCalendarFilter(const QList<std::shared_ptr<CorvaneID>>& calendars) const;
    void clearAllViewFilters();

    // ---- change sets for views ----
    // What a view showing these items must apply for one store-change notification. `shown`
    // maps "eventChanges", "taskChanges" and "noteChanges" to the view's items by the string form
    // of their CorvaneID. Result: NSUpdatedObjectsKey / NSInsertedObjectsKey (object lists as in
    // the notification) and KRDeletedObjectIDsKey; empty entries are left out.
    using ShownItems = QHash<QString, QHash<QString, objectstore::ObjectPtr>>;
    static QVariantMap ChangesToCalendarItems(const ShownItems& shown, const platform::Notification& notification,
                                              const objectstore::PredicatePtr& eventPredicate,
                                              const objectstore::PredicatePtr& taskPredicate,
                                              const objectstore::PredicatePtr& notePredicate);
    static QSet<QString> ObjectTypesModifiedInNotification(const platform::Notification& notification, const QStringList* limitingTo);
    QVariantMap userInfoTreatingRootEventsWithExceptionsAsDeleted(const QVariantMap& userInfo) const;

    // ---- fetch-request catalogue ----
    KRFetchRequestPtr fetchRequestForAllObjectsOfType(const QString& className, bool withSubEntities = false) const;
    KRFetchRequestPtr fetchRequestForAllObjectsOfTypeHavingATagIncludingCompleted(const QString& className, bool includingCompleted) const;
    KRFetchRequestPtr fetchRequestWithAllObjectsOfType(const QString& className, const objectstore::ObjectPtr& tag,
                                                       bool includingCompleted) const;
    // Events reaching into [start, end]. The start side is bounded by the longest event span known
    // when the request is built (stored and unsaved); build a new request after saving longer events.
    KRFetchRequestPtr eventFetchRequestWithStartDate(platform::TimeValue start, platform::TimeValue end) const;
    KRFetchRequestPtr eventFetchRequestWithEventsInCalendars(const objectstore::ObjectList* calendars) const;
    KRFetchRequestPtr eventExceptionFetchRequestForEventsInCalendars(const objectstore::ObjectList* calendars) const;
    KRFetchRequestPtr cachedEKEventWithsafeExternalCalendarIdentifier(const QString& identifier) const;
    static QString RegExForSearchString(const QString& text);
    KRFetchRequestPtr noteFetchRequestWithNotesInProject(const objectstore::ObjectPtr& project) const;
    KRFetchRequestPtr noteFetchRequestHavingAProject();
    KRFetchRequestPtr noteFetchRequestWithStarred() const;
    KRFetchRequestPtr noteFetchRequestWithNotesPinnedOnDateBetween(platform::TimeValue start, platform::TimeValue end) const;
    KRFetchRequestPtr alarmNotificationFetchRequestWithAlarmsNeedingToBeSyncedWithMaxAvailable(int count) const;
    KRFetchRequestPtr alarmNotificationFetchRequestWithAlarmsBetween(platform::TimeValue start, platform::TimeValue end) const;
    // Sync records.
    static QString syncInfoClassForClass(const QString& className);
    KRFetchRequestPtr syncInfoFetchRequestForChangedObjectsOfType(const QString& className, const objectstore::ObjectPtr& account) const;
    KRFetchRequestPtr syncInfoFetchRequestForChangedObjectsOfTypes(const QStringList& classNames, const objectstore::ObjectPtr& account) const;
    KRFetchRequestPtr syncInfoFetchRequestForNewObjectsOfType(const QString& className, const objectstore::ObjectPtr& account) const;
    KRFetchRequestPtr syncInfoFetchRequestForPendingObjectsOnAccount(const objectstore::ObjectPtr& account) const;
    KRFetchRequestPtr syncInfoFetchRequestForObjectsOfType(const QString& className, const objectstore::ObjectPtr& account) const;
    KRFetchRequestPtr syncInfoFetchRequestForDeletedObjectsOfType(const QString& className, const objectstore::ObjectPtr& account) const;
    KRFetchRequestPtr syncInfoFetchRequestForDeletedObjectsOfTypes(const QStringList& classNames, const objectstore::ObjectPtr& account) const;
    // Tasks and projects (checklist items left out where lists show tasks).
    KRFetchRequestPtr taskFetchRequestWithTasksInCalendars(const objectstore::ObjectList* calendars, bool includingCompleted) const;
    KRFetchRequestPtr taskFetchRequestWithTasksDueBetween(platform::TimeValue start, platform::TimeValue end, bool includingCompleted,
                                                          const objectstore::ObjectList* calendars) const;
    KRFetchRequestPtr taskFetchRequestForAllReminders() const;
    KRFetchRequestPtr taskFetchRequestWithTasksInProject(const objectstore::ObjectPtr& project, bool includingCompleted) const;
    KRFetchRequestPtr taskFetchRequestWithStarredIncludingCompleted(bool includingCompleted) const;
    KRFetchRequestPtr taskFetchRequestWithTasksDueBefore(platform::TimeValue date, bool includingCompleted,
                                                         const objectstore::ObjectList* calendars) const;
    KRFetchRequestPtr taskFetchRequestWithTasksUndatedWithCalendars(const objectstore::ObjectList* calendars, bool includingCompleted) const;
    KRFetchRequestPtr taskFetchRequestWithTasksStartingBetween(platform::TimeValue start, platform::TimeValue end,
                                                               const objectstore::ObjectList* calendars) const;
    KRFetchRequestPtr taskFetchRequestWithTasksInProgressBetween(platform::TimeValue start, platform::TimeValue end, bool includingCompleted,
                                                                 const objectstore::ObjectList* calendars) const;
    KRFetchRequestPtr taskFetchRequestWithTasksCompletedSince(platform::TimeValue date, const objectstore::ObjectList* calendars) const;
    KRFetchRequestPtr taskFetchRequestWithTasksCompletedBetween(platform::TimeValue start, platform::TimeValue end,
                                                                const objectstore::ObjectList* calendars) const;
    KRFetchRequestPtr taskFetchRequestForCalendarViewsShowingTasksBetween(platform::TimeValue start, platform::TimeValue end) const;
    KRFetchRequestPtr taskFetchRequestWithTasksInInboxIncludingCompleted(bool includingCompleted);
    KRFetchRequestPtr taskFetchRequestForTasksHavingAProjectIncludingCompleted(bool includingCompleted);
    KRFetchRequestPtr taskFetchRequestForTasksHavingAContextIncludingCompleted(bool includingCompleted) const;
    KRFetchRequestPtr taskFetchRequestWithTasksInContext(const objectstore::ObjectPtr& context, bool includingCompleted, bool inProgressOnly) const;
    KRFetchRequestPtr taskFetchRequestWithAction(int action, bool includingCompleted) const;
    KRFetchRequestPtr unsyncedProjectFetchRequestIncludingClosedProjects(bool includingClosed) const;

    // ---- default calendars (KRCalCalendarStoreDefaults.cpp) ----
    // defaultEventCalendar never writes the setting; the task and notes forms store their
    // fall-back. Setters ignore calendars that were never saved.
    std::shared_ptr<KRCalCalendar> defaultEventCalendar() override;
    std::shared_ptr<KRCalCalendar> defaultTaskCalendar() override;
    std::shared_ptr<KRCalCalendar> defaultNotesCalendar() override;
    void setDefaultEventCalendar(const std::shared_ptr<KRCalCalendar>& calendar);
    void setDefaultTaskCalendar(const std::shared_ptr<KRCalCalendar>& calendar);
    void setDefaultNotesCalendar(const std::shared_ptr<KRCalCalendar>& calendar);
    // First-run set-up after an open: the default event calendar is checked.
    void initializeData();
    static bool isEKObject(const objectstore::ObjectPtr& object);

    // ---- backups and restore (StoreBackups) ----
    static QString automaticBackupDirectory();
    static platform::TimeValue fileDateForBackupFileName(const QString& fileName);
    static QStringList sortedDatabaseFileNamesInFolder(const QString& folder);
    static QString archiveDatabaseToTemporaryStore() { return {}; }
    // The archive's path once it is written and read back; empty on any failure (the store
    // files are then never removed).
    static QString archiveDatabaseDeletingOriginal(bool deletingOriginal, bool automaticBackup, bool backupAllData);
    // Settings only, a database or both from an archive, or a store file; nothing changes
    // unless every entry could be written. No error when the restore was carried out (the
    // completion has run then); otherwise why it was refused or failed.
    static objectstore::Error restoreDatabase(const QString& path, const std::function<void()>& completionHandler = {});

    // ---- check and repair (StoreRepair) ----
    void fsckWithUpgradeHandler(const std::function<void()>& handler, bool waitUntilComplete) override;
    void fsckWithUpgradeHandler(const std::function<void()>& handler) { fsckWithUpgradeHandler(handler, false); }
    void resetOccurrenceCache();

    // How the store's own parts outside the class reach its private state
    // (store/KRCalCalendarStoreImpl.h).
    struct Internals;

protected:
    // For stores that set themselves up differently (no queues, no did-save observation).
    enum class Setup { Standard, Bare };
    KRCalCalendarStore(std::shared_ptr<objectstore::ManagedObjectContext> context, const QSet<objectstore::ObjectID>& syncAccountsToIgnore,
                       bool isDefault, Setup setup);
    void didInsertNewObject(const objectstore::ObjectPtr& object) override;

private:
    // The part that works on a store's context and its private state.
    friend class OccurrenceCache;

    // Everything the store keeps besides its context (store/KRCalCalendarStoreImpl.h); made with
    // the store, never null.
    struct State;
    std::unique_ptr<State> m_state;
};
