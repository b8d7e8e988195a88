// The fixed tables of Twofish, derived at compile time from the paper's definitions and
// checked against its published entries: q0 and q1 from their 4-bit permutations, the MDS and
// RS matrices and their column tables. Shared by the table form and the constant-time forms.
#pragma once

#include <array>
#include <cstdint>

namespace twofish_internal {

using Byte = std::uint8_t;
using Word = std::uint32_t;
using ByteTable = std::array<Byte, 256>;
using WordTable = std::array<Word, 256>;
using Nibbles = std::array<Byte, 16>;

// --- The permutations q0 and q1 (paper, section 4.3.5) ----------------------------------------
// Each is built from four fixed 4-bit permutations t0..t3: the byte is split into nibbles,
// mixed, passed through t0/t1, mixed again and passed through t2/t3.

struct NibblePermutations {
  Nibbles t0, t1, t2, t3;
};

// clang-format off
constexpr NibblePermutations kQ0Nibbles = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4}},
    {{0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD}},
    {{0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1}},
    {{0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}}};
constexpr NibblePermutations kQ1Nibbles = {
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5}},
    {{0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8}},
    {{0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF}},
    {{0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};
// clang-format on

constexpr unsigned RotateNibbleRight(unsigned nibble) {
  return ((nibble >> 1) | (nibble << 3)) & 0xF;
}

constexpr ByteTable MakeQ(const NibblePermutations& t) {
  ByteTable q{};
  for (unsigned x = 0; x < 256; ++x) {
    const unsigned a0 = x >> 4, b0 = x & 0xF;
    const unsigned a1 = a0 ^ b0, b1 = (a0 ^ RotateNibbleRight(b0) ^ (a0 << 3)) & 0xF;
    const unsigned a2 = t.t0[a1], b2 = t.t1[b1];
    const unsigned a3 = a2 ^ b2, b3 = (a2 ^ RotateNibbleRight(b2) ^ (a2 << 3)) & 0xF;
    const unsigned a4 = t.t2[a3], b4 = t.t3[b3];
    q[x] = static_cast<Byte>((b4 << 4) | a4);
  }
  return q;
}

constexpr ByteTable kQ0 = MakeQ(kQ0Nibbles);
constexpr ByteTable kQ1 = MakeQ(kQ1Nibbles);

static_assert(kQ0[0] == 0xA9 && kQ0[1] == 0x67 && kQ0[2] == 0xB3 && kQ0[3] == 0xE8, "q0");
static_assert(kQ1[0] == 0x75 && kQ1[1] == 0xF3 && kQ1[2] == 0xC6 && kQ1[3] == 0xF4, "q1");

constexpr bool IsPermutation(const ByteTable& q) {
  bool seen[256] = {};
  for (unsigned x = 0; x < 256; ++x) {
    if (seen[q[x]]) return false;
    seen[q[x]] = true;
  }
  return true;
}
static_assert(IsPermutation(kQ0) && IsPermutation(kQ1), "q0 and q1 are permutations");

// --- GF(2^8) column tables (paper, sections 4.2 and 4.3) --------------------------------------

// a * b in GF(2^8) with the field polynomial `modulus` (x^8 term included).
constexpr unsigned GfMultiply(unsigned a, unsigned b, unsigned modulus) {
  unsigned product = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= a;
    a <<= 1;
    if (a & 0x100) a ^= modulus;
  }
  return product;
}

// Entry x is the word whose byte i (byte 0 least significant) is column[i] * x.
constexpr WordTable MakeColumnTable(const std::array<Byte, 4>& column, unsigned modulus) {
  WordTable table{};
  for (unsigned x = 0; x < 256; ++x) {
    Word word = 0;
    for (unsigned i = 0; i < 4; ++i) word |= Word{GfMultiply(column[i], x, modulus)} << (8 * i);
    table[x] = word;
  }
  return table;
}

// The MDS matrix of section 4.2, over GF(2^8) modulo x^8 + x^6 + x^5 + x^3 + 1.
constexpr unsigned kMdsModulus = 0x169;
// clang-format off
constexpr Byte kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B},
    {0x5B, 0xEF, 0xEF, 0x01},
    {0xEF, 0x5B, 0x01, 0xEF},
    {0xEF, 0x01, 0xEF, 0x5B}};
// clang-format on

constexpr WordTable MakeMdsColumn(unsigned j) {
  return MakeColumnTable({{kMds[0][j], kMds[1][j], kMds[2][j], kMds[3][j]}}, kMdsModulus);
}

constexpr std::array<WordTable, 4> kMdsColumns = {
    {MakeMdsColumn(0), MakeMdsColumn(1), MakeMdsColumn(2), MakeMdsColumn(3)}};

