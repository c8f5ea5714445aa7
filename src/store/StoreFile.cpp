/*
 * Keeps two separate states under two locks: the coordinator with its path, and a closed flag that
 * works as a gate. markClosed shuts the gate; markReopened opens it and wakes the waiters. The
 * coordinator and path methods don't look at the gate, so an opener has to call
 * waitUntilOpenAllowed itself.
 */
#include "store/StoreFile.h"

#include "objectstore/PersistentStoreCoordinator.h"

void StoreFile::adopt(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator)
{
    // Read before locking, so no coordinator call runs under fileMutex; a null coordinator clears
    // the path.
    const QString path = coordinator ? coordinator->storePath() : QString();
    OrderedLock lock(m_fileMutex);
    m_coordinator = coordinator;
    m_path = path;
}

std::shared_ptr<objectstore::PersistentStoreCoordinator> StoreFile::coordinator()
{
    OrderedLock lock(m_fileMutex);
    return m_coordinator;
}

std::pair<std::shared_ptr<objectstore::PersistentStoreCoordinator>, bool>
StoreFile::coordinatorOrMake(const std::function<std::shared_ptr<objectstore::PersistentStoreCoordinator>()>& make)
{
    OrderedLock lock(m_fileMutex);
    if (m_coordinator)
        return {m_coordinator, false};
    // Made under the lock, so two threads can't both make one; after a null result the next call
    // tries again.
    m_coordinator = make();
    return {m_coordinator, m_coordinator != nullptr};
}

QString StoreFile::path(const std::function<QString()>& fallback)
{
    OrderedLock lock(m_fileMutex);
    if (m_path.isEmpty() && fallback)
        m_path = fallback();
    return m_path;
}

void StoreFile::setPath(const QString& path)
{
    OrderedLock lock(m_fileMutex);
    m_path = path;
}

void StoreFile::waitUntilOpenAllowed()
{
    OrderedUniqueLock lock(m_closeMutex);
    while (m_closed)
        m_closeCond.wait(lock);
}

bool StoreFile::isClosed()
{
    OrderedLock lock(m_closeMutex);
    return m_closed;
}

void StoreFile::markClosed()
{
    OrderedUniqueLock lock(m_closeMutex);
    // Several closers may wake together; the loop lets one through.
    while (m_closed)
        m_closeCond.wait(lock);
    m_closed = true;
}

void StoreFile::markReopened()
{
    {
        OrderedLock lock(m_closeMutex);
        m_closed = false;
    }
    // Openers and closers share this condition, so all are woken.
    m_closeCond.notify_all();
}
