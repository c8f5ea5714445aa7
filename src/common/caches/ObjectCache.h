#pragma once
// A memory-and-disk object cache: values by string key in memory and, unless made memory-only, as
// files in a folder of their own. Work runs on the cache's serial queue; the asynchronous forms
// call their completion there, and the synchronous forms complete through the asynchronous ones.
#include "platform/dispatch/Dispatch.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>

class ObjectCache {
public:
    using Completion = std::function<void(ObjectCache& cache, const QString& key, const QVariant& object)>;
    using ClearCompletion = std::function<void(ObjectCache& cache)>;

    // rootPath empty: memory only. Otherwise the files live in <rootPath>/<name>.
    ObjectCache(const QString& name, const QString& rootPath);
    virtual ~ObjectCache();
    ObjectCache(const ObjectCache&) = delete;
    ObjectCache& operator=(const ObjectCache&) = delete;

    QString name() const { return m_name; }
    QString diskPath() const { return m_diskPath; }
    // The default root of named caches: <user caches>/<bundle identifier>.
    static QString defaultRootPath();

    // ---- asynchronous ----
    virtual void objectForKey(const QString& key, Completion completion);
    // A missing key or value is ignored (no completion, no change).
    virtual void setObject(const QVariant& object, const QString& key, Completion completion);
    virtual void removeObjectForKey(const QString& key, Completion completion);
    virtual void removeAllObjects(ClearCompletion completion);

    // ---- synchronous ----
    QVariant objectForKey(const QString& key);
    void setObject(const QVariant& object, const QString& key);
    void removeObjectForKey(const QString& key);
    void removeAllObjects();

    // Every key the disk part holds, in its enumeration order (memory keys when memory-only).
    QStringList diskKeys();
    // Waits until the work queued so far has run.
    void waitUntilIdle();

protected:
    // Runs the work on the cache's queue, inline when already there.
    void perform(platform::dispatch::Block work, bool wait);

private:
    QString fileForKey(const QString& key) const;
    QVariant readDisk(const QString& key) const;
    void writeDisk(const QString& key, const QVariant& object);

    QString m_name;
    QString m_diskPath;
    std::shared_ptr<platform::dispatch::SerialQueue> m_queue;
    std::mutex m_memoryMutex;
    QHash<QString, QVariant> m_memory;
};
