// The scrub of StackScrub.h: the x86 routines in assembly (one zero pass below the stack
// pointer, then the call-clobbered registers), the choice of vector width made once from
// CPUID, and the portable pass for every other target.
#include "StackScrub.h"

#include <cstring>

#if defined(__s390x__) && defined(__linux__)
#include <sys/auxv.h>
#endif

thread_local int stack_scrub::ScrubOnExit::nesting = 0;

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define STACK_SCRUB_X86 1
#include "CpuFeatures.h"
#else
#define STACK_SCRUB_X86 0
#endif

#if STACK_SCRUB_X86

namespace {

// What the registers may hold, and so what the routine clears: 1 SSE (xmm), 2 AVX (ymm, and
// with it zmm0-15's upper bits on a CPU that has them), 3 AVX-512 (zmm16-31 and k0-k7 too).
// A state the OS does not save (XCR0) cannot hold anything that survives a context switch,
// and its instructions would fault, so it counts as absent. 0: no SSE (old 32-bit CPUs).
int DetectVectorLevel() {
  const cpu_features::X86& cpu = cpu_features::Get();
  if (!cpu.sse) return 0;
  if (!cpu.HasAvx()) return 1;
  return cpu.HasAvx512f() ? 3 : 2;
}

}  // namespace

// secureblocks_scrub_x86(depth, level): zeroes the call-clobbered vector registers as
// `level` says, then [sp - depth, sp) of the caller (sp being its stack pointer before the
// call; the return address stays), then the call-clobbered general registers. The vector
// registers go first and the stack pointer is moved below the region before the first
// store, so that a signal delivered meanwhile writes no secret register into a frame, nor
// any frame into the region. The stores run from the top down, so that a stack that grows
// on touch (Windows' guard page) is touched one page after the other. `depth` >= 64.
#if defined(__x86_64__) && defined(_WIN32)
// Windows x64: depth in rcx, level in edx; rax, rcx, rdx, r8-r11 are volatile; xmm6-15 are
// preserved, but the bits above them (ymm, zmm) are volatile.
__asm__(
    ".text\n"
    ".globl secureblocks_scrub_x86\n"
    ".p2align 4\n"
    "secureblocks_scrub_x86:\n"
    "  cmp $2, %edx\n"
    "  jb 2f\n"
    "  jbe 1f\n"
    "  vpxord %zmm16, %zmm16, %zmm16\n  vpxord %zmm17, %zmm17, %zmm17\n"
    "  vpxord %zmm18, %zmm18, %zmm18\n  vpxord %zmm19, %zmm19, %zmm19\n"
    "  vpxord %zmm20, %zmm20, %zmm20\n  vpxord %zmm21, %zmm21, %zmm21\n"
    "  vpxord %zmm22, %zmm22, %zmm22\n  vpxord %zmm23, %zmm23, %zmm23\n"
    "  vpxord %zmm24, %zmm24, %zmm24\n  vpxord %zmm25, %zmm25, %zmm25\n"
    "  vpxord %zmm26, %zmm26, %zmm26\n  vpxord %zmm27, %zmm27, %zmm27\n"
    "  vpxord %zmm28, %zmm28, %zmm28\n  vpxord %zmm29, %zmm29, %zmm29\n"
    "  vpxord %zmm30, %zmm30, %zmm30\n  vpxord %zmm31, %zmm31, %zmm31\n"
    "  kxorw %k0, %k0, %k0\n  kxorw %k1, %k1, %k1\n  kxorw %k2, %k2, %k2\n"
    "  kxorw %k3, %k3, %k3\n  kxorw %k4, %k4, %k4\n  kxorw %k5, %k5, %k5\n"
    "  kxorw %k6, %k6, %k6\n  kxorw %k7, %k7, %k7\n"
    "1:\n"
    "  vzeroupper\n"  // the upper bits of 0-15; xmm6-15 themselves stay
    "2:\n"
    "  xorps %xmm0, %xmm0\n  xorps %xmm1, %xmm1\n  xorps %xmm2, %xmm2\n"
    "  xorps %xmm3, %xmm3\n  xorps %xmm4, %xmm4\n  xorps %xmm5, %xmm5\n"
    "  lea 8(%rsp), %r8\n"  // the caller's stack pointer
    "  sub %rcx, %r8\n"
    "  and $-16, %r8\n"  // bottom
    "  mov %rsp, %r9\n"
    "  mov %rsp, %r10\n"  // top
    "  mov %r8, %rsp\n"
    "  movups %xmm0, -16(%r10)\n"
    "  and $-16, %r10\n"
    "3:\n"
    "  cmp %r8, %r10\n"
    "  jbe 4f\n"
    "  sub $16, %r10\n"
    "  movaps %xmm0, (%r10)\n"
    "  jmp 3b\n"
    "4:\n"
    "  mov %r9, %rsp\n"
    "  xor %ecx, %ecx\n  xor %edx, %edx\n  xor %r8d, %r8d\n  xor %r9d, %r9d\n"
    "  xor %r10d, %r10d\n  xor %r11d, %r11d\n  xor %eax, %eax\n"
    "  ret\n");
