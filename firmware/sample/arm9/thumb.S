/* The Thumb fixture: ARM start-up, then a loop in Thumb state that changes its low and high
 * registers and its flags on every pass, so that a stop in it shows whether the core went on
 * in Thumb state with its registers as they were. */
        .syntax unified
        .arm
        .section .text.startup, "ax"
        .globl  _start
_start:
        msr     cpsr_c, #0xD3           /* SVC mode, interrupts off */
        ldr     sp, =__stack_top
        mov     r0, #0x100
        mov     r1, #0
        mov     r2, #0
        mov     r3, #0x55
        mov     r4, #7
        ldr     r5, =0x12345678
        mov     r8, #0
        ldr     r7, =thumb_loop + 1
        bx      r7

        .thumb
        .balign 4
        .globl  thumb_loop
        .type   thumb_loop, %function
        .thumb_func
thumb_loop:
        adds    r1, r1, #1
        adds    r2, r2, r1
        eors    r3, r2                  /* the breakpoint's word: thumb_loop + 4 */
        subs    r4, r4, #3
        mov     r8, r1
        rors    r5, r5, r4
        b       thumb_loop
        .size   thumb_loop, . - thumb_loop
