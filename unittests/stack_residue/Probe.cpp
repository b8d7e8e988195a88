// The probe, in assembly for x86-64 System V and i686: paint, call, store the registers
// before any other instruction can touch them, copy the dead stack out.
#include "Probe.h"

#include <cstring>

#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
// Both macros are defined as 0 or 1 in each branch, so the `#if` lines below and the plain C++
// expression in Available() can use them alike. At most one of them is 1.
#define PROBE_X86_64 1
#define PROBE_I686 0
#include <cpuid.h>
#elif defined(__i386__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define PROBE_X86_64 0
#define PROBE_I686 1
#include <cpuid.h>
#else
// With both at 0 no assembly is built: Run() gives back zero-filled buffers without calling the
// function, and VectorLevel() and StackTop() give 0.
#define PROBE_X86_64 0
#define PROBE_I686 0
#endif

namespace probe {
namespace {

// Nine 8-byte slots: on x86-64 rax, rcx, rdx, rsi, rdi and r8-r11, in that order. On i686 just the
// first three are used, 4 bytes in each. The assembly has the sum, 72, written into it as the
// offset of the vector slots, so the two must change together.
constexpr std::size_t kGeneralBytes = 9 * 8;
// A slot is 64 bytes wide at every level, so register n starts at 72 + 64 * n whatever its width:
// xmm3 and zmm3 both start at 264. A narrower register fills the low 16 or 32 bytes of its slot
// and leaves the rest as Run() set it.
constexpr std::size_t kVectorBytes = 32 * 64;
// k0-k7 follow the vector slots, from byte 72 + 2048 = 2120. They are stored at level 3 alone.
constexpr std::size_t kMaskBytes = 8 * 8;
// 72 + 2048 + 64 = 2184 bytes. The assembly's last store, k7 at 72 + 2104 = 2176, ends exactly
// there, so a smaller buffer would be overrun.
constexpr std::size_t kRegisterBytes = kGeneralBytes + kVectorBytes + kMaskBytes;

}  // namespace
}  // namespace probe

#if PROBE_X86_64 || PROBE_I686

namespace {

// 1: xmm; 2: ymm; 3: zmm and k0-k7 (AVX-512 F and BW, saved by the OS). Registers 0-15 and
// 16-31 on x86-64, 0-7 on i686.
int Level() {
  // Zero means "feature absent": __get_cpuid leaves its outputs alone when the leaf is not
  // supported, and the test below then settles on level 1.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  // Bit 27 (OSXSAVE) and bit 28 (AVX). This must come before xgetbv, which is an invalid
  // instruction unless the OS has enabled it.
  if ((ecx & (1u << 27)) == 0 || (ecx & (1u << 28)) == 0) return 1;
  unsigned xcr0 = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
  // Bits 1 and 2 of XCR0: the OS saves the xmm and the upper ymm state. A CPU with AVX under an OS
  // that does not enable both would still fault on a ymm instruction.
  if ((xcr0 & 0x6) != 0x6) return 1;
  __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
  // AVX-512 F gives the zmm registers; BW is needed too, because the assembly moves and clears the
  // mask registers with the 64-bit kmovq and kxorq.
  const bool f = (ebx & (1u << 16)) != 0, bw = (ebx & (1u << 30)) != 0;
  // Bits 5, 6 and 7 of XCR0: the mask registers, the upper halves of zmm0-15, and zmm16-31. An
  // XCR0 of 0xE7 passes both tests, while 0x07 passes the first alone and gives level 2.
  if (!f || !bw || (xcr0 & 0xE0) != 0xE0) return 2;
  return 3;
}

}  // namespace

// residue_probe(function, context, stackOut, registersOut, level)
extern "C" void residue_probe(void (*function)(void*), void* context, unsigned char* stackOut,
                              unsigned char* registersOut, int level);
