#pragma once
// Internal: the context's state and the operations managed objects call back into.
#include "objectstore/DerivedRows.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/StoreImpl.h"

#include <QSet>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace platform::dispatch { class SerialQueue; }

namespace objectstore {

enum ObjectFlag : unsigned {
    FlagInserted = 1,
    FlagUpdated = 2,
    FlagDeleted = 4,
    FlagSeen = 8, // marks objects while a list is being de-duplicated
    FlagGoneElsewhere = 16, // marks objects while forgetDeletedElsewhere takes them out of lists
    FlagToOnesUntracked = 32, // a to-one was set without inverse upkeep (primitive access)
    FlagValuesUntracked = 64, // an attribute was set without change tracking since the last save
};
// Objects whose stored values may differ from the committed ones without being marked changed.
constexpr unsigned kFlagsUntracked = FlagToOnesUntracked | FlagValuesUntracked;

// The objects one fetch read. The first use of a to-many list of one of them reads that list for
// all of them in one query, so walking a fetch's lists costs a query per list, not per object.
// Each object holds its last fetch's peers (ManagedObject::m_peers), the peers hold no object.
struct FetchPeers {
    std::vector<std::weak_ptr<ManagedObject>> members;
    bool faults = false; // made unread by objectsWithIDs: the first read of one reads them all
};

// The registry's hash. Not noexcept on purpose: the table then keeps each node's hash, so a lookup
// compares hashes in the bucket instead of following every ID it passes.
struct RegistryHash {
    size_t operator()(const ObjectID& id) const { return id.hash(); }
};

class RowWriteTransaction;

struct ManagedObjectContext::Impl {
    ManagedObjectContext* q = nullptr;
    std::shared_ptr<PersistentStoreCoordinator> psc;
    PersistentStoreCoordinator::Impl* store = nullptr;
    ConcurrencyType type = ConcurrencyType::Confined;
    std::shared_ptr<platform::dispatch::SerialQueue> queue;
    std::atomic<std::thread::id> owner;

    // The unsaved inserts, updates or deletions, in the order they happened and by entity, so
    // that a fetch looks only at the changes of the kinds it asks for instead of all of them.
    // Entries are dropped lazily: an object's flags decide whether it still belongs (compact).
    // An entity's list holds places in `all` (4 bytes each, in order), not objects: an import
    // puts tens of thousands of objects here, and an entry of their own cost 24 bytes each.
    struct PendingList {
        std::vector<ObjectPtr> all;
        std::unordered_map<const EntityDescription*, std::vector<uint32_t>> byEntity;
        // The places before it were announced (processPendingChanges) or dropped with the
        // pending notice; the inserted list's later ones are the notice's inserted objects.
        size_t announced = 0;

        void push_back(const ObjectPtr& o);
        void clear();
        // Keeps the entries of `all` that `keep` says to keep (by place), in order; the places
        // of the entities' lists and `announced` follow.
        template <class Keep> void retain(Keep keep);
        auto begin() const { return all.begin(); }
        auto end() const { return all.end(); }
    };

    std::unordered_map<ObjectID, ObjectPtr, RegistryHash> registry;
    PendingList inserted, updated, deleted; // compacted lazily (flags decide)
    std::vector<ObjectID> rowToOneIDs; // fillFromRow's scratch space
    // Changes not yet announced. Its `inserted` stays empty: those are the inserted list's places
    // from `inserted.announced` on, so an import doesn't keep each new object in a third list.
    ObjectsDidChange pending;

    QVariantMap userInfo;
    double staleness = -1;
    MergePolicy policy = MergePolicy::Error;
    bool saving = false;
    bool merging = false;
    int saveGeneration = 0;
    // Bumped whenever to-ones change without their inverse lists being kept (refresh, merge,
    // rollback, primitive access). A list loaded or made in the current epoch holds exactly the
    // members whose to-one points at its owner, so linking a member needn't scan it.
    unsigned linkEpoch = 1;
    // The most values a new object of each entity came to hold: later ones start with room for
    // as many, so an import's objects grow their values without a reallocation each.
    std::unordered_map<const EntityDescription*, size_t> newValuesHeld;
    // The coordinator's row writes (StoreImpl.h) as this context last knew them, its own saves
    // included. Lists kept in other rows (inverse and join rows) move only when rows are written,
    // so while the count stands a fetch that meets a row again keeps the row's loaded lists.
    quint64 rowWritesKnown = 0;
    // Before a fetch: when another context (or a reopened file) wrote rows since the last look,
    // every loaded, unchanged list is unloaded, so that its next use reads it again.
    void forgetListsAfterOtherWrites();
    // After this context's own save, which moved no list behind its back.
    void countOwnRowWrite();
    // The save prunes the registry once it reaches this size, then sets it to twice what stays:
    // saving n times in a large context walks the registry O(log n) times, not n times.
    size_t pruneMark = 0;
    // A fetch prunes once the registry passes this (at least the fetch threshold), then sets it to
    // twice what stays: a context full of unsaved objects (an import) isn't walked on every fetch.
    size_t fetchPruneMark = 0;

