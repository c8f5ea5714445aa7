#pragma once
// Tells a test whether a thread has really ended (joined), not only finished its last block:
// made on the thread (emplace it into a thread_local std::optional), it counts the thread's end
// a little after that last block, so a thread still ending when the code under test returns is
// seen uncounted.
#include <atomic>
#include <chrono>
#include <thread>

namespace kr::test {

struct ThreadEndMark {
    explicit ThreadEndMark(std::atomic<int>* ended) : ended(ended) {}
    ~ThreadEndMark()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ended->fetch_add(1);
    }
    ThreadEndMark(const ThreadEndMark&) = delete;
    ThreadEndMark& operator=(const ThreadEndMark&) = delete;
    std::atomic<int>* ended;
};

} // namespace kr::test