#elif defined(__x86_64__)
// System V: depth in rdi, level in esi; every vector register is call-clobbered.
__asm__(
    ".text\n"
    ".globl secureblocks_scrub_x86\n"
    ".hidden secureblocks_scrub_x86\n"
    ".type secureblocks_scrub_x86, @function\n"
    ".p2align 4\n"
    "secureblocks_scrub_x86:\n"
    "  lea 8(%rsp), %rcx\n"  // the caller's stack pointer
    "  sub %rdi, %rcx\n"
    "  and $-64, %rcx\n"  // bottom
    "  mov %rsp, %r9\n"
    "  mov %rsp, %rdx\n"  // top
    "  cmp $2, %esi\n"
    "  jb 4f\n"
    "  jbe 1f\n"
    // An instruction that writes the low 128 bits of a vector register with a VEX or EVEX
    // encoding zeroes the rest of it, to the full width the CPU has; each one is a zeroing
    // idiom that costs no execution slot.
    "  vpxord %xmm16, %xmm16, %xmm16\n  vpxord %xmm17, %xmm17, %xmm17\n"
    "  vpxord %xmm18, %xmm18, %xmm18\n  vpxord %xmm19, %xmm19, %xmm19\n"
    "  vpxord %xmm20, %xmm20, %xmm20\n  vpxord %xmm21, %xmm21, %xmm21\n"
    "  vpxord %xmm22, %xmm22, %xmm22\n  vpxord %xmm23, %xmm23, %xmm23\n"
    "  vpxord %xmm24, %xmm24, %xmm24\n  vpxord %xmm25, %xmm25, %xmm25\n"
    "  vpxord %xmm26, %xmm26, %xmm26\n  vpxord %xmm27, %xmm27, %xmm27\n"
    "  vpxord %xmm28, %xmm28, %xmm28\n  vpxord %xmm29, %xmm29, %xmm29\n"
    "  vpxord %xmm30, %xmm30, %xmm30\n  vpxord %xmm31, %xmm31, %xmm31\n"
    "  kxorw %k0, %k0, %k0\n  kxorw %k1, %k1, %k1\n  kxorw %k2, %k2, %k2\n"
    "  kxorw %k3, %k3, %k3\n  kxorw %k4, %k4, %k4\n  kxorw %k5, %k5, %k5\n"
    "  kxorw %k6, %k6, %k6\n  kxorw %k7, %k7, %k7\n"
    "1:\n"
    "  vpxor %xmm0, %xmm0, %xmm0\n  vpxor %xmm1, %xmm1, %xmm1\n"
    "  vpxor %xmm2, %xmm2, %xmm2\n  vpxor %xmm3, %xmm3, %xmm3\n"
    "  vpxor %xmm4, %xmm4, %xmm4\n  vpxor %xmm5, %xmm5, %xmm5\n"
    "  vpxor %xmm6, %xmm6, %xmm6\n  vpxor %xmm7, %xmm7, %xmm7\n"
    "  vpxor %xmm8, %xmm8, %xmm8\n  vpxor %xmm9, %xmm9, %xmm9\n"
    "  vpxor %xmm10, %xmm10, %xmm10\n  vpxor %xmm11, %xmm11, %xmm11\n"
    "  vpxor %xmm12, %xmm12, %xmm12\n  vpxor %xmm13, %xmm13, %xmm13\n"
    "  vpxor %xmm14, %xmm14, %xmm14\n  vpxor %xmm15, %xmm15, %xmm15\n"
    "  mov %rcx, %rsp\n"
    "  vmovdqu %ymm0, -32(%rdx)\n"  // the top down to a 64-byte boundary, then 64 bytes a step
    "  vmovdqu %ymm0, -64(%rdx)\n"
    "  and $-64, %rdx\n"
    "2:\n"
    "  cmp %rcx, %rdx\n"
    "  jbe 7f\n"
    "  sub $64, %rdx\n"
    "  vmovdqa %ymm0, (%rdx)\n"
    "  vmovdqa %ymm0, 32(%rdx)\n"
    "  jmp 2b\n"
    "4:\n"  // SSE only: xmm0-15, then 16 bytes a store
    "  xorps %xmm0, %xmm0\n  xorps %xmm1, %xmm1\n  xorps %xmm2, %xmm2\n"
    "  xorps %xmm3, %xmm3\n  xorps %xmm4, %xmm4\n  xorps %xmm5, %xmm5\n"
    "  xorps %xmm6, %xmm6\n  xorps %xmm7, %xmm7\n  xorps %xmm8, %xmm8\n"
    "  xorps %xmm9, %xmm9\n  xorps %xmm10, %xmm10\n  xorps %xmm11, %xmm11\n"
    "  xorps %xmm12, %xmm12\n  xorps %xmm13, %xmm13\n  xorps %xmm14, %xmm14\n"
    "  xorps %xmm15, %xmm15\n"
    "  mov %rcx, %rsp\n"
    "  movups %xmm0, -16(%rdx)\n"
    "  and $-16, %rdx\n"
    "5:\n"
    "  cmp %rcx, %rdx\n"
    "  jbe 6f\n"
    "  sub $16, %rdx\n"
    "  movaps %xmm0, (%rdx)\n"
    "  jmp 5b\n"
    "6:\n"
    "7:\n"
    "  mov %r9, %rsp\n"
    "  xor %ecx, %ecx\n  xor %edx, %edx\n  xor %esi, %esi\n  xor %edi, %edi\n"
    "  xor %r8d, %r8d\n  xor %r9d, %r9d\n  xor %r10d, %r10d\n  xor %r11d, %r11d\n"
    "  xor %eax, %eax\n"
    "  ret\n"
    ".size secureblocks_scrub_x86, .-secureblocks_scrub_x86\n");
