; The SC144xx demo (scripts/session, ZV_DEMO_MACHINE=sc14441, sc14452 or sc14480): the part
; behind SDI+ in pvsim's model; the sample program, loaded into the flash the part boots from,
; booted from a reset and ran to its breakpoint before these lines.
; ".shown" prints the rows of the window a command opened.
8c                ; the clock tree of the part
.shown
8r                ; the I/O ports
.shown
!sdi              ; the SDI+ registers
.shown
q
