#pragma once
// Backups and restores of the store: dated archives of the database, the settings and, when asked,
// the documents folder, written whole before they count; restores from such an archive or from a
// store file, checked before the store is closed and the file swapped in.
//
// What is backed up and restored is the shared file (the default store's). One backup or restore
// runs at a time: the in-progress flag is taken without
// waiting (a second one is refused, never queued) and given back however the first ends. It is an
// atomic, not a mutex, because nothing waits for it; it has no place in platform/threads/LockOrder.h.
#include "objectstore/Forward.h"

#include <QString>

#include <atomic>
#include <functional>

class StoreBackups {
public:
    StoreBackups() = default;

    // The archive's path once it is written and read back; empty on any failure or while
    // another backup or restore runs.
    QString archive(bool deletingOriginal, bool automaticBackup, bool backupAllData);
    // True when the restore was carried out (then the completion ran); otherwise false with why.
    bool restore(const QString& path, const std::function<void()>& completion, objectstore::Error* error);

    bool inProgress() const { return m_inProgress.load(); }
    void setInProgress(bool on) { m_inProgress.store(on); }

private:
    // Holds the in-progress flag for one backup or restore, if it was free.
    class Running {
    public:
        explicit Running(StoreBackups& backups) : m_backups(backups), m_owned(backups.tryBegin()) {}
        ~Running()
        {
            if (m_owned)
                m_backups.end();
        }
        explicit operator bool() const { return m_owned; }

    private:
        StoreBackups& m_backups;
        bool m_owned;
    };
    bool tryBegin()
    {
        bool expected = false;
        return m_inProgress.compare_exchange_strong(expected, true);
    }
    void end() { m_inProgress.store(false); }
    bool restoreFromArchive(const QString& path, objectstore::Error* error);
    bool restoreFromStoreFile(const QString& path, objectstore::Error* error);

    std::atomic<bool> m_inProgress{false};
};
