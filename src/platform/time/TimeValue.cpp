/*
 * Holds the program's clock and converts its time values to and from QDateTime. A mode and one
 * number, both atomics, decide what now() returns; the setters change them and then call the
 * observers on their own thread. The observers sit in a map behind a mutex that now() doesn't
 * touch.
 */
#include "platform/time/TimeValue.h"
#include "platform/time/Clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

namespace platform {

namespace {
// Unix time 978307260.5 comes out as 60.5.
TimeValue systemTime()
{
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<double>(us) / 1e6 - kTimeIntervalSince1970;
}

enum class Mode { System, Fixed, Running };
// Readers on any thread never take a lock: the mode and its value are atomics. For Fixed the
// value is the time; for Running it is the offset added to the system's time.
std::atomic<Mode> g_mode{Mode::System};
std::atomic<double> g_value{0};

struct Observers {
    std::mutex lock; // guards map and next
    std::map<int, Clock::Observer> map;
    int next = 1;
};
// Built on first use, so an observer can be added during static initialization too.
Observers& observers()
{
    static Observers o;
    return o;
}

void notifyObservers()
{
    // The observers run from a copy with the mutex free, so one may add or remove observers
    // without deadlock.
    std::map<int, Clock::Observer> copy;
    {
        std::lock_guard<std::mutex> g(observers().lock);
        copy = observers().map;
    }
    for (auto& [token, fn] : copy)
        fn();
}
} // namespace

TimeValue currentTime() { return Clock::now(); }

TimeValue Clock::now()
{
    switch (g_mode.load(std::memory_order_acquire)) {
    case Mode::Fixed: return g_value.load();
    case Mode::Running: return systemTime() + g_value.load();
    case Mode::System: break;
    }
    return systemTime();
}

void Clock::set(TimeValue t)
{
    g_value.store(t);
    // The mode is stored after the value, so a reader that sees the clock leave System mode finds
    // the value in place.
    g_mode.store(Mode::Fixed, std::memory_order_release);
    notifyObservers();
}

void Clock::setRunning(TimeValue t)
{
    // With the system at 1000 and t at 5000 the offset is 4000; ten seconds later now() gives
    // 5010.
    g_value.store(t - systemTime());
    g_mode.store(Mode::Running, std::memory_order_release);
    notifyObservers();
}

void Clock::advance(double seconds)
{
    if (g_mode.load(std::memory_order_acquire) == Mode::Running) {
        // Only the offset moves here, so the clock keeps its pace: 4000 advanced by 60 becomes
        // 4060.
        g_value.store(g_value.load() + seconds);
    } else {
        g_value.store(now() + seconds);
        g_mode.store(Mode::Fixed, std::memory_order_release);
    }
    notifyObservers();
}

void Clock::useSystemTime()
{
    g_mode.store(Mode::System, std::memory_order_release);
    notifyObservers();
}

bool Clock::isSet() { return g_mode.load(std::memory_order_acquire) != Mode::System; }

int Clock::addObserver(Observer observer)
{
    std::lock_guard<std::mutex> g(observers().lock);
    // Tokens count up from 1, so 0 names no observer.
    const int token = observers().next++;
    observers().map.emplace(token, std::move(observer));
    return token;
}

void Clock::removeObserver(int token)
{
    std::lock_guard<std::mutex> g(observers().lock);
    observers().map.erase(token);
}

void Clock::notifySystemTimeChanged() { notifyObservers(); }

QDateTime currentDateTimeUtc() { return toQDateTime(Clock::now()); }
QDateTime currentDateTimeLocal() { return toQDateTime(Clock::now()).toLocalTime(); }
QDate currentLocalDate() { return currentDateTimeLocal().date(); }

// Rounds to whole milliseconds, the finest step QDateTime keeps; 0 gives 2001-01-01 00:00 UTC.
QDateTime toQDateTime(TimeValue t)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(toUDate(t))), Qt::UTC);
}

TimeValue fromQDateTime(const QDateTime& dt)
{
    return fromUDate(static_cast<double>(dt.toMSecsSinceEpoch()));
}

} // namespace platform
