// The stack and register scrub that runs at the end of each public operation that handles key
// or message material. Internal: not installed; the unit tests reach it through
// secureblocks_internals to measure the depths against what the operations really use.
#pragma once

#include <atomic>
#include <cstddef>

#include "cpu/Dispatch.h"
#include "cpu/Target.h"

// What is cleared. The operations' working copies (message schedules, h outputs, S-vector
// bytes, the compilers' own spills) lie in the frames of the functions they call, below the
// public entry point's own frame, and in the registers those functions leave behind. Clearing
// named arrays inside the functions does not reach the compilers' copies; this does:
//  - `depth` bytes directly below the stack pointer of the function that runs the scrub
//    (the public entry point) are overwritten with zeros in one pass, with the stack
//    pointer first moved below them, so that a signal delivered meanwhile lands elsewhere;
//  - and the call-clobbered registers of the target's calling convention are zeroed (on x86
//    the vector registers before the pass, so that a signal frame cannot carry them into it):
//      x86-64 System V: rax, rcx, rdx, rsi, rdi, r8-r11, all of xmm/ymm/zmm0-15, and
//        zmm16-31 and k0-k7 where the CPU and the OS have AVX-512 (found by CPUID and XGETBV);
//      Windows x64: rax, rcx, rdx, r8-r11, xmm0-5, the upper halves of ymm/zmm0-15 (xmm6-15
//        themselves are the callee's to keep), and zmm16-31 and k0-k7 as above;
//      i686: eax, ecx, edx, xmm/ymm/zmm0-7 and k0-k7 as far as the CPU has them;
//      s390x and aarch64 with GCC: the portable pass below, and the call-used general and
//        floating-point registers, which GCC's zero_call_used_regs clears on its return
//        (s390x also zeroes the volatile vector registers where the CPU has them).
// Everywhere else the portable pass runs alone: a zero pass with a compiler barrier over a
// local array of `depth` bytes. It does not reach the registers, nor stack that the compiler
// places beside or above the array rather than below the caller's frame.
//
// What is not cleared: the public entry point's own frame (it is still live while the scrub
// runs). The operations keep their work in functions they call (through a pointer, or marked
// STACK_SCRUB_SEPARATE_FRAME), so that frame holds pointers and lengths only; the residue
// test checks that this holds in every optimised build.
namespace stack_scrub {

// Bytes below the public entry point's stack pointer that each operation's scrub covers.
// Each is the deepest use measured (by painting the stack, see the residue test) with a
// margin; the test fails when an operation outgrows its depth. They are kept tight because
// the pass costs about 0.5 ns per 64 bytes on top of some 2.5 ns for the registers (AMD Zen 4),
// and the string operations take well under 100 ns. Unoptimised and sanitizer builds keep
// every local in memory and nest every helper, so their frames are deeper.
#if defined(__OPTIMIZE__) && !SECUREBLOCKS_SANITIZED
constexpr std::size_t kBuildFactor = 1;
#else
constexpr std::size_t kBuildFactor = 4;
#endif
// AddressSanitizer's interceptors of the C library's string routines run on the same stack,
// some 2.5 KiB deep, and its unoptimised frames are larger still: the depths above are not
// measured there, and the residue test does not hold such builds to them.
constexpr bool kSanitizedBuild = SECUREBLOCKS_SANITIZED != 0;
// Measured on x86-64 with GCC 12 and Clang 14, -O2 and -O3 with link-time optimisation: the
// schedule about 560 B, the portable compression about 500 B (620 B in Final with GCC at -O3
// with LTO), the AVX2 compression 750 B with GCC and 1380 B with Clang (two blocks' sums and
// the spills around them; the hasher asks for the deeper scrub only while it is in use), the
// string operations (with
// the C library's string routines and the allocator's fast paths) about 420 B (500 B on i686), and
// those that only read the text (comparison, search) about 120 B (180 B on i686).
constexpr std::size_t kTwofishScheduleDepth = 768 * kBuildFactor;
constexpr std::size_t kSha256UpdateDepth = 768 * kBuildFactor;
constexpr std::size_t kSha256FinalDepth = 768 * kBuildFactor;
constexpr std::size_t kSha256Avx2Depth = 2048 * kBuildFactor;
constexpr std::size_t kMyStringDepth = 448 * kBuildFactor;
constexpr std::size_t kMyStringScanDepth = 192 * kBuildFactor;

// The register sets a scrub can clear, and so its forms: on x86 one assembly entry each
// (scrub/), the widest the CPU and the OS have (CPUID, XCR0) chosen on the first scrub;
// elsewhere the portable pass, with the s390x vector registers where the kernel reports
// them. A set the OS does not save cannot hold anything that survives a context switch, and
// its instructions would fault, so it counts as absent.
enum class Registers { General, Sse, Avx, Avx512, S390Vector };

// Zeroes `depth` bytes below the caller's stack pointer and the call-clobbered registers, as
// described above; `depth` is at least 64 and at most kMaxDepth.
typedef void (*ScrubFunction)(std::size_t depth) noexcept;
constexpr std::size_t kMaxDepth = 16384;

// The forms, widest first (StackScrub.cpp).
extern cpu::Dispatch<Registers, ScrubFunction> g_scrubs;

// The same as ScrubFromHere below, out of line: for benchmarks and tests.
void ScrubStackAndRegisters(std::size_t depth) noexcept;

// The scrub, always inlined into the entry point, so that the routine starts right below
// the entry point's frame even in an unoptimised build (where a helper of its own would put
// its frame, over dead bytes it cannot clear, between the two). The first scrub of the
// process makes the choice before the call, so that no resolver's frame lies between.
SECUREBLOCKS_ALWAYS_INLINE void ScrubFromHere(std::size_t depth) noexcept {
  g_scrubs.Resolved()(depth < 64 ? 64 : depth > kMaxDepth ? kMaxDepth : depth);
}

// Scrubs `depth` bytes when it goes out of scope, however the operation ends (an exception
// included). Guards nest: only the outermost one of a thread scrubs, since its depth covers
// what the inner operations used below it, and a compound operation (operator+ of the string
// is several assignments) is scrubbed once.
//
// The first scrub of each entry point in a process covers kMaxDepth instead: the first call
// of a C library routine from a dynamically linked program goes through the dynamic linker's
// lazy binding, which saves the whole register file about 3.3 KiB down the stack (measured
// with glibc 2.36 on x86-64), once per routine. `firstCall` is the entry point's own flag.
class ScrubOnExit {
 public:
  ScrubOnExit(std::size_t depth, std::atomic<bool>& firstCall) noexcept
      : depth_(depth), firstCall_(firstCall) {
    ++nesting;
  }
  SECUREBLOCKS_ALWAYS_INLINE ~ScrubOnExit() {
    if (--nesting != 0 || skip_) return;
    std::size_t depth = depth_;
    if (firstCall_.load(std::memory_order_relaxed)) {
      firstCall_.store(false, std::memory_order_relaxed);
      depth = kMaxDepth;
    }
    ScrubFromHere(depth);
  }
  ScrubOnExit(const ScrubOnExit&) = delete;
  ScrubOnExit& operator=(const ScrubOnExit&) = delete;