    struct Observer {
        int token;
        std::function<void(const SaveNotification&)> didSave;
        std::function<void(ManagedObjectContext&)> willSave;
        std::function<void(const ObjectsDidChange&)> didChange;
    };
    std::vector<Observer> observers;
    int nextToken = 1;

    void checkThread() const;
    std::shared_ptr<const schema::Schema> schema(Error* error = nullptr) const;

    // An empty object of the context, registered (makeObject) or not yet (newObject).
    ObjectPtr makeObject(const EntityDescription* entity, const ObjectID& id);
    // An object of the entity with empty storage. `forRow`: a row fills it at once
    // (fillFromRow), so its values are made there, each once, instead of value-initialised here.
    ObjectPtr newObject(const EntityDescription* entity, const ObjectID& id, bool forRow = false);
    ObjectPtr objectWithID(const ObjectID& id);
    // Fills a fault from its row; throws ObjectInaccessibleException when the row is gone.
    void fillFault(ManagedObject* object);
    // fillFault for a fault of an objectsWithIDs group and every other fault of it, in batched
    // reads; false when the object belongs to no such group or the batched read failed.
    bool fillFaultWithPeers(ManagedObject* object);
    // Reads the row of `object`; false when it is gone (error untouched) or on failure (error set).
    bool readRow(ManagedObject* object, Error* error);
    void fillFromRow(ManagedObject* object, const schema::Schema& s, const QString& uuid, const schema::EntityMap& em,
                     const sql::Statement& st);
    // Values from a row: attributes decoded (by AttributeDescription::slot(), `values` holding the
    // entity's attributeCount(), or empty to be appended to), to-one IDs (by property index).
    void decodeRow(const schema::Schema& s, const QString& uuid, const schema::EntityMap& em, const sql::Statement& st,
                   std::vector<QVariant>& values,
                   std::vector<ObjectID>& toOneIDs);
    // Reads a to-many's members into its slot; false (logged, slot untouched) when the read fails.
    // The members of a to-many as rows (Z_PK, Z_ENT, owner's key), ordered by owner and then as
    // the list is (in no particular order without `ordered`); `owners` is the condition on the
    // owner's key ("= ?", "IN (?,?)"). Empty for lists that aren't stored.
    static QString toManyMembersSql(const schema::Schema& s, const schema::PropMap& pm, const QString& owners, bool ordered = true);
    bool loadToMany(ManagedObject* object, int index);
    // loadToMany for the object and every fetch peer whose list isn't loaded, in batched queries;
    // false when the object has no peers or the read failed (the caller then reads it alone).
    bool loadToManyWithPeers(ManagedObject* object, int index);
    // Makes the objects each other's peers (of a fetch, or faults made together).
    void makePeers(const ObjectList& objects, bool faults);
    // Makes `ids` (as read from the store, in order) the loaded list of a to-many: members deleted
    // here are left out, and so are members whose unsaved to-one points elsewhere.
    void adoptToMany(ManagedObject* object, const RelationshipDescription* relationship, const std::vector<ObjectID>& ids);
    void markChanged(ManagedObject* object, int index);
    static void addTo(PendingList& list, ManagedObject* object, unsigned flag);
    // The objects of `list` that still carry `flag`, each once, in order; drops the others.
    static ObjectList compact(PendingList& list, unsigned flag);
    // Whether any object of `list` still carries `flag`; reads no more than it must.
    static bool anyLive(const PendingList& list, unsigned flag);
    // The objects of `list` that still carry `flag` and are of `entity` (or, with `subentities`,
    // of a sub-entity), in the order they joined; walks only the lists of those entities.
    static ObjectList ofKind(PendingList& list, unsigned flag, const EntityDescription* entity, bool subentities);
    void unregister(ManagedObject* object);
    void detach(ManagedObject* object, bool gone);
    // Takes objects whose rows another writer deleted out of the context: one walk over the
    // registry for all of them, so a merge of many deletions stays linear.
    void forgetDeletedElsewhere(const std::vector<ManagedObject*>& objects);
    void forgetDeletedElsewhere(ManagedObject* object) { forgetDeletedElsewhere(std::vector<ManagedObject*>{object}); }
    void refresh(ManagedObject* object, bool mergeChanges, const QStringList* storeWinsKeys);
    // What deleting one object did to others, so that a refresh that undoes the deletion undoes
    // its delete rules too: objects deleted by cascade and members taken out of inverse lists.
    struct Unlink {
        ObjectPtr target;
        const RelationshipDescription* inverse;
        ObjectPtr member;
        std::ptrdiff_t position;
    };
    struct DeleteEffects {
        ObjectList cascaded;
        std::vector<Unlink> unlinks;
    };
    std::unordered_map<const ManagedObject*, DeleteEffects> deleteEffects; // by the object deleteObject was given
    void deleteRecursive(const ObjectPtr& object, DeleteEffects& effects);
    void recordUnlink(const ObjectPtr& object, const RelationshipDescription* r, const ObjectPtr& target, DeleteEffects& effects);
    void undoDeleteEffects(ManagedObject* root);

