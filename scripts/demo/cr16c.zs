; The CR16C demo (scripts/session, ZV_DEMO_MACHINE=cr16c): a CR16C behind SDI+ in pvsim's
; model. ".shown" prints the rows of the window a command opened.
g-                ; stop the CPU
.windows          ; the register window: the CR16C registers over SDI+
!sdi              ; the SDI+ registers
.shown
!sdib             ; the SDI+ breakpoint units
.shown
q
