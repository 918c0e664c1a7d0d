; The MIPS demo (scripts/session, ZV_DEMO_MACHINE=mips): an M14Kc in QEMU behind EJTAG,
; running the MIPS sample. ".shown" prints the rows of the window a command opened.
g-                ; stop the CPU wherever it runs
wait stop
b accumulate      ; a breakpoint in the sample
g                 ; run to it: "Reached breakpoint at ..."
wait stop
.windows          ; registers, call stack
b-
mcp0              ; the CP0 registers
.shown
mtlb              ; the TLB
.shown
q
