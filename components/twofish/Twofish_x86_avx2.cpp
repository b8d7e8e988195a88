// Constant-time Twofish for x86-64 CPUs with AVX2, with GFNI's affine instruction for the MDS
// products where the CPU has it. No address and no branch depends on the key or the block:
//  - the block routines read the four S-boxes back from the record (the byte of each column
//    word that the MDS matrix multiplies by 01) into 16-entry chunks, and look up a byte by
//    running every chunk's PSHUFB over it, with an index that selects the chunk;
//  - the schedule computes q0 and q1 from their 4-bit permutations with PSHUFB, on 32 bytes
//    at a time, and the GF(2^8) products with nibble tables (or GFNI).
#include "TwofishForms.h"

#if SECUREBLOCKS_X86_64_VECTOR

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "TwofishConstants.h"

namespace twofish_internal {

namespace {

#define TWOFISH_AVX2 __attribute__((target("avx2")))
// The pieces of a round, inlined whatever the optimisation level: at -O2 GCC keeps a round
// used in four places out of line, where its rotation counts are no longer constants and its
// vectors pass through memory.
#define TWOFISH_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

using Bytes16 = std::array<Byte, 16>;
using Bytes32 = std::array<Byte, 32>;

// --- Constant vectors, derived from the fixed tables -----------------------------------------

TWOFISH_AVX2 inline __m256i Broadcast(const Bytes16& bytes) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data())));
}
TWOFISH_AVX2 inline __m256i Load(const Bytes32& bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes.data()));
}

// `constant` where the compiler cannot see its value, so that a vector of it is loaded as
// an operand rather than formed again from an immediate, which costs two shuffles a use.
template <class T>
inline const T& Opaque(const T& constant) {
  const T* address = &constant;
  __asm__ volatile("" : "+r"(address));
  return *address;
}

// c * n and c * (n << 4) for the 16 nibbles n, in the MDS field.
constexpr Bytes16 MdsNibbleTable(unsigned c, unsigned shift) {
  Bytes16 t{};
  for (unsigned n = 0; n < 16; ++n)
    t[n] = static_cast<Byte>(GfMultiply(c, n << shift, kMdsModulus));
  return t;
}
constexpr Bytes16 k5BLow = MdsNibbleTable(0x5B, 0), k5BHigh = MdsNibbleTable(0x5B, 4);
constexpr Bytes16 kEFLow = MdsNibbleTable(0xEF, 0), kEFHigh = MdsNibbleTable(0xEF, 4);

// The two mixing steps of q between its 4-bit permutations (section 4.3.5) as tables:
// b' = F[a] ^ R[b], with F[a] = a ^ 8a mod 16 and R the rotation right by one bit.
constexpr Bytes16 MixTable(bool rotate) {
  Bytes16 t{};
  for (unsigned n = 0; n < 16; ++n) {
    t[n] = static_cast<Byte>(rotate ? RotateNibbleRight(n) : (n ^ (n << 3)) & 0xF);
  }
  return t;
}
constexpr Bytes16 kMixF = MixTable(false), kMixR = MixTable(true);

constexpr Bytes16 Shifted(const Nibbles& t) {
  Bytes16 s{};
  for (unsigned n = 0; n < 16; ++n) s[n] = static_cast<Byte>(t[n] << 4);
  return s;
}
struct QVectors {
  Bytes16 t0, t1, t2, t3High;
};
constexpr QVectors kQ0Vectors = {kQ0Nibbles.t0, kQ0Nibbles.t1, kQ0Nibbles.t2,
                                 Shifted(kQ0Nibbles.t3)};
constexpr QVectors kQ1Vectors = {kQ1Nibbles.t0, kQ1Nibbles.t1, kQ1Nibbles.t2,
                                 Shifted(kQ1Nibbles.t3)};

// The MDS product by byte shuffles of y, 5B * y and EF * y. Within each 128-bit lane, the
// four output words take their inputs y0 .. y3 from the bytes source[w][0 .. 3] (w the word
// of the lane); the masks route them: row i of a word gets MDS[i][j] * y_j for each j, and
// a row takes at most one term of 01 and two of 5B and of EF, so five shuffles do it.
struct MdsMasks {
  Bytes16 m[5];  // 01; 5B first and second term; EF first and second term
};
constexpr MdsMasks MakeMdsMasks(const unsigned (&source)[4][4]) {
  MdsMasks masks{};
  for (auto& mask : masks.m)
    for (Byte& b : mask) b = 0x80;
  for (unsigned w = 0; w < 4; ++w) {
    for (unsigned i = 0; i < 4; ++i) {
      unsigned seen5B = 0, seenEF = 0;
      for (unsigned j = 0; j < 4; ++j) {
        const Byte from = static_cast<Byte>(source[w][j]);
        const unsigned c = kMds[i][j];
        const unsigned which = c == 0x01 ? 0 : c == 0x5B ? 1 + seen5B++ : 3 + seenEF++;
        masks.m[which][4 * w + i] = from;
      }
    }
  }
  return masks;
}
// Each word's bytes in order: the schedule's words of four lane bytes.
constexpr unsigned kWordBytes[4][4] = {
    {0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}};
