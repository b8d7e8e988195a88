// Entry point of the benchmark binary; the benchmarks register themselves in their files.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