    // Fetching (Fetch.cpp).
    // Whether an unsaved insert, update or deletion is of one of the entities (or a sub-entity).
    bool hasPendingChangeOfKind(const std::vector<const EntityDescription*>& entities) const;
    bool fetchObjects(const FetchRequest& request, ObjectList* objects, Error* error);
    bool fetchObjectIDs(const FetchRequest& request, std::vector<ObjectID>* ids, Error* error);
    bool fetchCount(const FetchRequest& request, int* count, Error* error);
    bool fetchDictionaries(const FetchRequest& request, QList<QVariantMap>* dictionaries, Error* error);
    struct FetchRun; // what the fetch modes share (Fetch.cpp)

    // Saving (Save.cpp).
    bool save(Error* error);
    struct SaveRun; // one save's state and phases (Save.cpp)
    void postSave(SaveNotification& n);
    // One entity's rows for insertRows, held by the caller.
    struct RowsRef {
        const QString* entityName;
        const QStringList* keys;
        const std::vector<QVariantList>* rows;
        const QStringList* sharedKeys = nullptr; // values every row takes (may be null)
        const QVariantList* shared = nullptr;
        const std::vector<ObjectID>* ids = nullptr; // reserved by the open batch, one per row; null: new keys
    };
    bool insertRows(const std::vector<RowsRef>& batches, std::vector<ObjectID>* ids, Error* error);
    bool storedMemberIDs(const std::vector<ObjectID>& owners, const QString& key, std::vector<ObjectID>* members, Error* error);
    bool updateRows(const std::vector<RowUpdates>& batches, Error* error); // UpdateRows.cpp
    // What rows written without objects need of the context (not saving, a writable store, no
    // unsaved changes): the schema, or null with the error named after `writer`.
    std::shared_ptr<const schema::Schema> rowWriteSchema(const QString& writer, Error* error);
    // Tells this context's save observers and the coordinator's about rows written without objects.
    void announceRowWrites(const SaveNotification& n);
    // The open RowWriteBatch of this context (RowWriteBatch.cpp), or the running save step's, or null.
    struct RowBatch;
    RowBatch* rowBatch = nullptr;
    // The step the next save runs inside its transaction (SaveStep), and the flag it sets on running.
    std::function<bool(Error*)> saveStep;
    bool* saveStepRan = nullptr;
    // A row writer's transaction: the open batch's, or `own` begun here. Null with the error when
    // none can be had.
    RowWriteTransaction* beginRowWrite(RowWriteTransaction& own, Error* error);
    // A row writer's run: its notice and its transaction, begun on construction (RowWrite below).
    struct RowWrite;
    // The writer's rows are done: `own` commits and `n` takes effect here at once; in a batch, `n`
    // joins the batch's notice and takes effect at its commit.
    bool endRowWrite(RowWriteTransaction& w, const SaveNotification& n, Error* error);
    // Rolls back (in a batch: the whole batch, which turns failed) and reports `e` as a failed save.
    bool failRowWrite(RowWriteTransaction& w, Error e, Error* error);
    // After rows written without objects were committed: registered objects of updated rows read
    // again on next use, lists that may gain inserted rows unloaded, deleted rows' objects taken
    // out, observers told.
    void rowsWritten(const SaveNotification& n);
    // Unloads the loaded, unchanged to-many lists that can hold a kind of the inserted rows, so
    // that their next use reads them again (a merge of inserts, rows written without objects).
    void forgetListsGaining(const std::vector<ObjectID>& insertedIDs);
    // Unloads every registered object's loaded, unchanged to-many lists of the relationships
    // `unload` picks, so that their next use reads them again.
    void forgetLoadedListsWhere(const std::function<bool(const RelationshipDescription*)>& unload);

