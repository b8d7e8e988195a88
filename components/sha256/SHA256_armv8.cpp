// SHA-256 block compression with the Armv8 SHA-2 instructions (SHA256H, SHA256H2, SHA256SU0,
// SHA256SU1; Arm Architecture Reference Manual, A64 "Cryptographic three-register SHA"),
// built with a function target attribute so that the rest of the library runs on any Armv8.
// Used only where the kernel reports HWCAP_SHA2.
#include "sha256/SHA256Compression.h"

#if SECUREBLOCKS_ARM_SHA2

#include <arm_neon.h>

namespace sha256_internal {

#define SHA256_ARM_TARGET __attribute__((target("+crypto")))

// Four rounds (t = 4i .. 4i+3): SHA256H gives the new ABCD and SHA256H2 the new EFGH, each
// from both old halves. `m` holds W[4i..4i+3].
#define SHA256_ARM_FOUR_ROUNDS(i, m)                            \
  do {                                                          \
    const uint32x4_t wk = vaddq_u32(m, vld1q_u32(K + 4 * (i))); \
    const uint32x4_t abcdBefore = abcd;                         \
    abcd = vsha256hq_u32(abcd, efgh, wk);                       \
    efgh = vsha256h2q_u32(efgh, abcdBefore, wk);                \
  } while (0)

// The schedule of FIPS 180-2, 6.2.2 step 1, four words at a time: W[t..t+3] from
// W[t-16..t-13] (m0), W[t-12..t-9] (m1), W[t-8..t-5] (m2) and W[t-4..t-1] (m3) replaces m0.
#define SHA256_ARM_SCHEDULE(m0, m1, m2, m3) m0 = vsha256su1q_u32(vsha256su0q_u32(m0, m1), m2, m3)

// The same computation as CompressBlocksPortable. The state stays in registers from one
// block to the next.
SHA256_ARM_TARGET void CompressBlocksArmSha2(std::uint32_t H[8], const unsigned char* blocks,
                                             std::size_t count) {
  uint32x4_t abcd = vld1q_u32(H);
  uint32x4_t efgh = vld1q_u32(H + 4);
  for (; count > 0; --count, blocks += 64) {
    const uint32x4_t abcdSaved = abcd, efghSaved = efgh;
    // The block is big-endian: reverse the bytes of each word.
    uint32x4_t m0 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(blocks + 0)));
    uint32x4_t m1 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(blocks + 16)));
    uint32x4_t m2 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(blocks + 32)));
    uint32x4_t m3 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(blocks + 48)));

    for (int i = 0; i < 12; i += 4) {
      SHA256_ARM_FOUR_ROUNDS(i + 0, m0);
      SHA256_ARM_SCHEDULE(m0, m1, m2, m3);
      SHA256_ARM_FOUR_ROUNDS(i + 1, m1);
      SHA256_ARM_SCHEDULE(m1, m2, m3, m0);
      SHA256_ARM_FOUR_ROUNDS(i + 2, m2);
      SHA256_ARM_SCHEDULE(m2, m3, m0, m1);
      SHA256_ARM_FOUR_ROUNDS(i + 3, m3);
      SHA256_ARM_SCHEDULE(m3, m0, m1, m2);
    }
    SHA256_ARM_FOUR_ROUNDS(12, m0);
    SHA256_ARM_FOUR_ROUNDS(13, m1);
    SHA256_ARM_FOUR_ROUNDS(14, m2);
    SHA256_ARM_FOUR_ROUNDS(15, m3);

    abcd = vaddq_u32(abcd, abcdSaved);
    efgh = vaddq_u32(efgh, efghSaved);
  }
  vst1q_u32(H, abcd);
  vst1q_u32(H + 4, efgh);
}

#undef SHA256_ARM_SCHEDULE
#undef SHA256_ARM_FOUR_ROUNDS
#undef SHA256_ARM_TARGET

}  // namespace sha256_internal

#endif  // SECUREBLOCKS_ARM_SHA2
