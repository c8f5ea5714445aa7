#include "platform/time/TimeValue.h"
#include "platform/time/Clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

namespace platform {

namespace {
TimeValue systemTime()
{
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<double>(us) / 1e6 - kTimeIntervalSince1970;
}

// The set time lives in an atomic so readers on any thread never take a lock.
std::atomic<bool> g_isSet{false};
std::atomic<double> g_setTime{0};

struct Observers {
    std::mutex lock; // guards map and next
    std::map<int, Clock::Observer> map;
    int next = 1;
};
Observers& observers()
{
    static Observers o;
    return o;
}

void notifyObservers()
{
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

TimeValue Clock::now() { return g_isSet.load(std::memory_order_acquire) ? g_setTime.load() : systemTime(); }

void Clock::set(TimeValue t)
{
    g_setTime.store(t);
    g_isSet.store(true, std::memory_order_release);
    notifyObservers();
}

void Clock::advance(double seconds)
{
    const TimeValue base = now();
    g_setTime.store(base + seconds);
    g_isSet.store(true, std::memory_order_release);
    notifyObservers();
}

void Clock::useSystemTime()
{
    g_isSet.store(false, std::memory_order_release);
    notifyObservers();
}

bool Clock::isSet() { return g_isSet.load(std::memory_order_acquire); }

int Clock::addObserver(Observer observer)
{
    std::lock_guard<std::mutex> g(observers().lock);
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

QDateTime toQDateTime(TimeValue t)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(toUDate(t))), Qt::UTC);
}

TimeValue fromQDateTime(const QDateTime& dt)
{
    return fromUDate(static_cast<double>(dt.toMSecsSinceEpoch()));
}

} // namespace platform
