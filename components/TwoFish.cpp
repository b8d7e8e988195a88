// The Twofish key schedule, block routines and class. The fixed tables (q0, q1, the MDS and
// RS column tables) are derived at compile time from the paper's definitions and checked
// against its published entries; nothing is computed at start-up.
#include <SecureBlocks/TwoFish.h>

#include <array>
#include <cstring>

#include <SecureBlocks/SecureMemory.h>

#include "StackScrub.h"
#include "TwofishDetail.h"
#include "twofish/TwofishConstants.h"
#include "twofish/TwofishForms.h"

namespace {

using twofish_internal::Byte;
using twofish_internal::ByteTable;
using twofish_internal::kMdsColumns;
using twofish_internal::kQ0;
using twofish_internal::kQ1;
using twofish_internal::kRsColumns;
using twofish_internal::Word;
using twofish_internal::WordTable;

// --- The function h (section 4.3.2) ------------------------------------------------------------
// Byte lane j runs through up to five stages of q0/q1, A (k = 4 only), B (k >= 3), C1, C2 and
// C3, each but C3 followed by an XOR with one byte, and then through column j of the MDS
// matrix. The last stage and the MDS column are folded into one table per lane, because
// nothing comes between them: kFinal[j][y] = MDSj[C3_j(y)].

// q0 and q1 widened to words for the loops of the schedule: an index that is a whole word
// needs no zero extension between the stages of a lane.
constexpr WordTable Widen(const ByteTable& q) {
  WordTable table{};
  for (unsigned x = 0; x < 256; ++x) table[x] = q[x];
  return table;
}
constexpr WordTable kQ0Words = Widen(kQ0);
constexpr WordTable kQ1Words = Widen(kQ1);

constexpr const WordTable* kStageA[4] = {&kQ1Words, &kQ0Words, &kQ0Words, &kQ1Words};
constexpr const WordTable* kStageB[4] = {&kQ1Words, &kQ1Words, &kQ0Words, &kQ0Words};
constexpr const WordTable* kStageC1[4] = {&kQ0Words, &kQ1Words, &kQ0Words, &kQ1Words};
constexpr const WordTable* kStageC2[4] = {&kQ0Words, &kQ0Words, &kQ1Words, &kQ1Words};
constexpr const ByteTable* kStageC3[4] = {&kQ1, &kQ0, &kQ1, &kQ0};

constexpr WordTable MakeFinal(unsigned j) {
  WordTable table{};
  for (unsigned y = 0; y < 256; ++y) table[y] = kMdsColumns[j][(*kStageC3[j])[y]];
  return table;
}

constexpr std::array<WordTable, 4> kFinal = {
    {MakeFinal(0), MakeFinal(1), MakeFinal(2), MakeFinal(3)}};

static_assert(kFinal[0][0] == kMdsColumns[0][0x75] && kFinal[1][0] == kMdsColumns[1][0xA9],
              "the folded tables are q then MDS");

// The bytes that the lanes of h XOR, in the order of application: l[j][i] is the i-th byte
// of lane j (held in a word). For the subkeys they come from the key words of one parity,
// highest first; for the key-dependent S-boxes from the S-vector words, word 0 first.
using LaneBytes = Word[4][4];

// Lane j of h (section 4.3.2) on the byte x with the k bytes l[0..k-1], XORed in this order
// after the stages A/B/C1/C2 that run for this k; the result is lane j's MDS column word.
template <unsigned k, unsigned j>
inline Word Lane(Word x, const Word* l) {
  if constexpr (k == 4) x = (*kStageA[j])[x] ^ l[k - 4];
  if constexpr (k >= 3) x = (*kStageB[j])[x] ^ l[k - 3];
  x = (*kStageC1[j])[x] ^ l[k - 2];
  x = (*kStageC2[j])[x] ^ l[k - 1];
  return kFinal[j][x];
}

inline Word RotateLeft(Word x, unsigned n) { return (x << n) | (x >> (32 - n)); }
inline Word RotateRight(Word x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// The key words of parity `offset` (0: M0, M2, ...; 1: M1, M3, ...) enter h highest first,
// so lane j XORs key bytes 8(k-1) + 4o + j, ..., 8 + 4o + j, 4o + j.
template <unsigned k>
inline void KeyLaneBytes(const unsigned char* key, unsigned offset, LaneBytes& l) {
  for (unsigned j = 0; j < 4; ++j)
    for (unsigned i = 0; i < k; ++i) l[j][i] = key[8 * (k - 1 - i) + 4 * offset + j];
}

// h itself: the XOR of the four lanes, lane j starting from byte j of x.
template <unsigned k>
inline Word H(Word x, const LaneBytes& l) {
  return Lane<k, 0>(x & 0xFF, l[0]) ^ Lane<k, 1>((x >> 8) & 0xFF, l[1]) ^
         Lane<k, 2>((x >> 16) & 0xFF, l[2]) ^ Lane<k, 3>(x >> 24, l[3]);
}

// GCC's loop vectoriser (on at -O3) turns the table-building loops into emulated gathers
// that run several times slower than the scalar loads; it is turned off for them.
#if defined(__GNUC__) && !defined(__clang__)
#define TWOFISH_SCALAR_LOOPS __attribute__((optimize("no-tree-vectorize")))
#else
#define TWOFISH_SCALAR_LOOPS
#endif

// The schedule computes h lane by lane rather than through H, so that a lane's k bytes stay
// in registers and each loop is a few loads and XORs per entry.

// Lane j of h for the 40 subkey inputs (section 4.3.4): h(2i * rho, Me) into A[i] and
// h((2i + 1) * rho, Mo) into B[i], XORed onto what the other lanes left there.
template <unsigned k, unsigned j>
TWOFISH_SCALAR_LOOPS inline void SubkeyLane(const LaneBytes& even, const LaneBytes& odd, Word* A,
                                            Word* B) {
  for (Word i = 0; i < 20; ++i) {
    A[i] ^= Lane<k, j>(2 * i, even[j]);
    B[i] ^= Lane<k, j>(2 * i + 1, odd[j]);
  }
}

// Column j of the key-dependent S-boxes times the MDS matrix (section 4.3.3), fully keyed:
// column[x] is lane j of h(x * rho, (S-vector word k-1, ..., S-vector word 0)).
template <unsigned k, unsigned j>
TWOFISH_SCALAR_LOOPS inline void SboxLane(const LaneBytes& sv, Word* column) {
  const Word* l = sv[j];
  // Four entries a step: the loop's own count and branch are a third of the work otherwise.
  for (Word x = 0; x < 256; x += 4) {
    column[x] = Lane<k, j>(x, l);
    column[x + 1] = Lane<k, j>(x + 1, l);
    column[x + 2] = Lane<k, j>(x + 2, l);
    column[x + 3] = Lane<k, j>(x + 3, l);
  }
}

// The first stage of lane j for this k: A when k = 4, B when k = 3, C1 when k = 2.
template <unsigned k, unsigned j>
constexpr const WordTable* kFirstStage = k == 4   ? kStageA[j]
                                         : k == 3 ? kStageB[j]
                                                  : kStageC1[j];

// Lane j of h from its first XOR on: the stages after the first and the MDS column.
template <unsigned k, unsigned j>
inline Word LaneAfterFirst(Word y, const Word* l) {
  if constexpr (k == 4) y = (*kStageB[j])[y] ^ l[1];
  if constexpr (k >= 3) y = (*kStageC1[j])[y] ^ l[k - 2];
  y = (*kStageC2[j])[y] ^ l[k - 1];
  return kFinal[j][y];
}

// Columns i and j at once, each as SboxLane makes one: the two lanes start with the same
// permutation, so they share its lookup.
template <unsigned k, unsigned i, unsigned j>
TWOFISH_SCALAR_LOOPS inline void SboxLanes(const LaneBytes& sv, TwofishKey& record) {
  static_assert(kFirstStage<k, i> == kFirstStage<k, j>, "the lanes share their first stage");
  const WordTable& first = *kFirstStage<k, i>;
  const Word* li = sv[i];
  const Word* lj = sv[j];
  Word* ci = record.S[i];
  Word* cj = record.S[j];
  for (Word x = 0; x < 256; x += 2) {  // two entries a step, as SboxLane takes four
    const Word y0 = first[x], y1 = first[x + 1];
    ci[x] = LaneAfterFirst<k, i>(y0 ^ li[0], li);
    cj[x] = LaneAfterFirst<k, j>(y0 ^ lj[0], lj);
    ci[x + 1] = LaneAfterFirst<k, i>(y1 ^ li[0], li);
    cj[x + 1] = LaneAfterFirst<k, j>(y1 ^ lj[0], lj);
  }
}

// The key schedule of section 4.3 for k = length / 8 key-word pairs. Reads key bytes
// 0 .. 8k-1 only; writes every word of the record.
template <unsigned k>
STACK_SCRUB_SEPARATE_FRAME TWOFISH_SCALAR_LOOPS void Schedule(const unsigned char* key,
                                                              TwofishKey& record) {
  // S-vector words (section 4.3): RS times key bytes 8i .. 8i+7. sv[j][i] is byte j of
  // S-vector word i, the i-th byte that lane j of the key-dependent S-box XORs.
  LaneBytes sv;
  for (unsigned i = 0; i < k; ++i) {
    const unsigned char* m = key + 8 * i;
    const Word word = kRsColumns[0][m[0]] ^ kRsColumns[1][m[1]] ^ kRsColumns[2][m[2]] ^
                      kRsColumns[3][m[3]] ^ kRsColumns[4][m[4]] ^ kRsColumns[5][m[5]] ^
                      kRsColumns[6][m[6]] ^ kRsColumns[7][m[7]];
    for (unsigned j = 0; j < 4; ++j) sv[j][i] = (word >> (8 * j)) & 0xFF;
  }

  // The expanded key words (section 4.3.4): K[2i] = A + B, K[2i + 1] = (A + 2B) <<< 9 with
  // A = h(2i * rho, Me) and B = h((2i + 1) * rho, Mo) <<< 8.
  LaneBytes even, odd;
  KeyLaneBytes<k>(key, 0, even);
  KeyLaneBytes<k>(key, 1, odd);
  Word A[20] = {}, B[20] = {};
  SubkeyLane<k, 0>(even, odd, A, B);
  SubkeyLane<k, 1>(even, odd, A, B);
  SubkeyLane<k, 2>(even, odd, A, B);
  SubkeyLane<k, 3>(even, odd, A, B);
  for (unsigned i = 0; i < 20; ++i) {
    const Word b = RotateLeft(B[i], 8);
    record.K[2 * i] = A[i] + b;
    record.K[2 * i + 1] = RotateLeft(A[i] + 2 * b, 9);
  }

  // With two bytes a lane, lanes 0 and 2 (and 1 and 3) share their first permutation C1
  // and have the registers to run together; with more bytes a lane runs alone.
  if constexpr (k == 2) {
    SboxLanes<k, 0, 2>(sv, record);
    SboxLanes<k, 1, 3>(sv, record);
  } else {
    SboxLane<k, 0>(sv, record.S[0]);
    SboxLane<k, 1>(sv, record.S[1]);
    SboxLane<k, 2>(sv, record.S[2]);
    SboxLane<k, 3>(sv, record.S[3]);
  }
}

// --- The block routines (section 4.1) ----------------------------------------------------------

inline Word LoadLittleEndian(const unsigned char* p) {
  return Word{p[0]} | Word{p[1]} << 8 | Word{p[2]} << 16 | Word{p[3]} << 24;
}

inline void StoreLittleEndian(unsigned char* p, Word x) {
  p[0] = static_cast<unsigned char>(x);
  p[1] = static_cast<unsigned char>(x >> 8);
  p[2] = static_cast<unsigned char>(x >> 16);
  p[3] = static_cast<unsigned char>(x >> 24);
}

// g(x) and g(x <<< 8), the latter selecting the bytes directly instead of rotating.
inline Word G0(const TwofishKey& record, Word x) {
  return record.S[0][x & 0xFF] ^ record.S[1][(x >> 8) & 0xFF] ^ record.S[2][(x >> 16) & 0xFF] ^
         record.S[3][x >> 24];
}
inline Word G1(const TwofishKey& record, Word x) {
  return record.S[0][x >> 24] ^ record.S[1][x & 0xFF] ^ record.S[2][(x >> 8) & 0xFF] ^
         record.S[3][(x >> 16) & 0xFF];
}

// Gives back `x` unchanged, but as a value the compiler cannot see into, so a sum written
// around it keeps the grouping it was written with (GCC's reassociation would otherwise add
// the two g results first, which is longer on the critical path). It emits no instruction.
inline Word KeepGrouped(Word x) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(x));
#endif
  return x;
}