constexpr MdsMasks kMdsWordMasks = MakeMdsMasks(kWordBytes);
// The block's pair, where SboxBytes leaves it: g(a) takes its bytes from 0..3 and g(b <<< 8)
// from 7, 4, 5, 6. The round wants each in every word of a vector of its own.
constexpr unsigned kT0Bytes[4][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}};
constexpr unsigned kT1Bytes[4][4] = {{7, 4, 5, 6}, {7, 4, 5, 6}, {7, 4, 5, 6}, {7, 4, 5, 6}};
constexpr MdsMasks kMdsT0Masks = MakeMdsMasks(kT0Bytes), kMdsT1Masks = MakeMdsMasks(kT1Bytes);

// Every row of the MDS matrix has a 5B, so the 01 term of an output byte can ride on its
// first 5B term: with u[m1[k]] = y[m0[k]] (m0 the 01 route, m1 the first 5B route), the
// first 5B term read from 5B * y ^ u brings the 01 term with it, and the sum has four terms,
// not five. The routes of T0 and of T1 read disjoint bytes, so one u serves both.
struct OneInto5B {
  Bytes16 mask;  // u = PSHUFB(y, mask)
  bool valid;
};
constexpr OneInto5B MakeOneInto5B(const MdsMasks& a, const MdsMasks& b) {
  OneInto5B one{};
  one.valid = true;
  for (Byte& m : one.mask) m = 0x80;
  for (const MdsMasks* masks : {&a, &b}) {
    for (unsigned k = 0; k < 16; ++k) {
      const Byte from = masks->m[0][k], at = masks->m[1][k];
      if ((from == 0x80) != (at == 0x80)) one.valid = false;
      if (at == 0x80) continue;
      if (one.mask[at] != 0x80 && one.mask[at] != from) one.valid = false;
      one.mask[at] = from;
    }
  }
  return one;
}
constexpr OneInto5B kOneInto5B = MakeOneInto5B(kMdsT0Masks, kMdsT1Masks);
static_assert(kOneInto5B.valid, "each output byte's 01 term rides on a 5B term of its own");

// --- GF(2^8) and the MDS matrix on vectors ----------------------------------------------------

// 5B * y and EF * y, bytewise, by nibble tables.
constexpr Bytes16 kLowNibbles = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
                                 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};

TWOFISH_AVX2 inline void TimesMdsConstants(__m256i y, __m256i& y5B, __m256i& yEF) {
  const __m256i nibble = Broadcast(Opaque(kLowNibbles));
  const __m256i low = _mm256_and_si256(y, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(y, 4), nibble);
  y5B = _mm256_xor_si256(_mm256_shuffle_epi8(Broadcast(k5BLow), low),
                         _mm256_shuffle_epi8(Broadcast(k5BHigh), high));
  yEF = _mm256_xor_si256(_mm256_shuffle_epi8(Broadcast(kEFLow), low),
                         _mm256_shuffle_epi8(Broadcast(kEFHigh), high));
}

// The MDS products routed by `masks`, from y and its multiples.
TWOFISH_AVX2 inline __m256i MdsRoute(__m256i y, __m256i y5B, __m256i yEF,
                                     const MdsMasks& constantMasks) {
  const MdsMasks& masks = Opaque(constantMasks);
  const __m256i one = _mm256_shuffle_epi8(y, Broadcast(masks.m[0]));
  const __m256i five = _mm256_xor_si256(_mm256_shuffle_epi8(y5B, Broadcast(masks.m[1])),
                                        _mm256_shuffle_epi8(y5B, Broadcast(masks.m[2])));
  const __m256i ef = _mm256_xor_si256(_mm256_shuffle_epi8(yEF, Broadcast(masks.m[3])),
                                      _mm256_shuffle_epi8(yEF, Broadcast(masks.m[4])));
  return _mm256_xor_si256(one, _mm256_xor_si256(five, ef));
}

TWOFISH_AVX2 inline __m256i MdsTimes(__m256i y, const MdsMasks& masks) {
  __m256i y5B, yEF;
  TimesMdsConstants(y, y5B, yEF);
  return MdsRoute(y, y5B, yEF, masks);
}

