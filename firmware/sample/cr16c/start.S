# Start-up: the stack, .bss zeroed, then main (which never returns). The image is loaded
# whole (with .data) by the debugger or the simulator's loader.
	.text
	.globl	_start
_start:
	movd	$__stack_top, (sp)
	movd	$__bss_start, (r1,r0)
	movd	$__bss_end, (r3,r2)
1:	cmpd	(r3,r2), (r1,r0)
	beq	2f
	storw	$0, 0(r1,r0)
	addd	$2, (r1,r0)
	br	1b
2:	bal	(ra), _main
3:	br	3b
