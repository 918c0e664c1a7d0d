/* Start-up in ARM state: a stack in SVC mode and one for IRQ mode, .bss zeroed, then main
 * (which never returns). */
        .syntax unified
        .arm
        .section .text.startup, "ax"
        .globl  _start
_start:
        msr     cpsr_c, #0xD2           /* IRQ mode, interrupts off */
        ldr     sp, =__stack_top - 0x800
        msr     cpsr_c, #0xD3           /* SVC mode */
        ldr     sp, =__stack_top
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b
        bl      main
2:      b       2b
