// The forms of WipeMemory, one file each, and the barrier they share. Internal to the
// components library.
#pragma once

#include <cstdint>

#include "WipeMemoryDetail.h"
#include "cpu/Target.h"

namespace wipe_memory_internal {

using wipe_memory_detail::kCycles;
using wipe_memory_detail::kValues;
using wipe_memory_detail::WipeFunction;

// Makes the compiler assume that the bytes at `memory` are read here, so the fill before it
// is not a dead store, even when the memory is freed or goes out of scope right afterwards
// and under link-time optimisation (the asm is opaque to the optimiser at every stage). It
// emits no instruction. Checked with GCC 12 and Clang 14 at -O2 and -O3 with -flto.
SECUREBLOCKS_ALWAYS_INLINE void AssumeRead(void* memory) {
#if SECUREBLOCKS_GNU_COMPATIBLE
  __asm__ __volatile__("" : : "r"(memory) : "memory");
#else
  (void)memory;
#endif
}

// Every form writes the 90 fills of kValues over [bytes, bytes + length), length > 0, each
// followed by AssumeRead, and nothing outside the range.

// Word stores and memset: every target.
void WipePortable(unsigned char* bytes, std::uint32_t length);

#if SECUREBLOCKS_X86_64_VECTOR
// 32-byte stores (AVX2) and 64-byte stores (AVX-512F): one body with the width.
void WipeAvx2(unsigned char* bytes, std::uint32_t length);
void WipeAvx512(unsigned char* bytes, std::uint32_t length);
#else
constexpr WipeFunction WipeAvx2 = nullptr;
constexpr WipeFunction WipeAvx512 = nullptr;
#endif

}  // namespace wipe_memory_internal