#else
// i686 (System V): depth at 4(%esp), level at 8(%esp); eax, ecx, edx and every vector
// register are call-clobbered. The stores are 4-byte moves, which every CPU has.
__asm__(
    ".text\n"
    ".globl secureblocks_scrub_x86\n"
    ".hidden secureblocks_scrub_x86\n"
    ".type secureblocks_scrub_x86, @function\n"
    ".p2align 4\n"
    "secureblocks_scrub_x86:\n"
    "  mov 8(%esp), %edx\n"  // level
    "  cmp $1, %edx\n"
    "  jb 4f\n"
    "  je 3f\n"
    "  cmp $2, %edx\n"
    "  je 2f\n"
    "  kxorw %k0, %k0, %k0\n  kxorw %k1, %k1, %k1\n  kxorw %k2, %k2, %k2\n"
    "  kxorw %k3, %k3, %k3\n  kxorw %k4, %k4, %k4\n  kxorw %k5, %k5, %k5\n"
    "  kxorw %k6, %k6, %k6\n  kxorw %k7, %k7, %k7\n"
    "2:\n"
    "  vzeroall\n"  // ymm0-7, and zmm0-7 where they exist
    "  jmp 4f\n"
    "3:\n"
    "  xorps %xmm0, %xmm0\n  xorps %xmm1, %xmm1\n  xorps %xmm2, %xmm2\n"
    "  xorps %xmm3, %xmm3\n  xorps %xmm4, %xmm4\n  xorps %xmm5, %xmm5\n"
    "  xorps %xmm6, %xmm6\n  xorps %xmm7, %xmm7\n"
    "4:\n"
    "  mov 4(%esp), %ecx\n"  // depth
    "  lea 4(%esp), %eax\n"  // the caller's stack pointer
    "  sub %ecx, %eax\n"
    "  and $-16, %eax\n"  // bottom
    "  mov %esp, %edx\n"  // top
    "  mov %esp, %ecx\n"
    "  mov %eax, %esp\n"
    "5:\n"
    "  cmp %eax, %edx\n"
    "  jbe 6f\n"
    "  sub $4, %edx\n"
    "  movl $0, (%edx)\n"
    "  jmp 5b\n"
    "6:\n"
    "  mov %ecx, %esp\n"
    "  xor %ecx, %ecx\n  xor %edx, %edx\n  xor %eax, %eax\n"
    "  ret\n"
    ".size secureblocks_scrub_x86, .-secureblocks_scrub_x86\n");
