// Constant-time Twofish in portable C++: the key schedule writes the same record as the table
// form, and the block routines read it, without an address or a branch formed from the key or
// the block. Lookups at secret indices become scans of whole tables that keep the wanted
// entry by mask, or shifts of a packed 16-entry table; GF(2^8) products are computed
// bytewise, eight at a time in 64-bit words. Slow (microseconds a block), but it runs
// anywhere; the vector forms are the fast ones.
#include <cstdint>
#include <cstring>

#include "StackScrub.h"
#include "TwofishConstants.h"
#include "TwofishForms.h"

namespace twofish_internal {
namespace {

using U64 = std::uint64_t;

// `x` unchanged, as a value the compiler cannot see into: the masks made from secrets pass
// through it, so that no optimiser turns their arithmetic back into a branch or a
// conditional move.
inline U64 Opaque(U64 x) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(x));
#endif
  return x;
}

// All ones when a == b, else zero, without comparing: a - b is zero exactly when the top bit
// of (d | -d) is clear.
inline U64 MaskIfEqual(U64 a, U64 b) {
  const U64 d = Opaque(a ^ b);
  return ((d | (0 - d)) >> 63) - 1;
}

// All ones when bit `bit` of `x` is set, else zero.
inline U64 MaskOfBit(unsigned x, unsigned bit) { return Opaque(0 - U64{(x >> bit) & 1}); }

// --- GF(2^8), eight bytes at a time -----------------------------------------------------------

constexpr U64 kLowBits = 0x0101010101010101u;

// Each byte times x modulo the field polynomial whose low byte is `low` (x^8 + ...): the
// bytes' top bits are folded back by multiplying 0/1 bytes by `low`, which cannot carry.
template <unsigned low>
inline U64 TimesX(U64 bytes) {
  return ((bytes & (0x7F * kLowBits)) << 1) ^ (((bytes >> 7) & kLowBits) * low);
}

// powers[t] = each byte times x^t, t = 0 .. 7.
template <unsigned low>
inline void Powers(U64 bytes, U64 (&powers)[8]) {
  powers[0] = bytes;
  for (unsigned t = 1; t < 8; ++t) powers[t] = TimesX<low>(powers[t - 1]);
}

// Each byte times the constant c, from its powers.
inline U64 TimesConstant(unsigned c, const U64 (&powers)[8]) {
  U64 product = 0;
  for (unsigned t = 0; t < 8; ++t) {
    if ((c >> t) & 1) product ^= powers[t];  // c is public: a branch on it is harmless
  }
  return product;
}

constexpr unsigned kMdsLow = kMdsModulus & 0xFF;
constexpr unsigned kRsLow = kRsModulus & 0xFF;

// The MDS matrix (section 4.2) times two columns at once: bytes 0..3 of `y` are one input
// (y0 in byte 0), bytes 4..7 the other; the result holds the two output words the same way.
inline U64 MdsTimesPair(U64 y) {
  U64 powers[8];
  Powers<kMdsLow>(y, powers);
  const U64 byConstant[3] = {y, TimesConstant(0x5B, powers), TimesConstant(0xEF, powers)};
  constexpr U64 kByte = 0x000000FF000000FFu;  // byte 0 of each half
  U64 out = 0;
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned j = 0; j < 4; ++j) {
      const unsigned c = kMds[i][j];
      const U64 plane = byConstant[c == 0x01 ? 0 : c == 0x5B ? 1 : 2];
      out ^= ((plane >> (8 * j)) & kByte) << (8 * i);
    }
  }
  return out;
}

// --- q0 and q1 at a secret byte (section 4.3.5) ---------------------------------------------
// Each 4-bit permutation is packed into 64 bits, nibble n at bits 4n, and read with a shift:
// a shift by a secret count takes the same time whatever the count on the processors this
// runs on, and forms no address.

constexpr U64 Pack(const Nibbles& t) {
  U64 packed = 0;
  for (unsigned n = 0; n < 16; ++n) packed |= U64{t[n]} << (4 * n);
  return packed;
}

struct PackedPermutations {
  U64 t0, t1, t2, t3;
};
constexpr PackedPermutations kPackedQ0 = {Pack(kQ0Nibbles.t0), Pack(kQ0Nibbles.t1),
                                          Pack(kQ0Nibbles.t2), Pack(kQ0Nibbles.t3)};
constexpr PackedPermutations kPackedQ1 = {Pack(kQ1Nibbles.t0), Pack(kQ1Nibbles.t1),
                                          Pack(kQ1Nibbles.t2), Pack(kQ1Nibbles.t3)};

inline unsigned Nibble(U64 packed, unsigned n) {
  return static_cast<unsigned>(packed >> (4 * n)) & 0xF;
}

