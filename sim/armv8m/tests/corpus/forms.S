@ The Thumb-2 forms compiled C seldom has, each over a table of values: IT blocks with every
@ condition (and the flag-setting 16-bit instructions they make flagless), the modified
@ immediates of every pattern with their carry, shifts by registers of every size,
@ RRX, TEQ, ORN, ADC/SBC, saturation with Q, bitfields, CLZ/RBIT/REV*, the long
@ multiplies and UMAAL, divisions by zero and of the most negative number, indexed loads
@ and stores with writeback, LDRD/STRD, LDM/STMDB, the exclusives (a STREX that fails
@ after CLREX), load-acquire and store-release of every width, TBB/TBH, MRS/MSR of
@ BASEPRI, BASEPRI_MAX, FAULTMASK, MSPLIM, PSPLIM, CPSID/CPSIE f, the DSP multiplies.
  .syntax unified
  .cpu cortex-m33
  .thumb
  .text

  .thumb_func
  .global main
main:
  push {r4-r11, lr}
  ldr r11, =results
  adr r10, pairs
  movs r9, #0
1:
  ldm r10!, {r0, r1}
  cmp r0, r1
  @ every condition, each in an IT block of its own and in longer blocks
  ite eq
  moveq r2, #1
  movne r2, #2
  itt ne
  addne r2, r2, #4
  addsne r2, r2, #0          @ a flagless ADD in the block (16-bit ADDS outside)
  it cs
  orrcs r2, r2, #0x10
  it cc
  orrcc r2, r2, #0x20
  it mi
  orrmi r2, r2, #0x40
  it pl
  orrpl r2, r2, #0x80
  it vs
  orrvs r2, r2, #0x100
  it vc
  orrvc r2, r2, #0x200
  it hi
  orrhi r2, r2, #0x400
  it ls
  orrls r2, r2, #0x800
  it ge
  orrge r2, r2, #0x1000
  it lt
  orrlt r2, r2, #0x2000
  it gt
  orrgt r2, r2, #0x4000
  it le
  orrle r2, r2, #0x8000
  ittet gt
  movgt r3, r0
  lslgt r3, r3, #1           @ flagless LSL inside the block
  movle r3, r1
  subsgt r3, r3, #1          @ a 32-bit SUBS in the block sets the flags
  itee mi
  movmi r4, #1
  mvnpl r4, r0
  asrpl r4, r4, #3
  @ flags from 32-bit arithmetic and logic
  adds.w r5, r0, r1
  adcs.w r5, r5, r1
  sbcs.w r6, r0, r1
  mrs r7, apsr
  eor r2, r2, r7
  teq r0, r1
  mrs r7, apsr
  add r2, r2, r7, lsr #28
  ands r5, r0, #0xFF00FF00   @ patterns 1-3 and a rotated byte (carry from the rotation)
  orrs r6, r1, #0x00AB00AB
  eors r7, r0, #0xCDCDCDCD
  mrs r8, apsr
  bics r5, r5, #0x3FC00      @ rotated, bit 31 clear: carry 0
  tst r1, #0x80000000        @ rotated, bit 31 set: carry 1
  mrs r12, apsr
  add r2, r2, r8, lsr #24
  add r2, r2, r12, lsr #20
  orn r5, r5, r6
  rrxs r6, r0
  mrs r12, apsr
  eor r5, r5, r6
  eor r5, r5, r12
  @ shifts by registers of every size, with the carry
  and r12, r9, #7
  ldr r8, =shift_amounts
  ldrb r12, [r8, r12]
  lsls.w r6, r0, r12
  mrs r7, apsr
  lsrs.w r8, r1, r12
  add r6, r6, r8
  asrs.w r8, r0, r12
  eor r6, r6, r8
  rors.w r8, r1, r12
  add r6, r6, r8
  mrs r8, apsr
  eor r7, r7, r8, ror #4
  add r6, r6, r0, asr #31
  sub r6, r6, r1, lsr #1
  rsb r6, r6, r0, lsl #5
  cmn r0, r1, ror #7
  mrs r8, apsr
  add r7, r7, r8
  stmia r11!, {r2-r7}
  @ saturation, with Q cleared first
  movs r12, #0
  msr apsr_nzcvq, r12
  ssat r2, #8, r0
  ssat r3, #16, r1, asr #3
  usat r4, #8, r0, lsl #2
  usat r5, #31, r1
  ssat16 r6, #4, r0
  usat16 r7, #6, r1
  mrs r8, apsr
  qadd r12, r0, r1
  qsub r2, r2, r12
  qdadd r3, r3, r1
  mrs r12, apsr
  stmia r11!, {r2-r8, r12}
  @ bitfields, counts, reversals, extends
  mov r2, r0
  bfi r2, r1, #5, #11
  mov r3, r1
  bfc r3, #3, #20
  sbfx r4, r0, #7, #13
  ubfx r5, r1, #31, #1
  sbfx r6, r1, #0, #32
  clz r7, r0
  rbit r8, r1
  rev r12, r0
  stmia r11!, {r2-r8, r12}
  rev16.w r2, r1
  revsh.w r3, r0
  sxtb.w r4, r1, ror #8
  uxtb.w r5, r0, ror #16
  sxth.w r6, r1, ror #24
  uxtab r7, r0, r1, ror #8
  sxtah r8, r1, r0
  uxtb16 r12, r0, ror #8
  stmia r11!, {r2-r8, r12}
  @ multiplies and divides
  mla r2, r0, r1, r0
  mls r3, r0, r1, r1
  umull r4, r5, r0, r1
  smull r6, r7, r0, r1
  stmia r11!, {r2-r7}
  mov r2, r0
  mov r3, r1
  umlal r2, r3, r0, r1
  smlal r2, r3, r1, r0
  mov r4, r1
  mov r5, r0
  umaal r4, r5, r0, r1
  udiv r6, r0, r1
  sdiv r7, r0, r1
  udiv r8, r1, r9            @ by zero on the first pair
  stmia r11!, {r2-r8}
  smulbb r2, r0, r1
  smultb r3, r0, r1
  smlabt r4, r0, r1, r2
  smulwb r5, r0, r1
  smmul r6, r0, r1
  smmlar r7, r0, r1, r2
  smlad r8, r0, r1, r3
  pkhbt r12, r0, r1, lsl #16
  stmia r11!, {r2-r8, r12}
  adds r9, r9, #1
  cmp r9, #(pairs_end - pairs) / 8
  blo 1b

  @ the most negative number over -1, and divisions by zero
  mov r0, #0x80000000
  mov r1, #-1
  sdiv r2, r0, r1
  movs r3, #0
  sdiv r4, r0, r3
  udiv r5, r1, r3
  stmia r11!, {r2, r4, r5}

  @ indexed loads and stores with writeback, dual and multiple
  ldr r0, =scratch
  ldr r1, =0x11223344
  str r1, [r0, #4]!
  strb r1, [r0], #1
  strh r1, [r0, #-3]
  str r1, [r0, #255]
  strh r1, [r0, #1]!
  ldrb r2, [r0, #-2]!
  ldrsb r3, [r0], #-1
  ldrsh r4, [r0, #2]
  ldrh r5, [r0, #0xFF]
  ldr r6, [r0, #-1]
  mov r7, r0
  stmia r11!, {r0, r2-r7}
  ldr r0, =scratch
  ldr r1, =0xCAFEF00D
  ldr r2, =0x0BADBEEF
  strd r1, r2, [r0, #8]!
  strd r2, r1, [r0], #-8
  ldrd r3, r4, [r0, #8]
  ldrd r5, r6, [r0, #16]!
  ldrd r7, r8, [pc, #-8]
  stmia r11!, {r0, r3-r8}
  ldr r0, =scratch
  stmdb r0!, {r1, r2, r9, r10}
  ldmia.w r0, {r3-r6}
  ldmdb r0, {r7, r8}
  add r12, r0, #16
  ldmia r12!, {r1, r2}
  stmia r11!, {r0-r8, r12}

  @ the exclusives: LDREX/STREX succeed, a STREX after CLREX fails; the byte and halfword
  @ forms; load-acquire and store-release
  ldr r0, =scratch
  ldrex r1, [r0]
  add r1, r1, #1
  strex r2, r1, [r0]
  ldrex r3, [r0, #4]
  clrex
  strex r4, r3, [r0, #4]
  add r12, r0, #1
  ldrexb r5, [r12]
  strexb r6, r5, [r12]
  ldrexh r7, [r0]
  add r12, r0, #2
  strexh r8, r7, [r12]         @ not where the monitor was set: it fails
  stmia r11!, {r1-r8}
  ldr r1, =0x89ABCDEF
  stl r1, [r0]
  add r3, r0, #4
  stlb r1, [r3]
  add r3, r0, #6
  stlh r1, [r3]
  lda r4, [r0]
  ldab r5, [r3]
  ldah r6, [r3]
  ldaex r7, [r0]
  stlex r8, r1, [r0]
  stmia r11!, {r4-r8}

  @ table branches, byte and halfword
  movs r4, #0
  movs r5, #0
2:
  tbb [pc, r5]
3:
  .byte (4f - 3b) / 2, (5f - 3b) / 2, (6f - 3b) / 2, (7f - 3b) / 2
4: adds r4, r4, #1
   b 8f
5: adds r4, r4, #10
   b 8f
6: adds r4, r4, #100
   b 8f
7: adds r4, r4, #1000
8:
  adr r6, 10f
  tbh [r6, r5, lsl #1]
9:
  b 11f
  .balign 4
10:
  .hword (12f - 9b) / 2, (13f - 9b) / 2, (12f - 9b) / 2, (13f - 9b) / 2
11:
12: lsls r4, r4, #1
   b 14f
13: adds r4, r4, #7
14:
  adds r5, r5, #1
  cmp r5, #4
  bne 2b
  @ CBZ and CBNZ, forward
  movs r6, #0
  cbz r6, 15f
  adds r4, r4, #1
15: cbnz r6, 16f
  adds r4, r4, #2
16: cbnz r4, 17f
  adds r4, r4, #4
17: str r4, [r11], #4

  @ the special registers
  mov r0, #0x60
  msr basepri, r0
  mrs r1, basepri
  mov r0, #0x80
  msr basepri_max, r0          @ lower priority: ignored
  mrs r2, basepri
  mov r0, #0x20
  msr basepri_max, r0          @ higher: taken
  mrs r3, basepri
  movs r0, #0
  msr basepri, r0
  cpsid f
  mrs r4, faultmask
  cpsie f
  mrs r5, faultmask
  movs r0, #1
  msr faultmask, r0
  mrs r6, faultmask
  movs r0, #0
  msr faultmask, r0
  ldr r0, =0x38000007          @ below every stack: no limit is reached
  msr msplim, r0
  mrs r7, msplim
  msr psplim, r0
  mrs r8, psplim
  movs r0, #0
  msr msplim, r0
  msr psplim, r0
  cpsid i
  mrs r9, primask
  cpsie i
  mrs r10, xpsr
  mrs r12, iapsr
  stmia r11!, {r1-r10, r12}
  movs r0, #0
  pop {r4-r11, pc}

  .balign 4
pairs:
  .word 0, 0
  .word 1, 2
  .word 0x7FFFFFFF, 0xFFFFFFFF
  .word 0x80000000, 1
  .word 0xFFFFFFFF, 0x80000000
  .word 0x12345678, 0x9ABCDEF0
  .word 0x00FF00FF, 0x00FF00FF
  .word 0xFFFF8000, 0x00007FFF
pairs_end:
shift_amounts:
  .byte 0, 1, 31, 32, 33, 255, 16, 64
  .ltorg

  .data
  .balign 8
results:
  .space 1024
scratch:
  .space 64
