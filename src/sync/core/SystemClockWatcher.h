#pragma once
// Notices a jump of the system clock (set by hand, by NTP, after a resume) through a timerfd armed
// with TFD_TIMER_CANCEL_ON_SET, and reports it to platform::Clock, whose observers (wall-clock
// timers, the watchdogs, the periodic jobs) then work out their waits again.
//
// Thread rules: main thread (the notifier lives on its event loop).
#include <QObject>

#include <memory>

class QSocketNotifier;

class SystemClockWatcher : public QObject {
    Q_OBJECT
public:
    explicit SystemClockWatcher(QObject* parent = nullptr);
    ~SystemClockWatcher() override;

    // False (logged) when the kernel offers no such timer; nothing else changes then.
    bool start();
    void stop();

private:
    void rearm();
    void activated();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
