// SHA-256 block compression for x86-64 CPUs with AVX2 and BMI2 but without the SHA
// extensions. Two blocks at a time: the message schedule of FIPS 180-2, 6.2.2 step 1 runs in
// the two 128-bit halves of YMM registers (one block each) while the first block's rounds
// run in general registers with BMI2's RORX and ANDN; the second block's rounds then only
// read the words and constants already summed. No branch or address depends on the data.
#include "sha256/SHA256Compression.h"

#if SECUREBLOCKS_X86_64_VECTOR

#include <immintrin.h>

namespace sha256_internal {

namespace {

#define SHA256_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))

SHA256_AVX2_TARGET inline std::uint32_t Rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// FIPS 180-2, 4.1.2, on eight words at once (four of each block).
SHA256_AVX2_TARGET inline __m256i Rotr8(__m256i x, int n) {
  return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
}

SHA256_AVX2_TARGET inline __m256i SmallSigma0x8(__m256i x) {
  return _mm256_xor_si256(_mm256_xor_si256(Rotr8(x, 7), Rotr8(x, 18)), _mm256_srli_epi32(x, 3));
}

// sigma1 of words 0 and 2 of each half of `x`, which hold them twice over (x = [w, w, v, v]):
// a 64-bit shift of a doubled word is its 32-bit rotation. Words 1 and 3 come out unusable.
SHA256_AVX2_TARGET inline __m256i SmallSigma1Doubled(__m256i x) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(x, 17), _mm256_srli_epi64(x, 19)),
                          _mm256_srli_epi32(x, 10));
}

// W[t..t+3] of both blocks from W[t-16..t-13] (x0), W[t-12..t-9] (x1), W[t-8..t-5] (x2) and
// W[t-4..t-1] (x3); _mm256_alignr_epi8 shifts within each 128-bit half, so the blocks never
// mix.
SHA256_AVX2_TARGET inline __m256i Schedule(__m256i x0, __m256i x1, __m256i x2, __m256i x3) {
  const __m256i lowPair = _mm256_set_epi32(0, 0, -1, -1, 0, 0, -1, -1);
  __m256i w = _mm256_add_epi32(x0, SmallSigma0x8(_mm256_alignr_epi8(x1, x0, 4)));
  w = _mm256_add_epi32(w, _mm256_alignr_epi8(x3, x2, 4));
  // W[t] and W[t+1] take sigma1 of W[t-2] and W[t-1] ...
  __m256i s1 = SmallSigma1Doubled(_mm256_shuffle_epi32(x3, 0xFA));  // [14 14 15 15]
  s1 = _mm256_and_si256(_mm256_shuffle_epi32(s1, 0x08), lowPair);   // [s14 s15 0 0]
  w = _mm256_add_epi32(w, s1);
  // ... and W[t+2] and W[t+3] sigma1 of the W[t] and W[t+1] just made.
  s1 = SmallSigma1Doubled(_mm256_shuffle_epi32(w, 0x50));             // [0 0 1 1]
  s1 = _mm256_andnot_si256(lowPair, _mm256_shuffle_epi32(s1, 0x80));  // [0 0 s0 s1]
  return _mm256_add_epi32(w, s1);
}

SHA256_AVX2_TARGET inline __m256i LoadPair(const unsigned char* first,
                                           const unsigned char* second) {
  const __m256i byteSwap = _mm256_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL,
                                             0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second));
  return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1),
                             byteSwap);
}

// W[4g..4g+3] + K[4g..4g+3] of both blocks into wk[8g..8g+7]: the first block's words in
// the low half, the second's in the high half.
SHA256_AVX2_TARGET inline void StoreSum(std::uint32_t* wk, int g, __m256i w) {
  const __m256i k =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(K + 4 * g)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * g), _mm256_add_epi32(w, k));
  // The rounds read the sums back from memory, one operand of an addition each; without
  // this the compiler extracts them from the vector register, two instructions per word.
  __asm__("" : : "r"(wk) : "memory");
}

// One round of FIPS 180-2, 6.2.2 step 3, working variables renamed instead of moved. Ch is
// (e & f) + (~e & g): the two parts have no bit in common, so the sum is their exclusive or,
// and ANDN makes the second part one instruction. Maj is b ^ ((a ^ b) & (b ^ c)), where this
// round's a ^ b is the next round's b ^ c. The new e is summed as (d + h + W + K) + Ch +
// Sigma1(e): the first sum is ready before e is, so e waits for Sigma1 by one addition.
#define SHA256_AVX2_ROUND(a, b, c, d, e, f, g, h, sum)               \
  do {                                                               \
    const std::uint32_t early = (h) + (sum);                         \
    (d) += early;                                                    \
    const std::uint32_t ch = ((e) & (f)) + (~(e) & (g));             \
    const std::uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25); \
    std::uint32_t t2 = (b) ^ (((a) ^ (b)) & ((b) ^ (c)));            \
    t2 += Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);                    \
    (d) += ch;                                                       \
    (d) += s1;                                                       \
    (h) = early + ch + s1 + t2;                                      \
  } while (0)

