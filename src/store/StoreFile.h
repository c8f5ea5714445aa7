#pragma once
// One store file: its coordinator, where it lives, and whether it is closed for a backup or
// restore (one per file, in its StoreRuntime). Opening it is StoreOpener's, backups
// StoreBackups', the check StoreRepair's.
// Locks: closeMutex, then fileMutex (platform/threads/LockOrder.h); neither is held while the file is opened,
// copied or checked.
#include "platform/threads/OrderedMutex.h"
#include "platform/threads/LockOrder.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>

namespace objectstore {
class PersistentStoreCoordinator;
}

class StoreFile {
public:
    StoreFile() = default;
    // A file opened elsewhere: its coordinator and path are given.
    void adopt(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator);

    // ---- coordinator and path (fileMutex) ----
    std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator();
    // The coordinator, made by `make` when there is none yet; second is true when it was made now.
    std::pair<std::shared_ptr<objectstore::PersistentStoreCoordinator>, bool>
    coordinatorOrMake(const std::function<std::shared_ptr<objectstore::PersistentStoreCoordinator>()>& make);
    // The path, computed by `fallback` on first use unless set.
    QString path(const std::function<QString()>& fallback);
    void setPath(const QString& path);

    // ---- closed for a backup or restore (closeMutex) ----
    // Waits while the file is closed.
    void waitUntilOpenAllowed();
    bool isClosed();
    // Waits for an earlier close to end, then marks the file closed.
    void markClosed();
    void markReopened();

private:
    OrderedMutex m_closeMutex{StoreCloseRank, "closeMutex"};
    std::condition_variable_any m_closeCond;
    bool m_closed GUARDED_BY(m_closeMutex) = false;

    OrderedMutex m_fileMutex{StoreFileRank, "fileMutex"};
    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_coordinator GUARDED_BY(m_fileMutex);
    QString m_path GUARDED_BY(m_fileMutex);

    friend struct StoreLockAccess;
};
