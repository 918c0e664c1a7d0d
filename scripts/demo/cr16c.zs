; The CR16C demo (scripts/session, ZV_DEMO_MACHINE=cr16c): a CR16C+ core behind SDI+ in
; pvsim's model; the sample program ran to its breakpoint before these lines.
; ".shown" prints the rows of the window a command opened.
!sdi              ; the SDI+ registers: the breakpoint units the run used
.shown
q
