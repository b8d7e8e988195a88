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

#include "scrub_x86_macros.inc"

.macro STORE_16
  movaps %xmm0, (%r10)
.endm

  .text
  .p2align 4
  .globl secureblocks_scrub_avx512
secureblocks_scrub_avx512:
  SCRUB_ZMM16_31
  SCRUB_OPMASKS

  .globl secureblocks_scrub_avx
secureblocks_scrub_avx:
  vzeroupper  // the bits above xmm0-15; xmm6-15 themselves stay

  .globl secureblocks_scrub_sse
secureblocks_scrub_sse:
  SCRUB_XORPS 0, 1, 2, 3, 4, 5
  // falls through into the pass

  // Global only so that the unwind test can find the pass; it is not a function to call.
  .globl secureblocks_scrub_pass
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
  SCRUB_DOWNWARDS %r10, %r8, 16, STORE_16, 2f
2:
  SCRUB_XOR ecx, edx, r8d, r9d, r10d, r11d, eax
  mov %rbp, %rsp
  pop %rbp
  ret
  .seh_endproc
