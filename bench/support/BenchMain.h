#pragma once
// The main of a benchmark program that needs a Qt application object (queues, settings).
#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdlib>

#include <benchmark/benchmark.h>

namespace kr::bench {

inline int runBenchmarks(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Fixtures built once and never destroyed (their stores' threads may outlive main) would leave
// their temporary folders behind: this removes a folder when the process exits.
inline void removeFolderAtExit(const QString& path)
{
    static QStringList* folders = [] {
        auto* list = new QStringList;
        std::atexit([] {
            for (const QString& f : *folders)
                QDir(f).removeRecursively();
        });
        return list;
    }();
    folders->append(path);
}

} // namespace kr::bench
