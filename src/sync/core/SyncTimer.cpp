#include "sync/core/SyncTimer.h"

#include "platform/time/Clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

namespace {

// One thread serves every watchdog: it sleeps until the earliest deadline, re-checking whenever the
// clock is set or moved, and fires what is due outside its own lock.
class WatchdogThread {
public:
    static WatchdogThread& instance()
    {
        static WatchdogThread* t = new WatchdogThread; // lives for the process; its thread never ends
        return *t;
    }

private:
    WatchdogThread()
    {
        platform::Clock::addObserver([this] {
            {
                std::lock_guard lock(m_mutex);
                ++m_clockMoves;
            }
            m_cond.notify_all();
        });
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const platform::TimeValue now = platform::Clock::now();
            std::vector<std::shared_ptr<SyncTimer>> due;
            double nearest = 1.0; // re-check at least every second: a running clock moves by itself
            for (auto it = m_timers.begin(); it != m_timers.end();) {
                auto timer = it->lock();
                if (!timer || !timer->isValid()) {
                    it = m_timers.erase(it);
                    continue;
                }
                if (timer->deadline() <= now) {
                    due.push_back(timer);
                    it = m_timers.erase(it);
                    continue;
                }
                nearest = std::min(nearest, timer->deadline() - now);
                ++it;
            }
            if (!due.empty()) {
                lock.unlock();
                for (auto& t : due)
                    t->fire();
                lock.lock();
                continue;
            }
            const quint64 moves = m_clockMoves;
            m_cond.wait_for(lock, std::chrono::duration<double>(std::max(nearest, 0.001)),
                            [&] { return m_clockMoves != moves || m_added; });
            m_added = false;
        }
    }

    std::mutex m_mutex; // guards every member below
    std::condition_variable m_cond;
    std::vector<std::weak_ptr<SyncTimer>> m_timers;
    quint64 m_clockMoves = 0;
    bool m_added = false;

    friend class ::SyncTimer;
};

} // namespace

std::shared_ptr<SyncTimer> SyncTimer::start(double timeoutSeconds, Block block)
{
    std::shared_ptr<SyncTimer> timer(new SyncTimer(platform::Clock::now() + timeoutSeconds, std::move(block)));
    auto& thread = WatchdogThread::instance();
    {
        std::lock_guard lock(thread.m_mutex);
        thread.m_timers.push_back(timer);
        thread.m_added = true;
    }
    thread.m_cond.notify_all();
    return timer;
}

SyncTimer::~SyncTimer() = default;

void SyncTimer::invalidate()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_block = nullptr;
}

bool SyncTimer::isValid() const
{
    std::lock_guard lock(m_mutex);
    return !m_cancelled;
}

void SyncTimer::fire()
{
    Block block;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        block = std::move(m_block);
    }
    // Outside the lock: the block may wait for other threads, and invalidate() must never wait
    // for it.
    if (block)
        block();
}