// One round: F of (a, b) with the pseudo-Hadamard transform (section 4.1) and subkeys K[n],
// K[n + 1], applied to (c, d); the caller exchanges the roles of the halves between rounds.
// The sums are grouped for latency, which modular addition allows without changing a bit:
// in encryption b is ready one step before a (it was finished without the final rotation),
// so T1's sums with the subkeys are formed while g(a) is still loading, and T0 comes last.
// (On an AMD Zen 4 with GCC 12 this gained about 1% in encryption and 5% in decryption.)
inline void EncryptRound(const TwofishKey& record, Word a, Word b, Word& c, Word& d, unsigned n) {
  const Word t1 = G1(record, b);
  const Word t0 = G0(record, a);
  c = RotateRight(c ^ (t0 + KeepGrouped(t1 + record.K[n])), 1);
  d = RotateLeft(d, 1) ^ (t0 + KeepGrouped(2 * t1 + record.K[n + 1]));
}

// In decryption a is the half that was finished first, so T0's sums are formed early and
// T1 comes last.
inline void DecryptRound(const TwofishKey& record, Word a, Word b, Word& c, Word& d, unsigned n) {
  const Word t0 = G0(record, a);
  const Word t1 = G1(record, b);
  c = RotateLeft(c, 1) ^ (KeepGrouped(t0 + record.K[n]) + t1);
  d = RotateRight(d ^ (KeepGrouped(t0 + record.K[n + 1]) + 2 * t1), 1);
}

