@ SVCs inside IT blocks: a conditional SVC is taken when its condition holds, and the
@ frame keeps the IT state of the instructions after it, which go on conditionally after
@ the return; a fault inside a block (an unaligned LDM) stacks the state of the faulting
@ instruction itself. An exception clears the exclusive monitor.
  .syntax unified
  .cpu cortex-m33
  .thumb
  .text

  .thumb_func
  .global svc_handler
svc_handler:                   @ R0 of the frame counts the calls
  tst lr, #4
  ite eq
  mrseq r1, msp
  mrsne r1, psp
  ldr r2, [r1]
  add r2, r2, #1
  str r2, [r1]
  ldr r2, [r1, #28]            @ the stacked xPSR with its IT bits
  eor r3, r3, r2
  bx lr

  .thumb_func
  .global main
main:
  push {r4, lr}
  movs r0, #0
  movs r3, #0
  movs r4, #3
1:
  cmp r4, #2
  itete hi
  svchi #1
  addls r0, r0, #10
  svchi #2
  addls r0, r0, #20
  cmp r4, #1
  ittee eq
  addeq r0, r0, #100
  svceq #3
  svcne #4
  addne r0, r0, #1000
  subs r4, r4, #1
  bne 1b
  ldr r1, =result
  stm r1, {r0, r3}
  ldrex r2, [r1, #8]           @ an exception between LDREX and STREX clears the monitor
  svc #5
  strex r3, r2, [r1, #8]
  ldrex r2, [r1, #12]          @ without one the STREX succeeds
  strex r4, r2, [r1, #12]
  stmia r1, {r3, r4}
  adds r2, r1, #2
  cmp r0, r0
  itt eq
  ldmeq r2, {r0, r1}           @ unaligned: the HardFault
  addeq r0, r0, #1
  pop {r4, pc}

  .data
  .balign 4
result:
  .word 0, 0, 0, 0
