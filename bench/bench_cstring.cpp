// The hold count of the copy-on-write string, as its users pay for it: copying (a new hold),
// assigning (one hold taken, one given up), destroying the last of several holders, and
// copying then writing (the write unshares). The secure string is measured beside the
// platform string, for the same operations with its wipe step on top.
#include <SecureBlocks/CString.h>
#include <SecureBlocks/MyString.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <new>

namespace {

constexpr char kText[] = "a secret of thirty-two characters";

template <typename String>
void BM_Copy(benchmark::State& state) {
  const String original(kText);
  for (auto _ : state) {
    String copy(original);
    benchmark::DoNotOptimize(copy);
  }
}

template <typename String>
void BM_Assign(benchmark::State& state) {
  const String first(kText);
  const String second(kText);
  String target(first);
  for (auto _ : state) {
    target = second;
    benchmark::DoNotOptimize(target);
    target = first;
    benchmark::DoNotOptimize(target);
  }
  state.SetItemsProcessed(2 * static_cast<std::int64_t>(state.iterations()));
}

// The destruction of holders that share their buffer with the original, a batch at a time,
// with the copies made outside the timed region.
template <typename String>
void BM_DestroyShared(benchmark::State& state) {
  constexpr int kBatch = 256;
  const String original(kText);
  alignas(String) static unsigned char storage[kBatch][sizeof(String)];
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& slot : storage) benchmark::DoNotOptimize(new (slot) String(original));
    state.ResumeTiming();
    for (auto& slot : storage) std::launder(reinterpret_cast<String*>(slot))->~String();
  }
  state.SetItemsProcessed(kBatch * static_cast<std::int64_t>(state.iterations()));
}

template <typename String>
void BM_CopyThenWrite(benchmark::State& state) {
  const String original(kText);
  for (auto _ : state) {
    String copy(original);
    copy.SetAt(0, 'A');
    benchmark::DoNotOptimize(copy);
  }
}

BENCHMARK_TEMPLATE(BM_Copy, CString);
BENCHMARK_TEMPLATE(BM_Copy, CMyString);
BENCHMARK_TEMPLATE(BM_Assign, CString);
BENCHMARK_TEMPLATE(BM_Assign, CMyString);
BENCHMARK_TEMPLATE(BM_DestroyShared, CString);
BENCHMARK_TEMPLATE(BM_DestroyShared, CMyString);
BENCHMARK_TEMPLATE(BM_CopyThenWrite, CString);
BENCHMARK_TEMPLATE(BM_CopyThenWrite, CMyString);

}  // namespace