// q0 or q1 (section 4.3.5) of 32 bytes.
TWOFISH_AVX2 inline __m256i QOf(const QVectors& q, __m256i x) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i f = Broadcast(kMixF), r = Broadcast(kMixR);
  const __m256i a0 = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
  const __m256i b0 = _mm256_and_si256(x, nibble);
  const __m256i a1 = _mm256_xor_si256(a0, b0);
  const __m256i b1 = _mm256_xor_si256(_mm256_shuffle_epi8(f, a0), _mm256_shuffle_epi8(r, b0));
  const __m256i a2 = _mm256_shuffle_epi8(Broadcast(q.t0), a1);
  const __m256i b2 = _mm256_shuffle_epi8(Broadcast(q.t1), b1);
  const __m256i a3 = _mm256_xor_si256(a2, b2);
  const __m256i b3 = _mm256_xor_si256(_mm256_shuffle_epi8(f, a2), _mm256_shuffle_epi8(r, b2));
  return _mm256_or_si256(_mm256_shuffle_epi8(Broadcast(q.t2), a3),
                         _mm256_shuffle_epi8(Broadcast(q.t3High), b3));
}

TWOFISH_AVX2 inline __m256i QOf(bool isQ1, __m256i x) {
  return QOf(isQ1 ? kQ1Vectors : kQ0Vectors, x);  // isQ1 is the lane's, never secret
}

// --- The key schedule (section 4.3) -------------------------------------------------------------

inline Word RotateLeft(Word x, unsigned n) { return (x << n) | (x >> (32 - n)); }

inline Word KeyWord(const unsigned char* key, unsigned at) {
  Word w;
  std::memcpy(&w, key + at, 4);  // little-endian: byte j of the word is key byte at + j
  return w;
}

// The stage kinds of the four lanes, as a byte mask that selects q1 (byte j of each word is
// lane j).
TWOFISH_AVX2 inline __m256i LaneSelect(const bool (&isQ1)[4]) {
  return _mm256_set1_epi32(static_cast<int>((isQ1[0] ? 0x80u : 0) | (isQ1[1] ? 0x8000u : 0) |
                                            (isQ1[2] ? 0x800000u : 0) |
                                            (isQ1[3] ? 0x80000000u : 0)));
}

// h (section 4.3.2) for the forty subkey inputs at once: words 0..19 are h(2i rho, Me),
// words 20..39 h((2i + 1) rho, Mo), in five vectors of eight words.
TWOFISH_AVX2 void SubkeyWords(const unsigned char* key, unsigned k, Word (&h)[40]) {
  const bool(*stages[5])[4] = {};
  unsigned n = 0;
  if (k == 4) stages[n++] = &kStageAIsQ1;
  if (k >= 3) stages[n++] = &kStageBIsQ1;
  stages[n++] = &kStageC1IsQ1;
  stages[n++] = &kStageC2IsQ1;
  stages[n++] = &kStageC3IsQ1;

  __m256i v[5];
  for (unsigned i = 0; i < 5; ++i) {
    const __m256i word = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    // Inputs 2i (words 0..19) and 2i' + 1 (words 20..39, i' = word - 20).
    __m256i x = _mm256_add_epi32(word, _mm256_set1_epi32(static_cast<int>(16 * i)));
    if (i >= 2) {
      const __m256i odd =
          _mm256_add_epi32(word, _mm256_set1_epi32(static_cast<int>(16 * i - 40 + 1)));
      x = i == 2 ? _mm256_blend_epi32(x, odd, 0xF0) : odd;
    }
    v[i] = _mm256_mullo_epi32(x, _mm256_set1_epi32(0x01010101));
  }
  for (unsigned s = 0; s < n; ++s) {
    const __m256i select = LaneSelect(*stages[s]);
    __m256i even = _mm256_setzero_si256(), odd = even;
    if (s + 1 < n) {  // every stage but the last is followed by a key word, highest first
      even = _mm256_set1_epi32(static_cast<int>(KeyWord(key, 8 * (k - 1 - s))));
      odd = _mm256_set1_epi32(static_cast<int>(KeyWord(key, 8 * (k - 1 - s) + 4)));
    }
    const __m256i mixed = _mm256_blend_epi32(even, odd, 0xF0);
    const __m256i keys[5] = {even, even, mixed, odd, odd};
    for (unsigned i = 0; i < 5; ++i) {
      const __m256i q = _mm256_blendv_epi8(QOf(kQ0Vectors, v[i]), QOf(kQ1Vectors, v[i]), select);
      v[i] = _mm256_xor_si256(q, keys[i]);
    }
  }
  for (unsigned i = 0; i < 5; ++i) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + 8 * i), MdsTimes(v[i], kMdsWordMasks));
  }
}

