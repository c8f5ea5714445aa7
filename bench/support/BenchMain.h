#pragma once
// The main of a benchmark program that needs a Qt application object (queues, settings).
#include <QCoreApplication>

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

} // namespace kr::bench
