/*
 * Measures how long code takes on a steady clock and sends the seconds to syslog. Block timings
 * keep their start value to themselves, so they can overlap freely. Only the key-based pair shares
 * state, a table of start times under a mutex, so a begin and its end may run on different
 * threads.
 */
#include "common/logging/QMTiming.h"

#include <QElapsedTimer>
#include <QHash>
#include <QThreadPool>

#include <chrono>
#include <mutex>
#include <syslog.h>

namespace {

double now()
{
    using namespace std::chrono;
    return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

void systemLog(const QString& line)
{
    const QByteArray utf8 = line.toUtf8();
    ::syslog(LOG_USER | LOG_INFO, "%s", utf8.constData());
}

std::mutex g_mutex;
QHash<QString, double>& table()
{
    static QHash<QString, double> t;
    return t;
}

} // namespace

void QMTiming::synchronouslyRunCodeNamed(const QString& name, const std::function<void()>& block)
{
    const double start = now();
    if (block)
        block();
    systemLog(QStringLiteral("(QMTiming) => '%1' took %2 seconds").arg(name).arg(now() - start, 0, 'f', 6));
}

void QMTiming::synchronouslyRunBlock(const std::function<void()>& block)
{
    const double start = now();
    if (block)
        block();
    systemLog(QStringLiteral("[QMTiming synchronouslyRunBlock:] took %1 seconds").arg(now() - start, 0, 'f', 4));
}

void QMTiming::asynchronouslyRunBlock(std::function<void()> block)
{
    const double start = now();
    QThreadPool::globalInstance()->start([start, block = std::move(block)] {
        if (block)
            block();
        systemLog(QStringLiteral("[QMTiming asynchronouslyRunBlock:] took %1 seconds").arg(now() - start, 0, 'f', 4));
    });
}

void QMTiming::beginTimingForKey(const QString& key)
{
    std::lock_guard lock(g_mutex);
    // A second begin for the same key replaces the first start, so timing restarts and a single
    // end finishes it.
    table().insert(key, now());
}

void QMTiming::endTimingForKey(const QString& key)
{
    double start;
    {
        std::lock_guard lock(g_mutex);
        auto it = table().find(key);
        if (it == table().end())
            return;
        // Copied out before the erase, which invalidates the iterator; the log call then runs with
        // the lock released.
        start = *it;
        table().erase(it);
    }
    systemLog(QStringLiteral("(QMTiming) => '%1' took %2 seconds").arg(key).arg(now() - start, 0, 'f', 6));
}
