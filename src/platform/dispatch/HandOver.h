#pragma once
// Work handed between threads under Qt's own locks, which ThreadSanitizer cannot see, is told to
// it: a release where the work is handed over, an acquire where it is taken up, on one address per
// kind of hand-over. Nothing in other builds.
//
// A queued call to another thread's object goes through handedOver():
//   static char g_key;
//   QMetaObject::invokeMethod(context, handedOver<&g_key>([..] { .. }), Qt::QueuedConnection);
// and a call that waits for its answer through invokeAndWait<&g_key>(context, [..] { .. }).
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform::dispatch::detail {

inline void handOverRelease([[maybe_unused]] void* key)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(key);
#endif
}

inline void handOverAcquire([[maybe_unused]] void* key)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(key);
#endif
}

// The release must follow every write of the call's closure, and Qt's queued call moves the
// closure into a slot object of its own before it posts the call: the mark, the last member,
// releases as it is moved or copied, after the work is in place. The call acquires before it
// reads anything; the key is a template argument, so nothing of the closure is read first.
template <char* Key>
struct HandOverMark {
    HandOverMark() { handOverRelease(Key); }
    HandOverMark(const HandOverMark&) { handOverRelease(Key); }
    HandOverMark(HandOverMark&&) noexcept { handOverRelease(Key); }
    HandOverMark& operator=(const HandOverMark&) = delete;
};

template <char* Key, typename Work>
struct HandedOver {
    Work work;
    HandOverMark<Key> mark;
    void operator()()
    {
        handOverAcquire(Key);
        work();
    }
};

} // namespace platform::dispatch::detail

namespace platform::dispatch {

// `work` wrapped for a queued call to another thread, the hand-over told on `Key` (a `char` of
// its own per kind of hand-over).
template <char* Key, typename Work>
detail::HandedOver<Key, std::decay_t<Work>> handedOver(Work&& work)
{
    return {std::forward<Work>(work), {}};
}

// Runs `work` on `context`'s thread and waits until it has run, or until Qt drops it unrun (its
// receiver gone); on that thread itself it runs at once. Unlike Qt::BlockingQueuedConnection, whose wait
// the checker cannot see, the wait is on a lock it sees, so what the work wrote is the caller's
// to read. False when the call could not be queued.
template <char* Key, typename Work>
bool invokeAndWait(QObject* context, Work&& work)
{
    struct Wait {
        std::mutex mutex;
        std::condition_variable cond;
        bool done = false; // guarded by mutex
    } wait;
    if (context && context->thread() == QThread::currentThread()) {
        work();
        return true;
    }
    // Ends the wait on the receiver's thread right after the work, or when the call's closure goes
    // unrun. Qt may free a run closure on the waiting thread after a reference count the checker
    // can't see: the pointer is atomic so that the free is ordered after the run, and the wait ends
    // under the lock after the work so that its writes come before the caller's reads.
    struct Done {
        std::atomic<Wait*> wait;
        explicit Done(Wait* w) : wait(w) {}
        Done(Done&& o) noexcept : wait(o.wait.exchange(nullptr, std::memory_order_acq_rel)) {}
        Done(const Done&) = delete;
        ~Done() { finish(); }
        void finish()
        {
            Wait* w = wait.exchange(nullptr, std::memory_order_acq_rel);
            if (!w)
                return;
            // Notified under the lock: the waiter frees `w` once it sees done.
            std::lock_guard lock(w->mutex);
            w->done = true;
            w->cond.notify_all();
        }
    };
    const bool queued = QMetaObject::invokeMethod(context, handedOver<Key>([&work, done = Done(&wait)]() mutable {
                                                      work();
                                                      done.finish();
                                                  }),
                                                  Qt::QueuedConnection);
    std::unique_lock lock(wait.mutex);
    wait.cond.wait(lock, [&] { return wait.done; });
    return queued;
}

} // namespace platform::dispatch
