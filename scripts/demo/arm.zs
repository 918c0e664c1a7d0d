; The ARM7/ARM9 demo (scripts/session, ZV_DEMO_MACHINE=arm7 or arm9): the core behind
; EmbeddedICE. ".shown" prints the rows of the window a command opened.
g-                ; stop the CPU
wait stop
.windows          ; the register window: the ARM registers read in debug state
b accumulate      ; a breakpoint on a function of the sample, in a watchpoint unit
g 0x10000         ; run from the program's start (_start, the ELF entry)
wait stop         ; until "Reached breakpoint at 10040 ..."
.windows          ; R15 at accumulate, R14 back into sample_step
b-                ; the breakpoint goes
!eice             ; the EmbeddedICE registers
.shown
q
