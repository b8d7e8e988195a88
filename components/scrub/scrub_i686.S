// The stack and register scrub of StackScrub.h for i686 System V on ELF: depth at 4(%esp);
// eax, ecx, edx and every vector register are call-clobbered. One entry per register set,
// widest first, each ending in the pass of the narrowest one. The stores are 4-byte moves,
// which every CPU has.
//
// secureblocks_scrub_<set>(depth) zeroes the vector registers of its set, then
// [sp - depth, sp) of the caller (sp being its stack pointer before the call; the return
// address stays), then eax, ecx and edx, with the stack pointer moved below the region
// during the stores, as the x86-64 routines do. `depth` >= 64.
#if !defined(__i386__) || defined(_WIN32)
#error "the i686 scrub: CMake chose the wrong file for this target"
#endif

#include "scrub_x86_macros.inc"

.macro STORE_4
  movl $0, (%edx)
.endm

  .text
  .p2align 4
// k0-k7, then the AVX set (vzeroall clears zmm0-7 whole where they exist).
SCRUB_ELF_ENTRY secureblocks_scrub_avx512
  SCRUB_OPMASKS
  .size secureblocks_scrub_avx512, .-secureblocks_scrub_avx512

SCRUB_ELF_ENTRY secureblocks_scrub_avx
  vzeroall
  jmp secureblocks_scrub_general
  .size secureblocks_scrub_avx, .-secureblocks_scrub_avx

SCRUB_ELF_ENTRY secureblocks_scrub_sse
  SCRUB_XORPS 0, 1, 2, 3, 4, 5, 6, 7
  .size secureblocks_scrub_sse, .-secureblocks_scrub_sse

// No vector registers (CPUs before SSE): the stack pass and the general registers.
SCRUB_ELF_ENTRY secureblocks_scrub_general
  mov 4(%esp), %ecx  // depth
  lea 4(%esp), %eax  // the caller's stack pointer
  sub %ecx, %eax
  and $-16, %eax  // bottom
  mov %esp, %edx  // top
  mov %esp, %ecx
  mov %eax, %esp
  SCRUB_DOWNWARDS %edx, %eax, 4, STORE_4, 2f
2:
  mov %ecx, %esp
  SCRUB_XOR ecx, edx, eax
  ret
  .size secureblocks_scrub_general, .-secureblocks_scrub_general

  .section .note.GNU-stack, "", @progbits
