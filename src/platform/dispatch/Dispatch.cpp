#include "platform/dispatch/Dispatch.h"
#include "platform/StaticInit.h"
#include "platform/dispatch/HandOver.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ProgramEnd.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QScopeGuard>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include <pthread.h>

#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>
#endif

namespace platform::dispatch {

namespace {
// The serial queue whose block this thread runs. Its label is read through the worker's own
// state, which the worker keeps alive, so a block that dropped its queue can still ask.
thread_local const QString* t_currentSerialLabel = nullptr;

constexpr int kThreadNameBytes = 15; // a thread's name without its terminating zero

// Runs a block at the top of a queue. An exception thrown out of it (a store read of an object
// another writer deleted, most often) is logged with the queue's label instead of reaching the
// event loop or the thread's top, which would end the program; the queue goes on with its next
// block. The code that reads should handle it; this is the last line.
void runBlock(const Block& block, const QString& label)
{
    try {
        block();
    } catch (const std::exception& e) {
        qCritical().noquote() << QStringLiteral("dispatch: a block on \"%1\" threw: %2").arg(label, QString::fromUtf8(e.what()));
    } catch (...) {
        qCritical().noquote() << QStringLiteral("dispatch: a block on \"%1\" threw").arg(label);
    }
}

// Runs the block on another thread's queue and waits until it has run.
void runAndWait(Queue& queue, const Block& block)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false; // guarded by m
    queue.async([&] {
        // Set however the block ends: one that throws is logged by the queue, and the caller goes on.
        auto finished = qScopeGuard([&] {
            std::lock_guard lock(m);
            done = true;
            cv.notify_one();
        });
        block();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

// Main-queue blocks travel as posted events to one receiver on the main thread. Qt hands posted
// events over under locks of its own that ThreadSanitizer cannot see, so the hand-over is told to
// it: a release once the event is built, an acquire before its block runs.
char g_mainHandOver;
void handOverRelease() { detail::handOverRelease(&g_mainHandOver); }
void handOverAcquire() { detail::handOverAcquire(&g_mainHandOver); }

#if defined(__SANITIZE_THREAD__)
// Qt starts a child process with clone(CLONE_VM | CLONE_VFORK): until its exec the child runs in
// this process's memory. The thread checker's clone wrapper then resets its own state for the
// child, which is this process's state: every thread it knew of is forgotten and every later
// report is noise. Such clones go straight to the C library; the others still pass the checker.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list more;
    va_start(more, arg);
    auto* parentTid = va_arg(more, pid_t*);
    auto* tls = va_arg(more, void*);
    auto* childTid = va_arg(more, pid_t*);
    va_end(more);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const Clone checked = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    static const Clone plain = reinterpret_cast<Clone>(dlsym(dlopen("libc.so.6", RTLD_NOLOAD | RTLD_LAZY), "clone"));
    const Clone real = (flags & CLONE_VM) && plain ? plain : checked;
    return real(fn, stack, flags, arg, parentTid, tls, childTid);
}
#endif

class BlockEvent final : public QEvent {
public:
    static QEvent::Type kind()
    {
        static const auto k = static_cast<QEvent::Type>(QEvent::registerEventType());
        return k;
    }
    explicit BlockEvent(Block b) : QEvent(kind()), block(std::move(b)) {}
    Block block;
};

class MainReceiver final : public QObject {
public:
    bool event(QEvent* e) override
    {
        handOverAcquire(); // before the event is read at all
        if (e->type() != BlockEvent::kind())
            return QObject::event(e);
        runBlock(static_cast<BlockEvent*>(e)->block, kMainQueueLabel);
        return true;
    }
};

// Made on first use, on whatever thread, and pushed to the main thread; never destroyed, since
// workers may post until the process ends.
MainReceiver* mainReceiver(QCoreApplication* app)
{
    static MainReceiver* receiver = [app] {
        auto* r = new MainReceiver;
        r->moveToThread(app->thread());
        return r;
    }();
    return receiver;
}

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
        auto* event = new BlockEvent(std::move(block));
        handOverRelease();
        QCoreApplication::postEvent(mainReceiver(app), event);
    }

