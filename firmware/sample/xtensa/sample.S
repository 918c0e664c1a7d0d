// Sample firmware of the Xtensa target (QEMU's dc233c core on -M sim): a call0-ABI main
// loop that counts and calls into windowed-ABI functions (callx8, entry, retw), so a
// debugger sees rotated register windows, call increments and return addresses with their
// window bits.
//
// Assembled with the lx106 binutils: lx106 has no windowed registers, so the windowed
// instructions (entry, callx8, retw.n) and the special-register moves of WINDOWSTART are
// written as bytes (the macros below); everything else is the core and narrow subset both
// cores run.

    .macro ENTRY_A1_32          // entry a1, 32
    .byte 0x36, 0x41, 0x00
    .endm
    .macro CALLX8_A8            // callx8 a8
    .byte 0xe0, 0x08, 0x00
    .endm
    .macro RETW_N               // retw.n
    .byte 0x1d, 0xf0
    .endm
    .macro WSR_A2_WINDOWSTART   // wsr a2, windowstart
    .byte 0x20, 0x49, 0x13
    .endm

// ---- the reset vector (dc233c: 0xFE000000) jumps to _start
    .section .reset, "ax"
    .global reset_vector
reset_vector:
    j       1f
    .align 4
reset_target:
    .word   _start
1:  l32r    a0, reset_target
    jx      a0

// ---- the QCA401x identification word the debugger looks for at 0x40F0
    .section .qca_id, "a"
    .word   0x08001234

// ---- data
    .section .data
    .align 4
    .global g_counter, g_total, g_depth
g_counter:  .word 0
g_total:    .word 0
g_depth:    .word 0
    .global VtDebuggerPresent
VtDebuggerPresent: .byte 0
    .align 4
stack:      .space 2048
stack_top:

// ---- code
    .section .text
    .align 4
lit_stack:   .word stack_top
lit_counter: .word g_counter
lit_wstep:   .word wstep
lit_wleaf:   .word wleaf
lit_ps:      .word 0x0004000F   // WOE set, EXCM clear, interrupts masked (INTLEVEL 15)

    .global _start
    .type _start, @function
_start:
    movi    a0, 0
    l32r    a1, lit_stack
    movi    a2, 1
    WSR_A2_WINDOWSTART      // window 0 is live: the windowed calls return to it
    l32r    a2, lit_ps
    wsr.ps  a2              // ENTRY needs WOE set and EXCM clear
    rsync
    .global main_loop
main_loop:
    call0   sample_step
    j       main_tail       // the round goes on behind the windowed functions
    .size _start, . - _start

// One round: g_counter++, then g_total += wstep(g_counter). Call0 ABI: a0 the return
// address, a2..a7 scratch.
    .global sample_step
    .type sample_step, @function
    .align 4
sample_step:
    mov.n   a12, a0
    l32r    a2, lit_counter
    l32i.n  a3, a2, 0
    addi.n  a3, a3, 1
    s32i.n  a3, a2, 0       // the store to g_counter
    mov.n   a10, a3         // the windowed callee's a2
    l32r    a8, lit_wstep
    CALLX8_A8
    l32r    a2, lit_counter
    l32i.n  a4, a2, 4
    add.n   a4, a4, a10     // wstep's result comes back in a10
    s32i.n  a4, a2, 4
    mov.n   a0, a12
    ret.n
    .size sample_step, . - sample_step

// wstep(n) = wleaf(n) + n: a windowed function that calls another one.
    .global wstep
    .type wstep, @function
    .align 4
wstep:
    ENTRY_A1_32
    mov.n   a7, a2
    mov.n   a10, a2
    l32r    a8, lit_wleaf
    CALLX8_A8
    add.n   a2, a10, a7
    RETW_N
    .size wstep, . - wstep

// wleaf(n) = n * n, and records that it ran.
    .global wleaf
    .type wleaf, @function
    .align 4
wleaf:
    ENTRY_A1_32
    mull    a3, a2, a2
    l32r    a4, lit_counter
    movi.n  a5, 2
    s32i.n  a5, a4, 8       // g_depth = 2
    mov.n   a2, a3
    RETW_N
    .size wleaf, . - wleaf

// The rest of a round: locals_sum(g_counter), the C function of locals.c (call0 ABI).
    .align 4
main_tail:
    l32r    a2, lit_counter
    l32i.n  a2, a2, 0
    call0   locals_sum
    j       main_loop