    void fireDidChange(const ObjectsDidChange& c);
    // Forgets unchanged objects nobody outside the registry holds, so that long-lived contexts
    // don't keep every row they ever read.
    void pruneUnreferenced();
};

// Rows written without objects (insertRows, updateRows, replaceJoinRows, a RowWriteBatch): one
// immediate transaction on the store's writer, whose lock is held from begin() to commit(), fail()
// or destruction; the store's metadata is written with the commit. Rolled back unless committed.
class RowWriteTransaction {
public:
    explicit RowWriteTransaction(PersistentStoreCoordinator::Impl& store) : m_store(store) {}
    // False with the error when no store is open or the transaction doesn't start.
    bool begin(Error* error);
    sql::Connection& connection() { return *m_connection; }
    // False with the error (the transaction still open) when the metadata or commit fails.
    bool commit(Error* error);
    // Rolls back, lets the writer go and reports `e` as a failed save.
    bool fail(Error e, Error* error);
    bool isOpen() const { return m_transaction.has_value(); }
    // Writes inside a transaction begun and ended elsewhere (a save's, for its step): commit() and
    // the lock are the owner's; fail() only reports.
    void join(sql::Connection& c) { m_connection = &c; }

private:
    PersistentStoreCoordinator::Impl& m_store;
    std::unique_lock<OrderedRecursiveMutex> m_lock;
    sql::Connection* m_connection = nullptr;
    std::optional<sql::Transaction> m_transaction;
};

// One row writer's run: the notice it fills (naming the context and the store) and its
// transaction, the open batch's or its own begun here. `w` is null, with the error, when none
// could be had; fail() and end() settle it as failRowWrite and endRowWrite do.
struct ManagedObjectContext::Impl::RowWrite {
    RowWrite(Impl& context, const QString& storeUUID, Error* error)
        : d(context), own(*context.store), w(context.beginRowWrite(own, error))
    {
        n.context = context.q;
        n.storeUUID = storeUUID;
    }
    bool fail(Error e, Error* error) { return d.failRowWrite(*w, std::move(e), error); }
    bool end(Error* error) { return d.endRowWrite(*w, n, error); }
    // Writes the derived columns of the rows noted in `derived` (DerivedRows.cpp), then ends.
    bool end(const schema::Schema& s, Error* error);

    Impl& d;
    RowWriteTransaction own;
    RowWriteTransaction* w;
    SaveNotification n;
    DerivedRefresh derived;
};

// An open RowWriteBatch: its transaction and the notice its steps gathered.
struct ManagedObjectContext::Impl::RowBatch {
    explicit RowBatch(PersistentStoreCoordinator::Impl& store) : transaction(store) {}
    RowWriteTransaction transaction;
    SaveNotification notice;
    QSet<ObjectID> inserted; // of notice.insertedIDs
    QSet<ObjectID> joinOwners; // owners whose join rows replaceJoinRows wrote in the batch
    bool failed = false;
    bool inSave = false; // a save step's: rows join the save's transaction beside its unsaved changes
};

// A row named in the notice as updated with `key` changed: each ID once, in the order first met.
void noteChangedKey(SaveNotification& n, const ObjectID& id, const QString& key);
// The same for several keys: a row met for the first time takes the list whole (shared, not copied).
void noteChangedKeys(SaveNotification& n, const ObjectID& id, const QStringList& keys);

// Whether two values are the same for change tracking.
bool sameValue(const QVariant& a, const QVariant& b);
// Binds an attribute's value as its column stores it (transformable values encoded).
void bindAttribute(sql::Statement& st, int index, const schema::PropMap& pm, const QVariant& value);

} // namespace objectstore
