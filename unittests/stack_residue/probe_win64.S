// The residue probe for Windows x64: paints the stack below the probe, zeroes every register
// the callee may clobber, calls function(context), stores the volatile registers at once, then
// copies the dead stack out. Called as
//   residue_probe(function rcx, context rdx, stackOut r8, registersOut r9, level [rsp+40]),
// level 1 SSE, 2 AVX, 3 AVX-512. registersOut as on x86-64 System V: rax, rcx, rdx, (rsi, rdi:
// the callee's to keep, left zero), r8-r11, then zmm0-31 (64 bytes each, as far as the level
// reaches), then k0-k7. xmm6-15 are the callee's to keep, their upper bits are not.
#define PROBE_STACK_BYTES 32768

    .text
    .globl residue_probe
    .def residue_probe; .scl 2; .type 32; .endef
    .p2align 4
residue_probe:
    push %rbx
    push %rbp
    push %rsi
    push %rdi
    push %r12
    push %r13
    push %r14
    push %r15
    sub $168, %rsp
    movdqa %xmm6, 0(%rsp)
    movdqa %xmm7, 16(%rsp)
    movdqa %xmm8, 32(%rsp)
    movdqa %xmm9, 48(%rsp)
    movdqa %xmm10, 64(%rsp)
    movdqa %xmm11, 80(%rsp)
    movdqa %xmm12, 96(%rsp)
    movdqa %xmm13, 112(%rsp)
    movdqa %xmm14, 128(%rsp)
    movdqa %xmm15, 144(%rsp)
    mov %rcx, %rbx                  // function
    mov %rdx, %r12                  // context
    mov %r8, %r13                   // stackOut
    mov %r9, %r14                   // registersOut
    mov 272(%rsp), %ebp             // level
    mov %rsp, %rax
    sub $64, %rsp
    and $-64, %rsp
    mov %rax, (%rsp)                // the probe's stack pointer from here on: (%rsp) = old
    mov %rsp, %r15

    // Paint [r15 - PROBE_STACK_BYTES, r15), from the top down, one page after the other.
    lea -PROBE_STACK_BYTES(%r15), %rcx
    mov %rcx, %rsp
    movabs $0xA5A5A5A5A5A5A5A5, %rax
    mov %r15, %rdx
1:  sub $8, %rdx
    mov %rax, (%rdx)
    cmp %rcx, %rdx
    ja 1b
    mov %r15, %rsp

    // Every register the callee may clobber starts at zero.
    cmp $2, %ebp
    jb 3f
    jbe 2f
    vpxord %zmm16, %zmm16, %zmm16
    vmovdqa64 %zmm16, %zmm17
    vmovdqa64 %zmm16, %zmm18
    vmovdqa64 %zmm16, %zmm19
    vmovdqa64 %zmm16, %zmm20
    vmovdqa64 %zmm16, %zmm21
    vmovdqa64 %zmm16, %zmm22
    vmovdqa64 %zmm16, %zmm23
    vmovdqa64 %zmm16, %zmm24
    vmovdqa64 %zmm16, %zmm25
    vmovdqa64 %zmm16, %zmm26
    vmovdqa64 %zmm16, %zmm27
    vmovdqa64 %zmm16, %zmm28
    vmovdqa64 %zmm16, %zmm29
    vmovdqa64 %zmm16, %zmm30
    vmovdqa64 %zmm16, %zmm31
    kxorq %k0, %k0, %k0
    kxorq %k1, %k1, %k1
    kxorq %k2, %k2, %k2
    kxorq %k3, %k3, %k3
    kxorq %k4, %k4, %k4
    kxorq %k5, %k5, %k5
    kxorq %k6, %k6, %k6
    kxorq %k7, %k7, %k7
2:  vzeroall
    jmp 4f
