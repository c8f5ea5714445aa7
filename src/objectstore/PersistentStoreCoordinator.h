#pragma once
// One coordinator per store file: opens (and migrates) the SQLite file, owns its connections
// (one writer behind a lock, a pool of readers), keeps the metadata and hands out primary keys.
// Thread-safe; contexts on any thread share it.
#include "objectstore/Error.h"
#include "objectstore/Model.h"
#include "objectstore/ObjectID.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <memory>

namespace objectstore {

struct SaveNotification;

// Metadata keys kept by the layer itself.
extern const QString kStoreUUIDKey;
extern const QString kModelVersionKey;
extern const QString kModelVersionIdentifierKey;

struct StoreOptions {
    // Migrate an older store on open (else opening it fails with MigrationError).
    bool migrateAutomatically = true;
    // Let stores the model accepts by lightweight migration open by schema extension.
    bool inferMappingAutomatically = true;
    // Run ANALYZE once opened.
    bool analyze = false;
    bool readOnly = false;
    // How long a statement waits for another process's lock before failing.
    int busyTimeoutMs = 10000;
    // WAL frames (pages) a commit may leave before a background checkpoint copies the WAL into
    // the file; four times as many make the commit checkpoint itself (0: none until the store
    // closes). Saves don't wait for checkpoints.
    int checkpointFrames = 1000;
};

// What a migration step sees: raw SQL inside the migration's transaction, and the names the
// new model's entities and properties have in the file.
class MigrationContext {
public:
    virtual ~MigrationContext() = default;
    virtual bool execute(const QString& sql, const QVariantList& values = {}, Error* error = nullptr) = 0;
    virtual QList<QVariantList> query(const QString& sql, const QVariantList& values = {}, Error* error = nullptr) = 0;
    virtual QString tableForEntity(const QString& entityName) const = 0;
    virtual QString columnForProperty(const QString& entityName, const QString& propertyName) const = 0;
    // The stored entity number (the value of Z_ENT) of an entity.
    virtual int entityNumber(const QString& entityName) const = 0;
    virtual int storeVersion() const = 0;
};

class PersistentStoreCoordinator : public std::enable_shared_from_this<PersistentStoreCoordinator> {
public:
    static std::shared_ptr<PersistentStoreCoordinator> create(std::shared_ptr<const ManagedObjectModel> model);
    ~PersistentStoreCoordinator();

    const std::shared_ptr<const ManagedObjectModel>& model() const;

    // Opens the file (creating it when missing), migrating an older one inside one transaction.
    // Errors: FileReadCorruptFileError / PersistentStoreInvalidTypeError for a file that isn't a
    // store, PersistentStoreIncompatibleVersionError for a newer one, MigrationError (134110)
    // when no migration path exists or a step failed, PersistentStoreTimeoutError when locked.
    bool addPersistentStore(const QString& path, const StoreOptions& options = {}, Error* error = nullptr);
    // Closes the file; contexts keep their objects but can't fetch or save until reopened.
    bool removePersistentStore(Error* error = nullptr);
    bool hasStore() const;
    int persistentStoreCount() const { return hasStore() ? 1 : 0; }
    QString storePath() const;
    QString storeUUID() const;

    // Metadata (any thread). setMetadata replaces the map in memory; it reaches the file with
    // the next save or writeMetadata. The layer's own keys (UUID, version) are kept.
    QVariantMap metadata() const;
    void setMetadata(const QVariantMap& metadata);
    void setMetadataValue(const QString& key, const QVariant& value);
    bool writeMetadata(Error* error = nullptr);
    // Metadata of a file that is not open (or open elsewhere).
    static QVariantMap metadataForStore(const QString& path, Error* error = nullptr);
    static bool setMetadataForStore(const QVariantMap& metadata, const QString& path, Error* error = nullptr);
    // True when this model opens a store with this metadata without migration.
    bool isConfigurationCompatibleWithStoreMetadata(const QVariantMap& metadata) const;

    // The largest `to - from` among the stored rows of exactly this entity (a span index declared
    // with EntityBuilder::spanIndex makes it one index lookup); nullopt when no row has both.
    // Pending changes of contexts are not seen. Fails when the entity or attributes are unknown.
    bool longestSpan(const QString& entityName, const QString& from, const QString& to, std::optional<double>* span,
                     Error* error = nullptr) const;

    // Blocks until the background checkpoint that earlier saves asked for has run.
    void waitForCheckpoint();
    // A checkpoint that failed for another reason than readers holding the WAL back (the file
    // can't be written) is kept: every later write (saves, row writers) fails with it, writing
    // nothing, until the store is opened again. No error while none failed. Any thread.
    Error backgroundError() const;
    // Tests: the next checkpoints end with `sqliteResult` instead of running (SQLITE_OK: run again).
    void TEST_failCheckpoints(int sqliteResult);

    // Hands back what idle connections hold, for a long-lived process once a burst of reads is
    // over: the pooled readers close (page caches, schemas, prepared statements; the next read
    // opens one again) and the writer, unless in use, drops its cached pages. Any thread.
    void releaseIdleMemory();

    // PRAGMA optimize (and ANALYZE when asked).
    bool optimize(bool analyze = false, Error* error = nullptr);
    // Copies the open store through SQLite's online backup into `path` (replaced), consistent
    // while other contexts write.
    bool backupToPath(const QString& path, Error* error = nullptr);
    // The same between two files that are not open here (restore = backup in the other direction).
    static bool copyStore(const QString& fromPath, const QString& toPath, Error* error = nullptr);
    // Removes a store file and its companion files ("-wal", "-shm", "-journal").
    static bool destroyStore(const QString& path, Error* error = nullptr);

    // The ID for a URI of this store's objects; null when the URI is malformed, names another
    // store or an entity the model doesn't know. The object need not exist.
    ObjectID managedObjectIDForURIRepresentation(const QUrl& uri) const;

    // Every context's successful save, on the saving thread, after the transaction committed.
    int addDidSaveObserver(std::function<void(const SaveNotification&)> observer);
    void removeDidSaveObserver(int token);

    struct Impl;
    Impl* impl() const { return d.get(); }

private:
    explicit PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model);
    std::unique_ptr<Impl> d;
};

} // namespace objectstore
