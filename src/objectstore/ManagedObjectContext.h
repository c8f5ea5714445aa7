#pragma once
// Contexts: a scratch pad of managed objects over a coordinator, used on one thread (the thread
// that made it, or its own serial queue for PrivateQueue contexts). Objects never leave their
// context; object IDs do. A save writes every change in one transaction.
#include "objectstore/Error.h"
#include "objectstore/FetchRequest.h"
#include "objectstore/ManagedObject.h"
#include "objectstore/ObjectID.h"
#include "objectstore/PersistentStoreCoordinator.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace platform::dispatch { class SerialQueue; }

namespace objectstore {

// What one save wrote. The objects are those of the saving context (use them on its thread
// only); the IDs are for everyone else, e.g. mergeChangesFromContextDidSave on another thread.
// Rows written by insertRows are named by ID only: `inserted` may be shorter than `insertedIDs`.
struct SaveNotification {
    const ManagedObjectContext* context = nullptr;
    QString storeUUID;
    ObjectList inserted, updated, deleted;
    std::vector<ObjectID> insertedIDs, updatedIDs, deletedIDs;
    QHash<ObjectID, QStringList> changedKeys; // per updated ID
    bool isEmpty() const { return insertedIDs.empty() && updatedIDs.empty() && deletedIDs.empty(); }
};

// What processPendingChanges (or a merge, refresh or rollback) changed in the context.
struct ObjectsDidChange {
    ObjectList inserted, updated, deleted, refreshed, invalidated;
    bool invalidatedAll = false; // reset
};

enum class MergePolicy {
    Error,                  // a conflicting save fails with MergeConflictError
    StoreTrumpByProperty,   // conflicting properties take the stored value, others keep ours
    ObjectTrumpByProperty,  // conflicting properties keep ours
    Overwrite,              // our whole object wins
    Rollback,               // the stored object wins
};

enum class ConcurrencyType {
    Confined,      // the creating thread
    PrivateQueue,  // its own serial queue: use perform / performAndWait
};

class ManagedObjectContext {
public:
    explicit ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator,
                                  ConcurrencyType type = ConcurrencyType::Confined);
    ~ManagedObjectContext();
    ManagedObjectContext(const ManagedObjectContext&) = delete;
    ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

    const std::shared_ptr<PersistentStoreCoordinator>& persistentStoreCoordinator() const;
    ConcurrencyType concurrencyType() const;

    // PrivateQueue contexts run blocks on their queue; Confined ones run them inline.
    void perform(std::function<void()> block);
    void performAndWait(const std::function<void()>& block);
    // Rebinds a Confined context to the calling thread (hand-over before first use elsewhere).
    void bindToCurrentThread();
    bool isOnOwningThread() const;

    // ---- Objects ----
    // A new object of the entity (null for an unknown or abstract entity); awakeFromInsert ran.
    ObjectPtr insertNewObject(const QString& entityName);
    template <class T> std::shared_ptr<T> insertNewObject()
    {
        return std::dynamic_pointer_cast<T>(insertNewObject(ClassRegistry::className<T>()));
    }
    // Marks the object deleted: prepareForDeletion, then the delete rules (nullify, cascade;
    // deny is checked by save). Deleting an unsaved object just forgets it.
    void deleteObject(const ObjectPtr& object);
    // The registered object, else a fault for the ID (no fetch; reading a gone row throws
    // ObjectInaccessibleException). Null for a null ID or an unknown entity.
    ObjectPtr objectWithID(const ObjectID& id);
    // The object filled from its row; null with ObjectInaccessibleError when the row is gone.
    ObjectPtr existingObjectWithID(const ObjectID& id, Error* error = nullptr);
    // existingObjectWithID for many IDs, their rows read in a few queries: the objects in the
    // order given, those whose rows are gone left out. Empty with `error` set when a read fails.
    ObjectList existingObjectsWithIDs(const std::vector<ObjectID>& ids, Error* error = nullptr);
    // objectWithID for many IDs, reading nothing: what isn't in memory comes as faults that are
    // read together, in a few queries, when the first of them is used. For handing out many
    // objects of which the receiver may read none, some or all. IDs that give no object are
    // left out.
    ObjectList objectsWithIDs(const std::vector<ObjectID>& ids);
    // Reads the named relationships of many objects at once, as a fetch's prefetching does (lists
    // already loaded and unsaved objects are left alone), so that walking them afterwards runs
    // no query per object. Only saves queries: what fails to read is logged and read when used.
    void prefetchRelationships(const ObjectList& objects, const QStringList& keyPaths);
    ObjectPtr objectRegisteredForID(const ObjectID& id) const;
    ObjectPtr objectForURI(const QUrl& uri); // objectWithID of the coordinator's ID for the URI

    ObjectList insertedObjects() const;
    ObjectList updatedObjects() const;
    ObjectList deletedObjects() const;
    ObjectList registeredObjects() const;
    bool hasChanges() const;
    // Announces the changes made since the last call to the objects-did-change observers.
    void processPendingChanges();