// S[j][x] for all x from lane j's S-box bytes: the column word of MDS column j, formed by
// interleaving the planes y, 5B * y, EF * y as the column's rows ask.
TWOFISH_AVX2 void StoreColumn(unsigned j, const __m256i (&sbox)[8], Word* column) {
  for (unsigned part = 0; part < 8; ++part) {
    __m256i planes[3];
    planes[0] = sbox[part];
    TimesMdsConstants(planes[0], planes[1], planes[2]);
    __m256i row[4];
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned c = kMds[i][j];
      row[i] = planes[c == 0x01 ? 0 : c == 0x5B ? 1 : 2];
    }
    const __m256i low01 = _mm256_unpacklo_epi8(row[0], row[1]);
    const __m256i low23 = _mm256_unpacklo_epi8(row[2], row[3]);
    const __m256i high01 = _mm256_unpackhi_epi8(row[0], row[1]);
    const __m256i high23 = _mm256_unpackhi_epi8(row[2], row[3]);
    // Entries 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31 of the 32.
    const __m256i w0 = _mm256_unpacklo_epi16(low01, low23);
    const __m256i w1 = _mm256_unpackhi_epi16(low01, low23);
    const __m256i w2 = _mm256_unpacklo_epi16(high01, high23);
    const __m256i w3 = _mm256_unpackhi_epi16(high01, high23);
    auto* out = reinterpret_cast<__m256i*>(column + 32 * part);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(w0, w1, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(w2, w3, 0x20));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(w0, w1, 0x31));
    _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(w2, w3, 0x31));
  }
}

// Lane j's key-dependent S-box for all 256 bytes, 32 at a time: the first stage of the
// public x is read from q0/q1 as they stand, the later ones computed.
TWOFISH_AVX2 void SboxLane(unsigned k, unsigned j, const unsigned (&sv)[4][4], __m256i (&sbox)[8]) {
  bool isQ1[5];
  unsigned n = 0;
  if (k == 4) isQ1[n++] = kStageAIsQ1[j];
  if (k >= 3) isQ1[n++] = kStageBIsQ1[j];
  isQ1[n++] = kStageC1IsQ1[j];
  isQ1[n++] = kStageC2IsQ1[j];
  isQ1[n++] = kStageC3IsQ1[j];
  const ByteTable& first = isQ1[0] ? kQ1 : kQ0;
  for (unsigned part = 0; part < 8; ++part) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first.data() + 32 * part));
    for (unsigned s = 1; s < n; ++s) {
      v = QOf(isQ1[s], _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(sv[s - 1][j]))));
    }
    sbox[part] = v;
  }
}

STACK_SCRUB_SEPARATE_FRAME TWOFISH_AVX2 void Schedule(const unsigned char* key, unsigned k,
                                                      TwofishKey& record) {
  unsigned sv[4][4];
  ConstantSVector(key, k, sv);

  // K[2i] = A + B, K[2i + 1] = (A + 2B) <<< 9, A = h(2i rho, Me), B = h((2i + 1) rho, Mo) <<< 8.
  Word h[40];
  SubkeyWords(key, k, h);
  for (unsigned i = 0; i < 20; ++i) {
    const Word a = h[i], b = RotateLeft(h[20 + i], 8);
    record.K[2 * i] = a + b;
    record.K[2 * i + 1] = RotateLeft(a + 2 * b, 9);
  }

  for (unsigned j = 0; j < 4; ++j) {
    __m256i sbox[8];
    SboxLane(k, j, sv, sbox);
    StoreColumn(j, sbox, record.S[j]);
  }
}

// --- The block routines (section 4.1) --------------------------------------------------------
//
// The round runs in vector registers with the block's words in both 128-bit lanes, so that
// the only lane crossing of a round is the one that joins the lanes' lookups. The low lane
// holds the words as they are; the high lane holds them with every byte's top bit flipped
// (x ^ 0x80808080), which is the index of the upper halves of the S-boxes (see SboxBytes).

// The S-boxes as 16-entry chunks: v[j][c] holds entries 16c .. 16c+15 of S-box j in its low
// lane and entries 128 + 16c .. 128 + 16c+15 in its high lane, as differences (see Lookup):
// chunk c minus chunk c + 1 of the same half, except the last chunk of each half, which
// stands as it is.
struct Chunks {
  __m256i v[4][8];
};

// PSHUFB masks that gather byte `position` of each word of a lane into bytes 4g .. 4g+3.
constexpr Bytes32 GatherMask(unsigned position, unsigned g) {
  Bytes32 m{};
  for (unsigned i = 0; i < 32; ++i) {
    const unsigned inLane = i % 16;
    m[i] = inLane / 4 == g ? static_cast<Byte>(4 * (inLane % 4) + position) : 0x80;
  }
  return m;
}
struct GatherMasks {
  Bytes32 m[4][4];  // [S-box j][group]
};
constexpr GatherMasks MakeGatherMasks() {
  GatherMasks masks{};
  for (unsigned j = 0; j < 4; ++j)
    for (unsigned g = 0; g < 4; ++g) masks.m[j][g] = GatherMask(kSboxBytePosition[j], g);
  return masks;
}
constexpr GatherMasks kGather = MakeGatherMasks();