// The block routines proper. Out of line, so that their spills (at some optimisation levels
// the compilers keep a state word or the output block on the stack) lie in a frame of their
// own just below the public functions', which clear it after the call.
STACK_SCRUB_SEPARATE_FRAME void EncryptBlock(const unsigned char* in, unsigned char* out,
                                             const TwofishKey& record) {
  Word r0 = LoadLittleEndian(in) ^ record.K[0];
  Word r1 = LoadLittleEndian(in + 4) ^ record.K[1];
  Word r2 = LoadLittleEndian(in + 8) ^ record.K[2];
  Word r3 = LoadLittleEndian(in + 12) ^ record.K[3];
  for (unsigned n = 8; n < 40; n += 4) {
    EncryptRound(record, r0, r1, r2, r3, n);
    EncryptRound(record, r2, r3, r0, r1, n + 2);
  }
  // The paper's final swap is undone by taking the halves in the other order.
  StoreLittleEndian(out, r2 ^ record.K[4]);
  StoreLittleEndian(out + 4, r3 ^ record.K[5]);
  StoreLittleEndian(out + 8, r0 ^ record.K[6]);
  StoreLittleEndian(out + 12, r1 ^ record.K[7]);
}

STACK_SCRUB_SEPARATE_FRAME void DecryptBlock(const unsigned char* in, unsigned char* out,
                                             const TwofishKey& record) {
  Word r0 = LoadLittleEndian(in + 8) ^ record.K[6];
  Word r1 = LoadLittleEndian(in + 12) ^ record.K[7];
  Word r2 = LoadLittleEndian(in) ^ record.K[4];
  Word r3 = LoadLittleEndian(in + 4) ^ record.K[5];
  for (unsigned n = 36; n >= 8; n -= 4) {
    DecryptRound(record, r2, r3, r0, r1, n + 2);
    DecryptRound(record, r0, r1, r2, r3, n);
  }
  StoreLittleEndian(out, r0 ^ record.K[0]);
  StoreLittleEndian(out + 4, r1 ^ record.K[1]);
  StoreLittleEndian(out + 8, r2 ^ record.K[2]);
  StoreLittleEndian(out + 12, r3 ^ record.K[3]);
}

