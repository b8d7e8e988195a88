// SHA-256 of FIPS 180-2: the portable block compression, an x86 SHA-extension compression
// chosen once at run time where the CPU has it, and the buffering and padding around them.
#include <SecureBlocks/SHA256.h>

#include "SHA256Detail.h"
#include "StackScrub.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include <SecureBlocks/SecureMemory.h>

// The SHA-extension code needs GCC or Clang (function target attributes, <cpuid.h>) on
// x86-64. Everything else (other architectures, 32-bit x86, Windows, other compilers) builds
// the portable compression alone.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define SHA256_HAVE_X86_SHA_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define SHA256_HAVE_X86_SHA_EXTENSIONS 0
#endif

namespace {

// clang-format off
// The SHA-256 constants of FIPS 180-2, 4.2.2: the first 32 bits of the fractional parts of
// the cube roots of the first 64 primes.
alignas(64) const std::uint32_t K[64] = {
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The SHA-256 initial hash value of FIPS 180-2, 5.3.2 (not SHA-224's).
const std::uint32_t kInitialHash[8] = {
  0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};
// clang-format on

inline std::uint32_t Rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// FIPS 180-2, 4.1.2.
inline std::uint32_t BigSigma0(std::uint32_t x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
inline std::uint32_t BigSigma1(std::uint32_t x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
inline std::uint32_t SmallSigma0(std::uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
inline std::uint32_t SmallSigma1(std::uint32_t x) {
  return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10);
}

// Big-endian loads and stores from single bytes: any alignment, any host byte order.
inline std::uint32_t LoadBigEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline void StoreBigEndian32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// One round of FIPS 180-2, 6.2.2 step 3, with the working variables renamed instead of moved:
// the caller rotates the argument list by one position per round. Ch is written as
// g ^ (e & (f ^ g)) and Maj as b ^ ((a ^ b) & (b ^ c)), the same functions in fewer steps
// (this round's a ^ b is the next round's b ^ c). The sums are ordered by when their terms
// are ready: h + K + W is known rounds ahead, Ch a step before Sigma1, so the new e and a
// wait for Sigma1 and Sigma0 by one addition only.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, t)           \
  do {                                                    \
    std::uint32_t t1 = h + K[t] + W[t];                   \
    t1 += (g) ^ ((e) & ((f) ^ (g)));                      \
    t1 += BigSigma1(e);                                   \
    std::uint32_t t2 = (b) ^ (((a) ^ (b)) & ((b) ^ (c))); \
    t2 += BigSigma0(a);                                   \
    d += t1;                                              \
    h = t1 + t2;                                          \
  } while (0)

// Eight rounds starting at round t: one full rotation of the working variables.
#define SHA256_EIGHT_ROUNDS(t)                       \
  SHA256_ROUND(a, b, c, d, e, f, g, h, (t) + 0);     \
  SHA256_ROUND(h, a, b, c, d, e, f, g, (t) + 1);     \
  SHA256_ROUND(g, h, a, b, c, d, e, f, (t) + 2);     \
  SHA256_ROUND(f, g, h, a, b, c, d, e, (t) + 3);     \
  SHA256_ROUND(e, f, g, h, a, b, c, d, (t) + 4);     \
  SHA256_ROUND(d, e, f, g, h, a, b, c, (t) + 5);     \
  SHA256_ROUND(c, d, e, f, g, h, a, b, (t) + 6);     \
  SHA256_ROUND(b, c, d, e, f, g, h, a, (t) + 7)

// The SHA-256 hash computation of FIPS 180-2, 6.2.2, for one 64-byte block: reads the block
// (never writes it), updates H in place and touches nothing else.
void sha256_compress(const unsigned char* block, std::uint32_t H[8]) {
  // 6.2.2 step 1: the message schedule, all 64 words before the first round.
  std::uint32_t W[64];
  for (int t = 0; t < 16; ++t) W[t] = LoadBigEndian32(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    W[t] = SmallSigma1(W[t - 2]) + W[t - 7] + SmallSigma0(W[t - 15]) + W[t - 16];
  }

  // Steps 2 and 3: the 64 rounds, written out.
  std::uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
  SHA256_EIGHT_ROUNDS(0);
  SHA256_EIGHT_ROUNDS(8);
  SHA256_EIGHT_ROUNDS(16);
  SHA256_EIGHT_ROUNDS(24);
  SHA256_EIGHT_ROUNDS(32);
  SHA256_EIGHT_ROUNDS(40);
  SHA256_EIGHT_ROUNDS(48);
  SHA256_EIGHT_ROUNDS(56);

  // Step 4: the intermediate hash value, modulo 2^32.
  H[0] += a;
  H[1] += b;
  H[2] += c;
  H[3] += d;
  H[4] += e;
  H[5] += f;
  H[6] += g;
  H[7] += h;
}

#undef SHA256_EIGHT_ROUNDS
#undef SHA256_ROUND

// Compresses `count` consecutive 64-byte blocks into H, in order.
typedef void (*CompressBlocksFunction)(std::uint32_t H[8], const unsigned char* blocks,
                                       std::size_t count);

void CompressBlocksPortable(std::uint32_t H[8], const unsigned char* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) sha256_compress(blocks, H);
}

#if SHA256_HAVE_X86_SHA_EXTENSIONS

bool CpuHasShaExtensions() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx & (1u << 9)) != 0, sse41 = (ecx & (1u << 19)) != 0;
  if (!ssse3 || !sse41) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & (1u << 29)) != 0;  // CPUID.(EAX=7,ECX=0):EBX.SHA
}

#define SHA256_X86_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds (t = 4i .. 4i+3) with SHA256RNDS2, which takes the state as ABEF and CDGH and
// the message words plus constants two at a time. `m` holds W[4i..4i+3].
#define SHA256_X86_FOUR_ROUNDS(i, m)                                              \
  do {                                                                            \
    __m128i wk = _mm_add_epi32(                                                   \
        m, _mm_load_si128(reinterpret_cast<const __m128i*>(K + 4 * (i))));        \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                 \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));        \
  } while (0)

