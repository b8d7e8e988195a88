// Benchmarks: twofish.
#include <benchmark/benchmark.h>
