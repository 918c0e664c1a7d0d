; The demo session (scripts/run): Zv4 debugs the sample firmware, which runs in QEMU
; behind the virtual probe. Zv4 has connected and read the program's symbols at start-up.
; On the microbit, whose flash is blank, scripts/session plays the load of the firmware
; into the flash (and a reset into it) before these lines.
; The commands that start with a dot come from the session's plug-in (sim/qemu/demo): they
; print what the register and watch windows show on a display.
wait 800
.target           ; the core on the other end of the link
g-                ; stop the CPU wherever it runs
.regs             ; where it stopped, and its registers
rd                ; reset into debug mode: the CPU waits at its reset vector
.regs
b accumulate      ; a breakpoint on a function, by its name
g                 ; run: "Reached breakpoint at ..."
wait 800
.regs             ; accumulate(total, value): R0 and R1 hold the arguments
.si               ; a step into
.so               ; a step over
.p g_counter      ; a variable's value
.p g_state.total
g                 ; once more round the loop, to the breakpoint again
wait 800
.p g_counter      ; counted up by one
.p g_state.total  ; the first call added 1 * 3
b-                ; the breakpoints go
q
