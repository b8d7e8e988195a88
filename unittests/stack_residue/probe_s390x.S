// The residue probe for s390x (the z/Architecture ELF ABI): paints the stack below the probe,
// zeroes every register the callee may clobber, calls function(context), stores r0-r5 and the
// floating-point or vector registers at once, then copies the dead stack out. Called as
//   residue_probe(function r2, context r3, stackOut r4, registersOut r5, level r6),
// level 1 where the CPU has the vector facility. registersOut: r0-r5 (8 bytes each) at 0, then
// v0-v31 (16 bytes each) at 48 with the facility, else f0-f7 (8 bytes each) at 48.
#define PROBE_STACK_BYTES 32768
#define FRAME 224

    .text
    .globl residue_probe
    .type residue_probe, @function
    .p2align 4
residue_probe:
    stmg %r6, %r15, 48(%r15)     // in the caller's save area
    lgr %r7, %r2                 // function
    lgr %r8, %r3                 // context
    lgr %r9, %r4                 // stackOut
    lgr %r10, %r5                // registersOut
    lgr %r11, %r6                // level
    aghi %r15, -FRAME            // the callee's save area (160 bytes), then f8-f15
    std %f8, 160(%r15)
    std %f9, 168(%r15)
    std %f10, 176(%r15)
    std %f11, 184(%r15)
    std %f12, 192(%r15)
    std %f13, 200(%r15)
    std %f14, 208(%r15)
    std %f15, 216(%r15)
    lgr %r12, %r15               // the probe's stack pointer from here on

    // Paint [r12 - PROBE_STACK_BYTES, r12), from the top down.
    lgr %r13, %r12
    agfi %r13, -PROBE_STACK_BYTES
    llihf %r0, 0xA5A5A5A5
    oilf %r0, 0xA5A5A5A5
    lgr %r1, %r12
1:  aghi %r1, -8
    stg %r0, 0(%r1)
    clgr %r1, %r13
    jh 1b

    // Every call-clobbered register starts at zero.
    ltgr %r11, %r11
    jz 2f
    .machine push
    .machine "z13"
    vzero %v0
    vzero %v1
    vzero %v2
    vzero %v3
    vzero %v4
    vzero %v5
    vzero %v6
    vzero %v7
    vleig %v8, 0, 1
    vleig %v9, 0, 1
    vleig %v10, 0, 1
    vleig %v11, 0, 1
    vleig %v12, 0, 1
    vleig %v13, 0, 1
    vleig %v14, 0, 1
    vleig %v15, 0, 1
    vzero %v16
    vzero %v17
    vzero %v18
    vzero %v19
    vzero %v20
    vzero %v21
    vzero %v22
    vzero %v23
    vzero %v24
    vzero %v25
    vzero %v26
    vzero %v27
    vzero %v28
    vzero %v29
    vzero %v30
    vzero %v31
    .machine pop
    j 3f
2:  lzdr %f0
    lzdr %f1
    lzdr %f2
    lzdr %f3
    lzdr %f4
    lzdr %f5
    lzdr %f6
    lzdr %f7
3:  lgr %r2, %r8
    lghi %r0, 0
    lghi %r1, 0
    lghi %r3, 0
    lghi %r4, 0
    lghi %r5, 0
    basr %r14, %r7

    // The registers, before anything else runs.
    stmg %r0, %r5, 0(%r10)
    ltgr %r11, %r11
    jz 4f
    .machine push
    .machine "z13"
    vstm %v0, %v15, 48(%r10)
    vstm %v16, %v31, 304(%r10)
    .machine pop
    j 5f
4:  std %f0, 48(%r10)
    std %f1, 56(%r10)
    std %f2, 64(%r10)
    std %f3, 72(%r10)
    std %f4, 80(%r10)
    std %f5, 88(%r10)
    std %f6, 96(%r10)
    std %f7, 104(%r10)

    // The dead stack [r13, r12) into stackOut.
5:  lgr %r1, %r13
    lgr %r2, %r9
6:  lg %r3, 0(%r1)
    stg %r3, 0(%r2)
    aghi %r1, 8
    aghi %r2, 8
    clgr %r1, %r12
    jl 6b

    ld %f8, 160(%r15)
    ld %f9, 168(%r15)
    ld %f10, 176(%r15)
    ld %f11, 184(%r15)
    ld %f12, 192(%r15)
    ld %f13, 200(%r15)
    ld %f14, 208(%r15)
    ld %f15, 216(%r15)
    lmg %r6, %r15, FRAME+48(%r15)
    br %r14
    .size residue_probe, .-residue_probe

    .section .note.GNU-stack, "", @progbits
