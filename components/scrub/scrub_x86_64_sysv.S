// The stack and register scrub of StackScrub.h for x86-64 System V (Linux and the other ELF
// systems): depth in rdi; every vector register and rax, rcx, rdx, rsi, rdi, r8-r11 are
// call-clobbered. One entry per register set, widest first: the AVX-512 one falls through to
// the AVX one; the AVX and SSE ones each have their pass (32- or 16-byte stores).
//
// secureblocks_scrub_<set>(depth) zeroes the call-clobbered vector registers of its set,
// then [sp - depth, sp) of the caller (sp being its stack pointer before the call; the
// return address stays), then the call-clobbered general registers. The vector registers go
// first and the stack pointer is moved below the region before the first store, so that a
// signal delivered meanwhile writes no secret register into a frame, nor any frame into the
// region. The stores run from the top down. `depth` >= 64.
#if !defined(__x86_64__) || defined(_WIN32)
#error "the System V x86-64 scrub: CMake chose the wrong file for this target"
#endif

#include "scrub_x86_macros.inc"

// The stores of one step of each pass, at rdx.
.macro STORE_64
  vmovdqa %ymm0, (%rdx)
  vmovdqa %ymm0, 32(%rdx)
.endm
.macro STORE_16
  movaps %xmm0, (%rdx)
.endm

// The region's bounds: rcx the bottom (64-aligned), rdx the top, r9 the stack pointer to
// put back.
.macro SCRUB_BOUNDS
  lea 8(%rsp), %rcx  // the caller's stack pointer
  sub %rdi, %rcx
  and $-64, %rcx
  mov %rsp, %r9
  mov %rsp, %rdx
.endm

  .text
  .p2align 4
// zmm16-31 and k0-k7, then the AVX set.
SCRUB_ELF_ENTRY secureblocks_scrub_avx512
  SCRUB_ZMM16_31
  SCRUB_OPMASKS
  .size secureblocks_scrub_avx512, .-secureblocks_scrub_avx512

// xmm/ymm/zmm0-15 whole, then the region with 32-byte stores: the top down to a 64-byte
// boundary, then 64 bytes a step.
SCRUB_ELF_ENTRY secureblocks_scrub_avx
  SCRUB_VPXOR 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  SCRUB_BOUNDS
  mov %rcx, %rsp
  vmovdqu %ymm0, -32(%rdx)
  vmovdqu %ymm0, -64(%rdx)
  and $-64, %rdx
  SCRUB_DOWNWARDS %rdx, %rcx, 64, STORE_64, .Lscrub_general_registers
  .size secureblocks_scrub_avx, .-secureblocks_scrub_avx

// xmm0-15 (a CPU without AVX has no more), then the region with 16-byte stores.
SCRUB_ELF_ENTRY secureblocks_scrub_sse
  SCRUB_XORPS 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  SCRUB_BOUNDS
  mov %rcx, %rsp
  movups %xmm0, -16(%rdx)
  and $-16, %rdx
  SCRUB_DOWNWARDS %rdx, %rcx, 16, STORE_16, .Lscrub_general_registers
// Both passes end here: the stack pointer back, then the general registers.
.Lscrub_general_registers:
  mov %r9, %rsp
  SCRUB_XOR ecx, edx, esi, edi, r8d, r9d, r10d, r11d, eax
  ret
  .size secureblocks_scrub_sse, .-secureblocks_scrub_sse

  .section .note.GNU-stack, "", @progbits
