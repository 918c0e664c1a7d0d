@ The stack limits (MSPLIM, PSPLIM): every way an instruction moves the stack pointer,
@ first within the limit (to exactly the limit, which is allowed), then past it: the
@ instruction faults (STKOF, escalated to a HardFault) before it changes anything. The
@ program's own HardFault handler (its vector table at VTOR) counts the fault and returns
@ to the next case; the frame always fits above the limit.
  .syntax unified
  .cpu cortex-m33
  .thumb
  .text

  .thumb_func
  .global main
main:
  push {r4-r11, lr}
  ldr r0, =0xE000ED08          @ VTOR: this program's table
  ldr r1, =table
  str r1, [r0]
  dsb
  isb
  mov r4, sp                   @ main's own, for its return
  mov r0, sp                   @ the stack pointer each case starts from, 8-byte aligned
  bic r0, r0, #7               @ as the limits are
  mov sp, r0
  mov r11, sp
  ldr r10, =cases
  movs r9, #0                  @ the cases done
  movs r8, #0                  @ what the fault handler and the cases that fell through saw
next:
  mov sp, r11
  movs r0, #0
  msr control, r0
  isb
  msr msplim, r0
  sub r0, r11, #64             @ the limit: 64 bytes below
  msr msplim, r0
  ldr r1, [r10, r9, lsl #2]
  cmp r1, #0
  beq finish
  @ within the limit: down to it and back
  push {r0-r3}
  pop {r0-r3}
  str r1, [sp, #-8]!
  ldr r2, [sp], #8
  sub sp, #32
  push {r0-r7}                 @ SP at the limit exactly
  pop {r0-r7}
  bx r1                        @ SP at the limit + 32: the case goes past it

  .thumb_func
sub16:
  sub sp, #36
  b fell_through
  .thumb_func
push16:
  push {r0-r7, lr}
  b fell_through
  .thumb_func
stmdb32:
  stmdb sp!, {r0-r12}
  b fell_through
  .thumb_func
str_wb:
  str r0, [sp, #-40]!
  b fell_through
  .thumb_func
strd_wb:
  strd r0, r1, [sp, #-40]!
  b fell_through
  .thumb_func
sub32:
  sub.w sp, sp, #40
  b fell_through
  .thumb_func
subw32:
  subw sp, sp, #44
  b fell_through
  .thumb_func
mov16:
  sub r0, r0, #8
  mov sp, r0
  b fell_through
  .thumb_func
add16:
  mvn r0, #39
  add sp, r0
  b fell_through
  .thumb_func
psp_push:                      @ Thread mode on the process stack with its own limit
  sub r0, r11, #512
  msr psp, r0
  sub r1, r0, #64
  msr psplim, r1
  movs r2, #2
  msr control, r2
  isb
  sub sp, #32
  push {r0-r7, lr}
  b fell_through

fell_through:                  @ a case that did not fault: marked, and on to the next
  add r9, r9, #1
  orr r8, r8, r9
  b next

finish:
  mov sp, r4
  ldr r0, =faults
  str r9, [r0]
  str r8, [r0, #4]
  movs r0, #0
  msr msplim, r0
  msr psplim, r0
  pop {r4-r11, pc}

  .thumb_func
hardfault:                     @ the next case, from the stacked frame
  add r9, r9, #1
  ldr r1, =resume
  tst lr, #4                   @ the frame is on the stack the case ran on
  ite eq
  mrseq r2, msp
  mrsne r2, psp
  str r1, [r2, #24]            @ the stacked PC
  ldr r0, =0xE000ED2C          @ HFSR, FORCED: the escalated UsageFault
  ldr r3, [r0]
  add r8, r8, r3, lsr #30
  bx lr

  .thumb_func
resume:
  b next

  .balign 4
cases:
  .word sub16, push16, stmdb32, str_wb, strd_wb, sub32, subw32, mov16, add16, psp_push, 0
  .ltorg

  .balign 128
table:
  .word 0, 0, hardfault, hardfault
  .word hardfault, hardfault, hardfault, hardfault

  .data
faults:
  .word 0, 0