inline unsigned RotateNibble(unsigned n) { return ((n >> 1) | (n << 3)) & 0xF; }

inline unsigned ConstantQ(const PackedPermutations& t, unsigned x) {
  const unsigned a0 = x >> 4, b0 = x & 0xF;
  const unsigned a1 = a0 ^ b0, b1 = (a0 ^ RotateNibble(b0) ^ (a0 << 3)) & 0xF;
  const unsigned a2 = Nibble(t.t0, a1), b2 = Nibble(t.t1, b1);
  const unsigned a3 = a2 ^ b2, b3 = (a2 ^ RotateNibble(b2) ^ (a2 << 3)) & 0xF;
  return (Nibble(t.t3, b3) << 4) | Nibble(t.t2, a3);
}

inline unsigned ConstantQ(bool isQ1, unsigned x) {
  return ConstantQ(isQ1 ? kPackedQ1 : kPackedQ0, x);  // isQ1 is the lane's, never secret
}

// The stages of lane j for k key-word pairs, in the order of application (the last is C3).
struct Stages {
  bool isQ1[5];
  unsigned count;  // k + 1
};

Stages LaneStages(unsigned k, unsigned j) {
  Stages s{};
  unsigned n = 0;
  if (k == 4) s.isQ1[n++] = kStageAIsQ1[j];
  if (k >= 3) s.isQ1[n++] = kStageBIsQ1[j];
  s.isQ1[n++] = kStageC1IsQ1[j];
  s.isQ1[n++] = kStageC2IsQ1[j];
  s.isQ1[n++] = kStageC3IsQ1[j];
  s.count = n;
  return s;
}

const ByteTable& Q(bool isQ1) { return isQ1 ? kQ1 : kQ0; }

// --- The key schedule (section 4.3) --------------------------------------------------------

inline U64 LoadBytes(const unsigned char* p) {
  U64 x = 0;
  for (unsigned i = 0; i < 8; ++i) x |= U64{p[i]} << (8 * i);
  return x;
}

// kRsMask[r][t]: byte c all ones where bit t of RS[r][c] is set.
struct RsMasks {
  U64 m[4][8];
};
constexpr RsMasks MakeRsMasks() {
  RsMasks masks{};
  for (unsigned r = 0; r < 4; ++r)
    for (unsigned t = 0; t < 8; ++t)
      for (unsigned c = 0; c < 8; ++c)
        if ((kRs[r][c] >> t) & 1) masks.m[r][t] |= U64{0xFF} << (8 * c);
  return masks;
}
constexpr RsMasks kRsMasks = MakeRsMasks();

}  // namespace

// S-vector word i's byte r (section 4.3): RS row r times key bytes 8i .. 8i+7.
void ConstantSVector(const unsigned char* key, unsigned k, unsigned (&sv)[4][4]) {
  for (unsigned i = 0; i < k; ++i) {
    U64 powers[8];
    Powers<kRsLow>(LoadBytes(key + 8 * i), powers);
    for (unsigned r = 0; r < 4; ++r) {
      U64 sum = 0;
      for (unsigned t = 0; t < 8; ++t) sum ^= powers[t] & kRsMasks.m[r][t];
      sum ^= sum >> 32;
      sum ^= sum >> 16;
      sum ^= sum >> 8;
      sv[i][r] = static_cast<unsigned>(sum & 0xFF);
    }
  }
}

