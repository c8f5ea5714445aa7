/*
 * Turns system events into two notifications on the centre it is given: the clock has changed, and
 * the calendar day has changed. A single-shot timer wakes just after local midnight, while a
 * kernel timer, the time zone files and the login manager's sleep signal all lead to clockChanged.
 * That method posts the clock notification and then runs checkDay, which compares today with the
 * remembered date and arms the midnight timer again. start must run first, as it records that date
 * and sets up the sources.
 */
#include "SystemChangeWatcher.h"

#include "platform/docktile/DockNotificationCenter.h"
#include "platform/notifications/NotificationCenter.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimeZone>
#include <QtDebug>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {
const QStringList kZoneFiles = {QStringLiteral("/etc/localtime"), QStringLiteral("/etc/timezone")};
}

SystemChangeWatcher::SystemChangeWatcher(platform::NotificationCenter& center, QObject* parent)
    : QObject(parent), m_center(center)
{
    m_midnight.setSingleShot(true);
    m_midnight.setTimerType(Qt::PreciseTimer);
    connect(&m_midnight, &QTimer::timeout, this, &SystemChangeWatcher::checkDay);
    connect(&m_zoneWatcher, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
        watchZoneFiles(); // a replaced file drops out of the watch
        clockChanged(QStringLiteral("time zone changed (%1)").arg(path));
    });
}

SystemChangeWatcher::~SystemChangeWatcher()
{
    // The descriptor stays at -1 when no timer could be made, so there may be nothing to close.
    if (m_clockFd >= 0)
        ::close(m_clockFd);
}

void SystemChangeWatcher::start()
{
    // The date is recorded before the sources are armed, so that the first checkDay compares with
    // a real day and posts nothing while the date is the same.
    m_day = QDate::currentDate();
    armMidnight();
    if (armClockWatch()) {
        m_clockNotifier = new QSocketNotifier(m_clockFd, QSocketNotifier::Read, this);
        connect(m_clockNotifier, &QSocketNotifier::activated, this, &SystemChangeWatcher::onClockFd);
    }
    watchZoneFiles();
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected()
        || !system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                           this, SLOT(onPrepareForSleep(bool))))
        qInfo("dock tile host: no login manager on the system bus; resumes go unnoticed");
}

qint64 SystemChangeWatcher::msecsUntilNextMidnight(const QDateTime& now)
{
    const QDate tomorrow = now.date().addDays(1);
    // Where a daylight-saving change skips midnight, the day starts at the first minute that exists.
    for (int minute = 0; minute < 24 * 60; ++minute) {
        const QTime time(minute / 60, minute % 60);
        const QDateTime start = now.timeSpec() == Qt::TimeZone ? QDateTime(tomorrow, time, now.timeZone())
                                                               : QDateTime(tomorrow, time, now.timeSpec());
        // A skipped time comes back invalid or moved, so the test asks for the same time back. If
        // clocks jump from 00:00 to 01:00, minutes 0 to 59 fail and minute 60 gives 01:00.
        if (start.isValid() && start.time() == time)
            return std::max<qint64>(1, now.msecsTo(start));
    }
    return 60 * 60 * 1000; // no valid time at all: look again in an hour
}

void SystemChangeWatcher::armMidnight()
{
    // A few milliseconds late rather than early; an early wake just re-arms.
    m_midnight.start(int(msecsUntilNextMidnight(QDateTime::currentDateTime()) + 20));
}

void SystemChangeWatcher::checkDay()
{
    const QDate today = QDate::currentDate();
    // The date decides, not the timer: an early wake or a clock change within the same day posts
    // nothing, and a date moved backwards counts as a change too.
    if (today != m_day) {
        m_day = today;
        m_center.post(QString::fromLatin1(platform::kCalendarDayChangedNotification));
    }
    armMidnight();
}

void SystemChangeWatcher::clockChanged(const QString& why)
{
    qInfo().noquote() << "dock tile host: clock changed:" << why;
    m_center.post(QString::fromLatin1(platform::kSystemClockDidChangeNotification));
    checkDay();
}

// A timer far in the future that the kernel cancels whenever the wall clock is set.
bool SystemChangeWatcher::armClockWatch()
{
    // The descriptor is made once and kept; later calls just set its time again, so the notifier
    // on it stays good.
    if (m_clockFd < 0)
        m_clockFd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_clockFd < 0) {
        qWarning("dock tile host: no clock-change timer (%s)", std::strerror(errno));
        return false;
    }
    itimerspec timerSpecValue {};
    timerSpecValue.it_value.tv_sec = std::time(nullptr) + 10L * 365 * 24 * 3600;
    if (::timerfd_settime(m_clockFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &timerSpecValue, nullptr) != 0) {
        qWarning("dock tile host: cannot arm the clock-change timer (%s)", std::strerror(errno));
        return false;
    }
    return true;
}

void SystemChangeWatcher::onClockFd()
{
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(m_clockFd, &expirations, sizeof expirations);
    // ECANCELED is how the read reports that the wall clock was set. The timer is armed again
    // first, so that its expiry is ten years from the new time.
    if (n < 0 && errno == ECANCELED) {
        armClockWatch();
        clockChanged(QStringLiteral("system clock set"));
    } else if (n == sizeof expirations) {
        armClockWatch();
    }
}

void SystemChangeWatcher::onPrepareForSleep(bool sleeping)
{
    if (!sleeping) {
        armMidnight(); // the monotonic timer stood still while asleep
        clockChanged(QStringLiteral("resumed"));
    }
}

void SystemChangeWatcher::watchZoneFiles()
{
    for (const QString& path : kZoneFiles) {
        // Paths that don't exist or are watched already are skipped, so this can be called again
        // after each change.
        if (QFileInfo::exists(path) && !m_zoneWatcher.files().contains(path))
            m_zoneWatcher.addPath(path);
    }
}