// The schedule of FIPS 180-2, 6.2.2 step 1, four words at a time: from W[t-16..t-13] (m0),
// W[t-12..t-9] (m1), W[t-8..t-5] (m2) and W[t-4..t-1] (m3), W[t..t+3] replaces m0.
#define SHA256_X86_SCHEDULE(m0, m1, m2, m3)                                       \
  do {                                                                            \
    m0 = _mm_sha256msg1_epu32(m0, m1);                                            \
    m0 = _mm_add_epi32(m0, _mm_alignr_epi8(m3, m2, 4));                           \
    m0 = _mm_sha256msg2_epu32(m0, m3);                                            \
  } while (0)

// The same computation as CompressBlocksPortable, with the SHA extensions. The state stays
// in registers from one block to the next.
SHA256_X86_TARGET void CompressBlocksShaExtensions(std::uint32_t H[8],
                                                   const unsigned char* blocks,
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

#endif  // SHA256_HAVE_X86_SHA_EXTENSIONS

bool ShaExtensionsAvailable() {
#if SHA256_HAVE_X86_SHA_EXTENSIONS
  static const bool available = CpuHasShaExtensions();
  return available;
#else
  return false;
#endif
}

void ResolveCompression(std::uint32_t H[8], const unsigned char* blocks, std::size_t count);

// The compression in use. It starts at the resolver, which makes the choice on the first
// block and replaces itself, so later calls cost one relaxed load (a plain move on x86) and
// an indirect call, and no hash ever runs before the choice. Both candidates compute the
// same function, so a thread that still sees the resolver only makes the same choice again.
std::atomic<CompressBlocksFunction> g_compressBlocks{&ResolveCompression};

CompressBlocksFunction Choose(sha256_detail::Compression which) {
#if SHA256_HAVE_X86_SHA_EXTENSIONS
  if (which == sha256_detail::Compression::ShaExtensions) return &CompressBlocksShaExtensions;
#else
  (void)which;
#endif
  return &CompressBlocksPortable;
}

CompressBlocksFunction ChooseAutomatically() {
  return Choose(ShaExtensionsAvailable() ? sha256_detail::Compression::ShaExtensions
                                         : sha256_detail::Compression::Portable);
}

void ResolveCompression(std::uint32_t H[8], const unsigned char* blocks, std::size_t count) {
  const CompressBlocksFunction chosen = ChooseAutomatically();
  g_compressBlocks.store(chosen, std::memory_order_relaxed);
  chosen(H, blocks, count);
}

inline void CompressBlocks(std::uint32_t H[8], const unsigned char* blocks, std::size_t count) {
  g_compressBlocks.load(std::memory_order_relaxed)(H, blocks, count);
}

}  // namespace

