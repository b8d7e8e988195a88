// SHA-256 block compression with the x86 SHA extensions (SHA256RNDS2, SHA256MSG1/2; Intel
// SDM vol. 2), built with function target attributes so that the rest of the library keeps
// the baseline instruction set. Used only where the CPU has them (see SHA256_dispatch.cpp).
#include "sha256/SHA256Compression.h"

#if SECUREBLOCKS_X86_64_VECTOR

#include <immintrin.h>

namespace sha256_internal {

#define SHA256_X86_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds (t = 4i .. 4i+3) with SHA256RNDS2, which takes the state as ABEF and CDGH and
// the message words plus constants two at a time. `m` holds W[4i..4i+3].
#define SHA256_X86_FOUR_ROUNDS(i, m)                                                              \
  do {                                                                                            \
    __m128i wk = _mm_add_epi32(m, _mm_load_si128(reinterpret_cast<const __m128i*>(K + 4 * (i)))); \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                                 \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));                        \
  } while (0)

// The schedule of FIPS 180-2, 6.2.2 step 1, four words at a time: from W[t-16..t-13] (m0),
// W[t-12..t-9] (m1), W[t-8..t-5] (m2) and W[t-4..t-1] (m3), W[t..t+3] replaces m0.
#define SHA256_X86_SCHEDULE(m0, m1, m2, m3)               \
  do {                                                    \
    (m0) = _mm_sha256msg1_epu32(m0, m1);                  \
    (m0) = _mm_add_epi32(m0, _mm_alignr_epi8(m3, m2, 4)); \
    (m0) = _mm_sha256msg2_epu32(m0, m3);                  \
  } while (0)

// The same computation as CompressBlocksPortable, with the SHA extensions. The state stays
// in registers from one block to the next.
SHA256_X86_TARGET void CompressBlocksShaExtensions(std::uint32_t H[8], const unsigned char* blocks,
                                                   std::size_t count) {
  // Byte order within each 32-bit word: the block is big-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  // H0..H7 (a..h) into the layout of SHA256RNDS2; lanes are listed from the lowest.
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(H));
  __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(H + 4));
  abcd = _mm_shuffle_epi32(abcd, 0xB1);              // b a d c
  efgh = _mm_shuffle_epi32(efgh, 0x1B);              // h g f e
  __m128i abef = _mm_alignr_epi8(abcd, efgh, 8);     // f e b a
  __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xF0);  // h g d c

  for (; count > 0; --count, blocks += 64) {
    const __m128i abefSaved = abef, cdghSaved = cdgh;
    const __m128i* in = reinterpret_cast<const __m128i*>(blocks);
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), byteSwap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap);

    SHA256_X86_FOUR_ROUNDS(0, m0);
    SHA256_X86_FOUR_ROUNDS(1, m1);
    SHA256_X86_FOUR_ROUNDS(2, m2);
    SHA256_X86_FOUR_ROUNDS(3, m3);
    SHA256_X86_SCHEDULE(m0, m1, m2, m3);
    SHA256_X86_FOUR_ROUNDS(4, m0);
    SHA256_X86_SCHEDULE(m1, m2, m3, m0);
    SHA256_X86_FOUR_ROUNDS(5, m1);
    SHA256_X86_SCHEDULE(m2, m3, m0, m1);
    SHA256_X86_FOUR_ROUNDS(6, m2);
    SHA256_X86_SCHEDULE(m3, m0, m1, m2);
    SHA256_X86_FOUR_ROUNDS(7, m3);
    SHA256_X86_SCHEDULE(m0, m1, m2, m3);
    SHA256_X86_FOUR_ROUNDS(8, m0);
    SHA256_X86_SCHEDULE(m1, m2, m3, m0);
    SHA256_X86_FOUR_ROUNDS(9, m1);
    SHA256_X86_SCHEDULE(m2, m3, m0, m1);
    SHA256_X86_FOUR_ROUNDS(10, m2);
    SHA256_X86_SCHEDULE(m3, m0, m1, m2);
    SHA256_X86_FOUR_ROUNDS(11, m3);
    SHA256_X86_SCHEDULE(m0, m1, m2, m3);
    SHA256_X86_FOUR_ROUNDS(12, m0);
    SHA256_X86_SCHEDULE(m1, m2, m3, m0);
    SHA256_X86_FOUR_ROUNDS(13, m1);
    SHA256_X86_SCHEDULE(m2, m3, m0, m1);
    SHA256_X86_FOUR_ROUNDS(14, m2);
    SHA256_X86_SCHEDULE(m3, m0, m1, m2);
    SHA256_X86_FOUR_ROUNDS(15, m3);

    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }

  // Back to H0..H7.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);  // a b e f
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);  // g h c d
  _mm_storeu_si128(reinterpret_cast<__m128i*>(H), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(H + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#undef SHA256_X86_SCHEDULE
#undef SHA256_X86_FOUR_ROUNDS
#undef SHA256_X86_TARGET

}  // namespace sha256_internal

#endif  // SECUREBLOCKS_X86_64_VECTOR
