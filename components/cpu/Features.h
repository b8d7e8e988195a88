// What the CPU and the operating system allow, read once per process for every user (the
// wipe, the SHA-256 compressions, the stack scrub): CPUID and XGETBV on x86, the kernel's
// AT_HWCAP on 64-bit Arm and s390x. Internal to the components library.
#pragma once

#include <cstdint>

namespace cpu {

// One bit per feature. A vector set counts only together with the register state that the
// operating system saves for it (XCR0, Intel SDM vol. 1, 13.3): without that its
// instructions fault and nothing in its registers survives a context switch.
typedef std::uint32_t Features;
enum : Features {
  kSse = 1u << 0,          // x86 CPUID.1:EDX.25
  kSsse3 = 1u << 1,        // CPUID.1:ECX.9
  kSse41 = 1u << 2,        // CPUID.1:ECX.19
  kShaX86 = 1u << 3,       // CPUID.7.0:EBX.29, the SHA extensions
  kAvx = 1u << 4,          // CPUID.1:ECX.28, with XMM and YMM state
  kAvx2 = 1u << 5,         // CPUID.7.0:EBX.5, with kAvx
  kBmi1 = 1u << 6,         // CPUID.7.0:EBX.3
  kBmi2 = 1u << 7,         // CPUID.7.0:EBX.8
  kAvx512f = 1u << 8,      // CPUID.7.0:EBX.16, with kAvx and the opmask and ZMM state
  kArmSha2 = 1u << 9,      // aarch64 Linux HWCAP_SHA2
  kS390Vector = 1u << 10,  // s390x Linux HWCAP_S390_VX
  kAvx512bw = 1u << 11,    // CPUID.7.0:EBX.30, with kAvx512f
  kAvx512vl = 1u << 12,    // CPUID.7.0:EBX.31, with kAvx512f
  kAvx512vbmi = 1u << 13,  // CPUID.7.0:ECX.1, with kAvx512f
  kGfni = 1u << 14,        // CPUID.7.0:ECX.8
};

// The features of this CPU and OS. The first call reads them and keeps them in a lock-free
// atomic: threads (or a signal handler) that race there each read the same answer and store
// it; no lock and no function-local static is involved, so any path may call it.
Features Detected() noexcept;

// True when every feature in `needed` is there; always true for 0.
inline bool Has(Features needed) noexcept { return (Detected() & needed) == needed; }

}  // namespace cpu
