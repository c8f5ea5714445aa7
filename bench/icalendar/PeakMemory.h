#pragma once
// The resident memory a piece of work adds at its peak: the kernel's high-water mark of the
// process is reset before the work (clear_refs "5") and read after it (VmHWM). Freed heap the
// allocator still holds would hide new memory behind old, so it is handed back first.
//
// Threads: the benchmark's own thread; the work may run threads of its own, whose memory counts.
#include <QByteArray>
#include <QFile>

#include <malloc.h>

namespace kr::bench {

class PeakMemory {
public:
    // The process's resident size now, in bytes, after the allocator gave back what it could;
    // the kernel's peak starts again from it.
    void start()
    {
        malloc_trim(0);
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        m_start = statusBytes("VmRSS:");
    }
    // How far the resident size rose above the start since then, in bytes.
    double added() const { return statusBytes("VmHWM:") - m_start; }

private:
    static double statusBytes(const char* key)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toDouble() * 1024;
        return 0;
    }

    double m_start = 0;
};

} // namespace kr::bench
