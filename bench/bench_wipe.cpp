// WipeMemory beside the 90 plain fills it is made of. The baseline's fills are kept by a
// benchmark::ClobberMemory after each one, so both sides store the same bytes; the ratio
// is the cost of the wipe's barriers and loop over bare stores.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <SecureBlocks/SecureMemory.h>

namespace {

void BM_WipeMemory(benchmark::State& state) {
  std::vector<unsigned char> range(static_cast<std::size_t>(state.range(0)), 0x5A);
  const std::uint32_t length = static_cast<std::uint32_t>(range.size());
  for (auto _ : state) {
    WipeMemory(range.data(), length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_NinetyMemsets(benchmark::State& state) {
  std::vector<unsigned char> range(static_cast<std::size_t>(state.range(0)), 0x5A);
  unsigned char* bytes = range.data();
  const std::size_t length = range.size();
  for (auto _ : state) {
    for (int cycle = 0; cycle < 30; ++cycle) {
      std::memset(bytes, 0x00, length);
      benchmark::ClobberMemory();
      std::memset(bytes, 0xFF, length);
      benchmark::ClobberMemory();
      std::memset(bytes, 0x00, length);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_WipeMemory)->Arg(32)->Arg(64)->Arg(4256);
BENCHMARK(BM_NinetyMemsets)->Arg(32)->Arg(64)->Arg(4256);
