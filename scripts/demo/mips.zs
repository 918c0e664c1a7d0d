; The MIPS demo (scripts/session, ZV_DEMO_MACHINE=mips): an M14Kc in QEMU behind EJTAG,
; running the MIPS sample. ".shown" prints the rows of the window a command opened.
g-                ; stop the CPU wherever it runs
wait stop
; A breakpoint on the first line of accumulate's body (sample.c:48), past the prologue
; that stores the arguments in their stack slots: there the Locals window shows them.
b accumulate+0x18
g                 ; run to it: "Reached breakpoint at ..."
wait stop
.windows          ; registers, call stack
b-
mcp0              ; the CP0 registers
.shown
mtlb              ; the TLB
.shown
q
