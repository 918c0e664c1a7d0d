; The ARM7/ARM9 demo (scripts/session, ZV_DEMO_MACHINE=arm7 or arm9): the core behind
; EmbeddedICE. ".shown" prints the rows of the window a command opened.
g-                ; stop the CPU
wait stop
.windows          ; the register window: the ARM registers read in debug state
; A breakpoint, in a watchpoint unit, on the first line of accumulate's body (sample.c:11),
; past the prologue that stores the arguments in their stack slots: there the Locals window
; shows them.
b accumulate+0x14
g 0x10000         ; run from the program's start (_start, the ELF entry)
wait stop         ; until "Reached breakpoint at 10054 ..."
.windows          ; R15 in accumulate, R14 back into sample_step, Locals total and value
.si               ; a step into: the load of value
.so               ; a step over: the move, one step of the core
.windows          ; R15 where the steps ended; the breakpoint list holds the one breakpoint
b-                ; the breakpoint goes
!eice             ; the EmbeddedICE registers
.shown
q
