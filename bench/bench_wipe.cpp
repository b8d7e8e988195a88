// WipeMemory beside the fastest forms of the same 90 fills that this file can write: each
// fill one pass of vector stores (AVX2, or AVX-512 where the CPU has it), or one memset,
// followed by the same compiler barrier, inlined into the benchmark loop with the length
// known to the loop. Ranges start 128-aligned, and the hasher's buffer is also measured where
// it lies in its object: 64 bytes at offset 44 of a 128-aligned block.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <SecureBlocks/SecureMemory.h>

#include "WipeMemoryDetail.h"

#include "cpu/Target.h"

#if SECUREBLOCKS_X86_64_VECTOR
#include <immintrin.h>
#endif

namespace {

using wipe_memory_detail::kCycles;
using wipe_memory_detail::kValues;

inline void Barrier(void* memory) { __asm__ __volatile__("" : : "r"(memory) : "memory"); }

// A 128-aligned block with `offset` bytes before the measured range, filled with a non-zero
// value; freed when the benchmark ends.
class Range {
 public:
  Range(std::size_t offset, std::size_t length)
      : block_(
            static_cast<unsigned char*>(std::aligned_alloc(128, (offset + length + 255) & ~127u))),
        bytes_(block_ + offset) {
    std::memset(block_, 0x5A, (offset + length + 255) & ~127u);
  }
  ~Range() { std::free(block_); }
  Range(const Range&) = delete;
  Range& operator=(const Range&) = delete;
  unsigned char* bytes() const { return bytes_; }

 private:
  unsigned char* block_;
  unsigned char* bytes_;
};

void Finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

template <void (*wipe)(unsigned char*, std::uint32_t)>
void Measure(benchmark::State& state, std::size_t offset) {
  const std::uint32_t length = static_cast<std::uint32_t>(state.range(0));
  Range range(offset, length);
  for (auto _ : state) {
    wipe(range.bytes(), length);
    benchmark::ClobberMemory();
  }
  Finish(state);
}

void Ours(unsigned char* bytes, std::uint32_t length) { WipeMemory(bytes, length); }

inline void Memsets(unsigned char* bytes, std::uint32_t length) {
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    for (unsigned char value : kValues) {
      std::memset(bytes, value, length);
      Barrier(bytes);
    }
  }
}

#if SECUREBLOCKS_X86_64_VECTOR
// One pass of `Vector` stores over [bytes, bytes + length), length a constant >= the width:
// unaligned stores at both ends, aligned ones between them (the empty asm keeps the loop
// from becoming a memset call). With the length known, the compiler resolves the pass to
// its exact stores.
#define BENCH_VECTOR_PASS(Vector, width, storeu, store, v)                                     \
  do {                                                                                         \
    unsigned char* const last = bytes + length - (width);                                      \
    storeu(reinterpret_cast<Vector*>(bytes), v);                                               \
    auto* at = reinterpret_cast<Vector*>((reinterpret_cast<std::uintptr_t>(bytes) + (width)) & \
                                         ~static_cast<std::uintptr_t>((width)-1));             \
    for (; length > 2 * (width) && reinterpret_cast<unsigned char*>(at) < last; ++at) {        \
      store(at, v);                                                                            \
      __asm__("" : : "r"(at));                                                                 \
    }                                                                                          \
    if (length > (width)) storeu(reinterpret_cast<Vector*>(last), v);                          \
  } while (0)

template <std::uint32_t length>
__attribute__((target("avx2"))) void Avx2Stores(unsigned char* bytes) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(kValues[0]));
  const __m256i second = _mm256_set1_epi8(static_cast<char>(kValues[1]));
  const __m256i third = _mm256_set1_epi8(static_cast<char>(kValues[2]));
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    BENCH_VECTOR_PASS(__m256i, 32, _mm256_storeu_si256, _mm256_store_si256, first);
    Barrier(bytes);
    BENCH_VECTOR_PASS(__m256i, 32, _mm256_storeu_si256, _mm256_store_si256, second);
    Barrier(bytes);
    BENCH_VECTOR_PASS(__m256i, 32, _mm256_storeu_si256, _mm256_store_si256, third);
    Barrier(bytes);
  }
}

template <std::uint32_t length>
__attribute__((target("avx512f"))) void Avx512Stores(unsigned char* bytes) {
  const __m512i first = _mm512_set1_epi8(static_cast<char>(kValues[0]));
  const __m512i second = _mm512_set1_epi8(static_cast<char>(kValues[1]));
  const __m512i third = _mm512_set1_epi8(static_cast<char>(kValues[2]));
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    BENCH_VECTOR_PASS(__m512i, 64, _mm512_storeu_si512, _mm512_store_si512, first);
    Barrier(bytes);
    BENCH_VECTOR_PASS(__m512i, 64, _mm512_storeu_si512, _mm512_store_si512, second);
    Barrier(bytes);
    BENCH_VECTOR_PASS(__m512i, 64, _mm512_storeu_si512, _mm512_store_si512, third);
    Barrier(bytes);
  }
}

// The bare vector forms of one length and start, where the CPU has the instructions.
template <void (*pass)(unsigned char*), std::uint32_t length, std::size_t offset>
void Bare(benchmark::State& state, wipe_memory_detail::Form form) {
  if (!wipe_memory_detail::g_forms.IsAvailable(form)) {
    state.SkipWithError("not available here");
    return;
  }
  const Range range(offset, length);
  for (auto _ : state) {
    pass(range.bytes());
    benchmark::ClobberMemory();
  }
  Finish(state);
}

template <std::uint32_t length, std::size_t offset = 0>
void RegisterBare(const char* avx2Name, const char* avx512Name) {
  using wipe_memory_detail::Form;
  benchmark::RegisterBenchmark(avx2Name, Bare<Avx2Stores<length>, length, offset>, Form::Avx2)
      ->Arg(length);
  if (length >= 64) {
    benchmark::RegisterBenchmark(avx512Name, Bare<Avx512Stores<length>, length, offset>,
                                 Form::Avx512)
        ->Arg(length);
  }
}

template <std::uint32_t... lengths>
int RegisterBareSizes() {
  (RegisterBare<lengths>("BM_Wipe_Avx2Stores", "BM_Wipe_Avx512Stores"), ...);
  RegisterBare<64, 44>("BM_WipeAtOffset44_Avx2Stores", "BM_WipeAtOffset44_Avx512Stores");
  return 0;
}

const int g_registered = RegisterBareSizes<32, 64, 96, 256, 1024, 4256, 16384>();
#endif

void BM_Wipe_Ours(benchmark::State& state) { Measure<Ours>(state, 0); }
void BM_WipeAtOffset44_Ours(benchmark::State& state) { Measure<Ours>(state, 44); }
void BM_Wipe_Memsets(benchmark::State& state) { Measure<Memsets>(state, 0); }
void BM_WipeAtOffset44_Memsets(benchmark::State& state) { Measure<Memsets>(state, 44); }

#define WIPE_SIZES Arg(32)->Arg(64)->Arg(96)->Arg(256)->Arg(1024)->Arg(4256)->Arg(16384)

BENCHMARK(BM_Wipe_Ours)->WIPE_SIZES;
BENCHMARK(BM_WipeAtOffset44_Ours)->Arg(64);
BENCHMARK(BM_Wipe_Memsets)->WIPE_SIZES;
BENCHMARK(BM_WipeAtOffset44_Memsets)->Arg(64);

}  // namespace
