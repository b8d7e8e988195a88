// The block compressions of the SHA-256 hasher, one file each, and the process-wide pointer
// to the one in use. Internal to the components library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The x86-64 compressions need GCC or Clang (function target attributes, <cpuid.h>).
// Windows is left out: its ABI does not promise the 32-byte stack alignment that spilled
// AVX registers need under MinGW GCC. The Armv8 compression needs Linux's getauxval to ask
// the kernel whether the CPU has the instructions.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define SHA256_HAVE_X86_64 1
#else
#define SHA256_HAVE_X86_64 0
#endif
#if defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__)) && defined(__linux__)
#define SHA256_HAVE_ARMV8 1
#else
#define SHA256_HAVE_ARMV8 0
#endif

namespace sha256_internal {

// The SHA-256 constants of FIPS 180-2, 4.2.2, 64-byte aligned for vector loads.
extern const std::uint32_t K[64];

// Compresses `count` consecutive 64-byte blocks (any alignment) into H, in order: the hash
// computation of FIPS 180-2, 6.2.2, once per block. Reads the blocks, writes only H.
typedef void (*CompressBlocksFunction)(std::uint32_t H[8], const unsigned char* blocks,
                                       std::size_t count);

// The reference, in plain C++ for every target.
void CompressBlocksPortable(std::uint32_t H[8], const unsigned char* blocks, std::size_t count);

#if SHA256_HAVE_X86_64
// True when the CPU has the SHA extensions (and the SSSE3 and SSE4.1 they are used with).
bool CpuHasShaExtensions();
void CompressBlocksShaExtensions(std::uint32_t H[8], const unsigned char* blocks,
                                 std::size_t count);

// True when the CPU has AVX2, BMI1 and BMI2 and the operating system saves the YMM registers.
bool CpuHasAvx2Bmi2();
void CompressBlocksAvx2(std::uint32_t H[8], const unsigned char* blocks, std::size_t count);
#endif

#if SHA256_HAVE_ARMV8
// True when the kernel reports the Armv8 SHA-2 instructions (HWCAP_SHA2).
bool CpuHasArmSha2();
void CompressBlocksArmSha2(std::uint32_t H[8], const unsigned char* blocks, std::size_t count);
#endif

// The compression in use: see SHA256_dispatch.cpp.
extern std::atomic<CompressBlocksFunction> g_compressBlocks;

inline void CompressBlocks(std::uint32_t H[8], const unsigned char* blocks, std::size_t count) {
  g_compressBlocks.load(std::memory_order_relaxed)(H, blocks, count);
}

// True while the AVX2 compression is in use: it reaches far deeper below its caller than the
// others, and the hasher's stack scrub must follow it there.
inline bool DeepCompressionInUse() {
#if SHA256_HAVE_X86_64
  return g_compressBlocks.load(std::memory_order_relaxed) == &CompressBlocksAvx2;
#else
  return false;
#endif
}

}  // namespace sha256_internal
