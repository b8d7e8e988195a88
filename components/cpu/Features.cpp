// The one reading of the CPU and OS features of Features.h.
#include "cpu/Features.h"

#include <atomic>

#include "cpu/Target.h"

#if SECUREBLOCKS_X86
#include <cpuid.h>
#endif
#if SECUREBLOCKS_ARM_SHA2 || SECUREBLOCKS_S390X_VECTOR
#include <sys/auxv.h>
#endif
#if SECUREBLOCKS_ARM_SHA2 && !defined(HWCAP_SHA2)
#define HWCAP_SHA2 (1 << 6)  // the bit of AT_HWCAP in the Linux arm64 ABI
#endif
#if SECUREBLOCKS_S390X_VECTOR && !defined(HWCAP_S390_VX)
#define HWCAP_S390_VX 2048  // the bit of AT_HWCAP in the Linux s390 ABI
#endif

namespace cpu {
namespace {

// Set in every answer once it is known, so that 0 means "not read yet".
constexpr Features kKnown = 1u << 31;

static_assert(std::atomic<Features>::is_always_lock_free, "the features must be lock-free");
std::atomic<Features> g_detected{0};  // constant-initialised: no code runs before main

#if SECUREBLOCKS_X86
Features DetectX86() noexcept {
  Features f = 0;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  if ((edx & (1u << 25)) != 0) f |= kSse;
  if ((ecx & (1u << 9)) != 0) f |= kSsse3;
  if ((ecx & (1u << 19)) != 0) f |= kSse41;
  bool ymmState = false, zmmState = false;
  if ((ecx & (1u << 27)) != 0) {  // OSXSAVE: XGETBV may be used
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    ymmState = (xcr0 & 0x6u) == 0x6u;    // XMM and YMM
    zmmState = (xcr0 & 0xE0u) == 0xE0u;  // opmask, ZMM_Hi256, Hi16_ZMM
  }
  const bool avx = (ecx & (1u << 28)) != 0 && ymmState;
  if (avx) f |= kAvx;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    if ((ebx & (1u << 3)) != 0) f |= kBmi1;
    if (avx && (ebx & (1u << 5)) != 0) f |= kAvx2;
    if ((ebx & (1u << 8)) != 0) f |= kBmi2;
    if (avx && zmmState && (ebx & (1u << 16)) != 0) f |= kAvx512f;
    if ((ebx & (1u << 29)) != 0) f |= kShaX86;
    if ((f & kAvx512f) != 0 && (ebx & (1u << 30)) != 0) f |= kAvx512bw;
    if ((f & kAvx512f) != 0 && (ebx & (1u << 31)) != 0) f |= kAvx512vl;
    if ((f & kAvx512f) != 0 && (ecx & (1u << 1)) != 0) f |= kAvx512vbmi;
    if ((ecx & (1u << 8)) != 0) f |= kGfni;
  }
  return f;
}
#endif

Features Detect() noexcept {
  Features f = 0;
#if SECUREBLOCKS_X86
  f |= DetectX86();
#endif
#if SECUREBLOCKS_ARM_SHA2
  if ((getauxval(AT_HWCAP) & HWCAP_SHA2) != 0) f |= kArmSha2;
#endif
#if SECUREBLOCKS_S390X_VECTOR
  if ((getauxval(AT_HWCAP) & HWCAP_S390_VX) != 0) f |= kS390Vector;
#endif
  return f;
}

}  // namespace

Features Detected() noexcept {
  Features f = g_detected.load(std::memory_order_relaxed);
  if (f == 0) {
    f = Detect() | kKnown;
    g_detected.store(f, std::memory_order_relaxed);
  }
  return f;
}

}  // namespace cpu
