; The MIPS demo (scripts/session, ZV_DEMO_MACHINE=mips): an M14Kc in QEMU behind EJTAG,
; running the MIPS sample. ".shown" prints the rows of the window a command opened.
g-                ; stop the CPU wherever it runs
.windows          ; registers, call stack
mcp0              ; the CP0 registers
.shown
mtlb              ; the TLB
.shown
q
