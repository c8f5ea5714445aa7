#pragma once
// Test programs run on the settable clock, started at noon of the real day and running at the
// system's pace, so a test that works out "tomorrow" gives the same answer at any hour. Set
// KR_TEST_NOW (ISO 8601, local time unless it names an offset) to start at a chosen moment, e.g.
// "2026-03-08T23:59:30" to try the last minute of a day.
#include "platform/time/Clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTime>
#include <cstdio>

namespace kr::test {

// Programs whose tests compare the program's clock with stamps another process writes (the data
// server's modification times) start it at the real time instead of noon.
enum class TestClockStart { Noon, RealTime };

inline void startTestClock(TestClockStart from = TestClockStart::Noon)
{
    const QString wanted = qEnvironmentVariable("KR_TEST_NOW");
    QDateTime start = from == TestClockStart::Noon ? QDateTime(QDate::currentDate(), QTime(12, 0)) : QDateTime::currentDateTime();
    if (!wanted.isEmpty()) {
        start = QDateTime::fromString(wanted, Qt::ISODate);
        if (!start.isValid()) {
            std::fprintf(stderr, "KR_TEST_NOW is not an ISO 8601 date and time: %s\n", qPrintable(wanted));
            std::exit(2);
        }
    }
    platform::Clock::setRunning(platform::fromQDateTime(start));
}

// Puts the program's running clock back when a test that set or moved it ends (declare one as a
// fixture member or at the top of the test), so a failing test never leaves it frozen.
class ClockRestorer {
public:
    ClockRestorer() : m_start(platform::Clock::now()) { m_elapsed.start(); }
    ~ClockRestorer() { platform::Clock::setRunning(m_start + m_elapsed.elapsed() / 1000.0); }
    ClockRestorer(const ClockRestorer&) = delete;
    ClockRestorer& operator=(const ClockRestorer&) = delete;

private:
    platform::TimeValue m_start;
    QElapsedTimer m_elapsed;
};

} // namespace kr::test