// Reads 16, 32 or 64 bytes at level 1, 2 or 3, with unaligned loads, and puts the same bytes into
// each register. It ends without vzeroupper, since that would clear the upper halves it has just
// filled.
extern "C" void residue_fill_vectors(const unsigned char* bytes, int level);
// The probe's stack pointer in its last run (x86-64). Written by the assembly alone: volatile,
// so that link-time optimisation does not take it for a constant and place it in read-only
// memory.
extern "C" volatile std::uintptr_t residue_probe_top;
// C linkage keeps the name unmangled, as the assembly refers to it by that name. There is one
// value per process and each run overwrites it; the i686 probe does not write it, so there it
// stays 0.
volatile std::uintptr_t residue_probe_top = 0;

// Two steps, so that the argument is expanded before it is turned into text: with `#x` alone the
// assembler would be given the name PROBE_STACK_BYTES instead of its value.
#define PROBE_STR2(x) #x
#define PROBE_STR(x) PROBE_STR2(x)

#endif

#if PROBE_X86_64

// The arguments move to rbx, rbp and r12-r14, and the aligned stack pointer to r15: the called
// function must preserve these, so they are still valid after the call. Aligning to 64 also meets
// the ABI's 16-byte rule at the call. While the region is painted or copied, rsp lies at its
// bottom, so that a signal handler's frame lands below it and not in it. Level 3 clears zmm16-31
// and the masks by hand, then falls through to vzeroall, which clears registers 0-15 in full
// width.
__asm__(
    ".text\n"
    ".globl residue_probe\n"
    ".type residue_probe, @function\n"
    "residue_probe:\n"
    "  push %rbx\n  push %rbp\n  push %r12\n  push %r13\n  push %r14\n  push %r15\n"
    "  mov %rdi, %rbx\n  mov %rsi, %r12\n  mov %rdx, %r13\n  mov %rcx, %r14\n  mov %r8d, %ebp\n"
    "  mov %rsp, %rax\n"
    "  sub $64, %rsp\n"
    "  and $-64, %rsp\n"
    "  mov %rax, (%rsp)\n"          // the probe's stack pointer from here on: (%rsp) = old
    "  mov %rsp, %r15\n"
    "  mov %r15, residue_probe_top(%rip)\n"
    // Paint [rsp - kStackBytes, rsp), from the top down, with rsp below the region.
    "  lea -" PROBE_STR(PROBE_STACK_BYTES) "(%r15), %rcx\n"
    "  mov %rcx, %rsp\n"
    "  movabs $0xA5A5A5A5A5A5A5A5, %rax\n"
    "  mov %r15, %rdx\n"
    "1:\n"
    "  sub $8, %rdx\n"
    "  mov %rax, (%rdx)\n"
    "  cmp %rcx, %rdx\n"
    "  ja 1b\n"
    "  mov %r15, %rsp\n"
    // Every call-clobbered register starts at zero.
    "  cmp $2, %ebp\n"
    "  jb 3f\n"
    "  jbe 2f\n"
    "  vpxord %zmm16, %zmm16, %zmm16\n  vmovdqa64 %zmm16, %zmm17\n  vmovdqa64 %zmm16, %zmm18\n"
    "  vmovdqa64 %zmm16, %zmm19\n  vmovdqa64 %zmm16, %zmm20\n  vmovdqa64 %zmm16, %zmm21\n"
    "  vmovdqa64 %zmm16, %zmm22\n  vmovdqa64 %zmm16, %zmm23\n  vmovdqa64 %zmm16, %zmm24\n"
    "  vmovdqa64 %zmm16, %zmm25\n  vmovdqa64 %zmm16, %zmm26\n  vmovdqa64 %zmm16, %zmm27\n"
    "  vmovdqa64 %zmm16, %zmm28\n  vmovdqa64 %zmm16, %zmm29\n  vmovdqa64 %zmm16, %zmm30\n"
    "  vmovdqa64 %zmm16, %zmm31\n"
    "  kxorq %k0, %k0, %k0\n  kxorq %k1, %k1, %k1\n  kxorq %k2, %k2, %k2\n  kxorq %k3, %k3, %k3\n"
    "  kxorq %k4, %k4, %k4\n  kxorq %k5, %k5, %k5\n  kxorq %k6, %k6, %k6\n  kxorq %k7, %k7, %k7\n"
    "2:\n"
    "  vzeroall\n"
    "  jmp 4f\n"
    "3:\n"
    "  xorps %xmm0, %xmm0\n  xorps %xmm1, %xmm1\n  xorps %xmm2, %xmm2\n  xorps %xmm3, %xmm3\n"
    "  xorps %xmm4, %xmm4\n  xorps %xmm5, %xmm5\n  xorps %xmm6, %xmm6\n  xorps %xmm7, %xmm7\n"
    "  xorps %xmm8, %xmm8\n  xorps %xmm9, %xmm9\n  xorps %xmm10, %xmm10\n  xorps %xmm11, %xmm11\n"
    "  xorps %xmm12, %xmm12\n  xorps %xmm13, %xmm13\n  xorps %xmm14, %xmm14\n  xorps %xmm15, %xmm15\n"
    "4:\n"
    "  mov %r12, %rdi\n"
    "  xor %eax, %eax\n  xor %ecx, %ecx\n  xor %edx, %edx\n  xor %esi, %esi\n"
    "  xor %r8d, %r8d\n  xor %r9d, %r9d\n  xor %r10d, %r10d\n  xor %r11d, %r11d\n"
    "  call *%rbx\n"
    // The registers, before anything else runs; r14 holds registersOut.
    "  mov %rax, 0(%r14)\n  mov %rcx, 8(%r14)\n  mov %rdx, 16(%r14)\n  mov %rsi, 24(%r14)\n"
    "  mov %rdi, 32(%r14)\n  mov %r8, 40(%r14)\n  mov %r9, 48(%r14)\n  mov %r10, 56(%r14)\n"
    "  mov %r11, 64(%r14)\n"
    "  lea 72(%r14), %rax\n"
    "  cmp $2, %ebp\n"
    "  jb 6f\n"
    "  jbe 5f\n"
    "  vmovdqu64 %zmm0, 0(%rax)\n  vmovdqu64 %zmm1, 64(%rax)\n  vmovdqu64 %zmm2, 128(%rax)\n"
    "  vmovdqu64 %zmm3, 192(%rax)\n  vmovdqu64 %zmm4, 256(%rax)\n  vmovdqu64 %zmm5, 320(%rax)\n"
    "  vmovdqu64 %zmm6, 384(%rax)\n  vmovdqu64 %zmm7, 448(%rax)\n  vmovdqu64 %zmm8, 512(%rax)\n"
    "  vmovdqu64 %zmm9, 576(%rax)\n  vmovdqu64 %zmm10, 640(%rax)\n  vmovdqu64 %zmm11, 704(%rax)\n"
    "  vmovdqu64 %zmm12, 768(%rax)\n  vmovdqu64 %zmm13, 832(%rax)\n  vmovdqu64 %zmm14, 896(%rax)\n"
    "  vmovdqu64 %zmm15, 960(%rax)\n  vmovdqu64 %zmm16, 1024(%rax)\n  vmovdqu64 %zmm17, 1088(%rax)\n"
    "  vmovdqu64 %zmm18, 1152(%rax)\n  vmovdqu64 %zmm19, 1216(%rax)\n  vmovdqu64 %zmm20, 1280(%rax)\n"
    "  vmovdqu64 %zmm21, 1344(%rax)\n  vmovdqu64 %zmm22, 1408(%rax)\n  vmovdqu64 %zmm23, 1472(%rax)\n"
    "  vmovdqu64 %zmm24, 1536(%rax)\n  vmovdqu64 %zmm25, 1600(%rax)\n  vmovdqu64 %zmm26, 1664(%rax)\n"
    "  vmovdqu64 %zmm27, 1728(%rax)\n  vmovdqu64 %zmm28, 1792(%rax)\n  vmovdqu64 %zmm29, 1856(%rax)\n"
    "  vmovdqu64 %zmm30, 1920(%rax)\n  vmovdqu64 %zmm31, 1984(%rax)\n"
    "  kmovq %k0, 2048(%rax)\n  kmovq %k1, 2056(%rax)\n  kmovq %k2, 2064(%rax)\n  kmovq %k3, 2072(%rax)\n"
    "  kmovq %k4, 2080(%rax)\n  kmovq %k5, 2088(%rax)\n  kmovq %k6, 2096(%rax)\n  kmovq %k7, 2104(%rax)\n"
    "  vzeroupper\n"
    "  jmp 7f\n"
    "5:\n"
    "  vmovdqu %ymm0, 0(%rax)\n  vmovdqu %ymm1, 64(%rax)\n  vmovdqu %ymm2, 128(%rax)\n"
    "  vmovdqu %ymm3, 192(%rax)\n  vmovdqu %ymm4, 256(%rax)\n  vmovdqu %ymm5, 320(%rax)\n"
    "  vmovdqu %ymm6, 384(%rax)\n  vmovdqu %ymm7, 448(%rax)\n  vmovdqu %ymm8, 512(%rax)\n"
    "  vmovdqu %ymm9, 576(%rax)\n  vmovdqu %ymm10, 640(%rax)\n  vmovdqu %ymm11, 704(%rax)\n"
    "  vmovdqu %ymm12, 768(%rax)\n  vmovdqu %ymm13, 832(%rax)\n  vmovdqu %ymm14, 896(%rax)\n"
    "  vmovdqu %ymm15, 960(%rax)\n"
    "  vzeroupper\n"
    "  jmp 7f\n"
    "6:\n"
    "  movdqu %xmm0, 0(%rax)\n  movdqu %xmm1, 64(%rax)\n  movdqu %xmm2, 128(%rax)\n"
    "  movdqu %xmm3, 192(%rax)\n  movdqu %xmm4, 256(%rax)\n  movdqu %xmm5, 320(%rax)\n"
    "  movdqu %xmm6, 384(%rax)\n  movdqu %xmm7, 448(%rax)\n  movdqu %xmm8, 512(%rax)\n"
    "  movdqu %xmm9, 576(%rax)\n  movdqu %xmm10, 640(%rax)\n  movdqu %xmm11, 704(%rax)\n"
    "  movdqu %xmm12, 768(%rax)\n  movdqu %xmm13, 832(%rax)\n  movdqu %xmm14, 896(%rax)\n"
    "  movdqu %xmm15, 960(%rax)\n"
    "7:\n"
    // The dead stack [r15 - kStackBytes, r15) into stackOut, with rsp below the region.
    "  lea -" PROBE_STR(PROBE_STACK_BYTES) "(%r15), %rsi\n"
    "  mov %rsi, %rsp\n"
    "  mov %r13, %rdi\n"
    "  mov $" PROBE_STR(PROBE_STACK_BYTES) ", %ecx\n"
    "  cld\n"
    "  rep movsb\n"
    "  mov (%r15), %rsp\n"
    "  pop %r15\n  pop %r14\n  pop %r13\n  pop %r12\n  pop %rbp\n  pop %rbx\n"
    "  ret\n"
    ".size residue_probe, .-residue_probe\n");