// Chunk c of S-box j in the low lane and chunk c + 8 in the high lane, from the record's
// column words. Each of the four loads holds two groups of four entries, one a lane, and its
// shuffle puts their S-box bytes at word `slot` of the lanes: the low lane gathers groups 0
// and 2 of chunk c and of chunk c + 8, the high lane groups 1 and 3, and one permutation of
// the words puts them in order.
TWOFISH_AVX2 inline __m256i ReadChunk(const TwofishKey& record, unsigned j, unsigned c) {
  const auto* low = reinterpret_cast<const __m256i*>(record.S[j] + 16 * c);
  const auto* high = reinterpret_cast<const __m256i*>(record.S[j] + 128 + 16 * c);
  const __m256i* loads[4] = {low, low + 1, high, high + 1};
  __m256i gathered = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (unsigned slot = 0; slot < 4; ++slot) {
    gathered = _mm256_or_si256(
        gathered, _mm256_shuffle_epi8(_mm256_loadu_si256(loads[slot]), Load(kGather.m[j][slot])));
  }
  // Groups 0, 2, 0', 2' | 1, 3, 1', 3' -> 0, 1, 2, 3 | 0', 1', 2', 3'.
  return _mm256_permutevar8x32_epi32(gathered, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The loops within a round and here are unrolled in full, at -O2 as at -O3: GCC keeps the
// vectors of a loop it leaves rolled in memory, and the rounds wait on the stores.
TWOFISH_AVX2 void ReadChunks(const TwofishKey& record, Chunks& chunks) {
#pragma GCC unroll 4
  for (unsigned j = 0; j < 4; ++j) {
    // From the last chunk down, so that each chunk's successor is at hand.
    __m256i next = ReadChunk(record, j, 7);
    chunks.v[j][7] = next;
#pragma GCC unroll 7
    for (unsigned c = 7; c-- > 0;) {
      const __m256i chunk = ReadChunk(record, j, c);
      chunks.v[j][c] = _mm256_xor_si256(chunk, next);
      next = chunk;
    }
  }
}

// The saturating offsets 0x70 - 16c that select chunk c of each half (see Lookup).
struct Offsets {
  Bytes32 o[8];
};
constexpr Offsets MakeOffsets() {
  Offsets offsets{};
  for (unsigned c = 0; c < 8; ++c)
    for (Byte& b : offsets.o[c]) b = static_cast<Byte>(0x70 - 16 * c);
  return offsets;
}
constexpr Offsets kOffsets = MakeOffsets();

// The flip of the high lane, in words 0 .. 3 of each lane.
using Words8 = std::array<Word, 8>;
constexpr Word kFlip = 0x80808080;
constexpr Words8 kHalves = {0, 0, 0, 0, kFlip, kFlip, kFlip, kFlip};

constexpr Word RotateLeftConst(Word x, unsigned n) {
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}
// A round maps the pair cd to post(pre(cd) ^ F), pre and post rotating words 0 and 1 left by
// counts of their own. For the high lane to stay flipped, pre(cd ^ flip) ^ F must be
// post^-1(post(pre(cd) ^ F) ^ flip), so the round adds pre(flip) ^ post^-1(flip) to the high
// lane after its first rotation: a constant, off the round's critical path.
constexpr Words8 FlipCorrection(const unsigned (&pre)[2], const unsigned (&post)[2]) {
  Words8 c{};
  for (unsigned w = 0; w < 2; ++w)
    c[4 + w] = c[6 + w] =
        RotateLeftConst(kFlip, pre[w]) ^ RotateLeftConst(kFlip, (32 - post[w]) % 32);
  return c;
}
TWOFISH_AVX2 inline __m256i Load(const Words8& words) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words.data()));
}

// The bytes of the pair [a, b] that S-box j reads, in both lanes: a's byte j at byte j and
// b's byte j - 1 mod 4 at byte 4 + (j + 3) mod 4, which is where g(b <<< 8) takes its byte j.
struct SboxPositions {
  Bytes32 m[4];
};
constexpr SboxPositions MakeSboxPositions() {
  SboxPositions positions{};
  for (unsigned j = 0; j < 4; ++j) {
    for (unsigned p : {j, 4 + (j + 3) % 4, 8 + j, 12 + (j + 3) % 4})
      positions.m[j][p] = positions.m[j][16 + p] = 0xFF;
  }
  return positions;
}
constexpr SboxPositions kSboxPositions = MakeSboxPositions();