3:  xorps %xmm0, %xmm0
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
4:  mov %r12, %rcx
    xor %eax, %eax
    xor %edx, %edx
    xor %r8d, %r8d
    xor %r9d, %r9d
    xor %r10d, %r10d
    xor %r11d, %r11d
    sub $32, %rsp                   // the callee's home area
    call *%rbx
    add $32, %rsp

    // The registers, before anything else runs; r14 holds registersOut.
    mov %rax, 0(%r14)
    mov %rcx, 8(%r14)
    mov %rdx, 16(%r14)
    mov %r8, 40(%r14)
    mov %r9, 48(%r14)
    mov %r10, 56(%r14)
    mov %r11, 64(%r14)
    lea 72(%r14), %rax
    cmp $2, %ebp
    jb 6f
    jbe 5f
    vmovdqu64 %zmm0, 0(%rax)
    vmovdqu64 %zmm1, 64(%rax)
    vmovdqu64 %zmm2, 128(%rax)
    vmovdqu64 %zmm3, 192(%rax)
    vmovdqu64 %zmm4, 256(%rax)
    vmovdqu64 %zmm5, 320(%rax)
    vmovdqu64 %zmm6, 384(%rax)
    vmovdqu64 %zmm7, 448(%rax)
    vmovdqu64 %zmm8, 512(%rax)
    vmovdqu64 %zmm9, 576(%rax)
    vmovdqu64 %zmm10, 640(%rax)
    vmovdqu64 %zmm11, 704(%rax)
    vmovdqu64 %zmm12, 768(%rax)
    vmovdqu64 %zmm13, 832(%rax)
    vmovdqu64 %zmm14, 896(%rax)
    vmovdqu64 %zmm15, 960(%rax)
    vmovdqu64 %zmm16, 1024(%rax)
    vmovdqu64 %zmm17, 1088(%rax)
    vmovdqu64 %zmm18, 1152(%rax)
    vmovdqu64 %zmm19, 1216(%rax)
    vmovdqu64 %zmm20, 1280(%rax)
    vmovdqu64 %zmm21, 1344(%rax)
    vmovdqu64 %zmm22, 1408(%rax)
    vmovdqu64 %zmm23, 1472(%rax)
    vmovdqu64 %zmm24, 1536(%rax)
    vmovdqu64 %zmm25, 1600(%rax)
    vmovdqu64 %zmm26, 1664(%rax)
    vmovdqu64 %zmm27, 1728(%rax)
    vmovdqu64 %zmm28, 1792(%rax)
    vmovdqu64 %zmm29, 1856(%rax)
    vmovdqu64 %zmm30, 1920(%rax)
    vmovdqu64 %zmm31, 1984(%rax)
    kmovq %k0, 2048(%rax)
    kmovq %k1, 2056(%rax)
    kmovq %k2, 2064(%rax)
    kmovq %k3, 2072(%rax)
    kmovq %k4, 2080(%rax)
    kmovq %k5, 2088(%rax)
    kmovq %k6, 2096(%rax)
    kmovq %k7, 2104(%rax)
    vzeroupper
    jmp 7f
5:  vmovdqu %ymm0, 0(%rax)
    vmovdqu %ymm1, 64(%rax)
    vmovdqu %ymm2, 128(%rax)
    vmovdqu %ymm3, 192(%rax)
    vmovdqu %ymm4, 256(%rax)
    vmovdqu %ymm5, 320(%rax)
    vmovdqu %ymm6, 384(%rax)
    vmovdqu %ymm7, 448(%rax)
    vmovdqu %ymm8, 512(%rax)
    vmovdqu %ymm9, 576(%rax)
    vmovdqu %ymm10, 640(%rax)
    vmovdqu %ymm11, 704(%rax)
    vmovdqu %ymm12, 768(%rax)
    vmovdqu %ymm13, 832(%rax)
    vmovdqu %ymm14, 896(%rax)
    vmovdqu %ymm15, 960(%rax)
    vzeroupper
    jmp 7f
6:  movdqu %xmm0, 0(%rax)
    movdqu %xmm1, 64(%rax)
    movdqu %xmm2, 128(%rax)
    movdqu %xmm3, 192(%rax)
    movdqu %xmm4, 256(%rax)
    movdqu %xmm5, 320(%rax)
    movdqu %xmm6, 384(%rax)
    movdqu %xmm7, 448(%rax)
    movdqu %xmm8, 512(%rax)
    movdqu %xmm9, 576(%rax)
    movdqu %xmm10, 640(%rax)
    movdqu %xmm11, 704(%rax)
    movdqu %xmm12, 768(%rax)
    movdqu %xmm13, 832(%rax)
    movdqu %xmm14, 896(%rax)
    movdqu %xmm15, 960(%rax)

    // The dead stack [r15 - PROBE_STACK_BYTES, r15) into stackOut, with rsp below the region.
7:  lea -PROBE_STACK_BYTES(%r15), %rsi
    mov %rsi, %rsp
    mov %r13, %rdi
    mov $PROBE_STACK_BYTES, %ecx
    cld
    rep movsb
    mov (%r15), %rsp
    movdqa 0(%rsp), %xmm6
    movdqa 16(%rsp), %xmm7
    movdqa 32(%rsp), %xmm8
    movdqa 48(%rsp), %xmm9
    movdqa 64(%rsp), %xmm10
    movdqa 80(%rsp), %xmm11
    movdqa 96(%rsp), %xmm12
    movdqa 112(%rsp), %xmm13
    movdqa 128(%rsp), %xmm14
    movdqa 144(%rsp), %xmm15
    add $168, %rsp
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rdi
    pop %rsi
    pop %rbp
    pop %rbx
    ret