// residue_fill_vectors(bytes, level): the 64 bytes into the vector registers of `level`.
__asm__(
    ".text\n"
    ".globl residue_fill_vectors\n"
    ".type residue_fill_vectors, @function\n"
    "residue_fill_vectors:\n"
    "  cmp $2, %esi\n"
    "  jb 2f\n"
    "  jbe 1f\n"
    "  vmovdqu64 (%rdi), %zmm0\n  vmovdqu64 (%rdi), %zmm1\n  vmovdqu64 (%rdi), %zmm2\n"
    "  vmovdqu64 (%rdi), %zmm3\n  vmovdqu64 (%rdi), %zmm4\n  vmovdqu64 (%rdi), %zmm5\n"
    "  vmovdqu64 (%rdi), %zmm6\n  vmovdqu64 (%rdi), %zmm7\n  vmovdqu64 (%rdi), %zmm8\n"
    "  vmovdqu64 (%rdi), %zmm9\n  vmovdqu64 (%rdi), %zmm10\n  vmovdqu64 (%rdi), %zmm11\n"
    "  vmovdqu64 (%rdi), %zmm12\n  vmovdqu64 (%rdi), %zmm13\n  vmovdqu64 (%rdi), %zmm14\n"
    "  vmovdqu64 (%rdi), %zmm15\n  vmovdqu64 (%rdi), %zmm16\n  vmovdqu64 (%rdi), %zmm17\n"
    "  vmovdqu64 (%rdi), %zmm18\n  vmovdqu64 (%rdi), %zmm19\n  vmovdqu64 (%rdi), %zmm20\n"
    "  vmovdqu64 (%rdi), %zmm21\n  vmovdqu64 (%rdi), %zmm22\n  vmovdqu64 (%rdi), %zmm23\n"
    "  vmovdqu64 (%rdi), %zmm24\n  vmovdqu64 (%rdi), %zmm25\n  vmovdqu64 (%rdi), %zmm26\n"
    "  vmovdqu64 (%rdi), %zmm27\n  vmovdqu64 (%rdi), %zmm28\n  vmovdqu64 (%rdi), %zmm29\n"
    "  vmovdqu64 (%rdi), %zmm30\n  vmovdqu64 (%rdi), %zmm31\n"
    "  ret\n"
    "1:\n"
    "  vmovdqu (%rdi), %ymm0\n  vmovdqu (%rdi), %ymm1\n  vmovdqu (%rdi), %ymm2\n"
    "  vmovdqu (%rdi), %ymm3\n  vmovdqu (%rdi), %ymm4\n  vmovdqu (%rdi), %ymm5\n"
    "  vmovdqu (%rdi), %ymm6\n  vmovdqu (%rdi), %ymm7\n  vmovdqu (%rdi), %ymm8\n"
    "  vmovdqu (%rdi), %ymm9\n  vmovdqu (%rdi), %ymm10\n  vmovdqu (%rdi), %ymm11\n"
    "  vmovdqu (%rdi), %ymm12\n  vmovdqu (%rdi), %ymm13\n  vmovdqu (%rdi), %ymm14\n"
    "  vmovdqu (%rdi), %ymm15\n"
    "  ret\n"
    "2:\n"
    "  movdqu (%rdi), %xmm0\n  movdqu (%rdi), %xmm1\n  movdqu (%rdi), %xmm2\n"
    "  movdqu (%rdi), %xmm3\n  movdqu (%rdi), %xmm4\n  movdqu (%rdi), %xmm5\n"
    "  movdqu (%rdi), %xmm6\n  movdqu (%rdi), %xmm7\n  movdqu (%rdi), %xmm8\n"
    "  movdqu (%rdi), %xmm9\n  movdqu (%rdi), %xmm10\n  movdqu (%rdi), %xmm11\n"
    "  movdqu (%rdi), %xmm12\n  movdqu (%rdi), %xmm13\n  movdqu (%rdi), %xmm14\n"
    "  movdqu (%rdi), %xmm15\n"
    "  ret\n"
    ".size residue_fill_vectors, .-residue_fill_vectors\n");

