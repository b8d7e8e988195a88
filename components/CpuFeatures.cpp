// The one CPUID and XCR0 reading of CpuFeatures.h.
#include "CpuFeatures.h"

#if SECUREBLOCKS_HAVE_X86_FEATURES

#include <cpuid.h>

namespace cpu_features {
namespace {

// A leaf the CPU does not report leaves its flags as X86 initialises them.
X86 Detect() {
  X86 f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  f.sse = (edx & (1u << 25)) != 0;
  f.ssse3 = (ecx & (1u << 9)) != 0;
  f.sse41 = (ecx & (1u << 19)) != 0;
  f.avx = (ecx & (1u << 28)) != 0;
  // Without this bit XGETBV faults as an invalid opcode, so both state flags then keep their
  // initial values.
  if ((ecx & (1u << 27)) != 0) {  // OSXSAVE: XGETBV may be used
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    f.ymmState = (xcr0 & 0x6u) == 0x6u;    // XMM and YMM
    // Tests the upper three state bits alone: XCR0 of 0xE7 sets both flags, 0x07 only ymmState.
    f.zmmState = (xcr0 & 0xE0u) == 0xE0u;  // opmask, ZMM_Hi256, Hi16_ZMM
  }
  // Overwrites the leaf 1 registers, so their bits must be read before this call. These flags
  // describe the CPU alone, independent of ymmState and zmmState.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    f.bmi1 = (ebx & (1u << 3)) != 0;
    f.avx2 = (ebx & (1u << 5)) != 0;
    f.bmi2 = (ebx & (1u << 8)) != 0;
    f.avx512f = (ebx & (1u << 16)) != 0;
    f.sha = (ebx & (1u << 29)) != 0;
    f.avx512bw = (ebx & (1u << 30)) != 0;
    f.avx512vl = (ebx & (1u << 31)) != 0;
    f.avx512vbmi = (ecx & (1u << 1)) != 0;
    f.gfni = (ecx & (1u << 8)) != 0;
  }
  return f;
}

}  // namespace

const X86& Get() {
  // Initialised on the first call, once even when threads race.
  static const X86 features = Detect();
  return features;
}

}  // namespace cpu_features

#endif
