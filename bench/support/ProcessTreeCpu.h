#pragma once
// CPU time of the benchmark's process (every thread) and of the processes it started (the
// calendar agent, which does the data server's client work for the system calendar bridge),
// summed over the timed parts and reported per iteration as the counter "cpu_ms". Google
// Benchmark's own CPU column sees this process only; scripts/bench-ratios.py takes "cpu_ms" in
// its place where a benchmark reports it, so a side that moves work to a child process is not
// counted cheaper for it. Children are read from /proc/PID/stat (user and kernel ticks).
//
// reportResident() adds the children's resident sizes (agent_mb, agent_peak_mb).
//
// Threads: the benchmark's own thread.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <ctime>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace kr::bench {

class ProcessTreeCpu {
public:
    // The children are looked up here, once: scanning /proc per sample would cost more than
    // some of the work measured.
    ProcessTreeCpu() : m_children(childProcesses()) {}

    void start() { m_at = nowMs(); }
    void stop() { m_sumMs += nowMs() - m_at; }
    void report(benchmark::State& state) const
    {
        state.counters["cpu_ms"] = benchmark::Counter(m_sumMs, benchmark::Counter::kAvgIterations);
        state.counters["children"] = double(m_children.size());
    }

    // The children's resident sizes now and at their peak (VmRSS, VmHWM), summed, in MB.
    void reportResident(benchmark::State& state) const
    {
        double rssKb = 0, peakKb = 0;
        for (qint64 pid : m_children) {
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            if (!status.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : status.readAll().split('\n')) {
                const QList<QByteArray> f = line.simplified().split(' ');
                if (f.size() > 1 && f[0] == "VmRSS:")
                    rssKb += f[1].toDouble();
                else if (f.size() > 1 && f[0] == "VmHWM:")
                    peakKb += f[1].toDouble();
            }
        }
        state.counters["agent_mb"] = rssKb / 1024;
        state.counters["agent_peak_mb"] = peakKb / 1024;
    }

private:
    static QList<qint64> childProcesses()
    {
        QList<qint64> found;
        const qint64 self = ::getpid();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (numeric && statFields(pid).value(1).toLongLong() == self)
                found << pid;
        }
        return found;
    }
    // The fields after the command name: state, parent, ..., utime at 11 and stime at 12.
    static QList<QByteArray> statFields(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return {};
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close < 0 ? QList<QByteArray>{} : text.mid(close + 2).split(' ');
    }
    double nowMs() const
    {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        double ms = ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
        static const double msPerTick = 1000.0 / double(sysconf(_SC_CLK_TCK));
        for (qint64 pid : m_children) {
            const QList<QByteArray> f = statFields(pid);
            if (f.size() > 12)
                ms += (f[11].toDouble() + f[12].toDouble()) * msPerTick;
        }
        return ms;
    }

    QList<qint64> m_children;
    double m_at = 0;
    double m_sumMs = 0;
};

} // namespace kr::bench
