// The stack and register scrub alone, at the depths the operations use: its cost is what
// each scrubbed operation pays on top of its work.
#include <benchmark/benchmark.h>

#include "StackScrub.h"

namespace {

void BM_StackScrub(benchmark::State& state) {
  const std::size_t depth = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    stack_scrub::ScrubStackAndRegisters(depth);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StackScrub)->Arg(64)->Arg(256)->Arg(512)->Arg(1024);

}  // namespace
