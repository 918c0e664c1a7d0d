; The DA14xxx and DA1469x demo (scripts/session): the SoC behind SWD in pvsim's
; model. ".shown" prints the rows of the window a command opened.
.target           ; the core on the other end of the link
g-                ; stop the CPU
.windows          ; the register window
8c                ; the clock tree of the SoC
.shown
8r                ; the I/O ports
.shown
q