#elif PROBE_I686

// The same for i686 (cdecl): eax, ecx, edx into the first three slots, vector registers 0-7.
__asm__(
    ".text\n"
    ".globl residue_probe\n"
    ".type residue_probe, @function\n"
    "residue_probe:\n"
    "  push %ebp\n  push %ebx\n  push %esi\n  push %edi\n"
    "  mov 20(%esp), %ebx\n"       // function
    "  mov 24(%esp), %esi\n"       // context
    "  mov 32(%esp), %ebp\n"       // registersOut
    "  mov %esp, %ecx\n"
    "  sub $64, %esp\n"
    "  and $-64, %esp\n"
    "  mov %ecx, (%esp)\n"         // old esp
    "  mov 36(%ecx), %eax\n"
    "  mov %eax, 4(%esp)\n"        // level
    "  mov 28(%ecx), %eax\n"
    "  mov %eax, 8(%esp)\n"        // stackOut
    "  mov %esp, %edi\n"           // the probe's stack pointer from here on
    "  lea -" PROBE_STR(PROBE_STACK_BYTES) "(%edi), %ecx\n"
    "  mov %ecx, %esp\n"
    "  mov $0xA5A5A5A5, %eax\n"
    "  mov %edi, %edx\n"
    "1:\n"
    "  sub $4, %edx\n"
    "  mov %eax, (%edx)\n"
    "  cmp %ecx, %edx\n"
    "  ja 1b\n"
    "  mov %edi, %esp\n"
    "  mov 4(%edi), %eax\n"
    "  cmp $2, %eax\n"
    "  jb 3f\n"
    "  jbe 2f\n"
    "  kxorq %k0, %k0, %k0\n"
    "  kxorq %k1, %k1, %k1\n"
    "  kxorq %k2, %k2, %k2\n"
    "  kxorq %k3, %k3, %k3\n"
    "  kxorq %k4, %k4, %k4\n"
    "  kxorq %k5, %k5, %k5\n"
    "  kxorq %k6, %k6, %k6\n"
    "  kxorq %k7, %k7, %k7\n"
    "2:\n"
    "  vzeroall\n"
    "  jmp 4f\n"
    "3:\n"
    "  xorps %xmm0, %xmm0\n"
    "  xorps %xmm1, %xmm1\n"
    "  xorps %xmm2, %xmm2\n"
    "  xorps %xmm3, %xmm3\n"
    "  xorps %xmm4, %xmm4\n"
    "  xorps %xmm5, %xmm5\n"
    "  xorps %xmm6, %xmm6\n"
    "  xorps %xmm7, %xmm7\n"
    "4:\n"
    "  sub $12, %esp\n"
    "  push %esi\n"
    "  xor %eax, %eax\n  xor %ecx, %ecx\n  xor %edx, %edx\n"
    "  call *%ebx\n"
    "  mov %eax, 0(%ebp)\n  mov %ecx, 8(%ebp)\n  mov %edx, 16(%ebp)\n"
    "  lea 72(%ebp), %eax\n"
    "  mov 4(%edi), %ecx\n"
    "  cmp $2, %ecx\n"
    "  jb 6f\n"
    "  jbe 5f\n"
    "  vmovdqu64 %zmm0, 0(%eax)\n"
    "  vmovdqu64 %zmm1, 64(%eax)\n"
    "  vmovdqu64 %zmm2, 128(%eax)\n"
    "  vmovdqu64 %zmm3, 192(%eax)\n"
    "  vmovdqu64 %zmm4, 256(%eax)\n"
    "  vmovdqu64 %zmm5, 320(%eax)\n"
    "  vmovdqu64 %zmm6, 384(%eax)\n"
    "  vmovdqu64 %zmm7, 448(%eax)\n"
    "  kmovq %k0, 2048(%eax)\n"
    "  kmovq %k1, 2056(%eax)\n"
    "  kmovq %k2, 2064(%eax)\n"
    "  kmovq %k3, 2072(%eax)\n"
    "  kmovq %k4, 2080(%eax)\n"
    "  kmovq %k5, 2088(%eax)\n"
    "  kmovq %k6, 2096(%eax)\n"
    "  kmovq %k7, 2104(%eax)\n"
    "  vzeroupper\n"
    "  jmp 7f\n"
    "5:\n"
    "  vmovdqu %ymm0, 0(%eax)\n"
    "  vmovdqu %ymm1, 64(%eax)\n"
    "  vmovdqu %ymm2, 128(%eax)\n"
    "  vmovdqu %ymm3, 192(%eax)\n"
    "  vmovdqu %ymm4, 256(%eax)\n"
    "  vmovdqu %ymm5, 320(%eax)\n"
    "  vmovdqu %ymm6, 384(%eax)\n"
    "  vmovdqu %ymm7, 448(%eax)\n"
    "  vzeroupper\n"
    "  jmp 7f\n"
    "6:\n"
    "  movups %xmm0, 0(%eax)\n"
    "  movups %xmm1, 64(%eax)\n"
    "  movups %xmm2, 128(%eax)\n"
    "  movups %xmm3, 192(%eax)\n"
    "  movups %xmm4, 256(%eax)\n"
    "  movups %xmm5, 320(%eax)\n"
    "  movups %xmm6, 384(%eax)\n"
    "  movups %xmm7, 448(%eax)\n"
    "7:\n"
    "  mov %edi, %edx\n"
    "  mov 8(%edx), %edi\n"
    "  lea -" PROBE_STR(PROBE_STACK_BYTES) "(%edx), %esi\n"
    "  mov %esi, %esp\n"
    "  mov $" PROBE_STR(PROBE_STACK_BYTES) ", %ecx\n"
    "  cld\n"
    "  rep movsb\n"
    "  mov (%edx), %esp\n"
    "  pop %edi\n  pop %esi\n  pop %ebx\n  pop %ebp\n"
    "  ret\n"
    ".size residue_probe, .-residue_probe\n");