// The S-box bytes of the pair [a, b] in words 0 and 1, the high lane flipped. The low lane
// looks x up in the lower halves of the S-boxes, the high lane x ^ 0x80. PSHUFB returns zero for an
// index byte with its top bit set, and reads entry (index mod 16) otherwise; x + (0x70 - 16c)
// saturated keeps the top bit clear exactly when x < 16(c + 1), so chunks c = h .. 7 of the
// lower half contribute for an x of high nibble h < 8, and their differences sum to chunk h;
// the high lane does the same for x ^ 0x80, below 0x80 only when h >= 8. Joining the lanes
// leaves each byte's entry, in both lanes.
TWOFISH_AVX2_INLINE __m256i SboxBytes(const Chunks& chunks, __m256i x) {
  // Read where the chunks lie, each round: hoisted out of the rounds, GCC would copy all
  // of them to spill slots of its own, another kilobyte of the frame.
  const Chunks& table = Opaque(chunks);
  const Offsets& offsets = Opaque(kOffsets);
  __m256i sum[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                    _mm256_setzero_si256()};
#pragma GCC unroll 8
  for (unsigned c = 0; c < 8; ++c) {
    const __m256i index = _mm256_adds_epu8(x, Load(offsets.o[c]));
#pragma GCC unroll 4
    for (unsigned j = 0; j < 4; ++j)
      sum[j] = _mm256_xor_si256(sum[j], _mm256_shuffle_epi8(table.v[j][c], index));
    // Keeps each step's sums in registers: GCC would otherwise form all 32 lookups first and
    // spill them.
    __asm__("" : "+x"(sum[0]), "+x"(sum[1]), "+x"(sum[2]), "+x"(sum[3]));
  }
  const SboxPositions& positions = Opaque(kSboxPositions);
  __m256i mine[4];
#pragma GCC unroll 4
  for (unsigned j = 0; j < 4; ++j) mine[j] = _mm256_and_si256(sum[j], Load(positions.m[j]));
  const __m256i y =
      _mm256_xor_si256(_mm256_xor_si256(mine[0], mine[1]), _mm256_xor_si256(mine[2], mine[3]));
  return _mm256_xor_si256(y, _mm256_permute2x128_si256(y, y, 0x01));
}

TWOFISH_AVX2_INLINE __m256i RouteWithOne(__m256i y5BWithOne, __m256i y5B, __m256i yEF,
                                         const MdsMasks& constantMasks) {
  const MdsMasks& m = Opaque(constantMasks);
  const __m256i five = _mm256_xor_si256(_mm256_shuffle_epi8(y5BWithOne, Broadcast(m.m[1])),
                                        _mm256_shuffle_epi8(y5B, Broadcast(m.m[2])));
  const __m256i ef = _mm256_xor_si256(_mm256_shuffle_epi8(yEF, Broadcast(m.m[3])),
                                      _mm256_shuffle_epi8(yEF, Broadcast(m.m[4])));
  return _mm256_xor_si256(five, ef);
}

// T0 in every word of t0 and T1 in every word of t1 from the S-box bytes y, by nibble tables,
// with the 01 terms carried by the first 5B terms (kOneInto5B).
TWOFISH_AVX2_INLINE void PairProducts(__m256i y, __m256i& t0, __m256i& t1) {
  const __m256i nibble = Broadcast(Opaque(kLowNibbles));
  const __m256i low = _mm256_and_si256(y, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(y, 4), nibble);
  // The tables read from their constants each round, rather than kept in spill slots.
  const __m256i low5B = _mm256_shuffle_epi8(Broadcast(Opaque(k5BLow)), low);
  const __m256i high5B = _mm256_shuffle_epi8(Broadcast(Opaque(k5BHigh)), high);
  const __m256i u = _mm256_shuffle_epi8(y, Broadcast(Opaque(kOneInto5B).mask));
  const __m256i y5B = _mm256_xor_si256(low5B, high5B);
  const __m256i y5BWithOne = _mm256_xor_si256(_mm256_xor_si256(low5B, u), high5B);
  const __m256i yEF = _mm256_xor_si256(_mm256_shuffle_epi8(Broadcast(Opaque(kEFLow)), low),
                                       _mm256_shuffle_epi8(Broadcast(Opaque(kEFHigh)), high));
  t0 = RouteWithOne(y5BWithOne, y5B, yEF, kMdsT0Masks);
  t1 = RouteWithOne(y5BWithOne, y5B, yEF, kMdsT1Masks);
}

// The same by GFNI's affine instruction (written out, as this file is compiled for AVX2
// alone; the dispatch has checked the CPU), once: y's bytes are in both quadwords of a lane, so
// one instruction with the matrix of 5B in the low quadword and of EF in the high one forms
// both products, and each output byte's three terms of 5B or EF are routed from it, beside
// its 01 term from y.
// T0 to words 0 and 2, T1 to words 1 and 3.
constexpr unsigned kPairSource[4][4] = {{0, 1, 2, 3}, {7, 4, 5, 6}, {0, 1, 2, 3}, {7, 4, 5, 6}};
constexpr ProductRoutes kPairProducts = MakeProductRoutes(kPairSource);