    void sync(const Block& block) override
    {
        if (isCurrent()) {
            block();
            return;
        }
        if (!QCoreApplication::instance()) {
            qCritical("dispatch: no application object; main-queue block dropped");
            return;
        }
        runAndWait(*this, block);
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
    if (t_currentSerialLabel)
        return *t_currentSerialLabel;
    if (isMainThread())
        return kMainQueueLabel;
    return {};
}

// ---- serial queues ----

namespace {
// The worker loop and the queue share this state: the queue's destructor stops the loop, and the
// loop's own reference keeps the state alive until it ends, so a queue destroyed from inside one
// of its blocks (its last owner was a capture) never leaves the worker on freed memory.
//
// The thread starts with the queue's first block: many queues are made at start-up and get work
// late or never, and each thread holds its stack pages and, once it allocates, a heap arena.
struct Worker : std::enable_shared_from_this<Worker> {
    using Clock = std::chrono::steady_clock;
    QString label;
    mutable std::mutex mutex; // guards items, seq, stopping, running and thread
    std::condition_variable cv;
    // Ordered by due time, then by submission order, so equal times keep FIFO order.
    std::map<std::pair<Clock::time_point, quint64>, Block> items;
    quint64 seq = 0;
    bool stopping = false;
    bool running = false; // a block is being run
    std::thread thread; // not joinable until the first block; not changed once stopping is set
    std::atomic<std::thread::id> threadId{};
    // Set as the worker thread's last act, once it holds nothing of the queue: joining it then
    // returns at once.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

    static void run(std::shared_ptr<Worker> self)
    {
        // The label's end (the kernel keeps 15 bytes) tells the threads apart in /proc and profilers.
        pthread_setname_np(pthread_self(), self->label.right(kThreadNameBytes).toUtf8().constData());
        auto ended = self->ended;
        self->loop();
        self.reset();
        ended->store(true);
    }

    // Neither running a block nor holding one that is due.
    bool idle() const
    {
        std::lock_guard lock(mutex);
        return !running && (items.empty() || items.begin()->first.first > Clock::now());
    }

    void loop()
    {
        t_currentSerialLabel = &label;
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
            running = true;
            lock.unlock();
            runBlock(b, label);
            b = nullptr; // release captures outside the lock
            lock.lock();
            running = false;
        }
        t_currentSerialLabel = nullptr;
    }

    void enqueue(Clock::time_point when, Block block)
    {
        {
            std::lock_guard lock(mutex);
            items.emplace(std::make_pair(when, seq++), std::move(block));
            // A queue being destroyed starts no thread: nothing would join it.
            if (!thread.joinable() && !stopping) {
                thread = std::thread(&Worker::run, shared_from_this());
                threadId.store(thread.get_id());
            }
        }
        cv.notify_one();
    }
};

// Every queue's worker, for the wait at the end of the program, and the threads of queues freed
// by one of their own blocks, which can't join themselves: they are joined once ended (when a
// queue is made or freed) and at the program's end. Never destroyed: queues made or dropped
// during static teardown still find it.
struct Workers {
    struct Orphan {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::mutex mutex; // guards all and orphans
    std::vector<std::weak_ptr<Worker>> all;
    std::vector<Orphan> orphans;

