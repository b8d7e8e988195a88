// What the x86 CPU and the operating system allow, asked once per process: the one place that
// reads CPUID and XCR0 for the wipe, the SHA-256 compressions and the stack scrub. Internal to
// the components library.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SECUREBLOCKS_HAVE_X86_FEATURES 1
#else
#define SECUREBLOCKS_HAVE_X86_FEATURES 0
#endif

#if SECUREBLOCKS_HAVE_X86_FEATURES
namespace cpu_features {

// Each instruction-set flag is the CPU's (CPUID, Intel SDM vol. 2A). `ymmState` and
// `zmmState` say that the operating system saves the YMM and the AVX-512 state (XCR0 bits 1-2
// and 5-7): without that, the registers' instructions fault and nothing in them survives a
// context switch, so a vector flag counts only together with its state.
struct X86 {
  bool sse = false, ssse3 = false, sse41 = false, sha = false;
  bool avx = false, avx2 = false, bmi1 = false, bmi2 = false, avx512f = false;
  bool avx512bw = false, avx512vl = false, avx512vbmi = false, gfni = false;
  bool ymmState = false, zmmState = false;

  bool HasAvx() const { return avx && ymmState; }
  bool HasAvx2() const { return HasAvx() && avx2; }
  bool HasAvx512f() const { return HasAvx() && avx512f && zmmState; }
};

// Detected on the first call; the answers never change in a process.
const X86& Get();

}  // namespace cpu_features
#endif
