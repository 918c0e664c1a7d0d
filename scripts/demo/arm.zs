; The ARM7/ARM9 demo (scripts/session, ZV_DEMO_MACHINE=arm7 or arm9): the core behind
; EmbeddedICE. ".shown" prints the rows of the window a command opened.
g-                ; stop the CPU
wait stop
.windows          ; the register window: the ARM registers read in debug state
!eice             ; the EmbeddedICE registers
.shown
q
