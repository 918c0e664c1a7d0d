; The ARM7 demo (scripts/session, ZV_DEMO_MACHINE=arm7): the ARM7TDMI behind EmbeddedICE,
; running the ARM sample. ".shown" prints the rows of the window a command opened.
g-                ; stop the CPU
wait stop
b accumulate      ; a breakpoint in the sample
g                 ; run to it: "Reached breakpoint at ..."
wait stop
.windows          ; the register window: the ARM registers read in debug state
b-
!eice             ; the EmbeddedICE registers
.shown
q
