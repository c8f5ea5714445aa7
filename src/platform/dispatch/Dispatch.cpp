#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace platform::dispatch {

namespace {
thread_local const Queue* t_currentQueue = nullptr;

class MainQueue final : public Queue {
public:
    QString label() const override { return kMainQueueLabel; }

    void async(Block block) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            qCritical("dispatch: no application object; main-queue block dropped");
            return;
        }
        QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
    }

    void sync(const Block& block) override
    {
        if (isCurrent()) {
            block();
            return;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            qCritical("dispatch: no application object; main-queue block dropped");
            return;
        }
        QMetaObject::invokeMethod(app, block, Qt::BlockingQueuedConnection);
    }

    void after(double seconds, Block block) override
    {
        const int ms = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000.0 + 0.5);
        async([ms, block = std::move(block)]() mutable {
            QTimer::singleShot(ms, QCoreApplication::instance(), std::move(block));
        });
    }

    bool isCurrent() const override { return isMainThread(); }
};
} // namespace

Queue& mainQueue()
{
    // Never destroyed: worker threads still running while the process exits may post to it.
    static MainQueue* q = new MainQueue;
    return *q;
}

bool isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QString currentQueueLabel()
{
    if (t_currentQueue)
        return t_currentQueue->label();
    if (isMainThread())
        return kMainQueueLabel;
    return {};
}

// ---- serial queues ----

struct SerialQueue::Impl {
    using Clock = std::chrono::steady_clock;
    QString label;
    mutable std::mutex mutex;
    std::condition_variable cv;
    // Ordered by due time, then by submission order, so equal times keep FIFO order.
    std::map<std::pair<Clock::time_point, quint64>, Block> items;
    quint64 seq = 0;
    bool stopping = false;
    std::thread worker;
    std::thread::id workerId;

    void run(const SerialQueue* owner)
    {
        t_currentQueue = owner;
        std::unique_lock lock(mutex);
        for (;;) {
            if (items.empty()) {
                if (stopping)
                    break;
                cv.wait(lock);
                continue;
            }
            auto it = items.begin();
            const auto now = Clock::now();
            if (it->first.first > now) {
                if (stopping)
                    break; // delayed blocks die with the queue
                cv.wait_until(lock, it->first.first);
                continue;
            }
            Block b = std::move(it->second);
            items.erase(it);
            lock.unlock();
            b();
            b = nullptr; // release captures outside the lock
            lock.lock();
        }
        t_currentQueue = nullptr;
    }

    void enqueue(Clock::time_point when, Block block)
    {
        {
            std::lock_guard lock(mutex);
            items.emplace(std::make_pair(when, seq++), std::move(block));
        }
        cv.notify_one();
    }
};

SerialQueue::SerialQueue(const QString& label)
    : d(std::make_unique<Impl>())
{
    d->label = label;
}

std::shared_ptr<SerialQueue> SerialQueue::create(const QString& label)
{
    std::shared_ptr<SerialQueue> q(new SerialQueue(label));
    SerialQueue* raw = q.get();
    q->d->worker = std::thread([raw] { raw->d->run(raw); });
    q->d->workerId = q->d->worker.get_id();
    return q;
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->cv.notify_all();
    if (d->worker.joinable()) {
        if (std::this_thread::get_id() == d->worker.get_id())
            d->worker.detach(); // the last owner was one of our own blocks
        else
            d->worker.join();
    }
}

QString SerialQueue::label() const { return d->label; }

void SerialQueue::async(Block block) { d->enqueue(Impl::Clock::now(), std::move(block)); }

void SerialQueue::after(double seconds, Block block)
{
    const auto delay = std::chrono::duration_cast<Impl::Clock::duration>(
        std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
    d->enqueue(Impl::Clock::now() + delay, std::move(block));
}

void SerialQueue::sync(const Block& block)
{
    if (isCurrent()) {
        block();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    async([&] {
        block();
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == d->workerId; }

size_t SerialQueue::pendingCount() const
{
    std::lock_guard lock(d->mutex);
    return d->items.size();
}

// ---- groups ----

struct Group::State {
    std::mutex mutex; // guards every member below
    std::condition_variable cv;
    int count = 0;
    // Leaves that reached zero and are still queueing their notify blocks: waiters wake only after
    // those blocks are queued, so work queued behind a wait runs after them.
    int firing = 0;
    std::vector<std::pair<Queue*, Block>> notifications;
    bool idle() const { return count == 0 && firing == 0; }
};

Group::Group()
    : s(std::make_shared<State>())
{
}

void Group::enter()
{
    std::lock_guard lock(s->mutex);
    ++s->count;
}

void Group::leave()
{
    std::vector<std::pair<Queue*, Block>> fire;
    {
        std::lock_guard lock(s->mutex);
        if (s->count <= 0) {
            qCritical("dispatch: group left more often than entered");
            return;
        }
        if (--s->count != 0)
            return;
        fire.swap(s->notifications);
        ++s->firing;
    }
    for (auto& [q, b] : fire)
        q->async(std::move(b));
    {
        std::lock_guard lock(s->mutex);
        --s->firing;
    }
    s->cv.notify_all();
}

void Group::async(Queue& queue, Block block)
{
    enter();
    Group self = *this;
    queue.async([self, block = std::move(block)]() mutable {
        block();
        self.leave();
    });
}

bool Group::wait(double timeoutSeconds)
{
    std::unique_lock lock(s->mutex);
    if (timeoutSeconds < 0) {
        s->cv.wait(lock, [&] { return s->idle(); });
        return true;
    }
    return s->cv.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return s->idle(); });
}

void Group::notify(Queue& queue, Block block)
{
    {
        std::lock_guard lock(s->mutex);
        if (s->count > 0) {
            s->notifications.emplace_back(&queue, std::move(block));
            return;
        }
    }
    queue.async(std::move(block));
}

} // namespace platform::dispatch
