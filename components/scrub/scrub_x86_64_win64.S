// The stack and register scrub of StackScrub.h for Windows x64: depth in rcx; rax, rcx,
// rdx, r8-r11, xmm0-5 and the bits of ymm/zmm0-15 above xmm6-15 are volatile (xmm6-15
// themselves are the callee's to keep), and so are zmm16-31 and k0-k7. One entry per
// register set, widest first, each falling through to the next narrower one and then to
// the pass.
//
// secureblocks_scrub_<set>(depth) zeroes the volatile vector registers of its set, then
// [sp - depth, sp) of the caller (sp being its stack pointer before the call) but for the
// return address and the saved frame pointer, then the volatile general registers. The
// vector registers go first and the stack pointer is moved below the region before the
// first store, so that an exception or APC delivered meanwhile writes no secret register
// into a frame, nor any frame into the region. The stores run from the top down, so that a
// stack that grows on touch (the guard page) is touched one page after the other.
//
// The entries move no stack pointer and call nothing: to the unwinder they are leaf
// functions (return address at rsp), which need no unwind data. The pass moves rsp, so it
// is a function of its own with unwind data (.pdata/.xdata): rbp is its frame register,
// set in the prologue, and the unwinder finds the return address through it wherever rsp
// is meanwhile. `depth` >= 64.
#if !defined(__x86_64__) || !defined(_WIN32)
#error "the Windows x64 scrub: CMake chose the wrong file for this target"
#endif

  .text
  .p2align 4
  .globl secureblocks_scrub_avx512
secureblocks_scrub_avx512:
  vpxord %zmm16, %zmm16, %zmm16
  vpxord %zmm17, %zmm17, %zmm17
  vpxord %zmm18, %zmm18, %zmm18
  vpxord %zmm19, %zmm19, %zmm19
  vpxord %zmm20, %zmm20, %zmm20
  vpxord %zmm21, %zmm21, %zmm21
  vpxord %zmm22, %zmm22, %zmm22
  vpxord %zmm23, %zmm23, %zmm23
  vpxord %zmm24, %zmm24, %zmm24
  vpxord %zmm25, %zmm25, %zmm25
  vpxord %zmm26, %zmm26, %zmm26
  vpxord %zmm27, %zmm27, %zmm27
  vpxord %zmm28, %zmm28, %zmm28
  vpxord %zmm29, %zmm29, %zmm29
  vpxord %zmm30, %zmm30, %zmm30
  vpxord %zmm31, %zmm31, %zmm31
  kxorw %k0, %k0, %k0
  kxorw %k1, %k1, %k1
  kxorw %k2, %k2, %k2
  kxorw %k3, %k3, %k3
  kxorw %k4, %k4, %k4
  kxorw %k5, %k5, %k5
  kxorw %k6, %k6, %k6
  kxorw %k7, %k7, %k7

  .globl secureblocks_scrub_avx
secureblocks_scrub_avx:
  vzeroupper  // the bits above xmm0-15; xmm6-15 themselves stay

  .globl secureblocks_scrub_sse
secureblocks_scrub_sse:
  xorps %xmm0, %xmm0
  xorps %xmm1, %xmm1
  xorps %xmm2, %xmm2
  xorps %xmm3, %xmm3
  xorps %xmm4, %xmm4
  xorps %xmm5, %xmm5
  // falls through into the pass

  .seh_proc secureblocks_scrub_pass
secureblocks_scrub_pass:
  push %rbp
  .seh_pushreg %rbp
  mov %rsp, %rbp
  .seh_setframe %rbp, 0
  .seh_endprologue
  lea 16(%rbp), %r8  // the caller's stack pointer
  sub %rcx, %r8
  and $-16, %r8  // bottom
  mov %rbp, %r10  // top: below the saved rbp and the return address
  mov %r8, %rsp
  movups %xmm0, -16(%r10)
  and $-16, %r10
1:
  cmp %r8, %r10
  jbe 2f
  sub $16, %r10
  movaps %xmm0, (%r10)
  jmp 1b
2:
  xor %ecx, %ecx
  xor %edx, %edx
  xor %r8d, %r8d
  xor %r9d, %r9d
  xor %r10d, %r10d
  xor %r11d, %r11d
  xor %eax, %eax
  mov %rbp, %rsp
  pop %rbp
  ret
  .seh_endproc
