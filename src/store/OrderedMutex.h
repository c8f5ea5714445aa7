#pragma once
// A mutex with a place in a written lock order. Debug builds check each lock: taking one while
// the thread holds a mutex of the same or a later rank aborts, naming both, so an inversion shows
// the first time a test takes that path instead of as a rare deadlock. Release builds keep only
// the std::mutex. Use std::condition_variable_any to wait on one.
#include <mutex>

class OrderedMutex {
public:
    // Ranks are small (0 to 31); a lower rank is taken first.
    OrderedMutex(int rank, const char* name) : m_rank(rank), m_name(name) {}
    OrderedMutex(const OrderedMutex&) = delete;
    OrderedMutex& operator=(const OrderedMutex&) = delete;

    void lock()
    {
        checkOrder();
        m_mutex.lock();
        held(true);
    }
    bool try_lock()
    {
        // A try never waits, so it can't deadlock: no order to keep.
        if (!m_mutex.try_lock())
            return false;
        held(true);
        return true;
    }
    void unlock()
    {
        held(false);
        m_mutex.unlock();
    }

private:
#ifdef NDEBUG
    void checkOrder() const {}
    void held(bool) const {}
#else
    void checkOrder() const;
    void held(bool on) const;
#endif

    std::mutex m_mutex;
    [[maybe_unused]] const int m_rank;
    [[maybe_unused]] const char* const m_name;
};
