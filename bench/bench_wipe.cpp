// Benchmarks: wipe.
#include <benchmark/benchmark.h>
