// The block compressions of the SHA-256 hasher, one file each, and the call of the one in
// use. Internal to the components library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SHA256Detail.h"
#include "cpu/Target.h"

namespace sha256_internal {

using sha256_detail::CompressBlocksFunction;

// The SHA-256 constants of FIPS 180-2, 4.2.2, 64-byte aligned for vector loads.
extern const std::uint32_t K[64];

// The reference, in plain C++ for every target.
void CompressBlocksPortable(std::uint32_t H[8], const unsigned char* blocks, std::size_t count);

// Each compression an instruction set has; null where this build does not contain it.
#if SECUREBLOCKS_X86_64_VECTOR
void CompressBlocksShaExtensions(std::uint32_t H[8], const unsigned char* blocks,
                                 std::size_t count);
void CompressBlocksAvx2(std::uint32_t H[8], const unsigned char* blocks, std::size_t count);
#else
constexpr CompressBlocksFunction CompressBlocksShaExtensions = nullptr;
constexpr CompressBlocksFunction CompressBlocksAvx2 = nullptr;
#endif
#if SECUREBLOCKS_ARM_SHA2
void CompressBlocksArmSha2(std::uint32_t H[8], const unsigned char* blocks, std::size_t count);
#else
constexpr CompressBlocksFunction CompressBlocksArmSha2 = nullptr;
#endif

inline void CompressBlocks(std::uint32_t H[8], const unsigned char* blocks, std::size_t count) {
  sha256_detail::g_compressions.Active()(H, blocks, count);
}

// True while the AVX2 compression is in use: it reaches far deeper below its caller than the
// others, and the hasher's stack scrub must follow it there.
inline bool DeepCompressionInUse() {
  return sha256_detail::g_compressions.Active() == CompressBlocksAvx2;
}

}  // namespace sha256_internal
