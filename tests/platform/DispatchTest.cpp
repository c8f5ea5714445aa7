#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/HandOver.h"
#include "platform/dispatch/ProgramEnd.h"
#include "support/ThreadEndMark.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace platform::dispatch;

namespace {
// Spins the main event loop until pred holds or the timeout passes.
bool spinUntil(const std::function<bool()>& pred, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}
} // namespace

TEST(Dispatch, SerialQueueRunsInSubmissionOrderFromManyThreads)
{
    auto q = SerialQueue::create(QStringLiteral("com.trelmont.corvane.test"));
    std::vector<int> seen;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 500; ++i) {
        q->async([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            seen.push_back(i);
            running.fetch_sub(1);
        });
    }
    q->sync([] {});
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(Dispatch, LabelOfCurrentQueue)
{
    auto q = SerialQueue::create(QStringLiteral("com.trelmont.corvane.label"));
    QString inside;
    q->sync([&] { inside = currentQueueLabel(); });
    EXPECT_EQ(inside, QStringLiteral("com.trelmont.corvane.label"));
    EXPECT_EQ(currentQueueLabel(), kMainQueueLabel);
    QString plain = QStringLiteral("unset");
    std::thread([&] { plain = currentQueueLabel(); }).join();
    EXPECT_TRUE(plain.isEmpty());
}

namespace {
// The process's thread ids, from /proc.
QSet<QString> threadIds()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}
} // namespace

// Queues made at start-up and never used hold no thread; the first block starts one, named
// after the label's end, and destroying either kind of queue ends cleanly.
TEST(Dispatch, AQueueStartsItsThreadWithItsFirstBlock)
{
    const QSet<QString> before = threadIds();
    auto unused = SerialQueue::create(QStringLiteral("com.trelmont.corvane.unused"));
    auto q = SerialQueue::create(QStringLiteral("com.trelmont.corvane.firstblock"));
    EXPECT_TRUE((threadIds() - before).isEmpty());
    EXPECT_FALSE(q->isCurrent());
    QString tid;
    char name[16] = {};
    bool current = false;
    q->sync([&] {
        tid = QString::number(gettid());
        pthread_getname_np(pthread_self(), name, sizeof name);
        current = q->isCurrent();
    });
    EXPECT_EQ(threadIds() - before, QSet<QString>{tid});
    EXPECT_STREQ(name, "vane.firstblock");
    EXPECT_TRUE(current);
    unused.reset();
    q.reset();
    // The kernel lets go of a joined thread's entry a moment after the join.
    EXPECT_TRUE(spinUntil([&] { return !threadIds().contains(tid); }));
}

