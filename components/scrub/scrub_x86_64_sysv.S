// The stack and register scrub of StackScrub.h for x86-64 System V (Linux and the other ELF
// systems): depth in rdi; every vector register and rax, rcx, rdx, rsi, rdi, r8-r11 are
// call-clobbered. One entry per register set, widest first, each falling through to the
// next narrower one.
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

// The region's bounds: rcx the bottom (64-aligned), rdx the top, r9 the stack pointer to
// put back.
.macro SCRUB_BOUNDS
  lea 8(%rsp), %rcx  // the caller's stack pointer
  sub %rdi, %rcx
  and $-64, %rcx
  mov %rsp, %r9
  mov %rsp, %rdx
.endm

.macro SCRUB_ENTRY name
  .globl \name
  .hidden \name
  .type \name, @function
\name:
.endm

  .text
  .p2align 4
// zmm16-31 and k0-k7, then the AVX set. An instruction that writes the low 128 bits of a
// vector register with a VEX or EVEX encoding zeroes the rest of it, to the full width the
// CPU has; each one is a zeroing idiom that costs no execution slot.
SCRUB_ENTRY secureblocks_scrub_avx512
  vpxord %xmm16, %xmm16, %xmm16
  vpxord %xmm17, %xmm17, %xmm17
  vpxord %xmm18, %xmm18, %xmm18
  vpxord %xmm19, %xmm19, %xmm19
  vpxord %xmm20, %xmm20, %xmm20
  vpxord %xmm21, %xmm21, %xmm21
  vpxord %xmm22, %xmm22, %xmm22
  vpxord %xmm23, %xmm23, %xmm23
  vpxord %xmm24, %xmm24, %xmm24
  vpxord %xmm25, %xmm25, %xmm25
  vpxord %xmm26, %xmm26, %xmm26
  vpxord %xmm27, %xmm27, %xmm27
  vpxord %xmm28, %xmm28, %xmm28
  vpxord %xmm29, %xmm29, %xmm29
  vpxord %xmm30, %xmm30, %xmm30
  vpxord %xmm31, %xmm31, %xmm31
  kxorw %k0, %k0, %k0
  kxorw %k1, %k1, %k1
  kxorw %k2, %k2, %k2
  kxorw %k3, %k3, %k3
  kxorw %k4, %k4, %k4
  kxorw %k5, %k5, %k5
  kxorw %k6, %k6, %k6
  kxorw %k7, %k7, %k7
  .size secureblocks_scrub_avx512, .-secureblocks_scrub_avx512

// xmm/ymm/zmm0-15 whole, then the region with 32-byte stores: the top down to a 64-byte
// boundary, then 64 bytes a step.
SCRUB_ENTRY secureblocks_scrub_avx
  vpxor %xmm0, %xmm0, %xmm0
  vpxor %xmm1, %xmm1, %xmm1
  vpxor %xmm2, %xmm2, %xmm2
  vpxor %xmm3, %xmm3, %xmm3
  vpxor %xmm4, %xmm4, %xmm4
  vpxor %xmm5, %xmm5, %xmm5
  vpxor %xmm6, %xmm6, %xmm6
  vpxor %xmm7, %xmm7, %xmm7
  vpxor %xmm8, %xmm8, %xmm8
  vpxor %xmm9, %xmm9, %xmm9
  vpxor %xmm10, %xmm10, %xmm10
  vpxor %xmm11, %xmm11, %xmm11
  vpxor %xmm12, %xmm12, %xmm12
  vpxor %xmm13, %xmm13, %xmm13
  vpxor %xmm14, %xmm14, %xmm14
  vpxor %xmm15, %xmm15, %xmm15
  SCRUB_BOUNDS
  mov %rcx, %rsp
  vmovdqu %ymm0, -32(%rdx)
  vmovdqu %ymm0, -64(%rdx)
  and $-64, %rdx
1:
  cmp %rcx, %rdx
  jbe .Lscrub_general_registers
  sub $64, %rdx
  vmovdqa %ymm0, (%rdx)
  vmovdqa %ymm0, 32(%rdx)
  jmp 1b
  .size secureblocks_scrub_avx, .-secureblocks_scrub_avx

// xmm0-15 (a CPU without AVX has no more), then the region with 16-byte stores.
SCRUB_ENTRY secureblocks_scrub_sse
  xorps %xmm0, %xmm0
  xorps %xmm1, %xmm1
  xorps %xmm2, %xmm2
  xorps %xmm3, %xmm3
  xorps %xmm4, %xmm4
  xorps %xmm5, %xmm5
  xorps %xmm6, %xmm6
  xorps %xmm7, %xmm7
  xorps %xmm8, %xmm8
  xorps %xmm9, %xmm9
  xorps %xmm10, %xmm10
  xorps %xmm11, %xmm11
  xorps %xmm12, %xmm12
  xorps %xmm13, %xmm13
  xorps %xmm14, %xmm14
  xorps %xmm15, %xmm15
  SCRUB_BOUNDS
  mov %rcx, %rsp
  movups %xmm0, -16(%rdx)
  and $-16, %rdx
1:
  cmp %rcx, %rdx
  jbe .Lscrub_general_registers
  sub $16, %rdx
  movaps %xmm0, (%rdx)
  jmp 1b
// Both passes end here: the stack pointer back, then the general registers.
.Lscrub_general_registers:
  mov %r9, %rsp
  xor %ecx, %ecx
  xor %edx, %edx
  xor %esi, %esi
  xor %edi, %edi
  xor %r8d, %r8d
  xor %r9d, %r9d
  xor %r10d, %r10d
  xor %r11d, %r11d
  xor %eax, %eax
  ret
  .size secureblocks_scrub_sse, .-secureblocks_scrub_sse

  .section .note.GNU-stack, "", @progbits
