; The Xtensa demo (scripts/session, ZV_DEMO_MACHINE=xtensa): QEMU's dc233c core behind XOCD,
; running the Xtensa sample. ".shown" prints the rows of the window a command opened.
g-                ; stop the CPU wherever it runs
wait stop
b sample_step     ; a breakpoint in the sample
g                 ; run to it: "Reached breakpoint at ..."
wait stop
.windows          ; registers, call stack
b-
xtsr              ; the special registers
.shown
xtwr              ; the window registers
.shown
q