// residue_fill_vectors(bytes, level), cdecl: the 64 bytes into the vector registers 0-7.
__asm__(
    ".text\n"
    ".globl residue_fill_vectors\n"
    ".type residue_fill_vectors, @function\n"
    "residue_fill_vectors:\n"
    "  mov 4(%esp), %eax\n"
    "  mov 8(%esp), %ecx\n"
    "  cmp $2, %ecx\n"
    "  jb 2f\n"
    "  jbe 1f\n"
    "  vmovdqu64 (%eax), %zmm0\n  vmovdqu64 (%eax), %zmm1\n  vmovdqu64 (%eax), %zmm2\n"
    "  vmovdqu64 (%eax), %zmm3\n  vmovdqu64 (%eax), %zmm4\n  vmovdqu64 (%eax), %zmm5\n"
    "  vmovdqu64 (%eax), %zmm6\n  vmovdqu64 (%eax), %zmm7\n"
    "  ret\n"
    "1:\n"
    "  vmovdqu (%eax), %ymm0\n  vmovdqu (%eax), %ymm1\n  vmovdqu (%eax), %ymm2\n"
    "  vmovdqu (%eax), %ymm3\n  vmovdqu (%eax), %ymm4\n  vmovdqu (%eax), %ymm5\n"
    "  vmovdqu (%eax), %ymm6\n  vmovdqu (%eax), %ymm7\n"
    "  ret\n"
    "2:\n"
    "  movups (%eax), %xmm0\n  movups (%eax), %xmm1\n  movups (%eax), %xmm2\n"
    "  movups (%eax), %xmm3\n  movups (%eax), %xmm4\n  movups (%eax), %xmm5\n"
    "  movups (%eax), %xmm6\n  movups (%eax), %xmm7\n"
    "  ret\n"
    ".size residue_fill_vectors, .-residue_fill_vectors\n");

