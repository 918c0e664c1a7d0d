; The demo session (scripts/run): Zv4 debugs the sample firmware, which runs in QEMU
; behind the virtual probe. Zv4 has connected and read the program's symbols at start-up.
; On the microbit, whose flash is blank, scripts/session plays the load of the firmware
; into the flash (and a reset into it) before these lines.
; The commands that start with a dot come from the session's plug-in (sim/qemu/demo):
; ".windows" brings the register, locals, call-stack, watch and breakpoint windows to the
; front and prints their rows, so that a session without a display can be read too.
; At each stop the source window (Follow PC) opens sample.c with the PC's line marked.
.target           ; the core on the other end of the link
w g_counter       ; two watches: a counter
w g_state.total ; and a member of a struct
g-                ; stop the CPU wherever it runs
wait stop         ; until the debugger sees it stopped
.windows          ; where it stopped: registers, call stack, watches
.layout 1024 768  ; the docks on a small screen and a large one: Locals, Call Stack and
.layout 1400 1000 ; Breakpoints share a tab with Watch, and no column header is cut
rd                ; reset into debug mode: the CPU waits at its reset vector
wait stop
.windows
; A breakpoint on the first line of accumulate's body (sample.c:48), by the function's
; name and the offset of that line: there its prologue has stored the arguments, so the
; Locals window shows them. (At the function's first instruction the stack slots of the
; arguments are not written yet: Locals would show what the last call left there.)
b accumulate+0xA
g                 ; run: "Reached breakpoint at ..."
wait stop
.windows          ; accumulate(total, value): R0, R1 and the locals total and value agree
.si               ; a step into: the load of value for the call
.so               ; a step over
.marks            ; the source window's margin: the PC's arrow and the breakpoint's dot
g                 ; once more round the loop, to the breakpoint again
wait stop
.windows          ; g_counter counted up by one, g_state.total grew by 1 * 3
b-                ; the breakpoints go
q
