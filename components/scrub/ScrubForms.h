// The forms of the stack scrub: the assembly entries of the x86 calling conventions (one .S
// file each, the one CMake compiles for the target) and the portable pass. Null where this
// build does not contain the form. Internal to the components library.
#pragma once

#include <cstddef>

#include "StackScrub.h"
#include "cpu/Target.h"

#if SECUREBLOCKS_SCRUB_ASSEMBLY
extern "C" {
void secureblocks_scrub_avx512(std::size_t depth) noexcept;
void secureblocks_scrub_avx(std::size_t depth) noexcept;
void secureblocks_scrub_sse(std::size_t depth) noexcept;
}
#endif
#if SECUREBLOCKS_SCRUB_I686
extern "C" void secureblocks_scrub_general(std::size_t depth) noexcept;
#endif

namespace stack_scrub_internal {

using stack_scrub::ScrubFunction;

#if SECUREBLOCKS_SCRUB_ASSEMBLY
constexpr ScrubFunction kAvx512 = &secureblocks_scrub_avx512;
constexpr ScrubFunction kAvx = &secureblocks_scrub_avx;
constexpr ScrubFunction kSse = &secureblocks_scrub_sse;
#else
constexpr ScrubFunction kAvx512 = nullptr;
constexpr ScrubFunction kAvx = nullptr;
constexpr ScrubFunction kSse = nullptr;
#endif

// The stack pass and the general registers only: i686 in assembly (for CPUs before SSE),
// the portable pass on every target without assembly.
#if SECUREBLOCKS_SCRUB_I686
constexpr ScrubFunction kGeneral = &secureblocks_scrub_general;
#elif SECUREBLOCKS_SCRUB_ASSEMBLY
constexpr ScrubFunction kGeneral = nullptr;  // x86-64 always has SSE
#else
template <bool s390Vectors>
void PortablePass(std::size_t depth) noexcept;
constexpr ScrubFunction kGeneral = &PortablePass<false>;
#endif

// What the SSE form needs: nothing on x86-64, whose CPUs all have SSE2.
constexpr cpu::Features kSseNeeded = SECUREBLOCKS_SCRUB_I686 ? cpu::Features{cpu::kSse} : 0;

// The portable pass, then the s390x vector registers.
#if SECUREBLOCKS_S390X_VECTOR
constexpr ScrubFunction kS390Vector = &PortablePass<true>;
#else
constexpr ScrubFunction kS390Vector = nullptr;
#endif

}  // namespace stack_scrub_internal