    static Workers& get()
    {
        static Workers* w = new Workers;
        return *w;
    }
    void enrol(const std::shared_ptr<Worker>& worker)
    {
        {
            std::lock_guard lock(mutex);
            std::erase_if(all, [](const std::weak_ptr<Worker>& w) { return w.expired(); });
            all.push_back(worker);
        }
        joinOrphans(false);
    }
    void adopt(std::thread thread, std::shared_ptr<std::atomic<bool>> ended)
    {
        std::lock_guard lock(mutex);
        orphans.push_back({std::move(thread), std::move(ended)});
    }
    // Joins the orphaned threads that have ended, or all of them (waiting for their last block).
    void joinOrphans(bool all)
    {
        std::vector<Orphan> joining;
        {
            std::lock_guard lock(mutex);
            for (auto it = orphans.begin(); it != orphans.end();) {
                const bool mine = it->thread.get_id() == std::this_thread::get_id();
                if (!mine && (all || it->ended->load())) {
                    joining.push_back(std::move(*it));
                    it = orphans.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& o : joining)
            o.thread.join();
    }
    // The labels of the queues that run a block or hold a due one.
    QStringList busy()
    {
        std::vector<std::shared_ptr<Worker>> live;
        {
            std::lock_guard lock(mutex);
            for (const auto& w : all)
                if (auto worker = w.lock())
                    live.push_back(std::move(worker));
        }
        QStringList labels;
        for (const auto& w : live)
            if (!w->idle())
                labels << w->label;
        return labels;
    }
};
} // namespace

struct SerialQueue::Impl {
    std::shared_ptr<Worker> w = std::make_shared<Worker>();
};

SerialQueue::SerialQueue(const QString& label)
    : d(std::make_unique<Impl>())
{
    d->w->label = label;
}

std::shared_ptr<SerialQueue> SerialQueue::create(const QString& label)
{
    std::shared_ptr<SerialQueue> q(new SerialQueue(label));
    Workers::get().enrol(q->d->w);
    return q;
}

SerialQueue::~SerialQueue()
{
    Worker& w = *d->w;
    {
        std::lock_guard lock(w.mutex);
        w.stopping = true;
    }
    w.cv.notify_all();
    // Stopping is set: no block starts the thread from here on. Never started: nothing to join.
    if (!w.thread.joinable())
        return;
    if (std::this_thread::get_id() == w.thread.get_id()) {
        // The last owner was one of our own blocks: the loop ends after it, and someone else joins.
        Workers::get().adopt(std::move(w.thread), w.ended);
        return;
    }
    w.thread.join();
    Workers::get().joinOrphans(false);
}

QString SerialQueue::label() const { return d->w->label; }

// The worker is held for the whole call: the block may free the queue, and with it the last
// other reference, before enqueue() has woken the worker.
void SerialQueue::async(Block block)
{
    const std::shared_ptr<Worker> w = d->w;
    w->enqueue(Worker::Clock::now(), std::move(block));
}

void SerialQueue::after(double seconds, Block block)
{
    const auto delay = std::chrono::duration_cast<Worker::Clock::duration>(
        std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
    const std::shared_ptr<Worker> w = d->w;
    w->enqueue(Worker::Clock::now() + delay, std::move(block));
}

void SerialQueue::sync(const Block& block)
{
    if (isCurrent()) {
        block();
        return;
    }
    runAndWait(*this, block);
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == d->w->threadId.load(); }

size_t SerialQueue::pendingCount() const
{
    std::lock_guard lock(d->w->mutex);
    return d->w->items.size();
}

bool waitUntilQueuesAreIdle(double timeoutSeconds, QStringList* busy)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                               std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
    const bool serveMain = isMainThread();
    // Idle twice in a row with the main queue served between: a block that was just handing work
    // to another queue, or to the main queue, is seen on the second look.
    int idleLooks = 0;
    while (idleLooks < 2) {
        if (serveMain)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const QStringList working = Workers::get().busy() + OperationQueue::busyQueues();
        idleLooks = working.isEmpty() ? idleLooks + 1 : 0;
        if (idleLooks < 2) {
            if (std::chrono::steady_clock::now() >= limit) {
                if (busy)
                    *busy = working;
                return false;
            }
            if (!serveMain)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

// ---- the program's service threads ----

namespace {
struct ProgramEnd {
    std::mutex mutex; // guards stops and nextToken
    std::vector<std::pair<int, std::function<void()>>> stops;
    int nextToken = 1;

    static ProgramEnd& get()
    {
        static ProgramEnd* p = new ProgramEnd; // never destroyed: services stop during static teardown
        return *p;
    }
};
} // namespace

int onProgramEnd(std::function<void()> stop)
{
    auto& p = ProgramEnd::get();
    std::lock_guard lock(p.mutex);
    const int token = p.nextToken++;
    p.stops.emplace_back(token, std::move(stop));
    return token;
}

void cancelOnProgramEnd(int token)
{
    auto& p = ProgramEnd::get();
    std::lock_guard lock(p.mutex);
    std::erase_if(p.stops, [token](const auto& s) { return s.first == token; });
}

void endProgramThreads()
{
    auto& p = ProgramEnd::get();
    decltype(p.stops) stops;
    {
        std::lock_guard lock(p.mutex);
        stops.swap(p.stops);
    }
    for (auto it = stops.rbegin(); it != stops.rend(); ++it)
        it->second();
    Workers::get().joinOrphans(true);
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
        auto left = qScopeGuard([&self] { self.leave(); }); // also when the block throws
        block();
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

namespace platform::dispatch {
const QString kMainQueueLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("main");
} // namespace platform::dispatch
