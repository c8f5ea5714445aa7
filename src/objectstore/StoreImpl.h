#pragma once
// Internal: the coordinator's state shared with contexts (connections, schema, metadata, keys).
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "objectstore/Schema.h"
#include "objectstore/Sqlite.h"
#include "platform/threads/LockOrder.h"
#include "platform/threads/OrderedMutex.h"

#include <QSet>

struct sqlite3;

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace objectstore {

struct PersistentStoreCoordinator::Impl {
    std::shared_ptr<const ManagedObjectModel> model;

    // Locks, in their order (platform/threads/LockOrder.h): writerMutex, stateMutex, poolMutex,
    // the checkpointer's mutex, observerMutex.
    mutable OrderedMutex stateMutex{EngineStateRank, "stateMutex"};
    QString path GUARDED_BY(stateMutex);
    QString uuid GUARDED_BY(stateMutex);
    StoreOptions options GUARDED_BY(stateMutex);
    std::shared_ptr<const schema::Schema> schema GUARDED_BY(stateMutex);
    QVariantMap metadata GUARDED_BY(stateMutex);
    QSet<QString> dirtyMetadataKeys GUARDED_BY(stateMutex); // set or removed since the last write
    std::atomic<int> generation{0};
    // Counts the commits that wrote rows (saves and insertRows, counted after their commit) and
    // the store being opened or removed. A context refreshing on fetches (staleness interval)
    // unloads its loaded lists when the count moved by a write other than its own.
    std::atomic<quint64> rowWrites{0};

    // One writer at a time (any thread); recursive so that a save may fetch on it.
    OrderedRecursiveMutex writerMutex{EngineWriterRank, "writerMutex"};
    std::unique_ptr<sql::Connection> writer GUARDED_BY(writerMutex);

    OrderedMutex poolMutex{EnginePoolRank, "poolMutex"};
    std::vector<std::unique_ptr<sql::Connection>> idleReaders GUARDED_BY(poolMutex);
    int poolGeneration GUARDED_BY(poolMutex) = 0;

    // Checkpoints off the save path. The writer's commits only append to the WAL (SQLite's
    // automatic checkpoint is off); once a commit leaves `checkpointFrames` frames in it, this
    // thread copies the WAL into the file on a connection of its own. Its checkpoints are passive:
    // they never wait for or block a writer or reader, so a save never waits for one. A commit
    // that leaves `hardFrames` (the thread fell behind) checkpoints on the writer itself, as
    // SQLite's automatic checkpoint would. Committed saves are in the WAL, which survives the
    // process; closing the store truncates the WAL on the writer.
    class Checkpointer {
    public:
        ~Checkpointer() { stop(); }
        // Before the first request: the file and the sizes of the store being opened.
        void configure(const QString& path, int checkpointFrames);
        // From the writer's WAL hook (writer lock held): the WAL holds `frames` after a commit.
        void committed(sqlite3* writer, int frames);
        // Blocks until no requested checkpoint is waiting or running.
        void waitUntilIdle();
        // Ends the thread (a waiting request is dropped: the close checkpoints on the writer).
        void stop();
        // The kept failure (none while every checkpoint ran or met busy readers).
        Error failure() const;
        void TEST_fail(int sqliteResult);
        int TEST_injected() const;

    private:
        void run();
        bool checkpointOnce(sqlite3** db);
        // Keeps the first failure that isn't busy readers (SQLITE_OK and busy results are no failure).
        void keep(int rc, const QString& message);

        mutable OrderedMutex mutex{EngineCheckpointRank, "checkpointMutex"};
        std::condition_variable_any changed;
        std::thread thread GUARDED_BY(mutex);
        int endToken GUARDED_BY(mutex) = 0; // the program's end stops the thread too (a store never closed)
        QString path GUARDED_BY(mutex);
        int checkpointFrames GUARDED_BY(mutex) = 0;
        bool wanted GUARDED_BY(mutex) = false;
        bool running GUARDED_BY(mutex) = false;
        bool stopping GUARDED_BY(mutex) = false;
        Error failed GUARDED_BY(mutex);
        int injected GUARDED_BY(mutex) = 0; // TEST_fail's result, 0 for none
    };
    Checkpointer checkpointer;

    OrderedMutex observerMutex{EngineObserverRank, "observerMutex"};
    std::vector<std::pair<int, std::function<void(const SaveNotification&)>>> didSaveObservers GUARDED_BY(observerMutex);
    int nextObserverToken GUARDED_BY(observerMutex) = 1;

    // A reader connection for the duration of one operation; returned to the pool afterwards.
    // Or the writer lent for reads (ReadsOnWriter), its lock held until the reader goes.
    class Reader {
    public:
        Reader(Impl* impl, std::unique_ptr<sql::Connection> c, int gen) : m_impl(impl), m_conn(std::move(c)), m_gen(gen) {}
        // The writer's lock comes in writerLock, which the analysis can't follow.
        Reader(Impl* impl, std::unique_lock<OrderedRecursiveMutex> writerLock) NO_THREAD_SAFETY_ANALYSIS
            : m_impl(impl), m_writerLock(std::move(writerLock)), m_lent(impl->writer.get())
        {
        }
        Reader(Reader&&) = default;
        ~Reader();
        sql::Connection* operator->() const { return get(); }
        sql::Connection* get() const { return m_lent ? m_lent : m_conn.get(); }
        explicit operator bool() const { return get() != nullptr; }

    private:
        Impl* m_impl;
        std::unique_ptr<sql::Connection> m_conn;
        int m_gen = 0;
        std::unique_lock<OrderedRecursiveMutex> m_writerLock;
        sql::Connection* m_lent = nullptr;
    };
    Reader acquireReader(Error* error);
    // The store whose reads this thread makes on the writer (set by ReadsOnWriter).
    static inline thread_local const Impl* readsOnWriter = nullptr;
    // The store whose save step this thread runs: its reads take the writer inside the transaction.
    static inline thread_local const Impl* readsInSaveStep = nullptr;

    std::shared_ptr<const schema::Schema> currentSchema() const
    {
        OrderedLock l(stateMutex);
        return schema;
    }
    bool readOnly() const
    {
        OrderedLock l(stateMutex);
        return options.readOnly;
    }
    QString storeUUID() const
    {
        OrderedLock l(stateMutex);
        return uuid;
    }
    // Inside the writer's transaction: reserve `count` keys of a root table, returns the first.
    qint64 allocateKeys(sql::Connection& c, int rootEnt, int count, Error* error);
    // Inside the writer's transaction: writes the metadata keys that changed; after the commit,
    // metadataCommitted marks them clean (a rolled-back write leaves them dirty).
    struct MetadataWrite {
        QVariantMap values;
        QSet<QString> keys;
        QVariantMap stored;
    };
    bool writeMetadataIfDirty(sql::Connection& c, MetadataWrite* written, Error* error);
    void metadataCommitted(const MetadataWrite& written);
    // Writes the changed metadata keys in a transaction of their own.
    bool writeMetadata(Error* error);
    void notifyDidSave(const SaveNotification& n);
};

} // namespace objectstore
