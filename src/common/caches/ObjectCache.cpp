/*
 * Keeps values in a hash in memory and, given a root, in one file per key. Changes run as blocks
 * on a serial queue: memory first, then disk, then the completion. The blocking read doesn't use
 * the queue, so it sees a queued change only once that block has reached memory. The mutex guards
 * just the hash and isn't held during file work or completions.
 */
#include "common/caches/ObjectCache.h"

#include "common/files/FileLocations.h"
#include "platform/bundle/Bundle.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSaveFile>

ObjectCache::ObjectCache(const QString& name, const QString& rootPath)
    : m_name(name)
    , m_diskPath(rootPath.isEmpty() ? QString() : QDir(rootPath).filePath(name))
    , m_queue(platform::dispatch::SerialQueue::create(QStringLiteral("cache.") + name))
{
    if (!m_diskPath.isEmpty())
        QDir().mkpath(m_diskPath);
}

// Queued blocks hold a bare pointer to this object. A subclass whose completions use its own
// members must wait in its own destructor, as those members are gone by now.
ObjectCache::~ObjectCache() { waitUntilIdle(); }

QString ObjectCache::defaultRootPath()
{
    return QDir(expanded::cachesDirectory()).filePath(platform::bundle::mainBundleIdentifier());
}

void ObjectCache::perform(platform::dispatch::Block work, bool wait)
{
    // Waiting here from the queue itself would deadlock, as the new block could start only after
    // the current one ends. Inline work therefore runs ahead of blocks already queued.
    if (m_queue->isCurrent()) {
        work();
    } else if (wait) {
        m_queue->sync(work);
    } else {
        m_queue->async(std::move(work));
    }
}

void ObjectCache::waitUntilIdle()
{
    // The empty block lines up behind all earlier ones, so its end means they are done. On the
    // queue itself this returns at once.
    if (!m_queue->isCurrent())
        m_queue->sync([] {});
}

QString ObjectCache::fileForKey(const QString& key) const
{
    // A digest gives a valid file name of 40 hex digits for a key of any length or with slashes.
    // It can't be turned back, which is why each file also stores its key.
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir(m_diskPath).filePath(QString::fromLatin1(digest));
}

QVariant ObjectCache::readDisk(const QString& key) const
{
    if (m_diskPath.isEmpty())
        return {};
    QFile f(fileForKey(key));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QDataStream in(&f);
    // The version is fixed so that files stay readable under a later Qt; writeDisk() and
    // diskKeys() must use the same one.
    in.setVersion(QDataStream::Qt_6_4);
    QString storedKey;
    QVariant value;
    in >> storedKey >> value;
    // A damaged file, or one that holds another key, counts as a missing value.
    if (in.status() != QDataStream::Ok || storedKey != key)
        return {};
    return value;
}

void ObjectCache::writeDisk(const QString& key, const QVariant& object)
{
    if (m_diskPath.isEmpty())
        return;
    // QSaveFile replaces the old file only at commit(), so a read off the queue finds a whole
    // file, old or new.
    QSaveFile out(fileForKey(key));
    if (!out.open(QIODevice::WriteOnly))
        return;
    QDataStream s(&out);
    s.setVersion(QDataStream::Qt_6_4);
    // The key goes first so that diskKeys() can read it without decoding the value.
    s << key << object;
    out.commit();
}

void ObjectCache::objectForKey(const QString& key, Completion completion)
{
    perform([this, key, completion = std::move(completion)] {
        // Being queued, this read sees the changes queued before it; a miss completes with an
        // invalid value.
        const QVariant v = objectForKey(key);
        if (completion)
            completion(*this, key, v);
    }, false);
}

QVariant ObjectCache::objectForKey(const QString& key)
{
    if (key.isEmpty())
        return {};
    {
        std::lock_guard lock(m_memoryMutex);
        auto it = m_memory.constFind(key);
        if (it != m_memory.cend())
            return *it;
    }
    const QVariant v = readDisk(key);
    // Misses aren't remembered: each lookup of an absent key tries the disk again.
    if (v.isValid()) {
        std::lock_guard lock(m_memoryMutex);
        m_memory.insert(key, v);
    }
    return v;
}

void ObjectCache::setObject(const QVariant& object, const QString& key, Completion completion)
{
    if (key.isEmpty() || !object.isValid())
        return;
    perform([this, object, key, completion = std::move(completion)] {
        {
            std::lock_guard lock(m_memoryMutex);
            m_memory.insert(key, object);
        }
        writeDisk(key, object);
        // The lock is released by now, so a completion may call objectForKey(), which takes the
        // same non-recursive mutex.
        if (completion)
            completion(*this, key, object);
    }, false);
}

void ObjectCache::removeObjectForKey(const QString& key, Completion completion)
{
    if (key.isEmpty())
        return;
    perform([this, key, completion = std::move(completion)] {
        {
            std::lock_guard lock(m_memoryMutex);
            m_memory.remove(key);
        }
        if (!m_diskPath.isEmpty())
            QFile::remove(fileForKey(key));
        if (completion)
            completion(*this, key, QVariant());
    }, false);
}

void ObjectCache::removeAllObjects(ClearCompletion completion)
{
    perform([this, completion = std::move(completion)] {
        {
            std::lock_guard lock(m_memoryMutex);
            m_memory.clear();
        }
        if (!m_diskPath.isEmpty()) {
            QDir dir(m_diskPath);
            // Removes every file in the folder, whether or not this cache wrote it; subfolders
            // stay.
            for (const QString& f : dir.entryList(QDir::Files | QDir::Hidden))
                dir.remove(f);
        }
        if (completion)
            completion(*this);
    }, false);
}

// The synchronous forms go through the (possibly overridden) asynchronous ones and wait.
void ObjectCache::setObject(const QVariant& object, const QString& key)
{
    setObject(object, key, Completion());
    // Waits for everything queued so far, not just this change.
    waitUntilIdle();
}

void ObjectCache::removeObjectForKey(const QString& key)
{
    removeObjectForKey(key, Completion());
    waitUntilIdle();
}

void ObjectCache::removeAllObjects()
{
    removeAllObjects(ClearCompletion());
    waitUntilIdle();
}

QStringList ObjectCache::diskKeys()
{
    QStringList keys;
    // Capturing by reference works because perform() is told to wait, so keys outlives the block.
    perform([&] {
        if (m_diskPath.isEmpty()) {
            std::lock_guard lock(m_memoryMutex);
            keys = m_memory.keys();
            return;
        }
        QDir dir(m_diskPath);
        for (const QString& f : dir.entryList(QDir::Files, QDir::Unsorted)) {
            QFile file(dir.filePath(f));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QDataStream in(&file);
            in.setVersion(QDataStream::Qt_6_4);
            QString key;
            in >> key;
            if (in.status() == QDataStream::Ok && !key.isEmpty())
                keys.append(key);
        }
    }, true);
    return keys;
}
