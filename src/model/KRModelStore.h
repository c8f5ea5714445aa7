#include "objectstore/Error.h"
#include "objectstore/FetchRequest.h"
#include "objectstore/Forward.h"
#include "objectstore/Model.h"
#include "objectstore/ObjectID.h"

#pragma once
// What the entities need of the calendar store: the store object registered for their context,
// insert / delete / fetch / save through it, its state while saving or merging, the sync
// accounts it leaves alone, and the save processing that calls the entities' store hooks.
//
// The calendar store derives from this class (or wraps one) and registers itself for its
// context; saveChanges() runs runSaveProcessing() before the context is written, so that
// calendarStoreWillSave / calendarStoreWillInsert and the sync-record upkeep happen in every save.
//
// Objects and contexts are only declared (objectstore/Forward.h): most users of a store never call
// into a context, and the engine's headers would otherwise reach every file that includes a store.

#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class KRAbstractSyncInfo;
class KRCalCalendar;
class KRCalEvent;
class KRSyncAccount;

// Posted on the default notification centre when a store is about to close; the model drops
// the built-in objects it caches.
extern const QString kDatabaseWillCloseNotification;

class KRModelStore {
public:
    // What the store is doing (currentAction).
    enum Action { Idle = 0, Saving = 1, MergingBackgroundSave = 2, PostingMerge = 3, SavingAfterMerge = 4 };

    explicit KRModelStore(std::shared_ptr<objectstore::ManagedObjectContext> context, bool isDefaultStore = false);
    virtual ~KRModelStore();
    KRModelStore(const KRModelStore&) = delete;
    KRModelStore& operator=(const KRModelStore&) = delete;

    // ---- Registry ----
    // The store registered for a context; null for none.
    static KRModelStore* storeReferenceForContext(const objectstore::ManagedObjectContext* context);
    // The process-wide default store, from the provider the calendar store installs; null
    // without one.
    static KRModelStore* defaultCalendarStore();
    static void setDefaultCalendarStoreProvider(std::function<KRModelStore*()> provider);
    // Process-wide store-migration flag: entities skip their bookkeeping while it is set.
    static bool MigrationIsInProgress();
    static void setMigrationIsInProgress(bool inProgress);

    // ---- State ----
    objectstore::ManagedObjectContext* managedObjectContext() const { return m_context.get(); }
    const std::shared_ptr<objectstore::ManagedObjectContext>& sharedContext() const { return m_context; }
    bool isDefaultStore() const { return m_isDefault; }
    bool hasChanges() const;
    int currentAction() const { return m_action; }
    void setCurrentAction(int action) { m_action = action; }
    const QSet<objectstore::ObjectID>& syncAccountsToIgnoreObjectIds() const { return m_ignoredAccounts; }
    void setSyncAccountsToIgnoreObjectIds(const QSet<objectstore::ObjectID>& ids) { m_ignoredAccounts = ids; }
    bool ignoresAccount(const objectstore::ManagedObject* account) const;
    bool isEventKitControllerOperation() const { return m_ekOperation; }
    void setEventKitControllerOperation(bool on) { m_ekOperation = on; }

    // ---- Objects ----
    // A new object of the class; null (logged) for a class the model doesn't know.
    objectstore::ObjectPtr insertNewObjectOfType(const QString& className);
    // The same as a system calendar bridge operation: a system-backed object inserted this way
    // is never queued for writing to the system calendar.
    objectstore::ObjectPtr insertTemporaryObjectOfType(const QString& className);
    template <class T> std::shared_ptr<T> insertTemporaryObjectOfType()
    {
        return std::dynamic_pointer_cast<T>(insertTemporaryObjectOfType(objectstore::ClassRegistry::className<T>()));
    }
    template <class T> std::shared_ptr<T> insertNewObjectOfType()
    {
        return std::dynamic_pointer_cast<T>(insertNewObjectOfType(objectstore::ClassRegistry::className<T>()));
    }
    virtual void deleteObject(const objectstore::ObjectPtr& object);
    void deleteObjects(const objectstore::ObjectList& objects);

    // A request on the class's entity with its default order, sub-entities in or out (always in
    // for an abstract class).
    objectstore::FetchRequest fetchRequestForAllObjectsOfType(const QString& className, bool withSubEntities = false) const;
    // Runs a request; an error is logged and gives an empty list, with the error in `error`.
    objectstore::ObjectList objectsForFetchRequest(const objectstore::FetchRequest& request, objectstore::Error* error = nullptr) const;
    template <class T> std::vector<std::shared_ptr<T>> objectsForFetchRequest(const objectstore::FetchRequest& request) const
    {
        std::vector<std::shared_ptr<T>> out;
        for (auto& o : objectsForFetchRequest(request))
            if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
        return out;
    }
    // Objects of a class matching a format; the class's own entity only unless withSubEntities
    // (an abstract class always gives its kinds).
    template <class T>
    std::vector<std::shared_ptr<T>> fetchObjects(const QString& format = {}, const QVariantList& args = {},
                                                 bool withSubEntities = false, int limit = 0) const
    {
        return objectsForFetchRequest<T>(makeRequest(objectstore::ClassRegistry::className<T>(), format, args, withSubEntities, limit));
    }
    objectstore::FetchRequest makeRequest(const QString& className, const QString& format, const QVariantList& args,
                                          bool withSubEntities, int limit) const;
    // An error is logged and gives 0: for code that only shows the number.
    int countOfObjectsForFetchRequest(const objectstore::FetchRequest& request) const;
    // -1 with *error when the count can't be read: for code that acts on the number.
    int countOfObjectsForFetchRequest(const objectstore::FetchRequest& request, objectstore::Error* error) const;
    objectstore::ObjectPtr objectWithID(const objectstore::ObjectID& id) const;
    objectstore::ObjectPtr objectWithURI(const QString& uri) const;

