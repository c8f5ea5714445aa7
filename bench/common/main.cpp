// Entry of the common benchmarks: an application object for the code that expects one.
#include <QCoreApplication>
#include <benchmark/benchmark.h>

// Weak, so that a benchmark file of this folder may bring its own entry instead.
__attribute__((weak)) int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
