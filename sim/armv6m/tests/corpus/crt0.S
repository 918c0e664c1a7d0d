@ The vector table and start of the oracle corpus: reset calls main, whose end is the
@ breakpoint at "done"; a HardFault stops at the breakpoint at "fault".
  .syntax unified
  .cpu cortex-m0
  .thumb
  .section .vectors, "a"
  .word __stack_top
  .word reset
  .word fault             @ NMI
  .word fault             @ HardFault
  .word 0, 0, 0, 0, 0, 0, 0
  .word svc_handler       @ SVCall
  .word 0, 0
  .word fault             @ PendSV
  .word fault             @ SysTick

  .text
  .thumb_func
  .global reset
reset:
  bl main
  .global done
done:
  bkpt #0
  b done

  .thumb_func
  .weak svc_handler
svc_handler:
  .thumb_func
  .global fault
fault:
  bkpt #1
  b fault