  // For an operation that finds, once under way, that it handled no secret this time.
  void Skip() noexcept { skip_ = true; }

  // Guards open on this thread; the test seam below raises it to hold the scrubs back.
  static thread_local int nesting;

 private:
  std::size_t depth_;
  std::atomic<bool>& firstCall_;
  bool skip_ = false;
};

// Test seam: while one exists, no operation of this thread scrubs, so that a test can
// measure how deep the operation itself reaches.
class SuspendForMeasurement {
 public:
  SuspendForMeasurement() noexcept { ++ScrubOnExit::nesting; }
  ~SuspendForMeasurement() { --ScrubOnExit::nesting; }
  SuspendForMeasurement(const SuspendForMeasurement&) = delete;
  SuspendForMeasurement& operator=(const SuspendForMeasurement&) = delete;
};

}  // namespace stack_scrub

// The guard of one entry point, with its own first-call flag: the first statement of the
// entry point's body.
#define STACK_SCRUB_ON_EXIT(depth)                       \
  static std::atomic<bool> stack_scrub_first_call{true}; \
  stack_scrub::ScrubOnExit stack_scrub_on_exit((depth), stack_scrub_first_call)

// Tells the entry point's guard that this call needs no scrub.
#define STACK_SCRUB_NOT_NEEDED() stack_scrub_on_exit.Skip()

// Keeps a worker out of its caller, so that the worker's frame lies below the public entry
// point and within reach of the scrub.
#if SECUREBLOCKS_GNU_COMPATIBLE
#define STACK_SCRUB_SEPARATE_FRAME __attribute__((noinline))
#elif defined(_MSC_VER)
#define STACK_SCRUB_SEPARATE_FRAME __declspec(noinline)
#else
#define STACK_SCRUB_SEPARATE_FRAME
#endif
