#pragma once
// What one opened store file needs while it is open, owned per file: its coordinator, path and
// close gate (StoreFile), the open policy (StoreOpener), backups and restores (StoreBackups), the
// one running save (SaveGate) and the background blocks queued for it (BlockRunner). A store gets
// the runtime of its context's file when it is made and keeps it; two files open in one process
// save, close and back up apart.
//
// Process-wide, because there is one of each per process: the main thread's hops (BlockRunner's
// static functions: a main thread waiting on any file serves every file's hops), the shared file
// of the default store (shared()), and what the wiring installs through KRCalCalendarStore's
// static setters (the fatal-open and set-aside handlers, the busy policy, the path override),
// which go to the shared file's runtime.
#include <memory>

class BlockRunner;
class SaveGate;
class StoreBackups;
class StoreFile;
class StoreOpener;

namespace objectstore {
class PersistentStoreCoordinator;
}

class StoreRuntime {
public:
    // The runtime of the process's store file, the default store's; never destroyed (blocks and
    // fetches may still ask while the process exits).
    static const std::shared_ptr<StoreRuntime>& shared();
    // The runtime of the file `coordinator` holds: the shared one for the shared coordinator (or
    // none), else the one made for that coordinator, kept while a store over it lives.
    static std::shared_ptr<StoreRuntime> forCoordinator(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator);

    StoreRuntime();
    ~StoreRuntime();
    StoreRuntime(const StoreRuntime&) = delete;
    StoreRuntime& operator=(const StoreRuntime&) = delete;

    StoreFile& file() { return *m_file; }
    StoreOpener& opener() { return *m_opener; }
    StoreBackups& backups() { return *m_backups; }
    SaveGate& saveGate() { return *m_saveGate; }
    BlockRunner& blocks() { return *m_blocks; }

private:
    const std::unique_ptr<StoreFile> m_file;
    const std::unique_ptr<StoreOpener> m_opener;
    const std::unique_ptr<StoreBackups> m_backups;
    const std::unique_ptr<SaveGate> m_saveGate;
    const std::unique_ptr<BlockRunner> m_blocks;
};
