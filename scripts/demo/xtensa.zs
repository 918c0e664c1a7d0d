; The Xtensa demo (scripts/session, ZV_DEMO_MACHINE=xtensa): QEMU's dc233c core behind XOCD,
; running the Xtensa sample. ".shown" prints the rows of the window a command opened.
g-                ; stop the CPU wherever it runs
.windows          ; registers, call stack
xtsr              ; the special registers
.shown
xtwr              ; the window registers
.shown
q