// The stack alone after a block routine, whose registers may keep the block (it is in the
// caller's buffers anyway) because clearing them costs more than 5% of a block: zeroes the
// frame of the out-of-line routine just called. On x86-64 System V that frame lies within the
// 128-byte red zone below the stack pointer, which signal delivery leaves alone, so a few
// stores do it; elsewhere, and in unoptimised builds whose frames are larger, the full scrub
// runs.
SECUREBLOCKS_ALWAYS_INLINE void ScrubBlockFrame() noexcept {
  if (stack_scrub::ScrubOnExit::nesting != 0) return;  // inside a scrubbed operation, or held back
#if SECUREBLOCKS_SCRUB_SYSV_X86_64 && defined(__OPTIMIZE__)
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n"
      "movups %%xmm0, -16(%%rsp)\n  movups %%xmm0, -32(%%rsp)\n"
      "movups %%xmm0, -48(%%rsp)\n  movups %%xmm0, -64(%%rsp)\n"
      "movups %%xmm0, -80(%%rsp)\n  movups %%xmm0, -96(%%rsp)\n"
      "movups %%xmm0, -112(%%rsp)\n  movups %%xmm0, -128(%%rsp)\n"
      :
      :
      : "xmm0", "memory");
#else
  stack_scrub::ScrubFromHere(128 * stack_scrub::kBuildFactor);
