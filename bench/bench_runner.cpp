// Benchmarks: runner.
#include <benchmark/benchmark.h>