namespace sha256_detail {

bool HaveShaExtensions() { return ShaExtensionsAvailable(); }

bool UseCompression(Compression which) {
  if (which == Compression::ShaExtensions && !ShaExtensionsAvailable()) return false;
  g_compressBlocks.store(Choose(which), std::memory_order_relaxed);
  return true;
}

Compression ActiveCompression() {
  CompressBlocksFunction current = g_compressBlocks.load(std::memory_order_relaxed);
  if (current == &ResolveCompression) current = ChooseAutomatically();
  return current == &CompressBlocksPortable ? Compression::Portable : Compression::ShaExtensions;
}

}  // namespace sha256_detail

SHA256::SHA256() {
  state.bitLength = 0;
  std::memcpy(state.H, kInitialHash, sizeof state.H);
  state.bufferedCount = 0;
  // The buffer needs no initial contents: every byte of a block is written before it is used.
}

void SHA256::Update(const unsigned char* data, std::uint32_t length) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kSha256UpdateDepth);
  while (length > 0) {
    if (state.bufferedCount == 0 && length >= 64) {
      // Whole blocks where they lie, without a copy; the same as one block at a time.
      const std::uint32_t blocks = length / 64;
      CompressBlocks(state.H, data, blocks);
      state.bitLength += 512 * static_cast<std::uint64_t>(blocks);
      data += 64 * static_cast<std::size_t>(blocks);
      length -= 64 * blocks;
      continue;
    }
    // Top up the buffer; compress it when it is full.
    std::uint32_t take = 64 - state.bufferedCount;
    if (take > length) take = length;
    std::memcpy(state.buffer + state.bufferedCount, data, take);
    state.bufferedCount += take;
    data += take;
    length -= take;
    if (state.bufferedCount == 64) {
      CompressBlocks(state.H, state.buffer, 1);
      state.bitLength += 512;
      state.bufferedCount = 0;
    }
  }
}

namespace {

// The work of SHA256::Final, out of line: at -O3 with link-time optimisation GCC assembles the
// digest words in the frame of whatever function holds this code, so that frame must lie
// below the public entry point, within reach of its scrub.
STACK_SCRUB_SEPARATE_FRAME void FinishInto(Sha256State& state, unsigned char* digest) {
  // FIPS 180-2, 5.1.1: 0x80, zeros, and the 64-bit bit length, big-endian, at bytes 56..63.
  state.bitLength += 8 * static_cast<std::uint64_t>(state.bufferedCount);
  state.buffer[state.bufferedCount++] = 0x80;
  if (state.bufferedCount > 56) {
    // No room for the length: this block is zero-padded and a further one follows.
    std::memset(state.buffer + state.bufferedCount, 0, 64 - state.bufferedCount);
    CompressBlocks(state.H, state.buffer, 1);
    state.bufferedCount = 0;
  }
  std::memset(state.buffer + state.bufferedCount, 0, 56 - state.bufferedCount);
  state.bufferedCount = 56;
  StoreBigEndian32(state.buffer + 56, static_cast<std::uint32_t>(state.bitLength >> 32));
  StoreBigEndian32(state.buffer + 60, static_cast<std::uint32_t>(state.bitLength));
  CompressBlocks(state.H, state.buffer, 1);

  for (int i = 0; i < 8; ++i) StoreBigEndian32(digest + 4 * i, state.H[i]);

  WipeMemory(state.H, sizeof state.H);
  WipeMemory(state.buffer, sizeof state.buffer);
}

}  // namespace

void SHA256::Final(unsigned char* digest) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kSha256FinalDepth);
  FinishInto(state, digest);
}
