; The LMX510x demo (scripts/session, ZV_DEMO_MACHINE=lmx5100): the part behind SDI+ in
; pvsim's model. ".shown" prints the rows of the window a command opened.
g-                ; stop the CPU
.windows          ; the register window: the CR16C registers over SDI+
xp                ; the flash's protection word
!sdi              ; the SDI+ registers
.shown
q