// Rounds 4g .. 4g+3 of the block whose sums start at wk[lane] (0 or 4).
#define SHA256_AVX2_FOUR_ROUNDS(g, lane, a, b, c, d, e, f, gg, h)       \
  SHA256_AVX2_ROUND(a, b, c, d, e, f, gg, h, wk[8 * (g) + (lane) + 0]); \
  SHA256_AVX2_ROUND(h, a, b, c, d, e, f, gg, wk[8 * (g) + (lane) + 1]); \
  SHA256_AVX2_ROUND(gg, h, a, b, c, d, e, f, wk[8 * (g) + (lane) + 2]); \
  SHA256_AVX2_ROUND(f, gg, h, a, b, c, d, e, wk[8 * (g) + (lane) + 3])

// Eight rounds from 4g: a full turn of the variables.
#define SHA256_AVX2_EIGHT_ROUNDS(g, lane)                    \
  SHA256_AVX2_FOUR_ROUNDS(g, lane, a, b, c, d, e, f, g_, h); \
  SHA256_AVX2_FOUR_ROUNDS((g) + 1, lane, e, f, g_, h, a, b, c, d)

// Eight rounds of the first block while the schedule makes the words of rounds 16 ahead.
#define SHA256_AVX2_EIGHT_ROUNDS_SCHEDULING(g)                  \
  x0 = Schedule(x0, x1, x2, x3);                                \
  StoreSum(wk, (g) + 4, x0);                                    \
  SHA256_AVX2_FOUR_ROUNDS(g, 0, a, b, c, d, e, f, g_, h);       \
  x1 = Schedule(x1, x2, x3, x0);                                \
  StoreSum(wk, (g) + 5, x1);                                    \
  SHA256_AVX2_FOUR_ROUNDS((g) + 1, 0, e, f, g_, h, a, b, c, d); \
  {                                                             \
    const __m256i rotated = x0;                                 \
    x0 = x2;                                                    \
    x2 = rotated;                                               \
    const __m256i rotated1 = x1;                                \
    x1 = x3;                                                    \
    x3 = rotated1;                                              \
  }

// Compresses `first` and, when `twoBlocks`, `second` after it into H.
template <bool twoBlocks>
// NOLINTNEXTLINE(readability-function-size): the 64 rounds written out, as the schedule needs
SHA256_AVX2_TARGET inline void CompressPair(std::uint32_t H[8], const unsigned char* first,
                                            const unsigned char* second) {
  alignas(32) std::uint32_t wk[128];
  __m256i x0 = LoadPair(first, second);
  __m256i x1 = LoadPair(first + 16, second + 16);
  __m256i x2 = LoadPair(first + 32, second + 32);
  __m256i x3 = LoadPair(first + 48, second + 48);
  StoreSum(wk, 0, x0);
  StoreSum(wk, 1, x1);
  StoreSum(wk, 2, x2);
  StoreSum(wk, 3, x3);

  std::uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g_ = H[6], h = H[7];
  SHA256_AVX2_EIGHT_ROUNDS_SCHEDULING(0);
  SHA256_AVX2_EIGHT_ROUNDS_SCHEDULING(2);
  SHA256_AVX2_EIGHT_ROUNDS_SCHEDULING(4);
  SHA256_AVX2_EIGHT_ROUNDS_SCHEDULING(6);
  SHA256_AVX2_EIGHT_ROUNDS_SCHEDULING(8);
  SHA256_AVX2_EIGHT_ROUNDS_SCHEDULING(10);
  SHA256_AVX2_EIGHT_ROUNDS(12, 0);
  SHA256_AVX2_EIGHT_ROUNDS(14, 0);
  a = H[0] += a;
  b = H[1] += b;
  c = H[2] += c;
  d = H[3] += d;
  e = H[4] += e;
  f = H[5] += f;
  g_ = H[6] += g_;
  h = H[7] += h;
  if (!twoBlocks) return;

  SHA256_AVX2_EIGHT_ROUNDS(0, 4);
  SHA256_AVX2_EIGHT_ROUNDS(2, 4);
  SHA256_AVX2_EIGHT_ROUNDS(4, 4);
  SHA256_AVX2_EIGHT_ROUNDS(6, 4);
  SHA256_AVX2_EIGHT_ROUNDS(8, 4);
  SHA256_AVX2_EIGHT_ROUNDS(10, 4);
  SHA256_AVX2_EIGHT_ROUNDS(12, 4);
  SHA256_AVX2_EIGHT_ROUNDS(14, 4);
  H[0] += a;
  H[1] += b;
  H[2] += c;
  H[3] += d;
  H[4] += e;
  H[5] += f;
  H[6] += g_;
  H[7] += h;
}

#undef SHA256_AVX2_EIGHT_ROUNDS_SCHEDULING
#undef SHA256_AVX2_EIGHT_ROUNDS
#undef SHA256_AVX2_FOUR_ROUNDS
#undef SHA256_AVX2_ROUND

}  // namespace

// The same computation as CompressBlocksPortable. A lone last block is scheduled beside a
// copy of itself, and only its own rounds run.
SHA256_AVX2_TARGET void CompressBlocksAvx2(std::uint32_t H[8], const unsigned char* blocks,
                                           std::size_t count) {
  for (; count >= 2; count -= 2, blocks += 128) CompressPair<true>(H, blocks, blocks + 64);
  if (count == 1) CompressPair<false>(H, blocks, blocks);
}

#undef SHA256_AVX2_TARGET

}  // namespace sha256_internal

#endif  // SECUREBLOCKS_X86_64_VECTOR
