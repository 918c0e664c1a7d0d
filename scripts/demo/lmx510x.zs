; The LMX510x demo (scripts/session, ZV_DEMO_MACHINE=lmx5100): the part behind SDI+ in
; pvsim's model; the sample program, loaded into its flash, ran from the reset to its
; breakpoint before these lines. ".shown" prints the rows of the window a command opened.
xp                ; the flash's protection word
!sdi              ; the SDI+ registers
.shown
q
