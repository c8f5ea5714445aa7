/*
 * Waits on a kernel timer that is not meant to expire but is cancelled when the system clock is
 * set. The notifier then wakes activated(), which arms the timer again and tells platform::Clock.
 */
#include "sync/core/SystemClockWatcher.h"

#include "common/logging/KRLog.h"
#include "platform/time/Clock.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

SystemClockWatcher::SystemClockWatcher(QObject* parent) : QObject(parent) {}

SystemClockWatcher::~SystemClockWatcher() { stop(); }

bool SystemClockWatcher::start()
{
    if (m_fd >= 0)
        return true;
    m_fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0) {
        KR_LOG_WARN(QStringLiteral("SystemClockWatcher: no timerfd (%1); clock changes are not noticed").arg(errno));
        return false;
    }
    rearm();
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { activated(); });
    return true;
}

void SystemClockWatcher::stop()
{
    // The notifier goes before the descriptor it watches is closed.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void SystemClockWatcher::rearm()
{
    // An absolute expiry far ahead: the read fails with ECANCELED when the clock is set meanwhile.
    itimerspec spec{};
    // Half the largest time_t, 4611686018427387903 seconds where it has 64 bits, so plain expiry
    // is out of reach.
    spec.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    timerfd_settime(m_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
}

void SystemClockWatcher::activated()
{
    uint64_t expirations = 0;
    const ssize_t n = ::read(m_fd, &expirations, sizeof expirations);
    if (n < 0 && errno == ECANCELED) {
        // Armed again before the observers are told, so that another clock change during their
        // work is noticed too.
        rearm();
        platform::Clock::notifySystemTimeChanged();
    }
}
