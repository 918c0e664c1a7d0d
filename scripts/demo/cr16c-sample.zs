; The CR16C sample program on an executing CR16C core (scripts/session: the cr16c,
; SC144xx and LMX510x machines). The load before these lines wrote it into the target;
; here it runs from its start to a breakpoint, twice round its loop (on the parts, whose
; flash holds it, scripts/session runs it from a reset instead).
w g_counter       ; two watches: a counter
w g_state.total   ; and a member of a struct
; A breakpoint on the first line of accumulate's body (sample.c:48), past the prologue
; that stores the arguments in their stack slots: there the Locals window shows them.
b accumulate+0xC
g 0x10000         ; run from the program's start (_start, the ELF entry)
wait stop         ; until "Reached breakpoint at ..."
.windows          ; the registers over SDI+, call stack, watches, breakpoints
g                 ; once more round the loop, to the breakpoint again
wait stop
.windows          ; g_counter counted up by one, g_state.total grew by 1 * 3
b-                ; the breakpoints go
