// The portable SHA-256 block compression of FIPS 180-2, 6.2.2, and the constants K that every
// compression uses. It is the reference the others are tested against, and is written with no
// branch or memory address that depends on the data.
#include "sha256/SHA256Compression.h"

namespace sha256_internal {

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
// clang-format on

namespace {

inline std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// FIPS 180-2, 4.1.2.
inline std::uint32_t BigSigma0(std::uint32_t x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
inline std::uint32_t BigSigma1(std::uint32_t x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
inline std::uint32_t SmallSigma0(std::uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
inline std::uint32_t SmallSigma1(std::uint32_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

// A big-endian load from single bytes: any alignment, any host byte order.
inline std::uint32_t LoadBigEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// One round of FIPS 180-2, 6.2.2 step 3, with the working variables renamed instead of moved:
// the caller rotates the argument list by one position per round. Ch is written as
// g ^ (e & (f ^ g)) and Maj as b ^ ((a ^ b) & (b ^ c)), the same functions in fewer steps
// (this round's a ^ b is the next round's b ^ c). The sums are ordered by when their terms
// are ready: h + K + W is known rounds ahead, Ch a step before Sigma1, so the new e and a
// wait for Sigma1 and Sigma0 by one addition only.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, t)           \
  do {                                                    \
    std::uint32_t t1 = (h) + K[t] + W[t];                 \
    t1 += (g) ^ ((e) & ((f) ^ (g)));                      \
    t1 += BigSigma1(e);                                   \
    std::uint32_t t2 = (b) ^ (((a) ^ (b)) & ((b) ^ (c))); \
    t2 += BigSigma0(a);                                   \
    (d) += t1;                                            \
    (h) = t1 + t2;                                        \
  } while (0)

// Eight rounds starting at round t: one full rotation of the working variables.
#define SHA256_EIGHT_ROUNDS(t)                   \
  SHA256_ROUND(a, b, c, d, e, f, g, h, (t) + 0); \
  SHA256_ROUND(h, a, b, c, d, e, f, g, (t) + 1); \
  SHA256_ROUND(g, h, a, b, c, d, e, f, (t) + 2); \
  SHA256_ROUND(f, g, h, a, b, c, d, e, (t) + 3); \
  SHA256_ROUND(e, f, g, h, a, b, c, d, (t) + 4); \
  SHA256_ROUND(d, e, f, g, h, a, b, c, (t) + 5); \
  SHA256_ROUND(c, d, e, f, g, h, a, b, (t) + 6); \
  SHA256_ROUND(b, c, d, e, f, g, h, a, (t) + 7)

// The SHA-256 hash computation of FIPS 180-2, 6.2.2, for one 64-byte block: reads the block
// (never writes it), updates H in place and touches nothing else.
void CompressBlock(const unsigned char* block, std::uint32_t H[8]) {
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

}  // namespace

void CompressBlocksPortable(std::uint32_t H[8], const unsigned char* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) CompressBlock(blocks, H);
}

}  // namespace sha256_internal
