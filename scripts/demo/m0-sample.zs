; The Cortex-M RAM sample program in the RAM of a part whose core executes it
; (scripts/session: the da14xxx and cy4xxx machines with the Cortex-M0 build, the da1469x
; with the Cortex-M33 build; the same layout). The load before these lines wrote
; it into the RAM with the CPU stopped; it starts as its vector table says (the stack
; pointer at the top of its 4 KB, Thumb state, its reset handler) and runs to a
; breakpoint, twice round its loop.
w g_counter       ; two watches: a counter
w g_state.total   ; and a member of a struct
; A breakpoint on the first line of accumulate's body (sample.c:48), past the prologue
; that stores the arguments in their stack slots: there the Locals window shows them.
b accumulate+0xA
er msp 0x20001000 ; the stack pointer, the first word of the vector table
er xpsr 0x1000000 ; Thumb state
g Reset_Handler   ; run from the program's start (the second word of the vector table)
wait stop         ; until "Reached breakpoint at ..."
.windows          ; the registers over SWD, call stack, watches, breakpoints
g                 ; once more round the loop, to the breakpoint again
wait stop
.windows          ; g_counter counted up by one, g_state.total grew by 1 * 3
b-                ; the breakpoints go
