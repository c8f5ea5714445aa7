#pragma once
// A one-shot wait for a wall-clock moment (midnight, an alarm, a periodic job's next run).
// Unlike a plain QTimer it follows the clock: when the clock is set or moved (by a test, or a
// reported jump of the system clock) the wait is worked out again, so a moment that is now in
// the past fires at once.
//
// Thread rules: lives on the thread that created it (which needs an event loop); start, stop
// and the callback run there.
#include "platform/time/TimeValue.h"

#include <QObject>
#include <QTimer>
#include <functional>

namespace platform {

class WallClockTimer : public QObject {
    Q_OBJECT
public:
    explicit WallClockTimer(QObject* parent = nullptr);
    ~WallClockTimer() override;

    // Calls fn once the clock reaches at. A second start replaces the first.
    void start(TimeValue at, std::function<void()> fn);
    void stop();
    bool isActive() const { return m_active; }
    TimeValue fireTime() const { return m_at; }

private:
    void rearm();
    void fire();

    QTimer m_timer;
    TimeValue m_at = 0;
    bool m_active = false;
    std::function<void()> m_fn;
    int m_observer = 0;
};

} // namespace platform