// The last owner of a queue is a capture of one of its blocks: the worker goes on to the next
// block (and its label) on state the destroyed queue no longer owns. Repeated, since the worker's
// next step after the block races the destructor.
TEST(Dispatch, AQueueDestroyedByItsOwnBlockFinishesItsWorkOnLiveState)
{
    for (int round = 0; round < 50; ++round) {
        auto q = SerialQueue::create(QStringLiteral("com.trelmont.corvane.self"));
        SerialQueue* raw = q.get();
        std::promise<void> release;
        std::shared_future<void> go = release.get_future().share();
        std::promise<QString> labelAfter;
        raw->async([q = std::move(q), go]() mutable {
            go.wait();
            q.reset();
        });
        raw->async([&labelAfter] { labelAfter.set_value(currentQueueLabel()); });
        release.set_value();
        std::future<QString> after = labelAfter.get_future();
        ASSERT_EQ(after.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "round " << round;
        EXPECT_EQ(after.get(), QStringLiteral("com.trelmont.corvane.self"));
    }
}

namespace {
thread_local std::optional<kr::test::ThreadEndMark> t_endMark;
} // namespace

// The program's end joins the threads of queues their own blocks freed (nobody else can) and
// stops the registered service threads, last registered first; a cancelled stop doesn't run.
TEST(Dispatch, TheProgramsEndJoinsOrphanedWorkersAndStopsServices)
{
    constexpr int kOrphans = 4;
    std::atomic<int> ended{0};
    for (int i = 0; i < kOrphans; ++i) {
        auto q = SerialQueue::create(QStringLiteral("com.trelmont.corvane.orphan"));
        SerialQueue* raw = q.get();
        raw->async([q = std::move(q), &ended]() mutable {
            t_endMark.emplace(&ended);
            q.reset();
        });
    }
    std::vector<int> stopped;
    const int first = onProgramEnd([&] { stopped.push_back(1); });
    const int cancelled = onProgramEnd([&] { stopped.push_back(2); });
    onProgramEnd([&] { stopped.push_back(3); });
    cancelOnProgramEnd(cancelled);
    ASSERT_TRUE(waitUntilQueuesAreIdle(30));
    endProgramThreads();
    EXPECT_EQ(ended.load(), kOrphans);
    EXPECT_EQ(stopped, (std::vector<int>{3, 1}));
    cancelOnProgramEnd(first); // already run: nothing happens
    endProgramThreads();
    EXPECT_EQ(stopped.size(), 2u);
}

// A block that throws (a store read of an object another writer deleted) ends the program when the
// exception reaches the event loop or a thread's top; the queues log it and go on, and a group or
// a waiting caller still hears that the block is over.
TEST(Dispatch, ABlockThatThrowsLeavesItsQueueRunning)
{
    auto serial = SerialQueue::create(QStringLiteral("com.trelmont.corvane.throwing"));
    for (Queue* queue : {static_cast<Queue*>(serial.get()), &mainQueue()}) {
        SCOPED_TRACE(queue->label().toStdString());
        Group group;
        group.async(*queue, [] { throw std::runtime_error("object inaccessible"); });
        std::atomic<bool> next{false};
        queue->async([&] { next = true; });
        ASSERT_TRUE(spinUntil([&] { return next.load(); }));
        EXPECT_TRUE(group.wait(0));
    }
    serial->sync([] { throw std::runtime_error("object inaccessible"); });
    bool after = false;
    serial->sync([&] { after = true; });
    EXPECT_TRUE(after);
}

TEST(Dispatch, SyncOnOwnQueueRunsInlineInsteadOfDeadlocking)
{
    auto q = SerialQueue::create(QStringLiteral("q"));
    bool inner = false;
    q->sync([&] { q->sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(Dispatch, DelayedCallsRunAfterTheirDelayAndInDueOrder)
{
    auto q = SerialQueue::create(QStringLiteral("delay"));
    std::vector<int> order;
    std::mutex m;
    QElapsedTimer t;
    t.start();
    std::atomic<qint64> lateAt{0};
    q->after(0.15, [&] {
        lateAt = t.elapsed();
        std::lock_guard l(m);
        order.push_back(2);
    });
    q->after(0.05, [&] {
        std::lock_guard l(m);
        order.push_back(1);
    });
    q->async([&] {
        std::lock_guard l(m);
        order.push_back(0);
    });
    for (int i = 0; i < 100 && q->pendingCount() > 0; ++i)
        QThread::msleep(10);
    q->sync([] {});
    std::lock_guard l(m);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_GE(lateAt.load(), 140);
}

TEST(Dispatch, MainQueueHopFromWorkerAndBack)
{
    auto q = SerialQueue::create(QStringLiteral("hop"));
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> done{false};
    q->async([&] {
        EXPECT_FALSE(isMainThread());
        mainQueue().async([&] {
            ranOnMain = isMainThread() && currentQueueLabel() == kMainQueueLabel;
            done = true;
        });
    });
    EXPECT_TRUE(spinUntil([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain);

    // A blocking hop to the main queue from a worker returns once the main loop ran it.
    std::atomic<bool> syncDone{false};
    int value = 0;
    q->async([&] {
        mainQueue().sync([&] { value = 42; });
        syncDone = true;
    });
    EXPECT_TRUE(spinUntil([&] { return syncDone.load(); }));
    EXPECT_EQ(value, 42);
}

TEST(Dispatch, MainQueueDelayedCall)
{
    QElapsedTimer t;
    t.start();
    qint64 at = -1;
    mainQueue().after(0.1, [&] { at = t.elapsed(); });
    EXPECT_TRUE(spinUntil([&] { return at >= 0; }));
    EXPECT_GE(at, 90);
}

TEST(Dispatch, GroupWaitsForAllAndNotifies)
{
    auto a = SerialQueue::create(QStringLiteral("a"));
    auto b = SerialQueue::create(QStringLiteral("b"));
    Group g;
    std::atomic<int> n{0};
    for (int i = 0; i < 50; ++i) {
        g.async(*a, [&] { ++n; });
        g.async(*b, [&] { ++n; });
    }
    std::atomic<bool> notified{false};
    g.notify(*a, [&] { notified = (n.load() == 100); });
    EXPECT_TRUE(g.wait(5));
    a->sync([] {});
    EXPECT_TRUE(notified);

    Group empty;
    EXPECT_TRUE(empty.wait(0));
    Group stuck;
    stuck.enter();
    EXPECT_FALSE(stuck.wait(0.05));
    stuck.leave();
}

namespace {
char g_testHandOver;
} // namespace

// Queued calls to another thread's object: data built on one thread is read and freed on the
// other (the thread checker's run reports the hand-over unless it is told), a waiting call sees
// what the work wrote, and a call that can't be queued still ends the wait.
TEST(Dispatch, QueuedCallsToAnotherThreadHandOverTheirDataAndWaitsEnd)
{
    QThread thread;
    thread.start();
    auto* receiver = new QObject;
    receiver->moveToThread(&thread);

    // The receiver's thread is busy, so the calls queue up behind it without a wake-up.
    QMetaObject::invokeMethod(receiver, handedOver<&g_testHandOver>([] { QThread::msleep(50); }), Qt::QueuedConnection);
    std::atomic<int> sum{0};
    for (int i = 0; i < 20; ++i) {
        auto values = std::make_unique<std::vector<int>>(16, i);
        QMetaObject::invokeMethod(receiver, handedOver<&g_testHandOver>([values = std::move(values), &sum] {
                                      for (int v : *values)
                                          sum += v;
                                  }),
                                  Qt::QueuedConnection);
    }
    std::vector<int> written;
    QThread* ranOn = nullptr;
    EXPECT_TRUE(invokeAndWait<&g_testHandOver>(receiver, [&] {
        written.assign(8, 1);
        ranOn = QThread::currentThread();
    }));
    EXPECT_EQ(ranOn, &thread);
    EXPECT_EQ(written.size(), 8u);
    EXPECT_EQ(sum.load(), 16 * (19 * 20 / 2)) << "queued calls run in order, before the waiting one";

    // On the receiver's own thread the work runs at once instead of waiting for itself.
    bool nested = false;
    invokeAndWait<&g_testHandOver>(receiver, [&] { invokeAndWait<&g_testHandOver>(receiver, [&] { nested = true; }); });
    EXPECT_TRUE(nested);

    // A call that can't be queued ends the wait at once.
    bool ran = false;
    EXPECT_FALSE(invokeAndWait<&g_testHandOver>(nullptr, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    thread.quit();
    thread.wait();
    delete receiver;
}
