# The LMX510x starts at address 0 of its flash after a reset: a branch to the start-up code
# there, so that the program's entry (_start) is not 0 (a debugger takes an image whose
# entry is 0 for one linked to be relocated).
	.section .reset, "ax"
	.globl	_reset
_reset:
	br	_start