    // ---- Saving ----
    // Runs the save processing, then writes the context. Returns the error (code 0 on success);
    // a failure is logged.
    virtual objectstore::Error saveChanges();
    virtual objectstore::Error saveChangesWaitingUntilMergeComplete() { return saveChanges(); }
    // Runs the block with a store over a context of its own and waits; the base runs it with
    // this store.
    virtual void performBlockAndWait(const std::function<void(KRModelStore*)>& block) { block(this); }

    // The save processing of every save: calendarStoreWillSave and sync-record marking for
    // changed objects, calendarStoreWillInsert and record creation for inserted ones, repeated
    // until a pass finds nothing new.
    void runSaveProcessing();

    // ---- Sync look-ups ----
    std::shared_ptr<KRAbstractSyncInfo> syncInfoForItem(const objectstore::ObjectPtr& item, const objectstore::ObjectPtr& account) const;
    QString UIDForItem(const objectstore::ObjectPtr& item, const objectstore::ObjectPtr& account) const;
    objectstore::ObjectPtr sourceObjectForUID(const QString& uid, const QString& className, const objectstore::ObjectPtr& account) const;

    // ---- Defaults the calendar store refines ----
    // The calendar named by the setting's object URI, else the built-in one (whose URI is then
    // stored in the setting).
    virtual std::shared_ptr<KRCalCalendar> defaultNotesCalendar();
    virtual std::shared_ptr<KRCalCalendar> defaultTaskCalendar();
    // The calendar for new events: the one named by the setting KRDefaultCalendarID_URL, else the
    // first editable calendar.
    virtual std::shared_ptr<KRCalCalendar> defaultEventCalendar();
    // ---- Event services the calendar store refines ----
    // A plain delete, without the series handling of deleteObject.
    virtual void deleteEventObjectBypassingAutomaticHandling(const objectstore::ObjectPtr& event) { deleteObject(event); }
    // YES when the event has an occurrence overlapping [start, end]; the base knows no
    // expansion and tests the event's own dates.
    virtual bool eventHasOccurrenceBetween(const KRCalEvent* event, double start, double end) const;
    // Caches the last occurrence of a root event whose rule ends after a count; the base has no
    // expansion and leaves it.
    virtual void setCachedEndDateForRecurringEvent(KRCalEvent* event) { (void)event; }
    // A new, unsaved task for the next instance of a repeating task, or null (the series ended,
    // a system reminder, a task repeating from completion that is not completed).
    virtual std::shared_ptr<class KRCalTask> nextOccurrenceAfterTask(class KRCalTask* task);
    // The store's check and repair; the base has none and calls the handler at once.
    virtual void fsckWithUpgradeHandler(const std::function<void()>& handler, bool waitUntilComplete)
    {
        (void)waitUntilComplete;
        if (handler)
            handler();
    }
    // ApplicationSyncController::isSynching, for the save processing.
    virtual bool syncControllerIsSynching() const { return m_synching; }
    void setSyncControllerIsSynching(bool on) { m_synching = on; }
    // A record already needing sync that a running sync will clear; marked again afterwards.
    virtual void rememberSyncInfoToMarkAfterSync(const objectstore::ObjectID& recordID) { m_remembered.insert(recordID); }
    const QSet<objectstore::ObjectID>& rememberedSyncInfoIDs() const { return m_remembered; }
    // The Inbox project last found in this store: every task insert asks for it, and a fetch by
    // title reads the whole task table. KRProject::InboxUsingCalendarStore checks it still is.
    objectstore::ObjectPtr rememberedInbox() const { return m_inbox.lock(); }
    void rememberInbox(const objectstore::ObjectPtr& inbox) { m_inbox = inbox; }

protected:
    // Called after each insertion (the store queues system-backed objects here).
    virtual void didInsertNewObject(const objectstore::ObjectPtr&) {}
    // Re-registers under another context (a store that swaps its context).
    void registerForContext();

private:
    std::shared_ptr<objectstore::ManagedObjectContext> m_context;
    bool m_isDefault = false;
    int m_action = Idle;
    bool m_ekOperation = false;
    bool m_synching = false;
    QSet<objectstore::ObjectID> m_ignoredAccounts;
    QSet<objectstore::ObjectID> m_remembered;
    std::weak_ptr<objectstore::ManagedObject> m_inbox;
};
