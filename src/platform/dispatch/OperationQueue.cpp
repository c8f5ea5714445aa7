#include "platform/dispatch/OperationQueue.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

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
    if (!isCancelled() && m_block)
        m_block();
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
}

OperationQueue::~OperationQueue()
{
    cancelAllOperations();
    waitUntilAllOperationsAreFinished();
    m_pool->waitForDone();
}

void OperationQueue::addOperation(const OperationPtr& operation)
{
    if (!operation)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_unfinished.push_back(operation);
    }
    m_pool->start([this, operation] {
        OperationQueue* outer = t_currentOperationQueue;
        t_currentOperationQueue = this;
        operation->run();
        t_currentOperationQueue = outer;
        {
            std::lock_guard lock(m_mutex);
            m_unfinished.erase(std::remove(m_unfinished.begin(), m_unfinished.end(), operation), m_unfinished.end());
        }
        m_idleCond.notify_all();
    });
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
