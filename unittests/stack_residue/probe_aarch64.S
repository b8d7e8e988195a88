// The residue probe for AArch64 (AAPCS64): paints the stack below the probe, zeroes every
// register the callee may clobber, calls function(context), stores x0-x18 and v0-v31 at once,
// then copies the dead stack out. Called as
//   residue_probe(function x0, context x1, stackOut x2, registersOut x3, level w4 unused).
// registersOut: x0-x18 (8 bytes each) at 0, v0-v31 (16 bytes each) at 152.
#define PROBE_STACK_BYTES 32768

    .text
    .globl residue_probe
    .type residue_probe, %function
    .p2align 4
residue_probe:
    stp x29, x30, [sp, #-128]!
    mov x29, sp
    stp x19, x20, [sp, #16]
    stp x21, x22, [sp, #32]
    stp x23, x24, [sp, #48]
    stp d8, d9, [sp, #64]
    stp d10, d11, [sp, #80]
    stp d12, d13, [sp, #96]
    stp d14, d15, [sp, #112]
    mov x19, x0                 // function
    mov x20, x1                 // context
    mov x21, x2                 // stackOut
    mov x22, x3                 // registersOut
    mov x23, sp                 // the probe's stack pointer from here on

    // Paint [x23 - PROBE_STACK_BYTES, x23), from the top down.
    ldr x9, =0xA5A5A5A5A5A5A5A5
    mov x10, x23
    mov x11, #PROBE_STACK_BYTES
    sub x24, x23, x11
1:  stp x9, x9, [x10, #-16]!
    cmp x10, x24
    b.hi 1b

    // Every call-clobbered register starts at zero (v8-v15 whole: their low halves are ours,
    // saved above, and their high halves the callee's).
    movi v0.16b, #0
    movi v1.16b, #0
    movi v2.16b, #0
    movi v3.16b, #0
    movi v4.16b, #0
    movi v5.16b, #0
    movi v6.16b, #0
    movi v7.16b, #0
    movi v8.16b, #0
    movi v9.16b, #0
    movi v10.16b, #0
    movi v11.16b, #0
    movi v12.16b, #0
    movi v13.16b, #0
    movi v14.16b, #0
    movi v15.16b, #0
    movi v16.16b, #0
    movi v17.16b, #0
    movi v18.16b, #0
    movi v19.16b, #0
    movi v20.16b, #0
    movi v21.16b, #0
    movi v22.16b, #0
    movi v23.16b, #0
    movi v24.16b, #0
    movi v25.16b, #0
    movi v26.16b, #0
    movi v27.16b, #0
    movi v28.16b, #0
    movi v29.16b, #0
    movi v30.16b, #0
    movi v31.16b, #0
    mov x0, x20
    mov x1, xzr
    mov x2, xzr
    mov x3, xzr
    mov x4, xzr
    mov x5, xzr
    mov x6, xzr
    mov x7, xzr
    mov x8, xzr
    mov x9, xzr
    mov x10, xzr
    mov x11, xzr
    mov x12, xzr
    mov x13, xzr
    mov x14, xzr
    mov x15, xzr
    mov x16, xzr
    mov x17, xzr
    mov x18, xzr
    blr x19

    // The registers, before anything else runs.
    stp x0, x1, [x22, #0]
    stp x2, x3, [x22, #16]
    stp x4, x5, [x22, #32]
    stp x6, x7, [x22, #48]
    stp x8, x9, [x22, #64]
    stp x10, x11, [x22, #80]
    stp x12, x13, [x22, #96]
    stp x14, x15, [x22, #112]
    stp x16, x17, [x22, #128]
    str x18, [x22, #144]
    add x9, x22, #152
    st1 {v0.16b, v1.16b, v2.16b, v3.16b}, [x9], #64
    st1 {v4.16b, v5.16b, v6.16b, v7.16b}, [x9], #64
    st1 {v8.16b, v9.16b, v10.16b, v11.16b}, [x9], #64
    st1 {v12.16b, v13.16b, v14.16b, v15.16b}, [x9], #64
    st1 {v16.16b, v17.16b, v18.16b, v19.16b}, [x9], #64
    st1 {v20.16b, v21.16b, v22.16b, v23.16b}, [x9], #64
    st1 {v24.16b, v25.16b, v26.16b, v27.16b}, [x9], #64
    st1 {v28.16b, v29.16b, v30.16b, v31.16b}, [x9], #64

    // The dead stack [x24, x23) into stackOut.
    mov x10, x24
    mov x12, x21
2:  ldp x13, x14, [x10], #16
    stp x13, x14, [x12], #16
    cmp x10, x23
    b.lo 2b

    ldp d14, d15, [sp, #112]
    ldp d12, d13, [sp, #96]
    ldp d10, d11, [sp, #80]
    ldp d8, d9, [sp, #64]
    ldp x23, x24, [sp, #48]
    ldp x21, x22, [sp, #32]
    ldp x19, x20, [sp, #16]
    ldp x29, x30, [sp], #128
    ret
    .ltorg
    .size residue_probe, .-residue_probe

    .section .note.GNU-stack, "", %progbits
