// The whole runner: the three suites in their order, with the output stream left null so
// that only the checks are measured.
#include <benchmark/benchmark.h>

#include "MyStringTest.h"
#include "SHA256Test.h"
#include "TwoFishTest.h"

namespace {

void BM_Runner(benchmark::State& state) {
  for (auto _ : state) {
    CMyStringTest myString(nullptr);
    myString.run();
    benchmark::DoNotOptimize(myString.report());
    CTwoFishTest twoFish(nullptr);
    twoFish.run();
    benchmark::DoNotOptimize(twoFish.report());
    CSHA256Test sha256(nullptr);
    sha256.run();
    benchmark::DoNotOptimize(sha256.report());
  }
}

}  // namespace

BENCHMARK(BM_Runner)->Unit(benchmark::kMicrosecond);