TWOFISH_AVX2_INLINE __m256i RouteProducts(__m256i y, __m256i products,
                                          const ProductRoutes& constantRoutes) {
  const ProductRoutes& m = Opaque(constantRoutes);
  const __m256i one = _mm256_shuffle_epi8(y, Broadcast(m.one));
  const __m256i first = _mm256_shuffle_epi8(products, Broadcast(m.other[0]));
  const __m256i second = _mm256_shuffle_epi8(products, Broadcast(m.other[1]));
  const __m256i third = _mm256_shuffle_epi8(products, Broadcast(m.other[2]));
  return _mm256_xor_si256(_mm256_xor_si256(one, first), _mm256_xor_si256(second, third));
}

constexpr std::uint64_t kProductMatrices[4] = {kTimes5B, kTimesEF, kTimes5B, kTimesEF};

TWOFISH_AVX2_INLINE void PairProductsGfni(__m256i y, __m256i& t0, __m256i& t1) {
  const __m256i matrices =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Opaque(kProductMatrices)));
  __m256i products;
  __asm__("vgf2p8affineqb $0, %1, %2, %0" : "=x"(products) : "x"(matrices), "x"(y));
  // One route and two word shuffles: the eight shuffles of two routes would wait on each
  // other for the two ports that shuffle.
  const __m256i t = RouteProducts(y, products, kPairProducts);
  t0 = _mm256_shuffle_epi32(t, 0x00);
  t1 = _mm256_shuffle_epi32(t, 0x55);
}

// F of the round: [T0 + T1 + K[n], T0 + 2 T1 + K[n + 1]] in both quadwords of both lanes (the
// pseudo-Hadamard transform with the subkeys), T0 = g(a) and T1 = g(b <<< 8), from T0 and T1
// each in every word: the nibble form routes the MDS terms twice to get them, which takes a
// step off the wait of the rounds on each other; the GFNI form routes once and shuffles, as
// its route shuffles would otherwise queue for the two shuffle ports.
template <bool kGfni>
TWOFISH_AVX2_INLINE __m256i F(const Chunks& chunks, __m256i ab, __m256i subkeys) {
  const __m256i y = SboxBytes(chunks, ab);
  __m256i t0, t1;
  if constexpr (kGfni) {
    PairProductsGfni(y, t0, t1);
  } else {
    PairProducts(y, t0, t1);
  }
  // T0 + K first, beside the shift of T1, and the sum kept grouped so: GCC would otherwise add
  // K to the shifted T1, a step after it.
  __m256i t0k = _mm256_add_epi32(t0, subkeys);
  __asm__("" : "+x"(t0k));
  return _mm256_add_epi32(t0k, _mm256_sllv_epi32(t1, _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1)));
}

TWOFISH_AVX2 inline __m256i Subkeys(const TwofishKey& record, unsigned n) {
  std::uint64_t pair;
  std::memcpy(&pair, record.K + n, 8);
  return _mm256_set1_epi64x(static_cast<long long>(pair));
}

// Rotations of the pair's words (0 and 1, again 2 and 3, in each lane) by counts of their
// own, 0 .. 31. AVX2 shifts a word by 32 or more to zero.
TWOFISH_AVX2_INLINE __m256i RotateLeftWords(__m256i x, int n0, int n1) {
  return _mm256_or_si256(
      _mm256_sllv_epi32(x, _mm256_setr_epi32(n0, n1, n0, n1, n0, n1, n0, n1)),
      _mm256_srlv_epi32(x, _mm256_setr_epi32(32 - n0, 32 - n1, 32 - n0, 32 - n1, 32 - n0, 32 - n1,
                                             32 - n0, 32 - n1)));
}

// A round on the pair cd: post(pre(cd) ^ F), pre and post rotating the pair's words left by
// counts of their own. Encryption's is [(c ^ F0) >>> 1, (d <<< 1) ^ F1], decryption's
// [(c <<< 1) ^ F0, (d ^ F1) >>> 1].
struct RoundShape {
  int pre[2], post[2];
  Words8 correction;  // FlipCorrection(pre, post)
};
constexpr RoundShape MakeRoundShape(const unsigned (&pre)[2], const unsigned (&post)[2]) {
  return {{static_cast<int>(pre[0]), static_cast<int>(pre[1])},
          {static_cast<int>(post[0]), static_cast<int>(post[1])},
          FlipCorrection(pre, post)};
}
constexpr unsigned kEncryptPre[2] = {0, 1}, kEncryptPost[2] = {31, 0};
constexpr unsigned kDecryptPre[2] = {1, 0}, kDecryptPost[2] = {0, 31};
constexpr RoundShape kEncrypt = MakeRoundShape(kEncryptPre, kEncryptPost);
constexpr RoundShape kDecrypt = MakeRoundShape(kDecryptPre, kDecryptPost);

