#pragma once
// Mutexes with a place in the written lock order (platform/threads/LockOrder.h). Debug builds
// check each lock: taking one while the thread holds a mutex of the same or a later rank aborts,
// naming both, so an inversion shows the first time a test takes that path instead of as a rare
// deadlock. Release builds keep only the std::mutex. Use std::condition_variable_any (with
// OrderedUniqueLock) to wait on one.
//
// The mutexes are capabilities for clang's thread-safety analysis (ThreadAnnotations.h); lock
// them through OrderedLock / OrderedUniqueLock, which the analysis follows (std::lock_guard it
// doesn't).
#include "platform/threads/ThreadAnnotations.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace orderedmutex_detail {
#ifdef NDEBUG
inline void checkOrder(int, const char*) {}
inline void held(int, const char*, bool) {}
#else
void checkOrder(int rank, const char* name);
void held(int rank, const char* name, bool on);
#endif
} // namespace orderedmutex_detail

class CAPABILITY("mutex") OrderedMutex {
public:
    // Ranks are small (0 to 63); a lower rank is taken first.
    OrderedMutex(int rank, const char* name) : m_rank(rank), m_name(name) {}
    OrderedMutex(const OrderedMutex&) = delete;
    OrderedMutex& operator=(const OrderedMutex&) = delete;

    void lock() ACQUIRE()
    {
        orderedmutex_detail::checkOrder(m_rank, m_name);
        m_mutex.lock();
        orderedmutex_detail::held(m_rank, m_name, true);
    }
    bool try_lock() TRY_ACQUIRE(true)
    {
        // A try never waits, so it can't deadlock: no order to keep.
        if (!m_mutex.try_lock())
            return false;
        orderedmutex_detail::held(m_rank, m_name, true);
        return true;
    }
    void unlock() RELEASE()
    {
        orderedmutex_detail::held(m_rank, m_name, false);
        m_mutex.unlock();
    }

private:
    std::mutex m_mutex;
    [[maybe_unused]] const int m_rank;
    [[maybe_unused]] const char* const m_name;
};

// The same for a mutex its holder may take again (the object store's writer). Only the first
// lock of a thread is checked against the order.
class CAPABILITY("mutex") OrderedRecursiveMutex {
public:
    OrderedRecursiveMutex(int rank, const char* name) : m_rank(rank), m_name(name) {}
    OrderedRecursiveMutex(const OrderedRecursiveMutex&) = delete;
    OrderedRecursiveMutex& operator=(const OrderedRecursiveMutex&) = delete;

    void lock() ACQUIRE()
    {
        if (!ownedHere())
            orderedmutex_detail::checkOrder(m_rank, m_name);
        m_mutex.lock();
        entered();
    }
    bool try_lock() TRY_ACQUIRE(true)
    {
        if (!m_mutex.try_lock())
            return false;
        entered();
        return true;
    }
    void unlock() RELEASE()
    {
        left();
        m_mutex.unlock();
    }
    // For the analysis where a lock is lent across objects (a reader on the writer); debug
    // builds check that this thread holds it.
#ifdef NDEBUG
    void assertHeld() const ASSERT_CAPABILITY(this) {}
#else
    void assertHeld() const ASSERT_CAPABILITY(this);
#endif

private:
#ifdef NDEBUG
    bool ownedHere() const { return false; }
    void entered() {}
    void left() {}
#else
    bool ownedHere() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    void entered()
    {
        if (m_depth++ == 0) {
            m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
            orderedmutex_detail::held(m_rank, m_name, true);
        }
    }
    void left()
    {
        if (--m_depth == 0) {
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
            orderedmutex_detail::held(m_rank, m_name, false);
        }
    }
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0; // changed by the owner only
#endif

    std::recursive_mutex m_mutex;
    [[maybe_unused]] const int m_rank;
    [[maybe_unused]] const char* const m_name;
};

// Holds a mutex for a scope (std::lock_guard, followed by the analysis).
template <class Mutex>
class SCOPED_CAPABILITY OrderedLock {
public:
    explicit OrderedLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    // Takes over a lock already held (after a try_lock).
    OrderedLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : m_mutex(mutex) {}
    ~OrderedLock() RELEASE() { m_mutex.unlock(); }
    OrderedLock(const OrderedLock&) = delete;
    OrderedLock& operator=(const OrderedLock&) = delete;

private:
    Mutex& m_mutex;
};

// Holds a mutex for a scope, released and taken again meanwhile (a condition wait, work done
// outside the lock). Never moved: the analysis could not follow it.
template <class Mutex>
class SCOPED_CAPABILITY OrderedUniqueLock {
public:
    explicit OrderedUniqueLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~OrderedUniqueLock() RELEASE()
    {
        if (m_owns)
            m_mutex.unlock();
    }
    OrderedUniqueLock(const OrderedUniqueLock&) = delete;
    OrderedUniqueLock& operator=(const OrderedUniqueLock&) = delete;

    void lock() ACQUIRE()
    {
        m_mutex.lock();
        m_owns = true;
    }
    void unlock() RELEASE()
    {
        m_owns = false;
        m_mutex.unlock();
    }

private:
    Mutex& m_mutex;
    bool m_owns = true;
};