static_assert(kMdsColumns[0][1] == 0xEFEF5B01, "MDS0[1]");
static_assert(kMdsColumns[1][1] == 0x015BEFEF && kMdsColumns[2][1] == 0xEF01EF5B &&
                  kMdsColumns[3][1] == 0x5BEF015B,
              "MDS1..3 hold the other matrix columns");
static_assert(kMdsColumns[0][2] == 0xB7B7B602, "0x5B * 2 and 0xEF * 2 reduce modulo 0x169");

// The RS matrix of section 4.3, over GF(2^8) modulo x^8 + x^6 + x^3 + x^2 + 1.
constexpr unsigned kRsModulus = 0x14D;
// clang-format off
constexpr Byte kRs[4][8] = {
    {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};
// clang-format on

constexpr WordTable MakeRsColumn(unsigned j) {
  return MakeColumnTable({{kRs[0][j], kRs[1][j], kRs[2][j], kRs[3][j]}}, kRsModulus);
}

constexpr std::array<WordTable, 8> kRsColumns = {{MakeRsColumn(0), MakeRsColumn(1), MakeRsColumn(2),
                                                  MakeRsColumn(3), MakeRsColumn(4), MakeRsColumn(5),
                                                  MakeRsColumn(6), MakeRsColumn(7)}};

static_assert(kRsColumns[0][1] == 0xA402A401, "RS0[1]");
static_assert(kRsColumns[7][1] == 0x0319E59E, "RS7[1] is the last matrix column");
static_assert(kRsColumns[0][2] == 0x05040502, "0xA4 * 2 reduces modulo 0x14D");

// GF2P8AFFINEQB's matrix for y -> c * y in the MDS field: byte 7 - i of the matrix is row i,
// whose bit k is bit i of c * x^k.
constexpr std::uint64_t AffineTimes(unsigned c) {
  std::uint64_t matrix = 0;
  for (unsigned i = 0; i < 8; ++i) {
    unsigned row = 0;
    for (unsigned k = 0; k < 8; ++k) row |= ((GfMultiply(c, 1u << k, kMdsModulus) >> i) & 1) << k;
    matrix |= std::uint64_t{row} << (8 * (7 - i));
  }
  return matrix;
}
constexpr std::uint64_t kTimes5B = AffineTimes(0x5B), kTimesEF = AffineTimes(0xEF);

// Where lane j's own S-box byte sits in its column word S[j][x]: the row of column j of the
// MDS matrix that holds 01 (0, 3, 2, 1). The constant-time block routines read the S-box
// bytes back from the record there.
constexpr unsigned kSboxBytePosition[4] = {0, 3, 2, 1};

// How the vector forms that hold the S-box bytes y and their products [5B * y, EF * y] (5B * y_j
// at byte j, EF * y_j at byte 8 + j) route the MDS terms into words: for row i of output word
// w, `one` names the byte of y its 01 term is, and other[0..2] the bytes of the products its
// three terms of 5B or EF are (every row of the matrix has one 01 and three others);
// source[w][j] is the byte that holds y_j for word w. Bytes routed nowhere are 0x80, which
// PSHUFB reads as zero.
struct ProductRoutes {
  std::array<Byte, 16> one;
  std::array<Byte, 16> other[3];
};
template <unsigned kWords>
constexpr ProductRoutes MakeProductRoutes(const unsigned (&source)[kWords][4]) {
  ProductRoutes routes{};
  for (Byte& b : routes.one) b = 0x80;
  for (auto& route : routes.other)
    for (Byte& b : route) b = 0x80;
  for (unsigned w = 0; w < kWords; ++w) {
    for (unsigned i = 0; i < 4; ++i) {
      unsigned others = 0;
      for (unsigned j = 0; j < 4; ++j) {
        const unsigned c = kMds[i][j];
        if (c == 0x01) {
          routes.one[4 * w + i] = static_cast<Byte>(source[w][j]);
        } else {
          routes.other[others++][4 * w + i] = static_cast<Byte>(source[w][j] + (c == 0xEF ? 8 : 0));
        }
      }
    }
  }
  return routes;
}
static_assert(kMds[0][0] == 1 && kMds[3][1] == 1 && kMds[2][2] == 1 && kMds[1][3] == 1,
              "the 01 entries of the MDS columns");

// The permutation stages of h (section 4.3.2) per byte lane j: true where the stage is q1.
// Stage A runs only for 256-bit keys, B for 192 and 256; C1, C2, C3 always.
constexpr bool kStageAIsQ1[4] = {true, false, false, true};
constexpr bool kStageBIsQ1[4] = {true, true, false, false};
constexpr bool kStageC1IsQ1[4] = {false, true, false, true};
constexpr bool kStageC2IsQ1[4] = {false, false, true, true};
constexpr bool kStageC3IsQ1[4] = {true, false, true, false};

}  // namespace twofish_internal
