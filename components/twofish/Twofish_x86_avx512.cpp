// Constant-time Twofish blocks for x86-64 CPUs with AVX-512 VBMI and GFNI. The four S-boxes
// are read back from the record (the byte of each column word that the MDS matrix multiplies
// by 01) into sixteen ZMM registers, 1 KiB of byte tables, and looked up with VPERMI2B, which
// indexes 128 bytes by the low seven bits of each index byte; the eighth bit, as a mask,
// adds the lookup in the difference of the upper half. The MDS products by 5B and EF are
// GF2P8AFFINEQB's 8x8 bit matrices. The block
// routines are straight-line code: no branch at all, and no memory operand with an index
// register (.ci/constant-time checks both in the object code, as valgrind runs no AVX-512).
// The schedule is the AVX2 form's.
#include "TwofishForms.h"

#if SECUREBLOCKS_X86_64_VECTOR

// GCC 12's AVX-512 headers implement the casts and broadcasts to and from 128 bits with an
// "undefined" register that its own -Wuninitialized then reports where they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "TwofishConstants.h"

namespace twofish_internal {

namespace {

#define TWOFISH_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,gfni"), always_inline)) inline
#define TWOFISH_AVX512_ROUTINE __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,gfni")))

using Bytes16 = std::array<Byte, 16>;
using Bytes64 = std::array<Byte, 64>;

// VPERMT2B indices that gather byte `position` of 32 consecutive words (two registers) into
// bytes 0..31, and again into bytes 32..63.
constexpr Bytes64 GatherIndex(unsigned position) {
  Bytes64 index{};
  for (unsigned i = 0; i < 64; ++i) index[i] = static_cast<Byte>(4 * (i % 32) + position);
  return index;
}
constexpr Bytes64 kGather[4] = {
    GatherIndex(kSboxBytePosition[0]), GatherIndex(kSboxBytePosition[1]),
    GatherIndex(kSboxBytePosition[2]), GatherIndex(kSboxBytePosition[3])};

// The MDS product of the pair that SboxBytes forms, by byte shuffles of y and of
// [5B * y, EF * y] (one affine instruction, a matrix a quadword): g(a) (word 0) takes y0..y3
// from bytes 0..3, g(b <<< 8) (word 1) from bytes 7, 4, 5, 6; four shuffles route the terms
// (kProductRoutes) and two three-way XORs sum them.
constexpr unsigned kPairSource[2][4] = {{0, 1, 2, 3}, {7, 4, 5, 6}};
constexpr ProductRoutes kMds = MakeProductRoutes(kPairSource);

TWOFISH_AVX512 __m128i Load16(const Bytes16& bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
}

// The S-boxes in registers: t[j][0] and t[j][1] hold entries 0 .. 127 of S-box j, t[j][2]
// and t[j][3] entries 128 .. 255 less (XOR) the entry 128 below.
struct Sboxes {
  __m512i t[4][4];
};

TWOFISH_AVX512 void ReadSboxes(const TwofishKey& record, Sboxes& s) {
#pragma GCC unroll 4
  for (unsigned j = 0; j < 4; ++j) {
    const __m512i index = _mm512_loadu_si512(kGather[j].data());
#pragma GCC unroll 4
    for (unsigned h = 0; h < 4; ++h) {
      const Word* words = record.S[j] + 64 * h;
      const __m512i low = _mm512_permutex2var_epi8(_mm512_loadu_si512(words), index,
                                                   _mm512_loadu_si512(words + 16));
      const __m512i high = _mm512_permutex2var_epi8(_mm512_loadu_si512(words + 32), index,
                                                    _mm512_loadu_si512(words + 48));
      // Bytes 0..31 from the first 32 words, 32..63 from the next 32.
      s.t[j][h] = _mm512_mask_blend_epi8(0xFFFFFFFF00000000u, low, high);
    }
    // The upper half as its difference from the lower (see SboxBytes).
    s.t[j][2] = _mm512_xor_si512(s.t[j][2], s.t[j][0]);
    s.t[j][3] = _mm512_xor_si512(s.t[j][3], s.t[j][1]);
  }
}

// The bytes of the pair (below) that S-box j reads, j and 4 + (j + 3) mod 4, in both
// quadwords.
constexpr __mmask64 kBytesOf[4] = {0x8181, 0x1212, 0x2424, 0x4848};

// The S-box bytes of g(a) and g(b <<< 8). `ab` holds a in word 0 and b in word 1: its bytes
// 0..3 index the S-boxes 0..3 for g(a), and bytes 7, 4, 5, 6 for g(b <<< 8), so S-box j is
// read at bytes j and 4 + (j + 3) mod 4. VPERMI2B reads 128 bytes by the low seven bits of
// an index byte: each S-box is read in its lower half, and in the difference of its halves
// where bit 7 of the index is set, and the two XOR to the entry. Each lookup writes only its
// own bytes (zero-masking), so the eight come together by XOR. The lower halves' masks are
// constants, so those four lookups start at once; the other four wait for the mask of bit 7,
// which is ready by the time the port reaches them.
TWOFISH_AVX512 __m128i SboxBytes(const Sboxes& s, __m128i ab) {
  // Zero-extended, as the instruction that formed ab left it: a cast would make GCC zero
  // the upper lanes again, with two moves in the way of the lookups.
  const __m512i x = _mm512_zextsi128_si512(ab);
  __m512i low[4], high[4];
#pragma GCC unroll 4
  for (unsigned j = 0; j < 4; ++j)
    low[j] = _mm512_maskz_permutex2var_epi8(kBytesOf[j], s.t[j][0], x, s.t[j][1]);
  const __mmask64 top = _mm512_movepi8_mask(x);
#pragma GCC unroll 4
  for (unsigned j = 0; j < 4; ++j) {
    high[j] =
        _mm512_maskz_permutex2var_epi8(_kand_mask64(top, kBytesOf[j]), s.t[j][2], x, s.t[j][3]);
  }
  const __m512i lows =
      _mm512_ternarylogic_epi32(_mm512_xor_si512(low[0], low[1]), low[2], low[3], 0x96);
  const __m512i highs = _mm512_ternarylogic_epi32(lows, high[0], high[1], 0x96);
  return _mm512_castsi512_si128(_mm512_ternarylogic_epi32(highs, high[2], high[3], 0x96));
}

TWOFISH_AVX512 __m128i MdsCombine(__m128i y, __m128i products, const ProductRoutes& m) {
  const __m128i one = _mm_shuffle_epi8(y, Load16(m.one));
  const __m128i two = _mm_ternarylogic_epi32(one, _mm_shuffle_epi8(products, Load16(m.other[0])),
                                             _mm_shuffle_epi8(products, Load16(m.other[1])), 0x96);
  return _mm_xor_si128(two, _mm_shuffle_epi8(products, Load16(m.other[2])));
}

// F of the round: [T0 + T1 + K[n], T0 + 2 T1 + K[n + 1]] (the pseudo-Hadamard transform with
// the subkeys), T0 = g(a) and T1 = g(b <<< 8); `subkeys` holds K[n] and K[n + 1].
TWOFISH_AVX512 __m128i F(const Sboxes& s, __m128i ab, __m128i subkeys) {
  const __m128i y = SboxBytes(s, ab);  // the eight bytes in both quadwords
  const __m128i products = _mm_gf2p8affine_epi64_epi8(
      y, _mm_set_epi64x(static_cast<long long>(kTimesEF), static_cast<long long>(kTimes5B)), 0);
  const __m128i t = MdsCombine(y, products, kMds);  // [T0, T1, T0, T1]
  const __m128i t0 = _mm_shuffle_epi32(t, 0x00), t1 = _mm_shuffle_epi32(t, 0x55);
  // T0 + K first: it is ready before the shifted T1, and the sum stays grouped so.
  __m128i t0k = _mm_add_epi32(t0, subkeys);
  __asm__("" : "+v"(t0k));
  return _mm_add_epi32(t0k, _mm_sllv_epi32(t1, _mm_setr_epi32(0, 1, 0, 1)));
}

// K[n] and K[n + 1], in both quadwords.
TWOFISH_AVX512 __m128i Subkeys(const TwofishKey& record, unsigned n) {
  std::uint64_t pair;
  std::memcpy(&pair, record.K + n, 8);
  return _mm_set1_epi64x(static_cast<long long>(pair));
}

// Encryption's round on the pair cd = [c, d]: [(c ^ F0) >>> 1, (d <<< 1) ^ F1].
TWOFISH_AVX512 __m128i EncryptRound(const Sboxes& s, __m128i ab, __m128i cd, __m128i subkeys) {
  const __m128i f = F(s, ab, subkeys);
  const __m128i before = _mm_rolv_epi32(cd, _mm_setr_epi32(0, 1, 0, 1));
  return _mm_rorv_epi32(_mm_xor_si128(before, f), _mm_setr_epi32(1, 0, 1, 0));
}

// Decryption's: [(c <<< 1) ^ F0, (d ^ F1) >>> 1].
TWOFISH_AVX512 __m128i DecryptRound(const Sboxes& s, __m128i ab, __m128i cd, __m128i subkeys) {
  const __m128i f = F(s, ab, subkeys);
  const __m128i before = _mm_rolv_epi32(cd, _mm_setr_epi32(1, 0, 1, 0));
  return _mm_rorv_epi32(_mm_xor_si128(before, f), _mm_setr_epi32(0, 1, 0, 1));
}

// The block routines. Every loop has a constant count and is unrolled, so that the object
// code is straight-line; the words are little-endian as x86 reads them.
STACK_SCRUB_SEPARATE_FRAME TWOFISH_AVX512_ROUTINE void EncryptBlock(const unsigned char* in,
                                                                    unsigned char* out,
                                                                    const TwofishKey& record) {
  Sboxes s;
  ReadSboxes(record, s);
  const __m128i block = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(record.K)));
  // Each pair in both quadwords, so that the lookups fill both and the one affine
  // instruction of a round finds y beside both of its matrices.
  __m128i r01 = _mm_unpacklo_epi64(block, block), r23 = _mm_unpackhi_epi64(block, block);
#pragma GCC unroll 8
  for (unsigned n = 8; n < 40; n += 4) {
    r23 = EncryptRound(s, r01, r23, Subkeys(record, n));
    r01 = EncryptRound(s, r23, r01, Subkeys(record, n + 2));
  }
  const __m128i result =
      _mm_xor_si128(_mm_unpacklo_epi64(r23, r01),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(record.K + 4)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
}

STACK_SCRUB_SEPARATE_FRAME TWOFISH_AVX512_ROUTINE void DecryptBlock(const unsigned char* in,
                                                                    unsigned char* out,
                                                                    const TwofishKey& record) {
  Sboxes s;
  ReadSboxes(record, s);
  const __m128i block =
      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(record.K + 4)));
  __m128i r23 = _mm_unpacklo_epi64(block, block), r01 = _mm_unpackhi_epi64(block, block);
#pragma GCC unroll 8
  for (unsigned n = 36; n >= 8; n -= 4) {
    r01 = DecryptRound(s, r23, r01, Subkeys(record, n + 2));
    r23 = DecryptRound(s, r01, r23, Subkeys(record, n));
  }
  const __m128i result = _mm_xor_si128(_mm_unpacklo_epi64(r01, r23),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(record.K)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
}

}  // namespace

// The S-boxes lie in vector registers (and in the worker's frame where the compiler spills
// them): the scrub clears both, zmm16-31 and the mask registers included.
void EncryptConstantAvx512(const unsigned char* in, unsigned char* out, const TwofishKey& record) {
  STACK_SCRUB_ON_EXIT(kAvx512BlockDepth);
  EncryptBlock(in, out, record);
}

void DecryptConstantAvx512(const unsigned char* in, unsigned char* out, const TwofishKey& record) {
  STACK_SCRUB_ON_EXIT(kAvx512BlockDepth);
  DecryptBlock(in, out, record);
}

}  // namespace twofish_internal

#endif
