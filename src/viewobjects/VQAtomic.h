#pragma once
// A property that is read and written as a whole under its own lock, for view-object values that
// one thread may set while another reads.
#include <mutex>

template <class T> class VQAtomic {
public:
    VQAtomic() = default;
    explicit VQAtomic(T value) : m_value(std::move(value)) {}
    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{}; // guarded by m_mutex
};
