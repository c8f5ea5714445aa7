#pragma once
// Tells waits on the wall clock that the ground moved under them:
//  - the real-time clock was set (a timerfd on CLOCK_REALTIME armed with cancel-on-set; the
//    kernel cancels it whenever the clock is stepped),
//  - the machine resumed from sleep (org.freedesktop.login1 PrepareForSleep(false)),
//  - the system time zone changed (org.freedesktop.timedate1 "Timezone" property).
// A clock set and a resume go through Clock::notifySystemTimeChanged(), so every WallClockTimer
// re-arms and a moment now past fires at once. Tests drive the same entries (clockWasSet,
// didWake, timeZoneChanged) that the kernel and the bus signals take.
//
// A missing login1 or timedate1 is logged; the timerfd still catches clock sets.
//
// Thread rules: lives on the thread that made it (it needs that thread's event loop); the
// signals are emitted there.
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace platform {

class SystemChangeWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kLogin1Service = "org.freedesktop.login1";
    static constexpr const char* kTimedate1Service = "org.freedesktop.timedate1";

    explicit SystemChangeWatcher(QObject* parent = nullptr);
    ~SystemChangeWatcher() override;

    // Starts the timerfd and listens for login1 and timedate1 on `systemBus` (the test's own bus
    // in tests). False when the timerfd could not be made; the bus half is best effort.
    bool start(QDBusConnection systemBus);

    // The entries every change goes through.
    void clockWasSet();
    void didWake();
    void timeZoneChanged(const QString& zoneId);

signals:
    void clockChanged();
    void resumed();
    void zoneChanged(const QString& zoneId);

private slots:
    void prepareForSleep(bool start);
    void timedatePropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    bool armTimerFd();
    void timerFdReadable();

    struct Fd;
    std::unique_ptr<Fd> m_fd;
    QSocketNotifier* m_notifier = nullptr;
    QDBusConnection m_bus{QString()};
};

} // namespace platform
