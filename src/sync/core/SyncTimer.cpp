#include "sync/core/SyncTimer.h"

#include "platform/dispatch/ProgramEnd.h"
#include "platform/time/Clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace {

// One thread serves every watchdog: it sleeps until the earliest deadline, re-checking whenever the
// clock is set or moved, and fires what is due outside its own lock. The thread starts with the
// first watchdog and is stopped and joined at the program's end (platform::dispatch
// endProgramThreads, or at exit); a watchdog started after that starts it again.
class WatchdogThread {
public:
    static WatchdogThread& instance()
    {
        static WatchdogThread* t = new WatchdogThread; // never destroyed: watchdogs may start during exit
        return *t;
    }

    // With m_mutex held: the thread runs after this.
    void ensureRunning()
    {
        if (m_thread.joinable())
            return;
        m_stop = false;
        m_thread = std::thread([this] { run(); });
        m_endToken = platform::dispatch::onProgramEnd([this] { stop(); });
        static std::once_flag atExit;
        std::call_once(atExit, [] { std::atexit([] { WatchdogThread::instance().stop(); }); });
    }

    // Watchdogs still waiting stay listed; they fire only if a later watchdog starts the thread again.
    void stop()
    {
        std::thread ending;
        int token = 0;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            ending = std::move(m_thread);
            token = std::exchange(m_endToken, 0);
        }
        m_cond.notify_all();
        if (token)
            platform::dispatch::cancelOnProgramEnd(token);
        if (ending.joinable())
            ending.join();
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
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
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
                            [&] { return m_clockMoves != moves || m_added || m_stop; });
            m_added = false;
        }
    }

    std::mutex m_mutex; // guards every member below; never held while a watchdog's block runs
    std::condition_variable m_cond;
    std::thread m_thread;
    int m_endToken = 0;
    bool m_stop = false;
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
        thread.ensureRunning();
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
