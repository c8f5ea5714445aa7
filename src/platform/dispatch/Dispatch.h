#pragma once
// The dispatch layer: the main queue on the Qt event loop, labelled serial queues with a worker
// thread each, delayed calls, dispatch groups and the label of the queue the caller runs on.
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::dispatch {

using Block = std::function<void()>;

extern const QString kMainQueueLabel;

class Queue {
public:
    virtual ~Queue() = default;
    virtual QString label() const = 0;
    // Runs the block later, in order with the queue's other blocks.
    virtual void async(Block block) = 0;
    // Runs the block and waits for it. Called from the queue's own thread, it runs inline.
    virtual void sync(const Block& block) = 0;
    // Runs the block once the delay (seconds) has passed.
    virtual void after(double seconds, Block block) = 0;
    // True when the calling thread is this queue's.
    virtual bool isCurrent() const = 0;
};

// The main thread's queue. Needs a QCoreApplication; blocks run from its event loop.
Queue& mainQueue();
bool isMainThread();

// Label of the queue whose block the calling thread runs: the main queue's label on the main
// thread, a serial queue's label on its worker, empty elsewhere.
QString currentQueueLabel();

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
public:
    static std::shared_ptr<SerialQueue> create(const QString& label);
    ~SerialQueue() override;

    QString label() const override;
    void async(Block block) override;
    void sync(const Block& block) override;
    void after(double seconds, Block block) override;
    bool isCurrent() const override;

    // Blocks not yet started, delayed ones included.
    size_t pendingCount() const;

private:
    explicit SerialQueue(const QString& label);
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Tracks a set of blocks; wait or be told when all have finished.
class Group {
public:
    Group();
    void enter();
    void leave();
    void async(Queue& queue, Block block);
    // Waits up to timeout seconds (negative: forever); true when the group emptied.
    bool wait(double timeoutSeconds = -1);
    // Runs the block on the queue once the group is empty (at once if it already is).
    void notify(Queue& queue, Block block);

private:
    struct State;
    std::shared_ptr<State> s;
};

// Calls the block exactly once over the whole process, whatever the thread.
using OnceFlag = std::once_flag;

} // namespace platform::dispatch
