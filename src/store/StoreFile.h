#pragma once
// The store file of the process: its shared coordinator, where it lives, how an open that finds
// it locked or damaged goes on, and whether it is closed for a backup or restore.
//
// The opening itself, backups and repair are the front's (KRCalCalendarStoreFile.cpp,
// KRCalCalendarStoreBackups.cpp, KRCalCalendarStoreRepair.cpp); they keep their state here.
// Locks: closeMutex, then fileMutex (StoreLockOrder.h); neither is held while the file is opened,
// copied or checked.
#include "store/OrderedMutex.h"
#include "store/StoreLockOrder.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>

namespace objectstore {
class PersistentStoreCoordinator;
}

class StoreFile {
public:
    static StoreFile& get();

    // ---- coordinator and path (fileMutex) ----
    std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator();
    // The coordinator, made by `make` when there is none yet; second is true when it was made now.
    std::pair<std::shared_ptr<objectstore::PersistentStoreCoordinator>, bool>
    coordinatorOrMake(const std::function<std::shared_ptr<objectstore::PersistentStoreCoordinator>()>& make);
    // The path, computed by `fallback` on first use unless set.
    QString path(const std::function<QString()>& fallback);
    void setPath(const QString& path);
    // Counts a damaged file set aside; the total this process.
    int countFailedOpen();

    struct BusyPolicy {
        int attempts = 5;
        int pauseMs = 1000;
        int timeoutMs = 10000;
    };
    BusyPolicy busyPolicy();
    void setBusyPolicy(const BusyPolicy& policy);

    // Set at wiring or by tests, before the file is first opened.
    std::function<void(const QString&)> fatalOpenHandler;
    std::function<void(const QString&, const QString&)> setAsideHandler;

    // ---- closed for a backup or restore (closeMutex) ----
    // Waits while the file is closed.
    void waitUntilOpenAllowed();
    bool isClosed();
    // Waits for an earlier close to end, then marks the file closed.
    void markClosed();
    void markReopened();

    // One backup or restore at a time.
    bool tryBeginBackup();
    void endBackup();
    bool backupInProgress() const { return m_backupInProgress.load(); }
    void setBackupInProgress(bool on) { m_backupInProgress.store(on); }

private:
    StoreFile() = default;
    OrderedMutex m_closeMutex{StoreCloseRank, "creationMutex"};
    std::condition_variable_any m_closeCond;
    bool m_closed = false; // m_closeMutex

    OrderedMutex m_fileMutex{StoreFileRank, "fileMutex"};
    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_coordinator; // m_fileMutex
    QString m_path;                                                         // m_fileMutex
    int m_failedOpens = 0;                                                  // m_fileMutex
    BusyPolicy m_busy;                                                      // m_fileMutex

    std::atomic<bool> m_backupInProgress{false};

    friend struct StoreLockAccess;
};
