// Operation queues: width, order, cancellation before start, waiting, and the current queue.
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ProgramEnd.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace platform::dispatch;

TEST(OperationQueue, WidthOneRunsInOrderOneAtATimeAndSkipsWhatWasCancelledBeforeItStarted)
{
    OperationQueue queue(QStringLiteral("com.trelmont.corvane.test.operations"), 1, QualityOfService::UserInitiated);
    std::mutex seenMutex;
    std::vector<int> seen;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> namedQueue{true};
    std::vector<OperationPtr> operations;
    for (int i = 0; i < 50; ++i) {
        operations.push_back(queue.addOperationWithBlock([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            if (!OperationQueue::currentQueue() || OperationQueue::currentQueue()->name() != QStringLiteral("com.trelmont.corvane.test.operations"))
                namedQueue = false;
            QThread::usleep(200);
            {
                std::lock_guard lock(seenMutex);
                seen.push_back(i);
            }
            running.fetch_sub(1);
        }));
    }
    operations.back()->cancel();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(namedQueue);
    EXPECT_EQ(OperationQueue::currentQueue(), nullptr);
    ASSERT_EQ(seen.size(), 49u);
    for (int i = 0; i < 49; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    EXPECT_TRUE(operations.back()->isFinished());
    EXPECT_TRUE(queue.operations().empty());
}

TEST(OperationQueue, WideQueueRunsOperationsSideBySide)
{
    OperationQueue queue(QStringLiteral("com.trelmont.corvane.test.wide"), 2);
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};
    // Each waits a while for the other: only when both run at once do both meet.
    auto meet = [&] {
        ++arrived;
        for (int i = 0; i < 2000 && arrived.load() < 2; ++i)
            QThread::msleep(1);
        if (arrived.load() == 2)
            ++met;
    };
    auto a = queue.addOperationWithBlock(meet);
    auto b = queue.addOperationWithBlock(meet);
    a->waitUntilFinished();
    b->waitUntilFinished();
    EXPECT_EQ(met.load(), 2);
}

// An operation that throws (a store read of an object another writer deleted) would end the
// program at the top of its pool thread; it is logged, counts as finished, and the queue goes
// on. The program's end waits for what is unfinished and ends the pool's threads; the queue
// still works after.
TEST(OperationQueue, AThrowingOperationFinishesAndTheProgramsEndWaitsForThePool)
{
    OperationQueue queue(QStringLiteral("com.trelmont.corvane.test.ending"), 2);
    std::atomic<bool> release{false};
    auto thrower = queue.addOperationWithBlock([] { throw std::runtime_error("object inaccessible"); });
    auto slow = queue.addOperationWithBlock([&] {
        while (!release.load())
            QThread::msleep(1);
    });
    thrower->waitUntilFinished();
    EXPECT_TRUE(thrower->isFinished());
    QStringList busy;
    EXPECT_FALSE(waitUntilQueuesAreIdle(0.05, &busy));
    EXPECT_TRUE(busy.contains(QStringLiteral("com.trelmont.corvane.test.ending")));
    release = true;
    ASSERT_TRUE(waitUntilQueuesAreIdle(30));
    endProgramThreads();

    std::atomic<bool> ranAfter{false};
    queue.addOperationWithBlock([&] { ranAfter = true; })->waitUntilFinished();
    EXPECT_TRUE(ranAfter);
}
