#pragma once
// The store set-up the apply-page benchmarks share: a master store file built once (outside any
// timing), and for each iteration a fresh copy of it, opened as a store or handed to SQLite.
//
// Threads: the benchmark's own thread.
#include "model/KRModel.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "support/TimedUsage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace kr::bench {

class MasterStore {
public:
    // `build` fills the master store, which is saved after it.
    explicit MasterStore(const std::function<void(KRCalCalendarStore& store)>& build)
        : m_master(QDir(m_dir.path()).filePath(QStringLiteral("master.corvanedata")))
    {
        auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, m_master);
        {
            KRCalCalendarStore store(std::make_shared<objectstore::ManagedObjectContext>(psc));
            build(store);
            store.saveChanges();
        }
        psc->removePersistentStore();
    }

    const QString& path() const { return m_master; }

    // The master file copied to `name` in the same folder, replacing an earlier copy whole.
    QString freshCopy(const QString& name) const
    {
        const QString path = QDir(m_dir.path()).filePath(name);
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
        QFile::copy(m_master, path);
        return path;
    }

private:
    QTemporaryDir m_dir;
    QString m_master;
};

// A store opened on a fresh copy of the master; its file is detached when it goes.
class OpenedCopy {
public:
    OpenedCopy(const MasterStore& master, const QString& name)
        : m_psc(objectstore::PersistentStoreCoordinator::create(KRModel::model()))
        , m_path(master.freshCopy(name))
    {
        calstore::attachStoreFile(m_psc, m_path);
        m_store = std::make_unique<KRCalCalendarStore>(std::make_shared<objectstore::ManagedObjectContext>(m_psc));
    }
    ~OpenedCopy()
    {
        m_store.reset();
        m_psc->removePersistentStore();
    }
    OpenedCopy(const OpenedCopy&) = delete;
    OpenedCopy& operator=(const OpenedCopy&) = delete;

    KRCalCalendarStore& store() { return *m_store; }
    const QString& path() const { return m_path; }

private:
    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_psc;
    QString m_path;
    std::unique_ptr<KRCalCalendarStore> m_store;
};

// Per iteration: a store opened on a fresh copy and `prepare` run on it, untimed; then the work
// `prepare` returned, timed. Closing the store is not timed either. Reports TimedUsage's counters.
// A benchmark's apply timed through the store (runOnFreshCopies) or the rows it leaves replayed
// with plain SQLite (replayAppliedRows, support/ResultRows.h): both take the same arguments, so one
// body serves the pair.
using PageRun = void (*)(benchmark::State&, const MasterStore&, const QString&,
                         const std::function<std::function<void()>(KRCalCalendarStore& store)>&);

inline void runOnFreshCopies(benchmark::State& state, const MasterStore& master, const QString& name,
                             const std::function<std::function<void()>(KRCalCalendarStore& store)>& prepare)
{
    TimedUsage usage;
    for (auto _ : state) {
        state.PauseTiming();
        {
            OpenedCopy copy(master, name);
            const std::function<void()> timed = prepare(copy.store());
            usage.start();
            state.ResumeTiming();
            timed();
            state.PauseTiming();
            usage.stop();
        }
        state.ResumeTiming();
    }
    usage.report(state);
}

} // namespace kr::bench
