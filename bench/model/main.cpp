// Entry of the data-model benchmarks.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
