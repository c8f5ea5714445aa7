#pragma once
// Operation queues: named queues that run block operations on worker threads, at most a given
// number at a time, with cancellation and waiting. An operation cancelled before it starts never
// runs; one already running is told through isCancelled() and decides itself.
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThreadPool;

namespace platform::dispatch {

// How urgent a queue's work is; used for its worker threads' priority.
enum class QualityOfService { UserInteractive, UserInitiated, Default, Utility, Background };

class Operation {
public:
    explicit Operation(std::function<void()> block, const QString& name = {});

    QString name() const;
    void setName(const QString& name);
    void cancel();
    bool isCancelled() const;
    bool isFinished() const;
    void waitUntilFinished() const;

private:
    friend class OperationQueue;
    void run();

    std::function<void()> m_block;
    mutable std::mutex m_mutex; // guards every member below
    mutable std::condition_variable m_finishedCond;
    QString m_name;
    bool m_cancelled = false;
    bool m_finished = false;
};
using OperationPtr = std::shared_ptr<Operation>;

class OperationQueue {
public:
    static constexpr int kDefaultMaxConcurrentOperationCount = -1; // one per processor

    explicit OperationQueue(const QString& name, int maxConcurrentOperationCount = kDefaultMaxConcurrentOperationCount,
                            QualityOfService quality = QualityOfService::Default);
    // Cancels what has not started and waits for what runs.
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    QString name() const { return m_name; }
    int maxConcurrentOperationCount() const { return m_maxConcurrent; }
    QualityOfService qualityOfService() const { return m_quality; }

    void addOperation(const OperationPtr& operation);
    OperationPtr addOperationWithBlock(std::function<void()> block);
    // The operations added and not finished yet, in the order they were added.
    std::vector<OperationPtr> operations() const;
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished() const;

    // The queue whose operation the calling thread runs, or null.
    static OperationQueue* currentQueue();
    // The names of the live queues with operations not finished (the program's end waits for them).
    static QStringList busyQueues();

private:
    // At the program's end: waits for the pool's threads to end (their operations have run).
    void endPoolThreads();

    const QString m_name;
    const int m_maxConcurrent;
    const QualityOfService m_quality;
    std::unique_ptr<QThreadPool> m_pool;
    // Guards m_unfinished and m_endToken; taken after the live-queue registry's lock, never before.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_idleCond;
    std::vector<OperationPtr> m_unfinished;
    int m_endToken = 0; // registered with the program's end while non-zero
};

} // namespace platform::dispatch
