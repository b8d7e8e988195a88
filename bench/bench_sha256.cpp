// Benchmarks: sha256.
#include <benchmark/benchmark.h>