#endif

std::atomic<int> stack_scrub::g_vectorLevel{-1};

// Threads that meet -1 together each detect the same level and store it.
int stack_scrub::VectorLevel() noexcept {
  const int level = DetectVectorLevel();
  g_vectorLevel.store(level, std::memory_order_relaxed);
  return level;
}

void stack_scrub::ScrubStackAndRegisters(std::size_t depth) noexcept { ScrubFromHere(depth); }

#else  // the portable pass

namespace {

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11 && \
    (defined(__s390x__) || defined(__aarch64__))
#define STACK_SCRUB_ZERO_REGISTERS __attribute__((zero_call_used_regs("all")))
#else
#define STACK_SCRUB_ZERO_REGISTERS
#endif

// The vector registers that GCC's zeroing leaves: on s390x, v0-v7 and v16-v31 whole and the
// right halves of v8-v15 (their left halves are f8-f15, which the callee keeps), where the CPU
// has the vector facility (z13 on).
void ScrubVectorRegisters() noexcept {
#if defined(__s390x__) && defined(__linux__) && defined(__GNUC__)
  static const bool vector = (getauxval(AT_HWCAP) & HWCAP_S390_VX) != 0;
  if (!vector) return;
  __asm__ volatile(
      ".machine push\n.machine \"z13\"\n"
      "vzero %%v0\n vzero %%v1\n vzero %%v2\n vzero %%v3\n"
      "vzero %%v4\n vzero %%v5\n vzero %%v6\n vzero %%v7\n"
      "vleig %%v8, 0, 1\n vleig %%v9, 0, 1\n vleig %%v10, 0, 1\n vleig %%v11, 0, 1\n"
      "vleig %%v12, 0, 1\n vleig %%v13, 0, 1\n vleig %%v14, 0, 1\n vleig %%v15, 0, 1\n"
      "vzero %%v16\n vzero %%v17\n vzero %%v18\n vzero %%v19\n"
      "vzero %%v20\n vzero %%v21\n vzero %%v22\n vzero %%v23\n"
      "vzero %%v24\n vzero %%v25\n vzero %%v26\n vzero %%v27\n"
      "vzero %%v28\n vzero %%v29\n vzero %%v30\n vzero %%v31\n"
      ".machine pop\n" ::
          : "memory");
#endif
}

}  // namespace

// The array sits at the top of this function's frame, just below the caller's, where the
// caller's callees had their frames. The barrier (GCC, Clang) or the volatile stores (any
// other compiler) keep the zeros from being dropped as dead.
STACK_SCRUB_SEPARATE_FRAME STACK_SCRUB_ZERO_REGISTERS void stack_scrub::ScrubStackAndRegisters(
    std::size_t depth) noexcept {
  unsigned char area[kMaxDepth];
  if (depth > kMaxDepth) depth = kMaxDepth;
  unsigned char* top = area + kMaxDepth - depth;
#if defined(__GNUC__) || defined(__clang__)
  std::memset(top, 0, depth);
  __asm__ volatile("" : : "r"(top) : "memory");
#else
  volatile unsigned char* bytes = top;
  for (std::size_t i = 0; i < depth; ++i) bytes[i] = 0;
#endif
  ScrubVectorRegisters();
}

#endif
