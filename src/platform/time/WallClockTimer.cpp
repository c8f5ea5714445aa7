#include "platform/time/WallClockTimer.h"
#include "platform/time/Clock.h"

#include <QPointer>
#include <algorithm>

namespace platform {

namespace {
// Long waits are cut into steps so a clock that drifts or sleeps is looked at again.
constexpr double kLongestStep = 3600.0;
} // namespace

WallClockTimer::WallClockTimer(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (Clock::now() >= m_at)
            fire();
        else
            rearm();
    });
    QPointer<WallClockTimer> self(this);
    m_observer = Clock::addObserver([self] {
        // The clock may move on any thread; the wait is redone on ours.
        if (self)
            QMetaObject::invokeMethod(self.data(), [self] {
                if (self && self->m_active)
                    self->rearm();
            }, Qt::QueuedConnection);
    });
}

WallClockTimer::~WallClockTimer() { Clock::removeObserver(m_observer); }

void WallClockTimer::start(TimeValue at, std::function<void()> fn)
{
    m_at = at;
    m_fn = std::move(fn);
    m_active = true;
    rearm();
}

void WallClockTimer::stop()
{
    m_active = false;
    m_timer.stop();
}

void WallClockTimer::rearm()
{
    const double wait = std::clamp(m_at - Clock::now(), 0.0, kLongestStep);
    m_timer.start(static_cast<int>(wait * 1000.0 + 0.5));
}

void WallClockTimer::fire()
{
    m_active = false;
    auto fn = std::move(m_fn);
    m_fn = nullptr;
    if (fn)
        fn();
}

} // namespace platform
