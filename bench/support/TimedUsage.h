#pragma once
// CPU time of the whole process (every thread), split into user and kernel time, and its read and
// write calls and page faults, summed over the timed parts of a benchmark and reported per iteration as counters
// ("user_ms", "sys_ms", "reads", "writes", "faults"). Wall and thread CPU time alone don't show the kernel
// time a store pays for its file, nor work moved to other threads.
//
// Threads: the benchmark's own thread.
#include <QByteArray>
#include <QFile>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

namespace kr::bench {

class TimedUsage {
public:
    void start() { m_at = now(); }
    void stop()
    {
        const Sample end = now();
        m_sum.userMs += end.userMs - m_at.userMs;
        m_sum.sysMs += end.sysMs - m_at.sysMs;
        m_sum.reads += end.reads - m_at.reads;
        m_sum.writes += end.writes - m_at.writes;
        m_sum.faults += end.faults - m_at.faults;
    }
    void report(benchmark::State& state) const
    {
        const auto perIteration = benchmark::Counter::kAvgIterations;
        state.counters["user_ms"] = benchmark::Counter(m_sum.userMs, perIteration);
        state.counters["sys_ms"] = benchmark::Counter(m_sum.sysMs, perIteration);
        state.counters["reads"] = benchmark::Counter(m_sum.reads, perIteration);
        state.counters["writes"] = benchmark::Counter(m_sum.writes, perIteration);
        state.counters["faults"] = benchmark::Counter(m_sum.faults, perIteration);
    }

private:
    struct Sample {
        double userMs = 0;
        double sysMs = 0;
        double reads = 0; // read calls of any kind (pread too), from /proc/self/io
        double writes = 0;
        double faults = 0; // minor ones mostly: fresh memory touched for the first time
    };
    static double ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }
    static Sample now()
    {
        Sample s;
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        s.userMs = ms(u.ru_utime);
        s.sysMs = ms(u.ru_stime);
        s.faults = double(u.ru_minflt + u.ru_majflt);
        QFile io(QStringLiteral("/proc/self/io"));
        if (io.open(QIODevice::ReadOnly))
            for (const QByteArray& line : io.readAll().split('\n')) {
                if (line.startsWith("syscr: "))
                    s.reads = line.mid(7).toDouble();
                else if (line.startsWith("syscw: "))
                    s.writes = line.mid(7).toDouble();
            }
        return s;
    }

    Sample m_at;
    Sample m_sum;
};

} // namespace kr::bench
