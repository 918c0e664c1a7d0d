; The CY4xxx demo (scripts/session, ZV_DEMO_MACHINE=cy4xxx): the SoC behind SWD in pvsim's
; model. The family has no clock or port window of its own: its core and registers.
.target           ; the core on the other end of the link
g-                ; stop the CPU
.windows          ; the register window
q