template <bool kGfni>
TWOFISH_AVX2_INLINE __m256i Round(const RoundShape& shape, const Chunks& chunks, __m256i ab,
                                  __m256i cd, __m256i subkeys) {
  const __m256i before = _mm256_xor_si256(RotateLeftWords(cd, shape.pre[0], shape.pre[1]),
                                          Load(Opaque(shape.correction)));
  const __m256i f = F<kGfni>(chunks, ab, subkeys);
  return RotateLeftWords(_mm256_xor_si256(before, f), shape.post[0], shape.post[1]);
}

// The block's words 0 .. 3 in both lanes, the high lane flipped.
TWOFISH_AVX2 inline __m256i BothLanes(__m128i words) {
  return _mm256_xor_si256(_mm256_broadcastsi128_si256(words), Load(kHalves));
}

TWOFISH_AVX2 inline __m128i Load128(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// The words are little-endian as x86 reads them; r01 holds the block's words 0 and 1 in words
// 0 and 1 of both lanes, r23 its words 2 and 3. The result is the low lane's.
template <bool kGfni>
STACK_SCRUB_SEPARATE_FRAME TWOFISH_AVX2 void EncryptBlock(const unsigned char* in,
                                                          unsigned char* out,
                                                          const TwofishKey& record) {
  Chunks chunks;
  ReadChunks(record, chunks);
  const __m128i block = _mm_xor_si128(Load128(in), Load128(record.K));
  const __m256i both = BothLanes(block);
  __m256i r01 = _mm256_unpacklo_epi64(both, both), r23 = _mm256_unpackhi_epi64(both, both);
  for (unsigned n = 8; n < 40; n += 4) {
    r23 = Round<kGfni>(kEncrypt, chunks, r01, r23, Subkeys(record, n));
    r01 = Round<kGfni>(kEncrypt, chunks, r23, r01, Subkeys(record, n + 2));
  }
  const __m128i result =
      _mm_xor_si128(_mm_unpacklo_epi64(_mm256_castsi256_si128(r23), _mm256_castsi256_si128(r01)),
                    Load128(record.K + 4));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
}

template <bool kGfni>
STACK_SCRUB_SEPARATE_FRAME TWOFISH_AVX2 void DecryptBlock(const unsigned char* in,
                                                          unsigned char* out,
                                                          const TwofishKey& record) {
  Chunks chunks;
  ReadChunks(record, chunks);
  const __m128i block = _mm_xor_si128(Load128(in), Load128(record.K + 4));
  const __m256i both = BothLanes(block);
  __m256i r23 = _mm256_unpacklo_epi64(both, both), r01 = _mm256_unpackhi_epi64(both, both);
  for (unsigned n = 36; n >= 8; n -= 4) {
    r01 = Round<kGfni>(kDecrypt, chunks, r23, r01, Subkeys(record, n + 2));
    r23 = Round<kGfni>(kDecrypt, chunks, r01, r23, Subkeys(record, n));
  }
  const __m128i result =
      _mm_xor_si128(_mm_unpacklo_epi64(_mm256_castsi256_si128(r01), _mm256_castsi256_si128(r23)),
                    Load128(record.K));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
}

}  // namespace

void ScheduleConstantAvx2(const unsigned char* key, unsigned k, TwofishKey& record) {
  Schedule(key, k, record);
}

// The chunks lie in the worker's frame and in vector registers: the scrub clears both.
void EncryptConstantAvx2(const unsigned char* in, unsigned char* out, const TwofishKey& record) {
  STACK_SCRUB_ON_EXIT(kAvx2BlockDepth);
  EncryptBlock<false>(in, out, record);
}

void EncryptConstantAvx2Gfni(const unsigned char* in, unsigned char* out,
                             const TwofishKey& record) {
  STACK_SCRUB_ON_EXIT(kAvx2BlockDepth);
  EncryptBlock<true>(in, out, record);
}

void DecryptConstantAvx2(const unsigned char* in, unsigned char* out, const TwofishKey& record) {
  STACK_SCRUB_ON_EXIT(kAvx2BlockDepth);
  DecryptBlock<false>(in, out, record);
}

void DecryptConstantAvx2Gfni(const unsigned char* in, unsigned char* out,
                             const TwofishKey& record) {
  STACK_SCRUB_ON_EXIT(kAvx2BlockDepth);
  DecryptBlock<true>(in, out, record);
}

}  // namespace twofish_internal

#endif