#endif
}

}  // namespace

namespace twofish_internal {

void ScheduleTables(const unsigned char* key, unsigned k, TwofishKey& record) {
  switch (k) {
    case 2:
      Schedule<2>(key, record);
      return;
    case 3:
      Schedule<3>(key, record);
      return;
    default:
      Schedule<4>(key, record);
      return;
  }
}

void EncryptTables(const unsigned char* in, unsigned char* out, const TwofishKey& record) {
  EncryptBlock(in, out, record);
  ScrubBlockFrame();
}

void DecryptTables(const unsigned char* in, unsigned char* out, const TwofishKey& record) {
  DecryptBlock(in, out, record);
  ScrubBlockFrame();
}

}  // namespace twofish_internal

int twofish_schedule(const unsigned char* key, int length, int rounds, TwofishKey& record) {
  const twofish_internal::FormFunctions& form = *twofish_internal::g_forms.Resolved();
  STACK_SCRUB_ON_EXIT(form.scheduleDepth);
  if (rounds != 0 && rounds != 16) return 4;
  if (length != 16 && length != 24 && length != 32) return 3;
  form.schedule(key, static_cast<unsigned>(length) / 8, record);
  return 0;
}

// Tail calls: the form's routine takes this frame's place and runs its own scrub.
void twofish_encrypt_block(const unsigned char* in, unsigned char* out, const TwofishKey& record) {
  twofish_internal::g_forms.Active()->encrypt(in, out, record);
}

void twofish_decrypt_block(const unsigned char* in, unsigned char* out, const TwofishKey& record) {
  twofish_internal::g_forms.Active()->decrypt(in, out, record);
}

std::uint32_t twofish_h(std::uint32_t x, const unsigned char* key, int k, int offset) {
  const unsigned o = static_cast<unsigned>(offset);
  LaneBytes l;
  switch (k) {
    case 2:
      KeyLaneBytes<2>(key, o, l);
      return H<2>(x, l);
    case 3:
      KeyLaneBytes<3>(key, o, l);
      return H<3>(x, l);
    case 4:
      KeyLaneBytes<4>(key, o, l);
      return H<4>(x, l);
    default:
      return 0;
  }
}

TwoFish::TwoFish(const unsigned char* key, int length) {
  const int code = twofish_schedule(key, length, 0, record_);
  if (code != 0) throw code;  // NOLINT(cert-err09-cpp,cert-err61-cpp): the contract throws the int
}

TwoFish::~TwoFish() { WipeMemory(&record_, sizeof record_); }
