#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/HandOver.h"
#include "platform/dispatch/ProgramEnd.h"

#include <QThread>
#include <QThreadPool>
#include <QtDebug>

#include <algorithm>
#include <set>
#include <utility>


namespace platform::dispatch {

namespace {
thread_local OperationQueue* t_currentOperationQueue = nullptr;

QThread::Priority priorityFor(QualityOfService quality)
{
    switch (quality) {
    case QualityOfService::UserInteractive:
        return QThread::HighestPriority;
    case QualityOfService::UserInitiated:
        return QThread::HighPriority;
    case QualityOfService::Utility:
        return QThread::LowPriority;
    case QualityOfService::Background:
        return QThread::LowestPriority;
    case QualityOfService::Default:
        break;
    }
    return QThread::NormalPriority;
}

// Qt's thread pool hands an operation to its thread under a lock the thread checker cannot see:
// a release once the operation's runnable is built, an acquire before the runnable reads anything
// of its own (so on one address for every queue, as Qt's lock is).
char g_poolHandOver;

// Every live queue, for the wait at the program's end. Never destroyed: queues of statics go
// during static teardown.
struct LiveQueues {
    std::mutex mutex; // guards all
    std::set<OperationQueue*> all;
    static LiveQueues& get()
    {
        static LiveQueues* q = new LiveQueues;
        return *q;
    }
};
} // namespace

Operation::Operation(std::function<void()> block, const QString& name) : m_block(std::move(block)), m_name(name) {}

QString Operation::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

void Operation::setName(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_name = name;
}

void Operation::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
}

bool Operation::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool Operation::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

void Operation::waitUntilFinished() const
{
    std::unique_lock lock(m_mutex);
    m_finishedCond.wait(lock, [this] { return m_finished; });
}

void Operation::run()
{
    // An exception stops here (a store read of an object another writer deleted, most often):
    // at the top of a pool thread it would end the program, and waiters would never hear.
    try {
        if (!isCancelled() && m_block)
            m_block();
    } catch (const std::exception& e) {
        qCritical().noquote() << QStringLiteral("dispatch: operation \"%1\" threw: %2").arg(name(), QString::fromUtf8(e.what()));
    } catch (...) {
        qCritical().noquote() << QStringLiteral("dispatch: operation \"%1\" threw").arg(name());
    }
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_block = nullptr;
    }
    m_finishedCond.notify_all();
}

OperationQueue::OperationQueue(const QString& name, int maxConcurrentOperationCount, QualityOfService quality)
    : m_name(name), m_maxConcurrent(maxConcurrentOperationCount), m_quality(quality), m_pool(std::make_unique<QThreadPool>())
{
    if (maxConcurrentOperationCount > 0)
        m_pool->setMaxThreadCount(maxConcurrentOperationCount);
    m_pool->setThreadPriority(priorityFor(quality));
    auto& live = LiveQueues::get();
    std::lock_guard lock(live.mutex);
    live.all.insert(this);
}

OperationQueue::~OperationQueue()
{
    {
        auto& live = LiveQueues::get();
        std::lock_guard lock(live.mutex);
        live.all.erase(this);
    }
    int token = 0;
    {
        std::lock_guard lock(m_mutex);
        token = std::exchange(m_endToken, 0);
    }
    if (token)
        cancelOnProgramEnd(token);
    cancelAllOperations();
    waitUntilAllOperationsAreFinished();
    m_pool->waitForDone();
}

QStringList OperationQueue::busyQueues()
{
    auto& live = LiveQueues::get();
    std::lock_guard lock(live.mutex);
    QStringList names;
    for (OperationQueue* q : live.all) {
        std::lock_guard queueLock(q->m_mutex);
        if (!q->m_unfinished.empty())
            names << q->m_name;
    }
    return names;
}

void OperationQueue::endPoolThreads()
{
    {
        std::lock_guard lock(m_mutex);
        m_endToken = 0;
    }
    m_pool->waitForDone(); // the pool makes threads again for a later operation
}

void OperationQueue::addOperation(const OperationPtr& operation)
{
    if (!operation)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_unfinished.push_back(operation);
        if (!m_endToken)
            m_endToken = onProgramEnd([this] { endPoolThreads(); });
    }
    std::function<void()> run = [this, operation] {
        detail::handOverAcquire(&g_poolHandOver);
        OperationQueue* outer = t_currentOperationQueue;
        t_currentOperationQueue = this;
        operation->run();
        t_currentOperationQueue = outer;
        {
            std::lock_guard lock(m_mutex);
            m_unfinished.erase(std::remove(m_unfinished.begin(), m_unfinished.end(), operation), m_unfinished.end());
        }
        m_idleCond.notify_all();
    };
    detail::handOverRelease(&g_poolHandOver);
    m_pool->start(std::move(run));
}

OperationPtr OperationQueue::addOperationWithBlock(std::function<void()> block)
{
    auto operation = std::make_shared<Operation>(std::move(block));
    addOperation(operation);
    return operation;
}

std::vector<OperationPtr> OperationQueue::operations() const
{
    std::lock_guard lock(m_mutex);
    return m_unfinished;
}

void OperationQueue::cancelAllOperations()
{
    for (const auto& operation : operations())
        operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() const
{
    std::unique_lock lock(m_mutex);
    m_idleCond.wait(lock, [this] { return m_unfinished.empty(); });
}

OperationQueue* OperationQueue::currentQueue() { return t_currentOperationQueue; }

} // namespace platform::dispatch
