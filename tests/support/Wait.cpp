/*
 * Polls the condition on the calling thread between short rounds of event handling.
 */
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace kr::test {

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    constexpr int kSliceMs = 10;
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs);
        // processEvents returns at once when nothing is pending; without this sleep the loop would
        // spin.
        QThread::msleep(1);
    }
    return true;
}

} // namespace kr::test
