// The test seam of the SHA-256 hasher: which block compression this process uses, and a
// read-only view of a hasher's record. Not installed; the unit tests, benchmarks and fuzzers
// reach it in the build tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <SecureBlocks/SHA256.h>

#include "cpu/Dispatch.h"

// Test seam: which block compression the hashers of this process use. By default the first
// hash picks the fastest one this build and CPU can run (the x86 SHA extensions, then AVX2
// with BMI2, or the Armv8 SHA-2 instructions, else the portable code); tests force each
// one in turn with `g_compressions.Use` to compare them. All give identical results, so a
// switch while other threads hash changes no result.
namespace sha256_detail {

enum class Compression { Portable, ShaExtensions, Avx2, ArmSha2 };

// Compresses `count` consecutive 64-byte blocks (any alignment) into H, in order: the hash
// computation of FIPS 180-2, 6.2.2, once per block. Reads the blocks, writes only H.
typedef void (*CompressBlocksFunction)(std::uint32_t H[8], const unsigned char* blocks,
                                       std::size_t count);

// The compressions, fastest first, the portable reference last (sha256/SHA256_dispatch.cpp).
extern cpu::Dispatch<Compression, CompressBlocksFunction> g_compressions;

// The record of `hasher`, read only, so that tests can see what the operations leave behind.
// The record is the only member of a standard-layout class, so the two share one address.
inline const Sha256State& StateOf(const SHA256& hasher) {
  static_assert(std::is_standard_layout<SHA256>::value && sizeof(SHA256) == sizeof(Sha256State),
                "a SHA256 is its record and nothing else");
  return *reinterpret_cast<const Sha256State*>(&hasher);
}

}  // namespace sha256_detail
