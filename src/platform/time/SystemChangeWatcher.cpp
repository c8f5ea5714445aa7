/*
 * Turns three system events, a stepped clock, a resume and a zone change, into Clock notifications
 * and Qt signals. start() hooks up the sources: the timerfd reaches timerFdReadable() through a
 * socket notifier, and the bus signals reach the two slots. Those end in clockWasSet(), didWake()
 * or timeZoneChanged(), which do the telling. The bus half may fail without stopping the timerfd
 * half.
 */
#include "platform/time/SystemChangeWatcher.h"

#include "platform/time/Clock.h"

#include <QDBusConnectionInterface>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {

namespace {
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Interface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kTimedate1Path = QStringLiteral("/org/freedesktop/timedate1");
const QString kTimedate1Interface = QStringLiteral("org.freedesktop.timedate1");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kTimezoneProperty = QStringLiteral("Timezone");
} // namespace

// Owns the timerfd and closes it with the watcher; -1 means there is none, which is also what a
// failed timerfd_create() leaves here.
struct SystemChangeWatcher::Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

SystemChangeWatcher::SystemChangeWatcher(QObject* parent) : QObject(parent), m_fd(std::make_unique<Fd>()) {}

// Defined here because unique_ptr needs the full Fd to delete it, and the header only declares
// that type.
SystemChangeWatcher::~SystemChangeWatcher() = default;

// Call it once per watcher, as each call makes a new timerfd and notifier.
bool SystemChangeWatcher::start(QDBusConnection systemBus)
{
    m_bus = systemBus;
    if (m_bus.isConnected()) {
        auto* names = m_bus.interface();
        for (const char* service : {kLogin1Service, kTimedate1Service})
            if (!names || !names->isServiceRegistered(QString::fromLatin1(service)))
                qWarning().noquote() << "System changes:" << service << "is not on the bus; its changes are not seen";
        // The connections are made even after the warning above, so a service that joins the bus
        // later is still heard.
        m_bus.connect(QString::fromLatin1(kLogin1Service), kLogin1Path, kLogin1Interface, QStringLiteral("PrepareForSleep"), this,
                      SLOT(prepareForSleep(bool)));
        m_bus.connect(QString::fromLatin1(kTimedate1Service), kTimedate1Path, kPropertiesInterface, QStringLiteral("PropertiesChanged"),
                      this, SLOT(timedatePropertiesChanged(QString, QVariantMap, QStringList)));
    } else {
        qWarning().noquote() << "System changes: no system bus; resumes and zone changes are not seen";
    }

    // CLOCK_REALTIME is the clock that can be stepped, which cancel-on-set needs. Non-blocking
    // keeps a wake-up with nothing to read from stalling the event loop.
    m_fd->fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd->fd < 0 || !armTimerFd()) {
        qWarning().noquote() << "System changes: no clock-set watch:" << std::strerror(errno);
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd->fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { timerFdReadable(); });
    return true;
}

// A far-away absolute expiry: the timer never expires, it only gets cancelled by a clock set.
bool SystemChangeWatcher::armTimerFd()
{
    itimerspec expiry{};
    expiry.it_value.tv_sec = INT32_MAX;
    return ::timerfd_settime(m_fd->fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &expiry, nullptr) == 0;
}

void SystemChangeWatcher::timerFdReadable()
{
    uint64_t expirations = 0;
    const ssize_t n = ::read(m_fd->fd, &expirations, sizeof expirations);
    if (n < 0 && errno == EAGAIN)
        return;
    // ECANCELED is the clock set; anything else re-arms too so the watch never goes quiet.
    armTimerFd();
    if (n < 0 && errno == ECANCELED)
        clockWasSet();
}

void SystemChangeWatcher::clockWasSet()
{
    qInfo().noquote() << "System changes: the clock was set";
    Clock::notifySystemTimeChanged();
    emit clockChanged();
}

// The monotonic clock behind Qt's timers stands still in sleep. A wait armed at 22:00 for 22:30
// with a sleep from 22:10 to 23:00 would have 20 minutes left; the notification makes it look at
// the clock again.
void SystemChangeWatcher::didWake()
{
    qInfo().noquote() << "System changes: resumed from sleep";
    Clock::notifySystemTimeChanged();
    emit resumed();
}

// Here the signal goes before the notification, unlike in the other two entries, so directly
// connected receivers have handled the new zone by the time the clock's observers run.
void SystemChangeWatcher::timeZoneChanged(const QString& zoneId)
{
    qInfo().noquote() << "System changes: time zone is now" << zoneId;
    emit zoneChanged(zoneId);
    Clock::notifySystemTimeChanged();
}

// login1 sends true before the sleep and false after it; the first needs no action.
void SystemChangeWatcher::prepareForSleep(bool start)
{
    if (!start)
        didWake();
}

void SystemChangeWatcher::timedatePropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
{
    if (interface != kTimedate1Interface)
        return;
    if (changed.contains(kTimezoneProperty)) {
        timeZoneChanged(changed.value(kTimezoneProperty).toString());
        return;
    }
    // An invalidated property comes by name without its value, so the value has to be asked for.
    if (!invalidated.contains(kTimezoneProperty))
        return;
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kTimedate1Service), kTimedate1Path, kPropertiesInterface,
                                                      QStringLiteral("Get"));
    get << kTimedate1Interface << kTimezoneProperty;
    // Blocks this thread for at most two seconds; an error or no answer announces nothing.
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, 2000);
    // Properties.Get wraps its result in a D-Bus variant, hence the two steps to the string.
    if (reply.type() == QDBusMessage::ReplyMessage)
        timeZoneChanged(reply.arguments().value(0).value<QDBusVariant>().variant().toString());
}

} // namespace platform
