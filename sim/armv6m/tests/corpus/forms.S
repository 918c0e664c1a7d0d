@ The instruction forms that compiled C seldom uses: every condition of B<cond> on flags
@ from CMP and CMN of a table of pairs, TST, MVNS, RSBS, BICS, RORS, LDRSB/LDRSH and the
@ other register-offset loads, ADR, ADD/SUB SP, SP-relative loads and stores, ADD/CMP/MOV of
@ high registers, MOV and ADD to the PC, BLX of a register, LDM with its base register in
@ the list, STM, PUSH and POP of high registers through low ones.
  .syntax unified
  .cpu cortex-m0
  .thumb
  .text
  .thumb_func
  .global main
main:
  push {r4-r7, lr}
  mov r4, r8
  mov r5, r9
  mov r6, r10
  mov r7, r11
  push {r4-r7}
  ldr r7, =results
  adr r6, pairs
  movs r5, #0               @ the index of the pair
1:
  lsls r0, r5, #3
  ldr r1, [r6, r0]          @ a
  adds r0, #4
  ldr r2, [r6, r0]          @ b
  movs r3, #0               @ one bit per condition that holds
  cmp r1, r2
  bl conditions
  lsls r0, r5, #2
  str r3, [r7, r0]
  movs r3, #0
  cmn r1, r2
  bl conditions
  lsls r0, r5, #2
  adds r0, #64
  str r3, [r7, r0]
  tst r1, r2
  mrs r0, apsr
  mvns r4, r1
  eors r0, r4
  rsbs r4, r2, #0
  eors r0, r4
  bics r4, r2
  eors r0, r4
  rors r4, r5
  eors r0, r4
  lsls r3, r5, #2
  adds r3, #128
  str r0, [r7, r3]
  adds r5, #1
  cmp r5, #8
  bne 1b

  @ Signed and unsigned loads with a register offset.
  adr r6, bytes
  movs r5, #0
  movs r4, #0
2:
  ldrsb r0, [r6, r5]
  adds r4, r4, r0
  ldrb r0, [r6, r5]
  adds r4, r4, r0
  ldrsh r0, [r6, r5]
  adds r4, r4, r0
  ldrh r0, [r6, r5]
  eors r4, r0
  strb r4, [r7, r5]
  adds r5, #2
  cmp r5, #8
  blo 2b
  str r4, [r7, #124]

  @ The stack: a frame of 16 bytes, SP-relative stores and loads, high registers.
  sub sp, #16
  str r4, [sp, #0]
  str r5, [sp, #12]
  ldr r0, [sp, #0]
  ldr r1, [sp, #12]
  add r0, sp, #8
  add sp, #16
  mov r8, r0
  mov r9, r1
  add r8, r9
  cmp r8, r9
  mrs r2, apsr
  mov r3, r8
  add r3, sp
  mov r10, sp
  mov r11, r10
  str r2, [r7, #120]

  @ Branches through registers: BLX, MOV PC, ADD PC.
  adr r0, callee
  adds r0, #1               @ Thumb
  blx r0
  adr r0, 3f
  mov pc, r0
  nop
  .align 2
3:
  movs r0, #4
  add pc, r0                @ skips the two instructions after the next one
  nop
  movs r1, #0xEE
  movs r1, #0xDD
  movs r1, #0x11
  str r1, [r7, #116]

  @ LDM with its base in the list (no write-back), STM with write-back.
  adr r0, pairs
  ldm r0, {r0, r1, r2}
  mov r3, r7
  adds r3, #96
  stm r3!, {r0, r1, r2}
  subs r3, r7
  str r3, [r7, #108]

  pop {r4-r7}
  mov r8, r4
  mov r9, r5
  mov r10, r6
  mov r11, r7
  movs r0, #0
  pop {r4-r7, pc}

@ One bit of r3 per condition (EQ .. LE) that holds on the flags as they are; LDR and
@ ADD of a register (not ADDS) leave the flags alone.
  .thumb_func
conditions:
  beq 10f
11: bne 12f
13: bcs 14f
15: bcc 16f
17: bmi 18f
19: bpl 20f
21: bvs 22f
23: bvc 24f
25: bhi 26f
27: bls 28f
29: bge 30f
31: blt 32f
33: bgt 34f
35: ble 36f
37: bx lr
10: ldr r4, =0x1
    add r3, r4
    b 11b
12: ldr r4, =0x2
    add r3, r4
    b 13b
14: ldr r4, =0x4
    add r3, r4
    b 15b
16: ldr r4, =0x8
    add r3, r4
    b 17b
18: ldr r4, =0x10
    add r3, r4
    b 19b
20: ldr r4, =0x20
    add r3, r4
    b 21b
22: ldr r4, =0x40
    add r3, r4
    b 23b
24: ldr r4, =0x80
    add r3, r4
    b 25b
26: ldr r4, =0x100
    add r3, r4
    b 27b
28: ldr r4, =0x200
    add r3, r4
    b 29b
30: ldr r4, =0x400
    add r3, r4
    b 31b
32: ldr r4, =0x800
    add r3, r4
    b 33b
34: ldr r4, =0x1000
    add r3, r4
    b 35b
36: ldr r4, =0x2000
    add r3, r4
    b 37b

  .align 2
  .thumb_func
callee:
  mov r0, lr
  str r0, [r7, #112]
  bx lr

  .align 2
pairs:
  .word 0, 0
  .word 1, 2
  .word 0x7FFFFFFF, 0xFFFFFFFF
  .word 0x80000000, 1
  .word 0xFFFFFFFF, 1
  .word 0x80000000, 0x80000000
  .word 5, 0xFFFFFFFB
  .word 0x12345678, 0x9ABCDEF0
bytes:
  .byte 0x80, 0x7F, 0xFF, 0x01, 0x00, 0x81, 0xFE, 0x7E
  .ltorg

  .bss
  .align 2
results:
  .space 192