#endif

namespace probe {

// Decided by the build target alone; what the CPU offers is VectorLevel()'s answer.
bool Available() { return PROBE_X86_64 != 0 || PROBE_I686 != 0; }

// Calls `function(context)` on the caller's own stack, so the thread needs room for the whole
// painted region as well as whatever the function uses beyond it. The function must return
// normally: the assembly carries no unwind information for an exception to pass through.
Capture Run(void (*function)(void*), void* context) {
  Capture capture;
  // Allocated before the probe runs, so that whatever the allocation leaves on the stack is
  // painted over. The assembly copies PROBE_STACK_BYTES bytes into this buffer, so kStackBytes
  // must not be smaller.
  capture.stack.assign(kStackBytes, 0);
  // Slots the current level does not store, such as the masks below level 3, read as zero.
  capture.registers.assign(kRegisterBytes, 0);
#if PROBE_X86_64 || PROBE_I686
  // Worked out before the probe paints, so that on the first call too the detection's own stack
  // traces are covered and not taken for the function's.
  static const int level = Level();
  residue_probe(function, context, capture.stack.data(), capture.registers.data(), level);
#else
  (void)function;
  (void)context;
#endif
  return capture;
}

int VectorLevel() {
#if PROBE_X86_64 || PROBE_I686
  static const int level = Level();
  return level;
#else
  // No level: FillVectorRegisters() then does nothing and VectorRegisterBytes() gives 0.
  return 0;
#endif
}

// Leaves the registers changed and restores nothing. The contents last until other code uses those
// registers, so a caller that wants them found should do little between this call and its return.
void FillVectorRegisters(const unsigned char* bytes, int level) {
#if PROBE_X86_64 || PROBE_I686
  // Asking for more than the machine has would execute an invalid instruction; level 3 on an AVX2
  // machine fills ymm0-15 instead.
  if (level > VectorLevel()) level = VectorLevel();
  // The assembly compares the level as unsigned, so a negative one would take the zmm branch; it
  // has to be stopped here.
  if (level > 0) residue_fill_vectors(bytes, level);
#else
  (void)bytes;
  (void)level;
#endif
}

// The address just past the captured region in the last run: byte i of `capture.stack` was at
// StackTop() - capture.stack.size() + i. It is 0 before the first run, and a later run replaces
// it.
std::uintptr_t StackTop() {
#if PROBE_X86_64
  return residue_probe_top;
#else
  return 0;
#endif
}

std::size_t VectorRegisterBytes(int level) {
  // The same cap as in FillVectorRegisters(), so that the size matches what that call really
  // filled.
  if (level > VectorLevel()) level = VectorLevel();
  // Also keeps the shift below valid, as level 0 would shift by -1.
  if (level <= 0) return 0;
  // Registers 16-31 exist only with AVX-512 in 64-bit code; i686 has eight at every level.
  const std::size_t registers = sizeof(void*) == 8 ? (level == 3 ? 32 : 16) : 8;
  // The width is 16, 32 or 64 bytes for level 1, 2 or 3. On x86-64 level 2 gives 16 * 32 = 512 and
  // level 3 gives 32 * 64 = 2048; on i686 level 2 gives 8 * 32 = 256.
  return registers * (std::size_t{16} << (level - 1));
}

// Byte 0 of the capture is the lowest address and the stack grows down, so the first word that is
// no longer paint marks the deepest write. With 4096 bytes captured and the first change at 4000,
// the depth is 96. Space that a frame reserved without writing to it below that point is not
// counted. On x86-64 the return address pushed by the probe's own call takes the top 8 bytes and
// is part of the result.
std::size_t DepthReached(const Capture& capture) {
  std::uint64_t paint;
  // kPaint must be the byte the assembly paints with, 0xA5; with another value untouched words
  // would count as written.
  std::memset(&paint, kPaint, sizeof paint);
  // Goes by whole words, so an empty capture skips the loop and a tail shorter than 8 bytes is not
  // read.
  for (std::size_t i = 0; i + 8 <= capture.stack.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, capture.stack.data() + i, sizeof word);
    // The depth is counted from the start of the word, so a single changed byte counts as all 8.
    if (word != paint) return capture.stack.size() - i;
  }
  return 0;
}

}  // namespace probe
