// The life of a cipher or hasher made with `new`, as code that keeps one on the free store
// pays for it: the allocation (from the locked pool where there is one), the key schedule or
// initial value, the wipe and the release.
#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/TwoFish.h>
#include <benchmark/benchmark.h>

namespace {

const unsigned char kKey[16] = {0x9F, 0x58, 0x9F, 0x5C, 0xF6, 0x12, 0x2C, 0x32,
                                0xB6, 0xBF, 0xEC, 0x2F, 0x2A, 0xE8, 0xC3, 0x5A};

void BM_NewDeleteTwoFish(benchmark::State& state) {
  for (auto _ : state) {
    TwoFish* cipher = new TwoFish(kKey, 16);
    benchmark::DoNotOptimize(cipher);
    delete cipher;
  }
}
BENCHMARK(BM_NewDeleteTwoFish);

void BM_NewDeleteSha256(benchmark::State& state) {
  unsigned char digest[32];
  for (auto _ : state) {
    SHA256* hasher = new SHA256();
    benchmark::DoNotOptimize(hasher);
    hasher->Update(kKey, sizeof kKey);
    hasher->Final(digest);
    delete hasher;
  }
  benchmark::DoNotOptimize(digest);
}
BENCHMARK(BM_NewDeleteSha256);

}  // namespace