    // Writes every change in one transaction: willSave passes (repeated while hooks add or
    // change objects), validation, then the writes. On failure nothing is written and the
    // context keeps its changes. Observers hear a SaveNotification after the commit.
    bool save(Error* error = nullptr);
    bool isSaving() const;
    // New rows of one entity written straight to the file in one transaction, without objects: a
    // bulk path for many plain rows whose objects have no hooks to run (an account's sync
    // records). `keys` names attributes and to-ones of the entity, each row holds a value per key
    // (a to-one as the ObjectID of a saved object, or null); other attributes take their defaults.
    // The context must have no unsaved changes. Nothing is registered: the rows become objects
    // when fetched or reached through a list, and this context's loaded lists that may gain them
    // are read again on next use. Observers hear a SaveNotification naming the rows by ID only,
    // so other contexts merge them like any save. *ids (when given) gets the new IDs in order.
    bool insertRows(const QString& entityName, const QStringList& keys, const std::vector<QVariantList>& rows,
                    std::vector<ObjectID>* ids = nullptr, Error* error = nullptr);
    // Attributes of saved rows changed straight in the file, without objects: a bulk path beside
    // insertRows for many rows whose changes need no model logic (a list renumbered, a page of
    // remote values). Each batch names an entity, its attributes and to-ones (as the target's
    // ObjectID, or null; not one kept in an ordered list), and rows by ID (of the entity or a
    // sub-entity) with a value per key; one statement per entity and set of keys, every batch
    // in one transaction, each row's version raised as a save does (so
    // another context saving an older copy meets a conflict and merges). A to-one whose other
    // side is a list moves the row between owners' lists: the notice names the owner left and
    // the one joined with the list's key, their rows keeping their versions, as a save does
    // (their loaded lists, here and where the notice is merged, are read again). No save hook runs:
    // what a hook would do for those rows (modification dates, sync flags) is the caller's.
    // The context must have no unsaved changes; rows gone from the file are skipped. Objects of
    // the rows registered here turn into faults (read again on next use), and observers hear a
    // SaveNotification naming the rows by ID with their changed keys, so other contexts merge
    // them as they merge a save.
    struct RowUpdates {
        QString entityName;
        QStringList keys;
        std::vector<std::pair<ObjectID, QVariantList>> rows;
    };
    bool updateRows(const std::vector<RowUpdates>& batches, Error* error = nullptr);
    // The members of one to-many of many saved objects, read from the file without making
    // objects: a bulk path beside insertRows (an account attach reads an event's alarms so).
    // Unsaved changes are not seen. Each member once, in no particular order. Fails for a key
    // that is no to-many of an owner's entity.
    bool storedMemberIDs(const std::vector<ObjectID>& owners, const QString& key, std::vector<ObjectID>* members,
                         Error* error = nullptr);
    // Drops every unsaved change.
    void rollback();
    // Forgets every object (they turn into inaccessible husks for holders of pointers).
    void reset();
    // Re-reads the object's row: mergeChanges keeps unsaved changes on top; without it they are
    // dropped and the object turns into a fault.
    void refreshObject(const ObjectPtr& object, bool mergeChanges);
    void refreshAllObjects();
    bool obtainPermanentIDs(const ObjectList& objects, Error* error = nullptr);

    // ---- Fetching ----
    ObjectList executeFetchRequest(const FetchRequest& request, Error* error = nullptr);
    template <class T> std::vector<std::shared_ptr<T>> fetch(const FetchRequest& request, Error* error = nullptr)
    {
        std::vector<std::shared_ptr<T>> out;
        for (auto& o : executeFetchRequest(request, error))
            if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
        return out;
    }
    std::vector<ObjectID> fetchObjectIDs(const FetchRequest& request, Error* error = nullptr);
    // -1 on error.
    int countForFetchRequest(const FetchRequest& request, Error* error = nullptr);
    QList<QVariantMap> fetchDictionaries(const FetchRequest& request, Error* error = nullptr);

    // ---- Merging and settings ----
    // Brings another context's save in: updated registered objects are refreshed (our unsaved
    // changes stay on top per the merge policy), deleted ones leave the context, rows already gone
    // are tolerated.
    void mergeChangesFromContextDidSave(const SaveNotification& notification);
    bool isMerging() const;
    MergePolicy mergePolicy() const;
    void setMergePolicy(MergePolicy policy);
    // Seconds a registered object's values count as fresh for fetches; < 0 = forever (default).
    double stalenessInterval() const;
    void setStalenessInterval(double seconds);
    QVariantMap& userInfo();
    const QVariantMap& userInfo() const;

    // ---- Observers (on the context's thread) ----
    int addDidSaveObserver(std::function<void(const SaveNotification&)> observer);
    // Before each willSave pass; may change and insert objects like willSave hooks.
    int addWillSaveObserver(std::function<void(ManagedObjectContext&)> observer);
    int addObjectsDidChangeObserver(std::function<void(const ObjectsDidChange&)> observer);
    void removeObserver(int token);

    struct Impl;
    Impl* impl() const { return d.get(); }

private:
    std::unique_ptr<Impl> d;
};

} // namespace objectstore