namespace {

// P[v] = G[v ^ s] for all v, over a 256-byte table held as 32 words: one conditional swap
// per bit of s, by mask. Swapping the bytes, pairs or halves inside a word exchanges the same
// indices whatever the host's byte order.
inline void XorPermute(U64 (&g)[32], unsigned s) {
  constexpr U64 kEvenBytes = 0x00FF00FF00FF00FFu, kEvenPairs = 0x0000FFFF0000FFFFu;
  const U64 m0 = MaskOfBit(s, 0), m1 = MaskOfBit(s, 1), m2 = MaskOfBit(s, 2);
  for (U64& w : g) {
    w ^= (w ^ (((w >> 8) & kEvenBytes) | ((w & kEvenBytes) << 8))) & m0;
    w ^= (w ^ (((w >> 16) & kEvenPairs) | ((w & kEvenPairs) << 16))) & m1;
    w ^= (w ^ ((w >> 32) | (w << 32))) & m2;
  }
  for (unsigned bit = 3; bit < 8; ++bit) {
    const U64 m = MaskOfBit(s, bit);
    const unsigned d = 1u << (bit - 3);
    for (unsigned w = 0; w < 32; ++w) {
      if (w & d) continue;  // w is public
      const U64 t = (g[w] ^ g[w | d]) & m;
      g[w] ^= t;
      g[w | d] ^= t;
    }
  }
}

// Lane j's key-dependent S-box for all 256 bytes: x runs through the stages, each but the
// last followed by an XOR with l[i]. Built from the last stage backwards, so that every
// lookup is at a public index: if G is the chain after stage i, the chain from stage i on is
// y -> G[stage_i(y) ^ l_i], which is G permuted by XOR with l_i (by masks) and then read at
// the public index stage_i(y).
void SboxLane(const Stages& stages, const unsigned* l, unsigned char (&sbox)[256]) {
  U64 g[32];
  std::memcpy(g, Q(stages.isQ1[stages.count - 1]).data(), sizeof g);
  for (unsigned i = stages.count - 1; i-- > 0;) {
    XorPermute(g, l[i]);
    unsigned char permuted[256];
    std::memcpy(permuted, g, sizeof permuted);
    const ByteTable& stage = Q(stages.isQ1[i]);
    for (unsigned y = 0; y < 256; ++y) sbox[y] = permuted[stage[y]];
    std::memcpy(g, sbox, sizeof g);
  }
}

// S[j][x] = MDS column j times lane j's S-box byte of x.
void FoldColumn(unsigned j, const unsigned char (&sbox)[256], Word (&column)[256]) {
  for (unsigned x = 0; x < 256; x += 8) {
    U64 y;
    std::memcpy(&y, sbox + x, 8);
    U64 powers[8];
    Powers<kMdsLow>(y, powers);
    const U64 byConstant[3] = {y, TimesConstant(0x5B, powers), TimesConstant(0xEF, powers)};
    unsigned char planes[3][8];
    for (unsigned p = 0; p < 3; ++p) std::memcpy(planes[p], &byConstant[p], 8);
    for (unsigned e = 0; e < 8; ++e) {
      Word word = 0;
      for (unsigned i = 0; i < 4; ++i) {
        const unsigned c = kMds[i][j];
        word |= Word{planes[c == 0x01 ? 0 : c == 0x5B ? 1 : 2][e]} << (8 * i);
      }
      column[x + e] = word;
    }
  }
}

inline Word RotateLeft(Word x, unsigned n) { return (x << n) | (x >> (32 - n)); }
inline Word RotateRight(Word x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// h (section 4.3.2) of the word whose four bytes equal `x` (public), with the key words of
// parity `offset`, highest first.
Word SubkeyH(unsigned x, const unsigned char* key, unsigned k, unsigned offset) {
  U64 y = 0;
  for (unsigned j = 0; j < 4; ++j) {
    const Stages stages = LaneStages(k, j);
    unsigned v = Q(stages.isQ1[0])[x] ^ key[8 * (k - 1) + 4 * offset + j];  // public index
    for (unsigned i = 1; i < stages.count - 1; ++i) {
      v = ConstantQ(stages.isQ1[i], v) ^ key[8 * (k - 1 - i) + 4 * offset + j];
    }
    y |= U64{ConstantQ(stages.isQ1[stages.count - 1], v)} << (8 * j);
  }
  return static_cast<Word>(MdsTimesPair(y));
}

STACK_SCRUB_SEPARATE_FRAME void Schedule(const unsigned char* key, unsigned k, TwofishKey& record) {
  unsigned sv[4][4];
  ConstantSVector(key, k, sv);

  // K[2i] = A + B, K[2i + 1] = (A + 2B) <<< 9, A = h(2i rho, Me), B = h((2i + 1) rho, Mo) <<< 8.
  for (unsigned i = 0; i < 20; ++i) {
    const Word a = SubkeyH(2 * i, key, k, 0);
    const Word b = RotateLeft(SubkeyH(2 * i + 1, key, k, 1), 8);
    record.K[2 * i] = a + b;
    record.K[2 * i + 1] = RotateLeft(a + 2 * b, 9);
  }

  // Lane j XORs byte j of S-vector word 0 first, then of word 1, ...
  for (unsigned j = 0; j < 4; ++j) {
    unsigned l[4];
    for (unsigned i = 0; i < k; ++i) l[i] = sv[i][j];
    unsigned char sbox[256];
    SboxLane(LaneStages(k, j), l, sbox);
    FoldColumn(j, sbox, record.S[j]);
  }
}

// --- The block routines (section 4.1) ------------------------------------------------------

// The four S-boxes, read back from the record: bytes 8w .. 8w+7 of lane j's S-box are
// word w of row j, byte 8w + e in bits 8e.
struct Sboxes {
  U64 w[4][32];
};

void ReadSboxes(const TwofishKey& record, Sboxes& s) {
  for (unsigned j = 0; j < 4; ++j) {
    const unsigned shift = 8 * kSboxBytePosition[j];
    for (unsigned w = 0; w < 32; ++w) {
      U64 word = 0;
      for (unsigned e = 0; e < 8; ++e)
        word |= U64{(record.S[j][8 * w + e] >> shift) & 0xFF} << (8 * e);
      s.w[j][w] = word;
    }
  }
}

// T0 = g(a) and T1 = g(b <<< 8): every word of the four S-boxes is read, and the two wanted
// entries of each are kept by mask; then the MDS product of both at once.
inline void GPair(const Sboxes& s, Word a, Word b, Word& t0, Word& t1) {
  const Word rb = RotateLeft(b, 8);
  U64 kept[4][2] = {};
  for (unsigned w = 0; w < 32; ++w) {
    for (unsigned j = 0; j < 4; ++j) {
      const U64 word = s.w[j][w];
      kept[j][0] |= word & MaskIfEqual(w, (a >> (8 * j + 3)) & 0x1F);
      kept[j][1] |= word & MaskIfEqual(w, (rb >> (8 * j + 3)) & 0x1F);
    }
  }
  U64 y = 0;
  for (unsigned j = 0; j < 4; ++j) {
    y |= ((kept[j][0] >> (8 * ((a >> (8 * j)) & 7))) & 0xFF) << (8 * j);
    y |= ((kept[j][1] >> (8 * ((rb >> (8 * j)) & 7))) & 0xFF) << (8 * j + 32);
  }
  const U64 t = MdsTimesPair(y);
  t0 = static_cast<Word>(t);
  t1 = static_cast<Word>(t >> 32);
}

inline Word LoadLittleEndian(const unsigned char* p) {
  return Word{p[0]} | Word{p[1]} << 8 | Word{p[2]} << 16 | Word{p[3]} << 24;
}

inline void StoreLittleEndian(unsigned char* p, Word x) {
  p[0] = static_cast<unsigned char>(x);
  p[1] = static_cast<unsigned char>(x >> 8);
  p[2] = static_cast<unsigned char>(x >> 16);
  p[3] = static_cast<unsigned char>(x >> 24);
}

STACK_SCRUB_SEPARATE_FRAME void EncryptBlock(const unsigned char* in, unsigned char* out,
                                             const TwofishKey& record) {
  Sboxes s;
  ReadSboxes(record, s);
  Word r[4];
  for (unsigned i = 0; i < 4; ++i) r[i] = LoadLittleEndian(in + 4 * i) ^ record.K[i];
  for (unsigned n = 8; n < 40; n += 2) {
    // Rounds alternate between the halves: (r0, r1) act on (r2, r3), then the other way.
    const unsigned f = (n / 2) & 1 ? 2 : 0, o = 2 - f;  // public
    Word t0, t1;
    GPair(s, r[f], r[f + 1], t0, t1);
    r[o] = RotateRight(r[o] ^ (t0 + t1 + record.K[n]), 1);
    r[o + 1] = RotateLeft(r[o + 1], 1) ^ (t0 + 2 * t1 + record.K[n + 1]);
  }
  for (unsigned i = 0; i < 4; ++i) {
    StoreLittleEndian(out + 4 * i, r[(i + 2) & 3] ^ record.K[4 + i]);
  }
}

STACK_SCRUB_SEPARATE_FRAME void DecryptBlock(const unsigned char* in, unsigned char* out,
                                             const TwofishKey& record) {
  Sboxes s;
  ReadSboxes(record, s);
  Word r[4];
  for (unsigned i = 0; i < 4; ++i) r[(i + 2) & 3] = LoadLittleEndian(in + 4 * i) ^ record.K[4 + i];
  for (unsigned n = 38; n >= 8; n -= 2) {
    const unsigned f = (n / 2) & 1 ? 2 : 0, o = 2 - f;  // public
    Word t0, t1;
    GPair(s, r[f], r[f + 1], t0, t1);
    r[o] = RotateLeft(r[o], 1) ^ (t0 + t1 + record.K[n]);
    r[o + 1] = RotateRight(r[o + 1] ^ (t0 + 2 * t1 + record.K[n + 1]), 1);
  }
  for (unsigned i = 0; i < 4; ++i) StoreLittleEndian(out + 4 * i, r[i] ^ record.K[i]);
}

}  // namespace

void ScheduleConstantPortable(const unsigned char* key, unsigned k, TwofishKey& record) {
  Schedule(key, k, record);
}

// The S-box bytes lie in the worker's frame and in registers: the scrub clears both.
void EncryptConstantPortable(const unsigned char* in, unsigned char* out,
                             const TwofishKey& record) {
  STACK_SCRUB_ON_EXIT(kConstantBlockDepth);
  EncryptBlock(in, out, record);
}

void DecryptConstantPortable(const unsigned char* in, unsigned char* out,
                             const TwofishKey& record) {
  STACK_SCRUB_ON_EXIT(kConstantBlockDepth);
  DecryptBlock(in, out, record);
}

}  // namespace twofish_internal
